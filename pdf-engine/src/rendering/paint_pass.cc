// The post-paint pass. Ink-space compositing and overprint are not painted
// yet; soft masks are.
#include "pdf_engine/paint_pass.h"

#include "pdf_engine/soft_mask.h"

namespace vostrel::pdf {

PaintSnapshots take_paint_snapshots(const PageRenderer& renderer, const Pixmap& target,
                                    const GraphicsState& state, PaintSide /*side*/,
                                    PdfDocument& /*doc*/) {
  PaintSnapshots out;
  if (state.soft_mask) {
    const auto bytes = target.bytes();
    out.soft_mask.emplace(bytes.begin(), bytes.end());
    if (renderer.surface && renderer.surface->has_canvas())
      out.soft_mask_lanes = renderer.surface->spot_lanes;
  }
  return out;
}

PdfStatus finish_paint(PageRenderer& renderer, Pixmap& target, PaintSnapshots snapshots,
                       const std::optional<std::vector<std::uint8_t>>& /*coverage*/,
                       const PaintContext& paint) {
  if (!snapshots.soft_mask) return {};
  const std::vector<std::uint8_t> before = std::move(*snapshots.soft_mask);
  snapshots.soft_mask.reset();
  return materialize_soft_mask(renderer, target, before, snapshots.soft_mask_lanes, paint.state,
                               paint.doc, paint.page_index, paint.resources, paint.base);
}

}  // namespace vostrel::pdf
