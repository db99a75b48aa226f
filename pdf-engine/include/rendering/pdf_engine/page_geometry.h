#pragma once
// The least page geometry and content the renderer needs, read from a page
// dictionary with its inherited attributes applied.

#include <cstdint>
#include <string>

#include "pdf_engine/document.h"
#include "pdf_engine/error.h"
#include "pdf_engine/object.h"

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

// /Rotate reduced: remainder of 360, made non-negative; 0 unless a multiple
// of 90.
std::uint32_t reduce_rotation(std::int64_t rotate);

RenderGeometry render_geometry(PdfDocument& doc, const PdfDictionary& page);

// The page's /Contents streams decoded and joined with a newline between
// them (so an operator never runs across two streams). A stream that fails
// to decode is left out with a warning; no contents is empty.
std::string render_content_bytes(PdfDocument& doc, const PdfDictionary& page);

}  // namespace vostrel::pdf
