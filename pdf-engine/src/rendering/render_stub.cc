// Entry points not painted yet.
#include "pdf_engine/page_renderer.h"

namespace vostrel::pdf {

PdfResult<RenderedPage> render_page(PageRenderer& /*renderer*/, std::uint64_t /*page_index*/, PdfDocument& /*doc*/) {
  return PdfError::unsupported("page rendering");
}

PdfStatus load_render_resources(PageRenderer& /*renderer*/, PdfDocument& /*doc*/, const PdfObject& /*resources*/) {
  return {};
}

PdfStatus render_content_stream(PageRenderer& /*renderer*/, Pixmap& /*target*/, const Matrix& /*base*/,
                                const std::vector<Operator>& /*ops*/, PdfDocument& /*doc*/,
                                std::uint64_t /*page_index*/, const PdfObject& /*resources*/) {
  return {};
}

PdfStatus render_transparency_group(PageRenderer& /*renderer*/, Pixmap& /*target*/, const PdfObject& /*form_dict*/,
                                    std::string_view /*content*/, const Matrix& /*base*/, PdfDocument& /*doc*/,
                                    std::uint64_t /*page_index*/, const PdfObject& /*fallback_resources*/,
                                    const GraphicsState& /*state*/, const Mask* /*clip*/) {
  return {};
}

std::optional<OverprintColour> overprint_colour(const GraphicsState& /*state*/, PaintSide /*side*/) {
  return std::nullopt;
}

}  // namespace vostrel::pdf
