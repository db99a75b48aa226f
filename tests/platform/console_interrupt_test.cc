/*
 * Checks signal handling and forced exit in death-test children, because a handler installs once
 * per process and the scenarios end theirs. Callbacks run on a watcher thread and report through
 * atomics that the child's main thread reads. Failed checks leave with distinct exit codes, so the
 * status tells which step broke.
 */
#include "platform/console_interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace vostrel::platform {
namespace {

// Pauses 10 ms after each of up to 500 failed polls, so a condition that stays false costs about
// five seconds instead of hanging the child.
bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A null new action makes sigaction a pure query, so polling this leaves the disposition alone.
bool sigint_is_default() {
  struct sigaction current {};
  sigaction(SIGINT, nullptr, &current);
  return current.sa_handler == SIG_DFL;
}

TEST(ConsoleInterruptDeathTest, EverySignalIsOneEventOnTheWatcher) {
  EXPECT_EXIT(
      {
        static std::atomic<int> events{0};
        static std::thread::id watcher;
        if (!install_console_interrupt_handler([] {
               // Not atomic, but written before the increment; once the main thread has seen the
               // count, it can read the id without a race.
               watcher = std::this_thread::get_id();
               events.fetch_add(1);
             }).ok()) {
          std::exit(1);
        }
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
          ::kill(::getpid(), sig);
          // Waiting for each signal before sending the next ties every count to one signal: 1
          // after SIGINT, 2 after SIGTERM, 3 after SIGHUP.
          if (!wait_until([&] { return events.load() >= (sig == SIGINT ? 1 : sig == SIGTERM ? 2 : 3); })) std::exit(2);
        }
        if (watcher == std::this_thread::get_id()) std::exit(3);
        if (install_console_interrupt_handler([] {}).ok()) std::exit(4);  // once per process
        std::exit(events.load() == 3 ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
}

// Of 301 signals sent, 256 become events: the one being handled plus 255 pending. The sleep after
// the 256th gives a surplus event time to show up.
TEST(ConsoleInterruptDeathTest, PendingEventsAreCappedAndHandledOneAfterAnother) {
  EXPECT_EXIT(
      {
        static std::atomic<int> events{0};
        static std::atomic<bool> release{false};
        static std::atomic<int> running{0};
        auto installed = install_console_interrupt_handler([] {
          if (running.fetch_add(1) != 0) std::_Exit(6);  // never two at once
          while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          events.fetch_add(1);
          running.fetch_sub(1);
        });
        if (!installed.ok()) std::exit(1);
        // The first event blocks the watcher; 300 more pile up but only 255 stay pending.
        ::kill(::getpid(), SIGINT);
        wait_until([] { return running.load() == 1; });
        for (int i = 0; i < 300; ++i) ::kill(::getpid(), SIGINT);
        release.store(true);
        wait_until([] { return events.load() >= 256; });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::exit(events.load() == 256 ? 0 : 7);
      },
      ::testing::ExitedWithCode(0), "");
}

// The wait fails on another thread, so the child polls for the default disposition before it
// signals itself. Exit code 3 means SIGINT did not end it within five seconds.
TEST(ConsoleInterruptDeathTest, FailedWatcherRestoresTheDefaultSoCtrlCStillEnds) {
  EXPECT_EXIT(
      {
        testing::fail_next_interrupt_wait();
        if (!install_console_interrupt_handler([] {}).ok()) std::exit(1);
        if (!wait_until(sigint_is_default)) std::exit(2);
        ::kill(::getpid(), SIGINT);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        std::exit(3);
      },
      ::testing::KilledBySignal(SIGINT), "Critical system error while waiting for Ctrl-C: ");
}

// A summary being written finishes before the forced exit begins; once it
// has begun, the summary and the end of main wait for the watcher's exit.
TEST(ForcedExitDeathTest, AStandingFenceHoldsItOffAndLaterOnesWait) {
  EXPECT_EXIT(
      {
        std::atomic<bool> begun{false};
        auto fence = std::make_unique<ForcedExitFence>();
        std::thread watcher([&] {
          begin_forced_exit();
          // Set only once the call has returned, so seeing it true while the fence stands means
          // the fence did not hold.
          begun = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (begun.load()) std::_Exit(1);
        fence.reset();
        watcher.join();
        std::thread([] {
          // Must block here: getting past it ends the child with 2 instead of 130.
          const ForcedExitFence late;
          std::_Exit(2);
        }).detach();
        std::thread([] {
          wait_if_forced_exit();
          std::_Exit(3);
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::_Exit(130);
      },
      ::testing::ExitedWithCode(130), "");
}

}  // namespace
}  // namespace vostrel::platform
