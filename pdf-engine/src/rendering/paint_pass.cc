// The post-paint pass: ink-space recompositing, overprint, the CMYK canvas
// and spot lanes, then the soft mask, in that order.
#include "pdf_engine/paint_pass.h"

#include <algorithm>
#include <cmath>

#include "pdf_engine/color.h"
#include "pdf_engine/color_resolve.h"
#include "pdf_engine/page_resources.h"
#include "pdf_engine/press.h"
#include "pdf_engine/soft_mask.h"

namespace vostrel::pdf {
namespace {

constexpr float kOneLevel = 0.003921569f;  // 1/255

const std::optional<std::array<float, 4>>& native_cmyk(const GraphicsState& s, PaintSide side) {
  return side == PaintSide::kFill ? s.fill_cmyk : s.stroke_cmyk;
}
float side_alpha(const GraphicsState& s, PaintSide side) {
  return side == PaintSide::kFill ? s.fill_alpha : s.stroke_alpha;
}
bool side_overprint(const GraphicsState& s, PaintSide side) {
  return side == PaintSide::kFill ? s.fill_overprint : s.stroke_overprint;
}
bool plain_paint(const GraphicsState& s, PaintSide side) {
  return !(side_alpha(s, side) < 1) && s.blend_mode == "Normal" && !s.soft_mask;
}
float clamp01(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }
// A value above 1 is full ink.
std::uint8_t canvas_byte(float v) { return v > 1 ? 255 : unit_to_byte(clamp01(v)); }

// Anti-aliasing can reach a pixel row past the box edge; two rows of margin
// keep the band conservative.
constexpr double kBandMarginRows = 2;

// Byte range [first, last) of the rows `reach` covers, clamped to the page.
std::pair<std::size_t, std::size_t> band_of(const Pixmap& target, const std::optional<DeviceBox>& reach) {
  const std::size_t size = target.bytes().size();
  const std::size_t h = target.height();
  if (!reach || h == 0 || !std::isfinite(reach->min_y) || !std::isfinite(reach->max_y)) return {0, size};
  const std::size_t stride = size / h;
  const double hd = static_cast<double>(h);
  const double lo = std::clamp(std::floor(reach->min_y) - kBandMarginRows, 0.0, hd);
  const double hi = std::clamp(std::ceil(reach->max_y) + kBandMarginRows, lo, hd);
  return {static_cast<std::size_t>(lo) * stride, static_cast<std::size_t>(hi) * stride};
}

std::vector<std::uint8_t> copy_of(const Pixmap& target, std::pair<std::size_t, std::size_t> band) {
  const auto bytes = target.bytes().subspan(band.first, band.second - band.first);
  return {bytes.begin(), bytes.end()};
}

// The canvas, pixmap and coverage describe the same pixels.
bool canvas_matches(const PageRenderer& r, const Pixmap& target,
                    const std::optional<std::vector<std::uint8_t>>& cov) {
  if (!r.surface || !r.surface->has_canvas() ||
      r.surface->cmyk_canvas.size() != target.bytes().size())
    return false;
  return !cov || cov->size() * kBytesPerPixel == target.bytes().size();
}

// Coverage is zero outside the pixels [first, last) the paint can reach.
void recomposite_inline(PageRenderer& r, Pixmap& target, const std::vector<std::uint8_t>& coverage,
                        std::size_t first, std::size_t last, const PaintContext& p) {
  const auto& cmyk = native_cmyk(p.state, p.side);
  if (!cmyk) return;
  auto transform = output_intent_transform(r, p.doc, p.state);
  if (!transform) return;
  const float alpha = side_alpha(p.state, p.side);
  auto px = target.bytes();
  auto& canvas = r.surface->cmyk_canvas;
  for (std::size_t i = first; i < std::min(last, coverage.size()); ++i) {
    if (coverage[i] == 0) continue;
    const float v = clamp01(coverage[i] / 255.0f * alpha);
    const std::size_t at = i * kBytesPerPixel;
    std::array<std::uint8_t, 4> ink{};
    for (std::size_t c = 0; c < 4; ++c)
      ink[c] = unit_to_byte(clamp01(canvas[at + c] / 255.0f * (1 - v) + (*cmyk)[c] * v));
    const auto rgb = cmyk8_to_rgb8(*transform, ink[0], ink[1], ink[2], ink[3]);
    px[at + kChannelRed] = rgb[0];
    px[at + kChannelGreen] = rgb[1];
    px[at + kChannelBlue] = rgb[2];
    std::copy(ink.begin(), ink.end(), canvas.begin() + static_cast<std::ptrdiff_t>(at));
  }
}

// Coverage is zero outside the pixels [first, last) the paint can reach.
void overprint_inline(PageRenderer& r, Pixmap& target, const std::vector<std::uint8_t>& coverage,
                        std::size_t first, std::size_t last, const PaintContext& p) {
  const auto colour = overprint_colour(p.state, p.side);
  if (!colour) return;
  auto transform = output_intent_transform(r, p.doc, p.state);
  const float alpha = side_alpha(p.state, p.side);
  const auto spot = spot_process_inks(p.state, p.side);
  auto px = target.bytes();
  auto& canvas = r.surface->cmyk_canvas;
  for (std::size_t i = first; i < std::min(last, coverage.size()); ++i) {
    if (coverage[i] == 0) continue;
    const float s = clamp01(coverage[i] / 255.0f * alpha);
    const std::size_t at = i * kBytesPerPixel;
    std::array<float, 4> ink{};
    for (std::size_t c = 0; c < 4; ++c) {
      const float old = canvas[at + c] / 255.0f;
      float t = colour->cmyk[c];
      if (colour->kind == OverprintKind::kSpot) t = std::max(old, spot[c]);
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
  }
}

// Coverage of a changed pixel from its colour before and after a paint of
// `paint`; ties go to red, then green.
float coverage_from_change(const std::array<float, 3>& before, const std::array<float, 3>& after,
                           const std::array<float, 3>& paint) {
  const std::array<float, 3> d{before[0] - paint[0], before[1] - paint[1], before[2] - paint[2]};
  const float m = std::max({std::fabs(d[0]), std::fabs(d[1]), std::fabs(d[2])});
  if (m <= kOneLevel) return 1;
  std::size_t c = 0;
  if (std::fabs(d[2]) > std::fabs(d[0]) && std::fabs(d[2]) > std::fabs(d[1])) {
    c = 2;
  } else if (std::fabs(d[1]) > std::fabs(d[0])) {
    c = 1;
  }
  return clamp01((before[c] - after[c]) / d[c]);
}

std::array<float, 3> rgb_of(std::span<const std::uint8_t> px, std::size_t at) {
  return {px[at + kChannelRed] / 255.0f, px[at + kChannelGreen] / 255.0f,
          px[at + kChannelBlue] / 255.0f};
}

bool changed(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::size_t at) {
  return !std::equal(a.begin() + static_cast<std::ptrdiff_t>(at),
                     a.begin() + static_cast<std::ptrdiff_t>(at + 4),
                     b.begin() + static_cast<std::ptrdiff_t>(at));
}

void mix_canvas(std::vector<std::uint8_t>& canvas, std::size_t at,
                const std::array<float, 4>& paint, float w) {
  for (std::size_t c = 0; c < 4; ++c)
    canvas[at + c] = canvas_byte(canvas[at + c] / 255.0f * (1 - w) + paint[c] * w);
}

void native_canvas_update(PageRenderer& r, const Pixmap& target,
                          const std::vector<std::uint8_t>& snapshot, std::size_t offset,
                          const std::optional<std::vector<std::uint8_t>>& coverage,
                          const PaintContext& p) {
  const auto& cmyk = native_cmyk(p.state, p.side);
  if (!cmyk || !plain_paint(p.state, p.side) || side_overprint(p.state, p.side)) return;
  auto& canvas = r.surface->cmyk_canvas;
  if (coverage) {
    const std::size_t last = std::min(coverage->size(), (offset + snapshot.size()) / kBytesPerPixel);
    for (std::size_t i = offset / kBytesPerPixel; i < last; ++i) {
      if ((*coverage)[i] != 0)
        mix_canvas(canvas, i * kBytesPerPixel, *cmyk, (*coverage)[i] / 255.0f);
    }
    return;
  }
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
  const auto px = target.bytes().subspan(offset, snapshot.size());
  for (std::size_t j = 0; j + kBytesPerPixel <= px.size(); j += kBytesPerPixel) {
    if (!changed(px, snapshot, j)) continue;
    mix_canvas(canvas, offset + j, *cmyk,
               coverage_from_change(rgb_of(snapshot, j), rgb_of(px, j), paint));
  }
}

void converted_canvas_update(PageRenderer& r, const Pixmap& target,
                             const std::vector<std::uint8_t>& snapshot, std::size_t offset,
                             const std::optional<std::vector<std::uint8_t>>& coverage,
                             const PaintContext& p) {
  if (native_cmyk(p.state, p.side) || side_overprint(p.state, p.side)) return;
  const auto cmyk = rgb_to_cmyk(r, p.state, p.doc, p.side);
  const float a = clamp01(side_alpha(p.state, p.side));
  auto& canvas = r.surface->cmyk_canvas;
  if (coverage) {
    const std::size_t last = std::min(coverage->size(), (offset + snapshot.size()) / kBytesPerPixel);
    for (std::size_t i = offset / kBytesPerPixel; i < last; ++i) {
      if ((*coverage)[i] != 0)
        mix_canvas(canvas, i * kBytesPerPixel, cmyk, (*coverage)[i] / 255.0f * a);
    }
    return;
  }
  const auto px = target.bytes().subspan(offset, snapshot.size());
  for (std::size_t j = 0; j + kBytesPerPixel <= px.size(); j += kBytesPerPixel) {
    if (changed(px, snapshot, j)) mix_canvas(canvas, offset + j, cmyk, a);
  }
}

}  // namespace

PaintSnapshots take_paint_snapshots(const PageRenderer& renderer, const Pixmap& target,
                                    const GraphicsState& state, PaintSide side, PdfDocument& doc,
                                    const std::optional<DeviceBox>& reach) {
  PaintSnapshots out;
  const auto band = band_of(target, reach);
  out.offset = band.first;
  const bool canvas = renderer.surface && renderer.surface->has_canvas();
  const bool native = native_cmyk(state, side).has_value();
  const bool overprint = overprint_colour(state, side).has_value();
  if (native && !side_overprint(state, side) && !plain_paint(state, side) &&
      load_output_intent_profile(doc)) {
    out.recompositing = copy_of(target, band);
  }
  if (overprint) out.overprint = copy_of(target, band);
  if (canvas && native) out.native_canvas = copy_of(target, band);
  if (canvas && !native) out.converted_canvas = copy_of(target, band);
  if (state.soft_mask) {
    out.soft_mask = copy_of(target, band);
    if (canvas) out.soft_mask_lanes = renderer.surface->spot_lanes;
  }
  return out;
}

PdfStatus finish_paint(PageRenderer& renderer, Pixmap& target, PaintSnapshots snapshots,
                       const std::optional<std::vector<std::uint8_t>>& coverage,
                       const PaintContext& paint) {
  const bool canvas = canvas_matches(renderer, target, coverage);
  if (auto snap = std::move(snapshots.recompositing)) {
    if (coverage && canvas) {
      recomposite_inline(renderer, target, *coverage, snapshots.offset / kBytesPerPixel,
                         (snapshots.offset + snap->size()) / kBytesPerPixel, paint);
    } else {
      recomposite_cmyk_paint(renderer, target, *snap, paint.state, paint.doc, paint.side,
                             snapshots.offset);
    }
  }
  if (auto snap = std::move(snapshots.overprint)) {
    if (coverage && canvas) {
      overprint_inline(renderer, target, *coverage, snapshots.offset / kBytesPerPixel,
                       (snapshots.offset + snap->size()) / kBytesPerPixel, paint);
    } else {
      simulate_overprint(renderer, target, *snap, paint.state, paint.doc, paint.side, snapshots.offset);
    }
  }
  if (auto snap = std::move(snapshots.native_canvas); snap && canvas) {
    native_canvas_update(renderer, target, *snap, snapshots.offset, coverage, paint);
  }
  if (auto snap = std::move(snapshots.converted_canvas); snap && canvas) {
    converted_canvas_update(renderer, target, *snap, snapshots.offset, coverage, paint);
  }
  if (canvas) update_spot_lanes(renderer, target, {}, coverage, paint.state, paint.side);
  if (!snapshots.soft_mask) return {};
  const std::vector<std::uint8_t> before = std::move(*snapshots.soft_mask);
  return materialize_soft_mask(renderer, target, before, snapshots.soft_mask_lanes, paint.state,
                               paint.doc, paint.page_index, paint.resources, paint.base,
                               snapshots.offset);
}

}  // namespace vostrel::pdf
