// The office body reader: paragraphs, headings, tables and spans, images as
// assets, limits; and the style-to-heading mapping.

#include "extractor/ooxml/body_reader.h"

#include <gtest/gtest.h>

#include "extractor/ooxml/heading_styles.h"
#include "extractor/ooxml/office_package_builder.h"

namespace vostrel::ooxml {
namespace {

using Kind = DocumentError::Kind;
using testing::para;

// A package with image parts, its archive, and a reading context.
class Body {
 public:
  // Adds a stub main part to the given parts, zips them and opens the archive on a span over
  // bytes_, so bytes_ must be filled first and left unchanged afterwards.
  explicit Body(std::vector<std::pair<std::string, std::string>> parts = {}, ExtractOptions options = {})
      : options_(options) {
    parts.emplace_back("word/document.xml", "<w:document/>");
    bytes_ = testing::office_zip(parts);
    archive_.emplace(std::move(*zip::Archive::open_memory(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size()))));
    doc = new_document();
  }
  // Adds one image relationship under the id that blip() names; external marks the target as lying
  // outside the package.
  void relate(std::string id, std::string target, bool external = false) {
    rels.insert(std::move(id), Relationship{std::move(target), "image", external});
  }
  DocResult<std::vector<Block>> read(std::string_view body) { return read_raw(testing::word_document(body)); }
  // Passes the text on without the document wrapper that read() adds, so a test can hand over a
  // part that is cut off.
  DocResult<std::vector<Block>> read_raw(std::string text) {
    // The context works on this object's members, which is why tests can inspect doc, images and
    // cells after a read. They are not reset, so a second read on the same Body adds to them.
    const BodyContext ctx{rels, *archive_, doc, images, options_, cells, budget};
    return read_body_blocks(std::move(text), ctx, styles);
  }
  std::vector<Block> blocks(std::string_view body) {
    auto r = read(body);
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(r.ok()) << r.error().to_string();
    return r.ok() ? std::move(*r) : std::vector<Block>();
  }
  // Renders each diagnostic as its code, plus "@" and the location if it has one, for example
  // "missing_image_resource@rId1". The order is that in which they were reported.
  std::vector<std::string> codes() const {
    std::vector<std::string> out;
    for (const Diagnostic& d : doc.diagnostics) out.push_back(d.code + (d.location ? "@" + *d.location : ""));
    return out;
  }

  Document doc;
  RelationshipMap rels;
  ImageResults images;
  // Running count of table cells charged, covered positions included.
  uint64_t cells = 0;
  // Expansion budget for reading image parts, 1048576 unless a test lowers it before reading.
  uint64_t budget = 1 << 20;
  // Not owned. When null, heading levels come from the style id alone.
  HeadingStyles* styles = nullptr;

 private:
  ExtractOptions options_;
  // Declared before archive_, so it is destroyed after the archive opened over it.
  std::string bytes_;
  // Optional because the archive can only be opened in the constructor body, once the zip bytes
  // exist.
  std::optional<zip::Archive> archive_;
};

// Returns a complete run, so it belongs between runs of a paragraph, not inside one.
std::string blip(std::string_view id) {
  return "<w:r><w:drawing><a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed=\"" + std::string(id) +
         "\"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></w:drawing></w:r>";
}

// The picture splits its paragraph: the text before it is closed as one block, the image becomes
// the second, and the text after it starts a third.
TEST(BodyReader, ImageKeepsItsPlaceBetweenTexts) {
  Body b({{"word/media/image1.png", testing::tiny_png(4, 3)}});
  b.relate("rId5", "word/media/image1.png");
  auto blocks = b.blocks("<w:p><w:r><w:t>Hello</w:t></w:r>" + blip("rId5") + "<w:r><w:t>world</w:t></w:r></w:p>");
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].kind, "paragraph");
  EXPECT_EQ(blocks[0].text, "Hello");
  EXPECT_EQ(blocks[1].kind, "image");
  ASSERT_EQ(blocks[1].inlines.size(), 1u);
  EXPECT_EQ(blocks[1].inlines[0].kind, "image");
  EXPECT_EQ(blocks[1].inlines[0].target, "rId5");
  ASSERT_EQ(b.doc.assets.size(), 1u);
  EXPECT_EQ(blocks[1].inlines[0].asset_id, b.doc.assets[0].id);
  EXPECT_EQ(b.doc.assets[0].width, 4u);
  EXPECT_EQ(blocks[2].text, "world");
  EXPECT_TRUE(b.doc.diagnostics.empty());
}

