#pragma once
// Plain text ("txt"): the decoded text is both the text and the Markdown.

#include "engine/extractor.h"

namespace vostrel::extractor {

class TxtExtractor final : public engine::Extractor {
 public:
  std::string_view name() const override { return "TxtExtractor"; }
  bool supports(std::string_view format) const override { return format == "txt"; }
  // The decoded text, and the same text as Markdown.
  DocResult<ExtractedText> extract(std::string_view bytes, std::string_view file_name) const override;
  // The decoded text with empty Markdown.
  DocResult<ExtractedText> extract_plain(std::string_view bytes,
                                         std::string_view file_name) const override;
  // A one-unit text document; SizeLimitExceeded over max_output_bytes.
  DocResult<Document> extract_structured(std::string_view bytes, std::string_view file_name,
                                         const ExtractOptions& options) const override;
};

// The decoded text with empty Markdown: the plain reading of every text back-end.
DocResult<ExtractedText> plain_text_reading(std::string_view bytes);

}  // namespace vostrel::extractor
