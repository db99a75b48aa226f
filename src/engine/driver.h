#pragma once
// The single entry into extraction: one input's bytes become a finished
// Document or the DocumentError that says why there is none.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/document.h"
#include "document/options.h"
#include "document/output_assembly.h"
#include "engine/extractor.h"
#include "engine/ocr_engine.h"

namespace vostrel::engine {

// Size check, the image road for pictures, the probe, at most two candidate
// formats offered to the registry in order (a crash of a back-end becomes
// NativeParserError "parser panic" and the next one runs), OCR when `ocr` is
// given, and finalisation. Never throws. The error of an input no back-end
// could read is the last retryable error up to the extension's own pass;
// UnsupportedFormat when no back-end accepts any candidate.
DocResult<Document> extract_document(std::string_view bytes, std::string_view path,
                                     std::string_view source_hash,
                                     const ExtractorRegistry& registry,
                                     const ExtractOptions& options, OcrEngine* ocr = nullptr);

// The candidate list: the extension, with a detected format put before it
// (hwp, pdf, doc, hwpx, docx, pptx, xlsx) or after it (any other) when the
// two differ. At most two names.
std::vector<std::string> candidate_formats(std::string_view extension,
                                           std::optional<std::string_view> detected);

// Extensions whose pictures take the image road even when their size cannot be read.
bool is_image_extension(std::string_view extension);

// The output services of the layers above the document model: extraction
// through this engine, and target building through the function the caller
// wires in.
class EngineOutputServices final : public OutputServices {
 public:
  using TargetBuilder = std::function<DocResult<TargetOutputs>(
      Document doc, uint64_t file_size, const TargetOptions& options, uint64_t budget)>;

  // `registry` (and `ocr`, when given) must outlive the services.
  EngineOutputServices(const ExtractorRegistry& registry, OcrEngine* ocr, TargetBuilder targets)
      : registry_(registry), ocr_(ocr), targets_(std::move(targets)) {}

  DocResult<Document> extract_document(std::string_view bytes, std::string_view source_path,
                                       std::string_view source_hash,
                                       const ExtractOptions& options) const override;
  DocResult<TargetOutputs> build_target_outputs(Document doc, uint64_t file_size,
                                                const TargetOptions& options,
                                                uint64_t budget) const override;

 private:
  const ExtractorRegistry& registry_;
  OcrEngine* ocr_;
  TargetBuilder targets_;
};

}  // namespace vostrel::engine
