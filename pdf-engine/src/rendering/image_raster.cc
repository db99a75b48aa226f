/*
 * Works in place on RGBA rasters with tightly packed rows, four bytes a pixel, alpha last. The
 * mask, stencil, colour-key and opacity functions lower or clear alpha, and those that return a
 * bool check their buffer lengths before the first write, so false means the raster is untouched.
 * Since alpha is only multiplied down or zeroed, several of them can run one after another on the
 * same raster. The rest premultiply colours, expand a one-bit mask into a filled raster, and
 * derive the pixel-to-device matrix, the filter and an optional smaller size from an image's
 * placement.
 */
#include "pdf_engine/image_raster.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "rendering/resample_alloc.h"

namespace vostrel::pdf {
namespace {

// One factor is widened before the multiplication, so the product of two 32-bit sizes is formed in
// 64 bits and cannot wrap.
std::uint64_t pixel_count(std::uint32_t width, std::uint32_t height) {
  return std::uint64_t{width} * height;
}

// Dividing the length avoids multiplying the pixel count by four, which could wrap. Spare bytes at
// the end are accepted: a 2x2 raster needs 16 bytes, and 19 also pass because 19 / 4 is 4.
bool raster_fits(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  return width > 0 && height > 0 && rgba.size() / 4 >= pixel_count(width, height);
}

// Nearest-neighbour source index of `x` among `source` samples for `target`.
std::uint32_t nearest(std::uint32_t x, std::uint32_t target, std::uint32_t source) {
  // Both target and source must be at least 1, as the one divides and the other has 1 taken from
  // it. Stretching 2 samples over 4 positions gives 0, 0, 1, 1; shrinking 10 to 4 gives 0, 2, 5,
  // 7.
  const std::uint64_t m = std::uint64_t{x} * source / target;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(source - 1, m));
}

// The division truncates, so 128 scaled by 128 gives 64. A factor of 255 leaves alpha as it was
// and 0 clears it.
std::uint8_t scale_alpha(std::uint8_t alpha, std::uint8_t m) {
  return static_cast<std::uint8_t>(unsigned{alpha} * unsigned{m} / 255);
}

// Rounds half away from zero, saturating to 0..4294967295 (NaN to 0).
std::uint32_t round_u32(float v) {
  const double r = std::round(static_cast<double>(v));
  // Written as a negated comparison so that NaN lands here too. Converting NaN or an out-of-range
  // double to an integer is undefined, so both ends are settled before the cast.
  if (!(r > 0)) return 0;
  if (r >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

std::uint8_t unit_to_byte(float v) {
  // NaN is replaced first because clamp would hand it straight back and the integer cast below
  // needs a finite value.
  const float c = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
  // Rounds half away from zero as std::round does, without its library call
  // (every canvas byte of a press page comes through here): the fraction
  // left by truncating a value in 0..255 is exact.
  const float scaled = c * 255.0f;
  const auto whole = static_cast<std::uint32_t>(scaled);
  // For v = 0.5 the scaled value is 127.5, whole is 127 and the fraction of 0.5 rounds it up to
  // 128.
  const std::uint32_t rounded = whole + (scaled - static_cast<float>(whole) >= 0.5f ? 1u : 0u);
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(rounded, 255));
}

}  // namespace

bool apply_sampled_mask(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                        std::span<const std::uint8_t> mask, std::uint32_t mask_width, std::uint32_t mask_height,
                        std::uint8_t invert) {
  if (!raster_fits(rgba, width, height) || mask_width == 0 || mask_height == 0) return false;
  if (mask.size() < pixel_count(mask_width, mask_height)) return false;
  // The column mapping is the same for every row, so its divisions are done once here and not once
  // a pixel.
  std::vector<std::uint32_t> columns(width);
  for (std::uint32_t x = 0; x < width; ++x) columns[x] = nearest(x, width, mask_width);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* mask_row = mask.data() + std::size_t{nearest(y, height, mask_height)} * mask_width;
    std::uint8_t* row = rgba.data() + std::size_t{4} * width * y;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t& alpha = row[4 * std::size_t{x} + 3];
      // The XOR flips the sample when invert is 255, turning 55 into 200, and leaves it alone when
      // invert is 0.
      alpha = scale_alpha(alpha, static_cast<std::uint8_t>(mask_row[columns[x]] ^ invert));
    }
  }
  return true;
}

