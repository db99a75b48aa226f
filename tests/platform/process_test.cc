#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace vostrel::platform {
namespace {

// The resident size is read from the system: it covers this test's own
// pages and grows by about what the test touches.
TEST(Process, ResidentBytesFollowTouchedMemory) {
  const std::optional<uint64_t> before = resident_bytes();
  ASSERT_TRUE(before.has_value());
  EXPECT_GT(*before, uint64_t{1} << 20);
  constexpr size_t kTouched = size_t{64} << 20;
  const std::unique_ptr<char[]> block(new char[kTouched]);
  std::memset(block.get(), 1, kTouched);
  const std::optional<uint64_t> after = resident_bytes();
  ASSERT_TRUE(after.has_value());
  EXPECT_GE(*after, *before + kTouched / 2);
  EXPECT_EQ(block[kTouched - 1], 1);
}

}  // namespace
}  // namespace vostrel::platform
