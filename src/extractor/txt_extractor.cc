/*
 * Turns plain-text bytes into a reading or a document, with decode_text_bytes as the first step of
 * each route, so input it refuses yields no result at all.
 */
#include "extractor/txt_extractor.h"

#include "extractor/text_decode.h"

namespace vostrel::extractor {

DocResult<ExtractedText> plain_text_reading(std::string_view bytes) {
  VOSTREL_ASSIGN_OR_RETURN(const DecodedText decoded, decode_text_bytes(bytes));
  return ExtractedText{std::string(decoded.text), {}, std::nullopt};
}

DocResult<ExtractedText> TxtExtractor::extract(std::string_view bytes, std::string_view) const {
  VOSTREL_ASSIGN_OR_RETURN(const DecodedText decoded, decode_text_bytes(bytes));
  return ExtractedText{std::string(decoded.text), std::string(decoded.text), std::nullopt};
}

DocResult<ExtractedText> TxtExtractor::extract_plain(std::string_view bytes, std::string_view) const {
  return plain_text_reading(bytes);
}

DocResult<Document> TxtExtractor::extract_structured(std::string_view bytes, std::string_view,
                                                     const ExtractOptions& options) const {
  VOSTREL_ASSIGN_OR_RETURN(const DecodedText decoded, decode_text_bytes(bytes));
  // The text is copied because decoded only views the input; decoded is still passed on for its
  // replacement flag.
  ExtractedText text{std::string(decoded.text), std::string(decoded.text), std::nullopt};
  return decoded_text_document(std::move(text), decoded, options.limits.max_output_bytes);
}

}  // namespace vostrel::extractor
