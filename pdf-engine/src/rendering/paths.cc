#include "pdf_engine/paths.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "pdf_engine/guarded_draw.h"
#include "pdf_engine/log.h"
#include "pdf_engine/object.h"
#include "pdf_engine/painters.h"

namespace vostrel::pdf {

namespace {

template <class Draw>
void paint_with_blend(Pixmap& target, const std::string& blend, Draw draw) {
  const auto mode = non_separable_mode(blend);
  if (!mode) {
    draw(target, std::string_view(blend));
    return;
  }
  auto scratch = Pixmap::create(target.width(), target.height());
  if (!scratch.ok()) {
    draw(target, std::string_view("Normal"));
    return;
  }
  draw(*scratch, std::string_view("Normal"));
  blend_nonseparable(target.bytes(), scratch->bytes(), *mode);
}

}  // namespace

void PathRasterizer::fill_path(Pixmap& target, const Path& path, const Matrix& device, const GraphicsState& state,
                               FillRule rule, const Mask* clip) {
  paint_with_blend(target, state.blend_mode, [&](Pixmap& into, std::string_view blend) {
    fill_path_guarded(into, path, make_fill_paint(state, blend), rule, device, clip);
  });
}

void PathRasterizer::stroke_path(Pixmap& target, const Path& path, const Matrix& device, const GraphicsState& state,
                                 const Mask* clip) {
  const StrokeSettings stroke = stroke_settings(state);
  paint_with_blend(target, state.blend_mode, [&](Pixmap& into, std::string_view blend) {
    stroke_path_guarded(into, path, make_stroke_paint(state, blend), stroke, device, clip);
  });
}

namespace {

bool has_canvas(const PageRenderer& renderer) {
  return renderer.surface && renderer.surface->has_canvas() && renderer.surface->width != 0 &&
         renderer.surface->height != 0;
}

}  // namespace

std::optional<PaintCoverage> fill_coverage_mask(PageRenderer& renderer, const Path& path, const Matrix& device,
                                                FillRule rule, const Mask* clip, const PixelBox& box) {
  if (!has_canvas(renderer)) return std::nullopt;
  const std::uint32_t w = renderer.surface->width;
  // Rows of a multiple of four bytes let cairo draw in the mask itself
  // instead of a padded copy; the columns past the page are never read.
  const std::uint32_t padded = (w + 3) / 4 * 4;
  Mask& scratch = renderer.coverage_scratch;
  if (scratch.width != padded || scratch.height != renderer.surface->height) {
    auto mask = Mask::create(padded, renderer.surface->height);
    if (!mask.ok()) return std::nullopt;
    scratch = std::move(mask).value();
  }
  fill_mask_path(scratch, path, rule, device);
  PaintCoverage out{box, copy_box(scratch.bytes, padded, box, 1)};
  PixelBox drawn = box;
  if (drawn.x1 == w) drawn.x1 = padded;
  zero_box(scratch.bytes, padded, drawn, 1);
  if (out.bytes.size() != box.area()) return std::nullopt;
  if (clip != nullptr) {
    const std::size_t n = clip->bytes.size();
    for_each_box_pixel(w, box, [&](std::size_t i, std::size_t k) {
      if (i < n) out.bytes[k] = std::min(out.bytes[k], clip->bytes[i]);
    });
  }
  return out;
}

std::optional<PaintCoverage> stroke_coverage_mask(PageRenderer& renderer, const Path& path, const Matrix& device,
                                                  const GraphicsState& state, const Mask* clip,
                                                  const PixelBox& box) {
  if (!has_canvas(renderer) || renderer.surface->width > kMaxPixmapWidth) return std::nullopt;
  const std::uint32_t w = renderer.surface->width;
  Pixmap& scratch = renderer.stroke_scratch;
  if (scratch.width() != w || scratch.height() != renderer.surface->height) {
    auto fresh = Pixmap::create(w, renderer.surface->height);
    if (!fresh.ok()) return std::nullopt;
    scratch = std::move(fresh).value();
  }
  // Stroked unclipped and multiplied by the clip here, in the box only: the
  // same bytes as cairo's masking, without its page-sized group.
  stroke_path_guarded(scratch, path, Paint{}, stroke_settings(state), device, nullptr);
  const std::vector<std::uint8_t> pixels = copy_box(scratch.bytes(), w, box, kBytesPerPixel);
  zero_box(scratch.bytes(), w, box, kBytesPerPixel);
  if (pixels.size() != box.area() * kBytesPerPixel) return std::nullopt;
  PaintCoverage out{box, std::vector<std::uint8_t>(box.area())};
  for (std::size_t k = 0; k < out.bytes.size(); ++k) out.bytes[k] = pixels[k * kBytesPerPixel + kChannelAlpha];
  if (clip != nullptr && clip->width == w && clip->height == renderer.surface->height &&
      clip->bytes.size() >= std::size_t{w} * clip->height) {
    for_each_box_pixel(w, box, [&](std::size_t i, std::size_t k) {
      out.bytes[k] = multiply_coverage(out.bytes[k], clip->bytes[i]);
    });
  }
  return out;
}

void apply_pending_clip(std::optional<PendingClip>& pending, ClipEntry& top, std::uint32_t width,
                        std::uint32_t height, const Matrix& base, const GraphicsState& state) {
  if (!pending) return;
  PendingClip clip = std::move(*pending);
  pending.reset();
  const Matrix device = Matrix::multiply(state.ctm, base);
  const auto box = device_bounds(clip.path, device);
  if (!box || std::fabs(box->min_x) > kDeviceCoordinateLimit || std::fabs(box->max_x) > kDeviceCoordinateLimit ||
      std::fabs(box->min_y) > kDeviceCoordinateLimit || std::fabs(box->max_y) > kDeviceCoordinateLimit) {
    constexpr const char* kTarget = "nurvi_native_pdf::rendering::page_renderer";
    if (log_enabled(LogLevel::kDebug, kTarget)) {
      const PathBounds r = clip.path.bounds();
      log_write(LogLevel::kDebug, kTarget,
                fmt::format("skipping clip beyond f32 device precision: Rect {{ left: {}, top: {}, right: {}, "
                            "bottom: {} }}",
                            debug_float(r.left), debug_float(r.top), debug_float(r.right), debug_float(r.bottom)));
    }
    return;
  }
  const std::uint32_t w = top.mask ? top.mask->width : width;
  const std::uint32_t h = top.mask ? top.mask->height : height;
  auto fresh = Mask::create(w, h);
  if (!fresh.ok()) return;
  fill_mask_path(*fresh, clip.path, clip.rule, device);
  if (top.mask) {
    const std::vector<std::uint8_t>& old = top.mask->bytes;
    std::vector<std::uint8_t>& out = fresh->bytes;
    const std::size_t n = std::min(out.size(), old.size());
    for (std::size_t i = 0; i < n; ++i) out[i] = multiply_coverage(old[i], out[i]);
  }
  top.mask = std::make_shared<const Mask>(std::move(fresh).value());
}

}  // namespace vostrel::pdf
