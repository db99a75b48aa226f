#pragma once
// Crash containment at guarded calls. A "crash" of parser code is an
// exception: platform::panic for broken invariants, or anything a library
// throws (std::bad_alloc included). A guarded stage catches it at its one
// call site and turns it into its own error value.
//
// PARSER_DEPTH is the platform's per-thread count of guarded calls in
// progress; while it is above zero the process crash hook prints nothing,
// because the guard around the call reports the failure. It nests (a
// back-end may call the guarded image decoder), so it is a counter.

#include <cstdint>
#include <optional>
#include <type_traits>

#include "platform/panic_hook.h"

namespace vostrel::engine {

using platform::install_panic_hook;
using platform::panic;
using Panic = platform::Panic;
// Raises the calling thread's count for its lifetime.
using ParserDepthGuard = platform::BackendCallScope;

// The calling thread's count of guarded calls in progress; 0 on a new thread.
inline uint64_t parser_depth() { return static_cast<uint64_t>(platform::backend_call_depth()); }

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
