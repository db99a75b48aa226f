/*
 * Turns the area a paint may reach, in device coordinates, into whole-pixel bounds, and copies or
 * clears raster bytes within such bounds. pixel_box_of rounds outward and clamps to the page;
 * copy_box packs the box's rows tightly, one after another, while zero_box clears the same bytes
 * in place. Both treat the raster as rows of page_width pixels without padding, and a box that
 * does not fit yields an empty copy or no change.
 */
#include "pdf_engine/pixel_box.h"

#include <algorithm>
#include <cmath>

namespace vostrel::pdf {
namespace {

// Anti-aliasing can reach a pixel past the box edge; two pixels of margin
// keep the box conservative.
constexpr double kBoxMarginPixels = 2;

bool finite_box(const DeviceBox& b) {
  return std::isfinite(b.min_x) && std::isfinite(b.min_y) && std::isfinite(b.max_x) &&
         std::isfinite(b.max_y);
}

// [lo, hi) of whole pixels covering [min, max] plus the margin, in 0..side.
std::pair<std::uint32_t, std::uint32_t> span_of(double min, double max, std::uint32_t side) {
  const double s = side;
  const double lo = std::clamp(std::floor(min) - kBoxMarginPixels, 0.0, s);
  // The lower limit is lo, not 0, so a box wholly off the page comes out empty instead of
  // reversed: with side 100, 200 to 210 gives [100, 100). Within the page, 10.4 to 12.1 gives [8,
  // 15).
  const double hi = std::clamp(std::ceil(max) + kBoxMarginPixels, lo, s);
  return {static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(hi)};
}

}  // namespace

PixelBox pixel_box_of(std::uint32_t width, std::uint32_t height,
                      const std::optional<DeviceBox>& reach) {
  // An unknown or non-finite reach counts as the whole page: more pixels than needed, but none
  // missed, and no NaN gets as far as the integer casts.
  if (!reach || !finite_box(*reach)) return {0, 0, width, height};
  const auto [x0, x1] = span_of(reach->min_x, reach->max_x, width);
  const auto [y0, y1] = span_of(reach->min_y, reach->max_y, height);
  return {x0, y0, x1, y1};
}

std::vector<std::uint8_t> copy_box(std::span<const std::uint8_t> raster, std::uint32_t page_width,
                                   const PixelBox& box, std::size_t bytes) {
  const std::size_t stride = std::size_t{page_width} * bytes;
  if (box.x1 > page_width || raster.size() < std::size_t{box.y1} * stride) return {};
  std::vector<std::uint8_t> out(box.area() * bytes);
  const std::size_t row = std::size_t{box.width()} * bytes;
  for (std::uint32_t y = box.y0; y < box.y1; ++y) {
    const auto from =
        raster.begin() + static_cast<std::ptrdiff_t>(y * stride + std::size_t{box.x0} * bytes);
    std::copy(from, from + static_cast<std::ptrdiff_t>(row),
              out.begin() + static_cast<std::ptrdiff_t>((y - box.y0) * row));
  }
  return out;
}

void zero_box(std::span<std::uint8_t> raster, std::uint32_t page_width, const PixelBox& box,
              std::size_t bytes) {
  const std::size_t stride = std::size_t{page_width} * bytes;
  if (box.x1 > page_width || raster.size() < std::size_t{box.y1} * stride) return;
  const std::size_t row = std::size_t{box.width()} * bytes;
  for (std::uint32_t y = box.y0; y < box.y1; ++y) {
    const auto from =
        raster.begin() + static_cast<std::ptrdiff_t>(y * stride + std::size_t{box.x0} * bytes);
    std::fill(from, from + static_cast<std::ptrdiff_t>(row), std::uint8_t{0});
  }
}

}  // namespace vostrel::pdf
