/*
 * Decodes the bytes and derives two readings from them: the decoded source is kept as the
 * Markdown, and the plain text is computed from it. extract and extract_structured share that step
 * and so agree on both; extract_plain builds on extract.
 */
#include "extractor/markdown_extractor.h"

#include "document/markdown_text.h"
#include "extractor/text_decode.h"

namespace vostrel::extractor {

namespace {

ExtractedText markdown_reading(std::string_view source) {
  return ExtractedText{markdown_to_plain_text(source), std::string(source), std::nullopt};
}

}  // namespace

DocResult<ExtractedText> MarkdownExtractor::extract(std::string_view bytes, std::string_view) const {
  VOSTREL_ASSIGN_OR_RETURN(const DecodedText decoded, decode_text_bytes(bytes));
  return markdown_reading(decoded.text);
}

DocResult<ExtractedText> MarkdownExtractor::extract_plain(std::string_view bytes,
                                                          std::string_view file_name) const {
  VOSTREL_ASSIGN_OR_RETURN(ExtractedText out, extract(bytes, file_name));
  // A source that reduces to no plain text keeps its Markdown, so the caller still gets something.
  if (!out.text.empty()) out.markdown.clear();
  return out;
}

DocResult<Document> MarkdownExtractor::extract_structured(std::string_view bytes, std::string_view,
                                                          const ExtractOptions& options) const {
  VOSTREL_ASSIGN_OR_RETURN(const DecodedText decoded, decode_text_bytes(bytes));
  return decoded_text_document(markdown_reading(decoded.text), decoded, options.limits.max_output_bytes);
}

}  // namespace vostrel::extractor
