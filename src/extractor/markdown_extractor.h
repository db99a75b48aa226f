#pragma once
// Markdown ("md", "markdown"): the decoded source is the Markdown; the plain
// text comes from markdown_to_plain_text.

#include "engine/extractor.h"

namespace vostrel::extractor {

class MarkdownExtractor final : public engine::Extractor {
 public:
  std::string_view name() const override { return "MarkdownExtractor"; }
  bool supports(std::string_view format) const override {
    return format == "md" || format == "markdown";
  }
  DocResult<ExtractedText> extract(std::string_view bytes, std::string_view file_name) const override;
  // The plain text; the Markdown only when the plain text is empty.
  DocResult<ExtractedText> extract_plain(std::string_view bytes,
                                         std::string_view file_name) const override;
  DocResult<Document> extract_structured(std::string_view bytes, std::string_view file_name,
                                         const ExtractOptions& options) const override;
};

}  // namespace vostrel::extractor