// Of the four paragraphs only two give blocks, as those without text are dropped. The w:tab inside
// w:pPr defines a tab stop and adds no character, while the one in the run gives "\t". Field
// instructions and deleted text are left out.
TEST(BodyReader, ParagraphTextTabsAndBreaks) {
  Body b;
  auto blocks = b.blocks(
      "<w:p/><w:p><w:r><w:t></w:t></w:r></w:p>"
      "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>"
      "<w:r><w:t>a</w:t><w:tab/><w:t xml:space=\"preserve\">b </w:t><w:br/><w:t>c</w:t></w:r>"
      "<w:r><w:instrText>PAGE</w:instrText><w:delText>old</w:delText></w:r></w:p>"
      "<w:p><w:r><w:t>R&amp;D&#160;&nbsp;x</w:t></w:r></w:p>");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].text, "a\tb \nc");
  // The numeric reference &#160; decodes to the bytes C2 A0. XML does not predefine &nbsp;, so it
  // is dropped and accounts for the single diagnostic.
  EXPECT_EQ(blocks[1].text, "R&D\xc2\xa0x");
  EXPECT_EQ(b.codes(), std::vector<std::string>{"unresolved_xml_entity"});
  // What is still open at the end of the part is dropped.
  auto cut = b.read_raw("<w:body><w:p><w:r><w:t>dropped");
  // Running out of input with elements open is no error, unlike the mismatched end tag in
  // MalformedXmlIsInvalidDocumentXml.
  ASSERT_TRUE(cut.ok());
  EXPECT_TRUE(cut->empty());
}

// A heading keeps the kind "paragraph" and differs only in heading_level. The subTitle placeholder
// gives level 2 to both paragraphs of its shape, and the level ends with the shape: "after" has 0.
TEST(BodyReader, HeadingsFromStylesAndPlaceholders) {
  Body b;
  auto blocks = b.blocks(
      "<w:p><w:pPr><w:pStyle w:val=\"Heading2\"/></w:pPr><w:r><w:t>H</w:t></w:r></w:p>"
      "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr><w:r><w:t>N</w:t></w:r></w:p>"
      "<p:sp><p:nvSpPr><p:nvPr><p:ph type=\"subTitle\"/></p:nvPr></p:nvSpPr>"
      "<p:txBody><a:p><a:r><a:t>S1</a:t></a:r></a:p><a:p><a:r><a:t>S2</a:t></a:r></a:p></p:txBody></p:sp>"
      "<a:p><a:r><a:t>after</a:t></a:r></a:p>");
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_EQ(blocks[0].kind, "paragraph");
  EXPECT_EQ(blocks[0].heading_level, 2);
  EXPECT_EQ(blocks[1].heading_level, 0);
  EXPECT_EQ(blocks[2].heading_level, 2);
  EXPECT_EQ(blocks[3].heading_level, 2);
  EXPECT_EQ(blocks[4].heading_level, 0);
}

// The text box sits inside an open paragraph, so the outer text gathered so far must be emitted
// before "box", or the order of the blocks would no longer follow the document.
TEST(BodyReader, NestedParagraphsBecomeTheirOwnBlocksInPlace) {
  Body b;
  auto blocks = b.blocks(
      "<w:p><w:r><w:t>before</w:t></w:r><w:r><w:txbxContent><w:p><w:r><w:t>box</w:t></w:r></w:p>"
      "</w:txbxContent></w:r><w:r><w:t>after</w:t></w:r></w:p>");
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].text, "before");
  EXPECT_EQ(blocks[1].text, "box");
  EXPECT_EQ(blocks[2].text, "after");
}

