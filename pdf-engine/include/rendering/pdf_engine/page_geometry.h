#pragma once
// The least page geometry the renderer needs, read from the Page value.

#include <cstdint>
#include <string>

#include "pdf_engine/document.h"
#include "pdf_engine/error.h"
#include "pdf_engine/object.h"
#include "pdf_engine/page.h"

namespace vostrel::pdf {

// x0 ≤ x1 and y0 ≤ y1 always.
struct PageBox {
  double x0 = 0, y0 = 0, x1 = 612, y1 = 792;
  double width() const { return x1 - x0; }
  double height() const { return y1 - y0; }
};

struct RenderGeometry {
  PageBox media_box;  // normalised; US Letter when missing or unusable
  PageBox crop_box;   // the media box when missing
  std::uint32_t rotate = 0;  // 0, 90, 180 or 270
};

// The page's boxes normalised (corners swapped as needed, so [612 792 0 0]
// is [0 0 612 792]), each read only from four finite numbers, and its
// rotation. The default geometry stands for a page that cannot be read.
RenderGeometry render_geometry(const Page& page);

}  // namespace vostrel::pdf
