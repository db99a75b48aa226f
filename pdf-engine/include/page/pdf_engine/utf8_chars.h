/*
 * Turns UTF-8 bytes into code points and back, and tests single characters. Decoding goes through
 * text::utf8_step, which reports invalid input by a negative cp that becomes kReplacementChar, so
 * decoding such bytes and encoding them again does not restore them. decode_chars and char_count
 * are built on for_each_char and share its rules.
 */
#pragma once
// Character-wise views of UTF-8 text for page text assembly. Invalid bytes
// read as U+FFFD, one per maximal invalid subpart.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "pdf_engine/byte_text.h"

namespace vostrel::pdf {

inline constexpr char32_t kReplacementChar = 0xFFFD;

template <typename F>
void for_each_char(std::string_view s, F&& f) {
  for (std::size_t i = 0; i < s.size();) {
    // Page text is mostly ASCII: its bytes need no call to the decoder.
    if (const auto b = static_cast<unsigned char>(s[i]); b < 0x80) {
      f(static_cast<char32_t>(b));
      ++i;
      continue;
    }
    // step.len alone moves the loop past a non-ASCII byte, so it must be at least 1.
    const text::Utf8Step step = text::utf8_step(s, i);
    f(step.cp < 0 ? kReplacementChar : static_cast<char32_t>(step.cp));
    i += step.len;
  }
}

// As for_each_char while `f` returns true.
template <typename F>
void for_each_char_until(std::string_view s, F&& f) {
  for (std::size_t i = 0; i < s.size();) {
    if (const auto b = static_cast<unsigned char>(s[i]); b < 0x80) {
      if (!f(static_cast<char32_t>(b))) return;
      ++i;
      continue;
    }
    const text::Utf8Step step = text::utf8_step(s, i);
    if (!f(step.cp < 0 ? kReplacementChar : static_cast<char32_t>(step.cp))) return;
    i += step.len;
  }
}

inline std::u32string decode_chars(std::string_view s) {
  std::u32string out;
  // Each character takes at least one byte, so the byte count is an upper bound and push_back
  // never reallocates.
  out.reserve(s.size());
  for_each_char(s, [&](char32_t c) { out.push_back(c); });
  return out;
}

inline void append_char(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else {
    text::append_utf8(out, static_cast<std::uint32_t>(c));
  }
}

inline std::string encode_chars(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (const char32_t c : chars) append_char(out, c);
  return out;
}

inline std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for_each_char(s, [&](char32_t) { ++n; });
  return n;
}

// First and last character; none for an empty text.
inline std::optional<char32_t> first_char(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const text::Utf8Step step = text::utf8_step(s, 0);
  return step.cp < 0 ? kReplacementChar : static_cast<char32_t>(step.cp);
}
inline std::optional<char32_t> last_char(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // Backs over at most three continuation bytes to the lead byte: for "a" then E2 82 AC, i goes
  // from 3 to 1.
  std::size_t i = s.size() - 1;
  while (i > 0 && s.size() - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  const text::Utf8Step step = text::utf8_step(s, i);
  // The sequence must end exactly at the end of the text. For "a" then a stray 80, i is 0 and len
  // 1 against size 2, so the result is U+FFFD.
  if (step.cp < 0 || i + step.len != s.size()) return kReplacementChar;
  return static_cast<char32_t>(step.cp);
}

inline bool is_white_space_char(char32_t c) {
  return (c >= 9 && c <= 13) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace vostrel::pdf
