#pragma once
// The record of a finished batch run and the exit status it leads to.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "run_interfaces/destination_report.h"

namespace vostrel {

struct BatchSummary {
  bool interrupted = false;  // cancelled by the user
  uint64_t files_discovered = 0;
  uint64_t documents_with_errors = 0;
  uint64_t documents_extracted = 0;
  uint64_t documents_skipped_empty = 0;
  uint64_t documents_skipped_no_text_layer = 0;  // scanned PDFs
  uint64_t documents_resumed = 0;                // skipped as completed in the state file
  uint64_t partial_documents = 0;
  uint64_t records_written = 0;
  uint64_t records_confirmed = 0;
  std::optional<DestinationReport> destination;

  // Errors, extracted, skipped as empty and skipped as scanned PDFs, saturating.
  uint64_t documents_processed() const;
};

// Documents that failed or were not stored: undiscovered remainders, written
// but unconfirmed records, oversize skips of the destination, errors,
// scanned-PDF skips and partial documents. Each difference is floored at 0
// and every sum saturates.
uint64_t count_failures(const BatchSummary& summary);

// 130 for an interrupted run (nothing counted, nothing printed); 0 when the
// failures are at most `max_failures`; otherwise writes "Error: {} documents
// failed or were not stored (allowed {}; see --max-failures)" to `err` and
// returns 3. A failed write does not change the result.
int exit_code(const BatchSummary& summary, uint64_t max_failures, std::FILE* err = stderr);

}  // namespace vostrel
