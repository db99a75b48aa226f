/*
 * Logs a warning when a lock is recovered after a thread panicked.
 */
#include "pdf_engine/sync.h"

#include "pdf_engine/log.h"

namespace vostrel::pdf {

void detail::warn_poisoned() {
  NURVI_PDF_LOG(LogLevel::kWarn, target::kCache, "mutex was poisoned by a panicking thread; recovering");
}

}  // namespace vostrel::pdf
