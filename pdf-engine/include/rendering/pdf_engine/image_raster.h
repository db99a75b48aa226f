// The 8-bit arithmetic that turns a decoded image into the raster the
// rasteriser draws: its masks (sampled, stencil, colour key, opacity channel),
// premultiplication, the stencil raster of an image mask, and the transform,
// filter and reduction choices of image drawing.
//
// Rasters are row-major 4-byte pixels with alpha in byte 3; the colour bytes
// are not looked at except to premultiply them, so R, G, B, A and B, G, R, A
// buffers are handled alike. Every function checks its buffer sizes and
// leaves the raster untouched when they do not fit.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "pdf_engine/error.h"
#include "pdf_engine/object.h"
#include "pdf_engine/operator.h"

namespace vostrel::pdf {

// An image-mask raster of more bytes than this is refused: the packed samples
// of a JBIG2 mask are capped at the same 256 MiB, and a page needs no larger
// stencil.
inline constexpr std::uint64_t kMaxImageMaskRasterBytes = 268'435'456;

// alpha ← ⌊alpha × (mask ^ invert) / 255⌋ with the mask (`mask_width` ×
// `mask_height`, one grey byte a pixel) sampled nearest-neighbour at
// (min(MW − 1, ⌊x·MW/W⌋), min(MH − 1, ⌊y·MH/H⌋)). False, raster untouched,
// when a size is 0 or a buffer is too short.
bool apply_sampled_mask(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                        std::span<const std::uint8_t> mask, std::uint32_t mask_width, std::uint32_t mask_height,
                        std::uint8_t invert);

// A 1-bit stencil (rows of ⌈MW/8⌉ bytes, most significant bit first) sampled
// nearest-neighbour: a pixel keeps its alpha when (bit = 0) XOR `inverted`,
// else its alpha becomes 0. Pixels whose byte lies beyond `packed` keep
// their alpha.
void apply_stencil_mask(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                        std::span<const std::uint8_t> packed, std::uint32_t mask_width,
                        std::uint32_t mask_height, bool inverted);

// True when a /Decode array's first element is a Real above 0.5 or an
// Integer above 0: the stencil then masks out its 0 samples.
bool stencil_decode_inverted(const PdfObject* decode);

// One (min, max) pair per colour component.
using ColorKeyRanges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The pairs of a colour-key /Mask array for `components` components: exactly
// 2 × components direct Integers, 0 ≤ min ≤ max each. Nothing when
// malformed or when `components` is 0.
std::optional<ColorKeyRanges> parse_color_key_ranges(const PdfArray& mask, std::uint32_t components);

// Every pixel whose `ranges.size()` samples (one byte each, pixel-interleaved
// in `samples`) all lie in their ranges gets alpha 0. False, raster
// untouched, when `samples` holds fewer than components × W × H bytes.
bool apply_color_key(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                     std::span<const std::uint8_t> samples, const ColorKeyRanges& ranges);

// Applies a JPEG 2000 opacity channel (one byte a pixel): colours first scaled
// by alpha when `premultiplied`, then alpha ← ⌊alpha × opacity / 255⌋. False,
// raster untouched, when `opacity` does not hold exactly W × H bytes.
bool apply_opacity_channel(std::span<std::uint8_t> rgba, std::span<const std::uint8_t> opacity,
                           bool premultiplied);

// c ← round(c × a / 255) for every pixel of alpha below 255.
void premultiply_rgba(std::span<std::uint8_t> rgba);

// One premultiplied byte: round(c × a / 255) without division.
constexpr std::uint8_t premultiply_channel(std::uint8_t c, std::uint8_t a) {
  const unsigned t = unsigned{c} * unsigned{a};
  return static_cast<std::uint8_t>((t + ((t + 128) >> 8) + 128) >> 8);
}

// The premultiplied pixel (R, G, B, A) an image mask paints, from a fill
// colour whose components are clamped to 0..1 (NaN to 0).
std::array<std::uint8_t, 4> image_mask_fill_pixel(float r, float g, float b, float a);

// The W × H raster of an image mask: `fill` (4 bytes) where sample s of the
// packed rows (⌈W/8⌉ bytes each) satisfies (s = 0) == `paint_zero_samples`,
// transparent elsewhere. Errors: "ImageMask stream too short: {} bytes for
// {}x{} (expected {})" when `packed` holds fewer than ⌈W/8⌉ × H bytes, and
// "Unable to allocate {} ImageMask bytes" when 4 × W × H passes
// kMaxImageMaskRasterBytes or memory cannot be had.
PdfResult<std::vector<std::uint8_t>> build_image_mask_raster(std::span<const std::uint8_t> packed,
                                                             std::uint32_t width, std::uint32_t height,
                                                             bool paint_zero_samples,
                                                             const std::array<std::uint8_t, 4>& fill);

// device · translate(0, 1) · scale(1/W, −1/H): image pixel (x, y) to the unit
// square's (x/W, 1 − y/H), then to the device; the first row lands on top.
// How a raster is sampled when drawn through a transform.
enum class SampleFilter : std::uint8_t { kNearest, kBilinear, kBicubic };

Matrix image_to_device_transform(const Matrix& device, std::uint32_t width, std::uint32_t height);

// Bicubic when the transform magnifies along either axis (√(a² + c²) or
// √(b² + d²) at least 1), else bilinear.
SampleFilter image_filter_quality(const Matrix& image_to_device);

// The device size an upright (no skew beyond 0.0001, positive scales) image
// shown at less than 0.9 device pixels per sample along an axis is reduced
// to before drawing; nothing for every other transform.
std::optional<std::pair<std::uint32_t, std::uint32_t>> image_reduction_size(const Matrix& image_to_device,
                                                                            std::uint32_t width,
                                                                            std::uint32_t height);

}  // namespace vostrel::pdf
