#pragma once
// Table records shared by every table detector, the spatial detectors'
// settings, and the page-level detection entries.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf_engine/document.h"
#include "pdf_engine/rect.h"
#include "pdf_engine/page_paths.h"
#include "pdf_engine/text_span.h"

namespace vostrel::pdf {

struct TextAssemblyOptions;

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

// Reorders the list in place where it finds a table region; never adds or
// removes spans. Fewer than 10 spans are left alone.
void detect_tables_from_spans(std::vector<TextSpan>& spans);

// What the spatial route reads: the page's table words (the caller's spans
// when word extraction fails or finds none), its rules and boxes without a
// page frame, and the config without column text tables.
struct SpatialTableInputs {
  std::vector<TextSpan> words;
  std::vector<PathObject> paths;
  TableDetectionConfig config;
};
// None when the route can give no tables: more than 1500 rules and boxes
// (with a debug event), or none while a strategy needs them.
std::optional<SpatialTableInputs> spatial_table_inputs(PdfDocument& doc, std::uint64_t page_index,
                                                       const std::vector<TextSpan>& spans,
                                                       const TextAssemblyOptions& options);
// The candidates merged where stacked and kept when they are real grids.
std::vector<PdfTable> spatial_route_tables(std::uint64_t page_index, const SpatialTableInputs& inputs);

// The tables found on the page, possibly none. Reads only the options'
// `table_detection`.
std::vector<PdfTable> detect_page_tables(PdfDocument& doc, std::uint64_t page_index,
                                         const std::vector<TextSpan>& spans, const TextAssemblyOptions& options);

// Appends one table as aligned plain text: a blank line before it, one line
// per row, cells joined by two spaces, numeric columns right-aligned.
void render_table_text(std::string& out, const PdfTable& table);

// Appends the text of the page's annotations to `out`; never fails.
void annotation_text_spans(PdfDocument& doc, std::uint64_t page_index, std::string& out);

}  // namespace vostrel::pdf
