#include "pdf_engine/structure_order.h"

namespace vostrel::pdf {

// Interim until text in structure order lands: no text.
PdfResult<std::string> extract_text_by_structure_order(PdfDocument&, std::uint64_t, const std::vector<TextSpan>&,
                                                       bool) {
  return std::string();
}

}  // namespace vostrel::pdf
