#pragma once
// The interface every format back-end implements, and the fixed, ordered
// list of back-ends the extraction driver offers candidate formats to.
//
// Back-ends are stateless: one instance serves every worker thread at once,
// so every operation is const and keeps nothing between calls. A back-end
// asks the driver to let the next one try by failing with EmptyOrBinary,
// NoTextLayer or NativeParserError; every other error ends the document.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/document.h"
#include "document/options.h"

namespace vostrel::engine {

// The errors with which a back-end lets the next one try.
inline bool is_retryable(const DocumentError& e) {
  using Kind = DocumentError::Kind;
  return e.kind() == Kind::kEmptyOrBinary || e.kind() == Kind::kNoTextLayer ||
         e.kind() == Kind::kNativeParserError;
}

class Extractor {
 public:
  virtual ~Extractor() = default;

  // The back-end's type name ("TxtExtractor"), for messages and tests.
  virtual std::string_view name() const = 0;
  // True when the back-end reads the lower-case format name; byte comparison.
  virtual bool supports(std::string_view format) const = 0;
  // The plain-text reading of the whole file. `file_name` is the virtual
  // name "{path}.{format}".
  virtual DocResult<ExtractedText> extract(std::string_view bytes,
                                           std::string_view file_name) const = 0;
  // As `extract`, for callers that need only the plain text; the back-end
  // decides whether `markdown` is filled.
  virtual DocResult<ExtractedText> extract_plain(std::string_view bytes,
                                                 std::string_view file_name) const = 0;
  // An extra tag for version strings; none for every back-end of this program.
  virtual std::optional<std::string> version_tag() const { return std::nullopt; }
  // The full reading into the document model: the one operation the driver calls.
  virtual DocResult<Document> extract_structured(std::string_view bytes, std::string_view file_name,
                                                 const ExtractOptions& options) const = 0;
};

// Measures a PDF before any back-end parses it: passes, or fails with the
// error that ends the document.
using PdfPreflight = std::function<DocResult<void>(std::string_view bytes,
                                                   uint64_t max_expanded_bytes,
                                                   uint64_t max_blocks)>;

// The back-ends in the order the driver offers them a format, plus the PDF
// measurement the document probe runs. Built once, then shared read-only.
class ExtractorRegistry {
 public:
  ExtractorRegistry(std::vector<std::unique_ptr<const Extractor>> backends,
                    PdfPreflight pdf_preflight = nullptr)
      : backends_(std::move(backends)), pdf_preflight_(std::move(pdf_preflight)) {}

  const std::vector<std::unique_ptr<const Extractor>>& backends() const { return backends_; }
  // Passes when no preflight was given.
  DocResult<void> preflight_pdf(std::string_view bytes, uint64_t max_expanded_bytes,
                                uint64_t max_blocks) const {
    if (!pdf_preflight_) return {};
    return pdf_preflight_(bytes, max_expanded_bytes, max_blocks);
  }

 private:
  std::vector<std::unique_ptr<const Extractor>> backends_;
  PdfPreflight pdf_preflight_;
};

}  // namespace vostrel::engine
