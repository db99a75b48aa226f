#include "util/utf8.h"

#include <gtest/gtest.h>

namespace vostrel::utf8 {
namespace {

TEST(Utf8, ValidityAndRepair) {
  struct Case {
    std::string in;
    bool valid;
    std::string repaired;
  } cases[] = {
      {"plain", true, "plain"},
      {"\xC3\xA9", true, "\xC3\xA9"},
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"a\xFF" "b", false, "a\xEF\xBF\xBD" "b"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},           // overlong
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", false,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},      // above U+10FFFF
      {"\xE2\x82", false, "\xEF\xBF\xBD"},                        // truncated: one maximal subpart
      {"\xE2\x82x", false, "\xEF\xBF\xBDx"},
      {std::string("a\0b", 3), true, std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid(c.in), c.valid) << c.in;
    EXPECT_EQ(repair(c.in), c.repaired) << c.in;
    EXPECT_TRUE(is_valid(repair(c.in)));
  }
}

TEST(Utf8, LongAsciiRunsWithLateError) {
  std::string s(1000, 'a');
  EXPECT_TRUE(is_valid(s));
  s[997] = '\x80';
  EXPECT_FALSE(is_valid(s));
}

TEST(Utf8, FloorBoundaryNeverSplitsACharacter) {
  const std::string s = "ab\xE2\x82\xAC" "c";  // a b € c
  EXPECT_EQ(floor_boundary(s, 0), 0u);
  EXPECT_EQ(floor_boundary(s, 2), 2u);
  EXPECT_EQ(floor_boundary(s, 3), 2u);
  EXPECT_EQ(floor_boundary(s, 4), 2u);
  EXPECT_EQ(floor_boundary(s, 5), 5u);
  EXPECT_EQ(floor_boundary(s, 100), 6u);
}

TEST(Utf8, TrimUsesWhiteSpaceProperty) {
  // U+3000, U+00A0, U+2028 are white space; U+200B (zero width space) is not.
  EXPECT_EQ(trim("\xE3\x80\x80\xC2\xA0 x y\t\xE2\x80\xA8"), "x y");
  EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");
  EXPECT_TRUE(is_blank("\t\n\v\f\r \xC2\x85"));
  EXPECT_FALSE(is_blank("\xC2\xAD"));
  EXPECT_EQ(trim_end("x\xE2\x80\x8A"), "x");  // U+200A
  EXPECT_EQ(trim_start("\xE1\x9A\x80y"), "y");  // U+1680
}

TEST(Utf8, CountScalars) {
  EXPECT_EQ(count_scalars(""), 0u);
  EXPECT_EQ(count_scalars("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 4u);
}

// Wide reads count sixteen bytes at once: every length and alignment, with
// stray continuation bytes and 0xFF among the characters, agrees with a
// byte-at-a-time count of the bytes that are not 0x80..0xBF.
TEST(Utf8, CountScalarsAtEveryLength) {
  const std::string pattern = "a\xC3\xA9\xE2\x82\xAC \x80\xBF\xFF\xF0\x9F\x98\x80\xC0z\x7F";
  std::string text;
  while (text.size() < 80) text += pattern;
  for (size_t start = 0; start < 17; ++start) {
    for (size_t len = 0; start + len <= text.size(); ++len) {
      const std::string_view s = std::string_view(text).substr(start, len);
      uint64_t want = 0;
      for (unsigned char c : s) want += (c < 0x80 || c > 0xBF) ? 1 : 0;
      ASSERT_EQ(count_scalars(s), want) << start << "+" << len;
    }
  }
}

TEST(Utf8, TrimMixesAsciiAndOtherWhiteSpace) {
  struct Case {
    std::string_view in, start, end;
  } cases[] = {
      {" \t\xC2\xA0 x \xE3\x80\x80\n", "x \xE3\x80\x80\n", " \t\xC2\xA0 x"},
      {"\xC2\x85\r\xE2\x80\xA9", "", ""},
      {"x", "x", "x"},
      {"\xC2\xADx\xC2\xAD", "\xC2\xADx\xC2\xAD", "\xC2\xADx\xC2\xAD"},  // soft hyphen is no space
      {"\x0B\x0Cy\x1F", "y\x1F", "\x0B\x0Cy\x1F"},  // U+001F is no space
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_start(c.in), c.start);
    EXPECT_EQ(trim_end(c.in), c.end);
  }
}

TEST(Utf8, AppendUtf16le) {
  using namespace std::string_literals;
  struct Case {
    std::string in;  // UTF-16LE bytes
    std::string out;
  } cases[] = {
      {"A\0"s, "A"},
      {"\xE9\x00"s, "\xC3\xA9"},
      {"\xAC\x20"s, "\xE2\x82\xAC"},                              // U+20AC
      {"\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},                  // pair: U+1F600
      {"\xFF\xDB\xFF\xDF"s, "\xF4\x8F\xBF\xBF"},                  // pair: U+10FFFF
      {"\x3D\xD8"s, "\xEF\xBF\xBD"},                              // high at the end
      {"\x3D\xD8" "A\0"s, "\xEF\xBF\xBD" "A"},                    // high before a non-surrogate
      {"\x00\xDE\x3D\xD8"s, "\xEF\xBF\xBD\xEF\xBF\xBD"},          // low before high
      {"\x3D\xD8\x3D\xD8\x00\xDE"s, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},  // second high pairs
      {"B\0\x41"s, "B"},                                          // odd last byte ignored
      {"\0\0"s, "\0"s},
      {""s, ""},
  };
  for (const Case& c : cases) {
    std::string out = "x";
    append_utf16le(out, c.in);
    EXPECT_EQ(out, "x" + c.out);
    EXPECT_TRUE(is_valid(out));
  }
}

}  // namespace
}  // namespace vostrel::utf8
