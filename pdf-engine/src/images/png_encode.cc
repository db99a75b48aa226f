#include "pdf_engine/png_encode.h"

#include <png.h>

#include <csetjmp>
#include <vector>

#include <fmt/format.h>

namespace vostrel::pdf {

namespace {

// zlib level 6 with libpng's default adaptive filters: a fixed choice, so
// the output never depends on the build or the machine.
constexpr int kCompressionLevel = 6;

void append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

void no_flush(png_structp /*png*/) {}

void quiet_warning(png_structp /*png*/, png_const_charp /*message*/) {}

[[noreturn]] void fail(png_structp png, png_const_charp /*message*/) { png_longjmp(png, 1); }

// Everything libpng may jump out of lives here, with no C++ object whose
// destructor a longjmp would skip.
bool write_png(std::string* out, const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, int color_type,
               std::size_t row_bytes, png_bytepp rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, fail, quiet_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, append, no_flush);
  png_set_compression_level(png, kCompressionLevel);
  png_set_IHDR(png, info, width, height, 8, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  for (std::uint32_t y = 0; y < height; ++y) {
    rows[y] = const_cast<png_bytep>(pixels + std::size_t{y} * row_bytes);
  }
  png_set_rows(png, info, rows);
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

PdfResult<std::string> encode_png(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                                  PngColor color) {
  const std::size_t channels = color == PngColor::kGray ? 1 : color == PngColor::kRgb ? 3 : 4;
  const int color_type = color == PngColor::kGray  ? PNG_COLOR_TYPE_GRAY
                         : color == PngColor::kRgb ? PNG_COLOR_TYPE_RGB
                                                   : PNG_COLOR_TYPE_RGBA;
  if (width == 0 || height == 0 || pixels.size() / channels / width != height ||
      pixels.size() != std::size_t{width} * height * channels) {
    return PdfError::encode_error(fmt::format("PNG of {}x{} pixels given {} bytes", width, height, pixels.size()));
  }
  std::string out;
  std::vector<png_bytep> rows(height);
  if (!write_png(&out, pixels.data(), width, height, color_type, std::size_t{width} * channels, rows.data())) {
    return PdfError::encode_error("PNG encoding failed");
  }
  return out;
}

}  // namespace vostrel::pdf
