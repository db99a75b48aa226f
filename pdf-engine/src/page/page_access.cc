#include "pdf_engine/page_access.h"

#include <utility>

namespace vostrel::pdf {

// Interim bodies: every page reads as blank.

PdfResult<std::shared_ptr<const std::string>> page_content_bytes(PdfDocument&, std::uint64_t) {
  return std::make_shared<const std::string>();
}

PdfResult<std::int32_t> page_rotation(PdfDocument&, std::uint64_t) { return std::int32_t{0}; }

PdfResult<PageGeometry> page_geometry(PdfDocument&, std::uint64_t) {
  return PageGeometry{Rect{0, 0, 612, 792}, std::nullopt, 0};
}

PdfResult<std::vector<TextSpan>> extract_raw_page_spans(PdfDocument&, std::uint64_t, const TextExtractionConfig&) {
  return std::vector<TextSpan>{};
}

PdfResult<std::vector<TextSpan>> extract_page_spans(PdfDocument&, std::uint64_t) { return std::vector<TextSpan>{}; }

PdfResult<std::shared_ptr<const std::vector<TextChar>>> extract_page_chars(PdfDocument&, std::uint64_t) {
  return std::make_shared<const std::vector<TextChar>>();
}

PdfResult<std::vector<TextSpan>> postprocess_page_spans(PdfDocument&, std::uint64_t, std::vector<TextSpan> spans) {
  return spans;
}

void sort_spans_row_aware(std::vector<TextSpan>&) {}

std::string decode_pdf_string(std::string_view bytes) { return std::string(bytes); }

std::optional<std::string> appearance_stream_spans(PdfDocument&, const PdfDictionary&,
                                                   const std::unordered_set<std::string>&) {
  return std::nullopt;
}

}  // namespace vostrel::pdf
