/*
 * Checks how Markdown is turned into plain text, from single lines up to the extractor that fills
 * both text slots. The table-driven tests feed source strings to the line and block strippers and
 * compare exact output, so each expected string fixes a rule, newlines and leftover spaces
 * included. The fence test carries one state through a run of lines, so its calls depend on their
 * order. The last test has no fixed expectations: it reads whatever README.md files the machine
 * has and compares marker counts before and after stripping.
 */
#include "document/markdown_text.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "extractor/markdown_extractor.h"
#include "support/testdata.h"

namespace vostrel::extractor {
namespace {

TEST(StripMarkdownLine, InlineRules) {
  // A star between digits is dropped ("2*3" gives "23") while one with a space on both sides
  // stays. In the two-item case only the first line loses its whole "* " lead; the second loses
  // just the star, hence the space before "item2".
  const std::pair<std::string, std::string> cases[] = {
      {"# Title", "Title"},
      {"####### seven", "####### seven"},
      {"#tag stays", "#tag stays"},
      {"> # Quoted", "Quoted"},
      {"**bold** and *it*", "bold and it"},
      {"a * b", "a * b"},
      {"2*3", "23"},
      {"snake_case_name", "snake_case_name"},
      {"_emph_ text", "emph text"},
      {"~~gone~~ ~5", "gone ~5"},
      {"[text](http://x/(a)b) end", "text end"},
      {"[text] alone", "text alone"},
      {"![alt text](img.png)", "alt text"},
      {"[text](never closes", "text(never closes"},
      {"lone [ bracket", "lone [ bracket"},
      {"`a*b_c` and `", "a*b_c and `"},
      {"\\*not emphasis\\*", "*not emphasis*"},
      {"| a | b |\n| c | d |", "a   b\n  c   d"},  // only the first line loses its lead
      {"word | other", "word | other"},
      {"p1\n\n\n\np2", "p1\n\n\np2"},
      {"* item\n* item2", "item\n item2"},
      {"- item\n1. first", "- item\n1. first"},
      {"``code `with` tick``", "code `with` tick"},
      {"\xEC\x95\x88_\xEB\x85\x95", "\xEC\x95\x88_\xEB\x85\x95"},  // letters outside ASCII keep "_"
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(strip_markdown_line(in), want) << in;
}

TEST(MarkdownToPlainText, BlockRules) {
  // A closing fence must use the opening character and be at least as long: "```" stays as text
  // inside a "````" or "~~~" block. Lines inside a fence keep their markup, and a fence that never
  // closes runs to the end.
  const std::pair<std::string, std::string> cases[] = {
      {"Title\n=====\n\ntext", "Title\n\ntext"},
      {"a\n\n---\n\nb", "a\n\n\nb"},
      {"| h1 | h2 |\n|:---|---:|\n| c1 | c2 |\n", "h1   h2\n  c1   c2"},
      {"```python\nx = *1*\n```\nafter", "x = *1*\nafter"},
      {"~~~\ncode\n```\nstill\n~~~\n", "code\n```\nstill"},
      {"````\na\n```\nb\n````\n", "a\n```\nb"},
      {"```\na\n``` not closing\nb", "a\n``` not closing\nb"},
      {"``` x`y\n**b**", "``` x`y\nb"},  // an info string with a backtick opens no fence
      {"```\nnever closed\n# kept", "never closed\n# kept"},
      {"para\n```\ncode\n```", "para\ncode"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(markdown_to_plain_text(in), want) << in;
}

TEST(UpdateCodeFence, OpenAndClose) {
  FenceState s;
  EXPECT_FALSE(update_code_fence(s, "``"));
  EXPECT_FALSE(update_code_fence(s, "    ```"));
  // Three spaces of indent are still allowed, four are not. The call returns true for the line
  // that opens a fence and for the one that closes it.
  EXPECT_TRUE(update_code_fence(s, "   ````rust\n"));
  EXPECT_EQ(s.marker, '`');
  EXPECT_EQ(s.length, 4u);
  // With four backticks open, three are too short, tildes are the wrong character, and five
  // followed by "x" carry text, so none of them closes.
  EXPECT_FALSE(update_code_fence(s, "```"));
  EXPECT_FALSE(update_code_fence(s, "~~~~"));
  EXPECT_FALSE(update_code_fence(s, "````` x"));
  EXPECT_TRUE(update_code_fence(s, "`````  \n"));
  EXPECT_FALSE(s.open());
}

TEST(FlushMarkdownParagraph, AppendsEvenEmpty) {
  std::vector<std::string_view> lines{"**a**", "b"};
  std::vector<std::string> out;
  flush_markdown_paragraph(lines, out);
  EXPECT_TRUE(lines.empty());
  // A rule line strips to nothing, yet a buffer holding it still appends one empty string. The
  // flush clears the buffer, so the second call appends nothing.
  std::vector<std::string_view> blank{"---"};
  flush_markdown_paragraph(blank, out);
  flush_markdown_paragraph(blank, out);  // empty buffer: nothing
  EXPECT_EQ(out, (std::vector<std::string>{"a\nb", ""}));
}

TEST(MarkdownExtractor, Slots) {
  const MarkdownExtractor md;
  auto e = md.extract("# Hi\n\n**x**\n", "r.md");
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->text, "Hi\n\nx");
  EXPECT_EQ(e->markdown, "# Hi\n\n**x**\n");
  EXPECT_EQ(md.extract_plain("# Hi", "r.md")->markdown, "");
  // The rule line leaves no plain text, and then the source is returned in the markdown slot; "#
  // Hi" has text, so that slot stays empty.
  EXPECT_EQ(md.extract_plain("---", "r.md")->markdown, "---");
}

TEST(MarkdownExtractor, ReadmesFromTheSystem) {
  const std::filesystem::path doc = "/usr/share/doc";
  std::vector<std::filesystem::path> readmes;
  if (std::filesystem::is_directory(doc)) {
    for (const auto& dir : std::filesystem::directory_iterator(doc)) {
      const auto p = dir.path() / "README.md";
      if (std::filesystem::is_regular_file(p)) readmes.push_back(p);
    }
  }
  if (readmes.empty()) GTEST_SKIP() << "no README.md under /usr/share/doc";
  const MarkdownExtractor md;
  for (const auto& p : readmes) {
    const std::string bytes = testing::read_file(p);
    auto r = md.extract(bytes, p.string() + ".md");
    if (!r.ok()) continue;  // some are not UTF-8
    // Markup is stripped: fewer emphasis runs and link destinations are left.
    // (A badge link nested in a link keeps its outer destination by the rules.)
    auto count = [](std::string_view t, std::string_view what) {
      size_t n = 0;
      // The search resumes one character on, so overlapping matches count: "***" holds "**" twice.
      for (size_t at = t.find(what); at != std::string_view::npos; at = t.find(what, at + 1)) ++n;
      return n;
    };
    EXPECT_FALSE(r->text.empty()) << p;
    for (const char* marker : {"**", "]("}) {
      // The comparison below is strict and could not hold for a marker the source lacks.
      if (count(bytes, marker) > 0) {
        EXPECT_LT(count(r->text, marker), count(bytes, marker)) << p << " " << marker;
      }
    }
  }
}

}  // namespace
}  // namespace vostrel::extractor
