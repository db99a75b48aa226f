#pragma once
// HTML ("htm", "html"): a one-line plain text of all visible words, a
// Markdown rendering of headings, paragraphs, lists, emphasis, code, links
// and tables, and the title and author as metadata.

#include "engine/extractor.h"

namespace vostrel::extractor {

class HtmlExtractor final : public engine::Extractor {
 public:
  std::string_view name() const override { return "HtmlExtractor"; }
  bool supports(std::string_view format) const override { return format == "htm" || format == "html"; }
  DocResult<ExtractedText> extract(std::string_view bytes, std::string_view file_name) const override;
  // The Markdown only when the plain text is empty.
  DocResult<ExtractedText> extract_plain(std::string_view bytes,
                                         std::string_view file_name) const override;
  DocResult<Document> extract_structured(std::string_view bytes, std::string_view file_name,
                                         const ExtractOptions& options) const override;
};

// The reading of every slot. Fails with the errors of decode_text_bytes,
// with DepthLimitExceeded for markup whose nesting would make tree building
// take too long (estimate_html_nesting_work), and with SizeLimitExceeded when
// a table's spans would bring the Markdown past kMaxHtmlTableMarkdownBytes.
// Malformed HTML never fails.
// Never reports NoTextLayer: a page without words has an empty text.
DocResult<ExtractedText> extract_html(std::string_view bytes, bool want_markdown);

// Markup nested deeper than this is written as its plain words.
inline constexpr int kHtmlMarkdownMaxDepth = 256;

// Browsers clamp colspan to 1,000; rowspan is clamped the same, which also
// bounds the rows one cell covers.
inline constexpr uint32_t kMaxHtmlCellSpan = 1000;

// Markdown a table may bring the page to: spans multiply the cells of the
// markup, so a few bytes of colspan could otherwise render gigabytes. Far
// above any real page; the same bound as the DOCX tables.
inline constexpr uint64_t kMaxHtmlTableMarkdownBytes = 256ull << 20;

}  // namespace vostrel::extractor
