// Press simulation after paints.
#include "pdf_engine/press.h"

#include <algorithm>
#include <cmath>

#include "pdf_engine/color.h"
#include "pdf_engine/color_resolve.h"
#include "pdf_engine/log.h"
#include "pdf_engine/page_resources.h"

namespace vostrel::pdf {
namespace {

constexpr const char* kPageRendererTarget = "nurvi_native_pdf::rendering::page_renderer";
constexpr float kOneLevel = 0.003921569f;  // 1/255
constexpr int kMaxNewtonSteps = 16;
constexpr float kNewtonStep = 0.001f;
constexpr double kSingularJacobian = 1e-9;

// NaN and both infinities become 0, so a broken value adds no ink; std::clamp alone would let NaN
// through.
float clamp01(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }
std::uint8_t q(float v) { return unit_to_byte(clamp01(v)); }

// References into a GraphicsState, not copies: the state has to outlive the Side. Only alpha is
// held by value.
struct Side {
  const std::optional<std::array<float, 4>>& cmyk;
  const std::array<float, 3>& rgb;
  const std::vector<SpotInkValue>& inks;
  float alpha;
};

Side side_of(const GraphicsState& s, PaintSide side) {
  const bool fill = side == PaintSide::kFill;
  return {fill ? s.fill_cmyk : s.stroke_cmyk, fill ? s.fill_rgb : s.stroke_rgb,
          fill ? s.fill_spot_inks : s.stroke_spot_inks, fill ? s.fill_alpha : s.stroke_alpha};
}

// Pixel `at` of the page against pixel `j` of a box copy.
bool touched(std::span<const std::uint8_t> page, std::span<const std::uint8_t> copy, std::size_t at,
             std::size_t j) {
  // Alpha is compared too, so a paint that changes nothing but a pixel's alpha still counts as
  // touching it.
  return page[at] != copy[j] || page[at + 1] != copy[j + 1] || page[at + 2] != copy[j + 2] ||
         page[at + 3] != copy[j + 3];
}

// The pixel's colour channels in R, G, B order, 0..1.
std::array<float, 3> rgb_at(std::span<const std::uint8_t> px, std::size_t at) {
  return {px[at + kChannelRed] / 255.0f, px[at + kChannelGreen] / 255.0f,
          px[at + kChannelBlue] / 255.0f};
}

// Ties go to red, then green: blue only when strictly largest.
float recovered_coverage(const std::array<float, 3>& paint, const std::array<float, 3>& before,
                         const std::array<float, 3>& after, float alpha) {
  // Inverts source-over, after = before + (paint - before) * s, on the channel where paint and
  // backdrop differ most, since byte rounding distorts that one least. Before 1.0, paint 0.2 and
  // after 0.6 give 0.4 / 0.8 = 0.5.
  const std::array<float, 3> d{before[0] - paint[0], before[1] - paint[1], before[2] - paint[2]};
  std::size_t c = 0;
  if (std::fabs(d[1]) > std::fabs(d[0])) c = 1;
  if (std::fabs(d[2]) > std::fabs(d[0]) && std::fabs(d[2]) > std::fabs(d[1])) c = 2;
  // When paint and backdrop lie within one byte level of each other there is no usable change to
  // divide by, so the paint's own alpha stands in for the coverage.
  if (std::fabs(d[c]) > kOneLevel) return clamp01((before[c] - after[c]) / d[c]);
  return alpha;
}

// Writes straight RGB bytes scaled by the pixel's alpha, so the pixmap stays
// premultiplied (the bytes are unchanged on opaque pixels).
void store_rgb(std::span<std::uint8_t> px, std::size_t at, const std::array<std::uint8_t, 3>& rgb) {
  const unsigned a = px[at + kChannelAlpha];
  // Adding 127 rounds to the nearest byte: 200 at alpha 128 becomes 25727 / 255, stored as 100.
  auto pre = [a](std::uint8_t v) { return static_cast<std::uint8_t>((v * a + 127) / 255); };
  px[at + kChannelRed] = pre(rgb[0]);
  px[at + kChannelGreen] = pre(rgb[1]);
  px[at + kChannelBlue] = pre(rgb[2]);
}

// Canvas and pixmap both use four bytes a pixel, so equal sizes let one byte offset address the
// same pixel in both.
bool canvas_fits(const PageRenderer& r, const Pixmap& target) {
  return r.surface && r.surface->has_canvas() &&
         r.surface->cmyk_canvas.size() == target.bytes().size();
}

// `j` indexes the snapshot, `at` the page.
std::array<float, 4> backdrop_inks(const PageRenderer& r, bool canvas,
                                   std::span<const std::uint8_t> snapshot, std::size_t j,
                                   std::size_t at) {
  // The canvas keeps the inks themselves, K included. Without one they are estimated from the
  // snapshot as the complement of RGB, with K at 0.
  if (canvas) {
    const auto& cv = r.surface->cmyk_canvas;
    return {cv[at] / 255.0f, cv[at + 1] / 255.0f, cv[at + 2] / 255.0f, cv[at + 3] / 255.0f};
  }
  const auto s = rgb_at(snapshot, j);
  return {std::max(0.0f, 1 - s[0]), std::max(0.0f, 1 - s[1]), std::max(0.0f, 1 - s[2]), 0};
}

std::array<std::uint8_t, 3> through(const IccTransform* transform,
                                    const std::array<float, 4>& inks) {
  // A null transform selects the cmyk_to_rgb formula; with a transform the inks are first reduced
  // to bytes.
  if (transform != nullptr)
    return cmyk8_to_rgb8(*transform, q(inks[0]), q(inks[1]), q(inks[2]), q(inks[3]));
  const RgbFloat rgb = cmyk_to_rgb(inks[0], inks[1], inks[2], inks[3]);
  return {q(rgb.r), q(rgb.g), q(rgb.b)};
}

std::array<float, 3> bytes_to_unit(const std::array<std::uint8_t, 3>& b) {
  return {b[0] / 255.0f, b[1] / 255.0f, b[2] / 255.0f};
}

// The shared pixel loop: new inks per touched pixel from coverage and
// backdrop, stored as RGB and, with a canvas, as canvas bytes.
template <typename Mix>
void redo_in_ink_space(PageRenderer& r, Pixmap& target, std::span<const std::uint8_t> snapshot,
                       const PixelBox& box, const std::array<float, 3>& paint_rgb, float alpha,
                       const IccTransform* transform, Mix mix) {
  auto px = target.bytes();
  if (box.y1 > target.height()) return;
  const bool canvas = canvas_fits(r, target);
  // Each pixel is compared before it is rewritten.
  for_each_changed_pixel(
      px, snapshot, target.width(), box, kBytesPerPixel, [&](std::size_t i, std::size_t k) {
        const std::size_t at = i * kBytesPerPixel;
        const std::size_t j = k * kBytesPerPixel;
        const float s = recovered_coverage(paint_rgb, rgb_at(snapshot, j), rgb_at(px, at), alpha);
        // The backdrop has to be read before this pixel's canvas bytes are overwritten below; what
        // is stored there becomes the backdrop of the next paint.
        const auto ib = backdrop_inks(r, canvas, snapshot, j, at);
        std::array<float, 4> inks{};
        // mix gives the ink wanted at full coverage, and partial coverage interpolates towards it:
        // backdrop 0.2, mix 0.8 and coverage 0.5 give 0.5.
        for (std::size_t c = 0; c < 4; ++c) inks[c] = ib[c] * (1 - s) + mix(c, ib[c]) * s;
        store_rgb(px, at, through(transform, inks));
        if (canvas) {
          for (std::size_t c = 0; c < 4; ++c) r.surface->cmyk_canvas[at + c] = q(inks[c]);
        }
      });
}

// Checks just that the catalog holds an array under this key, not that a profile in it loads.
// rgb_to_cmyk warns on that difference.
bool declares_output_intents(PdfDocument& doc) {
  auto cat = catalog(doc);
  if (!cat.ok() || cat->dict_view() == nullptr) return false;
  const PdfObject* oi = cat->dict_view()->get("OutputIntents");
  if (oi == nullptr) return false;
  auto resolved = resolve_object(doc, *oi);
  return resolved.ok() && resolved->as_array() != nullptr;
}

std::array<float, 3> model_rgb(const std::array<float, 3>& x) {
  const RgbFloat f = cmyk_to_rgb(clamp01(x[0]), clamp01(x[1]), clamp01(x[2]), 0);
  return {clamp01(f.r), clamp01(f.g), clamp01(f.b)};
}

// The errors of the three channels are summed, so stopping below kOneLevel means that no single
// channel is off by a full byte level.
float model_error(const std::array<float, 3>& t, const std::array<float, 3>& x) {
  const auto f = model_rgb(x);
  return std::fabs(t[0] - f[0]) + std::fabs(t[1] - f[1]) + std::fabs(t[2] - f[2]);
}

double det3(const std::array<std::array<double, 3>, 3>& m) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
         m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

}  // namespace

// Null stands for both a missing profile and a transform that is not valid, so callers need to
// test only the pointer.
std::shared_ptr<const IccTransform> output_intent_transform(PageRenderer& r, PdfDocument& doc,
                                                            const GraphicsState& state) {
  auto profile = load_output_intent_profile(doc);
  if (!profile) return nullptr;
  auto t = cached_icc_transform(&r, profile, parse_rendering_intent(state.rendering_intent));
  return t && t->valid() ? t : nullptr;
}

std::array<float, 4> spot_process_inks(const GraphicsState& state, PaintSide side) {
  const auto& rgb = side_of(state, side).rgb;
  return {clamp01(1 - rgb[0]), clamp01(1 - rgb[1]), clamp01(1 - rgb[2]), 0};
}

float spot_lane_blend(std::string_view mode, float k, float c) {
  if (mode == "Multiply") return k * c;
  if (mode == "Screen") return k + c - k * c;
  if (mode == "Overlay") return k <= 0.5f ? 2 * k * c : c + (2 * k - 1) - (2 * k - 1) * c;
  if (mode == "Darken") return std::min(k, c);
  if (mode == "Lighten") return std::max(k, c);
  // The tests on c here and in ColorBurn keep the divisions below them from dividing by zero.
  if (mode == "ColorDodge") return c >= 1 ? 1 : std::min(1.0f, k / (1 - c));
  if (mode == "ColorBurn") return c <= 0 ? 0 : 1 - std::min(1.0f, (1 - k) / c);
  if (mode == "HardLight") return c <= 0.5f ? 2 * k * c : k + (2 * c - 1) - k * (2 * c - 1);
  if (mode == "SoftLight") {
    // At c = 0.5 the second term vanishes and k comes back unchanged; the other branch also tends
    // to k there, so the two halves meet without a jump.
    if (c <= 0.5f) return k - (1 - 2 * c) * k * (1 - k);
    const float d = k <= 0.25f ? ((16 * k - 12) * k + 4) * k : std::sqrt(k);
    return k + (2 * c - 1) * (d - k);
  }
  return c;
}

std::array<float, 4> rgb_to_cmyk(PageRenderer& renderer, const GraphicsState& state,
                                 PdfDocument& doc, PaintSide side) {
  // The flag is tested first, so once the warning is out the catalog is not read again on every
  // conversion.
  if (!renderer.cmyk_fallback_warned && declares_output_intents(doc)) {
    renderer.cmyk_fallback_warned = true;
    log_write(LogLevel::kWarn, kPageRendererTarget,
              "RGB-to-CMYK fallback ran with K = 0 although the document declares /OutputIntents: "
              "the profile "
              "lookup found no profile (most likely an unparseable /DestOutputProfile stream), so "
              "press output "
              "degrades in the K plane");
  }
  const auto& rgb = side_of(state, side).rgb;
  const std::array<float, 3> t{clamp01(rgb[0]), clamp01(rgb[1]), clamp01(rgb[2])};
  // A memo of one entry, keyed on the clamped RGB. Fill and stroke can share it because the side
  // does nothing but pick the RGB.
  if (renderer.last_rgb_to_cmyk && renderer.last_rgb_to_cmyk->first == t)
    return renderer.last_rgb_to_cmyk->second;
  // Newton's method looks for the C, M and Y, with K held at 0, whose cmyk_to_rgb colour matches
  // the paint. The plain complement is the first guess and is returned as it is when already close
  // enough.
  std::array<float, 3> x{1 - t[0], 1 - t[1], 1 - t[2]};
  std::array<float, 3> best = x;
  float best_error = model_error(t, x);
  for (int step = 0; step < kMaxNewtonSteps && best_error >= kOneLevel; ++step) {
    const auto f = model_rgb(x);
    std::array<std::array<double, 3>, 3> j{};  // j[row][column]
    for (std::size_t col = 0; col < 3; ++col) {
      // Near 1 the probe steps backwards. From 0.9995 a forward step would be clamped to 0.0005
      // yet still divided by 0.001, halving the slope.
      const float h = x[col] + kNewtonStep <= 1 ? kNewtonStep : -kNewtonStep;
      auto moved = x;
      moved[col] = clamp01(moved[col] + h);
      const auto fm = model_rgb(moved);
      for (std::size_t row = 0; row < 3; ++row) j[row][col] = (fm[row] - f[row]) / h;
    }
    const double det = det3(j);
    // With a determinant this small the divisions below would throw x far off, so the search ends
    // with the best inks found so far.
    if (std::fabs(det) < kSingularJacobian) break;
    const std::array<double, 3> rhs{t[0] - f[0], t[1] - f[1], t[2] - f[2]};
    for (std::size_t col = 0; col < 3; ++col) {
      // Cramer's rule: the determinant with this column replaced by the remaining error, over the
      // full determinant, is the column's correction. j and rhs are fixed before the loop, so
      // changing x here does not disturb the later columns.
      auto m = j;
      for (std::size_t row = 0; row < 3; ++row) m[row][col] = rhs[row];
      x[col] = clamp01(static_cast<float>(x[col] + det3(m) / det));
    }
    // A step can overshoot or be clamped and end up worse. The search goes on from x regardless,
    // but the closest inks are what is returned.
    if (const float e = model_error(t, x); e < best_error) {
      best_error = e;
      best = x;
    }
  }
  const std::array<float, 4> inks{best[0], best[1], best[2], 0};
  renderer.last_rgb_to_cmyk.emplace(t, inks);
  return inks;
}

// Replaces the RGB blend of a CMYK paint with a blend of inks taken through the output intent.
// Without CMYK values or a usable profile the pixels stay as painted. The mix ignores the
// backdrop, so at full coverage all four inks are replaced, zeros included.
void recomposite_cmyk_paint(PageRenderer& renderer, Pixmap& target,
                            std::span<const std::uint8_t> snapshot, const GraphicsState& state,
                            PdfDocument& doc, PaintSide side, const PixelBox& box) {
  const Side s = side_of(state, side);
  if (!s.cmyk) return;
  auto transform = output_intent_transform(renderer, doc, state);
  if (!transform) return;
  const auto paint = *s.cmyk;
  const auto paint_rgb = bytes_to_unit(through(transform.get(), paint));
  redo_in_ink_space(renderer, target, snapshot, box, paint_rgb, s.alpha, transform.get(),
                    [&](std::size_t c, float) { return paint[c]; });
}

void simulate_overprint(PageRenderer& renderer, Pixmap& target,
                        std::span<const std::uint8_t> snapshot, const GraphicsState& state,
                        PdfDocument& doc, PaintSide side, const PixelBox& box) {
  const auto colour = overprint_colour(state, side);
  if (!colour) return;
  std::shared_ptr<const IccTransform> transform;
  // The profile is looked up only when the canvas matches the target; otherwise the transform
  // stays null and through falls back to the formula.
  if (canvas_fits(renderer, target)) transform = output_intent_transform(renderer, doc, state);
  const auto paint = colour->cmyk;
  const auto kind = colour->kind;
  const bool opm = state.overprint_mode;
  const auto spot = spot_process_inks(state, side);
  const auto paint_rgb = bytes_to_unit(through(transform.get(), paint));
  redo_in_ink_space(renderer, target, snapshot, box, paint_rgb, side_of(state, side).alpha,
                    transform.get(), [&](std::size_t c, float backdrop) {
                      // Spot paint keeps the stronger of backdrop and paint in each ink, so it can
                      // add ink but not remove any.
                      if (kind == OverprintKind::kSpot) return std::max(backdrop, spot[c]);
                      // In overprint mode a zero component leaves the backdrop's ink alone: cyan
                      // 0.6 under a pure magenta paint stays 0.6, where without the mode it would
                      // drop to 0.
                      if (kind == OverprintKind::kDeviceCmyk && opm && paint[c] == 0)
                        return backdrop;
                      return paint[c];
                    });
}

void update_spot_lanes(PageRenderer& renderer, const Pixmap& target,
                       std::span<const std::uint8_t> snapshot, const PixelBox& box,
                       const std::optional<PaintCoverage>& coverage, const GraphicsState& state,
                       PaintSide side) {
  if (!renderer.surface || !renderer.surface->has_canvas()) return;
  SurfaceRecord& surface = *renderer.surface;
  const Side s = side_of(state, side);
  if (s.inks.empty() || surface.spot_ink_names.empty()) return;
  const auto px = target.bytes();
  const std::size_t pixels = px.size() / kBytesPerPixel;
  if (pixels == 0) return;
  // The coverage mask brings its own box, which takes the place of the caller's; k below indexes
  // whichever of the two is visited.
  const PixelBox& visit = coverage ? coverage->box : box;
  if (visit.x1 > target.width() || visit.y1 > target.height()) return;
  // The mask has one byte a pixel and the snapshot four. Either has to match the visited box
  // exactly, or k would read the wrong pixel.
  if (coverage ? coverage->bytes.size() != visit.area()
               : snapshot.size() != visit.area() * kBytesPerPixel)
    return;
  const float alpha = clamp01(s.alpha);
  for (const SpotInkValue& ink : s.inks) {
    auto name = std::find(surface.spot_ink_names.begin(), surface.spot_ink_names.end(), ink.ink);
    // An ink without a lane is skipped, for example one cut off by kMaxSpotLanes when the page's
    // inks were gathered.
    if (name == surface.spot_ink_names.end()) continue;
    const auto lane = static_cast<std::size_t>(name - surface.spot_ink_names.begin());
    if ((lane + 1) * pixels > surface.spot_lanes.size()) continue;
    // Lanes lie end to end, one byte a pixel, in the order of spot_ink_names, so lane n starts at
    // n * pixels.
    std::uint8_t* bytes = surface.spot_lanes.data() + lane * pixels;
    const float c = clamp01(ink.tint);
    for_each_box_pixel(target.width(), visit, [&](std::size_t i, std::size_t k) {
      // Without a mask, a pixel that differs from the snapshot counts as fully covered and an
      // unchanged one as not covered at all.
      const std::uint8_t v =
          coverage ? coverage->bytes[k]
                   : (touched(px, snapshot, i * kBytesPerPixel, k * kBytesPerPixel) ? 255 : 0);
      if (v == 0) return;
      const float cover = clamp01(v / 255.0f * alpha);
      const float j = bytes[i] / 255.0f;
      const float k_tint = std::min(1.0f, j);
      // The blended tint is weighted by coverage against the old lane value: 0.2 in the lane, a
      // blended tint of 1 and a cover of 0.5 give 0.6.
      bytes[i] = q(spot_lane_blend(state.blend_mode, k_tint, c) * cover + (1 - cover) * j);
    });
  }
}

}  // namespace vostrel::pdf
