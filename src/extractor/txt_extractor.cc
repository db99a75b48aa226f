#include "extractor/txt_extractor.h"

#include "extractor/text_decode.h"

namespace vostrel::extractor {

DocResult<ExtractedText> plain_text_reading(std::string_view bytes) {
  VOSTREL_ASSIGN_OR_RETURN(const std::string_view text, decode_text_bytes(bytes));
  return ExtractedText{std::string(text), {}, std::nullopt};
}

DocResult<ExtractedText> TxtExtractor::extract(std::string_view bytes, std::string_view) const {
  VOSTREL_ASSIGN_OR_RETURN(const std::string_view text, decode_text_bytes(bytes));
  return ExtractedText{std::string(text), std::string(text), std::nullopt};
}

DocResult<ExtractedText> TxtExtractor::extract_plain(std::string_view bytes, std::string_view) const {
  return plain_text_reading(bytes);
}

DocResult<Document> TxtExtractor::extract_structured(std::string_view bytes, std::string_view file_name,
                                                     const ExtractOptions& options) const {
  VOSTREL_ASSIGN_OR_RETURN(ExtractedText text, extract(bytes, file_name));
  return document_from_text(std::move(text), options.limits.max_output_bytes);
}

}  // namespace vostrel::extractor