// Clears alpha where the stencil bit differs from inverted and leaves colour bytes alone. The
// packed data may be short: pixels whose bit lies past its end keep their alpha.
void apply_stencil_mask(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                        std::span<const std::uint8_t> packed, std::uint32_t mask_width,
                        std::uint32_t mask_height, bool inverted) {
  if (!raster_fits(rgba, width, height) || mask_width == 0 || mask_height == 0) return;
  const std::uint64_t row_bytes = (std::uint64_t{mask_width} + 7) / 8;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint64_t row_start = nearest(y, height, mask_height) * row_bytes;
    std::uint8_t* row = rgba.data() + std::size_t{4} * width * y;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t mx = nearest(x, width, mask_width);
      const std::uint64_t index = row_start + mx / 8;
      if (index >= packed.size()) continue;
      // Bits run from the high end of each byte. Column 10 is in byte 1 of its row, and a shift by
      // 7 - 2 = 5 brings it down to bit 0.
      const bool bit = ((packed[index] >> (7 - mx % 8)) & 1) != 0;
      if (bit == inverted) continue;  // (bit = 0) XOR inverted keeps the pixel
      row[4 * std::size_t{x} + 3] = 0;
    }
  }
}

// Only the first entry decides, so [1 0] is inverted and [0 1] is not. A missing, empty or
// non-numeric array counts as not inverted.
bool stencil_decode_inverted(const PdfObject* decode) {
  if (decode == nullptr) return false;
  const PdfArray* array = decode->as_array();
  if (array == nullptr || array->empty()) return false;
  const PdfObject* first = array->get(0);
  if (first == nullptr) return false;
  if (const double* real = first->as_real()) return *real > 0.5;
  if (const std::int64_t* integer = first->as_integer()) return *integer > 0;
  return false;
}

// Takes one min and max pair per component, so three components need exactly six integers. One bad
// entry or a reversed pair rejects the whole array, so callers get a full set of ranges or none.
std::optional<ColorKeyRanges> parse_color_key_ranges(const PdfArray& mask, std::uint32_t components) {
  if (components == 0 || mask.size() != std::size_t{2} * components) return std::nullopt;
  ColorKeyRanges ranges;
  for (std::size_t c = 0; c < components; ++c) {
    const PdfObject* lo = mask.get(2 * c);
    const PdfObject* hi = mask.get(2 * c + 1);
    const std::int64_t* min = lo ? lo->as_integer() : nullptr;
    const std::int64_t* max = hi ? hi->as_integer() : nullptr;
    if (min == nullptr || max == nullptr || *min < 0 || *min > *max ||
        *max > std::numeric_limits<std::uint32_t>::max()) {
      return std::nullopt;
    }
    ranges.emplace_back(static_cast<std::uint32_t>(*min), static_cast<std::uint32_t>(*max));
  }
  return ranges;
}

// Clears a pixel only when all its components lie inside their ranges, both ends included. With
// 250 to 255 on three components, (252, 255, 250) is cleared and (252, 249, 250) stays. Samples
// are one byte each without row padding, and the number of ranges sets the stride.
bool apply_color_key(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                     std::span<const std::uint8_t> samples, const ColorKeyRanges& ranges) {
  const std::size_t n = ranges.size();
  if (n == 0 || !raster_fits(rgba, width, height)) return false;
  const std::uint64_t pixels = pixel_count(width, height);
  if (samples.size() / n < pixels) return false;
  for (std::uint64_t p = 0; p < pixels; ++p) {
    const std::uint8_t* s = samples.data() + n * p;
    bool keyed = true;
    for (std::size_t c = 0; c < n && keyed; ++c) keyed = s[c] >= ranges[c].first && s[c] <= ranges[c].second;
    if (keyed) rgba[4 * p + 3] = 0;
  }
  return true;
}

bool apply_opacity_channel(std::span<std::uint8_t> rgba, std::span<const std::uint8_t> opacity,
                           bool premultiplied) {
  const std::size_t pixels = rgba.size() / 4;
  // The lengths must match exactly; spare opacity bytes are refused here, unlike in the other mask
  // functions.
  if (opacity.size() != pixels) return false;
  for (std::size_t p = 0; p < pixels; ++p) {
    std::uint8_t* px = rgba.data() + 4 * p;
    const std::uint8_t a = px[3];
    if (premultiplied) {
      for (int c = 0; c < 3; ++c) px[c] = scale_alpha(px[c], a);
    }
    px[3] = scale_alpha(a, opacity[p]);
  }
  return true;
}

void premultiply_rgba(std::span<std::uint8_t> rgba) {
  const std::size_t pixels = rgba.size() / 4;
  for (std::size_t p = 0; p < pixels; ++p) {
    std::uint8_t* px = rgba.data() + 4 * p;
    const std::uint8_t a = px[3];
    // Full alpha would leave the colours as they are, so opaque pixels are passed over.
    if (a == 255) continue;
    px[0] = premultiply_channel(px[0], a);
    px[1] = premultiply_channel(px[1], a);
    px[2] = premultiply_channel(px[2], a);
  }
}

