#pragma once
// The last checks of a page's ruled tables: word spaces put back into
// recovered cells, and tables kept only when their cells account for
// exactly the text the page shows inside their boxes (what is dropped stays
// in the paragraphs).

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "pdf_engine/page_lines.h"
#include "pdf_engine/page_tables.h"
#include "pdf_engine/text_span.h"

namespace vostrel::extractor::pdf_tables {

// Positions of the U+0020 spaces of `text`, each counted in non-white-space
// characters before it; ascending, repeats kept. Other white space counts
// nothing.
std::vector<std::size_t> space_positions(std::string_view text);

// Puts one space where both the page's characters and its words inside the
// cell's box have one and the cell text has none; a cell without a box, or
// whose text differs from the page's there, is left as it is.
void restore_cell_spaces(vostrel::pdf::PdfTableCell& cell, const std::vector<vostrel::pdf::TextLine>& lines,
                         const std::vector<vostrel::pdf::TextChar>& chars);

// restore_cell_spaces on every boxed cell of the table, each row looking
// only at the page text in the band of its cells (same result, without
// scanning the whole page per cell).
// The page characters are asked for only when some cell's words have a
// space its text lacks; null (unreadable) leaves the remaining cells as
// they are.
using PageCharsSource = std::function<const std::vector<vostrel::pdf::TextChar>*()>;
void restore_table_spaces(vostrel::pdf::PdfTable& table, const std::vector<vostrel::pdf::TextLine>& lines,
                          const PageCharsSource& page_chars);

// Appends each sub-grid table that overlaps no table already in `tables`,
// its cells' spaces restored.
void append_subgrid_tables(std::vector<vostrel::pdf::PdfTable>& tables, std::vector<vostrel::pdf::PdfTable> subgrids,
                           const std::vector<vostrel::pdf::TextLine>& lines,
                           const std::vector<vostrel::pdf::TextChar>& chars);

struct VerifiedTables {
  std::vector<vostrel::pdf::PdfTable> tables;  // those that passed, in order
  bool dropped = false;
};

// Drops a table without a finite, non-empty box, one overlapping a table
// kept before it, one whose cell texts are not their pieces' texts, and one
// whose cells do not hold each non-white-space character of the page inside
// its box exactly once.
VerifiedTables verify_page_tables(std::vector<vostrel::pdf::PdfTable> tables,
                                  const std::vector<vostrel::pdf::TextLine>& lines);

}  // namespace vostrel::extractor::pdf_tables
