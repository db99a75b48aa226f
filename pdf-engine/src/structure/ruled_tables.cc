/*
 * Turns one region of drawn rules into tables: rule positions are clustered into row and column
 * edges, text spans are placed in cells by their centres, and each run of rows with text can
 * become one table. A Context built per region carries the borrowed inputs, the box and the rule
 * indexes. Edges must be sorted, rows from the top down and columns from the left, before a header
 * rule is added or a span is placed. Merging of unseparated cells follows, first along rows, then
 * down columns, and header rows are marked last.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "pdf_engine/float_median.h"
#include "pdf_engine/float_util.h"
#include "pdf_engine/path_geometry.h"
#include "pdf_engine/ruling_grids.h"

namespace vostrel::pdf {
namespace {

// A stroke shorter than this is no rule of the grid.
constexpr float kMinRuleLength = 5.0f;
// A rule within this distance of a grid edge separates there.
constexpr float kSeparatorReach = 2.0f;
// Text may reach this far past its cell before it spans into the next.
constexpr float kTextOverhang = 2.0f;
// Header text sits at most this many row gaps above the top rule.
constexpr float kHeaderReach = 1.5f;
// A strong rule under a header row spans this share of the region.
constexpr float kStrongRuleShare = 0.8f;
// At most this many header rows.
constexpr std::size_t kMaxHeaderRows = 3;

struct Rule {
  float position, lo, hi;  // centre line and extent across it
};

// The region's rules of one orientation ordered by position, so that "a rule
// near this edge" is a binary search rather than a scan of the region.
class RuleIndex {
 public:
  // A NaN position would break the ordering that the sort and the binary search rely on, so such a
  // rule is left out.
  void add(Rule r) {
    if (!std::isnan(r.position)) rules_.push_back(r);
  }
  // Must run after the last add and before the first call of separates, which searches rules_ as a
  // sorted list.
  void seal() {
    std::stable_sort(rules_.begin(), rules_.end(), [](const Rule& a, const Rule& b) { return a.position < b.position; });
  }
  // A rule within 2 of `at` whose extent overlaps (lo, hi) strictly.
  bool separates(float at, float lo, float hi) const {
    // The bounds are strict on both sides: for an edge at 100, rules at 98.5 and 101.9 are near
    // enough, one at 102 is not.
    auto it = std::upper_bound(rules_.begin(), rules_.end(), at - kSeparatorReach,
                               [](float v, const Rule& r) { return v < r.position; });
    for (; it != rules_.end() && it->position < at + kSeparatorReach; ++it)
      if (std::fabs(it->position - at) < kSeparatorReach && it->lo < hi && it->hi > lo) return true;
    return false;
  }

 private:
  std::vector<Rule> rules_;
};

bool line_or_rect(const PathObject& p) { return is_straight_line_path(p.segments) || is_rectangle_path(p.segments); }
bool horizontal_shape(const PathObject& p, const Rect& sb) {
  return std::fabs(p.bbox.height) < 2 && std::fabs(sb.width) >= std::fabs(sb.height);
}
bool vertical_shape(const PathObject& p, const Rect& sb) {
  return std::fabs(p.bbox.width) < 2 && std::fabs(sb.height) >= std::fabs(sb.width);
}

// Both ends of a band are inclusive and the first match wins: with descending edges 700, 680, 660
// the value 680 gives band 0. Values outside the edges, NaN and lists of fewer than two edges give
// nothing.
std::optional<std::size_t> band_of(const std::vector<float>& edges, float v, bool descending) {
  for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
    const bool in = descending ? (edges[i] >= v && v >= edges[i + 1]) : (edges[i] <= v && v <= edges[i + 1]);
    if (in) return i;
  }
  return std::nullopt;
}

struct Context {
  const std::vector<TextSpan>& spans;
  const std::vector<PathObject>& paths;
  const RuledRegion& region;
  const TableDetectionConfig& config;
  Rect box;
  bool header_rule = false;
  RuleIndex vertical, horizontal;
};

// Header text above the top rule with no rule of its own gets one.
void add_header_rule(Context& cx, std::vector<float>& rows, const std::vector<float>& cols) {
  const float width = cols.back() - cols.front();
  if (!(width > 0)) return;
  std::vector<float> gaps;
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) gaps.push_back(std::fabs(rows[i] - rows[i + 1]));
  // The typical row height sets the scale of the search: with rows at 700, 680 and 660, m is 20,
  // and text centred above 700 and up to 730 counts as header text.
  const float m = upper_median_f32(std::move(gaps));
  if (!(m > 0)) return;
  const float top = rows.front();
  std::set<std::size_t> columns;
  float min_x = INFINITY, max_x = -INFINITY, min_y = INFINITY, max_y = -INFINITY, highest = -INFINITY;
  for (const TextSpan& s : cx.spans) {
    const float cy = s.bbox.y + s.bbox.height / 2, cxv = s.bbox.x + s.bbox.width / 2;
    if (!(top < cy && cy <= top + kHeaderReach * m && cxv >= cols.front() && cxv <= cols.back())) continue;
    const auto col = band_of(cols, cxv, false);
    if (!col) continue;
    columns.insert(*col);
    min_x = std::min(min_x, cxv);
    max_x = std::max(max_x, cxv);
    min_y = std::min(min_y, cy);
    max_y = std::max(max_y, cy);
    highest = std::max(highest, s.bbox.y + s.bbox.height);
  }
  // A lone title must not become a header row: the centres have to fall in at least two columns,
  // spread over half the grid's width and lie within one row height of each other.
  if (columns.size() < 2 || !(max_x - min_x >= width / 2) || !(max_y - min_y <= m)) return;
  const float rule = highest + 1;
  rows.insert(rows.begin(), rule);
  // Without the taller box, the overlap test in tables_from_ruled_region could drop the header
  // spans before they reach row 0.
  cx.box.height = std::max(cx.box.height, rule - cx.box.y);
  cx.box = normalized_rect(cx.box);
  cx.header_rule = true;
}

// Moves the spans of an absorbed grid cell into the cell that spans over it,
// so text under a missing rule is kept rather than dropped with the covered
// cell.
void absorb(SpanGrid& grid, std::size_t r, std::size_t c, std::size_t into_r, std::size_t into_c) {
  auto& from = grid.cells[r][c];
  auto& to = grid.cells[into_r][into_c];
  to.insert(to.end(), from.begin(), from.end());
  from.clear();
}

// Takes the grid by value because merging moves span indices between its cells. first_row is the
// grid's first row counted in the whole region.
PdfTable ruled_table(const Context& cx, SpanGrid grid, std::size_t first_row) {
  const std::size_t rows = grid.rows.size(), cols = grid.columns.size();
  CellSpanTable table(rows, std::vector<CellSpan>(cols));
  for (std::size_t r = 0; r < rows; ++r) {
    // The added header rule lies above the drawn top rule, where the column rules need not reach;
    // without this exception header cells could run together.
    if (cx.header_rule && r == 0 && first_row == 0) continue;
    const GridBand& band = grid.rows[r];
    for (std::size_t c = 0; c < cols;) {
      if (table[r][c].covered || c + 1 == cols) {
        ++c;
        continue;
      }
      float widest = 0;
      for (std::uint64_t i : grid.cells[r][c]) widest = std::max(widest, cx.spans[i].bbox.width);
      float reach = grid.columns[c].upper - grid.columns[c].lower;
      std::size_t next = c + 1;
      for (; next < cols; ++next) {
        // A rule ends the span only if the text also fits. With columns 50 wide and text 70 wide,
        // 70 exceeds 50 + 2, so the first rule is passed; reach is then 100 and the next rule
        // stops the span at 2 columns.
        if (cx.vertical.separates(grid.columns[next].lower, band.lower, band.upper) && widest <= reach + kTextOverhang)
          break;
        reach += grid.columns[next].upper - grid.columns[next].lower;
      }
      const std::size_t span = next - c;
      if (span >= 2) {
        table[r][c].colspan = static_cast<std::uint32_t>(span);
        for (std::size_t k = c + 1; k < next; ++k) {
          table[r][k].covered = true;
          absorb(grid, r, k, r, c);
        }
      }
      c = next;
    }
  }
  // Runs after the row-wise pass because it needs the final colspan: a merged cell grows downward
  // over its whole width, and covered cells start no span.
  for (std::size_t c = 0; c < cols; ++c) {
    for (std::size_t r = 0; r < rows;) {
      if (table[r][c].covered || r + 1 == rows) {
        ++r;
        continue;
      }
      const std::size_t k = table[r][c].colspan;
      const float left = grid.columns[c].lower, right = grid.columns[std::min(c + k, cols) - 1].upper;
      std::size_t next = r + 1;
      while (next < rows && !cx.horizontal.separates(grid.rows[next].upper, left, right)) ++next;
      const std::size_t span = next - r;
      if (span >= 2) {
        table[r][c].rowspan = static_cast<std::uint32_t>(span);
        for (std::size_t n = r + 1; n < next; ++n)
          for (std::size_t j = c; j < c + k && j < cols; ++j) {
            table[n][j].covered = true;
            absorb(grid, n, j, r, c);
          }
      }
      r = next;
    }
  }
  PdfTable out = span_grid_to_table(grid, cx.spans, table);
  // One region can give several tables, so the vertical extent comes from this run's rows, while
  // the horizontal extent is that of the region's box.
  float lo = INFINITY, hi = -INFINITY;
  for (const GridBand& b : grid.rows) {
    lo = std::fmin(lo, b.lower);
    hi = std::fmax(hi, b.upper);
  }
  out.bbox = normalized_rect({cx.box.x, lo, cx.box.width, hi - lo});

  // Header rows are counted from the top without gaps: the first row that meets neither test below
  // ends the search.
  const std::size_t examined = std::min(kMaxHeaderRows, out.rows.size());
  std::size_t header_rows = 0;
  for (std::size_t r = 0; r < examined; ++r) {
    const float under = grid.rows[r].lower;
    bool strong = false;
    for (std::uint64_t i : cx.region.indices) {
      const PathObject& p = cx.paths[i];
      const Rect sb = path_stroke_bounds(p);
      if (line_or_rect(p) && horizontal_shape(p, sb) && sb.width > kStrongRuleShare * cx.box.width &&
          std::fabs(sb.y + sb.height / 2 - under) < cx.config.row_tolerance) {
        strong = true;
        break;
      }
    }
    if (strong) {
      header_rows = r + 1;
      continue;
    }
    if (r == 0 && std::any_of(out.rows[0].cells.begin(), out.rows[0].cells.end(),
                              [](const PdfTableCell& cell) { return cell.colspan >= 2; })) {
      header_rows = 1;
      continue;
    }
    break;
  }
  for (std::size_t r = 0; r < header_rows; ++r) {
    out.has_header = true;
    out.rows[r].is_header = true;
    for (PdfTableCell& cell : out.rows[r].cells) cell.is_header = true;
  }
  return out;
}

}  // namespace

// Joins each value to the first cluster whose running mean is closer than the tolerance, so input
// order matters. With tolerance 3, 100 and 102 give mean 101; 103.5 is 2.5 away, joins and moves
// the mean to about 101.83. Means come out in order of first appearance and still need sorting.
std::vector<float> cluster_positions(const std::vector<float>& values, float tolerance) {
  std::vector<float> means;
  std::vector<std::uint32_t> counts;
  for (float v : values) {
    bool joined = false;
    for (std::size_t k = 0; k < means.size(); ++k) {
      if (std::fabs(means[k] - v) < tolerance) {
        ++counts[k];
        means[k] = means[k] + (v - means[k]) / static_cast<float>(counts[k]);
        joined = true;
        break;
      }
    }
    if (!joined) {
      means.push_back(v);
      counts.push_back(1);
    }
  }
  return means;
}

std::vector<PdfTable> tables_from_ruled_region(const std::vector<TextSpan>& spans,
                                               const std::vector<PathObject>& paths, const RuledRegion& region,
                                               const TableDetectionConfig& config) {
  Context cx{spans, paths, region, config, region.bounds, false, {}, {}};
  std::vector<float> row_values, col_values;
  for (std::uint64_t i : region.indices) {
    if (i >= paths.size()) continue;
    const PathObject& p = paths[i];
    if (!line_or_rect(p)) continue;
    const Rect sb = path_stroke_bounds(p);
    if (horizontal_shape(p, sb)) {
      cx.horizontal.add({sb.y + sb.height / 2, sb.x, sb.x + sb.width});
      // A rule of length 5 or less sets no grid edge, yet it stays in the index and can still
      // separate cells.
      if (sb.width > kMinRuleLength) row_values.push_back(sb.y + sb.height / 2);
    }
    if (vertical_shape(p, sb)) {
      cx.vertical.add({sb.x + sb.width / 2, sb.y, sb.y + sb.height});
      if (std::fabs(sb.height) > kMinRuleLength) col_values.push_back(sb.x + sb.width / 2);
    }
  }
  cx.horizontal.seal();
  cx.vertical.seal();
  std::vector<float> rows = cluster_positions(row_values, config.row_tolerance);
  std::vector<float> cols = cluster_positions(col_values, config.column_tolerance);
  if (rows.size() < 2 || cols.size() < 2) return {};
  // PDF y grows upward, so descending order makes row 0 the top row.
  std::stable_sort(rows.begin(), rows.end(), [](float a, float b) { return compare_f32(b, a) < 0; });
  std::stable_sort(cols.begin(), cols.end(), [](float a, float b) { return compare_f32(a, b) < 0; });
  add_header_rule(cx, rows, cols);
  const std::size_t ncols = cols.size() - 1, nrows = rows.size() - 1;
  if (ncols < config.min_columns || ncols > config.max_columns) return {};

  std::vector<std::vector<std::vector<std::uint64_t>>> cells(nrows, std::vector<std::vector<std::uint64_t>>(ncols));
  bool placed = false;
  const Rect& b = cx.box;
  for (std::uint64_t i = 0; i < spans.size(); ++i) {
    const Rect& s = spans[i].bbox;
    if (!(s.x + s.width > b.x && b.x + b.width > s.x && s.y + s.height > b.y && b.y + b.height > s.y)) continue;
    // A span belongs to the cell that holds its centre, however far it reaches; one centred
    // outside the grid is left out.
    const auto r = band_of(rows, s.y + s.height / 2, true);
    const auto c = band_of(cols, s.x + s.width / 2, false);
    if (!r || !c) continue;
    cells[*r][*c].push_back(i);
    placed = true;
  }
  if (!placed) return {};

  std::vector<GridBand> col_bands, row_bands;
  for (std::size_t j = 0; j < ncols; ++j) col_bands.push_back({{}, (cols[j] + cols[j + 1]) / 2, cols[j], cols[j + 1]});
  for (std::size_t i = 0; i < nrows; ++i) row_bands.push_back({{}, (rows[i] + rows[i + 1]) / 2, rows[i + 1], rows[i]});

  auto row_has_text = [&](std::size_t r) {
    return std::any_of(cells[r].begin(), cells[r].end(), [](const auto& cell) { return !cell.empty(); });
  };
  std::vector<PdfTable> out;
  // A row without text ends a table: with text in rows 0, 1, 3 and 4 the region gives two
  // candidate grids.
  for (std::size_t r = 0; r < nrows;) {
    if (!row_has_text(r)) {
      ++r;
      continue;
    }
    std::size_t end = r;
    while (end < nrows && row_has_text(end)) ++end;
    std::size_t first_col = ncols, last_col = 0;
    for (std::size_t k = r; k < end; ++k)
      for (std::size_t c = 0; c < ncols; ++c)
        if (!cells[k][c].empty()) {
          first_col = std::min(first_col, c);
          last_col = std::max(last_col, c);
        }
    SpanGrid grid;
    std::vector<std::size_t> kept;
    for (std::size_t c = first_col; c <= last_col; ++c) {
      bool empty = true;
      for (std::size_t k = r; k < end && empty; ++k) empty = cells[k][c].empty();
      // A sliver without text, such as the gap of a double rule, is no column; wider empty columns
      // between filled ones stay.
      if (empty && col_bands[c].upper - col_bands[c].lower < 2) continue;
      kept.push_back(c);
      grid.columns.push_back(col_bands[c]);
    }
    for (std::size_t k = r; k < end; ++k) {
      grid.rows.push_back(row_bands[k]);
      grid.cells.emplace_back();
      for (std::size_t c : kept) grid.cells.back().push_back(cells[k][c]);
    }
    if (validate_span_grid(grid, config.min_cells, config.min_row_consistency))
      out.push_back(ruled_table(cx, std::move(grid), r));
    r = end;
  }
  return out;
}

}  // namespace vostrel::pdf
