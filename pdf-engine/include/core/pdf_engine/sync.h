#pragma once
// Poison-aware mutexes.
//
// A guard released while an exception unwinds marks its mutex poisoned (the
// guarded state may be half updated). `lock_or_recover` then warns at every
// later lock and carries on with the state left behind.

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pdf_engine/limits.h"

namespace vostrel::pdf {

class PoisonMutex {
 public:
  bool poisoned() const { return poisoned_.load(std::memory_order_relaxed); }

 private:
  friend class PoisonGuard;
  std::mutex mu_;
  std::atomic<bool> poisoned_{false};
};

namespace detail {
void warn_poisoned();
}

class PoisonGuard {
 public:
  explicit PoisonGuard(PoisonMutex& m, bool warn_if_poisoned = false)
      : m_(m), exceptions_(std::uncaught_exceptions()) {
    m_.mu_.lock();
    if (warn_if_poisoned && m_.poisoned()) detail::warn_poisoned();
  }
  ~PoisonGuard() {
    if (std::uncaught_exceptions() > exceptions_) m_.poisoned_.store(true, std::memory_order_relaxed);
    m_.mu_.unlock();
  }
  PoisonGuard(const PoisonGuard&) = delete;
  PoisonGuard& operator=(const PoisonGuard&) = delete;

 private:
  PoisonMutex& m_;
  int exceptions_;
};

// Takes the mutex; a poisoned one logs "mutex was poisoned by a panicking
// thread; recovering" (warn, nurvi_native_pdf::cache) and is taken anyway.
[[nodiscard]] inline PoisonGuard lock_or_recover(PoisonMutex& m) { return PoisonGuard(m, true); }

}  // namespace vostrel::pdf
