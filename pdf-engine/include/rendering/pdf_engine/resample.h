// Separable triangle-filter resampling of 8-bit four-channel rasters.
//
// The filter has support 1 at the destination's scale: when reducing, each
// destination sample averages every source sample under a tent as wide as two
// destination samples measured in source samples, so no source sample is
// skipped. The four channels are treated alike and never multiplied or
// divided by alpha, so premultiplied input stays premultiplied (a colour never
// exceeds its alpha after resampling: the weights are non-negative and sum to
// one, and both are rounded by the same rule). Windows that reach past an edge
// are cut at the edge and renormalised, so an edge sample is an average of
// source samples only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vostrel::pdf {

// Weights are fixed point with this many fraction bits; each list sums to
// exactly 1 << kResampleWeightBits.
inline constexpr int kResampleWeightBits = 14;

// The source window of one destination sample: `first` is the first source
// index, `weights` one fixed-point weight per source index from there on.
struct ResampleTap {
  std::uint32_t first = 0;
  std::vector<std::int32_t> weights;
};

// The taps of every destination index, for resampling `source_length`
// samples to `destination_length` samples. Both must be at least 1, else the
// result is empty.
std::vector<ResampleTap> triangle_taps(std::uint32_t source_length, std::uint32_t destination_length);

// Resamples a row-major raster of 4-byte pixels, `source_width` ×
// `source_height`, to `width` × `height`. Returns nothing when a size is 0,
// when `source` does not hold exactly 4 × width × height bytes, or when the
// working buffers would pass kResampleMaxBytes; the caller then draws the
// raster unreduced.
std::optional<std::vector<std::uint8_t>> resample_triangle(std::span<const std::uint8_t> source,
                                                           std::uint32_t source_width,
                                                           std::uint32_t source_height, std::uint32_t width,
                                                           std::uint32_t height);

// The same for one grey byte a pixel, with the limits of the four-byte
// raster of the same size: the grey result is each channel of the four-byte
// one, so an opaque grey image may be reduced before it is widened.
std::optional<std::vector<std::uint8_t>> resample_triangle_gray(std::span<const std::uint8_t> source,
                                                                std::uint32_t source_width,
                                                                std::uint32_t source_height, std::uint32_t width,
                                                                std::uint32_t height);

// The largest raster, source, intermediate or result, the resampler builds:
// a page pixmap is capped at 2^28 pixels, so no reduction for it needs more.
inline constexpr std::uint64_t kResampleMaxBytes = std::uint64_t{1} << 30;

}  // namespace vostrel::pdf
