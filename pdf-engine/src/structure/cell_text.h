#pragma once
// Cell text helpers shared by the table checks and the grid clean-up.

#include <string>
#include <string_view>
#include <vector>

#include <unicode/uchar.h>

#include "pdf_engine/utf8_chars.h"
#include "pdf_engine/page_tables.h"

namespace vostrel::pdf {

// The text's characters without Unicode White_Space at either end.
inline std::u32string trimmed_chars(std::string_view text) {
  std::u32string c = decode_chars(text);
  std::size_t b = 0, e = c.size();
  while (b < e && u_isUWhiteSpace(static_cast<UChar32>(c[b]))) ++b;
  while (e > b && u_isUWhiteSpace(static_cast<UChar32>(c[e - 1]))) --e;
  return c.substr(b, e - b);
}

// CJK of table cells: kana, Han (with extension A and B) and Hangul
// syllables; words of these join without a space.
inline bool is_cell_cjk_char(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x20000 && c <= 0x2A6DF);
}

// Symbols set tight against CJK text.
inline bool is_cell_joining_symbol(char32_t c) {
  switch (c) {
    case 0x00B1: case 0x00B5: case 0x00D7: case 0x00F7: case 0x03BC: case 0x2248: case 0x2260:
    case 0x2264: case 0x2265: case 0xFF0B: case 0xFF0D: case 0xFF1A: case 0xFF1B: case 0xFF1C:
    case 0xFF1D: case 0xFF1E:
      return true;
    default:
      return false;
  }
}

// A cell of the listed spans: their text, copies and marked-content ids;
// box and spans left at their defaults. Invalid indices are skipped.
PdfTableCell cell_from_span_indices(const std::vector<std::uint64_t>& indices, const std::vector<TextSpan>& spans);

}  // namespace vostrel::pdf
