/*
 * Screens fills, mask fills and strokes before they reach the canvas rasterizer, and turns
 * graphics state into the paints and stroke settings such draws take. Each guarded draw maps the
 * path's bounds to device space and returns without drawing when the box is not finite, misses the
 * target or exceeds kDeviceCoordinateLimit. The caller gets no signal of a skipped draw; only a
 * trace line records it, when that level is enabled. Bad colours, unknown blend names and unusable
 * dash patterns fall back to defaults instead of failing.
 */
#include "pdf_engine/guarded_draw.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "pdf_engine/log.h"
#include "pdf_engine/object.h"

namespace vostrel::pdf {

namespace {

constexpr const char* kTarget = "nurvi_native_pdf::rendering";

std::string bounds_text(const Path& path) {
  const PathBounds r = path.bounds();
  return fmt::format("Rect {{ left: {}, top: {}, right: {}, bottom: {} }}", debug_float(r.left), debug_float(r.top),
                     debug_float(r.right), debug_float(r.bottom));
}

bool within_limit(const DeviceBox& box) {
  return std::max(std::fabs(box.min_x), std::fabs(box.max_x)) <= kDeviceCoordinateLimit &&
         std::max(std::fabs(box.min_y), std::fabs(box.max_y)) <= kDeviceCoordinateLimit;
}

// Edges that merely touch the target still count as overlap. The limit applies to the whole box,
// so a shape that covers the page but extends past the limit is skipped too.
bool fill_box_ok(const std::optional<DeviceBox>& box, std::uint32_t width, std::uint32_t height) {
  if (!box) return false;
  const double w = width, h = height;
  return box->min_y <= h && box->min_x <= w && box->max_x >= 0 && box->max_y >= 0 && within_limit(*box);
}

// A colour value a paint may use: finite values are clamped into 0..1.
bool paint_value(float v, float& out) {
  // NaN must be caught here because std::clamp would pass it through.
  if (!std::isfinite(v)) return false;
  out = std::clamp(v, 0.0f, 1.0f);
  return true;
}

Paint solid_paint(const std::array<float, 3>& rgb, float alpha, std::string_view blend_mode) {
  Paint p;
  p.blend = parse_blend_mode(blend_mode);
  if (!(paint_value(rgb[0], p.r) && paint_value(rgb[1], p.g) && paint_value(rgb[2], p.b) &&
        paint_value(alpha, p.a))) {
    // One non-finite component turns the whole paint opaque black. All channels are reset because
    // earlier ones may already be written: {0.5, NaN, 0} has set r to 0.5 by now. The blend mode
    // is kept.
    p.r = p.g = p.b = 0;
    p.a = 1;
  }
  return p;
}

}  // namespace

// Maps all four corners, since rotation or skew can make any of them the extreme. With a=0, b=1,
// c=-1, d=0, bounds of 0..10 by 0..20 become x -20..0 and y 0..10. One non-finite corner voids the
// box.
std::optional<DeviceBox> device_bounds(const Path& path, const Matrix& m) {
  const PathBounds r = path.bounds();
  const double xs[2] = {r.left, r.right};
  const double ys[2] = {r.top, r.bottom};
  // Starts inside out so that the first corner sets both ends of each range.
  DeviceBox box{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (double y : ys) {
    for (double x : xs) {
      const double dx = double{m.a} * x + double{m.c} * y + double{m.e};
      const double dy = double{m.b} * x + double{m.d} * y + double{m.f};
      if (!std::isfinite(dx) || !std::isfinite(dy)) return std::nullopt;
      box.min_x = std::min(box.min_x, dx);
      box.max_x = std::max(box.max_x, dx);
      box.min_y = std::min(box.min_y, dy);
      box.max_y = std::max(box.max_y, dy);
    }
  }
  return box;
}

void fill_path_guarded(Pixmap& target, const Path& path, const Paint& paint, FillRule rule, const Matrix& transform,
                       const Mask* clip) {
  if (!fill_box_ok(device_bounds(path, transform), target.width(), target.height())) {
    if (log_enabled(LogLevel::kTrace, kTarget)) {
      log_write(LogLevel::kTrace, kTarget, fmt::format("skipping unrasterizable draw: {}", bounds_text(path)));
    }
    return;
  }
  canvas_fill_path(target, path, paint, rule, transform, clip);
}

void fill_mask_path(Mask& target, const Path& path, FillRule rule, const Matrix& transform) {
  if (!fill_box_ok(device_bounds(path, transform), target.width, target.height)) {
    if (log_enabled(LogLevel::kTrace, kTarget)) {
      log_write(LogLevel::kTrace, kTarget, fmt::format("skipping unrasterizable draw: {}", bounds_text(path)));
    }
    return;
  }
  canvas_fill_mask(target, path, rule, transform);
}

void stroke_path_guarded(Pixmap& target, const Path& path, const Paint& paint, const StrokeSettings& stroke,
                         const Matrix& transform, const Mask* clip) {
  // Square root of the determinant's magnitude, a single average scale: stretching by 2 and 8
  // gives 4.
  const double scale = std::sqrt(std::fabs(double{transform.a} * transform.d - double{transform.c} * transform.b));
  // How far ink may extend from the path in device units: width 2, miter limit 10 and scale 1 give
  // 10.
  const auto reach = [&](double width) {
    return 0.5 * std::fabs(width) * std::max(double{stroke.miter_limit}, 1.0) * scale;
  };
  StrokeSettings used = stroke;
  double d = reach(stroke.width);
  if (std::isfinite(d) && d > kDeviceCoordinateLimit) {
    // Reach is proportional to width, so a reach of four times the limit cuts the width to a
    // quarter.
    used.width = static_cast<float>(std::fabs(double{stroke.width}) * kDeviceCoordinateLimit / d);
    d = reach(used.width);
  }
  const auto box = device_bounds(path, transform);
  const double w = target.width(), h = target.height();
  // The overlap test is negated as a whole so that a NaN reach also skips the stroke. The limit is
  // checked on the path's box without the reach added.
  if (!box || !(box->max_x + d >= 0 && box->max_y + d >= 0 && box->min_x - d <= w && box->min_y - d <= h) ||
      !within_limit(*box)) {
    if (log_enabled(LogLevel::kTrace, kTarget)) {
      log_write(LogLevel::kTrace, kTarget, fmt::format("skipping unrasterizable stroke: {}", bounds_text(path)));
    }
    return;
  }
  canvas_stroke_path(target, path, paint, used, transform, clip);
}

// Matching is exact and case-sensitive; an unlisted name paints as source-over.
BlendOp parse_blend_mode(std::string_view name) {
  static constexpr std::pair<std::string_view, BlendOp> kModes[] = {
      {"Normal", BlendOp::kSourceOver},     {"Compatible", BlendOp::kSourceOver}, {"Multiply", BlendOp::kMultiply},
      {"Screen", BlendOp::kScreen},         {"Overlay", BlendOp::kOverlay},       {"Darken", BlendOp::kDarken},
      {"Lighten", BlendOp::kLighten},       {"ColorDodge", BlendOp::kColorDodge}, {"ColorBurn", BlendOp::kColorBurn},
      {"HardLight", BlendOp::kHardLight},   {"SoftLight", BlendOp::kSoftLight},   {"Difference", BlendOp::kDifference},
      {"Exclusion", BlendOp::kExclusion},   {"Hue", BlendOp::kHue},               {"Saturation", BlendOp::kSaturation},
      {"Color", BlendOp::kColor},           {"Luminosity", BlendOp::kLuminosity},
  };
  for (const auto& [n, op] : kModes) {
    if (n == name) return op;
  }
  return BlendOp::kSourceOver;
}

Paint make_fill_paint(const GraphicsState& state, std::string_view blend_mode) {
  return solid_paint(state.fill_rgb, state.fill_alpha, blend_mode);
}

Paint make_stroke_paint(const GraphicsState& state, std::string_view blend_mode) {
  return solid_paint(state.stroke_rgb, state.stroke_alpha, blend_mode);
}

StrokeSettings stroke_settings(const GraphicsState& state) {
  StrokeSettings s;
  s.width = state.line_width;
  s.miter_limit = state.miter_limit;
  // Codes other than 1 and 2 give butt caps here and miter joins below.
  s.cap = state.line_cap == 1 ? LineCap::kRound : state.line_cap == 2 ? LineCap::kSquare : LineCap::kButt;
  s.join = state.line_join == 1 ? LineJoin::kRound : state.line_join == 2 ? LineJoin::kBevel : LineJoin::kMiter;
  const auto& dash = state.dash_pattern;
  if (dash.array.empty()) return s;
  std::vector<float> array = dash.array;
  // An odd pattern is repeated to pair dashes with gaps: [1 2 3] becomes [1 2 3 1 2 3]. It copies
  // from dash.array because a vector must not insert a range of itself.
  if (array.size() % 2 == 1) array.insert(array.end(), dash.array.begin(), dash.array.end());
  double sum = 0;
  bool negative = false;
  for (float v : array) {
    // Written as a negated comparison so that NaN is rejected along with negative lengths.
    negative = negative || !(v >= 0);
    sum += v;
  }
  // An unusable pattern leaves the line solid. A zero sum has to stop here because it is the
  // divisor below.
  if (!std::isfinite(dash.phase) || array.size() < 2 || negative || !std::isnormal(sum) || sum <= 0) return s;
  double phase = std::fmod(double{dash.phase}, sum);
  // fmod keeps the sign of the phase, so -1 with a sum of 6 becomes 5, the same point in the
  // pattern.
  if (phase < 0) phase += sum;
  s.dash = StrokeDash{std::move(array), static_cast<float>(phase)};
  return s;
}

}  // namespace vostrel::pdf
