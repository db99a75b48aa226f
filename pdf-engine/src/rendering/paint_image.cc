// Image XObjects and inline images drawn: the prepared raster reduced to its
// device size when shown small and upright, then drawn through the image
// transform.
#include <algorithm>
#include <utility>

#include "pdf_engine/guarded_draw.h"
#include "pdf_engine/image_raster.h"
#include "pdf_engine/painters.h"
#include "pdf_engine/resample.h"
#include "rendering/paint_image_decode.h"

namespace vostrel::pdf {
namespace {

// R, G, B, A to the pixmap's byte order, in place.
void to_pixmap_order(std::vector<std::uint8_t>& rgba) {
  for (std::size_t p = 0; p + 4 <= rgba.size(); p += 4) {
    const std::uint8_t r = rgba[p], g = rgba[p + 1], b = rgba[p + 2], a = rgba[p + 3];
    rgba[p + kChannelRed] = r;
    rgba[p + kChannelGreen] = g;
    rgba[p + kChannelBlue] = b;
    rgba[p + kChannelAlpha] = a;
  }
}

// Opaque grey bytes to the pixmap's four bytes a pixel.
std::vector<std::uint8_t> widen_gray(const std::vector<std::uint8_t>& gray) {
  std::vector<std::uint8_t> out(gray.size() * kBytesPerPixel);
  for (std::size_t p = 0; p < gray.size(); ++p) {
    std::uint8_t* px = out.data() + p * kBytesPerPixel;
    px[kChannelRed] = px[kChannelGreen] = px[kChannelBlue] = gray[p];
    px[kChannelAlpha] = 255;
  }
  return out;
}

}  // namespace

PdfStatus draw_image_xobject(PageRenderer& renderer, Pixmap& target, const PdfObject& image,
                             std::optional<ObjectRef> image_ref, const Matrix& device, PdfDocument& doc,
                             const Mask* clip, const std::optional<PdfObject>& soft_mask,
                             const std::optional<PdfObject>& mask, const GraphicsState& state) {
  auto prepared = prepare_image_raster(renderer, doc, image, image_ref, renderer.color_spaces, soft_mask, mask);
  if (!prepared.ok()) return prepared.error();
  ImageRaster img = std::move(prepared).value();
  if (!img.opaque_gray) to_pixmap_order(img.bytes);
  Matrix t = image_to_device_transform(device, img.width, img.height);
  const BlendOp blend = parse_blend_mode(state.blend_mode);
  SampleFilter filter = image_filter_quality(t);
  if (img.bilevel && filter == SampleFilter::kBicubic) filter = SampleFilter::kNearest;
  if (const auto size = image_reduction_size(t, img.width, img.height)) {
    // Each channel is resampled alone, so reducing the grey bytes and then
    // widening them gives the bytes of the widened raster reduced.
    auto reduced = img.opaque_gray ? resample_triangle_gray(img.bytes, img.width, img.height, size->first, size->second)
                                   : resample_triangle(img.bytes, img.width, img.height, size->first, size->second);
    if (reduced) {
      img = ImageRaster{size->first, size->second, std::move(*reduced), img.bilevel, img.opaque_gray};
      t = Matrix{1, 0, 0, 1, t.e, t.f};
      filter = SampleFilter::kNearest;
    }
  }
  if (img.opaque_gray) {
    img.bytes = widen_gray(img.bytes);
    img.opaque_gray = false;
  }
  // The canvas takes no side above kMaxCanvasImageSide: a larger raster is
  // reduced to fit rather than dropped.
  if (img.width > kMaxCanvasImageSide || img.height > kMaxCanvasImageSide) {
    const std::uint32_t w = std::min(img.width, kMaxCanvasImageSide);
    const std::uint32_t h = std::min(img.height, kMaxCanvasImageSide);
    if (auto reduced = resample_triangle(img.bytes, img.width, img.height, w, h)) {
      const Matrix stretch{static_cast<float>(img.width) / static_cast<float>(w), 0, 0,
                           static_cast<float>(img.height) / static_cast<float>(h), 0, 0};
      t = Matrix::multiply(stretch, t);
      img = ImageRaster{w, h, std::move(*reduced)};
    }
  }
  if (img.width == 0 || img.height == 0 || img.width > kMaxPixmapWidth ||
      img.bytes.size() != std::size_t{4} * img.width * img.height) {
    return {};
  }
  canvas_draw_image(target, img.bytes, img.width, img.height, t, filter, state.fill_alpha, blend, clip);
  return {};
}

}  // namespace vostrel::pdf
