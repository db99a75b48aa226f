/*
 * Supplies the arithmetic for placing a pattern cell: reading its number arrays, mapping its box
 * to the device, finding the tiles that reach an area and averaging its colour. The functions
 * share no state. NaN and out-of-range values are absorbed in the box and index calculations, so
 * callers test the resulting box for finiteness and the range for its count.
 */
#include "pdf_engine/tiling_cell.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vostrel::pdf {
namespace {

// Casting an out-of-range double to an integer is undefined, so the value is clamped first; NaN
// becomes 0.
std::int32_t saturate_i32(double v) {
  if (std::isnan(v)) return 0;
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(v, lo, hi));
}

}  // namespace

// Reads the first n entries and ignores extra ones; one non-numeric entry rejects the whole array.
std::optional<std::vector<float>> read_number_array(const PdfDictionary& dictionary, std::string_view key,
                                                    std::size_t n) {
  const PdfObject* value = dictionary.get(key);
  if (value == nullptr) return std::nullopt;
  const PdfArray* array = value->as_array();
  if (array == nullptr || array->size() < n) return std::nullopt;
  std::vector<float> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const PdfObject* entry = array->get(i);
    if (entry == nullptr) return std::nullopt;
    if (const std::int64_t* integer = entry->as_integer()) {
      out.push_back(static_cast<float>(*integer));
    } else if (const double* real = entry->as_real()) {
      out.push_back(static_cast<float>(*real));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// A mean of 50 under mean alpha 100 gives 127.5, cut to 127.
std::uint8_t unpremultiply_mean_channel(std::uint8_t mean_alpha, std::uint64_t pixel_count,
                                        std::uint64_t channel_sum) {
  if (mean_alpha == 0 || pixel_count == 0) return 0;
  const std::uint64_t mean = channel_sum / pixel_count;
  const double straight = static_cast<double>(mean) * 255.0 / static_cast<double>(mean_alpha);
  return static_cast<std::uint8_t>(std::clamp(straight, 0.0, 255.0));
}

// Both ends are inclusive; widening to 64 bits keeps the difference from overflowing.
std::uint64_t TileIndexRange::count() const {
  if (last < first) return 0;
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(last) - static_cast<std::int64_t>(first)) + 1;
}

// Area 0 to 100 with cell and step 10 at origin 0 gives -1 to 10, borderline tiles included. A
// negative step swaps the two quotients, hence the min and max.
TileIndexRange tile_index_range(float lo, float hi, float cell_size, float origin, float step) {
  const float a0 = (lo - cell_size - origin) / step;
  const float a1 = (hi - origin) / step;
  // std::min/max would pass a NaN through in one order only; fmin/fmax drop it.
  return {saturate_i32(std::floor(static_cast<double>(std::fmin(a0, a1)))),
          saturate_i32(std::ceil(static_cast<double>(std::fmax(a0, a1))))};
}

std::array<float, 4> cell_device_box(const std::array<float, 4>& bbox, const Matrix& transform) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::array<float, 4> box{nan, nan, nan, nan};
  const float xs[2] = {bbox[0], bbox[2]};
  const float ys[2] = {bbox[1], bbox[3]};
  for (const float x : xs) {
    for (const float y : ys) {
      const float dx = x * transform.a + y * transform.c + transform.e;
      const float dy = x * transform.b + y * transform.d + transform.f;
      // fmin/fmax keep the other value when one is NaN.
      box[0] = std::fmin(box[0], dx);
      box[1] = std::fmin(box[1], dy);
      box[2] = std::fmax(box[2], dx);
      box[3] = std::fmax(box[3], dy);
    }
  }
  return box;
}

}  // namespace vostrel::pdf
