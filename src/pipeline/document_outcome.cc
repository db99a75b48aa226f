/*
 * Runs build_document_outputs through a recording layer over the caller's services, then combines
 * the record, or its absence, with what the layer saw into Done, Failed or Skipped.
 * process_document makes a new recorder for each call and puts it in place of ctx.services,
 * leaving the rest of the context as it was. The recorder's flags and error may be read only after
 * the build has returned.
 */
#include "pipeline/document_outcome.h"

#include <optional>


namespace vostrel {
namespace {

// Passes every call through and remembers how it ended, so that the outcome
// of build_document_outputs can be told apart without a second copy of its
// rules. It also makes the size check itself, so that an oversize record is
// known as such (the failure record it leads to is the same either way).
class RecordingServices final : public OutputServices {
 public:
  RecordingServices(const OutputServices& inner, uint64_t max_output_bytes)
      : inner_(inner), max_output_bytes_(max_output_bytes) {}

  DocResult<Document> extract_document(std::string_view bytes, std::string_view source_path,
                                       std::string_view source_hash, const ExtractOptions& options) const override {
    // Set before the call, so that a failing driver still counts as reached; process_document
    // takes an unset flag for a media path.
    extracted_ = true;
    DocResult<Document> doc = inner_.extract_document(bytes, source_path, source_hash, options);
    if (!doc.ok()) failure_ = doc.error();
    return doc;
  }

  DocResult<TargetOutputs> build_target_outputs(Document doc, uint64_t file_size, const TargetOptions& options,
                                                uint64_t budget) const override {
    built_ = true;
    DocResult<TargetOutputs> outputs = inner_.build_target_outputs(std::move(doc), file_size, options, budget);
    if (!outputs.ok()) {
      failure_ = outputs.error();
    } else if (record_held_bytes(*outputs) > max_output_bytes_) {
      // Outputs of exactly max_output_bytes_ pass. One byte more and the caller gets this error in
      // their place, as if the target build itself had failed.
      failure_ = DocumentError(DocumentError::Kind::kSizeLimitExceeded);
      return unexpected(*failure_);
    }
    return outputs;
  }

  bool extracted() const { return extracted_; }
  bool built() const { return built_; }
  const std::optional<DocumentError>& failure() const { return failure_; }

 private:
  const OutputServices& inner_;
  uint64_t max_output_bytes_;
  // Mutable because the interface's methods are const, yet have to note what passed through them.
  mutable bool extracted_ = false;
  mutable bool built_ = false;
  mutable std::optional<DocumentError> failure_;
};

}  // namespace

std::string_view skip_reason_label(SkipReason reason) {
  switch (reason) {
    case SkipReason::kEmpty: return "empty";
    case SkipReason::kBinary: return "binary";
    case SkipReason::kUnsupportedFormat: return "unsupported_format";
    case SkipReason::kEmptyContent: return "empty_content";
  }
  return "empty";
}

DocumentOutcome process_document(const AssemblyContext& ctx, std::string_view source_path, std::string_view bytes) {
  const RecordingServices recording(ctx.services, ctx.extract_options.limits.max_output_bytes);
  const AssemblyContext inner{ctx.source_hash, recording, ctx.extract_options, ctx.ocr_identity,
                              ctx.target_options};
  std::optional<TargetRecord> record = build_document_outputs(inner, source_path, bytes);

  if (!record) {
    // Comes before the extracted() test, which would report input that never reached a driver as
    // binary.
    if (bytes.empty()) return DocumentSkipped{SkipReason::kEmpty};
    if (!recording.extracted()) return DocumentSkipped{SkipReason::kBinary};  // a media path
    if (const auto& failure = recording.failure()) {
      return DocumentSkipped{failure->kind() == DocumentError::Kind::kUnsupportedFormat
                                 ? SkipReason::kUnsupportedFormat
                                 : SkipReason::kBinary};
    }
    return DocumentSkipped{SkipReason::kEmptyContent};
  }
  // The record alone does not show success, since a failed step can also yield one; the remembered
  // error decides.
  if (const auto& failure = recording.failure()) return DocumentFailed{std::move(*record), *failure};
  return DocumentDone{std::move(*record)};
}

}  // namespace vostrel
