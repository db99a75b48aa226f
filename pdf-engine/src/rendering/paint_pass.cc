// The post-paint pass: ink-space recompositing, overprint, the CMYK canvas
// and spot lanes, then the soft mask, in that order.
#include "pdf_engine/paint_pass.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "pdf_engine/color.h"
#include "pdf_engine/color_resolve.h"
#include "pdf_engine/page_resources.h"
#include "pdf_engine/press.h"
#include "pdf_engine/soft_mask.h"

namespace vostrel::pdf {
namespace {

// The smallest step an eight-bit channel can show; coverage_from_change takes a colour distance no
// larger than this as no distance at all.
constexpr float kOneLevel = 0.003921569f;  // 1/255

// Returns a reference into the state, so it holds only as long as the state does. An empty value
// sends the paint to converted_canvas_update instead of native_canvas_update.
const std::optional<std::array<float, 4>>& native_cmyk(const GraphicsState& s, PaintSide side) {
  return side == PaintSide::kFill ? s.fill_cmyk : s.stroke_cmyk;
}
float side_alpha(const GraphicsState& s, PaintSide side) {
  return side == PaintSide::kFill ? s.fill_alpha : s.stroke_alpha;
}
bool side_overprint(const GraphicsState& s, PaintSide side) {
  return side == PaintSide::kFill ? s.fill_overprint : s.stroke_overprint;
}
// True when coverage alone decides how far the paint replaces what lies beneath. Written as "not
// below 1", so an alpha above 1, or one that is not a number, counts as opaque.
bool plain_paint(const GraphicsState& s, PaintSide side) {
  return !(side_alpha(s, side) < 1) && s.blend_mode == "Normal" && !s.soft_mask;
}
// Both infinities and NaN become 0, so positive infinity ends as no ink here. canvas_byte tests
// for values above 1 first, which is why it gives 255 for the same input.
float clamp01(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }
// A value above 1 is full ink.
std::uint8_t canvas_byte(float v) { return v > 1 ? 255 : unit_to_byte(clamp01(v)); }

// Holds the box only, so a pixel in the copy is found by its place in the box (k), not by its
// place on the page (i).
std::vector<std::uint8_t> copy_of(const Pixmap& target, const PixelBox& box) {
  return copy_box(target.bytes(), target.width(), box, kBytesPerPixel);
}

// The canvas, pixmap and coverage describe the same pixels.
bool canvas_matches(const PageRenderer& r, const Pixmap& target, const std::optional<PaintCoverage>& cov) {
  // Canvas and pixmap both use four bytes a pixel, so with equal sizes one byte offset serves both
  // in the loops below.
  if (!r.surface || !r.surface->has_canvas() ||
      r.surface->cmyk_canvas.size() != target.bytes().size())
    return false;
  // Coverage is optional, but when given it must lie inside the page and hold one byte for each
  // pixel of its box, since the loops index it unchecked.
  return !cov || (cov->box.x1 <= target.width() && cov->box.y1 <= target.height() &&
                  cov->bytes.size() == cov->box.area());
}

// Mixes the paint with the old ink held in the canvas, then converts the result to RGB and writes
// it over what the draw left in the pixmap. The pixmap's alpha byte is not touched. Without a
// native colour or an output transform the drawn pixels stand.
void recomposite_inline(PageRenderer& r, Pixmap& target, const PaintCoverage& coverage, const PaintContext& p) {
  const auto& cmyk = native_cmyk(p.state, p.side);
  if (!cmyk) return;
  auto transform = output_intent_transform(r, p.doc, p.state);
  if (!transform) return;
  const float alpha = side_alpha(p.state, p.side);
  auto px = target.bytes();
  auto& canvas = r.surface->cmyk_canvas;
  for_each_box_pixel(target.width(), coverage.box, [&](std::size_t i, std::size_t k) {
    // An uncovered pixel must be skipped, not mixed with weight 0: the conversion would still
    // overwrite its RGB with the canvas colour.
    if (coverage.bytes[k] == 0) return;
    // Coverage and alpha multiply into one weight: a fully covered pixel at alpha 0.5 over no
    // cyan, painted with cyan 1, ends with half cyan.
    const float v = clamp01(coverage.bytes[k] / 255.0f * alpha);
    const std::size_t at = i * kBytesPerPixel;
    std::array<std::uint8_t, 4> ink{};
    // Rounded to bytes before the conversion, so the RGB written comes from exactly the ink stored
    // in the canvas.
    for (std::size_t c = 0; c < 4; ++c)
      ink[c] = unit_to_byte(clamp01(canvas[at + c] / 255.0f * (1 - v) + (*cmyk)[c] * v));
    const auto rgb = cmyk8_to_rgb8(*transform, ink[0], ink[1], ink[2], ink[3]);
    px[at + kChannelRed] = rgb[0];
    px[at + kChannelGreen] = rgb[1];
    px[at + kChannelBlue] = rgb[2];
    std::copy(ink.begin(), ink.end(), canvas.begin() + static_cast<std::ptrdiff_t>(at));
  });
}

// Works as recomposite_inline does, but picks a target for each ink by the kind of colour, and
// goes on without an output transform by using cmyk_to_rgb.
void overprint_inline(PageRenderer& r, Pixmap& target, const PaintCoverage& coverage, const PaintContext& p) {
  const auto colour = overprint_colour(p.state, p.side);
  if (!colour) return;
  auto transform = output_intent_transform(r, p.doc, p.state);
  const float alpha = side_alpha(p.state, p.side);
  const auto spot = spot_process_inks(p.state, p.side);
  auto px = target.bytes();
  auto& canvas = r.surface->cmyk_canvas;
  for_each_box_pixel(target.width(), coverage.box, [&](std::size_t i, std::size_t k) {
    if (coverage.bytes[k] == 0) return;
    const float s = clamp01(coverage.bytes[k] / 255.0f * alpha);
    const std::size_t at = i * kBytesPerPixel;
    std::array<float, 4> ink{};
    for (std::size_t c = 0; c < 4; ++c) {
      const float old = canvas[at + c] / 255.0f;
      float t = colour->cmyk[c];
      // A spot colour can add process ink but not remove it: over 0.6, a spot share of 0.2 leaves
      // 0.6, while 0.8 at weight 0.5 gives 0.7.
      if (colour->kind == OverprintKind::kSpot) t = std::max(old, spot[c]);
      // In overprint mode an ink of exactly 0 leaves the one beneath: pure cyan over yellow keeps
      // the yellow. Any other value, however small, replaces the old ink.
      if (colour->kind == OverprintKind::kDeviceCmyk && p.state.overprint_mode &&
          colour->cmyk[c] == 0)
        t = old;
      ink[c] = old * (1 - s) + t * s;
    }
    std::array<std::uint8_t, 3> rgb{};
    if (transform) {
      rgb = cmyk8_to_rgb8(*transform, unit_to_byte(clamp01(ink[0])), unit_to_byte(clamp01(ink[1])),
                          unit_to_byte(clamp01(ink[2])), unit_to_byte(clamp01(ink[3])));
    } else {
      const RgbFloat f = cmyk_to_rgb(ink[0], ink[1], ink[2], ink[3]);
      rgb = {canvas_byte(f.r), canvas_byte(f.g), canvas_byte(f.b)};
    }
    px[at + kChannelRed] = rgb[0];
    px[at + kChannelGreen] = rgb[1];
    px[at + kChannelBlue] = rgb[2];
    for (std::size_t c = 0; c < 4; ++c) canvas[at + c] = canvas_byte(ink[c]);
  });
}

// Coverage of a changed pixel from its colour before and after a paint of
// `paint`; ties go to red, then green.
float coverage_from_change(const std::array<float, 3>& before, const std::array<float, 3>& after,
                           const std::array<float, 3>& paint) {
  // Solves after = before + (paint - before) * coverage for the coverage, in the channel where
  // paint and backdrop lie furthest apart, as rounding weighs least there. Before 1, paint 0 and
  // after 0.25 give 0.75.
  const std::array<float, 3> d{before[0] - paint[0], before[1] - paint[1], before[2] - paint[2]};
  const float m = std::max({std::fabs(d[0]), std::fabs(d[1]), std::fabs(d[2])});
  // Paint and backdrop are too close to tell the coverage from, so the changed pixel counts as
  // wholly covered. This also keeps the divisor below away from zero.
  if (m <= kOneLevel) return 1;
  std::size_t c = 0;
  if (std::fabs(d[2]) > std::fabs(d[0]) && std::fabs(d[2]) > std::fabs(d[1])) {
    c = 2;
  } else if (std::fabs(d[1]) > std::fabs(d[0])) {
    c = 1;
  }
  // The distance keeps its sign, so a paint that lightens gives a positive coverage just as one
  // that darkens does.
  return clamp01((before[c] - after[c]) / d[c]);
}

std::array<float, 3> rgb_of(std::span<const std::uint8_t> px, std::size_t at) {
  return {px[at + kChannelRed] / 255.0f, px[at + kChannelGreen] / 255.0f,
          px[at + kChannelBlue] / 255.0f};
}

// Each call mixes again over the last result: full ink at weight 0.5 over none gives about 0.5,
// and a second call about 0.75. A paint must therefore reach a pixel through one update only. `at`
// is a byte offset, not a pixel index.
void mix_canvas(std::vector<std::uint8_t>& canvas, std::size_t at,
                const std::array<float, 4>& paint, float w) {
  for (std::size_t c = 0; c < 4; ++c)
    canvas[at + c] = canvas_byte(canvas[at + c] / 255.0f * (1 - w) + paint[c] * w);
}

void native_canvas_update(PageRenderer& r, const Pixmap& target,
                          const std::vector<std::uint8_t>& snapshot, const PixelBox& box,
                          const std::optional<PaintCoverage>& coverage, const PaintContext& p) {
  const auto& cmyk = native_cmyk(p.state, p.side);
  // Paints that are not plain, or that overprint, are left out: recomposite_inline and
  // overprint_inline write the canvas themselves, and a second mix would count the ink twice.
  if (!cmyk || !plain_paint(p.state, p.side) || side_overprint(p.state, p.side)) return;
  auto& canvas = r.surface->cmyk_canvas;
  // Alpha is left out of the weight because plain_paint has already ruled out any value below 1.
  if (coverage) {
    for_each_box_pixel(target.width(), coverage->box, [&](std::size_t i, std::size_t k) {
      if (coverage->bytes[k] != 0) mix_canvas(canvas, i * kBytesPerPixel, *cmyk, coverage->bytes[k] / 255.0f);
    });
    return;
  }
  // Without a coverage mask the coverage is read back from the pixels, which needs the RGB that
  // the ink has at full coverage, found through the output transform if there is one.
  std::array<float, 3> paint{};
  if (auto transform = output_intent_transform(r, p.doc, p.state)) {
    const auto b = cmyk8_to_rgb8(
        *transform, unit_to_byte(clamp01((*cmyk)[0])), unit_to_byte(clamp01((*cmyk)[1])),
        unit_to_byte(clamp01((*cmyk)[2])), unit_to_byte(clamp01((*cmyk)[3])));
    paint = {b[0] / 255.0f, b[1] / 255.0f, b[2] / 255.0f};
  } else {
    const RgbFloat f = cmyk_to_rgb((*cmyk)[0], (*cmyk)[1], (*cmyk)[2], (*cmyk)[3]);
    paint = {f.r, f.g, f.b};
  }
  const auto px = std::as_const(target).bytes();
  for_each_changed_pixel(px, snapshot, target.width(), box, kBytesPerPixel, [&](std::size_t i, std::size_t k) {
    const std::size_t at = i * kBytesPerPixel;
    // The snapshot starts at the box's corner and the pixmap at the page's, hence two offsets for
    // the same pixel.
    const std::size_t j = k * kBytesPerPixel;
    mix_canvas(canvas, at, *cmyk, coverage_from_change(rgb_of(snapshot, j), rgb_of(px, at), paint));
  });
}

void converted_canvas_update(PageRenderer& r, const Pixmap& target,
                             const std::vector<std::uint8_t>& snapshot, const PixelBox& box,
                             const std::optional<PaintCoverage>& coverage, const PaintContext& p) {
  if (native_cmyk(p.state, p.side) || side_overprint(p.state, p.side)) return;
  // The colour has no native ink values, so they are derived from its RGB, once for the whole
  // paint.
  const auto cmyk = rgb_to_cmyk(r, p.state, p.doc, p.side);
  // Unlike the native update this one also takes translucent paints, so alpha has to enter the
  // weight.
  const float a = clamp01(side_alpha(p.state, p.side));
  auto& canvas = r.surface->cmyk_canvas;
  if (coverage) {
    for_each_box_pixel(target.width(), coverage->box, [&](std::size_t i, std::size_t k) {
      if (coverage->bytes[k] != 0) mix_canvas(canvas, i * kBytesPerPixel, cmyk, coverage->bytes[k] / 255.0f * a);
    });
    return;
  }
  // With no mask, a changed pixel takes the full alpha as its weight, edge pixels included; a
  // pixel whose colour stayed the same gets no ink.
  for_each_changed_pixel(std::as_const(target).bytes(), snapshot, target.width(), box, kBytesPerPixel,
                         [&](std::size_t i, std::size_t) { mix_canvas(canvas, i * kBytesPerPixel, cmyk, a); });
}

// The box of every spot lane, lane after lane; empty when the lanes do not
// match the surface.
std::vector<std::uint8_t> lanes_of(const SurfaceRecord& surface, const PixelBox& box) {
  // Widened before multiplying, so that the pixel count of a large surface is computed in size_t.
  const std::size_t pixels = std::size_t{surface.width} * surface.height;
  const std::size_t count = surface.spot_ink_names.size();
  if (pixels == 0 || surface.spot_lanes.size() != count * pixels) return {};
  std::vector<std::uint8_t> out;
  out.reserve(count * box.area());
  const std::span<const std::uint8_t> lanes(surface.spot_lanes);
  for (std::size_t lane = 0; lane < count; ++lane) {
    // Each lane is a full page of single bytes. Two lanes over a box of 100 pixels give 200 bytes,
    // the second lane starting at 100.
    const auto copy = copy_box(lanes.subspan(lane * pixels, pixels), surface.width, box, 1);
    out.insert(out.end(), copy.begin(), copy.end());
  }
  return out;
}

}  // namespace

// Must run before the paint is drawn, with the same state and side that finish_paint gets
// afterwards. Which copies are present tells finish_paint which steps to run, so a condition
// changed here changes the pass too.
PaintSnapshots take_paint_snapshots(const PageRenderer& renderer, const Pixmap& target,
                                    const GraphicsState& state, PaintSide side, PdfDocument& doc,
                                    const std::optional<DeviceBox>& reach) {
  PaintSnapshots out;
  const PixelBox band = pixel_box_of(target.width(), target.height(), reach);
  out.box = band;
  const bool canvas = renderer.surface && renderer.surface->has_canvas();
  const bool native = native_cmyk(state, side).has_value();
  const bool overprint = overprint_colour(state, side).has_value();
  // The profile is asked for last, so only a native paint that is neither plain nor overprinting
  // causes it to be loaded.
  if (native && !side_overprint(state, side) && !plain_paint(state, side) &&
      load_output_intent_profile(doc)) {
    out.recompositing = copy_of(target, band);
  }
  if (overprint) out.overprint = copy_of(target, band);
  if (canvas && native) out.native_canvas = copy_of(target, band);
  if (canvas && !native) out.converted_canvas = copy_of(target, band);
  // The lanes are copied along with the pixels because finish_paint updates both before the soft
  // mask is applied.
  if (state.soft_mask) {
    out.soft_mask = copy_of(target, band);
    if (canvas) out.soft_mask_lanes = lanes_of(*renderer.surface, band);
  }
  return out;
}

// Takes the snapshots by value and uses them up. The order matters: the RGB and ink corrections
// come first, so that the soft mask works on the finished colours.
PdfStatus finish_paint(PageRenderer& renderer, Pixmap& target, PaintSnapshots snapshots,
                       const std::optional<PaintCoverage>& coverage, const PaintContext& paint) {
  const bool canvas = canvas_matches(renderer, target, coverage);
  if (auto snap = std::move(snapshots.recompositing)) {
    // The inline form reads the old ink from the canvas and needs no snapshot; without coverage or
    // a matching canvas, the work is done from the copied pixels instead.
    if (coverage && canvas) {
      recomposite_inline(renderer, target, *coverage, paint);
    } else {
      recomposite_cmyk_paint(renderer, target, *snap, paint.state, paint.doc, paint.side, snapshots.box);
    }
  }
  if (auto snap = std::move(snapshots.overprint)) {
    if (coverage && canvas) {
      overprint_inline(renderer, target, *coverage, paint);
    } else {
      simulate_overprint(renderer, target, *snap, paint.state, paint.doc, paint.side, snapshots.box);
    }
  }
  if (auto snap = std::move(snapshots.native_canvas); snap && canvas) {
    native_canvas_update(renderer, target, *snap, snapshots.box, coverage, paint);
  }
  if (auto snap = std::move(snapshots.converted_canvas); snap && canvas) {
    converted_canvas_update(renderer, target, *snap, snapshots.box, coverage, paint);
  }
  if (canvas) update_spot_lanes(renderer, target, {}, snapshots.box, coverage, paint.state, paint.side);
  // Without a soft mask the paint is finished here with success; past this point the status is
  // that of materialize_soft_mask.
  if (!snapshots.soft_mask) return {};
  const std::vector<std::uint8_t> before = std::move(*snapshots.soft_mask);
  return materialize_soft_mask(renderer, target, before, snapshots.soft_mask_lanes, paint.state,
                               paint.doc, paint.page_index, paint.resources, paint.base,
                               snapshots.box);
}

}  // namespace vostrel::pdf
