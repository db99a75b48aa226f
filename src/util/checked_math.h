#pragma once
// Overflow-safe arithmetic for sizes and counts read from untrusted input.
// Sums and products that would wrap stick at the largest value instead, so a
// budget check on them fails closed; narrowing is checked before it happens.

#include <cstdint>
#include <limits>
#include <utility>

namespace vostrel {

inline constexpr uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}

inline constexpr uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}

// True when `v` keeps its value as a T (signedness included).
template <class T, class U>
constexpr bool fits(U v) {
  return std::in_range<T>(v);
}

// `v` as a T, clamped to T's range instead of wrapping.
template <class T, class U>
constexpr T saturating_cast(U v) {
  if (std::cmp_greater(v, std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  if (std::cmp_less(v, std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  return static_cast<T>(v);
}

}  // namespace vostrel
