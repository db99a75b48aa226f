/*
 * Turns image data, either JPEG bytes or raw samples, into 8-bit gray or RGB rasters.
 * decode_image_pixels picks the route from the data held, the colour space and the bit depth,
 * while decode_jpeg_file enters the JPEG route directly with a pixel limit. On that route run_jpeg
 * decodes through libjpeg; four-component samples are then set to the right polarity, mapped
 * through /Decode and converted to RGB, in that order. Raw samples are fax-decoded, expanded from
 * bits, or checked against the image's size. Failures, libjpeg's included, come back as decode
 * errors.
 */
#include <array>
#include <csetjmp>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>

#include <fmt/format.h>

#include "pdf_engine/color.h"
#include "pdf_engine/image_decode.h"
#include "pdf_engine/image_file.h"
#include "pdf_engine/log.h"

namespace vostrel::pdf {

namespace {

constexpr std::string_view kImagesTarget = "nurvi_native_pdf::extractors::images";
// Pixels a 1-bit gray image may expand to.
constexpr std::uint64_t kMaxOneBitPixels = 268435456;

// libjpeg's default error handler exits the process; this one jumps back to
// the decoding call with the message, and warnings go to the debug log.
struct JpegErrorManager {
  // Must remain the first member: libjpeg knows only the address of mgr, and jpeg_error_exit casts
  // that pointer back to the whole struct.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that this handler does not return. The text is formatted before the jump
// because the landing code copies the message and then destroys cinfo.
void jpeg_error_exit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}

void jpeg_output_message(j_common_ptr cinfo) {
  // Tested before formatting, so a damaged JPEG with many warnings costs little when debug logging
  // is off.
  if (!log_enabled(LogLevel::kDebug, kImagesTarget)) return;
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  log_write(LogLevel::kDebug, kImagesTarget, std::string("JPEG decoder: ") + text);
}

// A decoded JPEG with tightly packed rows: each takes width * components bytes, with no padding
// between rows.
struct JpegFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int components = 0;
  std::string pixels;
};

// Decodes `data` into `frame` (gray, RGB or, for four components, libjpeg's
// CMYK bytes). On failure returns false with the decoder's text in `error`;
// `frame` then holds nothing usable. No C++ object lives between setjmp and
// the calls that may jump, so the jump skips no destructor.
bool run_jpeg(std::string_view data, JpegFrame& frame, std::string& error, std::uint64_t max_pixels = UINT64_MAX) {
  jpeg_decompress_struct cinfo;
  JpegErrorManager err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_error_exit;
  err.mgr.output_message = jpeg_output_message;
  err.message[0] = '\0';
  // The jump target is set before the first libjpeg call that can fail, creation included. It is
  // valid only while run_jpeg is running, so cinfo must not be used after return.
  if (setjmp(err.jump)) {
    error = err.message;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  // This is the budget for libjpeg's own memory manager. The output buffer lies outside it and is
  // held to the same figure by the check on need below.
  cinfo.mem->max_memory_to_use = static_cast<long>(kMaxJpegDecodeBytes);
  // libjpeg keeps a pointer to these bytes and does not copy them, so data has to stay alive until
  // decoding ends.
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned long>(data.size()));
  // TRUE makes a stream that holds tables but no image an error.
  jpeg_read_header(&cinfo, TRUE);
  // Set after the header is read, since reading it fills in default output settings that would
  // overwrite these. libjpeg then converts YCbCr to RGB and YCCK to CMYK itself.
  switch (cinfo.num_components) {
    case 1: cinfo.out_color_space = JCS_GRAYSCALE; break;
    case 3: cinfo.out_color_space = JCS_RGB; break;
    case 4: cinfo.out_color_space = JCS_CMYK; break;
    default: break;  // libjpeg refuses what it cannot convert
  }
  // Fills in the output size without starting decompression, so both limits below are applied
  // before the pixel buffer is allocated.
  jpeg_calc_output_dimensions(&cinfo);
  // libjpeg itself refuses a width or height of 0.
  if (std::uint64_t{cinfo.output_width} * cinfo.output_height > max_pixels) {
    std::snprintf(err.message, sizeof err.message, "image of %u x %u pixels exceeds the limit of %llu pixels",
                  static_cast<unsigned>(cinfo.output_width), static_cast<unsigned>(cinfo.output_height),
                  static_cast<unsigned long long>(max_pixels));
    error = err.message;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // Computed in 64 bits: JPEG sides go up to 65535, and 65535 * 65535 * 4 is about 17.2 billion,
  // beyond 32 bits.
  const std::uint64_t need =
      std::uint64_t{cinfo.output_width} * cinfo.output_height * static_cast<std::uint64_t>(cinfo.output_components);
  if (need > kMaxJpegDecodeBytes) {
    std::snprintf(err.message, sizeof err.message, "decoded image of %llu bytes exceeds the limit of %llu bytes",
                  static_cast<unsigned long long>(need), static_cast<unsigned long long>(kMaxJpegDecodeBytes));
    error = err.message;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_start_decompress(&cinfo);
  frame.width = cinfo.output_width;
  frame.height = cinfo.output_height;
  frame.components = cinfo.output_components;
  const std::size_t stride = std::size_t{cinfo.output_width} * static_cast<std::size_t>(cinfo.output_components);
  // The buffer belongs to the caller's frame, so a jump out of the scanline loop does not leak it.
  frame.pixels.assign(stride * cinfo.output_height, '\0');
  // libjpeg advances output_scanline on each read, which makes it both the loop counter and the
  // row offset. Data that ends early normally raises a warning, not an error, and the remaining
  // rows are still delivered.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(frame.pixels.data() + stride * cinfo.output_scanline);
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// The /Decode mapping of a DCT image applied to its decoded 8-bit samples,
// `channels` interleaved; nothing happens when the ranges do not fit them.
void apply_jpeg_decode(std::string& samples, std::uint32_t channels,
                       const std::optional<std::vector<DecodeRange>>& decode) {
  if (!decode || decode->size() != channels) return;
  // Samples have only 256 possible values, so the mapping is worked out once per channel and then
  // looked up.
  std::vector<std::array<std::uint8_t, 256>> tables(channels);
  for (std::uint32_t c = 0; c < channels; ++c)
    for (int v = 0; v < 256; ++v) {
      const DecodeRange& r = (*decode)[c];
      // With a range of 1 to 0, a sample of 51 gives 51 * (0 - 1) / 255 + 1 = 0.8. The clamp
      // handles ranges that reach outside 0 to 1.
      float x = static_cast<float>(v) * (r.max - r.min) / 255.0f + r.min;
      x = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
      tables[c][static_cast<std::size_t>(v)] = unit_to_byte(x);
    }
  // The remainder picks the channel: with 4 channels, sample 5 uses table 1.
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<char>(tables[i % channels][static_cast<std::uint8_t>(samples[i])]);
}

// Decides whether a JPEG takes the strict four-component route with the image's ICC profile.
// DeviceN counts whatever its number of colorants.
bool is_cmyk_like(const ImageColorSpace& cs) {
  return cs.kind == ColorSpaceKind::kDeviceCmyk || cs.kind == ColorSpaceKind::kDeviceN ||
         (cs.kind == ColorSpaceKind::kIccBased && cs.icc_components == 4);
}

PixelImage raster(PixelLayout layout, std::uint32_t w, std::uint32_t h, std::string samples) {
  return PixelImage{layout, w, h, std::move(samples)};
}

std::string cmyk_to_rgb_bytes(const std::string& cmyk, const DecodedImage& image) {
  // Without a profile the default-constructed transform is passed on, the same one decode_jpeg
  // uses for four-component data.
  IccTransform transform;
  if (image.icc_profile) transform = new_icc_transform(image.icc_profile, image.rendering_intent);
  return cmyk_buffer_to_rgb(transform, cmyk);
}

// Cases 6 to 8: the bytes as a Gray8 or Rgb8 raster of the image's size.
PdfResult<PixelImage> sized_raster(PixelLayout layout, const DecodedImage& image, std::string bytes) {
  // Everything but Gray8 counts as three channels, so callers may pass only Gray8 or Rgb8.
  const std::uint64_t channels = layout == PixelLayout::kGray8 ? 1 : 3;
  // Two 32-bit sides cannot overflow 64 bits, but the multiplication by 3 can, hence the checked
  // product. A 10 x 10 RGB image needs 300 bytes: 299 are refused, while surplus bytes are
  // accepted and stay in the raster.
  std::uint64_t need = 0;
  if (__builtin_mul_overflow(std::uint64_t{image.width} * image.height, channels, &need) || bytes.size() < need ||
      (bytes.empty() && image.width != 0 && image.height != 0))
    return PdfError::decode_error("Invalid image dimensions");
  return raster(layout, image.width, image.height, std::move(bytes));
}

// libjpeg delivers CMYK (and YCCK turned into CMYK) as stored, which is the
// inverse of what the APP14 rule is stated against (a decoder that gives
// 255 − v): so the bytes are inverted exactly when the scan finds no Adobe
// segment asking for inversion.
void orient_cmyk(std::string& pixels, std::string_view jpeg) {
  // A JPEG without an Adobe segment, or one whose segments cannot be followed as far as that
  // segment, also gives false here and so is inverted.
  if (jpeg_needs_cmyk_inversion(jpeg)) return;
  for (char& c : pixels) c = static_cast<char>(255 - static_cast<std::uint8_t>(c));
}

// The layout follows the component count found in the JPEG, not the colour space the document
// declares. With the default max_pixels only the byte limit in run_jpeg applies.
PdfResult<PixelImage> decode_jpeg(std::string_view data, const std::optional<std::vector<DecodeRange>>& decode,
                                  std::uint64_t max_pixels = UINT64_MAX) {
  if (log_enabled(LogLevel::kDebug, kImagesTarget)) {
    std::string head = "[";
    for (std::size_t i = 0; i < data.size() && i < 16; ++i)
      head += fmt::format("{}{:02X}", i ? ", " : "", static_cast<std::uint8_t>(data[i]));
    log_write(LogLevel::kDebug, kImagesTarget,
              fmt::format("Decoding JPEG data ({} bytes), starts with: {}", data.size(), head + "]"));
  }
  JpegFrame frame;
  std::string error;
  if (!run_jpeg(data, frame, error, max_pixels)) return PdfError::decode_error("Failed to decode JPEG: " + error);
  if (frame.components == 1 || frame.components == 3) {
    apply_jpeg_decode(frame.pixels, static_cast<std::uint32_t>(frame.components), decode);
    return raster(frame.components == 1 ? PixelLayout::kGray8 : PixelLayout::kRgb8, frame.width, frame.height,
                  std::move(frame.pixels));
  }
  if (frame.components == 4) {
    // A four-component JPEG in a colour space that is not CMYK-like still
    // holds inks; show them rather than refuse the image.
    orient_cmyk(frame.pixels, data);
    // The ranges apply to the oriented ink values, so this must follow orient_cmyk. With a range
    // of 0.5 to 1, a stored 255 that gets inverted becomes 0 and maps to 0.5; mapping first would
    // give 255, then 0.
    apply_jpeg_decode(frame.pixels, 4, decode);
    return raster(PixelLayout::kRgb8, frame.width, frame.height,
                  cmyk_buffer_to_rgb(IccTransform(), frame.pixels));
  }
  return PdfError::decode_error("Failed to decode JPEG: unsupported component count " +
                                std::to_string(frame.components));
}

// Unlike decode_jpeg, this refuses a JPEG that does not have four components, and it converts with
// the image's own profile and rendering intent.
PdfResult<PixelImage> decode_cmyk_jpeg(const DecodedImage& image, const std::string& data) {
  JpegFrame frame;
  std::string error;
  if (!run_jpeg(data, frame, error)) return PdfError::decode_error("Failed to decode CMYK JPEG: " + error);
  if (frame.width == 0 || frame.height == 0) return PdfError::decode_error("JPEG info unavailable");
  const std::uint64_t need = std::uint64_t{frame.width} * frame.height * 4;
  if (frame.components != 4 || frame.pixels.size() < need)
    return PdfError::decode_error(fmt::format("CMYK JPEG decoded {} bytes, expected {}", frame.pixels.size(), need));
  frame.pixels.resize(need);
  orient_cmyk(frame.pixels, data);
  apply_jpeg_decode(frame.pixels, 4, image.jpeg_decode);
  std::string rgb = cmyk_to_rgb_bytes(frame.pixels, image);
  // The frame keeps its own size: its rows are frame.width pixels wide, and
  // reading them at another width would shear the picture.
  return raster(PixelLayout::kRgb8, frame.width, frame.height, std::move(rgb));
}

PdfResult<PixelImage> expand_one_bit(const DecodedImage& image, std::string_view data) {
  const std::uint64_t count = std::uint64_t{image.width} * image.height;
  // Checked before the output is allocated, as each input bit becomes a whole byte. An image of
  // 16384 x 16384 is exactly 268435456 pixels and still passes.
  if (count > kMaxOneBitPixels)
    return PdfError::decode_error(fmt::format(
        "1-bit DeviceGray image decode would produce {} bytes, exceeds guard limit of {} bytes (width={}, height={})",
        count, kMaxOneBitPixels, image.width, image.height));
  // Rows start on byte boundaries: a width of 10 gives (10 + 7) / 8 = 2 bytes per row.
  const std::uint64_t stride = (std::uint64_t{image.width} + 7) / 8;
  std::string out(count, '\0');
  // Advances one byte per pixel and is not reset between rows. The bit counts of a row add up to
  // its width, so exactly count bytes are written.
  char* o = out.data();
  for (std::uint64_t y = 0; y < image.height; ++y) {
    std::uint64_t pos = y * stride;
    for (std::uint64_t x = 0; x < image.width; x += 8, ++pos) {
      // Bytes past the data read as all bits set.
      const unsigned byte = pos < data.size() ? static_cast<std::uint8_t>(data[pos]) : 0xFFu;
      // The last byte of a row may be only partly used: at width 10 and x = 8, n is 2 and the
      // other 6 bits are padding.
      const std::uint64_t n = image.width - x < 8 ? image.width - x : 8;
      // The highest bit is the leftmost pixel, so a byte of 0xA0 starts 255, 0, 255, 0.
      for (std::uint64_t b = 0; b < n; ++b) *o++ = (byte >> (7 - b)) & 1u ? static_cast<char>(255) : '\0';
    }
  }
  return raster(PixelLayout::kGray8, image.width, image.height, std::move(out));
}

}  // namespace

// A layout not listed counts as four channels, so a new layout with another count needs its own
// case.
std::uint32_t layout_channels(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::kGray8: case PixelLayout::kGray16: return 1;
    case PixelLayout::kGrayAlpha8: case PixelLayout::kGrayAlpha16: return 2;
    case PixelLayout::kRgb8: case PixelLayout::kRgb16: case PixelLayout::kRgbF32: return 3;
    default: return 4;
  }
}

// Walks the segments from the start and lets the first Adobe APP14 segment decide. Reaching the
// scan data, a truncated segment or an impossible length ends the walk with false.
bool jpeg_needs_cmyk_inversion(std::string_view d) {
  std::size_t i = 0;
  while (i < d.size()) {
    if (static_cast<std::uint8_t>(d[i]) != 0xFF) {
      ++i;
      continue;
    }
    if (i + 1 >= d.size()) return false;
    const auto marker = static_cast<std::uint8_t>(d[i + 1]);
    // These codes are followed by no length field, so only the two bytes are stepped over. The
    // start marker FF D8 at offset 0 moves the walk to offset 2.
    if (marker == 0x00 || marker == 0xFF || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) {
      i += 2;
      continue;
    }
    if (i + 3 >= d.size()) return false;
    // The length is big-endian and counts its own two bytes but not the marker, so the next
    // segment begins at i + 2 + len.
    const std::size_t len = std::size_t{static_cast<std::uint8_t>(d[i + 2])} << 8 | static_cast<std::uint8_t>(d[i + 3]);
    // Guarantees that the whole segment lies within the data. Together with len >= 14 this makes
    // the read at i + 15 below stay in bounds.
    if (len < 2 || i + 2 + len > d.size()) return false;
    // Compressed scan data starts after this marker and can no longer be walked by segment
    // lengths.
    if (marker == 0xDA) return false;
    if (marker == 0xEE && len >= 14 && d.substr(i + 4, 5) == "Adobe") {
      // The transform byte is the last of the 12 payload bytes that begin at i + 4. 0 means
      // untransformed and 2 means YCCK; 1, YCbCr, gives false.
      const auto transform = static_cast<std::uint8_t>(d[i + 15]);
      return transform == 0 || transform == 2;
    }
    i += 2 + len;
  }
  return false;
}

// The order of the tests matters: JPEG data first, then 1-bit gray with fax parameters, then plain
// 1-bit gray, and last the sample format for all other raw data.
PdfResult<PixelImage> decode_image_pixels(const DecodedImage& image) {
  if (const auto* jpeg = std::get_if<JpegImageData>(&image.data)) {
    if (!is_cmyk_like(image.color_space)) return decode_jpeg(jpeg->bytes, image.jpeg_decode);
    return decode_cmyk_jpeg(image, jpeg->bytes);
  }
  const auto& raw = std::get<RawImageData>(image.data);
  const bool gray = image.color_space.kind == ColorSpaceKind::kDeviceGray;
  // With fax parameters present the raw bytes are still compressed, so this has to precede the
  // plain 1-bit case, which would read them as pixels.
  if (image.bits_per_component == 1 && gray && image.ccitt_params) {
    NURVI_PDF_ASSIGN_OR_RETURN(CcittImage fax, decode_ccitt(raw.bytes, *image.ccitt_params));
    // Expanded at the image's declared size; a result too short for that size is refused below.
    std::string px = expand_ccitt_to_grayscale(fax.packed, image.width, image.height);
    if (px.size() < std::uint64_t{image.width} * image.height)
      return PdfError::decode_error("Invalid image dimensions");
    return raster(PixelLayout::kGray8, image.width, image.height, std::move(px));
  }
  if (image.bits_per_component == 1 && gray) return expand_one_bit(image, raw.bytes);
  switch (raw.format) {
    case PixelFormat::kCmyk: return sized_raster(PixelLayout::kRgb8, image, cmyk_to_rgb_bytes(raw.bytes, image));
    case PixelFormat::kGray: {
      // Only true DeviceGray stays a gray raster. One-channel samples of other spaces are repeated
      // three times, so 0x40 becomes 0x40 0x40 0x40 and the raster is Rgb8.
      if (gray) return sized_raster(PixelLayout::kGray8, image, raw.bytes);
      std::string rgb(raw.bytes.size() * 3, '\0');
      for (std::size_t i = 0; i < raw.bytes.size(); ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = raw.bytes[i];
      return sized_raster(PixelLayout::kRgb8, image, std::move(rgb));
    }
    case PixelFormat::kRgb: return sized_raster(PixelLayout::kRgb8, image, raw.bytes);
  }
  // Reached only when raw.format holds none of the three values handled above.
  return PdfError::decode_error("Invalid image dimensions");
}

// A standalone file has no /Decode array, so none is passed. The pixel limit takes effect in
// run_jpeg before the pixel buffer is allocated.
PdfResult<PixelImage> decode_jpeg_file(std::string_view bytes, const ImageFileLimits& limits) {
  return decode_jpeg(bytes, std::nullopt, limits.max_pixels);
}

}  // namespace vostrel::pdf
