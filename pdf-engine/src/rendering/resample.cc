/*
 * Resizes 8-bit rasters with a tent filter, in fixed point and in two passes. triangle_taps is run
 * once per axis and gives each destination position its first source sample and a run of integer
 * weights. The resample template then applies the row taps into a middle buffer and the column
 * taps from there into the result; the two public functions instantiate it for four channels and
 * for one. Bad sizes, exceeded limits and failed allocations all come back as an empty optional.
 */
#include "pdf_engine/resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "rendering/resample_alloc.h"

namespace vostrel::pdf {
namespace {

// Fixed-point 1.0; the weights of every tap add up to exactly this.
constexpr std::int32_t kOne = std::int32_t{1} << kResampleWeightBits;
constexpr std::int32_t kHalf = kOne >> 1;

// Adding half before the shift rounds to nearest. As the weights total kOne, a flat area of 255
// comes out as exactly 255.
std::uint8_t round_weighted(std::int32_t sum) {
  return static_cast<std::uint8_t>(std::clamp((sum + kHalf) >> kResampleWeightBits, 0, 255));
}

}  // namespace

// One tap per destination sample, or none when either length is zero. Each tap's window lies
// inside the source, so callers can index without bounds checks.
std::vector<ResampleTap> triangle_taps(std::uint32_t source_length, std::uint32_t destination_length) {
  std::vector<ResampleTap> taps;
  if (source_length == 0 || destination_length == 0) return taps;
  taps.resize(destination_length);
  const double scale = static_cast<double>(destination_length) / static_cast<double>(source_length);
  // Shrinking widens the tent to cover all the source samples that merge; enlarging keeps it at
  // one sample either side. For 4 to 2 the support is 2, for 2 to 4 it is 1.
  const double filter_scale = std::min(scale, 1.0);
  const double support = 1.0 / filter_scale;
  const auto last = static_cast<std::int64_t>(source_length) - 1;
  std::vector<double> raw;
  for (std::uint32_t i = 0; i < destination_length; ++i) {
    // Pixel centres sit at half positions, hence the 0.5 here and in the weight below. For 4 to 2,
    // destination 0 is centred at source position 1.0.
    const double center = (static_cast<double>(i) + 0.5) / scale;
    const std::int64_t lo = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(center - support)));
    const std::int64_t hi = std::min<std::int64_t>(last, static_cast<std::int64_t>(std::ceil(center + support)));
    raw.clear();
    double total = 0;
    for (std::int64_t j = lo; j <= hi; ++j) {
      // For 4 to 2 at centre 1.0 the samples 0 to 3 weigh 0.75, 0.75, 0.25 and 0. The last is
      // trimmed and the rest, divided by their total 1.75, become 3/7, 3/7 and 1/7.
      const double w = std::max(0.0, 1.0 - std::abs(static_cast<double>(j) + 0.5 - center) * filter_scale);
      raw.push_back(w);
      total += w;
    }
    // Drop zero weights at both ends so the window is as narrow as the tent.
    std::size_t begin = 0;
    std::size_t end = raw.size();
    while (begin < end && raw[begin] <= 0) ++begin;
    while (end > begin && raw[end - 1] <= 0) --end;
    ResampleTap& tap = taps[i];
    if (begin == end) {
      // Unreachable for a tent centred inside the source; nearest sample then.
      tap.first = static_cast<std::uint32_t>(std::clamp<std::int64_t>(static_cast<std::int64_t>(center), 0, last));
      tap.weights = {kOne};
      continue;
    }
    // raw starts at lo, so the number of trimmed leading entries is added to keep the first weight
    // on its own sample.
    tap.first = static_cast<std::uint32_t>(lo + static_cast<std::int64_t>(begin));
    std::int32_t fixed_total = 0;
    std::size_t largest = 0;
    for (std::size_t k = begin; k < end; ++k) {
      const auto w = static_cast<std::int32_t>(std::lround(raw[k] / total * kOne));
      tap.weights.push_back(w);
      fixed_total += w;
      // An index into tap.weights, not raw; on a tie the earlier weight stays.
      if (w > tap.weights[largest]) largest = tap.weights.size() - 1;
    }
    // Rounding leaves the sum a little off one; the largest weight absorbs it.
    tap.weights[largest] += kOne - fixed_total;
    // Weights too small for the fixed point are dropped at both ends.
    std::size_t lead = 0;
    while (tap.weights[lead] == 0) ++lead;
    while (tap.weights.back() == 0) tap.weights.pop_back();
    // Both trimming loops stop because the weights sum to kOne, so at least one is nonzero. first
    // then moves by the same count, or the weights would slide onto the wrong samples.
    tap.weights.erase(tap.weights.begin(), tap.weights.begin() + static_cast<std::ptrdiff_t>(lead));
    tap.first += static_cast<std::uint32_t>(lead);
  }
  return taps;
}

