#pragma once
// Two-stage Ctrl+C for a batch run: the first interruption asks the run to
// stop in order, the second removes this run's cache directory and ends the
// process with status 130 at once.

#include <atomic>
#include <memory>

#include "util/result.h"

namespace vostrel {
class DiskCache;
}

namespace vostrel::cli {

struct InterruptState {
  std::shared_ptr<std::atomic<bool>> stop;  // set only here, never cleared
  std::shared_ptr<DiskCache> cache;          // none without a disk cache
};

// One event: with the flag clear, prints "\nInterrupted — finishing current
// files, press Ctrl+C again to force exit...\n" and sets it; with the flag
// set, prints "\nForce exit.\n", removes the cache's run directory and ends
// the process with 130 (no other clean-up runs). Failed writes are ignored.
void ctrl_c_handler(const InterruptState& state);

// Runs ctrl_c_handler on the console interruption watcher for every event.
// Fails with "failed to set Ctrl+C handler: {reason}".
Result<void> install_ctrl_c_handler(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<DiskCache> cache);

}  // namespace vostrel::cli
