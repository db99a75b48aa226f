#pragma once
// Byte accounts that bound what a batch holds in memory: the input budget
// (bytes read and not yet extracted) and the output budget (records built
// and not yet confirmed by the destination). A party that needs bytes the
// budget does not have waits until others give theirs back, or until the
// run's stop flag is set.
//
// The budget only counts: it allocates and measures nothing.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace vostrel {

class ByteReservation;

class MemoryBudget : public std::enable_shared_from_this<MemoryBudget> {
 public:
  // Use make_memory_budget: reservations hold the budget by shared reference.
  MemoryBudget(std::shared_ptr<const std::atomic<bool>> stop, uint64_t capacity);
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  uint64_t capacity() const { return capacity_; }
  // The bytes reserved now, and the most ever reserved at once.
  uint64_t used() const;
  uint64_t peak() const;

 private:
  friend class ByteReservation;
  friend std::optional<ByteReservation> reserve_bytes(MemoryBudget& budget, uint64_t amount, uint64_t held);

  void give_back(uint64_t amount);
  void take_held(uint64_t amount);

  std::shared_ptr<const std::atomic<bool>> stop_;
  const uint64_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t used_ = 0;
  uint64_t peak_ = 0;
  uint32_t change_counter_ = 0;  // raised on every release; waiters watch it
};

std::shared_ptr<MemoryBudget> make_memory_budget(std::shared_ptr<const std::atomic<bool>> stop, uint64_t capacity);

// An amount held against one budget, returned when the reservation is
// dropped. Moves with the work it pays for; an empty (moved-from or
// default) reservation holds nothing.
class ByteReservation {
 public:
  ByteReservation() = default;
  ByteReservation(ByteReservation&& other) noexcept;
  ByteReservation& operator=(ByteReservation&& other) noexcept;
  ByteReservation(const ByteReservation&) = delete;
  ByteReservation& operator=(const ByteReservation&) = delete;
  ~ByteReservation() { release(); }

  uint64_t amount() const { return amount_; }
  bool empty() const { return budget_ == nullptr; }

  // Returns the bytes now; the reservation is empty afterwards.
  void release();
  // Lowers the amount to `n` and returns the difference (waking waiters even
  // when nothing changes). Asking for more is a programming error and panics
  // with "예약 바이트는 축소만 가능하다".
  void shrink(uint64_t n);
  // Raises the amount to `n`, waiting as reserve_bytes does with the current
  // amount and `other_held` (what the caller holds elsewhere in this budget)
  // counted as held. False (amount unchanged) when it cannot be had.
  bool grow(uint64_t n, uint64_t other_held = 0);
  // Raises the amount to `n` at once, past the capacity if need be: for
  // bytes the holder already has, which waiting would not give back. Others
  // then wait until the budget has room again.
  void grow_held(uint64_t n);

 private:
  friend std::optional<ByteReservation> reserve_bytes(MemoryBudget& budget, uint64_t amount, uint64_t held);
  ByteReservation(std::shared_ptr<MemoryBudget> budget, uint64_t amount)
      : budget_(std::move(budget)), amount_(amount) {}

  std::shared_ptr<MemoryBudget> budget_;
  uint64_t amount_ = 0;
};

// How long a waiter sleeps at most before it looks at the stop flag again.
inline constexpr int kBudgetWaitMillis = 25;

// `amount` bytes of `budget`, waiting while other holders have them. None at
// once when capacity - held (0 when negative) is below `amount`, since such a
// request could never be granted while the caller keeps its `held` bytes;
// none when the stop flag is (or becomes) set. The budget must be owned by a
// shared_ptr (make_memory_budget).
std::optional<ByteReservation> reserve_bytes(MemoryBudget& budget, uint64_t amount, uint64_t held = 0);

}  // namespace vostrel
