#include "platform/stderr_overlay.h"

#include <mutex>

#include "platform/process.h"

namespace vostrel::platform {
namespace {

// Lines of different threads must not interleave with each other or with a
// redraw, so one lock covers both the registration and every write.
std::mutex g_lock;
StderrOverlay* g_overlay = nullptr;

void write_all_stderr(std::string_view text) { write_stderr_unbuffered(text); }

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

void retire_overlay_and_write(std::string_view text) {
  const std::lock_guard lock(g_lock);
  if (g_overlay != nullptr) g_overlay->retire();
  g_overlay = nullptr;
  write_all_stderr(text);
}

}  // namespace vostrel::platform
