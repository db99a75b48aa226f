#pragma once
// PowerPoint PPTX presentations ("pptx"): the structured reading with slides,
// notes and design records, falling back to the plain reading when the
// structure cannot be read.

#include "engine/extractor.h"

namespace vostrel::pptx {

class PptxExtractor final : public engine::Extractor {
 public:
  std::string_view name() const override { return "PptxExtractor"; }
  bool supports(std::string_view format) const override { return format == "pptx"; }
  // Both: extract_pptx_text.
  DocResult<ExtractedText> extract(std::string_view bytes, std::string_view file_name) const override;
  DocResult<ExtractedText> extract_plain(std::string_view bytes, std::string_view file_name) const override;
  // The structured document; on a parser error of the structured reading the
  // plain reading as a one-unit document marked "ooxml_structure_fallback".
  // Other errors (SizeLimitExceeded) are returned as they are.
  DocResult<Document> extract_structured(std::string_view bytes, std::string_view file_name,
                                         const ExtractOptions& options) const override;
};

}  // namespace vostrel::pptx
