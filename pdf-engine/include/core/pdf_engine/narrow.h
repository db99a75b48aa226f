#pragma once
// Narrowing of integers, above all of values read from a file. The engine's
// libraries build with -Wconversion and -Wsign-conversion as errors, so a
// narrowing is either checked here or a wrap that the format rules fix and
// the call site says so.

#include <concepts>
#include <optional>
#include <utility>

namespace vostrel::pdf {

// `v` when the target type holds it, nullopt otherwise.
template <std::integral To, std::integral From>
constexpr std::optional<To> checked_narrow(From v) {
  if (!std::in_range<To>(v)) return std::nullopt;
  return static_cast<To>(v);
}

// The low bits of `v` in the target type (two's complement for a signed
// target): for fields whose reading is defined as "the low N bits", where
// the wrap is intended. Every call says why at the call site.
template <std::integral To, std::integral From>
constexpr To low_bits(From v) {
  return static_cast<To>(v);
}

}  // namespace vostrel::pdf
