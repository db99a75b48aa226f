/*
 * Reads a page's media box, crop box and rotation into one `RenderGeometry`, leaving its default
 * for the media box or rotation when the page gives no usable value.
 */
#include "pdf_engine/page_geometry.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "pdf_engine/float_util.h"
#include "pdf_engine/log.h"

namespace vostrel::pdf {

namespace {

constexpr BoxReading kRenderMediaBox{BoxItems::kFiniteNumbers, true, true};
constexpr BoxReading kRenderCropBox{BoxItems::kFiniteNumbers, true, false};

PageBox as_page_box(const BoxCorners& c) { return PageBox{c.x0, c.y0, c.x1, c.y1}; }

}  // namespace

RenderGeometry render_geometry(const Page& page) {
  RenderGeometry g;
  if (auto media = page_box(page, PageBoxName::kMediaBox, kRenderMediaBox)) g.media_box = as_page_box(*media);
  const std::optional<BoxCorners> crop = page_box(page, PageBoxName::kCropBox, kRenderCropBox);
  // The media box must be settled first, because it stands in for a missing crop box.
  g.crop_box = crop ? as_page_box(*crop) : g.media_box;
  const PdfObject& r = page.rotate_entry;
  if (const std::int64_t* i = r.as_integer()) {
    g.rotate = reduce_rotation(*i);
  } else if (auto d = r.number(); d && std::isfinite(*d) && std::fabs(*d) < 1e15) {
    // Non-finite and huge reals are ignored before the conversion.
    g.rotate = reduce_rotation(saturating_cast<std::int64_t>(*d));
  }
  return g;
}

}  // namespace vostrel::pdf
