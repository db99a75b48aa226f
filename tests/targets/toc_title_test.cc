/*
 * Checks how table of contents blocks are found and how a document's title is inferred. The line
 * tests fix what counts as an entry or a title line; the block tests then build small documents
 * from fixtures and compare the set of detected block ids. That set is also an input of the title
 * search, which passes over headings listed in it. The ids given to the fixtures are what the
 * expected sets name.
 */
#include <gtest/gtest.h>

#include <string>

#include "doc_fixtures.h"
#include "targets/title.h"
#include "targets/toc.h"

namespace vostrel::targets {
namespace {

using testing::doc_of;
using testing::heading;
using testing::para;
using testing::table;
using testing::text_doc;
using testing::unit;

// One space before the page number is not enough: "서론 3" fails, while two spaces, a tab or a run
// of leader marks pass. A line holding just a number also counts. A lone ellipsis passes with
// spaces around it, but not when it touches both the word and the number.
TEST(TocLines, EntryLineCases) {
  struct Case {
    const char* line;
    bool entry;
  } cases[] = {
      {"서론 3", false},          {"서론  3", true},       {"서론..3", true},
      {"서론\t3", true},          {"서론 .3", false},      {"서론 12345", false},
      {"42", true},               {"1234", true},          {"서론 ........ 3", true},
      {"Intro ··· 12", true},     {"Intro \u2026 9", true},  {"Intro\u20269", false},   {"Intro\u2026\u20269", true},
      {"Intro --- 7", true},      {"Intro __ 7", true},    {"Intro", false},
      {"3장", false},              {"Intro-7", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_toc_entry_line(c.line), c.entry) << c.line;
}

// Letter case and inner white space do not matter, but the line must hold nothing beyond the
// title. A stray closing bracket is accepted and a stray opening one is not.
TEST(TocLines, TitleLineCases) {
  for (const char* t : {"목차", "목 차", "차례", "[목차]", "목차]", "Contents", "CONTENTS",
                        "Table of Contents", "table\tof contents"})
    EXPECT_TRUE(is_toc_title_line(t)) << t;
  for (const char* t : {"목차 1", "Contents:", "index", "[목차", "차례 보기"})
    EXPECT_FALSE(is_toc_title_line(t)) << t;
}

TEST(DetectTocBlocks, TitleThenEntryParagraphs) {
  // "late" has the form of an entry, but the body paragraph before it has already ended the run
  // that began at the title.
  Document d = doc_of({unit("section", 1,
                            {para("목차", "t"), para("서론 ........ 3", "e1"), para("본론\t5", "e2"),
                             para("본문입니다", "body"), para("결론 ........ 9", "late")})});
  EXPECT_EQ(detect_toc_blocks(d), (BlockIdSet{"t", "e1", "e2"}));
}

TEST(DetectTocBlocks, OrdinaryLineEndsTheContinuation) {
  // The ordinary second line keeps "mixed" out and also ends the run, so the pure entry paragraph
  // after it is left out too.
  Document d = doc_of({unit("section", 1,
                            {para("목차", "t"), para("서론 .... 3\n그냥 문장", "mixed"),
                             para("본론 .... 5", "e")})});
  EXPECT_EQ(detect_toc_blocks(d), (BlockIdSet{"t"}));
}

TEST(DetectTocBlocks, TitledBlockNeedsThirtyPercentEntries) {
  // Block "a" has two entries in five lines, 40 percent, and "b" has one in seven, about 14
  // percent. Leaving the title line out of the count gives 50 and about 17, so the outcome is the
  // same.
  Document d = doc_of({unit("section", 1,
                            {para("Contents\nIntro .... 1\nBody .... 4\nsome text\nmore text", "a"),
                             para("Contents\nIntro .... 1\nx\ny\nz\nw\nv", "b")})});
  EXPECT_EQ(detect_toc_blocks(d), (BlockIdSet{"a"}));
}

TEST(DetectTocBlocks, UntitledEntriesOnlyInsideTheWindow) {
  std::vector<Block> blocks;
  blocks.push_back(para("가 .... 1\n나 .... 2\n다 .... 3", "in"));
  // The fillers share one id, so if any of them were detected, "f" would appear in the result.
  for (int i = 0; i < 30; ++i) blocks.push_back(para("filler " + std::to_string(i), "f"));
  blocks.push_back(para("가 .... 1\n나 .... 2\n다 .... 3", "out"));
  // 32 blocks: the window holds ceil(15 * 32 / 100) = 5; "out" is block 31.
  EXPECT_EQ(detect_toc_blocks(doc_of({unit("section", 1, blocks)})), (BlockIdSet{"in"}));
}

TEST(DetectTocBlocks, TablesOnlyByTheTitledRule) {
  // The second table directly follows a detected one and its cells look like entries, yet it is
  // not taken as a continuation.
  Document d = doc_of({unit("section", 1,
                            {table({{"목차", ""}, {"서론", "3"}, {"본론", "5"}}, "toc"),
                             table({{"a .... 1", "b .... 2"}, {"c .... 3", "d"}}, "untitled")})});
  EXPECT_EQ(detect_toc_blocks(d), (BlockIdSet{"toc"}));
}

TEST(DetectTocBlocks, UnitBoundaryResetsTheContinuation) {
  Document d = doc_of({unit("section", 1, {para("목차", "t")}),
                       unit("section", 2, {para("서론 .... 3", "e")})});
  EXPECT_EQ(detect_toc_blocks(d), (BlockIdSet{"t"}));
}

TEST(DetectTocBlocks, LaterUnitsOutsideTheWindowAreNotRead) {
  std::vector<Unit> units;
  for (int i = 1; i <= 6; ++i) {
    units.push_back(unit("page", i, {para("x" + std::to_string(i)), para("y"), para("z")}));
  }
  // 18 blocks, window 3; the toc on page 5 lies outside it.
  units[4].blocks = {para("목차", "t5"), para("a .... 1", "e5")};
  // Blocks of the first three units are in the window when there are four or more units.
  units[2].blocks = {para("a .... 1\nb .... 2\nc .... 3", "u3")};
  // After the replacements 15 blocks remain, and ceil(15 * 15 / 100) is still 3. "u3" is the
  // seventh block, so it is found through the rule for the first three units alone.
  EXPECT_EQ(detect_toc_blocks(doc_of(units, "pdf")), (BlockIdSet{"u3"}));
}

TEST(InferDocumentTitle, StructuredCases) {
  const auto title = [](std::vector<Block> blocks, BlockIdSet toc = {}) {
    return infer_document_title(doc_of({unit("section", 1, std::move(blocks))}), toc);
  };
  // A heading of 61 characters is passed over and the search goes on to the next heading, whose
  // inner spaces are collapsed.
  EXPECT_EQ(title({heading(std::string(61, 'L'), 1), heading("Short  title", 2)}), "Short title");
  EXPECT_EQ(title({heading("목차", 1, "t"), heading("서론", 1)}, {"t"}), "서론");
  // The paragraph fallback does not move on: when the first paragraph is unsuitable there is no
  // title, even if the next one would fit. A colon inside the line rules it out, while one at the
  // end does not.
  EXPECT_EQ(title({para("작성자: 홍길동"), para("Fits fine")}), std::nullopt);
  EXPECT_EQ(title({para("Ends with colon:")}), "Ends with colon:");
  EXPECT_EQ(title({para(std::string(80, 'p')), para("short")}), std::nullopt);
  EXPECT_EQ(title({para("1. 서론"), para("short")}), std::nullopt);
  EXPECT_EQ(title({table({{"a", "b"}}), para("  Opening   line  ")}), "Opening line");
  EXPECT_EQ(title({}), std::nullopt);
  EXPECT_EQ(infer_document_title(doc_of({}), {}), std::nullopt);
  // The heading search walks every unit; the paragraph fallback only the first.
  EXPECT_EQ(infer_document_title(doc_of({unit("page", 1, {para("1) x")}),
                                         unit("page", 2, {heading("Late heading", 1)})}),
                                 {}),
            "Late heading");
}

// Front matter is skipped only when a "---" or "..." line closes it; left open, it yields no title
// even with a heading below. A first line without usable text, such as "###", also ends the search
// instead of passing it to the next line.
TEST(InferDocumentTitle, MarkdownCases) {
  const auto title = [](std::string md) {
    return infer_document_title(text_doc("plain", std::move(md), "md"), {});
  };
  EXPECT_EQ(title("---\ntitle: x\n---\n# The  Title\n\nbody"), "The Title");
  EXPECT_EQ(title("---\ntitle: x\n...\nNext"), "Next");
  EXPECT_EQ(title("---\nnever closed\n# Heading"), std::nullopt);
  EXPECT_EQ(title("###\nText"), std::nullopt);
  EXPECT_EQ(title("!!! ???\nText"), std::nullopt);
  EXPECT_EQ(title("```python\nprint(1)\n```"), "print(1)");
  EXPECT_EQ(title("\n\n  Git - fast  \n"), "Git - fast");
  EXPECT_EQ(title(std::string(61, 'x')), std::nullopt);
}

}  // namespace
}  // namespace vostrel::targets
