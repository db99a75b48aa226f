#include "pdf_engine/structure_order.h"

namespace vostrel::pdf {

// Interim until the structure tree reader lands: no tree, no index.
std::shared_ptr<const StructTree> cached_structure_tree(PdfDocument&) { return nullptr; }
std::shared_ptr<const StructTree> cached_structure_tree_for_actual_text(PdfDocument&) { return nullptr; }
std::shared_ptr<const ActualTextIndex> cached_actual_text_index(PdfDocument&) { return nullptr; }
std::vector<MarkedContentKey> structure_content_for_page(PdfDocument&, const StructTree&, std::uint64_t) {
  return {};
}
void ensure_structure_order_cached(PdfDocument&, const StructTree&) {}
PdfResult<std::string> extract_text_by_structure_order(PdfDocument&, std::uint64_t, const std::vector<TextSpan>&,
                                                       bool) {
  return std::string();
}

}  // namespace vostrel::pdf
