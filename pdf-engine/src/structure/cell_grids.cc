#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <optional>
#include <vector>

#include "pdf_engine/float_util.h"
#include "pdf_engine/ruling_grids.h"
#include "structure/union_find.h"

namespace vostrel::pdf {
namespace {

// Tolerance of crossings, positions and horizontal reach of a side.
constexpr float kTol = 3.0f;
// Vertical reach of a ruled side.
constexpr float kSideReach = 6.0f;
// Right-corner candidates tried past a T-junction.
constexpr std::size_t kMaxCornerCandidates = 9;

struct Point {
  float x, y;
};

// Sorted ascending, NaN dropped (it is no position), and a value within 3 of
// the last one kept dropped.
std::vector<float> thinned(std::vector<float> values) {
  std::stable_sort(values.begin(), values.end(), [](float a, float b) { return compare_f32(a, b) < 0; });
  std::vector<float> out;
  for (float v : values) {
    if (std::isnan(v)) continue;
    if (!out.empty() && v - out.back() <= kTol) continue;
    out.push_back(v);
  }
  return out;
}

// Segments of one orientation ordered by position, so that every question
// "which segments lie near this position" is a binary search instead of a
// scan of the whole list. NaN positions are left out: they match nothing.
class SegmentIndex {
 public:
  explicit SegmentIndex(const std::vector<RulingSegment>& segments) : segments_(segments) {
    for (std::size_t i = 0; i < segments.size(); ++i)
      if (!std::isnan(segments[i].position)) order_.push_back(i);
    std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
      return segments_[a].position < segments_[b].position;
    });
  }

  // Calls f(list index) for every segment with lo <= position <= hi, in
  // position order; stops when f returns true and answers whether it did.
  template <class F>
  bool any_in(float lo, float hi, F&& f) const {
    if (!(lo <= hi)) return false;
    auto it = std::lower_bound(order_.begin(), order_.end(), lo,
                               [&](std::size_t k, float v) { return segments_[k].position < v; });
    for (; it != order_.end() && segments_[*it].position <= hi; ++it)
      if (f(*it)) return true;
    return false;
  }

  // The smallest list index in [lo, hi] for which pred holds.
  template <class P>
  std::optional<std::size_t> first_in(float lo, float hi, P&& pred) const {
    std::optional<std::size_t> best;
    any_in(lo, hi, [&](std::size_t k) {
      if ((!best || k < *best) && pred(segments_[k])) best = k;
      return false;
    });
    return best;
  }

 private:
  const std::vector<RulingSegment>& segments_;
  std::vector<std::size_t> order_;
};

bool near(float a, float b) { return std::fabs(a - b) <= kTol; }

// Sets of member indices in ascending order, ordered by their first member.
std::vector<std::vector<std::size_t>> groups_of(UnionFind& uf, std::size_t n) {
  std::vector<std::vector<std::size_t>> by_root(n);
  for (std::size_t i = 0; i < n; ++i) by_root[uf.find(i)].push_back(i);
  std::vector<std::vector<std::size_t>> out;
  for (auto& g : by_root)
    if (!g.empty()) out.push_back(std::move(g));
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a[0] < b[0]; });
  return out;
}

// The crossing walk over the kept crossings; empty when no cell closes.
class CrossingWalk {
 public:
  CrossingWalk(const std::vector<Point>& crossings, const std::vector<RulingSegment>& h,
               const std::vector<RulingSegment>& v)
      : h_(h), v_(v), h_index_(h), v_index_(v) {
    std::vector<float> xs, ys;
    for (const Point& p : crossings) {
      xs.push_back(p.x);
      ys.push_back(p.y);
    }
    cols_ = thinned(std::move(xs));
    rows_ = thinned(std::move(ys));
    row_cols_.resize(rows_.size());
    col_rows_.resize(cols_.size());
    for (const Point& p : crossings) {
      const auto c = first_within(cols_, p.x);
      const auto r = first_within(rows_, p.y);
      if (!c || !r) continue;
      row_cols_[*r].push_back(*c);
      col_rows_[*c].push_back(*r);
    }
    for (auto& l : row_cols_) dedupe(l);
    for (auto& l : col_rows_) dedupe(l);
  }

  std::vector<GridCell> cells() const {
    std::vector<GridCell> out;
    for (std::size_t j = 0; j < rows_.size(); ++j) {
      const std::vector<std::size_t>& in_row = row_cols_[j];
      for (std::size_t k = 0; k < in_row.size(); ++k) {
        if (auto cell = cell_at(in_row[k], j, k)) out.push_back(*cell);
      }
    }
    return out;
  }

