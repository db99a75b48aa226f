#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <vector>

#include "pdf_engine/float_util.h"
#include "pdf_engine/ruling_grids.h"

namespace vostrel::pdf {
namespace {

// Rules shorter than this, and boxes at or below it, are marks, not rulings.
constexpr float kMinRuleLength = 5.0f;
// Boxes this large are page frames.
constexpr float kMaxBoxSide = 1000.0f;
// Paths whose stroke bounds come this close touch.
constexpr float kTouchMargin = 3.0f;

Rect normalized(Rect r) {
  if (r.width < 0) {
    r.x += r.width;
    r.width = -r.width;
  }
  if (r.height < 0) {
    r.y += r.height;
    r.height = -r.height;
  }
  return r;
}

Rect grown(const Rect& r) {
  return normalized({r.x - kTouchMargin, r.y - kTouchMargin, r.width + 2 * kTouchMargin, r.height + 2 * kTouchMargin});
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

// Union of two boxes edge by edge; a NaN edge keeps the previous value.
Rect united(const Rect& a, const Rect& b) {
  const float x0 = std::fmin(a.x, b.x), y0 = std::fmin(a.y, b.y);
  const float x1 = std::fmax(a.x + a.width, b.x + b.width), y1 = std::fmax(a.y + a.height, b.y + b.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

std::size_t find(std::vector<std::size_t>& parent, std::size_t a) {
  while (parent[a] != a) {
    parent[a] = parent[parent[a]];
    a = parent[a];
  }
  return a;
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
  for (std::size_t ai = 0; ai < candidates.size(); ++ai) {
    const Rect ga = grown(sb[candidates[ai]]);
    const float a_right = ga.x + ga.width;
    // NaN edges touch nothing, and NaN left edges sort last, so the scan can
    // stop there without changing any join.
    if (std::isnan(a_right) || std::isnan(ga.y) || std::isnan(ga.height)) continue;
    for (std::size_t bi = ai + 1; bi < candidates.size(); ++bi) {
      const Rect& b_sb = sb[candidates[bi]];
      // b grows by the margin too: stopping at its ungrown left edge would
      // miss boxes whose grown rectangles still overlap (gaps of 3 to 6).
      if (std::isnan(b_sb.x) || b_sb.x - kTouchMargin >= a_right) break;
      const Rect gb = grown(b_sb);
      if (a_right > gb.x && ga.x < gb.x + gb.width && ga.y + ga.height > gb.y && ga.y < gb.y + gb.height)
        parent[find(parent, candidates[ai])] = find(parent, candidates[bi]);
    }
  }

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
