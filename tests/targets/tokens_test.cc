#include "targets/tokens.h"

#include <gtest/gtest.h>

#include <string>

namespace vostrel::targets {
namespace {

TEST(EstimateTokens, Cases) {
  struct Case {
    const char* text;
    uint64_t tokens;
  } cases[] = {
      {"", 0},
      {"hello world", 4},
      {"abc", 1},
      {"abcd", 2},
      {"e-mail", 4},
      {"2024-01-05", 6},
      {"안녕하세요", 5},
      {"a,b", 3},
      {" \t\n\u00a0\u3000\u2028", 0},          // White_Space only, U+3000 included
      {"\uff21\uff22\uff23", 3},                 // full-width Latin: CJK class, one each
      {"e\u0301", 2},                           // combining mark ends the run and costs 1
      {"Привет", 2},                            // Cyrillic letters
      {"\u0661\u0662\u0663\u0664", 2},          // Arabic-Indic digits
      {"x\u00b2\u00b3", 1},                     // superscript digits (No) join the run
      {"\u2160\u2161\u2162\u2163", 2},          // Roman numerals (Nl)
      {"ab\U0001F600cd", 3},                    // emoji costs 1 and ends the run
      {"ab한cd", 3},                            // a CJK character ends the word's run
      {"\u00aa\u00b5", 1},                      // first non-ASCII letters
      {"\u00a9", 1},                            // © is a symbol
      {"\u3001", 1},                            // ideographic comma is outside the CJK class
      {"\U00020000", 1},                        // supplementary ideograph: Alphabetic letter
      {"\u3131\u314f", 2},                      // Hangul compatibility jamo
  };
  for (const Case& c : cases) EXPECT_EQ(estimate_tokens(c.text), c.tokens) << c.text;
}

TEST(TokenCost, RunStateCountsLettersFromTheRunStart) {
  TokenRunState s = 0;
  std::string costs;
  for (char32_t c : std::u32string(U"abcdefg h")) costs.push_back(static_cast<char>('0' + token_cost(s, c)));
  EXPECT_EQ(costs, "100100101");
}

TEST(TruncateToTokens, Cases) {
  struct Case {
    const char* text;
    uint64_t limit;
    const char* expected;
  } cases[] = {
      {"abcdefg", 2, "abcdef"},
      {"abcdefg", 3, "abcdefg"},
      {"  abc", 0, "  "},
      {"안녕하세요", 3, "안녕하"},
      {"hello world", 3, "hello wor"},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    std::string s = c.text;
    truncate_to_tokens(s, c.limit);
    EXPECT_EQ(s, c.expected) << c.text << " / " << c.limit;
    EXPECT_LE(estimate_tokens(s), c.limit);
  }
}

}  // namespace
}  // namespace vostrel::targets
