#pragma once
// The number rules of the content readers. Text becomes a float only through
// parse_decimal_float, a float becomes an integer only through
// saturating_cast, a double becomes a float only through to_f32: a bare
// static_cast of an out-of-range float is undefined behaviour.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

namespace vostrel::pdf {

// The standard decimal conversion, correctly rounded to f32: optional sign
// ("+" accepted), digits with an optional point, optional exponent, or
// inf / infinity / nan in any letter case. The whole text must convert;
// "nan(...)" and hexadecimal forms are refused. Magnitudes beyond f32 give
// infinity, ones below its smallest subnormal give a signed zero.
std::optional<float> parse_decimal_float(std::string_view text);

// Truncates toward zero and clamps into Int's range; NaN gives 0.
template <class Int, class Float>
constexpr Int saturating_cast(Float v) {
  static_assert(std::is_integral_v<Int> && std::is_floating_point_v<Float>);
  if (std::isnan(v)) return 0;
  constexpr Float lo = static_cast<Float>(std::numeric_limits<Int>::min());
  // max() + 1 is a power of two, so it is exact in every float type.
  constexpr Float hi_excl = static_cast<Float>(std::numeric_limits<Int>::max() / 2 + 1) * Float{2};
  if (v <= lo) return std::numeric_limits<Int>::min();
  if (v >= hi_excl) return std::numeric_limits<Int>::max();
  return static_cast<Int>(v);
}

// The nearest f32 (ties to even); beyond f32's range, infinity of the sign.
float to_f32(double v);

}  // namespace vostrel::pdf
