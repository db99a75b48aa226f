#pragma once
// PathObjects built directly, for the table stages that read only paths.

#include <algorithm>
#include <cmath>

#include "pdf_engine/page_paths.h"

namespace vostrel::pdf::test_paths {

// A stroked straight line, butt caps, width 1.
inline PathObject line(float x0, float y0, float x1, float y1) {
  PathObject p;
  p.segments = {{PathSegmentKind::kMoveTo, x0, y0}, {PathSegmentKind::kLineTo, x1, y1}};
  p.stroke_color = RgbFloat{0, 0, 0};
  p.bbox = {std::min(x0, x1), std::min(y0, y1), std::fabs(x1 - x0), std::fabs(y1 - y0)};
  return p;
}

// A stroked rectangle, width 1.
inline PathObject box(float x, float y, float w, float h) {
  PathObject p;
  p.segments = {{PathSegmentKind::kRect, x, y, w, h}};
  p.stroke_color = RgbFloat{0, 0, 0};
  p.bbox = {x, y, w, h};
  return p;
}

// A filled, unstroked rectangle.
inline PathObject fill(float x, float y, float w, float h, RgbFloat color) {
  PathObject p = box(x, y, w, h);
  p.stroke_color.reset();
  p.fill_color = color;
  return p;
}

}  // namespace vostrel::pdf::test_paths
