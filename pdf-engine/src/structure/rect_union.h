#pragma once
// The box two boxes cover, shared by the table detectors of this library.

#include <cmath>

#include "pdf_engine/rect.h"

namespace vostrel::pdf {

// Union of two boxes edge by edge; a NaN edge keeps the other box's.
inline Rect united(const Rect& a, const Rect& b) {
  const float x0 = std::fmin(a.x, b.x), y0 = std::fmin(a.y, b.y);
  const float x1 = std::fmax(a.x + a.width, b.x + b.width), y1 = std::fmax(a.y + a.height, b.y + b.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace vostrel::pdf
