/*
 * Splits detected tables that were joined by mistake across a full-width rule which the column
 * lines do not cross. The page's ruling segments are collected once, with verticals sorted and
 * snapped, and every table is then measured against them. Qualifying rules are matched to gaps
 * between rows, the rows are divided there, and pieces with too few filled cells are left out. A
 * table with no usable rule or cut comes back whole. The binary search over verticals depends on
 * the sort done beforehand.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "pdf_engine/float_util.h"
#include "pdf_engine/ruling_grids.h"

namespace vostrel::pdf {
namespace {

// Snap distance of vertical rule positions, and of rules counted once.
constexpr float kSnap = 3.0f;
// A rule within this distance of the table's top or bottom is its border.
constexpr float kBorderMargin = 2.0f;
// A vertical crosses a rule when it reaches this far past it on both sides.
constexpr float kCrossReach = 4.0f;
// An interior rule runs across this share of the table's width.
constexpr float kFullWidthShare = 0.8f;
// A cut follows the row edge within this distance of the rule.
constexpr float kCutReach = 5.0f;

// Each value is compared with the last one kept, not with its neighbour. For example 10, 12, 14
// becomes 10, 14: 12 is 2 from 10 and goes, while 14 is 4 from 10 and stays.
std::vector<float> thinned(std::vector<float> v) {
  std::stable_sort(v.begin(), v.end(), [](float a, float b) { return compare_f32(a, b) < 0; });
  std::vector<float> out;
  for (float x : v)
    if (out.empty() || std::fabs(x - out.back()) > kSnap) out.push_back(x);
  return out;
}

// Starts inverted, so the first cell replaces both ends. A row without any boxed cell keeps the
// infinities, and present() is then false.
struct Extent {
  float low = std::numeric_limits<float>::infinity();
  float high = -std::numeric_limits<float>::infinity();
  bool present() const { return std::isfinite(low); }
};

// Cells without a box are passed over, and with no boxed cell at all the result is empty rather
// than an infinite rectangle.
std::optional<Rect> cells_box(const std::vector<PdfTableRow>& rows) {
  Extent y;
  float x0 = std::numeric_limits<float>::infinity(), x1 = -std::numeric_limits<float>::infinity();
  for (const PdfTableRow& row : rows)
    for (const PdfTableCell& cell : row.cells) {
      if (!cell.bbox) continue;
      x0 = std::fmin(x0, cell.bbox->x);
      x1 = std::fmax(x1, cell.bbox->x + cell.bbox->width);
      y.low = std::fmin(y.low, cell.bbox->y);
      y.high = std::fmax(y.high, cell.bbox->y + cell.bbox->height);
    }
  if (!std::isfinite(x0)) return std::nullopt;
  return Rect{x0, y.low, x1 - x0, y.high - y.low};
}

// Takes ownership of the table and returns at least one table on every path.
std::vector<PdfTable> split_one(PdfTable t, const std::vector<RulingSegment>& horizontal,
                                const std::vector<RulingSegment>& vertical, const TableDetectionConfig& config) {
  std::vector<PdfTable> out;
  if (!t.bbox || t.rows.size() < 2) {
    out.push_back(std::move(t));
    return out;
  }
  const float x = t.bbox->x, right = x + t.bbox->width, y = t.bbox->y, top = y + t.bbox->height;
  const float w = right - x;
  // NaN widths are treated like zero: there is nothing to measure against.
  if (!(w > 0)) {
    out.push_back(std::move(t));
    return out;
  }
  // The verticals are sorted by position: the table's are one range of them.
  const auto first = std::lower_bound(vertical.begin(), vertical.end(), x - kSnap,
                                      [](const RulingSegment& s, float v) { return compare_f32(s.position, v) < 0; });
  std::vector<float> interior, uncrossed;
  for (const RulingSegment& h : horizontal) {
    // Only the part of the rule inside the table counts. For a table from 100 to 500, a rule from
    // 50 to 450 is clipped to 350 and passes the 320 needed, while one from 200 to 450 has 250 and
    // does not.
    float lo = std::max(h.start, x), hi = std::min(h.end, right);
    if (std::isnan(lo)) lo = h.start;
    if (std::isnan(hi)) hi = h.end;
    const float hy = h.position;
    if (hi - lo < kFullWidthShare * w || hy <= y + kBorderMargin || hy >= top - kBorderMargin) continue;
    interior.push_back(hy);
    // Two crossing verticals show that the columns go on through the rule, so counting stops
    // there. A rule at 300 is crossed by a vertical that starts below 296 and ends above 304. A
    // single crossing does not save the rule from being a cut.
    std::size_t crossing = 0;
    for (auto it = first; it != vertical.end() && it->position <= right + kSnap && crossing < 2; ++it)
      if (it->start < hy - kCrossReach && it->end > hy + kCrossReach) ++crossing;
    if (crossing < 2) uncrossed.push_back(hy);
  }
  if (uncrossed.empty()) {
    out.push_back(std::move(t));
    return out;
  }
  uncrossed = thinned(std::move(uncrossed));
  // When there are several interior rules and none is crossed, they are ordinary row lines and the
  // table stays whole. With three interior rules of which one is uncrossed, the sizes are 3 and 1
  // and the split goes on. Both lists are thinned first, so a doubled line is not counted twice. A
  // lone uncrossed rule can still split.
  if (interior.size() >= 2) {
    interior = thinned(std::move(interior));
    if (interior.size() >= 2 && interior.size() == uncrossed.size()) {
      out.push_back(std::move(t));
      return out;
    }
  }
  // The vertical reach of each row, taken from its cells because a rule has to be matched to a row
  // edge.
  std::vector<Extent> extents(t.rows.size());
  for (std::size_t r = 0; r < t.rows.size(); ++r)
    for (const PdfTableCell& cell : t.rows[r].cells) {
      if (!cell.bbox) continue;
      extents[r].low = std::fmin(extents[r].low, cell.bbox->y);
      extents[r].high = std::fmax(extents[r].high, cell.bbox->y + cell.bbox->height);
    }
  std::vector<std::size_t> cuts;
  for (float u : uncrossed) {
    float best = std::numeric_limits<float>::infinity();
    std::optional<std::size_t> cut;
    // The last row is left out, since a cut after it would separate nothing.
    for (std::size_t r = 0; r + 1 < t.rows.size(); ++r) {
      if (!extents[r].present()) continue;
      const float dh = std::fabs(u - extents[r].high), dl = std::fabs(u - extents[r].low);
      const float d = std::isnan(std::min(dh, dl)) ? dh : std::min(dh, dl);
      // The strict comparison keeps the earlier row on a tie. With a rule at 300, row 2 spanning
      // 301 to 315 and row 3 spanning 285 to 298, row 2 wins at distance 1. Its lower edge is the
      // nearer one, so the cut is 2, meaning after row 2.
      if (!(d <= kCutReach && d < best)) continue;
      best = d;
      // Rows run from the top down: a rule nearer a row's upper edge cuts
      // before it.
      if (dl >= dh) {
        // Above the first row there is nothing to cut off, so this match clears any cut.
        cut = r == 0 ? std::nullopt : std::optional<std::size_t>(r - 1);
      } else {
        cut = r;
      }
    }
    if (cut) cuts.push_back(*cut);
  }
  // Two rules can pick the same gap, and the loop below needs ascending cuts.
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  if (cuts.empty()) {
    out.push_back(std::move(t));
    return out;
  }
  // Half-open row ranges. Six rows with cuts 1 and 3 give 0 to 2, 2 to 4 and 4 to 6.
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  std::size_t start = 0;
  for (std::size_t c : cuts) {
    if (c + 1 > start) {
      pieces.emplace_back(start, c + 1);
      start = c + 1;
    }
  }
  if (start < t.rows.size()) pieces.emplace_back(start, t.rows.size());
  for (const auto& [b, e] : pieces) {
    std::uint64_t filled = 0;
    for (std::size_t r = b; r < e; ++r)
      for (const PdfTableCell& cell : t.rows[r].cells) filled += cell.text.empty() ? 0u : 1u;
    // A piece is judged by its cells with text, not by its rows. Its rows leave the result with
    // it, unless no piece passes.
    if (filled < config.min_cells) continue;
    PdfTable piece;
    // The rows are copied, not moved, because t must still be complete if every piece is dropped
    // and the whole table is returned below.
    piece.rows.assign(t.rows.begin() + static_cast<std::ptrdiff_t>(b), t.rows.begin() + static_cast<std::ptrdiff_t>(e));
    piece.column_count = t.column_count;
    piece.bbox = cells_box(piece.rows);
    out.push_back(std::move(piece));
  }
  if (out.empty()) {
    t.has_header = false;
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

std::vector<PdfTable> split_tables_at_rules(std::vector<PdfTable> tables, const std::vector<PathObject>& paths,
                                            const TableDetectionConfig& config) {
  RulingSegments segs = collect_ruling_segments(paths);
  merge_ruling_segments(segs.horizontal);
  std::vector<RulingSegment>& v = segs.vertical;
  // split_one searches this list by position and stops at the first one past the table, so the
  // order is required.
  std::stable_sort(v.begin(), v.end(),
                   [](const RulingSegment& a, const RulingSegment& b) { return compare_f32(a.position, b.position) < 0; });
  if (!v.empty()) {
    float anchor = v[0].position;
    // Positions snap to the first of their group, so close lines cannot chain together: 100, 102,
    // 104 becomes 100, 100, 104. Values only move down to their anchor, which keeps the list
    // sorted.
    for (std::size_t i = 1; i < v.size(); ++i) {
      if (std::fabs(v[i].position - anchor) <= kSnap) {
        v[i].position = anchor;
      } else {
        anchor = v[i].position;
      }
    }
  }
  std::vector<PdfTable> out;
  // Rotation is normalized after the split, so the boxes and row order measured against the rules
  // are those the table came in with.
  for (PdfTable& t : tables)
    for (PdfTable& piece : split_one(std::move(t), segs.horizontal, v, config))
      out.push_back(normalize_table_rotation(std::move(piece)));
  return out;
}

}  // namespace vostrel::pdf
