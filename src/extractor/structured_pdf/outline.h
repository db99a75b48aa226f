#pragma once
// Heading hints from the document outline: for each page the titles of the
// bookmarks that point at it, with their outline level. The engine walks the
// outline; every bound is the document's block budget.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pdf_engine/document.h"

namespace vostrel::extractor::structured_pdf {

struct OutlineHeading {
  std::string title;
  std::uint8_t level = 1;  // 1 to 6
  friend bool operator==(const OutlineHeading&, const OutlineHeading&) = default;
};

// 0-based page index to that page's hints, in outline order.
using OutlineHeadings = std::unordered_map<std::uint64_t, std::vector<OutlineHeading>>;

// Never fails: anything missing or malformed only drops hints, and so does a
// title that does not decode.
OutlineHeadings read_pdf_outline(vostrel::pdf::PdfDocument& doc, std::uint64_t max_blocks);

// White space removed, lower-cased, leading non-letters dropped, so a
// numbered title ("2.1 Scope") matches its unnumbered line ("Scope");
// empty when the text has no letter.
std::string heading_match_key(std::string_view text);

}  // namespace vostrel::extractor::structured_pdf