 private:
  static std::optional<std::size_t> first_within(const std::vector<float>& positions, float v) {
    auto it = std::lower_bound(positions.begin(), positions.end(), v - kTol);
    if (it == positions.end() || !(*it <= v + kTol)) return std::nullopt;
    return static_cast<std::size_t>(it - positions.begin());
  }
  static void dedupe(std::vector<std::size_t>& l) {
    std::sort(l.begin(), l.end());
    l.erase(std::unique(l.begin(), l.end()), l.end());
  }
  bool has(std::size_t col, std::size_t row) const {
    return std::binary_search(row_cols_[row].begin(), row_cols_[row].end(), col);
  }

  // A vertical segment within 3 of x reaching from row j to row X (6 slack).
  bool vertical_spans(float x, std::size_t j, std::size_t X) const {
    return v_index_.any_in(x - kTol, x + kTol, [&](std::size_t k) {
      return v_[k].start <= rows_[j] + kSideReach && v_[k].end >= rows_[X] - kSideReach;
    });
  }
  std::optional<std::size_t> horizontal_along(std::size_t row, std::size_t i, std::size_t W) const {
    return h_index_.first_in(rows_[row] - kTol, rows_[row] + kTol, [&](const RulingSegment& s) {
      return s.start <= cols_[i] + kTol && s.end >= cols_[W] - kTol;
    });
  }

  bool side_ruled(std::size_t i, std::size_t j, std::size_t W, std::size_t X, float x) const {
    if (vertical_spans(x, j, X)) return true;
    const auto a = horizontal_along(j, i, W);
    const auto b = horizontal_along(X, i, W);
    if (!a || !b) return false;
    const float lo = std::max(h_[*a].start, h_[*b].start);
    const float hi = std::min(h_[*a].end, h_[*b].end);
    if (vertical_spans(lo, j, X) && vertical_spans(hi, j, X)) return true;
    const float inner_lo = lo + kTol, inner_hi = hi - kTol;
    return v_index_.any_in(inner_lo, inner_hi, [&](std::size_t k) {
      return v_[k].position > inner_lo && v_[k].position < inner_hi && v_[k].start <= rows_[j] + kSideReach &&
             v_[k].end >= rows_[X] - kSideReach;
    });
  }

  bool all_sides_ruled(std::size_t i, std::size_t j, std::size_t W, std::size_t X) const {
    return vertical_spans(cols_[i], j, X) && vertical_spans(cols_[W], j, X) && horizontal_along(j, i, W) &&
           horizontal_along(X, i, W);
  }

  // The cell whose bottom-left corner is (column i, row j); `k` is i's place
  // in row j's crossing list.
  std::optional<GridCell> cell_at(std::size_t i, std::size_t j, std::size_t k) const {
    const std::vector<std::size_t>& in_row = row_cols_[j];
    const std::size_t candidates = in_row.size() - k - 1;
    if (candidates == 0) return std::nullopt;
    // A rule that comes from below and stops at this row is a T-junction:
    // the cell above may span past it.
    const float first_x = cols_[in_row[k + 1]];
    const bool look_past = v_index_.any_in(first_x - kTol, first_x + kTol, [&](std::size_t n) {
      return v_[n].start < rows_[j] - kTol && std::fabs(v_[n].end - rows_[j]) <= kSideReach;
    });
    const std::size_t tries = look_past ? std::min(candidates, kMaxCornerCandidates) : 1;
    for (std::size_t t = 0; t < tries; ++t) {
      const std::size_t W = in_row[k + 1 + t];
      std::optional<std::size_t> top;
      for (std::size_t X : col_rows_[i]) {
        if (X <= j) continue;
        if (side_ruled(i, j, W, X, cols_[i])) {
          top = X;
          break;
        }
      }
      if (!top) continue;
      if (!has(W, *top) || !side_ruled(i, j, W, *top, cols_[W])) continue;
      if (t > 0 && !all_sides_ruled(i, j, W, *top)) continue;
      return GridCell{cols_[i], rows_[j], cols_[W], rows_[*top]};
    }
    return std::nullopt;
  }

  const std::vector<RulingSegment>& h_;
  const std::vector<RulingSegment>& v_;
  SegmentIndex h_index_;
  SegmentIndex v_index_;
  std::vector<float> cols_, rows_;
  std::vector<std::vector<std::size_t>> row_cols_;  // ascending columns with a crossing, per row
  std::vector<std::vector<std::size_t>> col_rows_;  // ascending rows with a crossing, per column
};

