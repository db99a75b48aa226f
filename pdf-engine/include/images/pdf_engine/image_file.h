#pragma once
// Whole JPEG and PNG files decoded into 8-bit pixels, for callers that hold
// image files rather than PDF image streams (recognition of image assets
// and rendered pages). JPEG goes through the decoder of DCT images, four
// components with the Adobe inversion rule and the profile-less CMYK
// conversion; PNG through libpng's simplified reader. The size is read from
// the header and checked before any pixel is decoded.

#include <cstdint>
#include <string_view>

#include "pdf_engine/error.h"
#include "pdf_engine/image_decode.h"

namespace vostrel::pdf {

struct ImageFileLimits {
  std::uint64_t max_pixels = 0;  // width × height
};

// Gray8 or Rgb8 (four components become RGB). DecodeError for damaged data,
// a width or height of 0, more pixels than the limit, or more than
// kMaxJpegDecodeBytes of samples.
PdfResult<PixelImage> decode_jpeg_file(std::string_view bytes, const ImageFileLimits& limits);

// Rgba8 (straight alpha) when the file has alpha (a tRNS chunk included),
// Rgb8 otherwise; 16-bit samples come out as libpng's 8-bit sRGB values.
// DecodeError as for JPEG (kMaxJpegDecodeBytes bounds the pixels here too).
PdfResult<PixelImage> decode_png_file(std::string_view bytes, const ImageFileLimits& limits);

}  // namespace vostrel::pdf
