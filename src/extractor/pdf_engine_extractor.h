#pragma once
// The PDF back-end's retry: the whole text from the engine's page text, page
// by page with form feeds between pages, as a flat one-unit document, for a
// document whose structured reading failed retryably.

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/extractor.h"
#include "pdf_engine/document.h"
#include "pdf_engine/text_span.h"

namespace vostrel::extractor {

// More pages than this end the document before any page is read.
inline constexpr std::uint64_t kMaxPdfTextPages = 100000;
// The text and the Markdown are each held to 256 MiB.
inline constexpr std::uint64_t kMaxPdfTextBytes = 268435456;

// Trimmed text (pages joined by U+000C), its Markdown or empty, no metadata.
// Any engine error ends the document with NativeParserError "pdf_velto: {}"
// (no partial text); a crash with "pdf_velto panic"; an empty text with
// NoTextLayer; the page and size caps with SizeLimitExceeded.
DocResult<ExtractedText> run_pdf_extraction(std::string_view bytes, bool with_markdown);

// run_pdf_extraction's text as a one-unit document with the diagnostics of
// the engine's damage list, as the structured reading gives them, read from
// `open` (the document the structured reading used, damage list and all),
// or from `bytes` opened afresh when it is null; SizeLimitExceeded over
// max_output_bytes.
DocResult<Document> page_text_retry(std::string_view bytes, vostrel::pdf::PdfDocument* open,
                                    const ExtractOptions& options);

// NativeParserError "pdf_velto: {}" with the engine's text of an open failure.
DocumentError pdf_open_error(const vostrel::pdf::PdfError& error);

// NativeParserError "pdf_velto: {}" with the engine's text when the
// document's content cannot be read: its encryption set-up failed (a damaged
// handler) or it needs a password. None otherwise. The structured reading and
// its retry end such a document with this error instead of giving pages without text.
std::optional<DocumentError> pdf_encryption_error(vostrel::pdf::PdfDocument& doc);

// `run` inside the crash guard with the parser depth raised: a crash becomes
// NativeParserError "pdf_velto panic".
DocResult<ExtractedText> guard_pdf_run(const std::function<DocResult<ExtractedText>()>& run);

// Whether a page's spans read as vertical CJK columns; `median_width` gets
// the median width of the CJK span boxes when it does.
bool is_vertical_cjk_page(const std::vector<vostrel::pdf::TextSpan>& spans, float& median_width);
// The spans right column first, each column top to bottom, concatenated.
std::string vertical_page_text(std::vector<vostrel::pdf::TextSpan> spans, float median_width);

}  // namespace vostrel::extractor
