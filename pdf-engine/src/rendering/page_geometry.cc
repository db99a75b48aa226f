#include "pdf_engine/page_geometry.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "pdf_engine/float_util.h"
#include "pdf_engine/log.h"

namespace vostrel::pdf {

std::optional<PageBox> read_page_box(PdfDocument& doc, const PdfObject* value) {
  if (value == nullptr) return std::nullopt;
  const PdfObject resolved = resolve_indirect_reference(doc, *value);
  const PdfArray* a = resolved.as_array();
  if (a == nullptr || a->size() != 4) return std::nullopt;
  double v[4];
  for (std::size_t i = 0; i < 4; ++i) {
    auto n = resolve_indirect_reference(doc, (*a)[i]).number();
    if (!n || !std::isfinite(*n)) return std::nullopt;
    v[i] = *n;
  }
  return PageBox{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

RenderGeometry render_geometry(PdfDocument& doc, const PdfDictionary& page) {
  RenderGeometry g;
  if (auto media = read_page_box(doc, page.get("MediaBox")); media && media->width() > 0 && media->height() > 0) {
    g.media_box = *media;
  }
  g.crop_box = read_page_box(doc, page.get("CropBox")).value_or(g.media_box);
  if (const PdfObject* r = page.get("Rotate")) {
    const PdfObject v = resolve_indirect_reference(doc, *r);
    if (const std::int64_t* i = v.as_integer()) {
      g.rotate = reduce_rotation(*i);
    } else if (auto d = v.number(); d && std::isfinite(*d) && std::fabs(*d) < 1e15) {
      g.rotate = reduce_rotation(saturating_cast<std::int64_t>(*d));
    }
  }
  return g;
}

}  // namespace vostrel::pdf
