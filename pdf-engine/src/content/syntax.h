#pragma once
// Byte classes shared by the content readers. Each reader states which
// white-space set it uses; these are the general reader's.

#include <cstddef>
#include <string_view>

namespace vostrel::pdf::content {

inline bool is_ascii_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The general reader's white space: TAB, LF, CR, SP (NUL and FF are not).
inline bool is_space(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// A byte that may start an operator token.
inline bool starts_operator(unsigned char c) { return is_ascii_letter(c) || c == '"' || c == '\'' || c == '*'; }
inline bool is_operator_byte(unsigned char c) { return starts_operator(c) || is_ascii_digit(c); }

// Length of the operator token at the start of `s` (0 when none starts there).
inline std::size_t operator_token_length(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && is_operator_byte(static_cast<unsigned char>(s[n]))) ++n;
  return n;
}

// Skips the general reader's white space and % comments (to the next LF or
// CR): a comment's words must never be read as operators.
inline std::string_view skip_space_and_comments(std::string_view s) {
  std::size_t i = 0;
  for (;;) {
    while (i < s.size() && is_space(static_cast<unsigned char>(s[i]))) ++i;
    if (i >= s.size() || s[i] != '%') break;
    while (i < s.size() && s[i] != '\n' && s[i] != '\r') ++i;
  }
  return s.substr(i);
}

}  // namespace vostrel::pdf::content
