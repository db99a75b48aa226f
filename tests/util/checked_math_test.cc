/*
 * Pins down arithmetic that stops at the edge of a range instead of wrapping round: saturating_add
 * and saturating_mul on pairs of uint64_t, fits as a yes-or-no question about a target type, and
 * saturating_cast, which clamps a value where fits would say no. The inputs crowd round the
 * limits, where an off-by-one or a sign mix-up would show.
 */
#include "util/checked_math.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vostrel {
namespace {

constexpr uint64_t kMax = UINT64_MAX;

TEST(CheckedMath, SumsAndProductsStickAtTheLargestValue) {
  struct Case {
    uint64_t a, b, sum, product;
  };
  // 2^32 times 2^32 is 2^64, one more than kMax, so that product sticks, while 2^31 times 2^32 is
  // 2^63 and stays exact.
  const Case cases[] = {
      {0, 0, 0, 0},
      {0, kMax, kMax, 0},
      {kMax, 0, kMax, 0},
      {1, kMax, kMax, kMax},
      {kMax - 1, 1, kMax, kMax - 1},
      {kMax, kMax, kMax, kMax},
      {uint64_t{1} << 32, uint64_t{1} << 32, uint64_t{1} << 33, kMax},
      {uint64_t{1} << 31, uint64_t{1} << 32, (uint64_t{1} << 31) + (uint64_t{1} << 32),
       uint64_t{1} << 63},
      {3, 5, 8, 15},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(saturating_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
    EXPECT_EQ(saturating_add(c.b, c.a), c.sum) << c.b << " + " << c.a;
    EXPECT_EQ(saturating_mul(c.a, c.b), c.product) << c.a << " * " << c.b;
    EXPECT_EQ(saturating_mul(c.b, c.a), c.product) << c.b << " * " << c.a;
  }
}

TEST(CheckedMath, FitsChecksRangeAndSign) {
  EXPECT_TRUE(fits<uint32_t>(uint64_t{UINT32_MAX}));
  // The limit is widened to 64 bits before 1 is added; in 32 bits the sum would wrap to 0, which
  // fits.
  EXPECT_FALSE(fits<uint32_t>(uint64_t{UINT32_MAX} + 1));
  EXPECT_FALSE(fits<uint32_t>(int64_t{-1}));
  EXPECT_TRUE(fits<int32_t>(int64_t{INT32_MIN}));
  EXPECT_FALSE(fits<int32_t>(int64_t{INT32_MIN} - 1));
  EXPECT_FALSE(fits<int32_t>(int64_t{INT32_MAX} + 1));
  EXPECT_FALSE(fits<int64_t>(uint64_t{INT64_MAX} + 1));
  EXPECT_TRUE(fits<uint8_t>(255));
  EXPECT_FALSE(fits<uint8_t>(256));
}

TEST(CheckedMath, SaturatingCastClampsToTheTargetRange) {
  EXPECT_EQ(saturating_cast<uint32_t>(uint64_t{7}), 7u);
  EXPECT_EQ(saturating_cast<uint32_t>(uint64_t{UINT32_MAX} + 1), UINT32_MAX);
  EXPECT_EQ(saturating_cast<uint32_t>(kMax), UINT32_MAX);
  EXPECT_EQ(saturating_cast<uint32_t>(int64_t{-5}), 0u);
  EXPECT_EQ(saturating_cast<int32_t>(int64_t{INT32_MIN} - 1), INT32_MIN);
  EXPECT_EQ(saturating_cast<int32_t>(kMax), INT32_MAX);
}

}  // namespace
}  // namespace vostrel
