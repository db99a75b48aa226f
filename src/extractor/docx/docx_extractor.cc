/*
 * Passes DOCX bytes to the plain text reader or to the OOXML structure reader. The structured path
 * also hands over a plain reading for use in place of the structure.
 */
#include "extractor/docx/docx_extractor.h"

#include <algorithm>

#include "extractor/docx/docx_text.h"
#include "extractor/ooxml/structured.h"

namespace vostrel::docx {

DocResult<ExtractedText> DocxExtractor::extract(std::string_view bytes, std::string_view) const {
  return extract_docx_text(bytes);
}

DocResult<ExtractedText> DocxExtractor::extract_plain(std::string_view bytes, std::string_view) const {
  return extract_docx_text(bytes);
}

DocResult<Document> DocxExtractor::extract_structured(std::string_view bytes, std::string_view,
                                                      const ExtractOptions& options) const {
  // The plain reading in place of the structure is held to the document's
  // expansion limit as well.
  const uint64_t budget = std::min(ooxml::kPackageReadBudget, options.limits.max_expanded_bytes);
  // The plain reading is a callable, so it costs nothing until called. With `kOptional`, a missing
  // main document part is not an error in itself.
  return ooxml::structured_or_plain(
      ooxml::extract_structured_ooxml(bytes, nullptr, options),
      [&] { return extract_docx_text(bytes, budget, BodyPart::kOptional); },
      options.limits.max_output_bytes);
}

}  // namespace vostrel::docx
