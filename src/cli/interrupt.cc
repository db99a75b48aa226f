#include "cli/interrupt.h"

#include <string_view>

#include "pipeline/disk_cache.h"
#include "platform/console_interrupt.h"
#include "platform/process.h"
#include "platform/stderr_overlay.h"

namespace vostrel::cli {

void ctrl_c_handler(const InterruptState& state) {
  // Only this handler writes the flag, and it runs on one thread: a plain
  // load and store suffice.
  if (!state.stop->load()) {
    // The progress display goes for good: what it would draw next would
    // stand between the notice and the summary.
    platform::retire_overlay_and_write(
        "\nInterrupted \xE2\x80\x94 finishing current files, press Ctrl+C again to force exit...\n");
    state.stop->store(true);
    return;
  }
  // From here the main thread may neither print its summary nor end the
  // process: the run directory must be gone first.
  platform::begin_forced_exit();
  platform::retire_overlay_and_write("\nForce exit.\n");
  if (state.cache) remove_cache_run_dir(*state.cache);
  platform::exit_immediately(130);
}

Result<void> install_ctrl_c_handler(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<DiskCache> cache) {
  InterruptState state{std::move(stop), std::move(cache)};
  auto installed = platform::install_console_interrupt_handler([state] { ctrl_c_handler(state); });
  if (!installed.ok()) return make_error("failed to set Ctrl+C handler: " + installed.error().message());
  return {};
}

}  // namespace vostrel::cli
