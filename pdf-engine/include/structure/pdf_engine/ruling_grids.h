#pragma once
// The path-only stages of the spatial table detector: ruling segments, cell
// grids from ruling crossings, and ruled regions. None of them reads text;
// all orders come from stable sorts, never from hash iteration.

#include <cstdint>
#include <optional>
#include <vector>

#include "pdf_engine/page_paths.h"
#include "pdf_engine/page_tables.h"
#include "pdf_engine/ruling_lines.h"
#include "pdf_engine/span_grid.h"
#include "pdf_engine/text_span.h"

namespace vostrel::pdf {

// Page units, y growing upward.
struct GridCell {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  friend bool operator==(const GridCell&, const GridCell&) = default;
};

struct CellGrid {
  std::vector<GridCell> cells;           // in group order
  std::vector<float> column_positions;  // ascending, no two within 3
  std::vector<float> row_positions;     // ascending, no two within 3
  std::uint64_t column_count = 0;       // column_positions.size() - 1
};

struct CellGridSet {
  std::vector<CellGrid> grids;
  std::vector<RulingSegment> vertical;    // the merged vertical segments used
  bool cells_from_intersections = false;  // false: cells of a full position grid
};

// The ruled tables of a page as cell grids; never fails. Rules that do not
// cross fall back to the full grid of their positions.
CellGridSet find_cell_grids(const std::vector<PathObject>& paths, const TableDetectionConfig& config);

// One cell per pair of consecutive thinned row and column positions, rows from
// the lowest, columns from the left; none with fewer than 2 of either.
std::vector<GridCell> full_grid_cells(const std::vector<RulingSegment>& horizontal,
                                      const std::vector<RulingSegment>& vertical);

struct RuledRegion {
  std::vector<std::uint64_t> indices;  // into the page's path list
  Rect bounds;                         // union of the members' stroke bounds
};

// Groups touching rules and boxes into candidate tables, split where the
// vertical rules leave a gap wider than `region_gap`; ordered by first member.
std::vector<RuledRegion> cluster_ruled_regions(const std::vector<PathObject>& paths, float region_gap);

// The means of `values` clustered in input order: a value joins the first
// cluster whose mean is closer than `tolerance`, else opens one.
std::vector<float> cluster_positions(const std::vector<float>& values, float tolerance);

// The tables of one ruled region, top to bottom: the region's rules laid out
// as a grid, spans placed by their centres, cut at rows without text, cells
// spanning where rules are missing, header rows under strong rules. Never
// fails; a region that is no table gives none.
std::vector<PdfTable> tables_from_ruled_region(const std::vector<TextSpan>& spans,
                                               const std::vector<PathObject>& paths, const RuledRegion& region,
                                               const TableDetectionConfig& config);

// The band between edges i and i+1 holding v: an inner edge belongs to the
// band above it, the last edge to the last band, and up to 3 outside the
// outer edges to the outer band; none for a non-finite v or fewer than 2
// edges.
std::optional<std::size_t> band_index(const std::vector<float>& edges, float v);

struct GridRows {
  std::vector<PdfTableRow> rows;  // top first
  std::vector<std::vector<std::vector<std::uint64_t>>> cell_spans;  // per row, per cell
};

// One row per grid row, top first; cells grouped across columns where no
// vertical rule separates them (every column its own cell when the cells
// did not come from rule crossings), spans placed by their centres.
GridRows build_grid_rows(const CellGrid& grid, const std::vector<TextSpan>& spans,
                         const std::vector<RulingSegment>& vertical, bool cells_from_intersections);

// One row per text line group of a ruled row when at least two lines hold
// text in several cells; a continuation line joins the line above it.
// Otherwise the row itself.
std::vector<PdfTableRow> split_row_at_text_lines(const PdfTableRow& row,
                                                 const std::vector<std::vector<std::uint64_t>>& cell_spans,
                                                 const std::vector<TextSpan>& spans, float line_tolerance);

// The ruled grid tables of a page filled with its spans.
std::vector<PdfTable> detect_grid_tables(const std::vector<TextSpan>& spans, const std::vector<PathObject>& paths,
                                         const TableDetectionConfig& config);

// Cuts tables at interior full-width rules that fewer than two vertical
// rules cross (a table ruled only by horizontal lines stays whole), keeps
// pieces with at least `min_cells` filled cells, then turns each table to
// the reading direction of its text.
std::vector<PdfTable> split_tables_at_rules(std::vector<PdfTable> tables, const std::vector<PathObject>& paths,
                                            const TableDetectionConfig& config);

}  // namespace vostrel::pdf
