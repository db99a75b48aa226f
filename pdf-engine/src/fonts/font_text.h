#pragma once
// Text helpers shared by the CMap readers and the glyph-name rules.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vostrel::pdf {

inline bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// One or more hexadecimal digits and nothing else.
inline bool all_hex(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_hex_digit); }

// The value of hexadecimal digits (the caller checked them); none when it
// needs more than 32 bits. Leading zeros are free.
inline std::optional<std::uint32_t> hex_value(std::string_view digits) {
  std::uint64_t v = 0;
  for (char c : digits) {
    v = v * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    if (v > 0xFFFFFFFFULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// Calls f(line) for each line of `body`: lines end at LF only, and a CR
// before the LF is dropped. A text without LF is one line.
template <class F>
void for_each_lf_line(std::string_view body, F&& f) {
  std::size_t pos = 0;
  while (pos <= body.size()) {
    const std::size_t nl = body.find('\n', pos);
    std::string_view line = body.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
}

}  // namespace vostrel::pdf