// Covers both span directions in one table: a gridSpan of 2 in the first row, and a vMerge that
// restarts in the second row and continues in the third, where a w:vMerge without a value means
// continue.
TEST(BodyReader, TablesWithSpans) {
  Body b;
  auto blocks = b.blocks(
      "<w:p><w:r><w:t>intro</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"2\"/></w:tcPr>"
      + para("wide") + para("second line") + "</w:tc></w:tr><w:tr><w:tc><w:tcPr><w:vMerge w:val=\"restart\"/></w:tcPr>"
      + para("a") + "</w:tc><w:tc>" + para("b") + "</w:tc></w:tr><w:tr><w:tc><w:tcPr><w:vMerge/></w:tcPr>"
      "<w:p/></w:tc><w:tc>" + para("d") + "</w:tc></w:tr></w:tbl>");
  ASSERT_EQ(blocks.size(), 2u);
  const Block& t = blocks[1];
  EXPECT_EQ(t.kind, "table");
  EXPECT_EQ(t.text, "");
  ASSERT_EQ(t.rows.size(), 3u);
  // The spanning cell keeps its span and an empty cell holds the column it covers.
  ASSERT_EQ(t.rows[0].size(), 2u);
  EXPECT_EQ(t.rows[0][0].colspan, 2u);
  // The paragraphs of a cell are joined with a newline in its text and also kept one by one in its
  // blocks.
  EXPECT_EQ(t.rows[0][0].text, "wide\nsecond line");
  ASSERT_EQ(t.rows[0][0].blocks.size(), 2u);
  EXPECT_EQ(t.rows[0][0].blocks[1].text, "second line");
  EXPECT_EQ(t.rows[0][1], BlockCell{});
  // The vertical merge is resolved: its first cell spans both rows.
  ASSERT_EQ(t.rows[1].size(), 2u);
  EXPECT_EQ(t.rows[1][0].rowspan, 2u);
  ASSERT_EQ(t.rows[2].size(), 2u);
  // The continuing cell is left as a default cell, so "d" keeps its column index 1.
  EXPECT_EQ(t.rows[2][0], BlockCell{});
  EXPECT_EQ(t.rows[2][1].text, "d");
  EXPECT_TRUE(b.codes().empty());
}

// Builds one w:tc with the given gridSpan; the wide parameter type lets tests write values up to
// and beyond 32 bits.
std::string cell_spanning(uint64_t span, std::string_view text = "x") {
  return "<w:tc><w:tcPr><w:gridSpan w:val=\"" + std::to_string(span) + "\"/></w:tcPr>" + para(text) + "</w:tc>";
}

TEST(BodyReader, WordSpansAreClampedToTheCapAndTheGrid) {
  struct Case {
    const char* name;
    std::string grid;  // w:tblGrid
    std::string row;   // the cells of the first row
    std::vector<uint32_t> colspans;  // of every cell of the row, padding included
  };
  const std::string three_cols = "<w:tblGrid><w:gridCol/><w:gridCol/><w:gridCol/></w:tblGrid>";
  // A span cut to the cap yields one spanning cell and kMaxCellSpan - 1 padding cells, each with a
  // colspan of 1.
  std::vector<uint32_t> capped(kMaxCellSpan, 1);
  capped[0] = kMaxCellSpan;
  // With three columns, a span of 5 starting at column 1 has two left and becomes 2, which with
  // its padding gives {1, 2, 1}. After a cell of span 3 the grid is full, so the next cell's span
  // of 2 falls to 1 but the cell itself is kept, giving {3, 1, 1, 1}.
  const Case cases[] = {
      {"zero is one", "", cell_spanning(0), {1}},
      {"huge is the cap", "", cell_spanning(4294967295), capped},
      {"past the grid", three_cols, cell_spanning(1) + cell_spanning(5), {1, 2, 1}},
      {"within the grid", three_cols, cell_spanning(2) + cell_spanning(1), {2, 1, 1}},
      {"cells past the grid keep one column", three_cols, cell_spanning(3) + cell_spanning(2), {3, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Body b;
    auto blocks = b.blocks("<w:tbl>" + c.grid + "<w:tr>" + c.row + "</w:tr></w:tbl>");
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_EQ(blocks[0].rows.size(), 1u);
    std::vector<uint32_t> spans;
    for (const BlockCell& cell : blocks[0].rows[0]) spans.push_back(cell.colspan);
    EXPECT_EQ(spans, c.colspans);
  }
}

TEST(BodyReader, HostileSpansStayWithinTheCellCharge) {
  // Each covered position is charged like a cell, so a few spanning cells
  // cannot make more cells than max_output_bytes allows.
  ExtractOptions options;
  // Room for 1500 cells: one span of 1000 fits, two together need 2000 and must fail.
  options.limits.max_output_bytes = kTableCellCharge * 1500;
  std::string row;
  for (int i = 0; i < 2; ++i) row += cell_spanning(1000);
  Body b({}, options);
  auto r = b.read("<w:tbl><w:tr>" + row + "</w:tr></w:tbl>");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), Kind::kSizeLimitExceeded);
  // The count may pass the limit by no more than one cell's span, which shows that reading stops
  // at the cell that crosses it.
  EXPECT_LE(b.cells, 1500u + 1000u);

  Body fits({}, options);
  auto one = fits.read("<w:tbl><w:tr>" + cell_spanning(1000) + "</w:tr></w:tbl>");
  ASSERT_TRUE(one.ok()) << one.error().to_string();
  EXPECT_EQ(one->at(0).rows.at(0).size(), 1000u);
  // The spanning cell and its 999 covered positions are charged alike.
  EXPECT_EQ(fits.cells, 1000u);
}

