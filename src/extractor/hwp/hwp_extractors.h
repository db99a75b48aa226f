#pragma once
// The three registry rows for Hangul word-processor documents, in registry
// order: the structured back-end for "hwp" and "hwpx", then the plain-text
// fallbacks for each format.

#include "engine/extractor.h"

namespace vostrel::hwp {

class HwpStructuredExtractor final : public engine::Extractor {
 public:
  std::string_view name() const override { return "HwpStructuredExtractor"; }
  bool supports(std::string_view format) const override { return format == "hwp" || format == "hwpx"; }
  // Both: extract_hwp_text (text_path.h); the plain operation also renders Markdown.
  DocResult<ExtractedText> extract(std::string_view bytes, std::string_view file_name) const override;
  DocResult<ExtractedText> extract_plain(std::string_view bytes, std::string_view file_name) const override;
  // extract_hwp_structured (structured.h).
  DocResult<Document> extract_structured(std::string_view bytes, std::string_view file_name,
                                         const ExtractOptions& options) const override;
};

class Hwp5TextExtractor final : public engine::Extractor {
 public:
  std::string_view name() const override { return "Hwp5TextExtractor"; }
  bool supports(std::string_view format) const override { return format == "hwp"; }
  // Both: extract_hwp5_text (hwp5_text.h).
  DocResult<ExtractedText> extract(std::string_view bytes, std::string_view file_name) const override;
  DocResult<ExtractedText> extract_plain(std::string_view bytes, std::string_view file_name) const override;
  // The text as a one-unit document; SizeLimitExceeded over max_output_bytes.
  DocResult<Document> extract_structured(std::string_view bytes, std::string_view file_name,
                                         const ExtractOptions& options) const override;
};

class HwpxTextExtractor final : public engine::Extractor {
 public:
  std::string_view name() const override { return "HwpxTextExtractor"; }
  bool supports(std::string_view format) const override { return format == "hwpx"; }
  // Both: extract_hwpx_text (hwpx_text.h).
  DocResult<ExtractedText> extract(std::string_view bytes, std::string_view file_name) const override;
  DocResult<ExtractedText> extract_plain(std::string_view bytes, std::string_view file_name) const override;
  // The text as a one-unit document; SizeLimitExceeded over max_output_bytes.
  DocResult<Document> extract_structured(std::string_view bytes, std::string_view file_name,
                                         const ExtractOptions& options) const override;
};

}  // namespace vostrel::hwp
