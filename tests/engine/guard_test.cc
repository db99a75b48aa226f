/*
 * Exercises the guard that wraps parser calls: depth rises inside guarded_call and falls back
 * however the callable ends, a thrown exception becomes an empty result, and the panic hook prints
 * only outside a guard. Depth is kept per thread.
 */
#include "engine/guard.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <thread>

namespace vostrel::engine {
namespace {

TEST(ParserDepth, NestsAndReturnsOnEveryWayOut) {
  EXPECT_EQ(parser_depth(), 0u);
  auto inner = guarded_call([] {
    EXPECT_EQ(parser_depth(), 1u);
    auto nested = guarded_call([]() -> int {
      EXPECT_EQ(parser_depth(), 2u);
      // The throw unwinds the inner call only, so the outer one must see depth 1 again and still
      // return 7.
      throw std::runtime_error("boom");
    });
    EXPECT_FALSE(nested.has_value());
    EXPECT_EQ(parser_depth(), 1u);
    return 7;
  });
  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ(*inner, 7);
  EXPECT_EQ(parser_depth(), 0u);
}

TEST(ParserDepth, IsPerThread) {
  ParserDepthGuard held;
  // held keeps this thread at depth 1 while the other thread reads its own count.
  uint64_t other = 99;
  std::thread([&] { other = parser_depth(); }).join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(parser_depth(), 1u);
}

TEST(GuardedCall, ContainsAllocationFailure) {
  auto r = guarded_call([]() -> int { throw std::bad_alloc(); });
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(parser_depth(), 0u);
}

TEST(PanicHook, QuietInsideGuardsAndLoudOutside) {
  install_panic_hook();
  install_panic_hook();  // a second call changes nothing

  ::testing::internal::CaptureStderr();
  auto r = guarded_call([]() -> int { panic("inside"); });
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  ::testing::internal::CaptureStderr();
  // The panic must stay exactly two lines below this one, because its printed location is compared
  // with line.
  const int line = __LINE__ + 2;
  try {
    panic("outside");
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "outside");
  }
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(printed.starts_with("panicked at ")) << printed;
  EXPECT_NE(printed.find(":" + std::to_string(line) + ":"), std::string::npos) << printed;
  EXPECT_TRUE(printed.ends_with(":\noutside\n")) << printed;
}

}  // namespace
}  // namespace vostrel::engine