TEST(BodyReader, VerticalMergesSpanTheirRows) {
  // The four openings leave w:tc unclosed, so each use has to add its content and the end tag.
  const std::string restart = "<w:tc><w:tcPr><w:vMerge w:val=\"restart\"/></w:tcPr>";
  const std::string cont = "<w:tc><w:tcPr><w:vMerge w:val=\"continue\"/></w:tcPr>";
  const std::string wide_cont = "<w:tc><w:tcPr><w:gridSpan w:val=\"2\"/><w:vMerge/></w:tcPr>";
  const std::string wide_restart = "<w:tc><w:tcPr><w:gridSpan w:val=\"2\"/><w:vMerge w:val=\"restart\"/></w:tcPr>";
  Body b;
  // Three columns: "Year" runs down column 0 through rows 0 to 2, and "Q" covers columns 1 and 2
  // in rows 0 and 1. Row 2 ends the merge of "Q" with the plain cells "a" and "b".
  auto blocks = b.blocks(
      "<w:tbl><w:tr>" + restart + para("Year") + "</w:tc>" + wide_restart + para("Q") + "</w:tc></w:tr>"
      "<w:tr>" + cont + "<w:p/></w:tc>" + wide_cont + para("hidden") + "</w:tc></w:tr>"
      "<w:tr>" + cont + "<w:p/></w:tc><w:tc>" + para("a") + "</w:tc><w:tc>" + para("b") + "</w:tc></w:tr>"
      // A continuation with nothing to continue keeps its content.
      "<w:tr><w:tc>" + para("c") + "</w:tc><w:tc>" + para("d") + "</w:tc>" + cont + para("kept") + "</w:tc></w:tr>"
      "</w:tbl>");
  ASSERT_EQ(blocks.size(), 1u);
  const auto& rows = blocks[0].rows;
  ASSERT_EQ(rows.size(), 4u);
  // Each row holds one entry per grid column, padding included, so an index into a row is a column
  // number.
  for (const auto& row : rows) EXPECT_EQ(row.size(), 3u);
  EXPECT_EQ(rows[0][0].text, "Year");
  EXPECT_EQ(rows[0][0].rowspan, 3u);
  EXPECT_EQ(rows[0][1].text, "Q");
  EXPECT_EQ(rows[0][1].rowspan, 2u);
  EXPECT_EQ(rows[0][1].colspan, 2u);
  EXPECT_EQ(rows[0][2], BlockCell{});
  EXPECT_EQ(rows[1][0], BlockCell{});
  // A continued cell loses its content, here "hidden", both as text and as blocks, but keeps its
  // own colspan of 2.
  EXPECT_EQ(rows[1][1].text, "");
  EXPECT_TRUE(rows[1][1].blocks.empty());
  EXPECT_EQ(rows[1][1].colspan, 2u);
  EXPECT_EQ(rows[2][0], BlockCell{});
  EXPECT_EQ(rows[2][1].text, "a");
  EXPECT_EQ(rows[3][0].rowspan, 1u);
  // The cell above in column 2 is the plain "b", so there is no merge to join: the text is kept
  // and a diagnostic is reported.
  EXPECT_EQ(rows[3][2].text, "kept");
  EXPECT_EQ(b.codes(), std::vector<std::string>{"vertical_merge_coordinates_unavailable"});

  // A merge opened in a row whose cells were dropped (a row inside a row
  // starts afresh) is not continued.
  Body cut;
  // The inner row ends first and becomes rows[0] with "x". The outer row comes out empty as
  // rows[1], its cell "lost" gone, so "y" in rows[2] has no merge to continue.
  auto dropped = cut.blocks("<w:tbl><w:tr>" + restart + para("lost") + "</w:tc><w:tr><w:tc>" + para("x") +
                            "</w:tc></w:tr></w:tr><w:tr>" + cont + para("y") + "</w:tc></w:tr></w:tbl>");
  ASSERT_EQ(dropped.size(), 1u);
  ASSERT_EQ(dropped[0].rows.size(), 3u);
  EXPECT_EQ(dropped[0].rows[0].at(0).rowspan, 1u);
  EXPECT_TRUE(dropped[0].rows[1].empty());
  EXPECT_EQ(dropped[0].rows[2].at(0).text, "y");
  EXPECT_EQ(cut.codes(), std::vector<std::string>{"vertical_merge_coordinates_unavailable"});
}

