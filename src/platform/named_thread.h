#pragma once
// Threads with a name and a stack size of their own, which std::thread
// cannot give. The body's exceptions never escape: a crash of the body is
// reported to whoever joins.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "util/result.h"

namespace vostrel {

class NamedThread {
 public:
  NamedThread() = default;
  NamedThread(NamedThread&& other) noexcept;
  NamedThread& operator=(NamedThread&& other) noexcept;
  NamedThread(const NamedThread&) = delete;
  NamedThread& operator=(const NamedThread&) = delete;
  // Joins a thread that was not joined.
  ~NamedThread();

  // Starts `body` on a new thread named `name` (the system keeps its first 15
  // bytes) with `stack_bytes` of stack (0: the platform default). Fails with
  // the system's error text when the thread cannot be started.
  static Result<NamedThread> start(std::string name, size_t stack_bytes, std::function<void()> body);

  bool joinable() const { return state_ != nullptr; }
  // Waits for the end; false when the body ended by an exception.
  bool join();

  struct State;  // shared with the running thread

 private:
  std::shared_ptr<State> state_;
};

// The name given at start, for the calling thread; empty on threads not
// started through NamedThread.
const std::string& current_thread_name();

}  // namespace vostrel
