/*
 * Checks how render_markdown turns a Document's units and blocks into Markdown and plain text, per
 * unit and joined for the whole document. Small builders make units, tables and images; one_unit
 * wraps blocks in a document and renders it, so table-driven tests can compare the result with
 * literal strings. Page and slide markers belong to the joined Markdown alone, which is why some
 * tests look at both levels. The later tests render in counted mode, where the joined texts stay
 * empty and joined_size records their lengths, and hold those numbers against a document whose
 * texts were built.
 */
#include "document/markdown.h"

#include <gtest/gtest.h>

#include "document/finalize.h"
#include "util/json_writer.h"

namespace vostrel {
namespace {

// The id is made from the member u.kind because the parameter has been moved from by then; kind
// page with index 3 gives page-3.
Unit unit_with(std::string kind, uint64_t index, std::vector<Block> blocks) {
  Unit u;
  u.kind = std::move(kind);
  u.index = index;
  u.id = u.kind + "-" + std::to_string(index);
  u.blocks = std::move(blocks);
  return u;
}

// Returns the document already rendered. Callers pass the kind document, which adds no marker, so
// the joined texts equal the output of the blocks themselves.
Document one_unit(std::string kind, std::vector<Block> blocks) {
  Document d = new_document();
  d.units.push_back(unit_with(std::move(kind), 1, std::move(blocks)));
  render_markdown(d);
  return d;
}

// Rowspan comes before colspan, so cell("AB", 1, 2) covers one row and two columns.
BlockCell cell(std::string text, uint32_t rowspan = 1, uint32_t colspan = 1) {
  return BlockCell{std::move(text), rowspan, colspan, {}};
}

// Spans shape the Markdown grid only when coordinate_space names the positioned space; otherwise
// the same cells render as if their spans were 1.
Block table(std::vector<std::vector<BlockCell>> rows, bool positioned = false) {
  Block t("table", "");
  t.rows = std::move(rows);
  if (positioned) t.coordinate_space = std::string(kPositionedCoordinateSpace);
  return t;
}

uint64_t docjson_string_len(std::string_view s) { return json::escaped_string_length(s); }

// Alt text and asset id go on the inline while the block's own text stays empty. The expected
// Markdown form is ![alt](asset:id).
Block image_block(std::string alt, std::string asset) {
  Block b("image", "");
  b.inlines.push_back(Inline{"image", std::move(alt), std::move(asset), {}, {}, {}});
  return b;
}

// Both joined fields start with old content, so returning early or appending when there are no
// units would fail here.
TEST(RenderMarkdown, NoUnits) {
  Document d = new_document();
  d.markdown = "stale";
  d.plain_text = "stale";
  render_markdown(d);
  EXPECT_EQ(d.markdown, "");
  EXPECT_EQ(d.plain_text, "");
}

// Markers are numbered from the unit's index, not its position: the first unit shows as page 3. A
// section has no marker, so the empty one adds neither text nor separator.
TEST(RenderMarkdown, PageAndSlideMarkersStayOutOfUnits) {
  Document d = new_document();
  d.units.push_back(unit_with("page", 3, {Block("paragraph", "Hello")}));
  d.units.push_back(unit_with("slide", 2, {Block("paragraph", "World")}));
  d.units.push_back(unit_with("section", 1, {}));
  render_markdown(d);
  EXPECT_EQ(d.markdown, "<!-- page 3 -->\n\nHello\n\n## Slide 2\n\nWorld");
  EXPECT_EQ(d.units[0].markdown, "Hello");
  EXPECT_EQ(d.units[0].plain_text, "Hello");
  EXPECT_EQ(d.units[1].markdown, "World");
  EXPECT_EQ(d.units[2].markdown, "");
  EXPECT_EQ(d.plain_text, "Hello\n\nWorld");
}

TEST(RenderMarkdown, BlocksAndInlines) {
  struct Case {
    Block block;
    const char* markdown;
    const char* plain;
  };
  Block h2("heading", "Intro");
  h2.heading_level = 2;
  // Markdown has six heading levels, so level 9 must come out with six hash signs.
  Block h9("heading", "Deep");
  h9.heading_level = 9;
  // Markdown is built from the inlines when there are some, while plain text still comes from the
  // block's text; the two differ here to show which source each output uses. In the alt text only
  // the closing bracket is escaped, since it could end the label early.
  Block mixed("paragraph", "ignored when inlines exist");
  mixed.inlines.push_back(Inline{"text", "Hello", {}, {}, {}, {}});
  mixed.inlines.push_back(Inline{"image", "fig [1]", "img", {}, {}, {}});
  // Recognised text is escaped so it cannot turn into a list or emphasis, unlike the list_item
  // case below, whose text passes through unchanged. The asset id on an ocr inline produces no
  // image.
  Block ocr("paragraph", "1. *x*");
  ocr.inlines.push_back(Inline{"ocr", "1. *x*", "asset-ignored", {}, {}, {}});
  Block link("paragraph", "");
  link.inlines.push_back(Inline{"link", "site", {}, "https://example.org", {}, {}});
  Block titled_table = table({{cell("A")}});
  titled_table.heading_level = 1;
  Case cases[] = {
      {h2, "## Intro", "Intro"},
      {h9, "###### Deep", "Deep"},
      {mixed, "Hello![fig [1\\]](asset:img)", "ignored when inlines exist"},
      {ocr, "1\\. \\*x\\*", "1. *x*"},
      {link, "site", ""},
      {Block("list_item", "- item"), "- item", "- item"},
      {titled_table, "|A|\n|---|", "A"},
  };
  for (const Case& c : cases) {
    const Document d = one_unit("document", {c.block});
    EXPECT_EQ(d.markdown, c.markdown);
    EXPECT_EQ(d.plain_text, c.plain);
  }
}

// In Markdown the first row with visible text becomes the header and blank rows are dropped. Plain
// text keeps them, with a tab between cells and a blank line between rows: the cells "" and " "
// give a tab and a space before the break. With positions, a colspan of 2 fills its second column
// with an empty cell, and a rowspan of 2 leaves an empty cell in the row below, which keeps C
// under B.
TEST(RenderMarkdown, Tables) {
  struct Case {
    const char* name;
    Block block;
    const char* markdown;
    const char* plain;
  };
  Block piped = table({{cell("a|b\nc")}});
  Case cases[] = {
      {"simple", table({{cell("A"), cell("B")}, {cell("1"), cell("2")}}), "|A|B|\n|---|---|\n|1|2|",
       "A\tB\n\n1\t2"},
      {"blank first row", table({{cell(""), cell(" ")}, {cell("A"), cell("B")}}),
       "|A|B|\n|---|---|", "\t \n\nA\tB"},
      {"short header, rows after it unpadded", table({{cell("A")}, {cell("1"), cell("2")}}),
       "|A|\n|---|\n|1|2|", "A\n\n1\t2"},
      {"positioned colspan", table({{cell("AB", 1, 2)}, {cell("1"), cell("2")}}, true),
       "|AB||\n|---|---|\n|1|2|", "AB\n\n1\t2"},
      {"positioned rowspan", table({{cell("A", 2), cell("B")}, {cell("C")}}, true),
       "|A|B|\n|---|---|\n||C|", "A\tB\n\nC"},
      {"spans ignored without positions", table({{cell("AB", 1, 2)}, {cell("1"), cell("2")}}),
       "|AB|\n|---|\n|1|2|", "AB\n\n1\t2"},
      {"pipes and line feeds in cells", piped, "|a\\|b<br>c|\n|---|", "a|b\nc"},
      {"row without cells", table({{}, {cell("x")}}), "|x|\n|---|", "\n\nx"},
      {"no rows", table({}), "", ""},
  };
  for (const Case& c : cases) {
    const Document d = one_unit("document", {c.block});
    EXPECT_EQ(d.markdown, c.markdown) << c.name;
    EXPECT_EQ(d.plain_text, c.plain) << c.name;
  }
}

// A row counts as blank by its text, so the second row leaves the table even though its cells hold
// images. Those are gathered into one paragraph after the table, in cell order, so none is lost.
// The pipe in the alt text is escaped as well as the bracket.
TEST(RenderMarkdown, ImagesOfBlankRowsFollowTheTable) {
  BlockCell with_image = cell(" ");
  with_image.blocks.push_back(image_block("first", "i1"));
  BlockCell with_two = cell("");
  with_two.blocks.push_back(image_block("a]b|c", "i2"));
  Block t = table({{cell("H")}, {with_image, with_two}});
  const Document d = one_unit("document", {t, Block("paragraph", "next")});
  EXPECT_EQ(d.markdown,
            "|H|\n|---|\n\n![first](asset:i1) ![a\\]b\\|c](asset:i2)\n\nnext");
}

// Images are collected through nested tables and appended to the cell's text in block order, so
// inner follows outer. The nested table leaves no grid of its own, and an ocr inline adds nothing
// here, even inside an image block.
TEST(RenderMarkdown, ImagesInFilledCellsStayInTheCell) {
  BlockCell c = cell("pic");
  Block nested = table({{cell("")}});
  nested.rows[0][0].blocks.push_back(image_block("inner", "i9"));
  c.blocks.push_back(image_block("outer", "i8"));
  c.blocks.push_back(nested);
  Block ocr_image("image", "");
  ocr_image.inlines.push_back(Inline{"ocr", "text", "i7", {}, {}, {}});
  c.blocks.push_back(ocr_image);
  const Document d = one_unit("document", {table({{c}})});
  EXPECT_EQ(d.markdown, "|pic ![outer](asset:i8) ![inner](asset:i9)|\n|---|");
}

// The empty paragraph keeps its place in the Markdown, giving four line feeds between Title and
// Body, but is left out of the plain text. Page 2 has no blocks and still gets its marker, yet
// adds no separator to the joined plain text.
TEST(RenderMarkdown, MultiUnitGolden) {
  Document d = new_document();
  Block h("heading", "Title");
  h.heading_level = 1;
  d.units.push_back(unit_with("page", 1, {h, Block("paragraph", ""), Block("paragraph", "Body")}));
  d.units.push_back(unit_with("page", 2, {}));
  d.units.push_back(unit_with("page", 3, {table({{cell("k"), cell("v")}})}));
  render_markdown(d);
  EXPECT_EQ(d.markdown,
            "<!-- page 1 -->\n\n# Title\n\n\n\nBody\n\n<!-- page 2 -->\n\n<!-- page 3 -->\n\n"
            "|k|v|\n|---|---|");
  EXPECT_EQ(d.units[0].markdown, "# Title\n\n\n\nBody");
  EXPECT_EQ(d.units[0].plain_text, "Title\n\nBody");
  EXPECT_EQ(d.units[1].plain_text, "");
  EXPECT_EQ(d.units[2].plain_text, "k\tv");
  EXPECT_EQ(d.plain_text, "Title\n\nBody\n\nk\tv");
}

TEST(RenderMarkdown, CountedJoinedTextsMeasureWhatBuiltOnesHold) {
  // The explicit lengths keep the NUL bytes; construction from a bare C string would stop at the
  // first one.
  const std::string nul_only("\0", 1);
  const std::string inner_nul("x\0y", 3);
  struct Case {
    const char* name;
    std::vector<Unit> units;
  };
  std::vector<Case> cases;
  cases.push_back({"no units", {}});
  cases.push_back({"markers and a blank unit",
                   {unit_with("page", 1, {Block("paragraph", "One")}), unit_with("page", 2, {}),
                    unit_with("slide", 3, {Block("paragraph", "Three")})}});
  cases.push_back({"white space at both ends",
                   {unit_with("document", 1, {Block("paragraph", " \u3000 "), Block("paragraph", "  lead")}),
                    unit_with("section", 2, {Block("paragraph", "tail \t\u00A0"), Block("paragraph", "\n ")})}});
  cases.push_back({"escapes", {unit_with("page", 1, {Block("paragraph", "a\"b\\c\x01\x1f\u2028")})}});
  // Covers bytes that are not valid UTF-8, including a three-byte sequence cut after two bytes,
  // where the raw length and the JSON length of a text may differ.
  cases.push_back({"outside bytes and NULs",
                   {unit_with("page", 1, {Block("paragraph", "\xff\xfe bad \xe2\x82"), Block("paragraph", inner_nul)}),
                    unit_with("document", 2, {Block("paragraph", nul_only)})}});
  cases.push_back({"only blanks",
                   {unit_with("section", 1, {Block("paragraph", "   ")}),
                    unit_with("section", 2, {table({{cell(""), cell("")}, {cell("")}})})}});
  {
    Block h("heading", "Title ");
    h.heading_level = 2;
    cases.push_back({"headings and tables",
                     {unit_with("page", 1, {h, table({{cell("k"), cell("v\nw")}, {cell("1", 1, 2)}}, true)}),
                      unit_with("page", 2, {image_block("alt", "a1")})}});
  }

  for (const Case& c : cases) {
    Document built = new_document();
    built.units = c.units;
    render_markdown(built);
    Document counted = new_document();
    counted.units = c.units;
    counted.markdown = "stale";
    render_markdown(counted, JoinedTexts::kCounted);
    EXPECT_EQ(counted.markdown, "") << c.name;
    EXPECT_EQ(counted.plain_text, "") << c.name;
    ASSERT_TRUE(counted.joined_size.has_value()) << c.name;
    EXPECT_FALSE(built.joined_size.has_value()) << c.name;
    ASSERT_EQ(counted.units.size(), built.units.size());
    for (size_t u = 0; u < built.units.size(); ++u) {
      EXPECT_EQ(counted.units[u].markdown, built.units[u].markdown) << c.name << " unit " << u;
      EXPECT_EQ(counted.units[u].plain_text, built.units[u].plain_text) << c.name << " unit " << u;
    }
    EXPECT_EQ(counted.joined_size->plain_text_bytes, built.plain_text.size()) << c.name;
    EXPECT_EQ(joined_plain_text_empty(counted), joined_plain_text_empty(built)) << c.name;

    // Both documents are finalized before the JSON lengths are compared, so the recorded sizes are
    // held against the texts as finalize_document leaves them.
    ASSERT_TRUE(finalize_document(built, 1000, 1u << 30).ok()) << c.name;
    ASSERT_TRUE(finalize_document(counted, 1000, 1u << 30).ok()) << c.name;
    EXPECT_EQ(counted.has_text, built.has_text) << c.name;
    EXPECT_EQ(document_json_len(counted), document_json_len(built)) << c.name;
    EXPECT_EQ(counted.joined_size->markdown_json, docjson_string_len(built.markdown)) << c.name;
    EXPECT_EQ(counted.joined_size->plain_text_json, docjson_string_len(built.plain_text)) << c.name;
  }
}

TEST(RenderMarkdown, CountedSizeTripsTheOutputLimitLikeTheBuiltText) {
  Document built = new_document();
  built.units.push_back(unit_with("page", 1, {Block("paragraph", std::string(5000, 'x'))}));
  // Copied before either render, so both modes start from the same units.
  Document counted = built;
  render_markdown(built);
  render_markdown(counted, JoinedTexts::kCounted);
  const uint64_t len = document_json_len(Document(built));
  // Each limit is tried on a fresh copy, so what one finalize_document call does to a document
  // cannot affect the next check.
  Document at_limit = counted;
  EXPECT_TRUE(finalize_document(at_limit, 1000, len + 1000).ok());
  Document over = counted;
  EXPECT_FALSE(finalize_document(over, 1000, 12000).ok());
  Document built_over = built;
  EXPECT_FALSE(finalize_document(built_over, 1000, 12000).ok());
}

// A document may be rendered again in the other mode. The building call must clear joined_size, or
// the old count would stand beside real texts.
TEST(RenderMarkdown, BuildingAgainDropsTheCount) {
  Document d = new_document();
  d.units.push_back(unit_with("page", 1, {Block("paragraph", "Hello")}));
  render_markdown(d, JoinedTexts::kCounted);
  render_markdown(d);
  EXPECT_FALSE(d.joined_size.has_value());
  EXPECT_EQ(d.markdown, "<!-- page 1 -->\n\nHello");
  EXPECT_EQ(d.plain_text, "Hello");
}

}  // namespace
}  // namespace vostrel
