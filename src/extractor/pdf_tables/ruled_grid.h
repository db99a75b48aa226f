#pragma once
// One candidate grid of ruling lines as a table: cells cut at the column and
// row lines, merged where no rule separates them (row and column spans),
// filled with the text pieces centred in them. Grids with open borders give
// up the cells that touch a gap and offer the closed rest as smaller grids.

#include <optional>
#include <vector>

#include "pdf_engine/page_tables.h"
#include "pdf_engine/ruling_lines.h"
#include "pdf_engine/text_span.h"

namespace vostrel::extractor::pdf_tables {

using vostrel::pdf::RulingLine;
using vostrel::pdf::RulingOrientation;

// A group's ruling lines, indexed by orientation and position so that the
// separator test does not scan every line for every cell edge.
class RulingIndex {
 public:
  explicit RulingIndex(std::vector<RulingLine> lines);

  // Whether a line of `orientation` lies within 1.5 of `position` and covers
  // `lo` to `hi` with 1.5 of slack at both ends.
  bool has_ruling(RulingOrientation orientation, float position, float lo, float hi) const;

  // Vertical lines first, each orientation by position.
  const std::vector<RulingLine>& lines() const { return lines_; }

 private:
  std::vector<RulingLine> lines_;
  std::size_t first_horizontal_ = 0;
};

// `xs` and `ys` are strictly ascending with at least two entries each (y
// upwards: ys[0] is the bottom line). None when the grid is no table: a
// rule on an inner line crossing the grid's outer lines, a merged area that
// is not a rectangle, fewer than two cells with text, or, in recovery mode,
// an inner line with no rule at all or cell text read against page order.
std::optional<vostrel::pdf::PdfTable> build_ruled_table_grid(
    const RulingIndex& lines, const std::vector<float>& xs, const std::vector<float>& ys,
    const std::vector<vostrel::pdf::TextSpan>& pieces, bool recovery_mode);

// The tables of the fully ruled sub-grids of a grid whose outer border has
// gaps, in cluster order; possibly none. Never fails.
std::vector<vostrel::pdf::PdfTable> recover_partial_grids(
    const RulingIndex& lines, const std::vector<float>& xs, const std::vector<float>& ys,
    const std::vector<vostrel::pdf::TextSpan>& pieces);

}  // namespace vostrel::extractor::pdf_tables
