/*
 * Checks that case mapping and case-insensitive comparison act on the ASCII letters alone and
 * leave other bytes as they are, including those of UTF-8 sequences. Tables cover strings, and a
 * loop covers each byte value for the single-character forms.
 */
#include "util/ascii.h"

#include <gtest/gtest.h>

namespace vostrel {
namespace {

TEST(Ascii, CaseMapping) {
  struct Case {
    // These are std::string and not const char* so that a row can hold a NUL byte; its length is
    // given explicitly because a plain literal would end at the NUL.
    std::string in;
    std::string lower;
    std::string upper;
  } cases[] = {
      {"", "", ""},
      {"MiXeD 09_-", "mixed 09_-", "MIXED 09_-"},
      {"@[`{", "@[`{", "@[`{"},  // neighbours of the letter ranges
      {"AZaz", "azaz", "AZAZ"},
      {"\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9", "\xC3\x89T\xC3\xA9"},  // UTF-8 bytes untouched
      {"\xC4\xB0I", "\xC4\xB0i", "\xC4\xB0I"},
      {std::string("A\0B", 3), std::string("a\0b", 3), std::string("A\0B", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ascii_lower(std::string_view(c.in)), c.lower) << c.in;
    EXPECT_EQ(ascii_upper(std::string_view(c.in)), c.upper) << c.in;
    std::string s = c.in;
    ascii_lower_in_place(s);
    EXPECT_EQ(s, c.lower) << c.in;
  }
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    // The range is tested on the int, since the char made from values above 127 is negative where
    // char is signed.
    const bool upper = i >= 'A' && i <= 'Z';
    const bool lower = i >= 'a' && i <= 'z';
    EXPECT_EQ(ascii_lower(c), upper ? static_cast<char>(i + 32) : c) << i;
    EXPECT_EQ(ascii_upper(c), lower ? static_cast<char>(i - 32) : c) << i;
  }
}

TEST(Ascii, CompareIgnoringCase) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
    bool starts;  // a starts with b
    bool ends;    // a ends with b
  } cases[] = {
      {"", "", true, true, true},
      {"Info", "INFO", true, true, true},
      {"info", "inf", false, true, false},
      {"inf", "info", false, false, false},
      {"PostgreSQL://h", "postgresql://", false, true, false},
      {"Book.XML", ".xml", false, false, true},
      {"[", "{", false, false, false},  // 0x5B and 0x7B differ by 32 but are not letters
      {"@", "`", false, false, false},
      {"\xC3\x89", "\xC3\xA9", false, false, false},  // no folding beyond ASCII
      {"off", "of\xC6", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
    // Equality is checked in both orders; the prefix and suffix tests are not symmetric, as "info"
    // starts with "inf" but not the reverse.
    EXPECT_EQ(ascii_iequals(c.b, c.a), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(ascii_istarts_with(c.a, c.b), c.starts) << c.a << " / " << c.b;
    EXPECT_EQ(ascii_iends_with(c.a, c.b), c.ends) << c.a << " / " << c.b;
  }
}

}  // namespace
}  // namespace vostrel
