/*
 * Binds three stateless extractor classes to the free functions that do the parsing. The
 * structured back-end hands each call straight on, for text as well as for documents. The two text
 * classes have no structured parser of their own: they run the same text extraction as their
 * extract calls and wrap the result with document_from_text, under the caller's output byte limit.
 */
#include "extractor/hwp/hwp_extractors.h"

#include "extractor/hwp/hwp5_text.h"
#include "extractor/hwp/hwpx_text.h"
#include "extractor/hwp/structured.h"
#include "extractor/hwp/text_path.h"

namespace vostrel::hwp {

DocResult<ExtractedText> HwpStructuredExtractor::extract(std::string_view bytes, std::string_view) const {
  return extract_hwp_text(bytes);
}

DocResult<ExtractedText> HwpStructuredExtractor::extract_plain(std::string_view bytes, std::string_view) const {
  return extract_hwp_text(bytes);
}

DocResult<Document> HwpStructuredExtractor::extract_structured(std::string_view bytes, std::string_view file_name,
                                                               const ExtractOptions& options) const {
  // This is the one call here that passes the file name on; the text classes ignore theirs.
  return extract_hwp_structured(bytes, file_name, options);
}

DocResult<ExtractedText> Hwp5TextExtractor::extract(std::string_view bytes, std::string_view) const {
  return extract_hwp5_text(bytes);
}

DocResult<ExtractedText> Hwp5TextExtractor::extract_plain(std::string_view bytes, std::string_view) const {
  return extract_hwp5_text(bytes);
}

DocResult<Document> Hwp5TextExtractor::extract_structured(std::string_view bytes, std::string_view,
                                                          const ExtractOptions& options) const {
  // A failed text extraction returns its error from this line, so document_from_text sees complete
  // text.
  VOSTREL_ASSIGN_OR_RETURN(ExtractedText text, extract_hwp5_text(bytes));
  return document_from_text(std::move(text), options.limits.max_output_bytes);
}

DocResult<ExtractedText> HwpxTextExtractor::extract(std::string_view bytes, std::string_view) const {
  return extract_hwpx_text(bytes);
}

DocResult<ExtractedText> HwpxTextExtractor::extract_plain(std::string_view bytes, std::string_view) const {
  return extract_hwpx_text(bytes);
}

DocResult<Document> HwpxTextExtractor::extract_structured(std::string_view bytes, std::string_view,
                                                          const ExtractOptions& options) const {
  // Same two steps as the HWP 5 class: the extraction error wins, and max_output_bytes is applied
  // afterwards to the finished text.
  VOSTREL_ASSIGN_OR_RETURN(ExtractedText text, extract_hwpx_text(bytes));
  return document_from_text(std::move(text), options.limits.max_output_bytes);
}

}  // namespace vostrel::hwp
