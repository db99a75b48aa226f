// The post-paint pass. Ink-space compositing, overprint and soft masks are
// not painted yet: the pass takes no snapshot and changes nothing.
#include "pdf_engine/paint_pass.h"

namespace vostrel::pdf {

PaintSnapshots take_paint_snapshots(const PageRenderer& /*renderer*/, const Pixmap& /*target*/,
                                    const GraphicsState& /*state*/, PaintSide /*side*/, PdfDocument& /*doc*/) {
  return {};
}

PdfStatus finish_paint(PageRenderer& /*renderer*/, Pixmap& /*target*/, PaintSnapshots /*snapshots*/,
                       const std::optional<std::vector<std::uint8_t>>& /*coverage*/, const PaintContext& /*paint*/) {
  return {};
}

}  // namespace vostrel::pdf
