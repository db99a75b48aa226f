/*
 * Checks two ways of ordering floats and two ways of turning them into 32-bit integers. The first
 * ordering is weak: it ties the two zeros and ties NaN with NaN, so that floats can be sorted. The
 * second is total and separates values by sign even for zero and NaN. The conversions must give a
 * defined integer for every input tried here, NaN and infinity included.
 */
#include "pdf_engine/float_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <vector>

namespace vostrel::pdf {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(FloatUtil, CompareF32PlacesNanAboveEveryNumber) {
  struct Case {
    float a, b;
    std::weak_ordering want;
  };
  const Case cases[] = {
      {1, 2, std::weak_ordering::less},
      {2, 1, std::weak_ordering::greater},
      {-0.0f, 0.0f, std::weak_ordering::equivalent},
      {kNan, kNan, std::weak_ordering::equivalent},
      {kNan, kInf, std::weak_ordering::greater},
      {kInf, kNan, std::weak_ordering::less},
      {-kNan, 1, std::weak_ordering::greater},
      {-kInf, kInf, std::weak_ordering::less},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_f32(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(FloatUtil, CompareF32SortsNanLastAndStably) {
  std::vector<float> v{kNan, 3, -kInf, kNan, 0, -0.0f, 1e30f};
  // Sorting needs a strict weak ordering. With a plain < NaN would tie with every number, which
  // breaks that rule, so the comparator has to give NaN a place of its own.
  std::stable_sort(v.begin(), v.end(), [](float a, float b) { return compare_f32(a, b) < 0; });
  EXPECT_EQ(v[0], -kInf);
  EXPECT_TRUE(std::signbit(v[1]) == false && v[1] == 0);  // +0 came first in the input
  EXPECT_TRUE(std::signbit(v[2]));
  EXPECT_EQ(v[3], 3);
  EXPECT_EQ(v[4], 1e30f);
  EXPECT_TRUE(std::isnan(v[5]) && std::isnan(v[6]));
}

TEST(FloatUtil, TotalOrderF32) {
  // Strictly ascending, with the sign bit deciding first: negative NaN lies below negative
  // infinity. 1e-40f is subnormal and must not be taken for zero.
  const float ordered[] = {-kNan, -kInf, -1.0f, -0.0f, 0.0f, 1e-40f, 1.0f, kInf, kNan};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_EQ(total_order_f32(ordered[i], ordered[i + 1]), std::strong_ordering::less) << i;
    EXPECT_EQ(total_order_f32(ordered[i + 1], ordered[i]), std::strong_ordering::greater) << i;
    EXPECT_EQ(total_order_f32(ordered[i], ordered[i]), std::strong_ordering::equal) << i;
  }
}

TEST(FloatUtil, SaturatingConversions) {
  EXPECT_EQ(saturating_cast<std::int32_t>(kNan), 0);
  EXPECT_EQ(saturating_cast<std::int32_t>(1e10f), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(saturating_cast<std::int32_t>(-kInf), std::numeric_limits<std::int32_t>::min());
  // The cast drops the fraction toward zero; rounding down would give -3.
  EXPECT_EQ(saturating_cast<std::int32_t>(-2.7f), -2);
  // Halves go away from zero, so 2.5 gives 3 where rounding to even would give 2.
  EXPECT_EQ(saturating_round<std::int32_t>(2.5f), 3);
  EXPECT_EQ(saturating_round<std::int32_t>(-2.5f), -3);
  EXPECT_EQ(saturating_round<std::int32_t>(33.3f), 33);
  EXPECT_EQ(saturating_round<std::int32_t>(kNan), 0);
  EXPECT_EQ(saturating_round<std::int32_t>(1e30f), std::numeric_limits<std::int32_t>::max());
}

}  // namespace
}  // namespace vostrel::pdf
