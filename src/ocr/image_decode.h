#pragma once
// Decoding of image files (assets, rendered pages) into 8-bit pixels: the
// codec chosen by the content signature, the size read from the header and
// checked before any pixel is decoded.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vostrel::ocr {

// Four bytes a pixel, straight alpha (255 where the file has none), rows top
// to bottom.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool has_alpha = false;
  std::vector<std::uint8_t> pixels;
};

struct ImageDecodeLimits {
  std::uint64_t max_pixels = 0;  // width × height
  std::uint64_t max_bytes = 0;   // the decoded pixels
};

// None for bytes without a supported signature (PNG, JPEG, TIFF and WebP
// are decoded),
// a damaged file, a width or height of 0, or a size beyond the limits.
std::optional<RgbaImage> decode_image(std::string_view bytes, const ImageDecodeLimits& limits);

}  // namespace vostrel::ocr
