#pragma once
// The least page geometry and content the renderer needs, read from a page
// dictionary with its inherited attributes applied.

#include <cstdint>
#include <string>

#include "pdf_engine/document.h"
#include "pdf_engine/error.h"
#include "pdf_engine/object.h"
#include "pdf_engine/page_access.h"  // reduce_rotation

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

// A box array normalised (corners swapped as needed, so [612 792 0 0] is
// [0 0 612 792]); none unless four finite numbers.
std::optional<PageBox> read_page_box(PdfDocument& doc, const PdfObject* value);

RenderGeometry render_geometry(PdfDocument& doc, const PdfDictionary& page);

}  // namespace vostrel::pdf
