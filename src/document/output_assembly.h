#pragma once
// Turns one input into at most one TargetRecord: skipped inputs give none,
// every failure gives a failure record instead of an error.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "document/document.h"
#include "document/options.h"
#include "document/records.h"

namespace vostrel {

// first 32 hex digits of BLAKE3(a, U+0000, b).
std::string document_id(std::string_view a, std::string_view b);

// What output assembly calls in the layers above it: the extraction driver
// (with its back-end registry and OCR engine) and the target builder.
class OutputServices {
 public:
  virtual ~OutputServices() = default;
  // A finalised document, or why there is none.
  virtual DocResult<Document> extract_document(std::string_view bytes, std::string_view source_path,
                                               std::string_view source_hash,
                                               const ExtractOptions& options) const = 0;
  virtual DocResult<TargetOutputs> build_target_outputs(Document doc, uint64_t file_size,
                                                        const TargetOptions& options,
                                                        uint64_t budget) const = 0;
};

// The shared, read-only context of one job.
struct AssemblyContext {
  std::string_view source_hash;  // BLAKE3 hex of the job's bytes
  const OutputServices& services;
  const ExtractOptions& extract_options;
  std::optional<std::string_view> ocr_identity;  // present when OCR is on
  const TargetOptions& target_options;
};

// No record when the input is skipped (empty, media, empty or binary,
// unsupported, no content); otherwise the built or failure record.
std::optional<TargetRecord> build_document_outputs(const AssemblyContext& ctx,
                                                   std::string_view source_path,
                                                   std::string_view bytes);

// The output budget left for the records: max - (assets + min(max / 16, 65536)), at least 0.
uint64_t output_budget(uint64_t max_output_bytes, uint64_t asset_bytes);

// Failure outputs for `error`, returned with the error itself.
std::pair<TargetOutputs, DocumentError> document_error_record(const AssemblyContext& ctx,
                                                              std::string_view source_path,
                                                              uint64_t file_size,
                                                              DocumentError error);

TargetOutputs failure_manifest(std::string_view source_path, std::string_view format,
                               uint64_t file_size, std::optional<std::string_view> source_hash,
                               const ExtractOptions& extract_options,
                               std::optional<std::string_view> ocr_identity,
                               const TargetOptions& target_options, std::string error);

inline constexpr size_t kMaxFailureErrorBytes = 4000;

// A "failed" record without outputs: the error loses NULs and is cut to 4000
// bytes; every selected target is failed with it.
TargetRecord failed_target_record(std::string source_path, std::string format, uint64_t file_size,
                                  std::optional<std::string_view> source_hash,
                                  const ExtractOptions& extract_options,
                                  std::optional<std::string_view> ocr_identity,
                                  const TargetOptions& target_options, std::string error);

}  // namespace vostrel
