#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "pdf_engine/float_util.h"
#include "pdf_engine/ruling_grids.h"

namespace vostrel::pdf {
namespace {

using K = PathSegmentKind;

// Snap, join and box-edge tolerance of ruling positions.
constexpr float kSnap = 3.0f;
// Below this length a segment is a dash and survives only in a dash run.
constexpr float kDashLength = 5.0f;
// A dash run needs this many dashes covering at least this extent.
constexpr std::size_t kDashRunCount = 3;
constexpr float kDashRunExtent = 50.0f;

bool unstroked_fill(const PathObject& p) {
  return p.fill_color && (!p.stroke_color || !(p.line_width > 0));
}

struct Box {
  const PathObject* path;
  float x0, y0, x1, y1;
};

bool same_fill(const PathObject& a, const PathObject& b) {
  return a.fill_color->r == b.fill_color->r && a.fill_color->g == b.fill_color->g &&
         a.fill_color->b == b.fill_color->b;
}

// Whether the merged rules already outline the box on all four sides.
bool outline_ruled(const Box& box, const RulingSegments& merged) {
  if (merged.horizontal.empty() || merged.vertical.empty()) return false;
  auto along = [&](const RulingSegment& s, float y) {
    return std::fabs(s.position - y) <= kSnap && s.start <= box.x0 + kSnap && s.end >= box.x1 - kSnap;
  };
  auto upright = [&](const RulingSegment& s) { return s.start <= box.y0 + kSnap && s.end >= box.y1 - kSnap; };
  for (const RulingSegment& a : merged.horizontal) {
    if (!along(a, box.y0)) continue;
    for (const RulingSegment& b : merged.horizontal) {
      if (!along(b, box.y1)) continue;
      const float lo = std::max(a.start, b.start) - kSnap;
      const float hi = std::min(a.end, b.end) + kSnap;
      bool left = false, right = false;
      for (const RulingSegment& v : merged.vertical) {
        if (!upright(v)) continue;
        if (v.position >= lo && v.position <= box.x0 + kSnap) left = true;
        if (v.position >= box.x1 - kSnap && v.position <= hi) right = true;
        if (left && right) return true;
      }
    }
  }
  return false;
}

}  // namespace

bool is_straight_line_path(const std::vector<PathSegment>& s) {
  const bool shape = s.size() == 2 || (s.size() == 3 && s[2].kind == K::kClosePath);
  return shape && s[0].kind == K::kMoveTo && s[1].kind == K::kLineTo;
}

RulingSegments collect_ruling_segments(const std::vector<PathObject>& paths) {
  RulingSegments out;
  std::vector<Box> boxes;
  for (const PathObject& p : paths) {
    const bool rect = is_rectangle_path(p.segments);
    if (!rect && !is_straight_line_path(p.segments)) continue;
    const Rect& bb = p.bbox;
    const Rect sb = path_stroke_bounds(p);
    if (std::fabs(bb.height) < 2 && std::fabs(sb.width) >= std::fabs(sb.height)) {
      out.horizontal.push_back({sb.y + sb.height / 2, sb.x, sb.x + sb.width});
    } else if (std::fabs(bb.width) < 2 && std::fabs(sb.height) >= std::fabs(sb.width)) {
      out.vertical.push_back({sb.x + sb.width / 2, sb.y, sb.y + sb.height});
    } else if (rect) {
      boxes.push_back({&p, bb.x, bb.y, bb.x + bb.width, bb.y + bb.height});
    }
  }
  if (boxes.empty()) return out;
  RulingSegments merged = out;
  merge_ruling_segments(merged.horizontal);
  merge_ruling_segments(merged.vertical);

  // Unstroked filled boxes ordered by bottom edge, so the enclosing band of a
  // cell background is looked for only among boxes whose bottom is near.
  std::vector<std::size_t> fills;
  for (std::size_t i = 0; i < boxes.size(); ++i)
    if (unstroked_fill(*boxes[i].path)) fills.push_back(i);
  std::stable_sort(fills.begin(), fills.end(),
                   [&](std::size_t a, std::size_t b) { return compare_f32(boxes[a].y0, boxes[b].y0) < 0; });
  auto enclosed_by_band = [&](std::size_t i) {
    const Box& box = boxes[i];
    auto first = std::lower_bound(fills.begin(), fills.end(), box.y0 - kSnap, [&](std::size_t k, float v) {
      return compare_f32(boxes[k].y0, v) < 0;
    });
    for (auto it = first; it != fills.end() && boxes[*it].y0 <= box.y0 + kSnap; ++it) {
      const Box& o = boxes[*it];
      if (*it == i || !same_fill(*o.path, *box.path)) continue;
      if (o.x0 < box.x0 - kSnap && o.x1 > box.x1 + kSnap && std::fabs(o.y1 - box.y1) <= kSnap) return true;
    }
    return false;
  };

  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const Box& b = boxes[i];
    if (unstroked_fill(*b.path) && !std::isnan(b.y0) && enclosed_by_band(i) && outline_ruled(b, merged)) continue;
    out.horizontal.push_back({b.y0, b.x0, b.x1});
    out.horizontal.push_back({b.y1, b.x0, b.x1});
    out.vertical.push_back({b.x0, b.y0, b.y1});
    out.vertical.push_back({b.x1, b.y0, b.y1});
  }
  return out;
}

void merge_ruling_segments(std::vector<RulingSegment>& segments) {
  if (segments.empty()) return;
  std::stable_sort(segments.begin(), segments.end(), [](const RulingSegment& a, const RulingSegment& b) {
    return compare_f32(a.position, b.position) < 0;
  });
  // Distances are measured to the run's first segment, so a slow drift of
  // positions does not chain into one line.
  float run_first = segments[0].position;
  for (std::size_t i = 1; i < segments.size(); ++i) {
    if (std::fabs(segments[i].position - run_first) <= kSnap) {
      segments[i].position = run_first;
    } else {
      run_first = segments[i].position;
    }
  }
  std::stable_sort(segments.begin(), segments.end(), [](const RulingSegment& a, const RulingSegment& b) {
    const auto c = compare_f32(a.position, b.position);
    if (c != 0) return c < 0;
    return compare_f32(a.start, b.start) < 0;
  });
  std::vector<RulingSegment> joined;
  joined.reserve(segments.size());
  for (const RulingSegment& s : segments) {
    if (!joined.empty()) {
      RulingSegment& last = joined.back();
      if (std::fabs(s.position - last.position) <= kSnap && s.start <= last.end + kSnap) {
        last.end = std::max(last.end, s.end);
        continue;
      }
    }
    joined.push_back(s);
  }
  std::vector<RulingSegment> result;
  std::map<std::int32_t, std::vector<RulingSegment>> dashes;
  for (const RulingSegment& s : joined) {
    if (s.end - s.start >= kDashLength) {
      result.push_back(s);
    } else {
      dashes[saturating_round<std::int32_t>(s.position * 10.0f)].push_back(s);
    }
  }
  for (const auto& [key, group] : dashes) {
    if (group.size() < kDashRunCount) continue;
    float lo = group[0].start, hi = group[0].end;
    for (const RulingSegment& s : group) {
      lo = std::fmin(lo, s.start);
      hi = std::fmax(hi, s.end);
    }
    if (hi - lo >= kDashRunExtent) result.push_back({group[0].position, lo, hi});
  }
  segments = std::move(result);
}

}  // namespace vostrel::pdf
