#pragma once
// An axis-aligned box in PDF user space: the lower-left corner and the
// extent, as the page boxes, text, paths and images all give it.

namespace vostrel::pdf {

struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace vostrel::pdf
