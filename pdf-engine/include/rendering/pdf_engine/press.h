#pragma once
// Press simulation after a paint: the paint redone in ink space (CMYK
// recompositing through the output intent, overprint, spot-ink lanes), and
// the CMYK equivalent of a paint given in another colour.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "pdf_engine/canvas.h"
#include "pdf_engine/color.h"
#include "pdf_engine/document.h"
#include "pdf_engine/graphics_state.h"
#include "pdf_engine/page_renderer.h"
#include "pdf_engine/paths.h"
#include "pdf_engine/pixel_box.h"

namespace vostrel::pdf {

// The spot-lane blend of paint tint `c` over lane tint `k` (both 0..1) by
// blend-mode name; separable modes other than those listed write `c`.
float spot_lane_blend(std::string_view blend_mode, float k, float c);

// The renderer's transform of the document's output-intent profile for the
// state's rendering intent; null without a profile or a usable transform.
std::shared_ptr<const IccTransform> output_intent_transform(PageRenderer& renderer,
                                                            PdfDocument& doc,
                                                            const GraphicsState& state);

// The process inks an overprinting spot paint adds: the RGB inverse of its
// rendered colour. Each process ink becomes the larger of the backdrop's and
// these, so the spot shows on the page while the process inks it does not
// cover stay.
std::array<float, 4> spot_process_inks(const GraphicsState& state, PaintSide side);

// The inks (C, M, Y, 0) whose profile-less rendering comes nearest the
// side's RGB: at most 16 Newton steps from (1 − R, 1 − G, 1 − B). Warns
// once per renderer when the document declares /OutputIntents.
std::array<float, 4> rgb_to_cmyk(PageRenderer& renderer, const GraphicsState& state,
                                 PdfDocument& doc, PaintSide side);

// A DeviceCMYK paint that mixes with its backdrop, composited again in CMYK
// through the output-intent profile; nothing without one. `snapshot` holds
// the pixmap's pixels in `box` (copy_box); nothing happens when the box does
// not lie within the pixmap or the copy has another size.
void recomposite_cmyk_paint(PageRenderer& renderer, Pixmap& target,
                            std::span<const std::uint8_t> snapshot, const GraphicsState& state,
                            PdfDocument& doc, PaintSide side, const PixelBox& box);
// The inks an overprinting paint leaves, restored from the canvas (or from
// the snapshot without one) on every touched pixel; the snapshot as above.
void simulate_overprint(PageRenderer& renderer, Pixmap& target,
                        std::span<const std::uint8_t> snapshot, const GraphicsState& state,
                        PdfDocument& doc, PaintSide side, const PixelBox& box);
// The side's spot tints written into their lanes by `coverage` or, without
// it, on the pixels of `box` that differ from `snapshot` (its copy_box
// copy; nothing when the copy has another size).
void update_spot_lanes(PageRenderer& renderer, const Pixmap& target,
                       std::span<const std::uint8_t> snapshot, const PixelBox& box,
                       const std::optional<PaintCoverage>& coverage, const GraphicsState& state,
                       PaintSide side);

}  // namespace vostrel::pdf
