/*
 * Keeps a count of reserved bytes under one mutex and makes callers wait while the capacity is
 * taken. reserve_bytes adds to used_ and hands out a ByteReservation, whose release, shrink or
 * destruction goes back through give_back, which raises the change counter and wakes the waiters.
 * grow asks reserve_bytes for the difference and absorbs the result, while grow_held skips the
 * wait and may push used_ past the capacity.
 */
#include "budget/memory_budget.h"

#include <chrono>

#include "platform/panic_hook.h"
#include "util/checked_math.h"

namespace vostrel {

MemoryBudget::MemoryBudget(std::shared_ptr<const std::atomic<bool>> stop, uint64_t capacity)
    : stop_(std::move(stop)), capacity_(capacity) {}

std::shared_ptr<MemoryBudget> make_memory_budget(std::shared_ptr<const std::atomic<bool>> stop, uint64_t capacity) {
  return std::make_shared<MemoryBudget>(std::move(stop), capacity);
}

uint64_t MemoryBudget::used() const {
  std::lock_guard lock(mutex_);
  return used_;
}

uint64_t MemoryBudget::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

void MemoryBudget::give_back(uint64_t amount) {
  {
    std::lock_guard lock(mutex_);
    used_ -= amount;
    ++change_counter_;
  }
  // Notified after the mutex is released, so a woken waiter does not block on it at once.
  changed_.notify_all();
}

void MemoryBudget::take_held(uint64_t amount) {
  std::lock_guard lock(mutex_);
  used_ = saturating_add(used_, amount);
  if (used_ > peak_) peak_ = used_;
}

std::optional<ByteReservation> reserve_bytes(MemoryBudget& budget, uint64_t amount, uint64_t held) {
  // With capacity 100 and held 30 the room is 70, so a request for 80 is refused before the lock
  // is taken.
  const uint64_t room = budget.capacity_ > held ? budget.capacity_ - held : 0;
  if (room < amount) return std::nullopt;
  std::unique_lock lock(budget.mutex_);
  for (;;) {
    if (budget.stop_ && budget.stop_->load()) return std::nullopt;
    // take_held can leave used_ above capacity_; the test keeps the unsigned subtraction from
    // wrapping.
    const uint64_t free = budget.capacity_ > budget.used_ ? budget.capacity_ - budget.used_ : 0;
    if (free >= amount) {
      budget.used_ += amount;
      if (budget.used_ > budget.peak_) budget.peak_ = budget.used_;
      return ByteReservation(budget.shared_from_this(), amount);
    }
    // Read under the lock, so no release slips in between the check and the wait. The timeout is
    // needed because setting the stop flag does not notify changed_.
    const uint32_t seen = budget.change_counter_;
    budget.changed_.wait_for(lock, std::chrono::milliseconds(kBudgetWaitMillis),
                             [&] { return budget.change_counter_ != seen; });
  }
}

ByteReservation::ByteReservation(ByteReservation&& other) noexcept
    : budget_(std::move(other.budget_)), amount_(other.amount_) {
  other.amount_ = 0;
}

ByteReservation& ByteReservation::operator=(ByteReservation&& other) noexcept {
  if (this != &other) {
    // Its own bytes go back first; overwriting budget_ would leave them counted.
    release();
    budget_ = std::move(other.budget_);
    amount_ = other.amount_;
    other.amount_ = 0;
  }
  return *this;
}

void ByteReservation::release() {
  if (!budget_) return;
  budget_->give_back(amount_);
  budget_.reset();
  amount_ = 0;
}

void ByteReservation::shrink(uint64_t n) {
  if (n > amount_) platform::panic("예약 바이트는 축소만 가능하다");
  if (!budget_) return;
  budget_->give_back(amount_ - n);
  amount_ = n;
}

bool ByteReservation::grow(uint64_t n, uint64_t other_held) {
  if (n <= amount_) return true;
  if (!budget_) return false;
  const uint64_t held = saturating_add(amount_, other_held);
  // Growing from 10 to 25 reserves only the 15 extra bytes.
  std::optional<ByteReservation> more = reserve_bytes(*budget_, n - amount_, held);
  if (!more) return false;
  // Absorbed: the new reservation gives back nothing, but still wakes waiters.
  more->amount_ = 0;
  more->release();
  amount_ = n;
  return true;
}

void ByteReservation::grow_held(uint64_t n) {
  if (n <= amount_ || !budget_) return;
  budget_->take_held(n - amount_);
  amount_ = n;
}

}  // namespace vostrel
