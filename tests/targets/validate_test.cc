/*
 * Checks validate_target_options at the edges of its limits. Each row sets the four numbers on a
 * default TargetOptions and expects either success or one exact message, so the texts below must
 * change together with the validator's.
 */
#include "targets/validate.h"

#include <gtest/gtest.h>

namespace vostrel {
namespace {

constexpr const char* kEmpty = "targets가 비었습니다";
constexpr const char* kEmbedding =
    "embedding 옵션은 max_tokens >= 16, overlap_tokens <= (max_tokens - max_tokens/8) / 4 이어야 합니다";
constexpr const char* kSearch = "search 옵션은 max_chars > 0, overlap_chars <= max_chars / 4 이어야 합니다";

TEST(ValidateTargetOptions, Cases) {
  struct Case {
    // The limits use integer division. For 512 tokens the largest overlap is (512 - 64) / 4 = 112,
    // so 113 fails; for 16 it is (16 - 2) / 4 = 3. A max_chars of 3 allows 3 / 4 = 0 characters of
    // overlap, so 1 fails there and passes with 4.
    uint64_t max_tokens, overlap_tokens, max_chars, overlap_chars;
    bool any_target;
    const char* error;  // nullptr: passes
  } cases[] = {
      {512, 64, 1500, 0, true, nullptr},
      {512, 112, 1500, 375, true, nullptr},
      {512, 113, 1500, 0, true, kEmbedding},
      {512, 64, 1500, 376, true, kSearch},
      {15, 0, 1500, 0, true, kEmbedding},
      {16, 3, 1500, 0, true, nullptr},
      {16, 4, 1500, 0, true, kEmbedding},
      {17, 3, 1500, 0, true, nullptr},
      {20, 4, 1500, 0, true, nullptr},
      {20, 5, 1500, 0, true, kEmbedding},
      {512, 64, 0, 0, true, kSearch},
      {512, 64, 3, 1, true, kSearch},
      {512, 64, 3, 0, true, nullptr},
      {512, 64, 4, 1, true, nullptr},
      {8, 0, 0, 0, false, kEmpty},  // the first check wins
  };
  for (const Case& c : cases) {
    TargetOptions o;
    o.max_tokens = c.max_tokens;
    o.overlap_tokens = c.overlap_tokens;
    o.max_chars = c.max_chars;
    o.overlap_chars = c.overlap_chars;
    // Rows with any_target set keep the default selection, which therefore has to contain at least
    // one target.
    if (!c.any_target) o.selected = {false, false, false, false};
    const auto r = validate_target_options(o);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.ok()) << c.max_tokens << "/" << c.overlap_tokens << " " << c.max_chars << "/"
                          << c.overlap_chars;
    } else {
      ASSERT_FALSE(r.ok()) << c.max_tokens << "/" << c.overlap_tokens;
      EXPECT_EQ(r.error().to_string(), c.error);
      EXPECT_EQ(r.error().kind(), DocumentError::Kind::kOther);
    }
  }
}

TEST(ValidateTargetOptions, LimitsAreCheckedEvenForUnselectedPurposes) {
  TargetOptions o;
  o.selected = {false, false, false, true};  // text only
  // Below the minimum of 16, a limit that belongs to embedding and not to the selected text
  // target.
  o.max_tokens = 8;
  ASSERT_FALSE(validate_target_options(o).ok());
  EXPECT_EQ(validate_target_options(o).error().to_string(), kEmbedding);
}

}  // namespace
}  // namespace vostrel