namespace {

template <std::uint32_t kChannels>
std::optional<std::vector<std::uint8_t>> resample(std::span<const std::uint8_t> source, std::uint32_t source_width,
                                                  std::uint32_t source_height, std::uint32_t width,
                                                  std::uint32_t height) {
  if (source_width == 0 || source_height == 0 || width == 0 || height == 0) return std::nullopt;
  // Starting from a 64-bit factor keeps these products from being computed in 32 bits.
  const std::uint64_t source_bytes = std::uint64_t{kChannels} * source_width * source_height;
  // Rows first: that pass runs over contiguous bytes of the whole source and
  // vectorises; the column pass then sees only the destination's rows.
  const std::uint64_t middle_bytes = std::uint64_t{kChannels} * source_width * height;
  const std::uint64_t result_bytes = std::uint64_t{kChannels} * width * height;
  // The source must be tightly packed, with no row padding; a longer buffer is refused as well as
  // a shorter one.
  if (source.size() != source_bytes) return std::nullopt;
  // The limits are those of the four-byte raster whatever the channels, so
  // a grey raster is reduced exactly when its colour form would be.
  if (std::uint64_t{4} * source_width * height > kResampleMaxBytes ||
      std::uint64_t{4} * width * height > kResampleMaxBytes)
    return std::nullopt;

  // Taps depend only on the two lengths, so one set serves all rows and one all columns.
  const std::vector<ResampleTap> columns = triangle_taps(source_width, width);
  const std::vector<ResampleTap> rows = triangle_taps(source_height, height);
  std::vector<std::uint8_t> middle;
  std::vector<std::uint8_t> result;
  std::vector<std::int32_t> sums;
  const std::size_t source_stride = std::size_t{kChannels} * source_width;
  // Reducing 4x4 to 2x2 in four channels takes 32 middle bytes, 16 result bytes and 16 sums, one
  // sum per byte of a source row.
  if (!try_resize_zeroed(middle, static_cast<std::size_t>(middle_bytes)) ||
      !try_resize_zeroed(result, static_cast<std::size_t>(result_bytes)) ||
      !try_resize_zeroed(sums, source_stride)) {
    return std::nullopt;
  }

  // Row pass: each output row is a weighted sum of whole source rows. Bytes combine only with the
  // same byte offset in other rows, so channels need no separate handling.
  for (std::uint32_t y = 0; y < height; ++y) {
    const ResampleTap& tap = rows[y];
    // The sums are reused between rows and must be cleared, or the previous row would leak in.
    std::fill(sums.begin(), sums.end(), 0);
    for (std::size_t k = 0; k < tap.weights.size(); ++k) {
      const std::int32_t w = tap.weights[k];
      const std::uint8_t* in = source.data() + (tap.first + k) * source_stride;
      for (std::size_t c = 0; c < source_stride; ++c) sums[c] += w * in[c];
    }
    std::uint8_t* out = middle.data() + y * source_stride;
    for (std::size_t c = 0; c < source_stride; ++c) out[c] = round_weighted(sums[c]);
  }
  const std::size_t stride = std::size_t{kChannels} * width;
  // Column pass: neighbouring pixels are mixed here, so each channel has its own sum and the input
  // advances by a whole pixel per weight.
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* in = middle.data() + y * source_stride;
    std::uint8_t* out = result.data() + y * stride;
    for (std::uint32_t x = 0; x < width; ++x) {
      const ResampleTap& tap = columns[x];
      // Offsets are in bytes, so the tap's pixel index is multiplied by the channel count.
      const std::uint8_t* px = in + std::size_t{kChannels} * tap.first;
      std::int32_t s[kChannels] = {};
      for (const std::int32_t w : tap.weights) {
        for (std::uint32_t c = 0; c < kChannels; ++c) s[c] += w * px[c];
        px += kChannels;
      }
      for (std::uint32_t c = 0; c < kChannels; ++c) out[kChannels * x + c] = round_weighted(s[c]);
    }
  }
  return result;
}

}  // namespace

// Four interleaved bytes per pixel, all filtered alike; no channel is treated as alpha or used to
// weight the others.
std::optional<std::vector<std::uint8_t>> resample_triangle(std::span<const std::uint8_t> source,
                                                           std::uint32_t source_width,
                                                           std::uint32_t source_height, std::uint32_t width,
                                                           std::uint32_t height) {
  return resample<4>(source, source_width, source_height, width, height);
}

// One byte per pixel, with the same taps and rounding as the four-channel form, so a grey raster
// matches any single channel holding the same values.
std::optional<std::vector<std::uint8_t>> resample_triangle_gray(std::span<const std::uint8_t> source,
                                                                std::uint32_t source_width,
                                                                std::uint32_t source_height, std::uint32_t width,
                                                                std::uint32_t height) {
  return resample<1>(source, source_width, source_height, width, height);
}

}  // namespace vostrel::pdf
