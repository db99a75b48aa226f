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

// The device image of `path` when it is one axis-aligned rectangle.
std::optional<DeviceBox> device_rectangle(const Path& path, const Matrix& device) {
  const auto& verbs = path.verbs();
  const auto& points = path.points();
  if (verbs.size() < 4 || verbs.size() > 6 || verbs[0] != PathVerb::kMove) return std::nullopt;
  for (std::size_t i = 1; i < verbs.size(); ++i)
    if (verbs[i] != PathVerb::kLine && !(verbs[i] == PathVerb::kClose && i + 1 == verbs.size())) return std::nullopt;
  if (points.size() < 4 || points.size() > 5) return std::nullopt;
  double xs[5], ys[5];
  for (std::size_t i = 0; i < points.size(); ++i) {
    const double x = points[i].x, y = points[i].y;
    xs[i] = device.a * x + device.c * y + device.e;
    ys[i] = device.b * x + device.d * y + device.f;
  }
  const double x0 = *std::min_element(xs, xs + points.size()), x1 = *std::max_element(xs, xs + points.size());
  const double y0 = *std::min_element(ys, ys + points.size()), y1 = *std::max_element(ys, ys + points.size());
  // Every corner on the box's edges: an axis-aligned rectangle (a fifth
  // point closes it onto the first).
  for (std::size_t i = 0; i < points.size(); ++i)
    if ((xs[i] != x0 && xs[i] != x1) || (ys[i] != y0 && ys[i] != y1)) return std::nullopt;
  if (points.size() == 5 && (xs[4] != xs[0] || ys[4] != ys[0])) return std::nullopt;
  // Four distinct corners, one per side pair, make the rectangle.
  int corner_mask = 0;
  for (std::size_t i = 0; i < 4; ++i) corner_mask |= 1 << ((xs[i] == x1 ? 1 : 0) | (ys[i] == y1 ? 2 : 0));
  if (corner_mask != 15) return std::nullopt;
  return DeviceBox{x0, y0, x1, y1};
}

// True when `path` is such a rectangle and holds every pixel of `box` whole.
bool covers_pixels(const Path& path, const Matrix& device, const PixelBox& box) {
  const auto r = device_rectangle(path, device);
  return r && r->min_x <= box.x0 && r->max_x >= box.x1 && r->min_y <= box.y0 && r->max_y >= box.y1;
}

PixelBox intersect(const PixelBox& a, const PixelBox& b) {
  PixelBox out{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
  if (out.x1 < out.x0) out.x1 = out.x0;
  if (out.y1 < out.y0) out.y1 = out.y0;
  return out;
}

// The mask with its box cut to the pixels that are not zero, so that later
// clips see how far it really reaches.
Mask held_coverage(Mask mask) {
  const PixelBox& b = mask.box;
  std::uint32_t x0 = b.x1, x1 = b.x0, y0 = b.y1, y1 = b.y0;
  for (std::uint32_t y = b.y0; y < b.y1; ++y) {
    const std::uint8_t* row = mask.row(y);
    std::uint32_t first = 0;
    while (first < b.width() && row[first] == 0) ++first;
    if (first == b.width()) continue;
    std::uint32_t last = b.width();
    while (row[last - 1] == 0) --last;
    x0 = std::min(x0, b.x0 + first);
    x1 = std::max(x1, b.x0 + last);
    y0 = std::min(y0, y);
    y1 = y + 1;
  }
  if (x1 <= x0 || y1 <= y0) x0 = x1 = b.x0, y0 = y1 = b.y0;
  const PixelBox tight{x0, y0, x1, y1};
  if (tight == b) return mask;
  Mask out;
  out.width = mask.width;
  out.height = mask.height;
  out.box = tight;
  out.bytes.resize(tight.area());
  for (std::uint32_t y = y0; y < y1; ++y)
    std::copy_n(mask.row(y) + (x0 - b.x0), tight.width(), out.row(y));
  return out;
}

bool has_canvas(const PageRenderer& renderer) {
  return renderer.surface && renderer.surface->has_canvas() && renderer.surface->width != 0 &&
         renderer.surface->height != 0;
}

}  // namespace

namespace {

// Combines each coverage byte with the clip's byte at its pixel, row by
// row (the clip is 0 outside its box).
template <typename Combine>
void combine_box_with_clip(PaintCoverage& coverage, const Mask& clip, Combine combine) {
  const PixelBox& box = coverage.box;
  const std::uint32_t bw = box.width();
  for (std::uint32_t y = box.y0; y < box.y1; ++y) {
    std::uint8_t* row = coverage.bytes.data() + std::size_t{y - box.y0} * bw;
    for (std::uint32_t x = box.x0; x < box.x1; ++x) row[x - box.x0] = combine(row[x - box.x0], clip.at(x, y));
  }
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
  if (clip != nullptr && clip->width == w && clip->valid()) {
    combine_box_with_clip(out, *clip, [](std::uint8_t c, std::uint8_t m) { return std::min(c, m); });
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
  if (clip != nullptr && clip->width == w && clip->height == renderer.surface->height && clip->valid()) {
    combine_box_with_clip(out, *clip, multiply_coverage);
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
  // The clip so far, in pixels: the whole page, or the box outside which
  // its mask is zero. A rectangle that covers it changes nothing, so the
  // mask is kept (nested Forms clip to boxes that mostly hold what they are
  // drawn in).
  const PixelBox current = top.mask ? top.mask->box : PixelBox{0, 0, w, h};
  if (covers_pixels(clip.path, device, current)) return;
  // Outside both the path's reach and the clip so far the result is zero:
  // only their overlap is held, so a small clip costs a small mask.
  const PixelBox reach = intersect(current, pixel_box_of(w, h, box));
  auto fresh = Mask::create_over(w, h, reach);
  if (!fresh.ok()) return;
  fill_mask_path(*fresh, clip.path, clip.rule, device);
  if (top.mask) {
    combine_with_clip(*fresh, *top.mask, reach,
                      [](std::uint8_t& out, std::uint8_t old) { out = multiply_coverage(old, out); });
  }
  top.mask = std::make_shared<const Mask>(held_coverage(std::move(fresh).value()));
}

}  // namespace vostrel::pdf
