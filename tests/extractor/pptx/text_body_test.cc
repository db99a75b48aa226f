/*
 * Checks the text read from a shape's txBody, and two helpers that pick notes slide relationships
 * and blocks with inlines. Most tests wrap paragraphs with body and pass them to body_text, which
 * parses the XML and hands the first sp to read_text_body. The trim flag decides whether outer
 * white space and empty paragraphs survive.
 */
#include "extractor/pptx/text_body.h"

#include <gtest/gtest.h>

namespace vostrel::pptx {
namespace {

// The text of the first sp of `sp_xml`.
DocResult<std::string> body_text(const std::string& sp_xml, bool trim) {
  // The root element declares the a and p prefixes that the snippets use. A parse error is
  // returned to the caller, but sp_xml must contain an sp.
  auto tree = parse_part_tree("<r xmlns:a='a' xmlns:p='p'>" + sp_xml + "</r>", 1 << 20);
  if (!tree.ok()) return unexpected(tree.error());
  const std::optional<NodeId> sp = first_descendant_by_local_name(*tree, 0, "sp");
  return read_text_body(*tree, *sp, trim);
}

std::string body(const std::string& paragraphs) { return "<p:sp><p:txBody><a:bodyPr/>" + paragraphs + "</p:txBody></p:sp>"; }

TEST(TextBody, ReferencesInsideText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<a:p><a:r><a:t>x &amp; y</a:t></a:r></a:p>", "x & y"},
      {"<a:p><a:r><a:t>&#x41;&#65;&lt;&quot;&apos;&gt;</a:t></a:r></a:p>", "AA<\"'>"},
      // References outside t, even unknown ones, are ignored.
      {"<a:p>&nbsp;&#0;<a:r><a:t>k</a:t></a:r></a:p>", "k"},
  };
  for (const auto& [xml, want] : cases) {
    auto text = body_text(body(xml), true);
    ASSERT_TRUE(text.ok()) << xml;
    EXPECT_EQ(*text, want) << xml;
  }
  // Each fails for its own reason: code point zero, a surrogate, a name XML does not predefine, a
  // capital X, and a value past U+10FFFF.
  for (const char* bad : {"&#0;", "&#xD800;", "&nbsp;", "&#X41;", "&#x110000;"}) {
    auto text = body_text(body(std::string("<a:p><a:r><a:t>") + bad + "</a:t></a:r></a:p>"), true);
    ASSERT_FALSE(text.ok()) << bad;
    EXPECT_EQ(text.error().detail(), "invalid_pptx_entity") << bad;
  }
}

// The empty middle paragraph is dropped when trimming; without it, it remains as an empty line
// between two line feeds. The br gives a line feed either way.
TEST(TextBody, TrimmingOnAndOff) {
  const std::string xml = body(
      "<a:p><a:r><a:t>  word  </a:t></a:r></a:p>"
      "<a:p/>"
      "<a:p><a:r><a:t>two</a:t></a:r><a:br/><a:r><a:t>words</a:t></a:r></a:p>");
  EXPECT_EQ(*body_text(xml, true), "word\ntwo\nwords");
  EXPECT_EQ(*body_text(xml, false), "  word  \n\ntwo\nwords");
}

TEST(TextBody, WhiteSpaceParagraphVanishesOnlyWhenTrimmed) {
  const std::string xml = body("<a:p><a:r><a:t> \t </a:t></a:r></a:p>");
  EXPECT_EQ(*body_text(xml, true), "");
  EXPECT_EQ(*body_text(xml, false), " \t ");
}

// A field's text joins the line like a run's. The br and the paragraph end each give one line
// feed, and endParaRPr adds none.
TEST(TextBody, FieldsRunsAndBreaks) {
  const std::string xml = body(
      "<a:p><a:r><a:t>a</a:t></a:r> <a:fld id='x' type='slidenum'><a:t>7</a:t></a:fld>"
      "<a:br></a:br><a:r><a:t>b</a:t></a:r><a:endParaRPr/></a:p>"
      "<a:p><a:r><a:t>c</a:t></a:r></a:p>");
  // The blank between the run and the field is not inside a t.
  EXPECT_EQ(*body_text(xml, false), "a7\nb\nc");
  EXPECT_EQ(*body_text(xml, true), "a7\nb\nc");
}

// The pair sits between two letters, where trimming the ends would not reach it.
TEST(TextBody, CarriageReturnBeforeLineFeedGoesWithIt) {
  EXPECT_EQ(*body_text(body("<a:p><a:r><a:t>a\r\nb</a:t></a:r></a:p>"), true), "a\nb");
}

// An sp with no txBody gives empty text, not an error. A paragraph nested deeper in the body, here
// under lstStyle, is not read.
TEST(TextBody, OnlyParagraphChildrenOfTheBodyCount) {
  EXPECT_EQ(*body_text("<p:sp><p:nvSpPr><a:p><a:r><a:t>no</a:t></a:r></a:p></p:nvSpPr></p:sp>", true), "");
  EXPECT_EQ(*body_text(body("<a:lstStyle><a:p><a:r><a:t>no</a:t></a:r></a:p></a:lstStyle>"), true), "");
}

// Targets are ordered as plain strings, so notesSlide10 comes before notesSlide2. The other layout
// type, the entry flagged true and the type that is merely "notesSlid" are left out.
TEST(TextBody, NotesSlideRelationshipsInTargetOrder) {
  ooxml::RelationshipMap rels;
  const std::string base = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  rels.insert("rId1", {"ppt/notesSlides/notesSlide2.xml", base + "notesSlide", false});
  rels.insert("rId2", {"ppt/slideLayouts/slideLayout1.xml", base + "slideLayout", false});
  rels.insert("rId3", {"ppt/notesSlides/notesSlide10.xml", base + "notesSlide", false});
  rels.insert("rId4", {"http://example.invalid/n.xml", base + "notesSlide", true});
  rels.insert("rId5", {"ppt/notesSlides/notesSlide1.xml", "notesSlid", false});
  const auto notes = notes_slide_relationships(rels);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0]->target, "ppt/notesSlides/notesSlide10.xml");
  EXPECT_EQ(notes[1]->target, "ppt/notesSlides/notesSlide2.xml");
}

// Only b and d carry an inline, so the vector shrinks in place to those two.
TEST(TextBody, RetainInlineBlocksKeepsOrder) {
  std::vector<Block> blocks;
  for (const char* t : {"a", "b", "c", "d"}) blocks.emplace_back("paragraph", t);
  blocks[1].inlines.push_back(Inline{"image", "", "x", "rId1", {}, {}});
  blocks[3].inlines.push_back(Inline{"image", "", "y", "rId2", {}, {}});
  retain_inline_blocks(blocks);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].text, "b");
  EXPECT_EQ(blocks[1].text, "d");
}

}  // namespace
}  // namespace vostrel::pptx
