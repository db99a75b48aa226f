#pragma once
// Character-level helpers of the span phases: text as scalar values and the
// Unicode classes they test.

#include <string>
#include <string_view>

namespace vostrel::pdf::page_text {

// Scalar values; an invalid UTF-8 sequence reads as U+FFFD.
std::u32string to_u32(std::string_view s);
std::string to_utf8(std::u32string_view s);

inline bool is_ascii_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
// An ASCII letter, or a character from U+00AA on with the Alphabetic property.
bool is_alphabetic(char32_t c);
bool is_white_space(char32_t c);
// The text without leading and trailing White_Space.
std::string_view trim(std::string_view s);

}  // namespace vostrel::pdf::page_text
