// The plain DOCX reading: paragraphs, runs and emphasis, headings, tables,
// text boxes, further parts, and its errors.

#include "extractor/docx/docx_text.h"

#include <gtest/gtest.h>

#include "extractor/ooxml/office_package_builder.h"

namespace vostrel::docx {
namespace {

using Kind = DocumentError::Kind;
using testing::para;
using testing::word_document;
using testing::word_part;

// Builds small Word packages from XML strings and checks the text and Markdown that
// extract_docx_text makes of them. `run` and `styled` produce the inner XML, and `read` wraps it
// in a document, adds extra parts and unwraps the result. In the text, paragraphs are separated by
// newlines and cells by tabs, while headings, emphasis and empty columns show only in the
// Markdown. Cases that should fail call extract_docx_text directly, because `read` records an
// error as a test failure.
ExtractedText read(std::string_view body, std::vector<std::pair<std::string, std::string>> extra = {}) {
  auto r = extract_docx_text(testing::docx_package(word_document(body), {}, std::move(extra)));
  EXPECT_TRUE(r.ok()) << r.error().to_string();
  return r.ok() ? std::move(*r) : ExtractedText{};
}

// The text goes in unescaped, so callers must pass valid XML content. xml:space="preserve" marks
// the outer spaces as significant, which runs such as " and " depend on.
std::string run(std::string_view text, std::string_view props = "") {
  return "<w:r><w:rPr>" + std::string(props) + "</w:rPr><w:t xml:space=\"preserve\">" + std::string(text) +
         "</w:t></w:r>";
}

// `runs` is finished run XML, not text. Plain words must go through `run` first.
std::string styled(std::string_view style, std::string_view runs) {
  return "<w:p><w:pPr><w:pStyle w:val=\"" + std::string(style) + "\"/></w:pPr>" + std::string(runs) + "</w:p>";
}

TEST(DocxText, ParagraphsHeadingsAndEmphasis) {
  const ExtractedText r = read(para("Lead in") + styled("Heading2", run("Bold head", "<w:b/>")) + para("one") +
                               para("two") + "<w:p>" + run("both", "<w:b/><w:i/>") + run(" and ") +
                               run("x", "<w:b/>") + run("y", "<w:b/>") + run(" it", "<w:i w:val=\"1\"/>") + "</w:p>");
  EXPECT_EQ(r.text, "Lead in\nBold head\none\ntwo\nboth and xy it");
  // Emphasis is written run by run: two bold neighbours give "**x****y**" without merging, and "
  // it" keeps its leading space inside the markers. Bold within a heading adds no markers, as the
  // heading line shows.
  EXPECT_EQ(r.markdown, "Lead in\n\n## Bold head\n\none\ntwo\n***both*** and **x****y*** it*");
}

TEST(DocxText, OnOffValues) {
  struct Case {
    const char* props;
    const char* md;
  };
  // A property element without a value means on. Of the values tried, "0", "false" and "off" turn
  // it off.
  const Case cases[] = {
      {"<w:b/>", "**w**"},
      {"<w:b w:val=\"0\"/>", "w"},
      {"<w:b w:val=\"false\"/>", "w"},
      {"<w:b w:val=\"off\"/>", "w"},  // the OOXML on/off type: off is off
      {"<w:b w:val=\"on\"/>", "**w**"},
      {"<w:b w:val=\"true\"/>", "**w**"},
      {"<w:b></w:b>", "**w**"},
      {"<w:i val=\"1\"/>", "*w*"},
  };
  for (const Case& c : cases) EXPECT_EQ(read("<w:p>" + run("w", c.props) + "</w:p>").markdown, c.md) << c.props;
}

TEST(DocxText, Tables) {
  const ExtractedText r = read(
      para("before") +
      "<w:tbl><w:tr><w:tc>" + para("a") + "</w:tc><w:tc>" + para("b") + "</w:tc></w:tr>"
      "<w:tr><w:tc>" + para("c") + "</w:tc></w:tr>"
      "<w:tr><w:tc>" + para("x|y") + "</w:tc><w:tc>" + para("two") + para("paras") + "</w:tc>"
      "<w:tc><w:p><w:r><w:t>line</w:t><w:br/><w:t>break</w:t></w:r></w:p></w:tc></w:tr></w:tbl>" +
      para("after"));
  // Paragraphs and line breaks within a cell become single spaces, since a newline would end the
  // row. The short row "c" gets no trailing tabs.
  EXPECT_EQ(r.text, "before\na\tb\nc\nx|y\ttwo paras\tline break\nafter");
  // The widest row has three cells, so the header and the "c" row are filled up to three. The pipe
  // in "x|y" is escaped here because it would otherwise start a new column.
  EXPECT_EQ(r.markdown,
            "before\n\n"
            "| a | b |  |\n"
            "| --- | --- | --- |\n"
            "| c |  |  |\n"
            "| x\\|y | two paras | line break |\n\n"
            "after");
}

TEST(DocxText, SpannedCellsAreFollowedByTheColumnsTheyCover) {
  // Builds a cell that claims `n` grid columns. The value is written as given, so 0 and numbers
  // beyond the grid can be tried.
  const auto span = [](int n, std::string_view text) {
    return "<w:tc><w:tcPr><w:gridSpan w:val=\"" + std::to_string(n) + "\"/></w:tcPr>" + para(text) + "</w:tc>";
  };
  const ExtractedText r = read(
      "<w:tbl><w:tblGrid><w:gridCol/><w:gridCol/><w:gridCol/></w:tblGrid>"
      "<w:tr><w:tc>" + para("a") + "</w:tc><w:tc>" + para("b") + "</w:tc><w:tc>" + para("c") + "</w:tc></w:tr>"
      "<w:tr>" + span(2, "wide") + "<w:tc>" + para("z") + "</w:tc></w:tr>"
      "<w:tr>" + span(0, "zero") + span(9, "past") + "</w:tr></w:tbl>");
  EXPECT_EQ(r.text, "a\tb\tc\nwide\tz\nzero\tpast");
  // The grid has three columns. "wide" takes two and is followed by one empty cell. In the last
  // row a span of 0 counts as 1, so "past" starts in the second column and its 9 is cut to the two
  // that remain.
  EXPECT_EQ(r.markdown, "| a | b | c |\n| --- | --- | --- |\n| wide |  | z |\n| zero | past |  |");
}

TEST(DocxText, HostileSpansStopAtTheTableBudget) {
  // 100,000 cells each spanning the cap would render 300 MB of Markdown.
  std::string row;
  // The span is the largest 32-bit unsigned value, and the table declares no grid that would
  // narrow it.
  for (int i = 0; i < 100'000; ++i) row += "<w:tc><w:tcPr><w:gridSpan w:val=\"4294967295\"/></w:tcPr></w:tc>";
  auto r = extract_docx_text(testing::docx_package(word_document("<w:tbl><w:tr>" + row + "</w:tr></w:tbl>" + para("x"))));
  // The paragraph after the table has text, so the failure can't be for want of a text layer. The
  // kind must be the size limit.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), Kind::kSizeLimitExceeded);
}

TEST(DocxText, NestedTablesJoinTheOuterCell) {
  const ExtractedText r = read("<w:tbl><w:tr><w:tc>" + para("outer") + "<w:tbl><w:tr><w:tc>" + para("inner") +
                               "</w:tc></w:tr></w:tbl></w:tc><w:tc>" + para("next") + "</w:tc></w:tr></w:tbl>");
  // The inner table adds neither a row nor a tab of its own: its text joins the outer cell after a
  // space, and "next" is still the second cell.
  EXPECT_EQ(r.text, "outer inner\tnext");
}

TEST(DocxText, TextBoxParagraphsComeFirst) {
  const ExtractedText r = read("<w:p>" + run("around ") +
                               "<w:r><w:pict><v:textbox><w:txbxContent>" + para("in the box") +
                               "</w:txbxContent></v:textbox></w:pict></w:r>" + run("it", "<w:b/>") + "</w:p>");
  // The box sits between two runs of the outer paragraph. Its own paragraph is finished first, and
  // the outer one must still join "around " and "it" on one line, with the bold kept.
  EXPECT_EQ(r.text, "in the box\naround it");
  EXPECT_EQ(r.markdown, "in the box\naround **it**");
}

TEST(DocxText, OnlyTextElementsAreCollected) {
  const ExtractedText r = read(
      "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>PAGE \\* MERGEFORMAT</w:instrText></w:r>"
      "<w:r><w:t>7</w:t></w:r><w:del><w:r><w:delText>removed</w:delText></w:r></w:del>"
      "<w:r><w:t>&lt;ok&gt;&#x263A;&nbsp;</w:t><w:tab/><w:t>z</w:t></w:r></w:p>");
  // The field result 7 stays, while the field instruction and the deleted text are dropped.
  // Entities such as &lt; and &#x263A; are decoded, &nbsp; leaves nothing, and the tab element
  // becomes a tab.
  EXPECT_EQ(r.text, "7<ok>\xe2\x98\xba\tz");
}

TEST(DocxText, FurtherPartsFollowTheBody) {
  const ExtractedText r =
      read(para("body"), {{"word/footer1.xml", word_part("w:ftr", para("foot"))},
                          {"word/header2.xml", word_part("w:hdr", para("head2"))},
                          {"word/header10.xml", word_part("w:hdr", para("head10"))},
                          {"word/endnotes.xml", word_part("w:endnotes", para("end"))},
                          {"word/footnotes.xml", word_part("w:footnotes", para("fn"))},
                          {"word/header3.xml", "<w:hdr><broken></w:hdr>"}});
  // The order goes by kind of part: footnotes, endnotes, headers, footers, although the footer was
  // added first. header2 comes before header10, which sorting the names by bytes would reverse.
  // The malformed header3 is skipped without failing the document.
  EXPECT_EQ(r.text, "body\nfn\nend\nhead2\nhead10\nfoot");
  EXPECT_EQ(r.markdown, r.text);
  // A body without text: the header alone.
  EXPECT_EQ(read("", {{"word/header1.xml", word_part("w:hdr", para("only header"))}}).text, "only header");
}

TEST(DocxText, MetadataFromCoreProperties) {
  auto r = extract_docx_text(testing::docx_package(
      word_document(para("x")), {},
      {{"docProps/core.xml", "<cp:coreProperties><dc:title> T </dc:title><dc:creator>A</dc:creator></cp:coreProperties>"}}));
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->metadata.has_value());
  // Spaces around the title are trimmed.
  EXPECT_EQ(r->metadata->title, "T");
  EXPECT_EQ(r->metadata->author, "A");
  // Without core properties the metadata is absent, not present with empty fields.
  EXPECT_FALSE(read(para("x")).metadata.has_value());
}

TEST(DocxText, Errors) {
  auto missing = extract_docx_text(testing::office_zip({{"docProps/core.xml", "<c/>"}}));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().detail().starts_with("zip entry word/document.xml: ")) << missing.error().detail();
  // The structured slot's fallback reads a missing body as empty: the further parts still count.
  const std::string no_body =
      testing::office_zip({{"word/header1.xml", word_part("w:hdr", para("only header"))}});
  // Only BodyPart::kOptional allows this. The default, used just above, treats a missing body as
  // an error.
  EXPECT_EQ(extract_docx_text(no_body, ooxml::kPackageReadBudget, BodyPart::kOptional)->text, "only header");
  EXPECT_EQ(extract_docx_text(testing::office_zip({{"docProps/core.xml", "<c/>"}}), ooxml::kPackageReadBudget,
                              BodyPart::kOptional)
                .error()
                .kind(),
            Kind::kNoTextLayer);
  // Malformed XML in the body is an error, unlike in a header, where the part is merely left out.
  auto broken = extract_docx_text(testing::docx_package("<w:document><w:body></w:document>"));
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().detail().starts_with("xml parse error at ")) << broken.error().detail();
  // Well-formed but without text, so it has an error kind of its own and isn't returned as an
  // empty success.
  auto empty = extract_docx_text(testing::docx_package(word_document("<w:p/>")));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().kind(), Kind::kNoTextLayer);
  // 3 MiB of spaces against a budget of 1 MiB.
  auto bomb = extract_docx_text(testing::docx_package(word_document(std::string(3u << 20, ' '))), 1u << 20);
  ASSERT_FALSE(bomb.ok());
  EXPECT_EQ(bomb.error().kind(), Kind::kSizeLimitExceeded);
  auto garbage = extract_docx_text("garbage");
  ASSERT_FALSE(garbage.ok());
  EXPECT_TRUE(garbage.error().detail().starts_with("zip open: ")) << garbage.error().detail();
}

}  // namespace
}  // namespace vostrel::docx
