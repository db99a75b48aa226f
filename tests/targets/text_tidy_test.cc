/*
 * Runs the text clean-up functions over tables of input and expected output: tidying, white space
 * collapsing, code fence tracking and the reduction of Markdown to plain text. kTidyCases serves
 * both the one-call tidy_text and the streaming TextTidier, so a row added there is also run at
 * each cut, byte by byte and through a sink. The other tests keep tables of their own. Table
 * failures print the input that caused them.
 */
#include <gtest/gtest.h>

#include <string>

#include "document/markdown_text.h"
#include "targets/tidy.h"

namespace vostrel::targets {
namespace {

struct TidyCase {
  const char* in;
  bool fence_aware;
  const char* out;
};

// The same fenced text appears with the flag on and off. With fence_aware the line "x  " keeps its
// trailing spaces and both blank lines after it stay; without it they become "x" and one blank
// line. A fence that is not closed still loses the white space at the end of the text: "```\ncode
// \n\n\n" gives "```\ncode".
const TidyCase kTidyCases[] = {
    {"", false, ""},
    {"\n\n  \n", false, ""},
    {"a\n\n\n\nb", false, "a\n\nb"},
    {"\n\n\na", false, "a"},
    {"a  \n  b\t\n", false, "a\n  b"},
    {"a\r\nb\r\n", false, "a\nb"},
    {"a\n```\nx  \n\n\ny\n```  \nb", true, "a\n```\nx  \n\n\ny\n```\nb"},
    {"a\n```\nx  \n\n\ny\n```\nb", false, "a\n```\nx\n\ny\n```\nb"},
    {"```\ncode  \n\n\n", true, "```\ncode"},
    {"a\n\u00a0\nb\u3000", false, "a\n\nb"},
    {"~~~\n  keep  \n~~~~\nafter  ", true, "~~~\n  keep  \n~~~~\nafter"},
    {"```\nx\r\n\r", true, "```\nx"},
    {"```\n\r\r\n```\r\nz\r", true, "```\n\r\n```\nz"},
};

TEST(TidyText, Cases) {
  for (const TidyCase& c : kTidyCases) EXPECT_EQ(tidy_text(c.in, c.fence_aware), c.out) << c.in;
}

// Pieces split anywhere, a CR LF or a multibyte character among them, tidy
// as their concatenation does.
TEST(TextTidier, PiecesTidyAsTheirConcatenation) {
  for (const TidyCase& c : kTidyCases) {
    const std::string_view in = c.in;
    // The cut runs from 0 up to and including the size, so the first or the second piece is empty
    // at the two ends.
    for (size_t cut = 0; cut <= in.size(); ++cut) {
      TextTidier two(c.fence_aware, in.size());
      two.add(in.substr(0, cut));
      two.add(in.substr(cut));
      EXPECT_EQ(std::move(two).finish(), c.out) << c.in << " cut at " << cut;
    }
    TextTidier bytes(c.fence_aware, in.size());
    // Each view points at the loop variable and is valid only during the call, so add() has to
    // copy what it holds back for later.
    for (char ch : in) bytes.add(std::string_view(&ch, 1));
    EXPECT_EQ(std::move(bytes).finish(), c.out) << c.in << " byte by byte";
    std::string sunk;
    // The tidier gets the address of this function object, so the object must outlive finish().
    // With a sink the text arrives through the calls and finish() returns an empty string.
    const std::function<void(std::string_view)> sink = [&](std::string_view p) { sunk += p; };
    TextTidier to_sink(c.fence_aware, in.size(), &sink);
    to_sink.add(in);
    EXPECT_EQ(std::move(to_sink).finish(), "") << c.in;
    EXPECT_EQ(sunk, c.out) << c.in << " to a sink";
  }
}

// A document's text is tidied whole: a buffer grown past the reserved input
// size would hold twice the text until the output is written.
TEST(TidyText, KeepsNoSpareRoomOnALongText) {
  std::string in;
  for (int i = 0; i < 20000; ++i) in += "line of running text " + std::to_string(i) + "\n";
  // The newline has to go because tidying drops a final one, and the output is expected to equal
  // the input.
  in.pop_back();  // no newline after the last line
  for (bool fence_aware : {false, true}) {
    const std::string out = tidy_text(in, fence_aware);
    EXPECT_EQ(out, in);
    EXPECT_LE(out.capacity(), in.size() + 1);
  }
}

TEST(CollapseWhitespace, Cases) {
  EXPECT_EQ(collapse_whitespace("\tone\n   two\u00a0"), "one two");
  EXPECT_EQ(collapse_whitespace(" \u3000\n"), "");
  EXPECT_EQ(collapse_whitespace("a\u2003b"), "a b");
  EXPECT_EQ(collapse_whitespace(""), "");
  // Texts that are already collapsed come back whole; any other white space,
  // at the edges or doubled, is still collapsed.
  struct Case {
    // Some literals are split before the b because a hex escape takes in every hex digit that
    // follows: "\xA0b" would be read as one escape.
    const char* in;
    const char* out;
  } cases[] = {
      {"one two three", "one two three"}, {"x", "x"},
      {"one  two", "one two"},            {" one", "one"},
      {"one ", "one"},                    {"one\ttwo", "one two"},
      {"caf\xC3\xA9 \xED\x95\x9C", "caf\xC3\xA9 \xED\x95\x9C"},
      {"a\xC2\xA0" "b", "a b"},           {"a\xC2\xAD" "b", "a\xC2\xAD" "b"},
      {"a\xE3\x80\x80" "b", "a b"},       {"a\xE2\x80\x8B" "b", "a\xE2\x80\x8B" "b"},
      {" ", ""},                          {"a\n b\t\tc ", "a b c"},
      // A lead byte takes its sequence's length, bytes after it included.
      {"\xE9 a  b", "\xE9 a b"},           {"\x80x \xF0", "\x80x \xF0"},
  };
  for (const Case& c : cases) EXPECT_EQ(collapse_whitespace(c.in), c.out) << c.in;
}

TEST(UpdateCodeFence, Cases) {
  struct Step {
    const char* line;
    bool fence;
    bool open_after;
  };
  // One FenceState is carried through all steps of a run, so a line's result depends on the lines
  // before it. update_code_fence has to run before open() is read.
  const auto run = [](std::initializer_list<Step> steps) {
    FenceState s;
    for (const Step& st : steps) {
      EXPECT_EQ(update_code_fence(s, st.line), st.fence) << st.line;
      EXPECT_EQ(s.open(), st.open_after) << st.line;
    }
  };
  run({{"```python", true, true}, {"code", false, true}, {"```", true, false}});
  run({{"   ```", true, true}, {"    ```", false, true}, {"```  \n", true, false}});
  run({{"``` a`b", false, false}});
  run({{"~~~ a`b", true, true}, {"```", false, true}, {"~~~", true, false}});
  // A closing fence needs at least as many marks as the opening one: after four backticks, three
  // leave the block open and five close it.
  run({{"````", true, true}, {"```", false, true}, {"````` ", true, false}});
  run({{"```", true, true}, {"``` x", false, true}});
  run({{"``", false, false}, {"\t```", false, false}});
}

// Pipes of a table row turn into spaces and the ends of the whole text are trimmed, so "| a | b |"
// on the first line gives "a   b" while the next row keeps its indent as "  1   2".
TEST(MarkdownToPlainText, Cases) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"# Title", "Title"},
      {"####### Title", "####### Title"},
      {"#Title", "#Title"},
      {"> # Quote", "Quote"},
      {"**bold** and *it*", "bold and it"},
      {"a * b", "a * b"},
      {"2*3", "23"},
      {"snake_case_name", "snake_case_name"},
      {"_word_", "word"},
      {"~~gone~~ ~5", "gone ~5"},
      {"[text](http://x/(a)b)", "text"},
      {"[text] alone", "text alone"},
      {"![alt](img.png)", "alt"},
      {"[text](never", "text(never"},
      {"a [ b", "a [ b"},
      {"`a*b_c`", "a*b_c"},
      {"a ` b", "a ` b"},
      {"\\*x\\*", "*x*"},
      {"\\a", "\\a"},
      {"| a | b |\n|---|:-:|\n| 1 | 2 |", "a   b\n  1   2"},
      {"x | y", "x | y"},
      {"```py\n**raw**\n```\nafter", "**raw**\nafter"},
      {"``` a`b\ntext", "``` a`b\ntext"},
      {"~~~\nx\n```\ny", "x\n```\ny"},
      {"````\nx\n```\ny\n````", "x\n```\ny"},
      {"a\n\n\n\n\nb", "a\n\n\nb"},
      {"Title\n=====\nbody", "Title\nbody"},
      {"* item\n* two", "item\n two"},
      {"- item\n1. one", "- item\n1. one"},
      {"[a](<x y> \"t)\")z", "az"},
  };
  for (const Case& c : cases) EXPECT_EQ(markdown_to_plain_text(c.in), c.out) << c.in;
}

TEST(MarkdownToPlainText, LinkDestinationScanIsBounded) {
  const std::string long_dest = "[t](" + std::string(5000, 'x') + ")";
  // With a destination this long the link is not recognised: the square brackets go, but the
  // parentheses and all 5000 characters stay.
  EXPECT_EQ(markdown_to_plain_text(long_dest), "t(" + std::string(5000, 'x') + ")");
  const std::string many = std::string(20000, '[') + std::string(20000, '`');
  EXPECT_FALSE(markdown_to_plain_text(many).empty());
}

}  // namespace
}  // namespace vostrel::targets