std::vector<Point> crossings_of(const std::vector<RulingSegment>& h, const std::vector<RulingSegment>& v) {
  const SegmentIndex v_index(v);
  std::vector<Point> out;
  std::vector<std::size_t> hits;
  for (const RulingSegment& hs : h) {
    hits.clear();
    v_index.any_in(hs.start - kTol, hs.end + kTol, [&](std::size_t k) {
      if (v[k].start - kTol <= hs.position && hs.position <= v[k].end + kTol) hits.push_back(k);
      return false;
    });
    // List order of the vertical segments, as a plain double loop gives.
    std::sort(hits.begin(), hits.end());
    for (std::size_t k : hits) out.push_back({v[k].position, hs.position});
  }
  return out;
}

// Keeps the rules that lie within half the drawing's width of a rule of the
// other orientation; `v` is replaced by the kept vertical rules.
std::vector<GridCell> fallback_cells(const std::vector<RulingSegment>& h, std::vector<RulingSegment>& v) {
  float left = NAN, right = NAN;
  for (const RulingSegment& s : h) {
    left = std::fmin(left, s.start);
    right = std::fmax(right, s.end);
  }
  for (const RulingSegment& s : v) {
    left = std::fmin(left, s.position);
    right = std::fmax(right, s.position);
  }
  const float w = std::fmax(right - left, 1.0f) / 2;
  const SegmentIndex v_index(v);
  std::vector<RulingSegment> kept_h;
  for (const RulingSegment& s : h)
    if (v_index.any_in(s.start - w, s.end + w, [](std::size_t) { return true; })) kept_h.push_back(s);
  // Interval stabbing: kept horizontal reaches sorted by their low end with a
  // running maximum of the high end.
  std::vector<std::pair<float, float>> reach;
  for (const RulingSegment& s : kept_h) {
    const float lo = s.start - w, hi = s.end + w;
    if (lo <= hi) reach.emplace_back(lo, hi);
  }
  std::stable_sort(reach.begin(), reach.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<float> max_hi;
  for (const auto& r : reach) max_hi.push_back(max_hi.empty() ? r.second : std::max(max_hi.back(), r.second));
  std::vector<RulingSegment> kept_v;
  for (const RulingSegment& s : v) {
    auto it = std::upper_bound(reach.begin(), reach.end(), s.position,
                               [](float p, const auto& r) { return p < r.first; });
    if (it != reach.begin() && max_hi[static_cast<std::size_t>(it - reach.begin()) - 1] >= s.position)
      kept_v.push_back(s);
  }
  v = std::move(kept_v);
  if (kept_h.size() < 2 || v.size() < 2) return {};
  return full_grid_cells(kept_h, v);
}

bool side_by_side(const GridCell& r, const GridCell& s) {
  return (near(r.x1, s.x0) || near(r.x0, s.x1)) && near(r.y0, s.y0) && near(r.y1, s.y1);
}
bool stacked(const GridCell& r, const GridCell& s) {
  return (near(r.y1, s.y0) || near(r.y0, s.y1)) && near(r.x0, s.x0) && near(r.x1, s.x1);
}

std::vector<std::vector<std::size_t>> group_cells(const std::vector<GridCell>& cells,
                                                  const TableDetectionConfig& config) {
  const std::size_t n = cells.size();
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return compare_f32(cells[a].y0, cells[b].y0) < 0; });
  UnionFind cell_sets(n);
  for (std::size_t p = 0; p < n; ++p) {
    const GridCell& r = cells[order[p]];
    for (std::size_t q = p + 1; q < n; ++q) {
      const GridCell& s = cells[order[q]];
      if (s.y0 > r.y1 + kTol) break;
      if (side_by_side(r, s) || stacked(r, s)) cell_sets.join(order[p], order[q]);
    }
  }
  const auto groups = groups_of(cell_sets, n);

  UnionFind group_sets(groups.size());
  for (std::size_t gi = 0; gi < groups.size(); ++gi) {
    const auto& g = groups[gi];
    if (g.size() < config.min_cells) continue;
    const float base = cells[g[0]].y0;
    if (std::all_of(g.begin(), g.end(), [&](std::size_t c) { return !(std::fabs(cells[c].y0 - base) > kTol); }))
      continue;
    float left = cells[g[0]].x0, right = cells[g[0]].x1, top = cells[g[0]].y1;
    for (std::size_t c : g) {
      left = std::fmin(left, cells[c].x0);
      right = std::fmax(right, cells[c].x1);
      top = std::fmax(top, cells[c].y1);
    }
    left -= kTol;
    right += kTol;
    top -= kTol;
    for (std::size_t oi = 0; oi < groups.size(); ++oi) {
      if (oi == gi) continue;
      const auto& o = groups[oi];
      const bool inside = std::all_of(o.begin(), o.end(), [&](std::size_t c) {
        return cells[c].x0 >= left && cells[c].x1 <= right && cells[c].y0 >= top;
      });
      if (!inside) continue;
      const bool sits_on = std::any_of(o.begin(), o.end(), [&](std::size_t sc) {
        return std::any_of(g.begin(), g.end(), [&](std::size_t gc) {
          const GridCell& s = cells[sc];
          const GridCell& c = cells[gc];
          return near(s.y0, c.y1) && std::min(s.x1, c.x1) - std::max(s.x0, c.x0) > kTol;
        });
      });
      if (sits_on) group_sets.join(oi, gi);
    }
  }
  std::vector<std::vector<std::size_t>> merged;
  for (const auto& members : groups_of(group_sets, groups.size())) {
    std::vector<std::size_t> cell_list;
    for (std::size_t m : members) cell_list.insert(cell_list.end(), groups[m].begin(), groups[m].end());
    std::sort(cell_list.begin(), cell_list.end());
    merged.push_back(std::move(cell_list));
  }
  std::stable_sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) { return a[0] < b[0]; });
  return merged;
}

}  // namespace

