/*
 * Checks infer_heading_level() against a table that pairs a line of text with its expected level,
 * where 0 means not a heading. Near misses sit beside matches, so the table fixes the exact
 * spacing, digit counts and punctuation: "가. 목적" is 6 but "가.목적" is 0, while "1.서론" is 3 even
 * without the space. A few long strings are built first to test length limits and trimming.
 */
#include "targets/heading_inference.h"

#include <gtest/gtest.h>

#include <string>

namespace vostrel::targets {
namespace {

TEST(InferHeadingLevel, Cases) {
  // The marker and space plus 43 letters make 45 characters, which the table expects to be too
  // long for a box heading.
  const std::string box45 = "■ " + std::string(43, 'x');
  const std::string line61 = "1. " + std::string(58, 'a');
  const std::string line60 = "1. " + std::string(57, 'a');
  // Each emoji is one character but four bytes. wide60 is 3 + 57 = 60 characters in 231 bytes and
  // must pass, while wide61 has one more and must fail, so the limit has to count characters.
  std::string wide60 = "1. ", wide61 = "1. \xF0\x9F\x98\x80";
  for (int i = 0; i < 57; ++i) {
    wide60 += "\xF0\x9F\x98\x80";
    wide61 += "\xF0\x9F\x98\x80";
  }
  // The padding far exceeds the length limit, yet level 3 is expected, so trimming must come
  // before measuring.
  const std::string padded = std::string(300, ' ') + "1. \xEC\x84\x9C\xEB\xA1\xA0" + std::string(300, '\t');
  struct Case {
    std::string text;
    uint8_t level;
  } cases[] = {
      {"# 개요", 1},
      {"## 개요", 2},
      {"###### six", 6},
      {"####### Title", 0},
      {"#Title", 0},
      {"## Note: see below.", 2},
      {"#  ", 0},
      {"Ⅱ. 사업 개요", 1},
      {"Ⅻ) 부록", 1},
      {"IV. Results", 1},
      {"VI. Conclusion", 1},
      {"VIII. Eight", 1},
      {"vi. conclusion", 0},
      {"XII. Annex", 0},
      {"I.Title", 0},
      {"제3장 분석", 1},
      {"제 1 장 총칙", 1},
      {"제2편 역사", 1},
      {"제2절 방법", 2},
      {"제1조 목적", 0},
      {"제장 없음", 0},
      {"1. 서론", 3},
      {"1.서론", 3},
      {"12. 항목", 3},
      {"123. 항목", 0},
      {"1.2 범위", 4},
      {"1.2. 범위", 4},
      {"1.2.3 세부", 5},
      {"1.2.3. 세부", 5},
      {"1.2.3..세부", 5},
      {"1.2.3세부", 0},
      {"1.2.3", 0},
      {"1.2", 0},
      {"1.2.", 0},
      {"1.", 0},
      {"3.5%", 0},
      {"2024. 3. 5.", 0},
      {"1) 대상", 7},
      {"(1) 준비", 9},
      {"(1)내용", 9},
      {"(12) 준비", 9},
      {"(123) 준비", 0},
      {"(가) 내용", 10},
      {"(가)내용", 0},
      {"가. 목적", 6},
      {"가.목적", 0},
      {"나) 기간", 8},
      {"가 목적", 0},
      {"■ 추진 배경", 6},
      {"□ 추진", 6},
      {box45, 0},
      {"① 첫째", 11},
      {"⑳ 스물", 11},
      {"1. 서론 ........ 3", 0},
      {"1. 서론 … 3", 0},
      {"1. 서론 ··· 3", 0},
      {"1. 서론 ‥ 3", 0},
      {"목차: 1장", 0},
      {"1. 목차:", 3},
      {"1. 목차：값", 0},
      {"사업을 추진함", 0},
      {"1. 추진한다", 0},
      {"A, B", 0},
      {"1. a,", 0},
      {line61, 0},
      {line60, 3},
      {wide61, 0},
      {wide60, 3},
      {padded, 3},
      {"1", 0},
      {"", 0},
      {"   ", 0},
      {"1. 서론\n본문", 0},
      {"  1. 서론  ", 3},
      {"■", 0},
      {"plain text", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(infer_heading_level(c.text), c.level) << c.text;
}

}  // namespace
}  // namespace vostrel::targets