TEST(BodyReader, ParagraphStylesResolveThroughTheStylesPart) {
  // Id "1" says nothing by itself and gets its level from the name "heading 1". Id "Heading3" is a
  // heading although its name is "Normal", so the id counts too. Id "2" is not in the part and
  // gives no level.
  HeadingStyles styles = HeadingStyles::parse(
      "<w:styles><w:style w:type=\"paragraph\" w:styleId=\"1\"><w:name w:val=\"heading 1\"/></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Heading3\"><w:name w:val=\"Normal\"/></w:style></w:styles>");
  Body b;
  // Body keeps only the pointer, so styles must outlive the read.
  b.styles = &styles;
  auto blocks = b.blocks(
      "<w:p><w:pPr><w:pStyle w:val=\"1\"/></w:pPr><w:r><w:t>one</w:t></w:r></w:p>"
      "<w:p><w:pPr><w:pStyle w:val=\"Heading3\"/></w:pPr><w:r><w:t>three</w:t></w:r></w:p>"
      "<w:p><w:pPr><w:pStyle w:val=\"2\"/></w:pPr><w:r><w:t>none</w:t></w:r></w:p>");
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].heading_level, 1);
  EXPECT_EQ(blocks[1].heading_level, 3);
  EXPECT_EQ(blocks[2].heading_level, 0);
}

// DrawingML gives spans as attributes of a:tc. The row keeps its three cells as written: no
// padding is added after the gridSpan of 3, unlike in Word tables.
TEST(BodyReader, DrawingTableSpanAttributes) {
  Body b;
  auto blocks = b.blocks(
      "<a:tbl><a:tr><a:tc rowSpan=\"2\" gridSpan=\"3\"><a:txBody><a:p><a:r><a:t>x</a:t></a:r></a:p></a:txBody></a:tc>"
      "<a:tc gridSpan=\"x\"/><a:tc rowSpan=\"+4\" gridSpan=\"4294967296\"/></a:tr></a:tbl><p:grpSp/>");
  ASSERT_EQ(blocks.size(), 1u);
  ASSERT_EQ(blocks[0].rows.at(0).size(), 3u);
  EXPECT_EQ(blocks[0].rows[0][0].rowspan, 2u);
  EXPECT_EQ(blocks[0].rows[0][0].colspan, 3u);
  // A value that is no number falls back to 1, and so does 4294967296 below, which is one more
  // than 32 bits hold.
  EXPECT_EQ(blocks[0].rows[0][1].colspan, 1u);
  EXPECT_EQ(blocks[0].rows[0][2].rowspan, 4u);
  EXPECT_EQ(blocks[0].rows[0][2].colspan, 1u);
  // The p:grpSp element yields a diagnostic but no block.
  EXPECT_EQ(b.codes(), std::vector<std::string>{"group_transform_unavailable"});
}

// A table inside a cell fails the whole read instead of being flattened or skipped.
TEST(BodyReader, NestedTableIsRefused) {
  Body b;
  auto r = b.read("<w:tbl><w:tr><w:tc><w:tbl><w:tr><w:tc>" + para("in") + "</w:tc></w:tr></w:tbl></w:tc></w:tr></w:tbl>");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().detail(), "nested_table_structure_unavailable");
}

