#pragma once
// The decision about one document, and the per-document rules that the
// single-document command and the batch share from the read bytes on: the
// empty and media tests, the driver's skips, the empty-content rule, the
// output budget and the size check of the finished record.

#include <string_view>
#include <variant>

#include "document/document.h"
#include "document/output_assembly.h"
#include "document/records.h"

namespace vostrel {

// In this order; the labels appear in skip messages.
enum class SkipReason { kEmpty, kBinary, kUnsupportedFormat, kEmptyContent };
// "empty", "binary", "unsupported_format", "empty_content".
std::string_view skip_reason_label(SkipReason reason);

struct DocumentDone {
  TargetRecord record;
};
// The failure record (status "failed", the error's display text) and the error.
struct DocumentFailed {
  TargetRecord record;
  DocumentError error;
};
struct DocumentSkipped {
  SkipReason reason;
};
using DocumentOutcome = std::variant<DocumentDone, DocumentFailed, DocumentSkipped>;

// One input's bytes as a decision: Skipped kEmpty for no bytes, kBinary for a
// media path or a driver EmptyOrBinary, kUnsupportedFormat for a driver
// UnsupportedFormat, kEmptyContent for a document without text, images,
// notes, pages or slides and without content loss; Failed for every other
// driver or target-builder error and for a record whose held bytes exceed
// max_output_bytes (SizeLimitExceeded); Done otherwise. Never fails.
//
// The rules themselves are those of build_document_outputs, which this
// classifies without repeating them.
DocumentOutcome process_document(const AssemblyContext& ctx, std::string_view source_path, std::string_view bytes);

}  // namespace vostrel
