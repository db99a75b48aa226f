/*
 * Runs small in-memory documents through build_agent_output and nested tables through copy_block
 * and push_clean_block. A test builds its document with the doc_fixtures helpers, passes it to
 * agent(), then compares the joined markdown with the records made beside it: units, tables,
 * outline, assets and notes. The two views differ on purpose in places; a slide marker, for
 * instance, stands in the joined markdown and the outline but not in the unit's body. The tests
 * share no state, so they can run in any order.
 */
#include "targets/agent.h"

#include <gtest/gtest.h>

#include "doc_fixtures.h"

namespace vostrel::targets {
namespace {

using testing::doc_of;
using testing::heading;
using testing::image;
using testing::para;
using testing::table;
using testing::text_doc;
using testing::unit;

using Strings = std::vector<std::string>;

// Fixes the document id to "D" and passes an empty table-of-contents set unless a test names block
// ids to leave out.
AgentOutput agent(const Document& d, BlockIdSet toc = {}) { return build_agent_output(d, "D", toc); }

// The run of blank lines shrinks to one and the trailing spaces go, in the joined markdown and in
// both unit bodies alike.
TEST(AgentOutput, PlainTextDocumentUsesItsOwnMarkdown) {
  Document d = text_doc("a\n\n\n\nb  ", "a\n\n\n\nb  ");
  const AgentOutput a = agent(d);
  EXPECT_EQ(a.markdown, "a\n\nb");
  EXPECT_EQ(a.document_id, "D");
  ASSERT_EQ(a.agent.units.size(), 1u);
  EXPECT_EQ(a.agent.units[0].body_markdown, "a\n\nb");
  EXPECT_EQ(a.agent.units[0].body_text, "a\n\nb");
  EXPECT_EQ(a.agent.capabilities, (Strings{"text", "markdown"}));
}

// Beside another unit, the document unit adds nothing to the joined markdown, neither its saved
// source nor its paragraph. Its own unit record still takes the saved markdown and plain text, so
// the two outputs must be checked separately.
TEST(AgentOutput, SavedMarkdownIsUnusedBesideOtherUnits) {
  Document d = doc_of({unit("section", 1, {para("section text")})});
  Unit doc_unit = unit("document", 2, {para("ignored")});
  doc_unit.markdown = "# From source";
  doc_unit.plain_text = "From source";
  d.units.push_back(doc_unit);
  const AgentOutput a = agent(d);
  EXPECT_EQ(a.markdown, "section text");
  ASSERT_EQ(a.agent.units.size(), 2u);
  EXPECT_EQ(a.agent.units[1].body_markdown, "# From source");
  EXPECT_EQ(a.agent.units[1].body_text, "From source");
}

// Paragraphs are compared with white space folded: long_b differs from long_a only by a double
// space and a line feed, so page 2 loses it and the first spelling stays. The short one is kept on
// both pages.
TEST(AgentOutput, DuplicatesOfThirtyCharactersOrMoreAppearOnce) {
  const std::string long_a = "This paragraph is long enough to count.";
  const std::string long_b = "This  paragraph is long\nenough to count.";
  const std::string short29 = "Exactly twenty-nine chars ok.";
  // Pins the text to one character below the limit of 30; a reworded string could otherwise stop
  // testing the boundary.
  ASSERT_EQ(short29.size(), 29u);
  Document d = doc_of({unit("page", 1, {para(long_a), para(short29)}),
                       unit("page", 2, {para(long_b), para(short29)})},
                      "pdf");
  const AgentOutput a = agent(d);
  EXPECT_EQ(a.markdown, "<!-- page 1 -->\n\n" + long_a + "\n\n" + short29 + "\n\n<!-- page 2 -->\n\n" + short29);
}

TEST(AgentOutput, TablesRecordsAndLayoutFlattening) {
  // Each row has just one cell with visible text, which makes this a layout table: its lines
  // become paragraphs and it gets no table record.
  Block layout = table({{"line one\nline two", ""}, {"   ", "only"}}, "layout");
  Block real = table({{"h1", "h2"}, {"a", "b"}}, "real");
  Block repeat_one_row = table({{"x", "y"}}, "one");
  Block empty = table({}, "empty");
  Document d = doc_of({unit("section", 1,
                            {heading("Top", 1), heading("Sub", 2), real, layout, repeat_one_row,
                             repeat_one_row, heading("Other", 1), real, empty})});
  const AgentOutput a = agent(d);
  // In document order the records are real, one, one, empty. The second "real" is dropped although
  // it stands under another heading, and the table without rows still gets a record.
  ASSERT_EQ(a.agent.tables.size(), 4u);  // the repeated two-row table once, the one-row table twice
  EXPECT_EQ(a.agent.tables[0].id, "real");
  EXPECT_EQ(a.agent.tables[0].heading_path, (Strings{"Top", "Sub"}));
  EXPECT_EQ(a.agent.tables[0].n_rows, 2u);
  EXPECT_EQ(a.agent.tables[0].n_cols, 2u);
  EXPECT_EQ(a.agent.tables[0].rows[1][1].text, "b");
  EXPECT_EQ(a.agent.tables[1].id, "one");
  EXPECT_EQ(a.agent.tables[2].id, "one");
  EXPECT_EQ(a.agent.tables[3].id, "empty");
  EXPECT_EQ(a.agent.tables[3].n_rows, 0u);
  EXPECT_EQ(a.agent.tables[3].n_cols, 0u);
  EXPECT_EQ(a.agent.tables[3].heading_path, (Strings{"Other"}));
  EXPECT_NE(a.markdown.find("line one\n\nline two\n\nonly"), std::string::npos) << a.markdown;
}

TEST(AgentOutput, EmptyBlocksDropUnlessTheyShowAnImage) {
  Document d = doc_of({unit("section", 1, {para("  "), image("img"), para("kept")})});
  const AgentOutput a = agent(d);
  EXPECT_EQ(a.markdown, "![](asset:img)\n\nkept");
}

// Levels come from how the outline markers nest, so "1.1" goes one below "1." and "2." returns to
// level 1.
TEST(AgentOutput, InferredHeadingLevelsFollowTheRankStack) {
  Document d = doc_of({unit("section", 1,
                            {para("1. 서론"), para("1.1 범위"), para("2. 본론"), para("text")})});
  const AgentOutput a = agent(d);
  EXPECT_EQ(a.markdown, "# 1. 서론\n\n## 1.1 범위\n\n# 2. 본론\n\ntext");
  std::vector<Block> seven;
  for (const char* t : {"# a", "## b", "### c", "#### d", "##### e", "###### f", "1) g"})
    seven.push_back(para(t));
  const AgentOutput b = agent(doc_of({unit("section", 1, seven)}));
  ASSERT_EQ(b.agent.outline.size(), 7u);
  // The seventh marker would nest at level 7 but is held at 6, the deepest markdown heading: for i
  // = 6, min(7, 6) = 6.
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(b.agent.outline[i].level, std::min<size_t>(i + 1, 6));
}

TEST(AgentOutput, ManyExplicitHeadingsInferNothingExceptOnSlides) {
  Document d = doc_of({unit("section", 1, {heading("A", 1), heading("B", 1), heading("C", 1), para("1. 서론")}),
                       unit("slide", 2, {para("1. 서론")})});
  const AgentOutput a = agent(d);
  EXPECT_NE(a.markdown.find("# C\n\n1. 서론"), std::string::npos) << a.markdown;
  EXPECT_NE(a.markdown.find("## Slide 2\n\n# 1. 서론"), std::string::npos) << a.markdown;
}

// The second table has no path although "Title" was the last heading seen, because headings do not
// carry over from one slide to the next.
TEST(AgentOutput, SlidesStartAFreshOutline) {
  Document d = doc_of({unit("slide", 1, {heading("Title", 1), table({{"a", "b"}, {"c", "d"}})}),
                       unit("slide", 2, {table({{"e", "f"}, {"g", "h"}})})},
                      "pptx");
  const AgentOutput a = agent(d);
  ASSERT_EQ(a.agent.tables.size(), 2u);
  EXPECT_EQ(a.agent.tables[0].heading_path, (Strings{"Title"}));
  EXPECT_EQ(a.agent.tables[1].heading_path, Strings{});
  EXPECT_EQ(a.agent.tables[1].unit_index, 2u);
}

TEST(AgentOutput, FurnitureAndTocBlocksAreAbsent) {
  std::vector<Unit> pages;
  // The page numbers differ only in their digits and so count as one repeated line. The bodies
  // vary by the number of x letters instead, since digits there would make them look repeated too.
  for (int i = 1; i <= 3; ++i)
    pages.push_back(unit("page", i, {para("- " + std::to_string(i) + " -"), para("body " + std::string(i, 'x')),
                                     table({{"t", std::to_string(i)}}, "tb")}));
  pages[0].blocks.insert(pages[0].blocks.begin() + 1, para("목차", "toc"));
  // The set holds block ids, so the block is dropped for its id "toc" and not for its text.
  const AgentOutput a = agent(doc_of(pages, "pdf"), {"toc"});
  EXPECT_EQ(a.markdown.find("- 1 -"), std::string::npos) << a.markdown;
  EXPECT_EQ(a.markdown.find("목차"), std::string::npos);
  EXPECT_NE(a.markdown.find("body x"), std::string::npos);
}

TEST(AgentOutput, Outline) {
  Document d = text_doc("x", "# Title\n\n```\n# Other words\n```\n## Part");
  const AgentOutput a = agent(d);
  ASSERT_EQ(a.agent.outline.size(), 2u);
  EXPECT_EQ(a.agent.outline[0], (OutlineItem{1, "Title", 1}));
  EXPECT_EQ(a.agent.outline[1], (OutlineItem{2, "Part", 6}));
  const AgentOutput b =
      agent(text_doc("x", "#NoSpace\n #Lead\n####### Seven\n#\tTab\n# \n##  Trailing  \nend"));
  ASSERT_EQ(b.agent.outline.size(), 1u);
  EXPECT_EQ(b.agent.outline[0], (OutlineItem{2, "Trailing", 6}));
}

TEST(AgentOutput, SlideMarkersAreOutlineItemsButNotUnitBodies) {
  Document d = doc_of({unit("slide", 3, {para("body")})}, "pptx");
  const AgentOutput a = agent(d);
  ASSERT_EQ(a.agent.outline.size(), 1u);
  EXPECT_EQ(a.agent.outline[0], (OutlineItem{2, "Slide 3", 1}));
  EXPECT_EQ(a.agent.units[0].body_markdown, "body");
}

TEST(AgentOutput, AssetReferencesAndNotes) {
  Document d = doc_of({unit("page", 1, {para("p")}),
                       unit("page", 2, {image("img1"), image("img1")}),
                       unit("page", 3, {para("q")}, {image("img1"), para("   "), table({{"a", "b"}, {"c", "d"}})}),
                       unit("page", 4, {para("r")}, {image("img2")}),
                       unit("page", 5, {image("img1")})},
                      "pdf");
  for (const char* id : {"img1", "img2", "unused"}) {
    Asset as;
    as.id = id;
    as.filename = std::string(id) + ".png";
    as.mime_type = "image/png";
    as.size = 10;
    d.assets.push_back(as);
  }
  const AgentOutput a = agent(d);
  ASSERT_EQ(a.agent.assets.size(), 3u);
  // img1 is shown twice on page 2 and once on page 5, and page 2 is listed once. The body use on
  // page 2 supplies unit_index; img2 appears only in a note, so its page 4 comes from there.
  EXPECT_EQ(a.agent.assets[0].unit_index, 2u);
  EXPECT_EQ(a.agent.assets[0].body_unit_indices, (std::vector<uint64_t>{2, 5}));
  EXPECT_EQ(a.agent.assets[0].note_unit_indices, (std::vector<uint64_t>{3}));
  EXPECT_EQ(a.agent.assets[1].unit_index, 4u);
  EXPECT_EQ(a.agent.assets[2].unit_index, std::nullopt);
  EXPECT_EQ(a.agent.assets[2].body_unit_indices, std::vector<uint64_t>{});
  ASSERT_EQ(a.agent.notes.size(), 1u);
  // Only the table leaves a note record; the image and the blank paragraph have no text to give.
  EXPECT_EQ(a.agent.notes[0], (NoteInfo{3, "table", "a\tb\nc\td"}));
  EXPECT_TRUE(a.assets.empty());  // the builder moves the bytes in
}

// Counts are in characters, not bytes: the three Hangul syllables take nine bytes in UTF-8. An
// empty page keeps its record.
TEST(AgentOutput, UnitInfoCounts) {
  Document d = doc_of({unit("page", 1, {para("가나다")}), unit("page", 2, {})}, "pdf");
  const AgentOutput a = agent(d);
  ASSERT_EQ(a.agent.units.size(), 2u);
  EXPECT_EQ(a.agent.units[0].char_count, 3u);
  EXPECT_EQ(a.agent.units[1].char_count, 0u);
  EXPECT_EQ(a.agent.units[1].body_markdown, "");
  EXPECT_EQ(a.agent.units[0].kind, "page");
}

TEST(AgentOutput, DoesNotChangeTheDocument) {
  Document d = doc_of({unit("section", 1, {para("  1. 서론  "), table({{"only"}})})});
  const Document before = d;
  (void)agent(d);
  EXPECT_EQ(d, before);
}

TEST(CopyBlock, CopiesEveryCellAndNestedBlockInPlace) {
  Block root = table({{"a", "b"}, {"c", ""}}, "t0");
  root.rows[0][1].rowspan = 2;
  root.rows[1][0].colspan = 3;
  // The nested table sits between two paragraphs, so a copy that handles nested tables later must
  // still put them back at their index.
  root.rows[0][0].blocks = {para("first"), table({{"x"}, {"y", "z"}}, "t1"), para("third")};
  root.rows[0][0].blocks[1].rows[1][1].blocks = {para("deep"), para("deeper")};
  root.rows[1][1].blocks = {table({{"q"}}, "t2")};
  const Block copy = copy_block(root);
  EXPECT_EQ(copy, root);
  EXPECT_EQ(copy.rows[0][0].blocks[1].rows[1][1].blocks[1].text, "deeper");
}

TEST(CopyBlock, DeepNestingCopiesWithoutRecursion) {
  Block root = table({{"a", "b"}}, "t0");
  Block* cur = &root;
  // Each cell receives a single push, so cur stays valid while the tree grows. At 200000 levels,
  // one call per level could use up the stack.
  for (int i = 0; i < 200000; ++i) {
    cur->rows[0][0].blocks.push_back(table({{"x", "y"}}, "t"));
    cur = &cur->rows[0][0].blocks.back();
  }
  const Block copy = copy_block(root);
  const Block* c = &copy;
  size_t depth = 0;
  while (!c->rows.empty() && !c->rows[0][0].blocks.empty()) {
    c = &c->rows[0][0].blocks[0];
    ++depth;
  }
  EXPECT_EQ(depth, 200000u);
  std::vector<Block> out;
  // Both cells of each row have text, so the root is a data table and comes out as one block
  // instead of being flattened.
  push_clean_block(root, out);
  EXPECT_EQ(out.size(), 1u);
}

}  // namespace
}  // namespace vostrel::targets
