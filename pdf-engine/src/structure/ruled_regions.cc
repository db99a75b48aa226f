#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <queue>
#include <unordered_map>
#include <vector>

#include "pdf_engine/float_util.h"
#include "pdf_engine/path_geometry.h"
#include "pdf_engine/ruling_grids.h"
#include "structure/rect_union.h"

namespace vostrel::pdf {
namespace {

// Rules shorter than this, and boxes at or below it, are marks, not rulings.
constexpr float kMinRuleLength = 5.0f;
// Boxes this large are page frames.
constexpr float kMaxBoxSide = 1000.0f;
// Paths whose stroke bounds come this close touch.
constexpr float kTouchMargin = 3.0f;

Rect grown(const Rect& r) {
  return normalized_rect({r.x - kTouchMargin, r.y - kTouchMargin, r.width + 2 * kTouchMargin, r.height + 2 * kTouchMargin});
}

bool line_or_rect(const PathObject& p) { return is_straight_line_path(p.segments) || is_rectangle_path(p.segments); }

bool is_candidate(const PathObject& p, const Rect& sb) {
  const float sw = std::fabs(sb.width), sh = std::fabs(sb.height);
  const float bw = std::fabs(p.bbox.width), bh = std::fabs(p.bbox.height);
  const bool horizontal = sw > kMinRuleLength && bh < 2 && sw >= 2 * sh;
  const bool vertical = sh > kMinRuleLength && sh >= 2 * sw && bw < 2;
  const bool boxed = bw > kMinRuleLength && bh > kMinRuleLength && bw < kMaxBoxSide && bh < kMaxBoxSide;
  return horizontal || vertical || boxed;
}

std::size_t find(std::vector<std::size_t>& parent, std::size_t a) {
  while (parent[a] != a) {
    parent[a] = parent[parent[a]];
    a = parent[a];
  }
  return a;
}

// Joins every two candidates whose grown stroke bounds overlap strictly.
// Only which candidates end up together matters, so instead of testing each
// candidate against every later one in its x window (all pairs on a page of
// stacked long rules), a sweep in x keeps the candidates still reaching the
// sweep position indexed by their lower edge and asks only those near in y.
// Candidates with a NaN edge touch nothing.
void join_touching(const std::vector<std::size_t>& sweep, const std::vector<Rect>& sb,
                   std::vector<std::size_t>& parent) {
  struct Grown {
    std::size_t path;
    float x0, y0, x1, y1;
  };
  std::vector<Grown> order;
  for (std::size_t c : sweep) {
    const Rect g = grown(sb[c]);
    const Grown e{c, g.x, g.y, g.x + g.width, g.y + g.height};
    if (std::isnan(e.x0) || std::isnan(e.y0) || std::isnan(e.x1) || std::isnan(e.y1)) continue;
    order.push_back(e);
  }
  // Normalising may move a left edge past the sweep order; the plain scan
  // then stays exact.
  bool monotone = true;
  for (std::size_t k = 1; k < order.size(); ++k) monotone = monotone && order[k - 1].x0 <= order[k].x0;
  const auto touch = [](const Grown& a, const Grown& b) {
    return a.x1 > b.x0 && a.x0 < b.x1 && a.y1 > b.y0 && a.y0 < b.y1;
  };
  if (!monotone) {
    for (std::size_t a = 0; a < order.size(); ++a)
      for (std::size_t b = a + 1; b < order.size(); ++b)
        if (touch(order[a], order[b])) parent[find(parent, order[a].path)] = find(parent, order[b].path);
    return;
  }
  // Short candidates by lower edge; taller ones scanned as a plain list.
  // Heights and query bounds in double, with twice the height as slack, so
  // float rounding of far-out coordinates cannot hide a touching pair.
  constexpr double kShortHeight = 64.0;
  std::multimap<double, std::size_t> short_active;
  std::vector<std::multimap<double, std::size_t>::iterator> slot(order.size());
  std::vector<std::size_t> tall_active;
  using Expiry = std::pair<float, std::size_t>;
  std::priority_queue<Expiry, std::vector<Expiry>, std::greater<>> expiry;
  std::vector<char> is_short(order.size(), 0);
  for (std::size_t b = 0; b < order.size(); ++b) {
    const Grown& gb = order[b];
    while (!expiry.empty() && expiry.top().first <= gb.x0) {
      const std::size_t a = expiry.top().second;
      expiry.pop();
      if (is_short[a]) short_active.erase(slot[a]);
      is_short[a] = 2;  // expired
    }
    std::erase_if(tall_active, [&](std::size_t a) { return is_short[a] == 2; });
    const auto join = [&](std::size_t a) {
      if (touch(order[a], gb)) parent[find(parent, order[a].path)] = find(parent, gb.path);
    };
    for (auto it = short_active.lower_bound(double{gb.y0} - 2 * kShortHeight);
         it != short_active.end() && it->first < double{gb.y1}; ++it)
      join(it->second);
    for (std::size_t a : tall_active) join(a);
    expiry.emplace(gb.x1, b);
    if (double{gb.y1} - double{gb.y0} <= kShortHeight) {
      is_short[b] = 1;
      slot[b] = short_active.emplace(gb.y0, b);
    } else {
      tall_active.push_back(b);
    }
  }
}

struct Band {
  float lo, hi;
};

// Splits a region where its vertical rules leave a gap wider than `gap`.
void split_at_vertical_gaps(const RuledRegion& region, const std::vector<PathObject>& paths,
                            const std::vector<Rect>& sb, float gap, std::vector<RuledRegion>& out) {
  std::vector<Band> intervals;
  for (std::uint64_t i : region.indices) {
    const PathObject& p = paths[i];
    const Rect& s = sb[i];
    if (line_or_rect(p) && std::fabs(p.bbox.width) < 2 && std::fabs(s.height) >= std::fabs(s.width) &&
        s.height > kMinRuleLength)
      intervals.push_back({s.y, s.y + s.height});
  }
  if (intervals.size() < 2) {
    out.push_back(region);
    return;
  }
  std::stable_sort(intervals.begin(), intervals.end(),
                   [](const Band& a, const Band& b) { return compare_f32(a.lo, b.lo) < 0; });
  std::vector<Band> bands = {intervals[0]};
  for (std::size_t k = 1; k < intervals.size(); ++k) {
    if (intervals[k].lo <= bands.back().hi + gap) {
      bands.back().hi = std::max(bands.back().hi, intervals[k].hi);
    } else {
      bands.push_back(intervals[k]);
    }
  }
  if (bands.size() == 1) {
    out.push_back(region);
    return;
  }
  std::vector<RuledRegion> pieces(bands.size());
  for (std::uint64_t i : region.indices) {
    const float cy = sb[i].y + sb[i].height / 2;
    std::size_t best = 0;
    float best_distance = std::numeric_limits<float>::max();
    for (std::size_t b = 0; b < bands.size(); ++b) {
      const float d = (cy >= bands[b].lo && cy <= bands[b].hi)
                          ? 0.0f
                          : std::min(std::fabs(cy - bands[b].lo), std::fabs(cy - bands[b].hi));
      if (d < best_distance) {
        best_distance = d;
        best = b;
      }
    }
    RuledRegion& piece = pieces[best];
    piece.bounds = piece.indices.empty() ? sb[i] : united(piece.bounds, sb[i]);
    piece.indices.push_back(i);
  }
  for (RuledRegion& piece : pieces)
    if (!piece.indices.empty()) out.push_back(std::move(piece));
}

}  // namespace

std::vector<RuledRegion> cluster_ruled_regions(const std::vector<PathObject>& paths, float region_gap) {
  std::vector<Rect> sb;
  sb.reserve(paths.size());
  for (const PathObject& p : paths) sb.push_back(path_stroke_bounds(p));
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < paths.size(); ++i)
    if (is_candidate(paths[i], sb[i])) candidates.push_back(i);
  if (candidates.empty()) return {};
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](std::size_t a, std::size_t b) { return compare_f32(sb[a].x, sb[b].x) < 0; });

  std::vector<std::size_t> parent(paths.size());
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  join_touching(candidates, sb, parent);

  std::unordered_map<std::size_t, std::size_t> slot_of_root;
  std::vector<RuledRegion> regions;
  for (std::size_t c : candidates) {
    const std::size_t root = find(parent, c);
    auto [it, fresh] = slot_of_root.try_emplace(root, regions.size());
    if (fresh) {
      regions.push_back({{}, sb[c]});
    } else {
      regions[it->second].bounds = united(regions[it->second].bounds, sb[c]);
    }
    regions[it->second].indices.push_back(c);
  }
  std::stable_sort(regions.begin(), regions.end(),
                   [](const RuledRegion& a, const RuledRegion& b) { return a.indices[0] < b.indices[0]; });

  std::vector<RuledRegion> out;
  for (const RuledRegion& r : regions) split_at_vertical_gaps(r, paths, sb, region_gap, out);
  return out;
}

}  // namespace vostrel::pdf
