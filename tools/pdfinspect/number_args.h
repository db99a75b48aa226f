#pragma once
// Numbers given on pdfinspect's command line. A debugging tool may stop at the
// first bad argument, but with a message and status 2, not an uncaught
// exception's abort.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace vostrel::pdf::inspect {

[[noreturn]] inline void bad_number_arg(const std::string& text, const char* want) {
  std::fprintf(stderr, "pdfinspect: '%s' is not %s\n", text.c_str(), want);
  std::exit(2);
}

// A whole decimal count (page index, object number, repeat count).
inline std::uint64_t count_arg(const std::string& text) {
  std::uint64_t v = 0;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, v);
  if (text.empty() || r.ec != std::errc() || r.ptr != end) bad_number_arg(text, "a whole number");
  return v;
}

// A count that must fit 32 bits (dpi, object number).
inline std::uint32_t count32_arg(const std::string& text) {
  const std::uint64_t v = count_arg(text);
  if (v > UINT32_MAX) bad_number_arg(text, "a whole number below 2^32");
  return static_cast<std::uint32_t>(v);
}

// A positive finite size in pixels.
inline double size_arg(const std::string& text) {
  double v = 0;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, v);
  if (text.empty() || r.ec != std::errc() || r.ptr != end || !(v > 0) || v > 1e9) {
    bad_number_arg(text, "a positive size");
  }
  return v;
}

}  // namespace vostrel::pdf::inspect
