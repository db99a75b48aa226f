/*
 * Decodes an image held in memory to RGBA with eight bits a channel. decode_image picks the
 * decoder from the leading bytes: PNG and JPEG share one route through the PDF engine, TIFF goes
 * through libtiff and WebP through libwebp. Each route holds the dimensions to the caller's pixel
 * and byte limits before it allocates its output, and gives none when decoding fails.
 */
#include "ocr/image_decode.h"

#include <tiffio.h>
#include <webp/decode.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/image.h"
#include "pdf_engine/image_file.h"

namespace vostrel::ocr {

namespace {

// Dividing the byte limit by 4, the size of an RGBA pixel, avoids a multiplication that could
// overflow. A limit of 4,000,000 bytes allows 1000 × 1000 pixels but not 1001 × 1000, even if the
// pixel limit is higher.
bool within(std::uint64_t width, std::uint64_t height, const ImageDecodeLimits& limits) {
  if (width == 0 || height == 0) return false;
  const std::uint64_t pixels = width * height;  // both below 2^32, so no overflow
  return pixels <= limits.max_pixels && pixels <= limits.max_bytes / 4;
}

// JPEG and PNG through the engine's image files, widened to RGBA. The
// engine checks the size from the header; the RGBA buffer bounds it by the
// byte limit as well.
template <class Decode>
std::optional<RgbaImage> decode_with_engine(std::string_view bytes, const ImageDecodeLimits& limits,
                                            Decode&& decode) {
  auto decoded =
      decode(bytes, pdf::ImageFileLimits{std::min(limits.max_pixels, limits.max_bytes / 4)});
  if (!decoded.ok()) return std::nullopt;
  const pdf::PixelImage& px = *decoded;
  const std::size_t channels = pdf::layout_channels(px.layout);
  // The widening below understands one, three or four channels in just these layouts; others are
  // refused rather than misread.
  if (px.layout != pdf::PixelLayout::kGray8 && px.layout != pdf::PixelLayout::kRgb8 &&
      px.layout != pdf::PixelLayout::kRgba8)
    return std::nullopt;
  RgbaImage out;
  out.width = px.width;
  out.height = px.height;
  out.has_alpha = px.layout == pdf::PixelLayout::kRgba8;
  const std::size_t count = std::size_t{px.width} * px.height;
  // The loop reads count * channels bytes without further checks, so a short sample buffer has to
  // be refused first.
  if (px.samples.size() < count * channels) return std::nullopt;
  out.pixels.resize(count * 4);
  const auto* in = reinterpret_cast<const std::uint8_t*>(px.samples.data());
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = in + i * channels;
    std::uint8_t* o = out.pixels.data() + i * 4;
    o[0] = p[0];
    // A grey sample is repeated for all three colours and missing alpha becomes opaque: grey 90
    // turns into 90, 90, 90, 255.
    o[1] = channels >= 3 ? p[1] : p[0];
    o[2] = channels >= 3 ? p[2] : p[0];
    o[3] = channels == 4 ? p[3] : 255;
  }
  return out;
}

// Reads a TIFF held in memory: the client procedures of libtiff over a view.
struct TiffSource {
  std::string_view bytes;
  // May lie beyond the end after a seek; the next read then finds nothing left.
  toff_t at = 0;
};

// Gives what is left when less than `n` remains: at 90 of 100 bytes, a request for 20 returns 10.
// The comparison comes before the subtraction because the offsets are unsigned and would wrap.
tsize_t tiff_read(thandle_t h, tdata_t out, tsize_t n) {
  auto* src = static_cast<TiffSource*>(h);
  const toff_t left = src->at < src->bytes.size() ? src->bytes.size() - src->at : 0;
  const toff_t take = std::min<toff_t>(left, static_cast<toff_t>(n));
  std::memcpy(out, src->bytes.data() + src->at, take);
  src->at += take;
  return static_cast<tsize_t>(take);
}
tsize_t tiff_write(thandle_t, tdata_t, tsize_t) { return 0; }
// A negative offset arrives as a large unsigned value and works by wrap-around: 100 plus the
// wrapped form of -8 is 92. The target is not checked against the size here, as tiff_read limits
// what it hands out.
toff_t tiff_seek(thandle_t h, toff_t offset, int whence) {
  auto* src = static_cast<TiffSource*>(h);
  const toff_t base = whence == SEEK_CUR ? src->at : whence == SEEK_END ? src->bytes.size() : 0;
  src->at = base + offset;
  return src->at;
}
// Nothing to release: the source belongs to decode_tiff.
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffSource*>(h)->bytes.size(); }
// Zero tells libtiff that the data cannot be mapped, so it uses the read and seek procedures.
int tiff_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiff_unmap(thandle_t, tdata_t, toff_t) {}
// A non-zero result marks the message as handled, which keeps it from the process-wide handlers.
int tiff_quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The first image of the file, through libtiff's RGBA reader (every
// photometric kind it knows, colour maps and CMYK included).
std::optional<RgbaImage> decode_tiff(std::string_view bytes, const ImageDecodeLimits& limits) {
  // Declared before the handle so that it is destroyed after it, as libtiff holds a pointer to it
  // until TIFFClose.
  TiffSource src{bytes};
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                       TIFFOpenOptionsFree);
  if (!options) return std::nullopt;
  // Messages of this handle only, and no allocation beyond the pixel budget.
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiff_quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiff_quiet, nullptr);
  // The parameter is signed, so the limit is capped first; a larger value would turn negative.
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
  // Has to come before the raster, whose size is taken from the file's own dimensions.
  if (!within(width, height, limits)) return std::nullopt;
  RgbaImage out;
  out.width = width;
  out.height = height;
  // Any extra sample counts as alpha here, whatever its declared kind.
  out.has_alpha =
      TIFFGetField(tif.get(), TIFFTAG_EXTRASAMPLES, &extra, &extra_kinds) == 1 && extra > 0;
  std::vector<uint32_t> raster(size_t{width} * height);
  // The orientation puts the top row first. The final 0 lets the reader carry on after damaged
  // data, so an image may come back with parts missing.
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
    // Zero alpha is skipped as it would divide by zero, and 255 as it changes nothing. Otherwise a
    // stored 64 at alpha 128 becomes (64 * 255 + 64) / 128 = 128; the cap covers a colour larger
    // than its alpha.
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
  // Reads only the header, so the limits can be applied before the pixel buffer is allocated.
  if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
  if (features.width <= 0 || features.height <= 0) return std::nullopt;
  RgbaImage out;
  out.width = static_cast<uint32_t>(features.width);
  out.height = static_cast<uint32_t>(features.height);
  out.has_alpha = features.has_alpha != 0;
  if (!within(out.width, out.height, limits)) return std::nullopt;
  out.pixels.resize(size_t{out.width} * out.height * 4);
  // libwebp writes straight into the buffer, with rows of width * 4 bytes and no padding, and its
  // RGBA output is not premultiplied, so no correction follows.
  if (WebPDecodeRGBAInto(data, bytes.size(), out.pixels.data(), out.pixels.size(),
                         static_cast<int>(out.width) * 4) == nullptr)
    return std::nullopt;
  return out;
}

}  // namespace

// An unknown signature, a known format with no decoder here and a failed decode all give none, so
// the caller cannot tell them apart.
std::optional<RgbaImage> decode_image(std::string_view bytes, const ImageDecodeLimits& limits) {
  const std::optional<engine::ImageFormat> format = engine::match_image_signature(bytes);
  if (!format) return std::nullopt;
  switch (*format) {
    case engine::ImageFormat::kPng:
      return decode_with_engine(bytes, limits, pdf::decode_png_file);
    case engine::ImageFormat::kJpg:
      return decode_with_engine(bytes, limits, pdf::decode_jpeg_file);
    case engine::ImageFormat::kTiff:
      return decode_tiff(bytes, limits);
    case engine::ImageFormat::kWebp:
      return decode_webp(bytes, limits);
    default:
      return std::nullopt;
  }
}

}  // namespace vostrel::ocr
