#include "util/result.h"

#include <gtest/gtest.h>

#include <memory>

namespace vostrel {
namespace {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return make_error(std::string("not a digit: ") + c);
  return c - '0';
}

Result<int> sum_digits(std::string_view s) {
  int total = 0;
  for (char c : s) {
    Result<int> d = parse_digit(c);
    if (!d.ok()) return unexpected(std::move(d).error().context("cannot sum \"" + std::string(s) + "\""));
    total += *d;
  }
  return total;
}

Status check_even(int v) {
  if (v % 2 != 0) return make_error("odd");
  return {};
}

Result<int> half_of_sum(std::string_view s) {
  VOSTREL_ASSIGN_OR_RETURN(int sum, sum_digits(s));
  VOSTREL_TRY(check_even(sum));
  return sum / 2;
}

TEST(Result, ContextChainReadsOutermostFirst) {
  Error e("permission denied");
  e.context("cannot open a.json").context("cannot write output");
  EXPECT_EQ(e.message(), "cannot write output: cannot open a.json: permission denied");
}

TEST(Result, PropagatesThroughMacros) {
  EXPECT_EQ(*half_of_sum("1223"), 4);
  Result<int> odd = half_of_sum("12");
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error().message(), "odd");
  Result<int> bad = half_of_sum("1x");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "cannot sum \"1x\": not a digit: x");
}

TEST(Result, HoldsMoveOnlyValuesAndOtherErrorTypes) {
  Result<std::unique_ptr<int>, int> r = std::make_unique<int>(7);
  ASSERT_TRUE(r.ok());
  std::unique_ptr<int> p = std::move(r).value();
  EXPECT_EQ(*p, 7);
  Result<std::unique_ptr<int>, int> e = unexpected(42);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error(), 42);
}

TEST(Result, StringValueAndStringErrorStayDistinct) {
  Result<std::string> v = std::string("value");
  Result<std::string> e = make_error("error");
  EXPECT_TRUE(v.ok());
  EXPECT_FALSE(e.ok());
  EXPECT_EQ(e.value_or("fallback"), "fallback");
}

}  // namespace
}  // namespace vostrel
