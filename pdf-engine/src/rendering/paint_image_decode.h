// The raster preparation of the image painter, apart from its drawing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pdf_engine/document.h"
#include "pdf_engine/error.h"
#include "pdf_engine/object.h"
#include "pdf_engine/page_renderer.h"

namespace vostrel::pdf {

struct ImageRaster {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bytes;  // R, G, B, A or one grey byte a pixel
  // One bit a sample (fax and other bilevel scans): magnified, such an image
  // is drawn with hard pixel edges, as its two levels mean.
  bool bilevel = false;
  // One grey byte a pixel, every pixel opaque: a plain grey image is kept
  // so until it is drawn, a quarter of the bytes to reduce.
  bool opaque_gray = false;
};

// The image decoded and masked, premultiplied R, G, B, A (or opaque grey,
// see ImageRaster::opaque_gray). Errors only when
// the image itself cannot be decoded or rasterised; every mask problem is
// passed over (with a warning where one is due).
// Separation and DeviceN samples go through the renderer's colour
// conversion, as fills do.
PdfResult<ImageRaster> prepare_image_raster(PageRenderer& renderer, PdfDocument& doc, const PdfObject& image,
                                            std::optional<ObjectRef> image_ref,
                                            const std::map<std::string, PdfObject>& color_space_map,
                                            const std::optional<PdfObject>& soft_mask,
                                            const std::optional<PdfObject>& mask);

}  // namespace vostrel::pdf