TEST(BodyReader, MalformedXmlIsInvalidDocumentXml) {
  Body b;
  auto r = b.read("<w:p><w:r></w:p>");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().detail(), "invalid_document_xml");
}

// Assets follow the target part, not the relationship id: rId1 and rId2 name the same part, so
// three uses in two paragraphs share one asset. Neither paragraph has text, so only the three
// image blocks come out.
TEST(BodyReader, OneAssetForAnImageUsedThreeTimes) {
  Body b({{"word/media/image1.png", testing::tiny_png(2, 2)}});
  b.relate("rId1", "word/media/image1.png");
  b.relate("rId2", "word/media/image1.png");
  auto blocks = b.blocks("<w:p>" + blip("rId1") + blip("rId2") + "</w:p><w:p>" + blip("rId1") + "</w:p>");
  ASSERT_EQ(blocks.size(), 3u);
  ASSERT_EQ(b.doc.assets.size(), 1u);
  for (const Block& block : blocks) EXPECT_EQ(block.inlines.at(0).asset_id, b.doc.assets[0].id);
}

TEST(BodyReader, MissingAndExternalImagesStayVisible) {
  Body b;
  b.relate("rId1", "word/media/gone.png");
  b.relate("rId2", "word/media/gone.png");
  b.relate("rId3", "https://example.com/x.png", true);
  auto blocks = b.blocks("<w:p>" + blip("rId1") + blip("rId2") + blip("rId3") + blip("rId9") +
                         "<a:blip/></w:p>");
  // Five blips give four blocks: the last has no r:embed and leaves neither a block nor a
  // diagnostic.
  ASSERT_EQ(blocks.size(), 4u);
  for (const Block& block : blocks) {
    EXPECT_EQ(block.kind, "image");
    EXPECT_FALSE(block.inlines.at(0).asset_id.has_value());
  }
  EXPECT_EQ(b.codes(), (std::vector<std::string>{"missing_image_resource@rId1", "missing_image_resource@rId2",
                                                 "external_image_not_fetched@rId3",
                                                 "missing_image_relationship@rId9"}));
  // rId1 and rId2 share the one entry for their common target; the external image and the unknown
  // id rId9 add none.
  EXPECT_EQ(b.images.size(), 1u);
}

TEST(BodyReader, RefusedImageRepeatsItsDiagnostic) {
  ExtractOptions tight;
  // The 100 by 100 picture has 10000 pixels, far over this limit of 10.
  tight.limits.max_image_pixels = 10;
  Body b({{"word/media/big.png", testing::tiny_png(100, 100)}, {"word/media/junk.bin", "not an image"}}, tight);
  b.relate("rId1", "word/media/big.png");
  b.relate("rId2", "word/media/big.png");
  b.relate("rId3", "word/media/junk.bin");
  auto blocks = b.blocks("<w:p>" + blip("rId1") + blip("rId2") + blip("rId3") + "</w:p>");
  ASSERT_EQ(blocks.size(), 3u);
  ASSERT_EQ(b.doc.diagnostics.size(), 3u);
  EXPECT_EQ(b.doc.diagnostics[0].code, "image_pixel_limit_exceeded");
  // Compares the whole diagnostic, not just its code: the second use reports the same refusal
  // again, though its relationship id differs.
  EXPECT_EQ(b.doc.diagnostics[1], b.doc.diagnostics[0]);
  EXPECT_EQ(b.doc.diagnostics[2].code, "unsupported_or_damaged_image");
  // A damaged picture is still kept as an asset.
  EXPECT_TRUE(blocks[2].inlines[0].asset_id.has_value());
}

TEST(BodyReader, ImageOverTheAssetBytesIsNotReadWhole) {
  ExtractOptions tight;
  tight.limits.max_asset_bytes = 1000;
  // The zeros appended to the small PNG bring the part to more than 5000 bytes, well over the
  // limit of 1000.
  std::string big = testing::tiny_png(2, 2) + std::string(5000, '\0');
  Body b({{"word/media/big.png", big}}, tight);
  b.relate("rId1", "word/media/big.png");
  auto blocks = b.blocks("<w:p>" + blip("rId1") + blip("rId1") + "</w:p>");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_TRUE(b.doc.assets.empty());
  // Going over the asset limit costs only the asset: both image blocks stay, and each use reports
  // the diagnostic.
  EXPECT_EQ(b.codes(), (std::vector<std::string>{"asset_budget_exceeded", "asset_budget_exceeded"}));
  // Past the document's expansion budget an image fails the document.
  Body c({{"word/media/big.png", big}});
  c.relate("rId1", "word/media/big.png");
  // Less than the size of the part, so the read has to fail with an error instead of a diagnostic.
  c.budget = 100;
  auto r = c.read("<w:p>" + blip("rId1") + "</w:p>");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), Kind::kSizeLimitExceeded);
}

