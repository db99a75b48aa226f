// Placeholder bodies of the image, mask, pattern and blend painters until
// they are written: each paints nothing (a pattern fill reports "not
// handled", so the plain paint is used).
#include "pdf_engine/painters.h"

namespace vostrel::pdf {

PdfStatus draw_image_xobject(PageRenderer& /*renderer*/, Pixmap& /*target*/, const PdfObject& /*image*/,
                             std::optional<ObjectRef> /*image_ref*/, const Matrix& /*device*/, PdfDocument& /*doc*/,
                             const Mask* /*clip*/, const std::optional<PdfObject>& /*soft_mask*/,
                             const std::optional<PdfObject>& /*mask*/, const GraphicsState& /*state*/) {
  return {};
}

PdfResult<bool> render_tiling_pattern(PageRenderer& /*renderer*/, Pixmap& /*target*/, const Path& /*path*/,
                                      const Matrix& /*base*/, const Matrix& /*device*/, FillRule /*rule*/,
                                      const Mask* /*clip*/, const GraphicsState& /*state*/, PdfDocument& /*doc*/,
                                      std::uint64_t /*page_index*/, const PdfObject& /*resources*/) {
  return false;
}

}  // namespace vostrel::pdf
