// The geometry of painted paths and of the clips the walk can follow.
#include <cmath>
#include <cstddef>
#include <vector>

#include "pdf_engine/path_geometry.h"
#include "pdf_engine/page_paths.h"

namespace vostrel::pdf {

namespace {

using K = PathSegmentKind;

// An edge counts as axis-aligned when it strays less than this from it.
constexpr float kRectangleEdgeTolerance = 0.1f;
// Below this length a straight stroke has no direction (f32 epsilon).
constexpr float kDegenerateSegmentLength = 1.1920929e-7f;

bool finite(float v) { return std::isfinite(v); }

// MoveTo and ClosePath are left out because they cover no ground of their own. A kRect counts even
// when its width and height are zero.
bool is_line_kind(K k) { return k == K::kLineTo || k == K::kCurveTo || k == K::kRect; }

// Turns a raw rectangle into a clip. The sums x + width and y + height are tested as well, since
// two finite floats can add up to infinity. A rectangle without area becomes kEmpty, so a kRect
// made here has positive width and height.
ClipRegion rect_or_empty(Rect r) {
  r = normalized_rect(r);
  if (!finite(r.x) || !finite(r.y) || !finite(r.width) || !finite(r.height) ||
      !finite(r.x + r.width) || !finite(r.y + r.height)) {
    return {ClipKind::kUnresolved, {}};
  }
  if (r.width == 0 || r.height == 0) return {ClipKind::kEmpty, {}};
  return {ClipKind::kRect, r};
}

}  // namespace

// Moves the origin so that neither extent is negative, with the covered area unchanged: {10, 10,
// -4, 2} becomes {6, 10, 4, 2}. NaN extents fail both comparisons and pass through, so callers
// that care must test for them.
Rect normalized_rect(Rect r) {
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

bool path_has_extent_segment(const std::vector<PathSegment>& segments) {
  for (const PathSegment& s : segments) {
    if (is_line_kind(s.kind)) return true;
  }
  return false;
}

// Takes the control points of curves as they are, so the box encloses a curve but may be larger
// than its ink. A path that adds no point gives the zero rectangle at the origin.
Rect path_bounding_box(const std::vector<PathSegment>& segments) {
  float min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  bool any = false;
  // fmin/fmax keep the running value when the new one is NaN.
  auto add = [&](float x, float y) {
    any = true;
    min_x = std::fmin(min_x, x);
    max_x = std::fmax(max_x, x);
    min_y = std::fmin(min_y, y);
    max_y = std::fmax(max_y, y);
  };
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const PathSegment& s = segments[i];
    switch (s.kind) {
      case K::kMoveTo:
        // A MoveTo counts only as the start of something drawn.
        if (i + 1 < segments.size()) {
          const K next = segments[i + 1].kind;
          // A MoveTo followed by another MoveTo, by a kRect or by nothing adds no point, so stray
          // moves do not stretch the box.
          if (next == K::kLineTo || next == K::kCurveTo || next == K::kClosePath) add(s.x1, s.y1);
        }
        break;
      case K::kLineTo:
        add(s.x1, s.y1);
        break;
      case K::kCurveTo:
        add(s.x1, s.y1);
        add(s.x2, s.y2);
        add(s.x3, s.y3);
        break;
      case K::kRect:
        add(s.x1, s.y1);
        // For a kRect, x2 and y2 hold width and height, not a point. Either may be negative, which
        // the running minimum and maximum absorb.
        add(s.x1 + s.x2, s.y1 + s.y2);
        break;
      case K::kClosePath:
        break;
    }
  }
  if (!any) return {0, 0, 0, 0};
  // An axis whose every coordinate was NaN still holds the infinities; it
  // has no extent.
  if (min_x > max_x) min_x = max_x = 0;
  if (min_y > max_y) min_y = max_y = 0;
  return {min_x, min_y, max_x - min_x, max_y - min_y};
}

// Accepts a single kRect, or a MoveTo with exactly three LineTos and an optional ClosePath. A path
// that returns to its start with a fourth LineTo is refused.
bool is_rectangle_path(const std::vector<PathSegment>& segments) {
  if (segments.size() == 1) return segments[0].kind == K::kRect;
  const bool four = segments.size() == 4;
  const bool five = segments.size() == 5 && segments[4].kind == K::kClosePath;
  if (!four && !five) return false;
  if (segments[0].kind != K::kMoveTo) return false;
  for (std::size_t i = 1; i < 4; ++i) {
    if (segments[i].kind != K::kLineTo) return false;
  }
  for (std::size_t i = 0; i < 3; ++i) {
    const float dx = segments[i + 1].x1 - segments[i].x1;
    const float dy = segments[i + 1].y1 - segments[i].y1;
    // An edge passes when either offset is under the tolerance: dx 0.05 with dy 30 counts as
    // vertical, while dx 5 with dy 30 ends the test.
    if (!(std::fabs(dx) < kRectangleEdgeTolerance || std::fabs(dy) < kRectangleEdgeTolerance))
      return false;
  }
  return true;
}

// Expects path.bbox and path.line_width in the same space as the segments. Without a stroke
// colour, or with a width that is zero, negative or NaN, the plain box is the answer.
Rect path_stroke_bounds(const PathObject& path) {
  const Rect& b = path.bbox;
  if (!path.stroke_color || !(path.line_width > 0)) return b;
  const float hw = 0.5f * path.line_width;
  const auto& s = path.segments;
  const bool straight = (s.size() == 2 || (s.size() == 3 && s[2].kind == K::kClosePath)) &&
                        s[0].kind == K::kMoveTo && s[1].kind == K::kLineTo;
  if (straight) {
    const float dx = s[1].x1 - s[0].x1, dy = s[1].y1 - s[0].y1;
    const float len = std::hypot(dx, dy);
    const bool butt = path.line_cap == 0;
    if (len <= kDegenerateSegmentLength && butt) return b;
    // Half the width is spread along the normal of the line, and caps other than butt add the same
    // amount along its direction. A line from (0, 0) to (10, 0) of width 2 gives {0, -1, 10, 2}
    // with butt caps and {-1, -1, 12, 2} with the others.
    if (len > kDegenerateSegmentLength) {
      const float ux = dx / len, uy = dy / len;
      const float across_y = std::fabs(hw * ux), across_x = std::fabs(hw * uy);
      const float c = butt ? 0.0f : 1.0f;
      return normalized_rect({b.x - across_x - c * across_y, b.y - across_y - c * across_x,
                              b.width + 2 * across_x + 2 * c * across_y,
                              b.height + 2 * across_y + 2 * c * across_x});
    }
  }
  return normalized_rect({b.x - hw, b.y - hw, b.width + 2 * hw, b.height + 2 * hw});
}

// Resolves only outlines that are exactly an axis-aligned rectangle. Coordinates are compared
// without tolerance, because a clip that is slightly wrong would misjudge paths, whereas
// kUnresolved admits that the shape is not known.
ClipRegion clip_region_from_path(const std::vector<PathSegment>& segments, bool non_axis_aligned) {
  const ClipRegion unresolved{ClipKind::kUnresolved, {}};
  if (non_axis_aligned) return unresolved;
  if (segments.size() == 1 && segments[0].kind == K::kRect) {
    const PathSegment& r = segments[0];
    return rect_or_empty({r.x1, r.y1, r.x2, r.y2});
  }
  if (segments.size() < 2 || segments[0].kind != K::kMoveTo) return unresolved;
  std::size_t lines = 0;
  for (std::size_t i = 1; i < segments.size(); ++i) {
    const K k = segments[i].kind;
    // A ClosePath is accepted only as the last segment; anywhere else it fails the LineTo test
    // below, as does a second subpath.
    if (k == K::kClosePath && i + 1 == segments.size()) break;
    if (k != K::kLineTo || ++lines > 4) return unresolved;
  }
  const PathSegment& p0 = segments[0];
  // Four lines must end exactly on the start point. Three lines are enough otherwise, since
  // clipping closes an open subpath implicitly.
  if (lines == 4) {
    if (!(segments[4].x1 == p0.x1 && segments[4].y1 == p0.y1)) return unresolved;
  } else if (lines != 3) {
    return unresolved;
  }
  const PathSegment &p1 = segments[1], &p2 = segments[2], &p3 = segments[3];
  const bool vertical_first = p0.x1 == p1.x1 && p1.y1 == p2.y1 && p2.x1 == p3.x1 && p3.y1 == p0.y1;
  const bool horizontal_first =
      p0.y1 == p1.y1 && p1.x1 == p2.x1 && p2.y1 == p3.y1 && p3.x1 == p0.x1;
  if (!vertical_first && !horizontal_first) return unresolved;
  // p0 and p2 are opposite corners. (10, 10), (10, 50), (40, 50), (40, 10) is vertical first and
  // gives {10, 10, 30, 40}; extents that come out negative are normalized by the callee.
  return rect_or_empty({p0.x1, p0.y1, p2.x1 - p0.x1, p2.y1 - p0.y1});
}

// Intersects two clips. Empty is tested before unresolved because nothing survives an empty clip,
// whatever the other one is.
ClipRegion combine_clip_regions(const ClipRegion& current, const ClipRegion& added) {
  if (added.kind == ClipKind::kEmpty || current.kind == ClipKind::kEmpty)
    return {ClipKind::kEmpty, {}};
  if (added.kind == ClipKind::kUnresolved || current.kind == ClipKind::kUnresolved) {
    return {ClipKind::kUnresolved, {}};
  }
  if (current.kind == ClipKind::kUnclipped) return added;
  if (current.kind == ClipKind::kRect && added.kind == ClipKind::kRect) {
    const Rect& c = current.rect;
    const Rect& n = added.rect;
    // The comparisons are strict, so rectangles that only share an edge give kEmpty: x from 0 to
    // 10 against x from 10 to 15 has no area in common.
    if (n.x + n.width > c.x && n.x < c.x + c.width && n.y + n.height > c.y &&
        n.y < c.y + c.height) {
      const float x0 = std::fmax(n.x, c.x), y0 = std::fmax(n.y, c.y);
      const float x1 = std::fmin(n.x + n.width, c.x + c.width),
                  y1 = std::fmin(n.y + n.height, c.y + c.height);
      return {ClipKind::kRect, normalized_rect({x0, y0, x1 - x0, y1 - y0})};
    }
    return {ClipKind::kEmpty, {}};
  }
  // Reached with a rectangular current clip and an unclipped addition, which takes nothing away.
  return current;
}

// Expects ctm to include the form's own matrix already. A missing box, an invalid matrix or a
// slanted transform adds an unresolved clip rather than a guess.
ClipRegion form_bbox_clip(const ClipRegion& current, const Matrix& ctm,
                          const std::optional<std::array<float, 4>>& bbox, bool matrix_valid) {
  const bool all_finite = finite(ctm.a) && finite(ctm.b) && finite(ctm.c) && finite(ctm.d) &&
                          finite(ctm.e) && finite(ctm.f);
  // The second case admits quarter turns, which swap the axes but keep edges parallel to them.
  const bool axis = (ctm.b == 0 && ctm.c == 0) || (ctm.a == 0 && ctm.d == 0);
  ClipRegion added{ClipKind::kUnresolved, {}};
  if (matrix_valid && all_finite && axis && bbox) {
    const auto [x0, y0, x1, y1] = *bbox;
    // Two opposite corners are enough under such a transform. With scale 2 and translation (5, 5),
    // the box 0 0 10 20 maps to corners (5, 5) and (25, 45), hence {5, 5, 20, 40}.
    const float tx0 = ctm.a * x0 + ctm.c * y0 + ctm.e, ty0 = ctm.b * x0 + ctm.d * y0 + ctm.f;
    const float tx1 = ctm.a * x1 + ctm.c * y1 + ctm.e, ty1 = ctm.b * x1 + ctm.d * y1 + ctm.f;
    added = rect_or_empty({tx0, ty0, tx1 - tx0, ty1 - ty0});
    if (added.kind == ClipKind::kEmpty) return added;
  }
  return combine_clip_regions(current, added);
}

// Answers true also when visibility cannot be decided, that is for an unresolved clip or a box
// that is not finite. Callers must read true as "not known to be visible".
bool clip_hides_path(const ClipRegion& clip, const Rect& b) {
  switch (clip.kind) {
    case ClipKind::kUnclipped:
      return false;
    case ClipKind::kEmpty:
    case ClipKind::kUnresolved:
      return true;
    case ClipKind::kRect:
      break;
  }
  if (!finite(b.x) || !finite(b.y) || !finite(b.width) || !finite(b.height) ||
      !finite(b.x + b.width) || !finite(b.y + b.height)) {
    return true;
  }
  const Rect& c = clip.rect;
  // Strict comparisons keep a box that touches the clip's edge, so a vertical line at x = 10 under
  // a clip from 0 to 10 is not hidden, although its box has no width.
  return b.x > c.x + c.width || c.x > b.x + b.width || c.y > b.y + b.height || b.y > c.y + c.height;
}

}  // namespace vostrel::pdf
