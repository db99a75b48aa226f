#pragma once
// Painting finished paths and the clips they declare.

#include <cstdint>
#include <optional>
#include <vector>

#include "pdf_engine/canvas.h"
#include "pdf_engine/graphics_state.h"
#include "pdf_engine/operator.h"
#include "pdf_engine/page_renderer.h"
#include "pdf_engine/pixel_box.h"

namespace vostrel::pdf {

struct PathRasterizer {
  // Fill or stroke with the state's colour, alpha and blend mode; the four
  // non-separable modes through a scratch pixmap.
  static void fill_path(Pixmap& target, const Path& path, const Matrix& device, const GraphicsState& state,
                        FillRule rule, const Mask* clip);
  static void stroke_path(Pixmap& target, const Path& path, const Matrix& device, const GraphicsState& state,
                          const Mask* clip);
};

// One paint's coverage over the box of pixels it can reach (it is zero
// elsewhere): box.area() bytes, row after row.
struct PaintCoverage {
  PixelBox box;
  std::vector<std::uint8_t> bytes;
};

// The coverage of a path on the renderer's CMYK canvas within `box`, which
// must hold every pixel the path reaches; none without a canvas.
std::optional<PaintCoverage> fill_coverage_mask(PageRenderer& renderer, const Path& path, const Matrix& device,
                                                FillRule rule, const Mask* clip, const PixelBox& box);
std::optional<PaintCoverage> stroke_coverage_mask(PageRenderer& renderer, const Path& path, const Matrix& device,
                                                  const GraphicsState& state, const Mask* clip,
                                                  const PixelBox& box);

// a × b / 255 rounded to nearest, for every pair of bytes.
inline std::uint8_t multiply_coverage(std::uint8_t a, std::uint8_t b) {
  const unsigned c = unsigned{a} * b + 128;
  return static_cast<std::uint8_t>((c + (c >> 8)) >> 8);
}

// Narrows the top clip entry with the pending clip (which is always taken
// out of its slot). A clip whose device bounds are not finite or exceed
// 5e8 is skipped with a debug record.
void apply_pending_clip(std::optional<PendingClip>& pending, ClipEntry& top, std::uint32_t width,
                        std::uint32_t height, const Matrix& base, const GraphicsState& state);

}  // namespace vostrel::pdf
