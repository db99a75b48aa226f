#pragma once
// Table records shared by every table detector and the page text that
// places them, the spatial detectors' settings, and a table's plain text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf_engine/rect.h"
#include "pdf_engine/text_span.h"

namespace vostrel::pdf {

struct PdfTableCell {
  std::string text;              // lines separated by LF where the producer keeps them
  std::vector<TextSpan> spans;   // copies, independent of the page's list
  std::vector<std::uint32_t> mcids;  // in order, repeats kept
  std::optional<Rect> bbox;
  std::uint32_t colspan = 1;
  std::uint32_t rowspan = 1;
  bool is_header = false;
};

struct PdfTableRow {
  std::vector<PdfTableCell> cells;  // left to right
  bool is_header = false;
};

struct PdfTable {
  std::vector<PdfTableRow> rows;  // top row first
  std::uint64_t column_count = 0;  // 0 while not yet set
  std::optional<Rect> bbox;
  bool has_header = false;
};

enum class TableStrategy : std::uint8_t { kLines = 0, kText = 1, kHybrid = 2 };

// Settings of the spatial detectors, handed down unchanged.
struct TableDetectionConfig {
  std::uint64_t min_cells = 4;
  std::uint64_t min_columns = 2;
  std::uint64_t max_columns = 15;
  float column_tolerance = 15.0f;
  float row_tolerance = 2.8f;
  float min_row_consistency = 0.3f;
  float column_merge_tolerance = 25.0f;
  float region_gap = 20.0f;
  TableStrategy strategy_a = TableStrategy::kHybrid;
  TableStrategy strategy_b = TableStrategy::kHybrid;
  bool enabled = true;
  bool merge_text_tables = false;
};

// Appends one table as aligned plain text: a blank line before it, one line
// per row, cells joined by two spaces, numeric columns right-aligned.
void render_table_text(std::string& out, const PdfTable& table);

}  // namespace vostrel::pdf
