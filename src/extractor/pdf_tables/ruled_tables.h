#pragma once
// The back-end's detector of tables drawn with ruling lines, for one page:
// ruling lines grouped where they touch, each group's grid turned into a
// table, into the tables of its closed sub-grids, or left as an undecided
// region for the caller. Pure: no logging, no state between calls.

#include <cstdint>
#include <vector>

#include "pdf_engine/page_paths.h"
#include "pdf_engine/page_tables.h"
#include "pdf_engine/ruling_lines.h"
#include "pdf_engine/text_span.h"
#include "util/result.h"

namespace vostrel::extractor::pdf_tables {

using vostrel::pdf::RulingLine;
using vostrel::pdf::RulingOrientation;

// The detector's work bound was reached; no partial result comes with it.
struct LimitExceeded {
  friend bool operator==(const LimitExceeded&, const LimitExceeded&) = default;
};

struct RuledTables {
  std::vector<vostrel::pdf::PdfTable> tables;          // grids with a complete outer border
  std::vector<vostrel::pdf::PdfTable> subgrid_tables;  // closed parts of open grids (recovery mode)
  std::vector<vostrel::pdf::Rect> undecided_regions;   // grids that qualified but gave no table
  // Single columns parted by shaded bands alone (a list box's chosen entry,
  // striped lines): lists, whose cells are read as lines in their place.
  std::vector<vostrel::pdf::PdfTable> entry_lists;
};

struct RuledTableRequest {
  std::uint64_t cell_budget = 0;  // grid cells this call may examine
  bool painted_only = false;      // only paths stroked with a width or filled
  std::vector<vostrel::pdf::Rect> exclusions;  // grids overlapping one of them are ignored
  bool recovery_mode = false;                  // the last, recovering pass
};

// Positions of the lines of `orientation`, ascending, each kept only when
// more than 1.5 above the last one kept.
std::vector<float> grid_positions(const std::vector<RulingLine>& group,
                                  RulingOrientation orientation);

// `pieces` are the page's text pieces in page order (one per character in
// the back-end). A grid of one band or one column whose inner lines are
// only edges of filled panels and whose cells read as prose is passed over
// like a single box; one column of such panels that is no prose is an
// entry list. LimitExceeded for more than 1500 ruling lines or grids
// over the cell budget; nothing found before it is returned then.
Result<RuledTables, LimitExceeded> detect_ruled_tables(
    const std::vector<vostrel::pdf::PathObject>& paths,
    const std::vector<vostrel::pdf::TextSpan>& pieces, const RuledTableRequest& request);

}  // namespace vostrel::extractor::pdf_tables
