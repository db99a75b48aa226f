#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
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
    index_runs();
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

  // The smallest list index with lo <= position <= hi, start <= a and
  // end >= b. Within a run of one position the merged rules come in list
  // order with rising starts, so the first rule of the run reaching b is
  // found by binary search on the running maximum of the ends; a run whose
  // starts do not rise is scanned.
  std::optional<std::size_t> first_covering(float lo, float hi, float a, float b) const {
    std::optional<std::size_t> best;
    if (!(lo <= hi)) return best;
    auto it = std::lower_bound(order_.begin(), order_.end(), lo,
                               [&](std::size_t k, float v) { return segments_[k].position < v; });
    while (it != order_.end() && segments_[*it].position <= hi) {
      const auto run = static_cast<std::size_t>(it - order_.begin());
      const std::size_t run_end = run_end_[run];
      std::optional<std::size_t> found;
      if (rising_[run]) {
        const auto p =
            std::upper_bound(order_.begin() + static_cast<std::ptrdiff_t>(run),
                             order_.begin() + static_cast<std::ptrdiff_t>(run_end), a,
                             [&](float v, std::size_t k) { return v < segments_[k].start; });
        const auto q = std::lower_bound(reach_.begin() + static_cast<std::ptrdiff_t>(run),
                                        reach_.begin() + (p - order_.begin()), b,
                                        [](float r, float v) { return r < v; });
        if (q != reach_.begin() + (p - order_.begin()))
          found = order_[static_cast<std::size_t>(q - reach_.begin())];
      } else {
        for (std::size_t n = run; n < run_end && !found; ++n) {
          const RulingSegment& s = segments_[order_[n]];
          if (s.start <= a && s.end >= b) found = order_[n];
        }
      }
      if (found && (!best || *found < *best)) best = found;
      it = order_.begin() + static_cast<std::ptrdiff_t>(run_end);
    }
    return best;
  }

 private:
  void index_runs() {
    run_end_.assign(order_.size(), 0);
    rising_.assign(order_.size(), false);
    reach_.assign(order_.size(), 0);
    for (std::size_t run = 0; run < order_.size();) {
      std::size_t end = run + 1;
      while (end < order_.size() &&
             segments_[order_[end]].position == segments_[order_[run]].position)
        ++end;
      bool rising = !std::isnan(segments_[order_[run]].start);
      for (std::size_t n = run; n < end; ++n) {
        const RulingSegment& s = segments_[order_[n]];
        if (n > run && !(s.start >= segments_[order_[n - 1]].start)) rising = false;
        reach_[n] = n == run ? s.end : std::fmax(reach_[n - 1], s.end);
      }
      for (std::size_t n = run; n < end; ++n) {
        run_end_[n] = end;
        rising_[n] = rising;
      }
      run = end;
    }
  }

  const std::vector<RulingSegment>& segments_;
  std::vector<std::size_t> order_;
  // Per place in order_: where its run of equal positions ends, whether the
  // run's starts rise, and the largest end from the run's start up to it.
  std::vector<std::size_t> run_end_;
  std::vector<bool> rising_;
  std::vector<float> reach_;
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
    for (const RulingSegment& s : v)
      if (!std::isnan(s.start)) by_start_.push_back({s.start, s.end});
    std::stable_sort(by_start_.begin(), by_start_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t n = 1; n < by_start_.size(); ++n)
      by_start_[n].second = std::fmax(by_start_[n - 1].second, by_start_[n].second);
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
  // The highest end of a vertical segment starting at or below y: a side
  // from row j can reach no row above that end + 6.
  float reach_from(float y) const {
    auto it = std::upper_bound(by_start_.begin(), by_start_.end(), y,
                               [](float v, const auto& e) { return v < e.first; });
    return it == by_start_.begin() ? NAN : std::prev(it)->second;
  }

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
    return h_index_.first_covering(rows_[row] - kTol, rows_[row] + kTol, cols_[i] + kTol,
                                   cols_[W] - kTol);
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

  // Whether a horizontal rule at row X runs between columns i and W.
  bool rule_inside(std::size_t X, std::size_t i, std::size_t W) const {
    return h_index_.any_in(rows_[X] - kTol, rows_[X] + kTol, [&](std::size_t k) {
      return h_[k].end > cols_[i] + kTol && h_[k].start < cols_[W] - kTol;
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
      const bool bottom_ruled = horizontal_along(j, i, W).has_value();
      // Every ruled side needs a vertical segment from row j up to row X.
      const float reach = reach_from(rows_[j] + kSideReach);
      for (std::size_t X : col_rows_[i]) {
        if (X <= j) continue;
        if (!(rows_[X] - kSideReach <= reach)) break;
        if (!side_ruled(i, j, W, X, cols_[i])) continue;
        // A rule from the left that stops at column i does not close a cell
        // whose bottom is ruled across: the cell reaches over that row (a
        // row-spanning cell beside a split one), and its top is the next
        // rule that runs inside it.
        if (!has(W, X) && bottom_ruled && !rule_inside(X, i, W)) continue;
        top = X;
        break;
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
  // Vertical segments by start, each with the highest end among those up to it.
  std::vector<std::pair<float, float>> by_start_;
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

// Whether [a0, a1] lies within [b0, b1], give or take the tolerance.
bool within(float a0, float a1, float b0, float b1) { return a0 >= b0 - kTol && a1 <= b1 + kTol; }
// Touching left and right along a common edge with equal rows.
bool side_by_side(const GridCell& r, const GridCell& s) {
  return (near(r.x1, s.x0) || near(r.x0, s.x1)) && near(r.y0, s.y0) && near(r.y1, s.y1);
}
// Touching above and below along a common edge with equal columns.
bool stacked(const GridCell& r, const GridCell& s) {
  return (near(r.y1, s.y0) || near(r.y0, s.y1)) && near(r.x0, s.x0) && near(r.x1, s.x1);
}

// Whether intervals [lo, hi] of the cells along one edge of a cell cover
// that edge from `from` to `to` with no gap over the tolerance.
bool tiles(std::vector<std::pair<float, float>>& parts, float from, float to) {
  std::sort(parts.begin(), parts.end());
  float reached = from;
  for (const auto& [lo, hi] : parts) {
    if (lo > reached + kTol) return false;
    reached = std::fmax(reached, hi);
  }
  return reached >= to - kTol;
}

// Cells ordered by two of their edges, so that "the cells with edge a in
// [lo, hi] and edge b in [lo2, hi2]" walks the few runs of equal a in the
// first range (positions are thinned, so a range of 6 holds at most two)
// instead of every cell. Cells with a NaN key are left out: they touch none.
class CellIndex {
 public:
  using Edge = float GridCell::*;
  CellIndex(const std::vector<GridCell>& cells, Edge a, Edge b) : cells_(cells), a_(a), b_(b) {
    for (std::size_t i = 0; i < cells.size(); ++i)
      if (!std::isnan(cells[i].*a) && !std::isnan(cells[i].*b)) order_.push_back(i);
    std::stable_sort(order_.begin(), order_.end(), [&](std::size_t x, std::size_t y) {
      if (cells_[x].*a_ != cells_[y].*a_) return cells_[x].*a_ < cells_[y].*a_;
      return cells_[x].*b_ < cells_[y].*b_;
    });
  }

  // Calls f(cell index) for every cell with a in [a_lo, a_hi] and b in
  // [b_lo, b_hi].
  template <class F>
  void each_in(float a_lo, float a_hi, float b_lo, float b_hi, F&& f) const {
    if (!(a_lo <= a_hi) || !(b_lo <= b_hi)) return;
    auto it = std::lower_bound(order_.begin(), order_.end(), a_lo,
                               [&](std::size_t k, float v) { return cells_[k].*a_ < v; });
    while (it != order_.end() && cells_[*it].*a_ <= a_hi) {
      const float a = cells_[*it].*a_;
      const auto run_end = std::upper_bound(
          it, order_.end(), a, [&](float v, std::size_t k) { return v < cells_[k].*a_; });
      auto jt = std::lower_bound(it, run_end, b_lo,
                                 [&](std::size_t k, float v) { return cells_[k].*b_ < v; });
      for (; jt != run_end && cells_[*jt].*b_ <= b_hi; ++jt) f(*jt);
      it = run_end;
    }
  }

 private:
  const std::vector<GridCell>& cells_;
  Edge a_, b_;
  std::vector<std::size_t> order_;
};

constexpr float kInf = std::numeric_limits<float>::infinity();
// Index windows are this much wider than the tolerance, so rounding at their
// bounds never loses a pair; the exact tests decide.
constexpr float kSlack = 1.0f;
constexpr float kReach = kTol + kSlack;

// Every pair of touching cells (side by side or stacked), and every cell
// spanning rows or columns with the cells along one of its edges when these
// cover that whole edge: they share it, as the cells of one ruled table do.
// Index windows keep the work to the cells along each edge.
template <class F>
void each_touching_pair(const std::vector<GridCell>& cells, F&& join) {
  const CellIndex by_left(cells, &GridCell::x0, &GridCell::y0);
  const CellIndex by_right(cells, &GridCell::x1, &GridCell::y0);
  const CellIndex by_bottom(cells, &GridCell::y0, &GridCell::x0);
  const CellIndex by_top(cells, &GridCell::y1, &GridCell::x0);
  std::vector<std::size_t> along;
  std::vector<std::pair<float, float>> parts;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const GridCell& r = cells[i];
    // `upright`: a left or right edge, whose neighbours are compared by rows.
    auto edge = [&](const CellIndex& index, float at, bool upright, auto&& on_edge) {
      const float lo = upright ? r.y0 : r.x0, hi = upright ? r.y1 : r.x1;
      along.clear();
      parts.clear();
      index.each_in(at - kReach, at + kReach, lo - kReach, hi + kReach, [&](std::size_t k) {
        const GridCell& s = cells[k];
        if (k == i || !on_edge(s)) return;
        if (upright ? side_by_side(r, s) : stacked(r, s)) {
          join(i, k);
          return;
        }
        const float s_lo = upright ? s.y0 : s.x0, s_hi = upright ? s.y1 : s.x1;
        if (!within(s_lo, s_hi, lo, hi)) return;
        along.push_back(k);
        parts.emplace_back(s_lo, s_hi);
      });
      if (!along.empty() && tiles(parts, lo, hi))
        for (std::size_t k : along) join(i, k);
    };
    edge(by_left, r.x1, true, [&](const GridCell& s) { return near(r.x1, s.x0); });
    edge(by_right, r.x0, true, [&](const GridCell& s) { return near(r.x0, s.x1); });
    edge(by_bottom, r.y1, false, [&](const GridCell& s) { return near(r.y1, s.y0); });
    edge(by_top, r.y0, false, [&](const GridCell& s) { return near(r.y0, s.y1); });
  }
}

std::vector<std::vector<std::size_t>> group_cells(const std::vector<GridCell>& cells,
                                                  const TableDetectionConfig& config) {
  const std::size_t n = cells.size();
  // Cells come from thinned positions, so none has a NaN edge or a top below
  // its bottom, and every touching pair lies within the bottom-ordered
  // window (s.y0 <= r.y1 + 3) that a pairwise scan would look at: the index
  // finds the same pairs.
  UnionFind cell_sets(n);
  each_touching_pair(
      cells, [&](std::size_t a, std::size_t b) { cell_sets.join(std::min(a, b), std::max(a, b)); });
  const auto groups = groups_of(cell_sets, n);

  struct Extent {
    float left = kInf, right = -kInf, bottom = kInf, top = -kInf;
  };
  std::vector<Extent> extents(groups.size());
  std::vector<std::size_t> group_of(n);
  float widest = 0;
  for (std::size_t gi = 0; gi < groups.size(); ++gi) {
    for (std::size_t c : groups[gi]) {
      group_of[c] = gi;
      extents[gi].left = std::fmin(extents[gi].left, cells[c].x0);
      extents[gi].right = std::fmax(extents[gi].right, cells[c].x1);
      extents[gi].bottom = std::fmin(extents[gi].bottom, cells[c].y0);
      extents[gi].top = std::fmax(extents[gi].top, cells[c].y1);
      widest = std::fmax(widest, cells[c].x1 - cells[c].x0);
    }
  }
  // A group sitting on g has a cell whose bottom is near the top of one of
  // g's cells and which overlaps it by more than 3, so the candidates are
  // found by bottom edge and left edge, not by scanning every group.
  const CellIndex by_bottom(cells, &GridCell::y0, &GridCell::x0);
  UnionFind group_sets(groups.size());
  for (std::size_t gi = 0; gi < groups.size(); ++gi) {
    const auto& g = groups[gi];
    if (g.size() < config.min_cells) continue;
    const float base = cells[g[0]].y0;
    if (std::all_of(g.begin(), g.end(), [&](std::size_t c) { return !(std::fabs(cells[c].y0 - base) > kTol); }))
      continue;
    const float left = extents[gi].left - kTol, right = extents[gi].right + kTol,
                top = extents[gi].top - kTol;
    for (std::size_t gc : g) {
      const GridCell& c = cells[gc];
      // Overlap by more than 3 needs s.x0 < c.x1 - 3 and s.x1 > c.x0 + 3.
      by_bottom.each_in(
          std::fmax(c.y1 - kReach, top - kSlack), c.y1 + kReach,
          std::fmax(left - kSlack, c.x0 + kTol - widest - kSlack), c.x1 - kTol + kSlack,
          [&](std::size_t sc) {
            const std::size_t oi = group_of[sc];
            if (oi == gi) return;
            const GridCell& s = cells[sc];
            const Extent& o = extents[oi];
            if (!(o.left >= left && o.right <= right && o.bottom >= top)) return;
            if (near(s.y0, c.y1) && std::min(s.x1, c.x1) - std::max(s.x0, c.x0) > kTol)
              group_sets.join(oi, gi);
          });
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
