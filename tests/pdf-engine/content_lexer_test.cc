/*
 * Checks the low-level skippers that step over one token or bracketed group of a content stream
 * and return the position just after it. Each table row gives a text, the offset of the opening
 * byte and the expected end. Where a skipper takes an UnclosedStrings memo, the row runs with and
 * without one, because the memo may save work but must not change an answer.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/syntax.h"
#include "pdf_engine/unclosed_strings.h"

namespace vostrel::pdf {
namespace {

constexpr std::size_t kEnd = std::string_view::npos;

struct SkipCase {
  std::string s;
  std::size_t open;
  // The position after what was skipped; kEnd for "does not close".
  std::size_t end;
};

// Turns "does not close" into npos, so one plain end column can hold both outcomes.
std::size_t or_end(std::optional<std::size_t> e) { return e.value_or(kEnd); }

// The string opening at `open`, as the readers step over it.
std::optional<std::size_t> skip_string(std::string_view s, std::size_t open, UnclosedStrings* memo) {
  return s[open] == '(' ? content::skip_literal_string(s, open, memo) : content::skip_hex_string(s, open, memo);
}

TEST(ContentLexer, Strings) {
  const std::vector<SkipCase> cases = {
      {"(a) x", 0, 3},       {"(a(b)c) x", 0, 7},  {"(a\\)b) x", 0, 6}, {"(a(b) x", 0, kEnd},
      {"<0a1> x", 0, 5},     {"<0a1 x", 0, kEnd},  {"x <41>", 2, 6},    {"<<41>", 0, 5},
      {"(a>) <b>", 0, 4},    {"<a)(> (", 0, 5},
  };
  for (const SkipCase& c : cases) {
    // The memo is fresh for each text, since its answers are tied to offsets in that text. The
    // second call with the same memo must repeat the first answer, also for the unclosed rows.
    UnclosedStrings memo;
    EXPECT_EQ(or_end(skip_string(c.s, c.open, nullptr)), c.end) << c.s;
    EXPECT_EQ(or_end(skip_string(c.s, c.open, &memo)), c.end) << c.s << " (memo)";
    EXPECT_EQ(or_end(skip_string(c.s, c.open, &memo)), c.end) << c.s << " (asked again)";
  }
}

TEST(ContentLexer, Dictionaries) {
  // Strict: strings inside are stepped over and must close.
  const std::vector<SkipCase> strict = {
      {"<< /A 1 >> x", 0, 10},         {"<< /A << /B 2 >> >>x", 0, 19}, {"<< /A (>>) >> x", 0, 13},
      {"<< /A <3e3e> >> x", 0, 15},    {"<< /A (x >>", 0, kEnd},        {"<< /A <0 >>", 0, kEnd},
      {"<< /A 1", 0, kEnd},            {"x << >>", 2, 7},               {"<<>>", 0, 4},
      {"<< << >>", 0, kEnd},
  };
  for (const SkipCase& c : strict) {
    UnclosedStrings memo;
    EXPECT_EQ(or_end(content::skip_dictionary(c.s, c.open, nullptr)), c.end) << c.s;
    EXPECT_EQ(or_end(content::skip_dictionary(c.s, c.open, &memo)), c.end) << c.s << " (memo)";
  }
  // Loose: only the brackets count, a string's ">>" too; unclosed runs to
  // the end.
  const std::vector<SkipCase> loose = {
      {"<< /A 1 >> x", 0, 10}, {"<< /A << /B 2 >> >>x", 0, 19}, {"<< /A (>>) >> x", 0, 9},
      {"<< /A 1", 0, 7},       {"<<<>>>", 0, 5},                {"<<>>", 0, 4},
      {"<< >>>", 0, 5},
  };
  // For "<< /A (>>) >> x" the loose rule stops at 9, inside the string, where the strict one goes
  // on to 13.
  for (const SkipCase& c : loose) EXPECT_EQ(content::skip_dictionary_brackets(c.s, c.open), c.end) << c.s;
}

TEST(ContentLexer, LooseArrays) {
  // Literal strings are stepped over but hex strings are not: "[(]) 1] x" ends at 7, while "[<]>
  // 1] x" ends at 3, at the bracket inside <]>. An unclosed array or string runs to the end of the
  // text, so the result is a position even then.
  const std::vector<SkipCase> cases = {
      {"[1 2] x", 0, 5},   {"[[1] 2] x", 0, 7}, {"[(]) 1] x", 0, 7}, {"[<]> 1] x", 0, 3},
      {"[1 2", 0, 4},      {"[(a] 1", 0, 6},    {"x [] y", 2, 4},
  };
  for (const SkipCase& c : cases) {
    UnclosedStrings memo;
    EXPECT_EQ(content::skip_array_loosely(c.s, c.open, nullptr), c.end) << c.s;
    EXPECT_EQ(content::skip_array_loosely(c.s, c.open, &memo), c.end) << c.s << " (memo)";
  }
}

TEST(ContentLexer, NamesAndComments) {
  // A name ends before the next delimiter or white space, and a lone slash is a name of length
  // one. A comment ends before its CR or LF, which is left for the caller.
  EXPECT_EQ(content::skip_name("/Name x", 0), 5u);
  EXPECT_EQ(content::skip_name("/A/B", 0), 2u);
  EXPECT_EQ(content::skip_name("/A(x)", 0), 2u);
  EXPECT_EQ(content::skip_name("/", 0), 1u);
  EXPECT_EQ(content::skip_comment("% a (b\nc", 0), 6u);
  EXPECT_EQ(content::skip_comment("% a\rc", 0), 3u);
  EXPECT_EQ(content::skip_comment("% to the end", 0), 12u);
  EXPECT_TRUE(content::opens_dictionary("<<", 0));
  EXPECT_FALSE(content::opens_dictionary("<", 0));
  EXPECT_FALSE(content::opens_dictionary("x<", 1));
}

}  // namespace
}  // namespace vostrel::pdf
