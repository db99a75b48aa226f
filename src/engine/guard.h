#pragma once
// Crash containment. A "crash" of parser code is an exception: `panic()` for
// broken invariants, or anything a library throws (std::bad_alloc included).
// A guarded stage catches it at its one call site and turns it into its own
// error value; nothing else in the program catches everything.
//
// PARSER_DEPTH is a per-thread count of guarded calls in progress. While it
// is above zero the process crash hook prints nothing, because the guard
// around the call reports the failure. The count nests (a back-end may call
// the guarded image decoder), so it is a counter, not a flag.

#include <cstdint>
#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vostrel::engine {

// The calling thread's count of guarded calls in progress; 0 on a new thread.
uint64_t parser_depth();

// Raises the calling thread's count for its lifetime.
class ParserDepthGuard {
 public:
  ParserDepthGuard();
  ~ParserDepthGuard();
  ParserDepthGuard(const ParserDepthGuard&) = delete;
  ParserDepthGuard& operator=(const ParserDepthGuard&) = delete;
};

// What `panic()` throws: a message and the site that raised it.
class Panic : public std::exception {
 public:
  Panic(std::string message, std::source_location where)
      : message_(std::move(message)), where_(where) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }
  const std::source_location& where() const { return where_; }

 private:
  std::string message_;
  std::source_location where_;
};

// Reports a crash through the hook (printed only at depth 0 once the hook is
// installed), then throws Panic.
[[noreturn]] void panic(std::string message,
                        std::source_location where = std::source_location::current());

// Installs the process crash hook once; later calls do nothing. The hook
// prints "panicked at FILE:LINE:COLUMN" (then ":", a line feed and the
// message when there is one) and a line feed to standard error, but only
// when the crashing thread's depth is 0. It also becomes the terminate
// handler, so an exception that escapes every guard is reported the same way
// before the process aborts.
void install_panic_hook();
bool panic_hook_installed();

// The hook's text for one crash. An empty `file` stands for an unknown site.
std::string panic_report(std::string_view file, uint32_t line, uint32_t column,
                         std::optional<std::string_view> message);

// Runs `f` with the depth raised. Returns its result, or none when it threw
// (the exception is dropped; its memory is released before returning).
template <class F>
auto guarded_call(F&& f) noexcept -> std::optional<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  static_assert(!std::is_void_v<R>, "guarded calls return a value");
  ParserDepthGuard depth;
  try {
    return std::optional<R>(f());
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace vostrel::engine
