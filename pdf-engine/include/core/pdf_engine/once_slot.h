#pragma once
// A value computed at most once, on first use, by whichever thread asks
// first; threads asking meanwhile wait for that result. Unlike
// std::once_flag it is copyable: a copy carries the value over when it was
// already computed and starts empty otherwise, which is what copying a font
// record needs.

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace vostrel::pdf {

template <class T>
class OnceSlot {
 public:
  OnceSlot() = default;
  OnceSlot(const OnceSlot& other) {
    if (const T* v = other.peek()) {
      value_.emplace(*v);
      ready_.store(true, std::memory_order_release);
    }
  }
  OnceSlot& operator=(const OnceSlot& other) {
    if (this == &other) return *this;
    std::optional<T> copy;
    if (const T* v = other.peek()) copy.emplace(*v);
    std::lock_guard<std::mutex> g(mu_);
    value_ = std::move(copy);
    ready_.store(value_.has_value(), std::memory_order_release);
    return *this;
  }

  // The stored value, computing it with `init` on the first call. `init`
  // must not ask this slot again.
  template <class F>
  const T& get_or_init(F&& init) const {
    if (ready_.load(std::memory_order_acquire)) return *value_;
    std::lock_guard<std::mutex> g(mu_);
    if (!ready_.load(std::memory_order_relaxed)) {
      value_.emplace(std::forward<F>(init)());
      ready_.store(true, std::memory_order_release);
    }
    return *value_;
  }
  // The value when computed, else null; never computes.
  const T* peek() const { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }
  // Fills an empty slot (a loader that already has the value); a filled one
  // keeps its value.
  void set_if_empty(T value) {
    std::lock_guard<std::mutex> g(mu_);
    if (ready_.load(std::memory_order_relaxed)) return;
    value_.emplace(std::move(value));
    ready_.store(true, std::memory_order_release);
  }

 private:
  mutable std::mutex mu_;
  mutable std::optional<T> value_;
  mutable std::atomic<bool> ready_{false};
};

}  // namespace vostrel::pdf
