/*
 * Decodes a PNG held in memory into 8-bit RGB or RGBA samples with libpng's simplified API, in a
 * fixed order: read the header, check the size, choose the output format, then decode into a
 * buffer sized for that format.
 */
#include <png.h>

#include <cstring>

#include <fmt/format.h>

#include "pdf_engine/image_file.h"

namespace vostrel::pdf {

PdfResult<PixelImage> decode_png_file(std::string_view bytes, const ImageFileLimits& limits) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    return PdfError::decode_error(fmt::format("Failed to decode PNG: {}", image.message));
  const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  // Both factors are below 2^32, so neither product overflows.
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  // The byte cap is divided by the bytes per pixel, 4 or 3, so the test needs no further product.
  if (image.width == 0 || image.height == 0 || pixels > limits.max_pixels ||
      pixels > kMaxJpegDecodeBytes / (alpha ? 4 : 3)) {
    // An early return must free the read state that begin_read allocated, since finish_read never
    // runs here.
    png_image_free(&image);
    return PdfError::decode_error(fmt::format("PNG of {} x {} pixels is empty or exceeds the limits", image.width,
                                              image.height));
  }
  image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  PixelImage out{alpha ? PixelLayout::kRgba8 : PixelLayout::kRgb8, image.width, image.height, {}};
  out.samples.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.samples.data(), 0, nullptr)) {
    const std::string message = image.message;
    png_image_free(&image);
    return PdfError::decode_error("Failed to decode PNG: " + message);
  }
  return out;
}

}  // namespace vostrel::pdf
