#pragma once
// The PDF back-end. Its plain-text operations write the engine's page
// text into a capped sink under the tag "pdftext" and read the information
// dictionary; the driver calls only its structured operation.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/extractor.h"

namespace vostrel::extractor {

// The text path holds at most this much text; a fixed cap, not an option.
inline constexpr std::uint64_t kPdfTextCap = 268435456;
// Names the text path in its error texts.
inline constexpr std::string_view kPdfTextTag = "pdftext";

// Accepts whole writes while they fit under the cap; the first refused
// write sets `exceeded` for good.
class CappedTextSink {
 public:
  explicit CappedTextSink(std::uint64_t cap = kPdfTextCap) : cap_(cap) {}
  // All of `bytes` or nothing; false when refused.
  bool append(std::string_view bytes);
  bool append(char c) { return append(std::string_view(&c, 1)); }
  const std::string& text() const { return text_; }
  std::uint64_t accepted_bytes() const { return accepted_; }
  bool exceeded() const { return exceeded_; }

 private:
  std::uint64_t cap_;
  std::string text_;
  std::uint64_t accepted_ = 0;
  bool exceeded_ = false;
};

// The text path: trimmed page texts (pages joined by line feeds) as text
// and as Markdown, with the Title, Author and CreationDate of the
// information dictionary. NativeParserError "pdftext: {}" for an engine
// error (a document needing a non-empty password included), "pdftext panic
// (malformed pdf)" for a crash, SizeLimitExceeded past the cap, NoTextLayer
// for no text. `sink_cap` exists for tests.
DocResult<ExtractedText> extract_pdf_text(std::string_view bytes, std::uint64_t sink_cap = kPdfTextCap);

class PdfExtractor final : public engine::Extractor {
 public:
  std::string_view name() const override { return "PdfExtractor"; }
  bool supports(std::string_view format) const override { return format == "pdf"; }
  // extract_pdf_text.
  DocResult<ExtractedText> extract(std::string_view bytes, std::string_view file_name) const override;
  // extract_pdf_text with an empty Markdown.
  DocResult<ExtractedText> extract_plain(std::string_view bytes, std::string_view file_name) const override;
  // extract_structured_pdf with images, the information dictionary's
  // metadata and "ocr_not_run" for image-only pages with OCR off. When that
  // fails retryably (a crash included), page_text_retry on the document
  // already open (afresh after a crash) and its result or error. A file the
  // engine cannot open gives NativeParserError "pdf_velto: {}" with the
  // engine's text, as does one that needs a password or whose encryption
  // handler is damaged (pdf_encryption_error).
  DocResult<Document> extract_structured(std::string_view bytes, std::string_view file_name,
                                         const ExtractOptions& options) const override;
};

}  // namespace vostrel::extractor
