#pragma once
// Console interruption (Ctrl+C, a closed terminal, a termination request).
// The signal handler only counts the event; a dedicated watcher thread runs
// the program's callback, so the callback may print, lock and remove files.

#include <functional>

#include "util/result.h"

namespace vostrel::platform {

// Registers one handler for SIGINT, SIGTERM and SIGHUP. Every signal is one
// event; up to 255 events stay pending, and the watcher thread runs
// `on_event` once per event, one after the other, without a time-out.
// Registration happens once per process: a second call fails. When waiting
// for events fails, the watcher prints "Critical system error while waiting
// for Ctrl-C: {reason}", restores the default dispositions (so a further
// Ctrl-C still ends the process) and ends.
Result<void> install_console_interrupt_handler(std::function<void()> on_event);

// A forced exit ends the process from the watcher after its clean-up. Once
// it has begun, every other thread that reaches a point where it would write
// the run's last words or end the process waits there instead, so the
// clean-up is never cut short and nothing follows it.
//
// Marks the forced exit begun; waits while a ForcedExitFence stands.
void begin_forced_exit();
// Returns at once unless a forced exit has begun; then never returns (the
// watcher ends the process). Call it holding no lock the clean-up needs.
void wait_if_forced_exit();

// Stands while a run writes its last lines (its summary): made after a forced
// exit began, it waits for the process to end; a forced exit that begins
// while it stands waits until it is gone. So the summary is either written
// whole before the forced exit's notice or not at all. Only short writes may
// happen under it.
class ForcedExitFence {
 public:
  ForcedExitFence();
  ~ForcedExitFence();
  ForcedExitFence(const ForcedExitFence&) = delete;
  ForcedExitFence& operator=(const ForcedExitFence&) = delete;
};

namespace testing {
// Makes the watcher's next wait fail (as if the system call had), once.
void fail_next_interrupt_wait();
}  // namespace testing

}  // namespace vostrel::platform