// Each scope uses a fresh Body, because the counts carry over from one read to the next.
TEST(BodyReader, LimitsStopEarly) {
  ExtractOptions few;
  few.limits.max_blocks = 3;
  {
    Body b({}, few);
    // The limit is inclusive: exactly three blocks pass, a fourth does not.
    EXPECT_TRUE(b.read(para("1") + para("2") + para("3")).ok());
  }
  {
    Body b({}, few);
    auto r = b.read(para("1") + para("2") + para("3") + para("4"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), Kind::kSizeLimitExceeded);
  }
  {
    // Blocks inside cells count too.
    Body b({}, few);
    // Three paragraphs alone would fit; the table holding them is the fourth block.
    auto r = b.read("<w:tbl><w:tr><w:tc>" + para("1") + para("2") + para("3") + "</w:tc></w:tr></w:tbl>");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), Kind::kSizeLimitExceeded);
  }
  {
    // Open paragraphs are held to the block limit as they nest.
    Body b({}, few);
    // None of these paragraphs is closed or has text, so a check made only on finished blocks
    // would not catch them.
    auto r = b.read("<w:p><w:p><w:p><w:p>");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), Kind::kSizeLimitExceeded);
  }
  ExtractOptions small_output;
  small_output.limits.max_output_bytes = 56 * 2;
  Body b({}, small_output);
  auto r = b.read("<w:tbl><w:tr><w:tc/><w:tc/></w:tr></w:tbl><w:tbl><w:tr><w:tc/></w:tr></w:tbl>");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), Kind::kSizeLimitExceeded);
  // The charge runs across tables: two cells in the first and one in the second. The count is
  // raised before the limit is tested, so it includes the cell that failed.
  EXPECT_EQ(b.cells, 3u);
}

// Accepts digits with an optional plus sign; a missing, empty, negative, space-led or too large
// value gives 1. Zero is returned as 0, and it is the table reader that turns it into a span of 1.
TEST(BodyReader, ParseSpan) {
  EXPECT_EQ(parse_span(std::nullopt), 1u);
  EXPECT_EQ(parse_span("3"), 3u);
  EXPECT_EQ(parse_span("+7"), 7u);
  EXPECT_EQ(parse_span("0"), 0u);
  EXPECT_EQ(parse_span("4294967295"), 4294967295u);
  EXPECT_EQ(parse_span("4294967296"), 1u);
  EXPECT_EQ(parse_span("-2"), 1u);
  EXPECT_EQ(parse_span(" 2"), 1u);
  EXPECT_EQ(parse_span(""), 1u);
}

TEST(HeadingLevelFromStyle, Table) {
  struct Case {
    const char* style;
    int level;  // 0: none
  };
  // Matching ignores case and surplus space, and takes a space, a plus sign or a no-break space
  // before the number. Levels 1 to 6 count, with leading zeros allowed. The no-break space literal
  // is split before "6" because a hex escape would otherwise take in that digit.
  const Case cases[] = {
      {"Heading1", 1}, {"heading 2", 2},   {"HEADING+3", 3}, {"heading7", 0},  {"Heading1Char", 0},
      {"Title", 1},    {"Subtitle", 2},    {"Normal", 0},    {"heading", 0},   {"heading\xc2\xa0" "6", 6},
      {"heading 0", 0}, {"heading256", 0}, {"heading006", 6}, {"TITLE", 1},     {"Heading 1 ", 1},
  };
  for (const Case& c : cases) {
    const std::optional<uint8_t> got = heading_level_from_style(c.style);
    EXPECT_EQ(got.value_or(0), c.level) << c.style;
  }
}

}  // namespace
}  // namespace vostrel::ooxml
