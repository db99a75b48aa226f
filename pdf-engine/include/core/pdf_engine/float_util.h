#pragma once
// The engine's float rules. Coordinates come from untrusted files, so a float
// becomes an integer only through saturating_cast or saturating_round (a bare
// static_cast of an out-of-range float is undefined behaviour), and every
// ordering of floats names where NaN goes: a comparator that is not a strict
// weak order lets std::sort read out of bounds.

#include <bit>
#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace vostrel::pdf {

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

// Nearest integer, halves away from zero, clamped into Int's range; NaN
// gives 0.
template <class Int, class Float>
Int saturating_round(Float v) {
  static_assert(std::is_integral_v<Int> && std::is_floating_point_v<Float>);
  return saturating_cast<Int>(std::round(v));
}

// The nearest f32 (ties to even); beyond f32's range, infinity of the sign.
inline float to_f32(double v) {
  // Halfway between FLT_MAX and 2^128: from there on the nearest is infinity.
  constexpr double kRoundsToInfinity = 340282356779733661637539395458142568448.0;
  if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
  if (v >= kRoundsToInfinity) return std::numeric_limits<float>::infinity();
  if (v <= -kRoundsToInfinity) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

// Two NaNs are equal and a NaN ranks above every number; -0 equals +0.
// A strict weak order: usable as the key order of std::stable_sort.
inline std::weak_ordering compare_f32(float a, float b) {
  const bool na = std::isnan(a);
  const bool nb = std::isnan(b);
  if (na || nb) {
    if (na && nb) return std::weak_ordering::equivalent;
    return na ? std::weak_ordering::greater : std::weak_ordering::less;
  }
  if (a < b) return std::weak_ordering::less;
  if (b < a) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

// An integer whose order is IEEE 754 totalOrder of the floats: -NaN < -inf
// < ... < -0 < +0 < ... < +inf < +NaN. A sort key computed once per item.
inline std::int32_t total_order_key_f32(float f) {
  const auto bits = std::bit_cast<std::int32_t>(f);
  // Negative values order backwards in their bit pattern: flip all but the
  // sign bit so the signed integer order is the total order.
  return bits < 0 ? bits ^ std::numeric_limits<std::int32_t>::max() : bits;
}

// IEEE 754 totalOrder: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
inline std::strong_ordering total_order_f32(float a, float b) {
  return total_order_key_f32(a) <=> total_order_key_f32(b);
}

}  // namespace vostrel::pdf
