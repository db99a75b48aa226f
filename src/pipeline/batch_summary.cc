/*
 * Turns the counters of a batch run into a failure count and that into the process exit status.
 * exit_code asks count_failures, which uses documents_processed to find discovered files without
 * any outcome. Saturating sums and floored differences keep inconsistent counters from wrapping
 * around.
 */
#include "pipeline/batch_summary.h"

#include <limits>

#include "util/checked_math.h"

namespace vostrel {
namespace {

uint64_t floor_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

uint64_t BatchSummary::documents_processed() const {
  return saturating_add(saturating_add(documents_with_errors, documents_extracted),
                        saturating_add(documents_skipped_empty, documents_skipped_no_text_layer));
}

uint64_t count_failures(const BatchSummary& s) {
  uint64_t failures =
      floor_sub(s.files_discovered, saturating_add(s.documents_processed(), s.documents_resumed));
  failures = saturating_add(failures, floor_sub(s.records_written, s.records_confirmed));
  if (s.destination) failures = saturating_add(failures, s.destination->oversize_skipped);
  failures = saturating_add(failures, s.documents_with_errors);
  failures = saturating_add(failures, s.documents_skipped_no_text_layer);
  return saturating_add(failures, s.partial_documents);
}

int exit_code(const BatchSummary& summary, uint64_t max_failures, std::FILE* err) {
  if (summary.interrupted) return 130;
  const uint64_t failures = count_failures(summary);
  if (failures <= max_failures) return 0;
  const std::string line = "Error: " + std::to_string(failures) +
                           " documents failed or were not stored (allowed " + std::to_string(max_failures) +
                           "; see --max-failures)\n";
  std::fwrite(line.data(), 1, line.size(), err);
  std::fflush(err);
  return 3;
}

}  // namespace vostrel
