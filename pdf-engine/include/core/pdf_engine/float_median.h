#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "pdf_engine/float_util.h"

namespace vostrel::pdf {

// The upper middle of `v`: the element at index size / 2 once ordered by
// `compare_f32` (NaN above every number). `v` must not be empty.
inline float upper_median_f32(std::vector<float> v) {
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end(), [](float a, float b) { return compare_f32(a, b) < 0; });
  return *mid;
}

}  // namespace vostrel::pdf