std::array<std::uint8_t, 4> image_mask_fill_pixel(float r, float g, float b, float a) {
  const auto unit = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); };
  const float alpha = unit(a);
  // Colour is multiplied by alpha while still in floats, so each channel is rounded once. Red 0.5
  // at alpha 0.5 gives 63.75 and is stored as 64.
  return {unit_to_byte(unit(r) * alpha), unit_to_byte(unit(g) * alpha), unit_to_byte(unit(b) * alpha),
          unit_to_byte(alpha)};
}

PdfResult<std::vector<std::uint8_t>> build_image_mask_raster(std::span<const std::uint8_t> packed,
                                                             std::uint32_t width, std::uint32_t height,
                                                             bool paint_zero_samples,
                                                             const std::array<std::uint8_t, 4>& fill) {
  const std::uint64_t row_bytes = (std::uint64_t{width} + 7) / 8;
  // Each row starts on a whole byte: a width of 10 takes 2 bytes a row, so 3 rows need 6. Longer
  // input is accepted and its tail ignored.
  const std::uint64_t expected = row_bytes * height;
  if (packed.size() < expected) {
    return PdfError::image_error(
        fmt::format("ImageMask stream too short: {} bytes for {}x{} (expected {})", packed.size(), width, height,
                    expected));
  }
  // 4·W·H fits 64 bits for any 32-bit W and H.
  const std::uint64_t bytes = 4 * pixel_count(width, height);
  std::vector<std::uint8_t> raster;
  // The cap is tested first, so a request above it does not reach the allocator. The zeroed buffer
  // matters: samples that are not painted are skipped below and must already be transparent.
  if (bytes > kMaxImageMaskRasterBytes || !try_resize_zeroed(raster, static_cast<std::size_t>(bytes))) {
    return PdfError::image_error(fmt::format("Unable to allocate {} ImageMask bytes", bytes));
  }
  const std::uint8_t paint_bit = paint_zero_samples ? 0 : 1;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* in = packed.data() + row_bytes * y;
    std::uint8_t* out = raster.data() + std::size_t{4} * width * y;
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto s = static_cast<std::uint8_t>((in[x / 8] >> (7 - x % 8)) & 1);
      if (s == paint_bit) std::copy(fill.begin(), fill.end(), out + 4 * std::size_t{x});
    }
  }
  return raster;
}

Matrix image_to_device_transform(const Matrix& device, std::uint32_t width, std::uint32_t height) {
  // Turns pixel positions counted from the top into the unit square whose y runs upward. For a
  // 200x100 image, pixel (0, 0) goes to (0, 1) and (200, 100) to (1, 0). Both sizes must be
  // non-zero.
  const Matrix to_unit{1.0f / static_cast<float>(width), 0, 0, -1.0f / static_cast<float>(height), 0, 1};
  return Matrix::multiply(to_unit, device);
}

// Measures how much each device axis is stretched, with rotation included, so a quarter turn with
// c = 2 counts as an x scale of 2. One axis at 1 or above is enough for bicubic.
SampleFilter image_filter_quality(const Matrix& t) {
  const float x_scale = std::hypot(t.a, t.c);
  const float y_scale = std::hypot(t.b, t.d);
  return x_scale >= 1 || y_scale >= 1 ? SampleFilter::kBicubic : SampleFilter::kBilinear;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> image_reduction_size(const Matrix& t, std::uint32_t width,
                                                                            std::uint32_t height) {
  // Only upright images shrink here; the rasteriser filters all others.
  constexpr float kSkewTolerance = 0.0001f;
  constexpr float kReduceBelow = 0.9f;
  if (std::abs(t.c) > kSkewTolerance || std::abs(t.b) > kSkewTolerance) return std::nullopt;
  // The negated comparisons reject NaN along with mirrored and zero scales.
  if (!(t.a > 0) || !(t.d > 0)) return std::nullopt;
  // One axis below 0.9 is enough, and both are then sized from the matrix. A 100x100 image at 0.5
  // by 2 yields 50x200, so the other side may grow.
  if (!(t.a < kReduceBelow || t.d < kReduceBelow)) return std::nullopt;
  // At least one pixel is kept a side: 100 pixels at a scale of 0.001 round to 0 and are raised to
  // 1.
  return std::pair{std::max<std::uint32_t>(1, round_u32(t.a * static_cast<float>(width))),
                   std::max<std::uint32_t>(1, round_u32(t.d * static_cast<float>(height)))};
}

}  // namespace vostrel::pdf
