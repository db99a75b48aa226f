#pragma once
// The rectangle of page pixels one paint can reach, and copies of a raster
// restricted to it: the post-paint pass visits and copies only these pixels.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "pdf_engine/guarded_draw.h"

namespace vostrel::pdf {

// The pixels of a width × height page that a paint inside `reach` (device
// space) can touch, anti-aliasing included; the whole page without a reach
// or with a non-finite one.
PixelBox pixel_box_of(std::uint32_t width, std::uint32_t height,
                      const std::optional<DeviceBox>& reach);

// The box's pixels of a raster with `page_width` pixels a row and `bytes`
// bytes a pixel, row after row; empty when the raster is too small for the box.
std::vector<std::uint8_t> copy_box(std::span<const std::uint8_t> raster, std::uint32_t page_width,
                                   const PixelBox& box, std::size_t bytes);

// Zeroes the box's pixels of such a raster (nothing when it is too small).
void zero_box(std::span<std::uint8_t> raster, std::uint32_t page_width, const PixelBox& box,
              std::size_t bytes);

// Calls visit(page_pixel, box_pixel) for every pixel of the box, row by
// row; both are pixel indices (page_pixel into the page, box_pixel into a
// copy_box copy).
template <typename Visit>
void for_each_box_pixel(std::uint32_t page_width, const PixelBox& box, Visit visit) {
  std::size_t k = 0;
  for (std::uint32_t y = box.y0; y < box.y1; ++y) {
    const std::size_t row = std::size_t{y} * page_width;
    for (std::uint32_t x = box.x0; x < box.x1; ++x, ++k) visit(row + x, k);
  }
}

// Calls visit(page_pixel, box_pixel) for every pixel of the box whose
// `bytes` bytes in `page` (page_width pixels a row) differ from `copy` (its
// copy_box copy); nothing when the copy has another size. Equal rows and
// runs are skipped whole: a paint changes few of the pixels it can reach.
template <typename Visit>
void for_each_changed_pixel(std::span<const std::uint8_t> page, std::span<const std::uint8_t> copy,
                            std::uint32_t page_width, const PixelBox& box, std::size_t bytes,
                            Visit visit) {
  constexpr std::uint32_t kRun = 16;
  const std::size_t stride = std::size_t{page_width} * bytes;
  if (box.x1 > page_width || page.size() < std::size_t{box.y1} * stride ||
      copy.size() != box.area() * bytes || box.area() == 0)
    return;
  const std::size_t row = std::size_t{box.width()} * bytes;
  for (std::uint32_t y = box.y0; y < box.y1; ++y) {
    const std::uint8_t* now = page.data() + y * stride + std::size_t{box.x0} * bytes;
    const std::uint8_t* was = copy.data() + (y - box.y0) * row;
    if (std::memcmp(now, was, row) == 0) continue;
    const std::size_t page_row = std::size_t{y} * page_width + box.x0;
    const std::size_t box_row = std::size_t{y - box.y0} * box.width();
    for (std::uint32_t x = 0; x < box.width(); x += kRun) {
      const std::uint32_t n = std::min(kRun, box.width() - x);
      if (std::memcmp(now + x * bytes, was + x * bytes, n * bytes) == 0) continue;
      for (std::uint32_t i = x; i < x + n; ++i) {
        if (std::memcmp(now + i * bytes, was + i * bytes, bytes) != 0)
          visit(page_row + i, box_row + i);
      }
    }
  }
}

}  // namespace vostrel::pdf
