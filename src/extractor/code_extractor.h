#pragma once
// Source code and configuration files: the decoded text, and as Markdown a
// code fence tagged with the language of the file name's extension (the
// driver makes that extension the candidate format).

#include <optional>
#include <string>
#include <string_view>

#include "engine/extractor.h"

namespace vostrel::extractor {

class CodeExtractor final : public engine::Extractor {
 public:
  std::string_view name() const override { return "CodeExtractor"; }
  // True for the 131 code and configuration names.
  bool supports(std::string_view format) const override;
  // The decoded text; Markdown is the fenced form (the text itself without a tag).
  DocResult<ExtractedText> extract(std::string_view bytes, std::string_view file_name) const override;
  // The decoded text with empty Markdown.
  DocResult<ExtractedText> extract_plain(std::string_view bytes,
                                         std::string_view file_name) const override;
  DocResult<Document> extract_structured(std::string_view bytes, std::string_view file_name,
                                         const ExtractOptions& options) const override;
};

// The fence language of a lower-case extension, or none.
std::optional<std::string_view> code_language_tag(std::string_view extension);

// `text` in a fence tagged `tag`, longer than any run of backticks that
// opens a line (after at most three spaces) in the text.
std::string fence_code(std::string_view text, std::string_view tag);

}  // namespace vostrel::extractor
