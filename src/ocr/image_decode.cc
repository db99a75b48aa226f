#include "ocr/image_decode.h"

#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "engine/image.h"

namespace vostrel::ocr {

namespace {

bool within(std::uint64_t width, std::uint64_t height, const ImageDecodeLimits& limits) {
  if (width == 0 || height == 0) return false;
  const std::uint64_t pixels = width * height;  // both below 2^32, so no overflow
  return pixels <= limits.max_pixels && pixels <= limits.max_bytes / 4;
}

std::optional<RgbaImage> decode_png(std::string_view bytes, const ImageDecodeLimits& limits) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.has_alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  if (!within(out.width, out.height, limits)) {
    png_image_free(&image);
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGBA;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

struct JpegErrors {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

[[noreturn]] void jpeg_fail(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}
void jpeg_quiet(j_common_ptr, int) {}

// Kept apart from locals with destructors: longjmp must not skip them.
bool decode_jpeg_into(std::string_view bytes, const ImageDecodeLimits& limits, RgbaImage& out) {
  jpeg_decompress_struct info;
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = jpeg_fail;
  errors.base.emit_message = jpeg_quiet;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  if (!within(info.image_width, info.image_height, limits)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  info.out_color_space = JCS_EXT_RGBA;
  if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_start_decompress(&info);
  out.width = info.output_width;
  out.height = info.output_height;
  out.pixels.resize(std::size_t{out.width} * out.height * 4);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.pixels.data() + std::size_t{info.output_scanline} * out.width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

}  // namespace

std::optional<RgbaImage> decode_image(std::string_view bytes, const ImageDecodeLimits& limits) {
  const std::optional<engine::ImageFormat> format = engine::match_image_signature(bytes);
  if (!format) return std::nullopt;
  switch (*format) {
    case engine::ImageFormat::kPng:
      return decode_png(bytes, limits);
    case engine::ImageFormat::kJpg: {
      RgbaImage out;
      if (!decode_jpeg_into(bytes, limits, out)) return std::nullopt;
      return out;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace vostrel::ocr
