/*
 * Holds a per-thread quiet flag for logging and runs a backend's initialisation once, keeping its
 * outcome.
 */
#include "ocr/backend.h"

#include "ocr/quiet_log.h"

namespace vostrel::ocr {

namespace {
thread_local bool t_log_quiet = false;
}  // namespace

// Returns the old value so that a nested region can restore it.
bool set_thread_log_quiet(bool quiet) {
  const bool previous = t_log_quiet;
  t_log_quiet = quiet;
  return previous;
}

bool get_thread_log_quiet() { return t_log_quiet; }

const std::optional<std::string>& init_model_backend(OcrModelBackend& backend) {
  // Should initialize throw, call_once stays open and the next call tries again.
  std::call_once(backend.init_once_, [&] { backend.init_failure_ = backend.initialize(); });
  return backend.init_failure_;
}

}  // namespace vostrel::ocr
