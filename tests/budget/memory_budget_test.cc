/*
 * Checks reservations against a shared MemoryBudget: what can never fit is refused at once, what
 * could fit later waits, and a release, a shrink or the stop flag ends the wait. The waiting cases
 * run reserve_bytes on a second thread and sleep before looking, so that the thread has time to
 * block. Each grant is held by its reservation object, so the scope of that object decides when
 * the bytes return.
 */
#include "budget/memory_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/panic_hook.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;

// The flag stays reachable from the test, which can raise it while a request waits. `stop` must be
// declared before `budget`, whose initialiser uses it.
struct Budget {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<MemoryBudget> budget;
  explicit Budget(uint64_t capacity) : budget(make_memory_budget(stop, capacity)) {}
};

TEST(MemoryBudget, RequestsThatCanNeverFitFailAtOnce) {
  Budget b(100);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(reserve_bytes(*b.budget, 101).has_value());
  // 60 held elsewhere: 41 could only fit once the caller gave its own bytes back.
  EXPECT_FALSE(reserve_bytes(*b.budget, 41, 60).has_value());
  EXPECT_FALSE(reserve_bytes(*b.budget, 1, 200).has_value());  // held above the capacity
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20ms);
  EXPECT_EQ(b.budget->used(), 0u);
  EXPECT_TRUE(reserve_bytes(*b.budget, 100).has_value());
}

TEST(MemoryBudget, StopFlagRefusesEvenWhatFitsAndEndsAWait) {
  Budget b(100);
  b.stop->store(true);
  // Nothing is reserved here, so only the flag can explain the refusal.
  EXPECT_FALSE(reserve_bytes(*b.budget, 1).has_value());

  Budget w(100);
  auto held = reserve_bytes(*w.budget, 100);
  ASSERT_TRUE(held);
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    EXPECT_FALSE(reserve_bytes(*w.budget, 50).has_value());
    returned = true;
  });
  std::this_thread::sleep_for(60ms);
  // Still waiting: 50 bytes could fit once the 100 are released, so this is not an immediate
  // refusal.
  EXPECT_FALSE(returned.load());
  const auto set_at = std::chrono::steady_clock::now();
  w.stop->store(true);  // nothing is released: only the timed wait notices
  waiter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - set_at, 500ms);
}

TEST(MemoryBudget, OneOfTwoWaitersIsGrantedPerRelease) {
  Budget b(100);
  auto full = reserve_bytes(*b.budget, 100);
  std::atomic<int> granted{0};
  std::atomic<bool> give_back{false};
  std::thread waiters[2];
  for (auto& t : waiters) {
    t = std::thread([&] {
      // Two grants of 60 would need 120 of 100 bytes, so the waiters can only be served in turn.
      auto r = reserve_bytes(*b.budget, 60);
      ASSERT_TRUE(r.has_value());
      granted.fetch_add(1);
      while (!give_back.load()) std::this_thread::sleep_for(1ms);
    });
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(granted.load(), 0);
  full->release();
  for (int i = 0; i < 200 && granted.load() == 0; ++i) std::this_thread::sleep_for(5ms);
  // Leaves time for a wrong second grant to show up before the count is checked.
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(granted.load(), 1);  // 40 bytes left: the other keeps waiting
  EXPECT_EQ(b.budget->used(), 60u);
  give_back = true;  // the first gives its bytes back; the second then gets them
  for (auto& t : waiters) t.join();
  EXPECT_EQ(granted.load(), 2);
  EXPECT_EQ(b.budget->used(), 0u);
  EXPECT_EQ(b.budget->peak(), 100u);
}

TEST(MemoryBudget, ShrinkToTheSameAmountStillWakesWaiters) {
  Budget b(100);
  auto a = reserve_bytes(*b.budget, 70);
  auto c = reserve_bytes(*b.budget, 30);
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    auto r = reserve_bytes(*b.budget, 30);
    EXPECT_TRUE(r.has_value());
    done = true;
  });
  std::this_thread::sleep_for(10ms);
  // The amount stays 30, so 70 + 30 still fill the budget and the waiter must go back to waiting;
  // only the shrink to 0 makes room for its 30.
  c->shrink(30);  // no bytes free yet
  EXPECT_EQ(b.budget->used(), 100u);
  c->shrink(0);
  waiter.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(c->amount(), 0u);
}

TEST(MemoryBudget, GrowCountsTheCurrentAmountAsHeldAndPeakIsTheLargestSum) {
  Budget b(100);
  auto r = reserve_bytes(*b.budget, 40);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->grow(90));
  EXPECT_EQ(r->amount(), 90u);
  EXPECT_EQ(b.budget->used(), 90u);
  EXPECT_FALSE(r->grow(101));  // could never fit
  // 95 alone would fit, but with the 10 held elsewhere the sum is 105.
  EXPECT_FALSE(r->grow(95, 10));  // with 10 held elsewhere
  EXPECT_EQ(r->amount(), 90u);
  r->shrink(10);
  auto s = reserve_bytes(*b.budget, 50);
  EXPECT_EQ(b.budget->used(), 60u);
  // The usage is now 10 + 50, yet the peak keeps the earlier 90.
  EXPECT_EQ(b.budget->peak(), 90u);
  ByteReservation moved = std::move(*r);
  // The moved-from reservation holds nothing, so the bytes are given back once, by `moved`.
  EXPECT_EQ(r->amount(), 0u);
  moved.release();
  s.reset();
  EXPECT_EQ(b.budget->used(), 0u);
}

TEST(MemoryBudget, HeldBytesGrowPastTheCapacityAtOnceAndNewcomersWait) {
  Budget b(100);
  auto doc = reserve_bytes(*b.budget, 40);
  ASSERT_TRUE(doc.has_value());
  const auto start = std::chrono::steady_clock::now();
  doc->grow_held(150);  // what the holder already has: never refused, never waited for
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20ms);
  EXPECT_EQ(doc->amount(), 150u);
  EXPECT_EQ(b.budget->used(), 150u);
  EXPECT_EQ(b.budget->peak(), 150u);
  doc->grow_held(10);  // lower: unchanged
  EXPECT_EQ(doc->amount(), 150u);

  std::atomic<bool> granted{false};
  std::thread newcomer([&] {
    auto r = reserve_bytes(*b.budget, 30);
    ASSERT_TRUE(r.has_value());
    granted = true;
  });
  std::this_thread::sleep_for(60ms);
  EXPECT_FALSE(granted.load());
  doc->shrink(60);  // 60 + 30 fit again
  newcomer.join();
  EXPECT_TRUE(granted.load());
  doc->release();
  EXPECT_EQ(b.budget->used(), 0u);
}

TEST(MemoryBudget, ShrinkingUpwardsIsAProgrammingError) {
  Budget b(100);
  auto r = reserve_bytes(*b.budget, 10);
  EXPECT_THROW(r->shrink(11), platform::Panic);
  // The refused call leaves the reservation as it was.
  EXPECT_EQ(r->amount(), 10u);
}

}  // namespace
}  // namespace vostrel
