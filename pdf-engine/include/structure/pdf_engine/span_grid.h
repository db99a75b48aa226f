#pragma once
// A table found as a grid first (column bands, row bands, span indices per
// cell), turned into the shared table records, and the grid checks.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf_engine/page_tables.h"
#include "pdf_engine/text_span.h"

namespace vostrel::pdf {

// One column (x values) or row (y values) of a grid.
struct GridBand {
  std::vector<std::uint64_t> spans;
  float centre = 0;
  float lower = 0;
  float upper = 0;
};

// Rows top to bottom; cells[r][c] holds span indices into the accompanying
// span list. Builders keep one cell row per row band and one entry per
// column band, with valid indices.
struct SpanGrid {
  std::vector<GridBand> columns;
  std::vector<GridBand> rows;
  std::vector<std::vector<std::vector<std::uint64_t>>> cells;
};

struct CellSpan {
  std::uint32_t colspan = 1;
  std::uint32_t rowspan = 1;
  bool covered = false;  // under a spanning cell, no cell of its own
};
using CellSpanTable = std::vector<std::vector<CellSpan>>;

// The grid as a table. Without `spans_of_cells` the spans are decided from
// how far each cell's text reaches; a caller's table needs one row per grid
// row and an entry per cell.
PdfTable span_grid_to_table(const SpanGrid& grid, const std::vector<TextSpan>& spans,
                            const std::optional<CellSpanTable>& spans_of_cells);

// The cell's spans top to bottom, lines joined by LF, parts of a line joined
// with a space unless they touch or are CJK. Invalid indices are skipped.
std::string cell_text_from_spans(const std::vector<std::uint64_t>& indices, const std::vector<TextSpan>& spans);

// "12.50" as "12 50" when the span's box is much wider than its text needs
// (a decimal point set as a column gap); any other text unchanged.
std::string split_dotted_number_text(const TextSpan& span);

// Whether the grid is regular enough to be a table: enough filled cells, a
// common fill shared by enough rows, and not two tables side by side.
bool validate_span_grid(const SpanGrid& grid, std::uint64_t min_filled_cells, float min_row_share);

// Whether enough rows fill enough cells.
bool is_real_grid(const PdfTable& table);
// Whether the cells read like running text (a rejection).
bool is_text_like_table(const std::vector<PdfTableRow>& rows);
// Whether not too many cells are empty.
bool has_acceptable_fill(const PdfTable& table);
// Whether a wide text-only table is more than a grid of single words.
bool is_plausible_text_table(const PdfTable& table);
// Whether rows hold sentences or cells hold vertical text (a rejection).
bool looks_like_prose(const std::vector<PdfTableRow>& rows);
// Whether a cell starts with a bullet (a rejection).
bool has_bullet_cells(const std::vector<PdfTableRow>& rows);
// Whether a cell holds 12 CJK characters with only white space between them
// (a rejection).
bool has_long_cjk_run(const std::vector<PdfTableRow>& rows);

// Re-indexes a table whose text is mostly turned by a quarter, half or
// three-quarter turn so rows follow the reading direction; otherwise (and
// for rows of unequal cell counts) the table comes back unchanged.
PdfTable normalize_table_rotation(PdfTable table);

// Removes rows of single column numbers 1 to 9, strips a leading row number
// ("3 $120.00") and clears fill-in cells of underscores and hyphens.
void clean_grid_rows(std::vector<PdfTableRow>& rows);
// The text without its one-digit row number, or none when the text does not
// start with one followed by an amount, a number or a listing.
std::optional<std::string> strip_row_number_prefix(const std::string& text);
// The grid's rows cut into tables at rows without text; blocks with fewer
// than `min_cells` non-empty cells are dropped.
std::vector<PdfTable> tables_from_grid_rows(const std::vector<PdfTableRow>& rows, std::uint64_t column_count,
                                            std::uint64_t min_cells);
// Joins, top of the page down, tables whose column counts differ by at most
// 2 and which lie at most 20 apart, padding the narrower with empty cells.
std::vector<PdfTable> merge_adjacent_grid_tables(std::vector<PdfTable> tables);

// Joins tables cut into vertically stacked pieces: same column count, same
// left edge and width within 2, and at most `gap_tolerance` apart. Ordered
// by top edge, tables without a box last.
std::vector<PdfTable> merge_stacked_tables(std::vector<PdfTable> tables, float gap_tolerance);

}  // namespace vostrel::pdf
