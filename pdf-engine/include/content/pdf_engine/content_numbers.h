#pragma once
// The number rules of the content readers. Text becomes a float only through
// parse_decimal_float, a float becomes an integer only through
// saturating_cast, a double becomes a float only through to_f32: a bare
// static_cast of an out-of-range float is undefined behaviour.

#include <optional>
#include <string_view>

#include "pdf_engine/float_util.h"

namespace vostrel::pdf {

// The standard decimal conversion, correctly rounded to f32: optional sign
// ("+" accepted), digits with an optional point, optional exponent, or
// inf / infinity / nan in any letter case. The whole text must convert;
// "nan(...)" and hexadecimal forms are refused. Magnitudes beyond f32 give
// infinity, ones below its smallest subnormal give a signed zero.
std::optional<float> parse_decimal_float(std::string_view text);

}  // namespace vostrel::pdf
