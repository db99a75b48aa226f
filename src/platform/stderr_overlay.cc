#include "platform/stderr_overlay.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace vostrel::platform {
namespace {

// Lines of different threads must not interleave with each other or with a
// redraw, so one lock covers both the registration and every write.
std::mutex g_lock;
StderrOverlay* g_overlay = nullptr;

void write_all_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void set_stderr_overlay(StderrOverlay* overlay) {
  const std::lock_guard lock(g_lock);
  g_overlay = overlay;
}

void write_stderr_lines(std::string_view text) {
  const std::lock_guard lock(g_lock);
  if (g_overlay != nullptr) {
    g_overlay->write_above(text);
  } else {
    write_all_stderr(text);
  }
}

}  // namespace vostrel::platform
