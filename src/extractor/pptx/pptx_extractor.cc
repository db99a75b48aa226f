/*
 * Connects the extractor interface to the plain and the structured PPTX readers; the file name is
 * not used. extract_structured combines the two, with the structured reading run first and the
 * plain one handed over as a callback.
 */
#include "extractor/pptx/pptx_extractor.h"

#include <algorithm>

#include "extractor/ooxml/structured.h"
#include "extractor/pptx/pptx_text.h"
#include "extractor/pptx/structured_pptx.h"

namespace vostrel::pptx {

DocResult<ExtractedText> PptxExtractor::extract(std::string_view bytes, std::string_view) const {
  return extract_pptx_text(bytes);
}

DocResult<ExtractedText> PptxExtractor::extract_plain(std::string_view bytes, std::string_view) const {
  return extract_pptx_text(bytes);
}

DocResult<Document> PptxExtractor::extract_structured(std::string_view bytes, std::string_view,
                                                      const ExtractOptions& options) const {
  // A named local because the call below takes its address.
  const ooxml::PresentationBranch branch = [](const zip::Archive& archive, Document document,
                                              const ExtractOptions& opts) {
    return extract_structured_pptx(archive, std::move(document), opts);
  };
  // The plain reading in place of the structure is held to the document's
  // expansion limit as well.
  const uint64_t budget = std::min(ooxml::kPackageReadBudget, options.limits.max_expanded_bytes);
  // The structured result is computed as an argument, before structured_or_plain starts; the
  // lambda defers the plain reading until it is called for.
  return ooxml::structured_or_plain(
      ooxml::extract_structured_ooxml(bytes, &branch, options), [&] { return extract_pptx_text(bytes, budget); },
      options.limits.max_output_bytes);
}

}  // namespace vostrel::pptx
