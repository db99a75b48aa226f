// The per-thread recovery tally slot and the release-time tally report.

#include "pdf_engine/document.h"
#include "pdf_engine/log.h"

namespace vostrel::pdf {

std::shared_ptr<RecoveryTally>& recovery_tally_slot() {
  // Per thread: extractions of one document on several threads each install
  // the same tally, and no thread sees another's.
  thread_local std::shared_ptr<RecoveryTally> slot;
  return slot;
}

void install_recovery_tally(std::shared_ptr<RecoveryTally> handle) { recovery_tally_slot() = std::move(handle); }

void log_recovery_tally(const RecoveryTally& tally) {
  const std::uint64_t values[] = {
      tally.missing_font_decodes.load(std::memory_order_relaxed),
      tally.missing_font_bytes.load(std::memory_order_relaxed),
      tally.xref_misses.load(std::memory_order_relaxed),
      tally.file_scan_recoveries.load(std::memory_order_relaxed),
      tally.objects_treated_as_null.load(std::memory_order_relaxed),
      tally.unsupported_cff_versions.load(std::memory_order_relaxed),
  };
  bool any = false;
  for (std::uint64_t v : values) any = any || v != 0;
  if (!any) return;
  NURVI_PDF_LOG(LogLevel::kDebug, "nurvi_native_pdf::recovery", "recovered from malformed PDF input",
                {{"missing_font_decodes", values[0]},
                 {"missing_font_bytes", values[1]},
                 {"xref_misses", values[2]},
                 {"file_scan_recoveries", values[3]},
                 {"objects_treated_as_null", values[4]},
                 {"unsupported_cff_versions", values[5]}});
}

}  // namespace vostrel::pdf
