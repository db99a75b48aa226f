#pragma once
// The working core of `extract`: one file on disk becomes a decision
// (a record, a failure record, or a skip). It reads the file itself under
// the input limit and settles empty and oversize files before any
// extraction; from the bytes on, the rules are the batch's own
// (process_document). Nothing is cached: every call extracts afresh.

#include <optional>
#include <string_view>

#include "document/document.h"
#include "document/options.h"
#include "document/output_assembly.h"
#include "engine/extractor.h"
#include "engine/ocr_engine.h"
#include "pipeline/document_outcome.h"

namespace vostrel::cli {

// What the command prepares once and lends to the call.
struct ExtractContext {
  const engine::ExtractorRegistry& registry;
  const ExtractOptions& options;
  engine::OcrEngine* ocr_engine = nullptr;  // none: OCR off
  OutputSpill* spill = nullptr;             // takes outputs as they are built
};

// The outcome for the file at `input_path` (also its source path):
//   - invalid `targets`: their validation error, before the file is touched;
//   - a path that is not UTF-8: Other "invalid_path_encoding";
//   - the file cannot be opened, measured or read: Other with the system's text;
//   - larger than max_input_bytes, without being read: Skipped kBinary for a
//     media path, Skipped kUnsupportedFormat for an archive extension other
//     than "zip", else Failed "size_limit_exceeded" without a source hash;
//   - no bytes: Skipped kEmpty; otherwise process_document's decision.
DocResult<DocumentOutcome> extract_single_document(const ExtractContext& ctx, std::string_view input_path,
                                                   const TargetOptions& targets);

// The same with the extraction and the target building given, for tests.
DocResult<DocumentOutcome> extract_single_document_with(const OutputServices& services,
                                                        const ExtractOptions& options,
                                                        std::optional<std::string_view> ocr_identity,
                                                        std::string_view input_path, const TargetOptions& targets);

}  // namespace vostrel::cli
