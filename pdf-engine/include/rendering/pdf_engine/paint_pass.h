#pragma once
// The pass that runs after each fill or stroke: it keeps the ink-space
// canvas in step with the pixmap and applies what RGBA painting cannot
// express (overprint, output-intent recompositing, soft masks).

#include <cstdint>
#include <optional>
#include <vector>

#include "pdf_engine/canvas.h"
#include "pdf_engine/document.h"
#include "pdf_engine/error.h"
#include "pdf_engine/graphics_state.h"
#include "pdf_engine/guarded_draw.h"
#include "pdf_engine/object.h"
#include "pdf_engine/page_renderer.h"
#include "pdf_engine/paths.h"
#include "pdf_engine/pixel_box.h"

namespace vostrel::pdf {

// Copies of the page taken just before a paint, each only under its
// condition; finish_paint consumes them. The copies hold the box of pixels
// the paint can reach, row after row (the lane copy lane after lane); pixels
// outside it are never touched, so they need no copy.
struct PaintSnapshots {
  PixelBox box;
  std::optional<std::vector<std::uint8_t>> recompositing;
  std::optional<std::vector<std::uint8_t>> overprint;
  std::optional<std::vector<std::uint8_t>> native_canvas;
  std::optional<std::vector<std::uint8_t>> converted_canvas;
  std::optional<std::vector<std::uint8_t>> soft_mask;
  std::optional<std::vector<std::uint8_t>> soft_mask_lanes;
  bool empty() const {
    return !recompositing && !overprint && !native_canvas && !converted_canvas && !soft_mask && !soft_mask_lanes;
  }
};

// What the paint was made with.
struct PaintContext {
  const GraphicsState& state;
  PdfDocument& doc;
  const PdfObject& resources;
  std::uint64_t page_index = 0;
  Matrix base;
  PaintSide side = PaintSide::kFill;
};

// The snapshots the conditions ask for before a paint on `side` that stays
// within `reach` (device space); without a reach (or a non-finite one) the
// whole page.
PaintSnapshots take_paint_snapshots(const PageRenderer& renderer, const Pixmap& target, const GraphicsState& state,
                                    PaintSide side, PdfDocument& doc,
                                    const std::optional<DeviceBox>& reach = std::nullopt);

// Corrects the freshly painted pixels; an error comes only from the soft
// mask step (the pixmap may already be changed then).
PdfStatus finish_paint(PageRenderer& renderer, Pixmap& target, PaintSnapshots snapshots,
                       const std::optional<PaintCoverage>& coverage, const PaintContext& paint);

}  // namespace vostrel::pdf
