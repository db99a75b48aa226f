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

std::optional<std::vector<std::uint8_t>> fill_coverage_mask(const PageRenderer& renderer, const Path& path,
                                                            const Matrix& device, FillRule rule, const Mask* clip) {
  if (!renderer.surface || !renderer.surface->has_canvas() || renderer.surface->width == 0 ||
      renderer.surface->height == 0) {
    return std::nullopt;
  }
  auto mask = Mask::create(renderer.surface->width, renderer.surface->height);
  if (!mask.ok()) return std::nullopt;
  fill_mask_path(*mask, path, rule, device);
  std::vector<std::uint8_t> out = std::move(mask->bytes);
  if (clip != nullptr) {
    const std::size_t n = std::min(out.size(), clip->bytes.size());
    for (std::size_t i = 0; i < n; ++i) out[i] = std::min(out[i], clip->bytes[i]);
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> stroke_coverage_mask(const PageRenderer& renderer, const Path& path,
                                                              const Matrix& device, const GraphicsState& state,
                                                              const Mask* clip) {
  if (!renderer.surface || !renderer.surface->has_canvas() || renderer.surface->width == 0 ||
      renderer.surface->height == 0 || renderer.surface->width > kMaxPixmapWidth) {
    return std::nullopt;
  }
  auto scratch = Pixmap::create(renderer.surface->width, renderer.surface->height);
  if (!scratch.ok()) return std::nullopt;
  stroke_path_guarded(*scratch, path, Paint{}, stroke_settings(state), device, clip);
  const auto bytes = scratch->bytes();
  std::vector<std::uint8_t> out(bytes.size() / kBytesPerPixel);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = bytes[i * kBytesPerPixel + kChannelAlpha];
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
