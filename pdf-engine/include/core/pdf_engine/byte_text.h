#pragma once
// Byte-level text helpers shared by the engine: UTF-8 stepping, Unicode
// white space over raw bytes, ASCII digits, decimal number parsing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel::pdf::text {

// Decodes one UTF-8 sequence at `i`. Returns the code point and its length,
// or code point -1 with the length of the maximal invalid subpart (>= 1).
struct Utf8Step {
  std::int32_t cp;
  std::size_t len;
};
Utf8Step utf8_step(std::string_view s, std::size_t i);
void append_utf8(std::string& out, std::uint32_t cp);

// Unicode White_Space over UTF-8: length of the white-space character at i, or 0.
std::size_t unicode_ws_len(std::string_view s, std::size_t i);

std::string_view trim_unicode_ws(std::string_view s);
// Also trims NUL characters.
std::string_view trim_unicode_ws_and_nul(std::string_view s);
std::vector<std::string_view> split_unicode_ws(std::string_view s);

// Splits into lines at LF, CR LF or a lone CR; an empty piece after the last
// break is dropped.
std::vector<std::string_view> split_lines(std::string_view s);

// Optional leading "+", then ASCII digits only, range-checked.
std::optional<std::uint64_t> parse_u64(std::string_view s);
std::optional<std::uint32_t> parse_u32(std::string_view s);
std::optional<std::uint16_t> parse_u16(std::string_view s);

inline bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
// Lexer white space: NUL, TAB, LF, FF, CR, SPACE.
inline bool is_pdf_ws(unsigned char c) {
  return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

std::size_t find(std::string_view hay, std::string_view needle, std::size_t from = 0);

}  // namespace vostrel::pdf::text
