#include "platform/console_interrupt.h"

#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/stderr_overlay.h"
#include "platform/system_error.h"

namespace vostrel::platform {
namespace {

// Pending events beyond this are dropped: the callback has nothing more to
// learn from the 256th Ctrl+C than from the second.
constexpr int kMaxPendingEvents = 255;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

sem_t g_events;
std::atomic<int> g_pending{0};
std::atomic<bool> g_registered{false};
std::atomic<bool> g_fail_next_wait{false};
std::atomic<bool> g_forced_exit{false};
std::mutex g_fence;  // held by a standing ForcedExitFence
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

extern "C" void on_signal(int) {
  // Only async-signal-safe work here: an atomic add and sem_post.
  const int saved_errno = errno;
  if (g_pending.fetch_add(1, std::memory_order_relaxed) < kMaxPendingEvents) {
    sem_post(&g_events);
  } else {
    g_pending.fetch_sub(1, std::memory_order_relaxed);
  }
  errno = saved_errno;
}

void restore_default_dispositions() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig : kSignals) sigaction(sig, &dfl, nullptr);
}

int wait_for_event() {
  if (g_fail_next_wait.exchange(false)) return EINVAL;
  for (;;) {
    if (sem_wait(&g_events) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

void watch(std::function<void()> on_event) {
  for (;;) {
    if (const int err = wait_for_event(); err != 0) {
      // Without this, a program whose watcher died could no longer be stopped from the console.
      restore_default_dispositions();
      write_stderr_lines("Critical system error while waiting for Ctrl-C: " + system_error_text(err) + "\n");
      return;
    }
    g_pending.fetch_sub(1, std::memory_order_relaxed);
    on_event();
  }
}

}  // namespace

Result<void> install_console_interrupt_handler(std::function<void()> on_event) {
  if (g_registered.exchange(true)) return make_error("Ctrl-C signal handler already registered");
  if (sem_init(&g_events, 0, 0) != 0) return make_error(system_error_text(errno));
  // Handlers first: an event that arrives before the watcher runs stays counted.
  struct sigaction action {};
  action.sa_handler = &on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : kSignals) {
    if (sigaction(sig, &action, nullptr) != 0) {
      const int err = errno;
      restore_default_dispositions();
      return make_error(system_error_text(err));
    }
  }
  try {
    std::thread(watch, std::move(on_event)).detach();
  } catch (const std::system_error& e) {
    restore_default_dispositions();
    return make_error(e.what());
  }
  return {};
}

void begin_forced_exit() {
  const std::lock_guard lock(g_fence);
  g_forced_exit.store(true);
}

void wait_if_forced_exit() {
  if (!g_forced_exit.load()) return;
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

ForcedExitFence::ForcedExitFence() {
  g_fence.lock();
  if (!g_forced_exit.load()) return;
  g_fence.unlock();
  wait_if_forced_exit();
}

ForcedExitFence::~ForcedExitFence() { g_fence.unlock(); }

namespace testing {
void fail_next_interrupt_wait() { g_fail_next_wait.store(true); }
}  // namespace testing

}  // namespace vostrel::platform
