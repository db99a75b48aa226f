#pragma once
// Cell text helpers shared by the table checks and the grid clean-up.

#include <string>
#include <string_view>
#include <vector>

#include <unicode/uchar.h>

#include "page/utf8_chars.h"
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

// A cell of the listed spans: their text, copies and marked-content ids;
// box and spans left at their defaults. Invalid indices are skipped.
PdfTableCell cell_from_span_indices(const std::vector<std::uint64_t>& indices, const std::vector<TextSpan>& spans);

}  // namespace vostrel::pdf
