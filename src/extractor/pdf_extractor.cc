#include "extractor/pdf_extractor.h"

#include <memory>
#include <optional>

#include "engine/guard.h"
#include "extractor/pdf_engine_extractor.h"
#include "extractor/structured_pdf/structured_pdf.h"
#include "extractor/structured_pdf/text_values.h"
#include "pdf_engine/document.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/security.h"
#include "pdf_engine/text_assembly.h"
#include "platform/log.h"
#include "util/utf8.h"

namespace vostrel::extractor {
namespace {

namespace pdf = vostrel::pdf;

constexpr std::string_view kLogTarget = "vostrel::extractor::pdf";

struct TextPathOutcome {
  std::optional<pdf::PdfError> error;
  std::optional<Metadata> metadata;
};

DocumentError tagged(std::string_view text) {
  return DocumentError::native_parser_error(std::string(kPdfTextTag) + ": " + std::string(text));
}

// Writes the page texts into `sink`; the metadata read shares the crash
// guard of the caller, so a hostile information dictionary cannot escape it.
TextPathOutcome write_pdf_text(std::string_view bytes, CappedTextSink& sink) {
  TextPathOutcome out;
  auto opened = pdf::from_bytes(std::string(bytes));
  if (!opened.ok()) {
    out.error = opened.error();
    return out;
  }
  pdf::PdfDocument& doc = **opened;
  if (auto status = pdf::initialize_encryption(doc); !status.ok()) {
    out.error = status.error();
    return out;
  }
  if (pdf::content_locked(doc)) {
    out.error = pdf::PdfError::encrypted_pdf();
    return out;
  }
  auto pages = pdf::count_pages(doc);
  if (!pages.ok()) {
    out.error = pages.error();
    return out;
  }
  const pdf::TextAssemblyOptions options;
  for (std::uint64_t p = 0; p < *pages; ++p) {
    auto spans = pdf::extract_page_spans(doc, p);
    if (!spans.ok()) {
      out.error = spans.error();
      return out;
    }
    auto text = pdf::extract_page_text(doc, p, std::move(*spans), options);
    if (!text.ok()) {
      out.error = text.error();
      return out;
    }
    if ((p != 0 && !sink.append('\n')) || !sink.append(*text)) {
      out.error = pdf::PdfError::io_error("text sink refused the write");
      return out;
    }
  }
  out.metadata = structured_pdf::read_pdf_info_metadata(doc);
  return out;
}

}  // namespace

bool CappedTextSink::append(std::string_view bytes) {
  if (accepted_ + bytes.size() > cap_ || accepted_ + bytes.size() < accepted_) {
    exceeded_ = true;
    return false;
  }
  text_.append(bytes);
  accepted_ += bytes.size();
  return true;
}

DocResult<ExtractedText> extract_pdf_text(std::string_view bytes, std::uint64_t sink_cap) {
  CappedTextSink sink(sink_cap);
  std::optional<TextPathOutcome> outcome = engine::guarded_call([&] { return write_pdf_text(bytes, sink); });
  if (!outcome) {
    return unexpected(DocumentError::native_parser_error(std::string(kPdfTextTag) + " panic (malformed pdf)"));
  }
  if (outcome->error) {
    if (sink.exceeded()) return doc_error(DocumentError::Kind::kSizeLimitExceeded);
    return unexpected(tagged(outcome->error->message()));
  }
  const std::string_view trimmed = utf8::trim(sink.text());
  if (trimmed.empty()) return doc_error(DocumentError::Kind::kNoTextLayer);
  ExtractedText text;
  text.text = std::string(trimmed);
  text.markdown = text.text;
  text.metadata = std::move(outcome->metadata);
  return text;
}

DocResult<ExtractedText> PdfExtractor::extract(std::string_view bytes, std::string_view) const {
  return extract_pdf_text(bytes);
}

DocResult<ExtractedText> PdfExtractor::extract_plain(std::string_view bytes, std::string_view) const {
  DocResult<ExtractedText> text = extract_pdf_text(bytes);
  if (text.ok()) text->markdown.clear();
  return text;
}

DocResult<Document> PdfExtractor::extract_structured(std::string_view bytes, std::string_view,
                                                     const ExtractOptions& options) const {
  std::unique_ptr<pdf::PdfDocument> open;
  bool unopened = false;
  std::optional<DocResult<Document>> first = engine::guarded_call([&]() -> DocResult<Document> {
    auto opened = pdf::from_bytes(std::string(bytes));
    if (!opened.ok()) {
      // Said once per document. Bytes the engine cannot open fail the same
      // way again, so no retry opens them.
      VOSTREL_LOG(log::Level::kError, kLogTarget, "PDF open failed: " + opened.error().message());
      unopened = true;
      return unexpected(pdf_open_error(opened.error()));
    }
    open = std::move(*opened);
    if (auto locked = pdf_encryption_error(*open)) {
      VOSTREL_LOG(log::Level::kError, kLogTarget, locked->detail());
      return unexpected(std::move(*locked));
    }
    DocResult<Document> document = structured_pdf::read_structured_pdf(*open, options, true);
    if (!document.ok()) return document;
    // Title, author and date of the information dictionary, also on this
    // road: the driver reaches only this operation.
    document->metadata = structured_pdf::read_pdf_info_metadata(*open);
    // No retry follows a document read: the engine's caches and its copy of
    // the input go before the units' texts are rendered beside the blocks.
    open.reset();
    render_markdown(*document, JoinedTexts::kCounted);
    if (!options.ocr.ocr && joined_plain_text_empty(*document) && !document->assets.empty()) {
      mark_partial(*document, "ocr_not_run");
    }
    return document;
  });
  if (first && (unopened || first->ok() || !engine::is_retryable(first->error()))) return std::move(*first);
  VOSTREL_LOG(log::Level::kDebug, kLogTarget,
              "structured reading failed (" + (first ? first->error().to_string() : std::string("crash")) +
                  "); retrying with the page texts");
  // After a crash the open document may be half updated: the retry reads
  // the file afresh.
  if (!first) open.reset();
  return page_text_retry(bytes, open.get(), options);
}

}  // namespace vostrel::extractor
