#pragma once
// The text of one ruled-table cell from its pieces (one span per character
// in the back-end): top line first, left to right, line feeds between
// lines and one space where pieces stand apart. A white-space piece counts
// only between visible text of its line; a line of nothing else is none.

#include <string>
#include <variant>
#include <vector>

#include "pdf_engine/text_span.h"

namespace vostrel::extractor::pdf_tables {

struct CellText {
  std::string text;
  std::vector<vostrel::pdf::TextSpan> pieces;  // in reading order
};

// Recovery mode only: reading order and page order disagree, so the table
// is not to be trusted.
struct OrderMismatch {};

// Never fails outside recovery mode; no pieces give the empty text.
std::variant<CellText, OrderMismatch> assemble_cell_text(std::vector<vostrel::pdf::TextSpan> pieces,
                                                          bool recovery_mode);

}  // namespace vostrel::extractor::pdf_tables
