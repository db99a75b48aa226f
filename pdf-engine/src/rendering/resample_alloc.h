// Fallible buffer sizing for rasters whose size comes from the file.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace vostrel::pdf {

// Resizes `buffer` to `size` zeroed elements; false, with `buffer` left empty,
// when memory cannot be had. The exception never leaves this function.
template <typename T>
bool try_resize_zeroed(std::vector<T>& buffer, std::size_t size) {
  try {
    buffer.assign(size, T{});
    return true;
  } catch (const std::bad_alloc&) {
    buffer = {};
    return false;
  }
}

}  // namespace vostrel::pdf