std::vector<GridCell> full_grid_cells(const std::vector<RulingSegment>& horizontal,
                                      const std::vector<RulingSegment>& vertical) {
  std::vector<float> ys, xs;
  for (const RulingSegment& s : horizontal) ys.push_back(s.position);
  for (const RulingSegment& s : vertical) xs.push_back(s.position);
  const std::vector<float> rows = thinned(std::move(ys));
  const std::vector<float> cols = thinned(std::move(xs));
  std::vector<GridCell> out;
  if (rows.size() < 2 || cols.size() < 2) return out;
  for (std::size_t r = 0; r + 1 < rows.size(); ++r)
    for (std::size_t c = 0; c + 1 < cols.size(); ++c) out.push_back({cols[c], rows[r], cols[c + 1], rows[r + 1]});
  return out;
}

CellGridSet find_cell_grids(const std::vector<PathObject>& paths, const TableDetectionConfig& config) {
  RulingSegments segs = collect_ruling_segments(paths);
  merge_ruling_segments(segs.horizontal);
  merge_ruling_segments(segs.vertical);
  CellGridSet out;
  if (segs.horizontal.size() < 2 || segs.vertical.size() < 2) {
    out.vertical = std::move(segs.vertical);
    return out;
  }
  std::vector<Point> crossings = crossings_of(segs.horizontal, segs.vertical);
  std::vector<Point> kept;
  if (crossings.size() >= 2) {
    std::stable_sort(crossings.begin(), crossings.end(), [](const Point& a, const Point& b) {
      const auto c = compare_f32(a.x, b.x);
      if (c != 0) return c < 0;
      return compare_f32(a.y, b.y) < 0;
    });
    for (const Point& p : crossings)
      if (kept.empty() || !(near(p.x, kept.back().x) && near(p.y, kept.back().y))) kept.push_back(p);
  }
  std::vector<GridCell> cells;
  if (kept.size() >= 4) {
    cells = CrossingWalk(kept, segs.horizontal, segs.vertical).cells();
    out.cells_from_intersections = !cells.empty();
    if (cells.empty()) cells = full_grid_cells(segs.horizontal, segs.vertical);
  } else {
    cells = fallback_cells(segs.horizontal, segs.vertical);
  }
  out.vertical = std::move(segs.vertical);
  for (const auto& group : group_cells(cells, config)) {
    std::vector<float> xs, ys;
    CellGrid grid;
    for (std::size_t c : group) {
      grid.cells.push_back(cells[c]);
      xs.push_back(cells[c].x0);
      xs.push_back(cells[c].x1);
      ys.push_back(cells[c].y0);
      ys.push_back(cells[c].y1);
    }
    grid.column_positions = thinned(std::move(xs));
    grid.row_positions = thinned(std::move(ys));
    if (grid.column_positions.size() < 2 || grid.row_positions.size() < 2) continue;
    grid.column_count = grid.column_positions.size() - 1;
    if (grid.column_count < config.min_columns || grid.column_count > config.max_columns) continue;
    out.grids.push_back(std::move(grid));
  }
  return out;
}

}  // namespace vostrel::pdf
