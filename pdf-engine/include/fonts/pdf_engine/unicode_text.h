#pragma once
// Small Unicode helpers of the font layer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vostrel::pdf {

// The letters of the Latin ligatures U+FB00-U+FB06; none for any other
// character.
inline std::optional<std::string_view> ligature_letters(std::uint32_t cp) {
  static constexpr std::string_view kLetters[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
  if (cp < 0xFB00 || cp > 0xFB06) return std::nullopt;
  return kLetters[cp - 0xFB00];
}

inline bool contains_text(std::string_view s, std::string_view word) { return s.find(word) != std::string_view::npos; }

inline bool is_unicode_scalar(std::uint64_t v) { return v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF); }

// Code points of valid UTF-8 text.
inline std::size_t utf8_length(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// Unicode lower case as far as comparisons with ASCII words can tell: ASCII
// letters, and U+212A KELVIN SIGN, the one non-ASCII character whose lower
// case is a plain ASCII letter ("k"). Other characters stay as they are;
// their lower case is never an ASCII word letter without a combining mark.
inline std::string unicode_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (s.substr(i, 3) == "\xE2\x84\xAA") {
      out.push_back('k');
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace vostrel::pdf
