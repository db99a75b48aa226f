#pragma once
// Legacy Word documents ("doc"): the text reader's Markdown, a plain text
// derived from it, and a one-unit text document.

#include "engine/extractor.h"

namespace vostrel::doc {

// The tag that names the DOC reader in its error texts.
inline constexpr std::string_view kReaderTag = "doc";

class Word97Extractor final : public engine::Extractor {
 public:
  std::string_view name() const override { return "Word97Extractor"; }
  bool supports(std::string_view format) const override { return format == "doc"; }
  // The Markdown (body, then the further texts, blank-line separated) and its
  // plain text; no metadata. A reader error is NativeParserError "doc:
  // {message}", a crash inside it "doc panic (malformed doc)"; blank text is
  // NoTextLayer.
  DocResult<ExtractedText> extract(std::string_view bytes, std::string_view file_name) const override;
  // The same as `extract`.
  DocResult<ExtractedText> extract_plain(std::string_view bytes, std::string_view file_name) const override;
  // `extract` as a one-unit document; SizeLimitExceeded over max_output_bytes.
  DocResult<Document> extract_structured(std::string_view bytes, std::string_view file_name,
                                         const ExtractOptions& options) const override;
};

// The plain text of the reader's Markdown: heading marks (one to six "#"
// and a blank) and "---" lines removed, everything else kept.
std::string doc_markdown_to_text(std::string_view markdown);

}  // namespace vostrel::doc
