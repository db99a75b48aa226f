// Placeholder body of the image painter until the image decoders land: it
// paints nothing.
#include "pdf_engine/painters.h"

namespace vostrel::pdf {

PdfStatus draw_image_xobject(PageRenderer& /*renderer*/, Pixmap& /*target*/, const PdfObject& /*image*/,
                             std::optional<ObjectRef> /*image_ref*/, const Matrix& /*device*/, PdfDocument& /*doc*/,
                             const Mask* /*clip*/, const std::optional<PdfObject>& /*soft_mask*/,
                             const std::optional<PdfObject>& /*mask*/, const GraphicsState& /*state*/) {
  return {};
}

}  // namespace vostrel::pdf
