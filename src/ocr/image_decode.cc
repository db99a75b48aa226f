#include "ocr/image_decode.h"

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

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

// Reads a TIFF held in memory: the client procedures of libtiff over a view.
struct TiffSource {
  std::string_view bytes;
  toff_t at = 0;
};

tsize_t tiff_read(thandle_t h, tdata_t out, tsize_t n) {
  auto* src = static_cast<TiffSource*>(h);
  const toff_t left = src->at < src->bytes.size() ? src->bytes.size() - src->at : 0;
  const toff_t take = std::min<toff_t>(left, static_cast<toff_t>(n));
  std::memcpy(out, src->bytes.data() + src->at, take);
  src->at += take;
  return static_cast<tsize_t>(take);
}
tsize_t tiff_write(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t tiff_seek(thandle_t h, toff_t offset, int whence) {
  auto* src = static_cast<TiffSource*>(h);
  const toff_t base = whence == SEEK_CUR ? src->at : whence == SEEK_END ? src->bytes.size() : 0;
  src->at = base + offset;
  return src->at;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffSource*>(h)->bytes.size(); }
int tiff_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiff_unmap(thandle_t, tdata_t, toff_t) {}
int tiff_quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The first image of the file, through libtiff's RGBA reader (every
// photometric kind it knows, colour maps and CMYK included).
std::optional<RgbaImage> decode_tiff(std::string_view bytes, const ImageDecodeLimits& limits) {
  TiffSource src{bytes};
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                       TIFFOpenOptionsFree);
  if (!options) return std::nullopt;
  // Messages of this handle only, and no allocation beyond the pixel budget.
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiff_quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiff_quiet, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(
      options.get(), static_cast<tmsize_t>(std::min<std::uint64_t>(limits.max_bytes, INT64_MAX)));
  std::unique_ptr<TIFF, void (*)(TIFF*)> tif(
      TIFFClientOpenExt("image", "rm", &src, tiff_read, tiff_write, tiff_seek, tiff_close,
                        tiff_size, tiff_map, tiff_unmap, options.get()),
      TIFFClose);
  if (!tif) return std::nullopt;
  uint32_t width = 0, height = 0;
  uint16_t extra = 0;
  uint16_t* extra_kinds = nullptr;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height))
    return std::nullopt;
  if (!within(width, height, limits)) return std::nullopt;
  RgbaImage out;
  out.width = width;
  out.height = height;
  out.has_alpha =
      TIFFGetField(tif.get(), TIFFTAG_EXTRASAMPLES, &extra, &extra_kinds) == 1 && extra > 0;
  std::vector<uint32_t> raster(size_t{width} * height);
  if (!TIFFReadRGBAImageOriented(tif.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 0))
    return std::nullopt;
  out.pixels.resize(raster.size() * 4);
  for (size_t i = 0; i < raster.size(); ++i) {
    out.pixels[i * 4] = static_cast<uint8_t>(TIFFGetR(raster[i]));
    out.pixels[i * 4 + 1] = static_cast<uint8_t>(TIFFGetG(raster[i]));
    out.pixels[i * 4 + 2] = static_cast<uint8_t>(TIFFGetB(raster[i]));
    out.pixels[i * 4 + 3] = static_cast<uint8_t>(TIFFGetA(raster[i]));
    // The reader premultiplies; recognition flattens straight alpha.
    const uint32_t a = out.pixels[i * 4 + 3];
    if (a != 0 && a != 255) {
      for (size_t k = 0; k < 3; ++k)
        out.pixels[i * 4 + k] = static_cast<uint8_t>(
            std::min<uint32_t>(255, (out.pixels[i * 4 + k] * 255 + a / 2) / a));
    }
  }
  return out;
}

std::optional<RgbaImage> decode_webp(std::string_view bytes, const ImageDecodeLimits& limits) {
  WebPBitstreamFeatures features;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
  if (features.width <= 0 || features.height <= 0) return std::nullopt;
  RgbaImage out;
  out.width = static_cast<uint32_t>(features.width);
  out.height = static_cast<uint32_t>(features.height);
  out.has_alpha = features.has_alpha != 0;
  if (!within(out.width, out.height, limits)) return std::nullopt;
  out.pixels.resize(size_t{out.width} * out.height * 4);
  if (WebPDecodeRGBAInto(data, bytes.size(), out.pixels.data(), out.pixels.size(),
                         static_cast<int>(out.width) * 4) == nullptr)
    return std::nullopt;
  return out;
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
    case engine::ImageFormat::kTiff:
      return decode_tiff(bytes, limits);
    case engine::ImageFormat::kWebp:
      return decode_webp(bytes, limits);
    default:
      return std::nullopt;
  }
}

}  // namespace vostrel::ocr
