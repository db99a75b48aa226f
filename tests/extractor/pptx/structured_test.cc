// The structured reading over small built decks: units, blocks in reading
// order, titles, tables, notes, layouts, theme and the design records.

#include <gtest/gtest.h>

#include "extractor/ooxml/structured.h"
#include "extractor/pptx/pptx_builder.h"
#include "extractor/pptx/pptx_extractor.h"
#include "extractor/pptx/structured_pptx.h"
#include "util/json_writer.h"

namespace vostrel::pptx {
namespace {

using testing::Box;
using testing::DeckSpec;
using testing::SlideSpec;
using Kind = DocumentError::Kind;

// Goes through the project's own writer, so the expected strings also pin key order and number
// format, such as 0.0 or -0.0.
std::string json_text(const json::Value& v) {
  std::string out;
  json::StringSink sink{out};
  json::Writer<json::StringSink> w(sink);
  w.value(v);
  return out;
}

// Takes the public entry point, where a failed structured reading may be replaced by the plain
// text one. Tests use it to see the fallback, or to show that an error gets past it.
DocResult<Document> structured(const std::string& bytes, const ExtractOptions& options = {}) {
  return PptxExtractor().extract_structured(bytes, "deck.pptx", options);
}

// The structured reading without the plain fallback, so its errors show.
DocResult<Document> strict(const std::string& bytes, const ExtractOptions& options = {}) {
  // The branch is a local passed by address, which is enough because it outlives the call below.
  const ooxml::PresentationBranch branch = [](const zip::Archive& a, Document d, const ExtractOptions& o) {
    return extract_structured_pptx(a, std::move(d), o);
  };
  return ooxml::extract_structured_ooxml(bytes, &branch, options);
}

// Keeps the block order, so one comparison checks the order, number and content of the blocks.
std::vector<std::string> texts(const std::vector<Block>& blocks) {
  std::vector<std::string> out;
  for (const Block& b : blocks) out.push_back(b.text);
  return out;
}

// Asks for exactly one diagnostic, so a fallback that brought further messages along would not
// count.
bool fell_back(const Document& doc) {
  return doc.diagnostics.size() == 1 && doc.diagnostics[0].code == "ooxml_structure_fallback";
}

TEST(StructuredPptx, SlidesInPresentationOrderWithDesignRecords) {
  DeckSpec deck;
  deck.theme = testing::default_theme();
  deck.core = "<cp:coreProperties xmlns:cp='c' xmlns:dc='d'><dc:title>Deck</dc:title></cp:coreProperties>";
  deck.slides.push_back(SlideSpec{testing::sp(Box{0, 0, 100, 100}, testing::text_body({"Quarterly", "Results"}, 4400),
                                              "type=\"title\"") +
                                      testing::text_box(Box{0, 3000000, 100, 100}, "Body text")});
  deck.slides.push_back(SlideSpec{testing::text_box(Box{0, 3000000, 100, 100}, "Second")});
  auto doc = structured(testing::build_deck(deck));
  ASSERT_TRUE(doc.ok()) << doc.error().to_string();
  EXPECT_TRUE(doc->diagnostics.empty());
  EXPECT_EQ(doc->parser, "ooxml_relationships");
  EXPECT_EQ(doc->capabilities, (std::vector<std::string>{"text", "markdown", "table_cells", "images",
                                                         "image_references", "notes", "slides", "design"}));
  ASSERT_TRUE(doc->metadata);
  EXPECT_EQ(doc->metadata->title, "Deck");
  ASSERT_EQ(doc->units.size(), 2u);
  const Unit& first = doc->units[0];
  EXPECT_EQ(first.id, "slide-1");
  EXPECT_EQ(first.kind, "slide");
  EXPECT_EQ(first.index, 1u);
  ASSERT_EQ(first.blocks.size(), 2u);
  // The two paragraphs of a title are joined by a space, while other text shapes keep a line break
  // between theirs.
  EXPECT_EQ(first.blocks[0].text, "Quarterly Results");
  EXPECT_EQ(first.blocks[0].heading_level, 1);
  EXPECT_EQ(first.blocks[1].text, "Body text");
  EXPECT_EQ(doc->units[1].id, "slide-2");

  ASSERT_TRUE(first.design);
  // Characters are counted without white space: 9 + 7 for the title and 4 + 4 for the body make
  // 24. Millimetres are EMU / 36000 to one decimal, so 12192000 gives 338.7. A box of 100 EMU is
  // too small a share of the slide to show, hence the ratios of 0.0. The font size of 4400 becomes
  // 44.0 points.
  EXPECT_EQ(json_text(*first.design),
            "{\"char_count\":24,\"fill_colors\":{},\"font_colors\":{},\"fonts\":{\"ea\":{},\"latin\":{}},"
            "\"layout\":\"Title Slide\",\"shape_counts\":{\"auto_shape\":0,\"chart\":0,\"connector\":0,"
            "\"freeform\":0,\"group\":0,\"other\":0,\"picture\":0,\"placeholder\":1,\"table\":0,\"text_box\":1},"
            "\"slide_size\":{\"height_emu\":6858000,\"height_mm\":190.5,\"orientation\":\"landscape\","
            "\"width_emu\":12192000,\"width_mm\":338.7},\"tables\":[],\"text_shape_count\":2,\"title\":"
            "{\"box_emu\":[0,0,100,100],\"box_ratio\":[0.0,0.0,0.0,0.0],\"font_pt\":44.0,\"source\":\"placeholder\","
            "\"text\":\"Quarterly Results\"}}");
  ASSERT_TRUE(doc->design);
  // Neither slide sets a layout, and the default of SlideSpec gives both the same one, hence a
  // usage of 2.
  EXPECT_EQ(json_text(*doc->design),
            "{\"layout_usage\":{\"Title Slide\":2},\"layouts\":[\"Title Slide\"],\"slide_count\":2,\"slide_size\":"
            "{\"height_emu\":6858000,\"height_mm\":190.5,\"orientation\":\"landscape\",\"width_emu\":12192000,"
            "\"width_mm\":338.7},\"theme\":{\"color_scheme\":\"C1\",\"colors\":{\"accent1\":\"#4F81BD\",\"dk1\":"
            "\"#000000\",\"dk2\":null},\"fonts\":{\"major\":{\"ea\":null,\"hang\":\"F3\",\"latin\":\"F1\"}},"
            "\"name\":\"T1\"}}");
  EXPECT_NE(doc->markdown.find("## Slide 1"), std::string::npos);
  EXPECT_NE(doc->markdown.find("Quarterly Results"), std::string::npos);
}

TEST(StructuredPptx, SlideSizeRecords) {
  // Ties round to the even digit: 9000 / 36000 = 0.25 gives 0.2, and 1800 / 36000 = 0.05 gives
  // 0.0. Equal sides count as landscape. A width of -5 is less than 0, so that row is portrait,
  // and its millimetres round to zero but keep the sign.
  const std::vector<std::tuple<int64_t, int64_t, std::string>> cases = {
      {0, 0, R"({"height_emu":0,"height_mm":0.0,"orientation":"landscape","width_emu":0,"width_mm":0.0})"},
      {36000, 72000, R"({"height_emu":72000,"height_mm":2.0,"orientation":"portrait","width_emu":36000,"width_mm":1.0})"},
      {72000, 36000, R"({"height_emu":36000,"height_mm":1.0,"orientation":"landscape","width_emu":72000,"width_mm":2.0})"},
      {9000, 1800, R"({"height_emu":1800,"height_mm":0.0,"orientation":"landscape","width_emu":9000,"width_mm":0.2})"},
      {-5, 0, R"({"height_emu":0,"height_mm":0.0,"orientation":"portrait","width_emu":-5,"width_mm":-0.0})"},
  };
  for (const auto& [w, h, want] : cases) EXPECT_EQ(json_text(slide_size_record(w, h)), want) << w << "x" << h;
}

TEST(StructuredPptx, SlideSizeAttributes) {
  // A missing element, a value that is not a number and one too large for 64 bits all give 0; the
  // large one is not cut to the maximum. A leading plus sign is accepted.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\"width_emu\":0"},
      {"<p:sldSz cx=\"abc\" cy=\"99999999999999999999\"/>", "\"height_emu\":0"},
      {"<p:sldSz cx=\"+36000\" cy=\"-1\"/>", "\"width_emu\":36000"},
  };
  for (const auto& [element, want] : cases) {
    DeckSpec deck;
    deck.slide_size = element;
    auto doc = strict(testing::build_deck(deck));
    ASSERT_TRUE(doc.ok()) << element;
    EXPECT_NE(json_text(doc->design->as_object().at("slide_size")).find(want), std::string::npos) << element;
  }
}

TEST(StructuredPptx, PresentationWithoutSlides) {
  // A deck without slides succeeds here and still gets a design record, whereas the plain text
  // reading reports a missing text layer for such a package.
  auto doc = strict(testing::build_deck(DeckSpec{}));
  ASSERT_TRUE(doc.ok());
  EXPECT_TRUE(doc->units.empty());
  EXPECT_EQ(json_text(doc->design->as_object().at("slide_count")), "0");
  EXPECT_EQ(json_text(doc->design->as_object().at("layout_usage")), "{}");
}

TEST(StructuredPptx, SlideListOrderRepeatsAndPlacement) {
  DeckSpec deck;
  deck.slides = {SlideSpec{testing::text_box(Box{}, "one")}, SlideSpec{testing::text_box(Box{}, "two")}};
  const std::string masters =
      "<p:sldMasterIdLst><p:sldMasterId id=\"2147483648\" r:id=\"rIdM\"/></p:sldMasterIdLst>";
  deck.presentation = testing::pml_part(
      "p:presentation", masters +
                            "<p:sldIdLst><p:sldId id=\"1\" r:id=\"rIdS2\"/><p:sldId id=\"2\" r:id=\"rIdS1\"/>"
                            "<p:sldId id=\"3\" r:id=\"rIdS2\"/></p:sldIdLst>");
  auto doc = strict(testing::build_deck(deck));
  ASSERT_TRUE(doc.ok());
  ASSERT_EQ(doc->units.size(), 2u);
  EXPECT_EQ(doc->units[0].blocks[0].text, "two");
  // Ids follow the position in the list, so the deck's second slide becomes slide-1. The third
  // entry names rIdS2 again and adds no unit.
  EXPECT_EQ(doc->units[0].id, "slide-1");
  EXPECT_EQ(doc->units[1].blocks[0].text, "one");

  // A list that is not a direct child of the presentation element is not found.
  deck.presentation = testing::pml_part(
      "p:presentation", masters + "<p:wrap><p:sldIdLst><p:sldId id=\"1\" r:id=\"rIdS1\"/></p:sldIdLst></p:wrap>");
  doc = strict(testing::build_deck(deck));
  ASSERT_TRUE(doc.ok());
  EXPECT_TRUE(doc->units.empty());
}

TEST(StructuredPptx, BrokenSlideListsFallBackToPlainText) {
  // The first entry has no relationship id at all; the second has one that no relationship
  // defines. The two cases carry different details.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<p:sldId id=\"256\"/>", "missing_slide_reference"},
      {"<p:sldId id=\"256\" r:id=\"rIdNone\"/>", "missing_slide_relationship"},
  };
  for (const auto& [entry, detail] : cases) {
    DeckSpec deck;
    deck.slides = {SlideSpec{testing::text_box(Box{}, "kept text")}};
    deck.presentation = testing::pml_part("p:presentation", "<p:sldIdLst>" + entry + "</p:sldIdLst>");
    const std::string bytes = testing::build_deck(deck);
    // The same bytes are read twice: strict() shows the error itself, structured() what a caller
    // gets in its place.
    auto failed = strict(bytes);
    ASSERT_FALSE(failed.ok()) << entry;
    EXPECT_EQ(failed.error().detail(), detail) << entry;
    auto doc = structured(bytes);
    ASSERT_TRUE(doc.ok()) << entry;
    EXPECT_TRUE(fell_back(*doc));
    // The plain reading can do without a usable slide list, since it turns to the slide parts
    // found in the archive, so the text is kept.
    EXPECT_EQ(doc->plain_text, "kept text");
  }
}

TEST(StructuredPptx, ExternalSlideRelationshipIsMissing) {
  // The two packages differ only in the external flag, and the target part is present in both. The
  // first expectation shows that the package reads well otherwise, so the failure comes from the
  // flag.
  auto archive_deck = [](bool external) {
    std::vector<std::pair<std::string, std::string>> parts = {
        {"ppt/presentation.xml",
         testing::pml_part("p:presentation", "<p:sldIdLst><p:sldId id=\"256\" r:id=\"rId1\"/></p:sldIdLst>")},
        {"ppt/_rels/presentation.xml.rels",
         testing::relationships_part({{"rId1", "slide", "slides/slide1.xml", external}})},
        {"ppt/slides/slide1.xml", testing::pml_part("p:sld", testing::shape_tree(testing::text_box(Box{}, "s")))}};
    return testing::office_zip(parts);
  };
  EXPECT_TRUE(strict(archive_deck(false)).ok());
  auto failed = strict(archive_deck(true));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().detail(), "missing_slide_relationship");
}

TEST(StructuredPptx, MalformedSlideGivesTheFallback) {
  DeckSpec deck;
  deck.slides = {SlideSpec{testing::text_box(Box{}, "fine")}, SlideSpec{}};
  // Cut short: the plain reading takes what is there, the tree refuses it.
  deck.slides[1].xml = "<p:sld " + std::string(testing::kPresentationNamespaces) +
                       "><p:cSld><p:spTree>" + testing::text_box(Box{}, "cut") + "</p:spTree>";
  // The p:cSld and p:sld elements are left open, which the part tree does not accept.
  auto failed = strict(testing::build_deck(deck));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().detail(), "invalid_pptx_xml");
  auto doc = structured(testing::build_deck(deck));
  ASSERT_TRUE(doc.ok()) << doc.error().to_string();
  EXPECT_TRUE(fell_back(*doc));
  EXPECT_EQ(doc->status, "partial");
  ASSERT_EQ(doc->units.size(), 1u);
  // The fallback has no slide structure to offer: the whole text sits in one unit for the
  // document, and the status tells callers that the result is partial.
  EXPECT_EQ(doc->units[0].id, "document-1");
  EXPECT_EQ(doc->plain_text, "fine\n\ncut");

  // Markup the plain reading refuses as well leaves the parser error for the driver.
  deck.slides[1].xml = testing::pml_part("p:sld", "<p:cSld><p:spTree></p:cSld>");
  // Here p:cSld is closed while p:spTree is still open. With both readings failing there is no
  // document to return, only the error.
  auto refused = structured(testing::build_deck(deck));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), Kind::kNativeParserError);
}

TEST(StructuredPptx, BlockTotalAcrossSlidesFailsWithoutFallback) {
  DeckSpec deck;
  for (int i = 0; i < 3; ++i) deck.slides.push_back(SlideSpec{testing::text_box(Box{}, "a") + testing::text_box(Box{0, 9000000}, "b")});
  ExtractOptions options;
  options.limits.max_blocks = 5;  // each slide holds two, three slides hold six
  auto doc = structured(testing::build_deck(deck), options);
  // A size error is passed on even through structured(); falling back to plain text would let an
  // input go round the limit.
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error().kind(), Kind::kSizeLimitExceeded);
  options.limits.max_blocks = 6;
  // Six blocks under a limit of six pass, so the limit itself is allowed.
  EXPECT_TRUE(structured(testing::build_deck(deck), options).ok());
}

TEST(StructuredPptx, NotesCountTowardsTheBlockTotal) {
  DeckSpec deck;
  SlideSpec slide{testing::text_box(Box{}, "a")};
  slide.notes = testing::sp(Box{}, testing::text_body({"speaker"}), "type=\"body\" idx=\"1\"");
  deck.slides = {slide};
  ExtractOptions options;
  // The slide gives one block and its notes another. The total of two is over the limit, though
  // neither part is by itself.
  options.limits.max_blocks = 1;
  auto doc = strict(testing::build_deck(deck), options);
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error().kind(), Kind::kSizeLimitExceeded);
}

TEST(StructuredPptx, ShapeLimitSpansSlides) {
  DeckSpec deck;
  deck.slides = {SlideSpec{testing::text_box(Box{}, "a") + testing::text_box(Box{}, "b")},
                 SlideSpec{testing::text_box(Box{}, "c")}};
  ExtractOptions options;
  // Neither slide exceeds two shapes alone. The third shape, on the second slide, does, so the
  // count has to carry over from slide to slide.
  options.limits.max_blocks = 2;
  auto doc = strict(testing::build_deck(deck), options);
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error().kind(), Kind::kSizeLimitExceeded);
}

TEST(StructuredPptx, ReadingOrderRowsAndGroups) {
  // Height 6858000: tops within 137160 EMU share a row.
  const std::string shapes = testing::text_box(Box{5000000, 1000100, 10, 10}, "right, a little higher") +
                             testing::text_box(Box{100, 1100000, 10, 10}, "left") +
                             testing::text_box(Box{100, 1300000, 10, 10}, "below") +
                             testing::group(Box{0, 500000, 100, 100}, Box{0, 0, 100, 100},
                                            testing::text_box(Box{50, 0, 1, 1}, "g2") +
                                                testing::text_box(Box{0, 0, 1, 1}, "g1"));
  DeckSpec deck;
  deck.slides = {SlideSpec{shapes}};
  auto doc = strict(testing::build_deck(deck));
  ASSERT_TRUE(doc.ok());
  // The highest text of the upper quarter is the heuristic title, so it leads and is not repeated.
  EXPECT_EQ(texts(doc->units[0].blocks),
            (std::vector<std::string>{"right, a little higher", "g1", "g2", "left", "below"}));
  // A title placeholder leads wherever it stands, here near the bottom of the slide. With it
  // present no title is guessed, so the text that led before goes back to its place in the rows.
  deck.slides[0].shapes += testing::sp(Box{0, 6000000, 1, 1}, testing::text_body({"Real"}), "type=\"title\"");
  doc = strict(testing::build_deck(deck));
  ASSERT_TRUE(doc.ok());
  // "left" and "right, a little higher" are 99900 EMU apart, which is one row, so x decides: 100
  // before 5000000. "below" is 200000 under "left" and starts a new row.
  EXPECT_EQ(texts(doc->units[0].blocks),
            (std::vector<std::string>{"Real", "g1", "g2", "left", "right, a little higher", "below"}));
  // Shapes inside groups are counted as well as the group: three text boxes outside and two inside
  // make 5.
  EXPECT_EQ(json_text(doc->units[0].design->as_object().at("shape_counts")),
            "{\"auto_shape\":0,\"chart\":0,\"connector\":0,\"freeform\":0,\"group\":1,\"other\":0,\"picture\":0,"
            "\"placeholder\":1,\"table\":0,\"text_box\":5}");
  // Five text boxes and the title placeholder; the group itself does not count as a text shape.
  EXPECT_EQ(json_text(doc->units[0].design->as_object().at("text_shape_count")), "6");
}

TEST(StructuredPptx, ZeroHeightSlideRowsAreOneEmuHigh) {
  DeckSpec deck;
  // A row height worked out from this slide height would be 0, so it is held at a minimum of 1.
  deck.slide_size = "<p:sldSz cx=\"100\" cy=\"0\"/>";
  deck.slides = {SlideSpec{testing::text_box(Box{50, 1, 1, 1}, "b") + testing::text_box(Box{60, 2, 1, 1}, "c") +
                           testing::text_box(Box{90, 0, 1, 1}, "a")}};
  auto doc = strict(testing::build_deck(deck));
  ASSERT_TRUE(doc.ok());
  // a (y 0) and b (y 1) share a row and go by x; c (y 2) is two EMU below a.
  EXPECT_EQ(texts(doc->units[0].blocks), (std::vector<std::string>{"b", "a", "c"}));
}

TEST(StructuredPptx, SubtitlesPicturesAndTitleOnce) {
  const std::string png = testing::tiny_png(4, 4);
  DeckSpec deck;
  // Five shapes give six blocks, because the third one carries both a text body and an image
  // reference and so yields a text block followed by an image block.
  SlideSpec slide{testing::sp(Box{0, 0, 10, 10}, testing::text_body({"Title"}), "type=\"ctrTitle\"") +
                  testing::sp(Box{0, 1000000, 10, 10}, testing::text_body({"Sub", "line"}), "type=\"subTitle\" idx=\"1\"") +
                  testing::sp(Box{0, 2000000, 10, 10},
                              "<p:txBody><a:p><a:r><a:t>caption</a:t></a:r></a:p></p:txBody><a:blip r:embed=\"rIdI\"/>") +
                  testing::picture(Box{0, 3000000, 10, 10}, "rIdI") + testing::picture(Box{0, 4000000, 10, 10}, "rIdGone")};
  slide.rels = {{"rIdI", "image", "../media/image1.png"}};
  deck.slides = {slide};
  deck.extra_parts = {{"ppt/media/image1.png", png}};
  auto doc = strict(testing::build_deck(deck));
  ASSERT_TRUE(doc.ok()) << doc.error().to_string();
  const auto& blocks = doc->units[0].blocks;
  ASSERT_EQ(blocks.size(), 6u);
  EXPECT_EQ(blocks[0].text, "Title");
  EXPECT_EQ(blocks[0].heading_level, 1);
  // Paragraphs of a subtitle stay on separate lines, unlike those of a title.
  EXPECT_EQ(blocks[1].text, "Sub\nline");
  EXPECT_EQ(blocks[1].heading_level, 2);
  EXPECT_EQ(blocks[2].text, "caption");
  EXPECT_EQ(blocks[3].kind, "image");
  EXPECT_EQ(blocks[4].kind, "image");
  // Two references to one media part share an asset, so the image is stored once.
  EXPECT_EQ(blocks[3].inlines[0].asset_id, blocks[4].inlines[0].asset_id);
  EXPECT_EQ(blocks[5].kind, "image");
  // A picture whose relationship is missing keeps its place as an image block without an asset.
  // The loss is reported as a diagnostic and does not fail the reading.
  EXPECT_FALSE(blocks[5].inlines[0].asset_id);
  EXPECT_EQ(doc->assets.size(), 1u);
  ASSERT_EQ(doc->diagnostics.size(), 1u);
  EXPECT_EQ(doc->diagnostics[0].code, "missing_image_relationship");
  EXPECT_EQ(doc->diagnostics[0].location, "rIdGone");
}

TEST(StructuredPptx, MergedCellsAreEmptied) {
  // Each row covers one side of the merge flags: a horizontal merge, a vertical merge written as
  // "true", and the values "0" and "false", which leave a cell as it is.
  const std::string table = testing::table_frame(
      Box{}, {testing::cell("wide", "gridSpan=\"2\"") + testing::cell("hidden", "hMerge=\"1\"") +
                  testing::cell("tall", "rowSpan=\"2\""),
              testing::cell("x") + testing::cell("y") + testing::cell("under", "vMerge=\"true\""),
              testing::cell("p", "vMerge=\"0\"") + testing::cell("q", "hMerge=\"false\"") + testing::cell("r")});
  DeckSpec deck;
  deck.slides = {SlideSpec{table}};
  auto doc = strict(testing::build_deck(deck));
  ASSERT_TRUE(doc.ok());
  ASSERT_EQ(doc->units[0].blocks.size(), 1u);
  const Block& t = doc->units[0].blocks[0];
  ASSERT_EQ(t.kind, "table");
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_EQ(t.rows[0][0].text, "wide");
  EXPECT_EQ(t.rows[0][0].colspan, 2u);
  // A cell covered by a merge loses its text but keeps its slot, so the column indexes of later
  // cells hold: "tall" is still at index 2.
  EXPECT_EQ(t.rows[0][1].text, "");
  EXPECT_TRUE(t.rows[0][1].blocks.empty());
  EXPECT_EQ(t.rows[0][2].rowspan, 2u);
  EXPECT_EQ(t.rows[1][2].text, "");
  EXPECT_EQ(t.rows[1][0].text, "x");
  EXPECT_EQ(t.rows[2][0].text, "p");
  EXPECT_EQ(t.rows[2][1].text, "q");
  // Covered cells are left out of the count: "wide" 4, "tall" 4, then x, y, p, q and r make 13.
  EXPECT_EQ(json_text(doc->units[0].design->as_object().at("char_count")), "13");
}

TEST(StructuredPptx, BlockLimitIsTestedAfterEachShape) {
  DeckSpec deck;
  // The second box starts at 9000000, below the bottom edge of the slide, and is still read.
  deck.slides = {SlideSpec{testing::text_box(Box{}, "a") + testing::text_box(Box{0, 9000000}, "b")}};
  ExtractOptions options;
  options.limits.max_blocks = 2;
  EXPECT_TRUE(strict(testing::build_deck(deck), options).ok());
  // Each shape gives one block, so the second one passes a limit of 1, while the limit of 2 above
  // was met exactly.
  options.limits.max_blocks = 1;
  auto doc = strict(testing::build_deck(deck), options);
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error().kind(), Kind::kSizeLimitExceeded);
}

TEST(StructuredPptx, SlideWithoutShapeTreeReadsItsBody) {
  DeckSpec deck;
  SlideSpec slide;
  slide.xml = testing::pml_part("p:sld", "<p:cSld><a:p><a:r><a:t>loose</a:t></a:r></a:p></p:cSld>");
  // Layout 0 leaves the slide without a layout; it is then recorded under the empty name, both on
  // the slide and in the deck's usage table.
  slide.layout = 0;
  deck.slides = {slide};
  auto doc = strict(testing::build_deck(deck));
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(texts(doc->units[0].blocks), std::vector<std::string>{"loose"});
  const auto& design = doc->units[0].design->as_object();
  // Text read without a shape tree has no shape behind it, so there is no title to choose, even by
  // guessing.
  EXPECT_TRUE(design.at("title").is_null());
  EXPECT_EQ(json_text(design.at("layout")), "\"\"");
  // A search for the digit 1 is enough here: the single paragraph must not have been counted as a
  // shape of some kind.
  EXPECT_EQ(json_text(design.at("shape_counts")).find("1"), std::string::npos);
  EXPECT_EQ(json_text(doc->design->as_object().at("layout_usage")), "{\"\":1}");
}

TEST(StructuredPptx, HeuristicTitleOnTitlelessSlides) {
  DeckSpec deck;
  // "2024" is both the highest and the largest text, but it is only digits and is passed over.
  // "Agenda", also in the upper quarter of the slide, becomes the title and moves ahead of it.
  deck.slides = {SlideSpec{testing::text_box(Box{0, 3000000, 10, 10}, "Small body", 1200) +
                           testing::text_box(Box{0, 100000, 10, 10}, "Agenda", 3600) +
                           testing::text_box(Box{0, 0, 10, 10}, "2024", 4000)}};
  auto doc = strict(testing::build_deck(deck));
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(texts(doc->units[0].blocks), (std::vector<std::string>{"Agenda", "2024", "Small body"}));
  EXPECT_EQ(doc->units[0].blocks[0].heading_level, 1);
  EXPECT_EQ(json_text(doc->units[0].design->as_object().at("title").as_object().at("source")), "\"heuristic\"");
}

TEST(StructuredPptx, LayoutsMastersAndUsage) {
  DeckSpec deck;
  deck.layouts = {testing::LayoutSpec{"Title Slide", ""}, testing::LayoutSpec{"", ""}};
  // Layout 3 is listed by no master: its name comes from its own cSld.
  deck.extra_parts = {{"ppt/slideLayouts/slideLayout3.xml",
                       testing::pml_part("p:sldLayout", testing::shape_tree("", "Unlisted"))}};
  // Slides 1 and 5 use the named layout, slide 2 the one with an empty name, slide 3 the unlisted
  // one and slide 4 none.
  for (int layout : {1, 2, 3, 0, 1}) {
    SlideSpec s;
    s.layout = layout;
    deck.slides.push_back(s);
  }
  auto doc = strict(testing::build_deck(deck));
  ASSERT_TRUE(doc.ok()) << doc.error().to_string();
  // This list comes from the masters, so the unlisted layout does not appear in it even though a
  // slide uses it.
  EXPECT_EQ(json_text(doc->design->as_object().at("layouts")), "[\"Title Slide\",\"\"]");
  // The empty name stands for two different cases, the unnamed layout and the slide without one,
  // which add up to 2.
  EXPECT_EQ(json_text(doc->design->as_object().at("layout_usage")), "{\"\":2,\"Title Slide\":2,\"Unlisted\":1}");
  EXPECT_EQ(json_text(doc->units[2].design->as_object().at("layout")), "\"Unlisted\"");
}

TEST(StructuredPptx, TwoMastersListingOneLayout) {
  DeckSpec deck;
  deck.presentation = testing::pml_part(
      "p:presentation",
      "<p:sldMasterIdLst><p:sldMasterId id=\"1\" r:id=\"rIdM\"/><p:sldMasterId id=\"2\" r:id=\"rIdM2\"/>"
      "</p:sldMasterIdLst>");
  // Relationship ids belong to the part whose rels file holds them, so both masters can use rIdL1
  // below without a clash.
  const std::string rels = testing::relationships_part(
      {{"rIdM", "slideMaster", "slideMasters/slideMaster1.xml"}, {"rIdM2", "slideMaster", "slideMasters/slideMaster2.xml"}});
  // A second master lists the same layout.
  std::vector<std::pair<std::string, std::string>> parts = {
      {"ppt/presentation.xml", *deck.presentation},
      {"ppt/_rels/presentation.xml.rels", rels},
      {"ppt/slideMasters/slideMaster1.xml",
       testing::pml_part("p:sldMaster", testing::shape_tree("") + "<p:sldLayoutIdLst><p:sldLayoutId id=\"9\" "
                                                                  "r:id=\"rIdL1\"/></p:sldLayoutIdLst>")},
      {"ppt/slideMasters/_rels/slideMaster1.xml.rels",
       testing::relationships_part({{"rIdL1", "slideLayout", "../slideLayouts/slideLayout1.xml"}})},
      {"ppt/slideMasters/slideMaster2.xml",
       testing::pml_part("p:sldMaster", testing::shape_tree("") + "<p:sldLayoutIdLst><p:sldLayoutId id=\"9\" "
                                                                  "r:id=\"rIdL1\"/></p:sldLayoutIdLst>")},
      {"ppt/slideMasters/_rels/slideMaster2.xml.rels",
       testing::relationships_part({{"rIdL1", "slideLayout", "../slideLayouts/slideLayout1.xml"},
                                    {"rIdT", "theme", "../theme/theme1.xml"}})},
      {"ppt/theme/theme1.xml", testing::default_theme()},
      {"ppt/slideLayouts/slideLayout1.xml", testing::pml_part("p:sldLayout", testing::shape_tree("", "Shared"))},
  };
  auto doc = strict(testing::office_zip(parts));
  ASSERT_TRUE(doc.ok()) << doc.error().to_string();
  // Layouts are listed once for each master that names them, so a shared layout appears twice.
  EXPECT_EQ(json_text(doc->design->as_object().at("layouts")), "[\"Shared\",\"Shared\"]");
  // The theme comes from the first master only, which has none.
  EXPECT_TRUE(doc->design->as_object().at("theme").is_null());
}

TEST(StructuredPptx, ThemeVariants) {
  const std::string head = "<?xml version=\"1.0\"?><a:theme xmlns:a=\"a\"";
  // A missing name attribute gives null and an empty one gives "", and both must stay apart. A
  // system colour is written with the prefix "sys:", an RGB value with "#" and its text as it
  // stands, even a single digit. Of the two dk1 entries the first holds a colour form that yields
  // no value, so the second one supplies it. The font entry whose script is the lower-case "hang"
  // is not taken.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {head + "/>", R"({"color_scheme":null,"colors":{},"fonts":{},"name":null})"},
      {head + " name=\"\"><a:clrScheme><a:lt1><a:sysClr val=\"window\"/></a:lt1></a:clrScheme>"
              "<a:minorFont><a:latin typeface=\"L\"/><a:font script=\"hang\" typeface=\"no\"/></a:minorFont></a:theme>",
       R"({"color_scheme":null,"colors":{"lt1":"sys:window"},"fonts":{"minor":{"ea":null,"hang":null,"latin":"L"}},"name":""})"},
      {head + " name=\"X\"><a:clrScheme name=\"\"><a:dk1><a:scrgbClr/></a:dk1><a:dk1><a:srgbClr val=\"1\"/></a:dk1>"
              "</a:clrScheme></a:theme>",
       R"({"color_scheme":"","colors":{"dk1":"#1"},"fonts":{},"name":"X"})"},
  };
  for (const auto& [theme, want] : cases) {
    DeckSpec deck;
    deck.theme = theme;
    auto doc = strict(testing::build_deck(deck));
    ASSERT_TRUE(doc.ok()) << theme;
    EXPECT_EQ(json_text(doc->design->as_object().at("theme")), want);
  }
  DeckSpec broken;
  broken.theme = head + "><a:clrScheme>";
  auto doc = strict(testing::build_deck(broken));
  // A theme that is present but malformed ends the structured reading, unlike one that is absent,
  // which only leaves the theme null.
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error().detail(), "invalid_pptx_xml");
}

TEST(StructuredPptx, PlaceholderBoxesFromTheDecksLayoutAndMaster) {
  DeckSpec deck;
  deck.master_shapes = testing::sp(Box{111, 222, 333, 444}, "", "type=\"title\"");
  deck.layouts = {testing::LayoutSpec{"L", testing::sp(std::nullopt, "", "type=\"ctrTitle\"")}};
  deck.slides = {SlideSpec{testing::sp(std::nullopt, testing::text_body({"Hello"}), "type=\"ctrTitle\"")}};
  auto doc = strict(testing::build_deck(deck));
  ASSERT_TRUE(doc.ok());
  // The layout's placeholder matches but has no box, so the search goes on to the master, where a
  // centred title finds the plain title.
  EXPECT_EQ(json_text(doc->units[0].design->as_object().at("title").as_object().at("box_emu")),
            "[111,222,333,444]");
  // Without the layout's master link only the layout is consulted.
  deck.layouts[0].has_master = false;
  doc = strict(testing::build_deck(deck));
  ASSERT_TRUE(doc.ok());
  // The master part still holds the box, but there is no link to follow, so the values stay zero
  // and do not count as an error.
  EXPECT_EQ(json_text(doc->units[0].design->as_object().at("title").as_object().at("box_emu")), "[0,0,0,0]");
}

TEST(StructuredPptx, Notes) {
  const std::string body = testing::sp(Box{}, testing::text_body({"Speaker", "notes"}), "type=\"body\" idx=\"1\"");
  DeckSpec deck;
  SlideSpec with_notes{testing::text_box(Box{}, "s1")};
  with_notes.notes = testing::sp(Box{}, testing::text_body({"slide image"}), "type=\"sldImg\"") + body +
                     testing::text_box(Box{}, "plain box");
  SlideSpec blank_notes{testing::text_box(Box{}, "s2")};
  blank_notes.notes = testing::sp(Box{}, "<p:txBody><a:p><a:r><a:t>  </a:t></a:r><a:br/></a:p></p:txBody>",
                                  "type=\"body\"") +
                      testing::picture(Box{}, "rIdI");
  deck.slides = {with_notes, blank_notes, SlideSpec{testing::text_box(Box{}, "s3")}};
  // Slide 3 names slide 1's notes again, and an external notes slide.
  deck.slides[2].rels = {{"rIdN", "notesSlide", "../notesSlides/notesSlide1.xml"},
                         {"rIdE", "notesSlide", "http://example.invalid/notes.xml", true}};
  deck.extra_parts = {{"ppt/notesSlides/_rels/notesSlide2.xml.rels",
                       testing::relationships_part({{"rIdI", "image", "../media/n.png"}})},
                      {"ppt/media/n.png", testing::tiny_png(2, 2)}};
  auto doc = strict(testing::build_deck(deck));
  ASSERT_TRUE(doc.ok()) << doc.error().to_string();
  // Of three shapes on the notes slide only the body placeholder counts; the text of the slide
  // image placeholder and of the plain box is dropped.
  EXPECT_EQ(texts(doc->units[0].notes), std::vector<std::string>{"Speaker\nnotes"});
  ASSERT_EQ(doc->units[1].notes.size(), 1u);
  // A body of nothing but spaces and a line break yields no text block, so the picture is the only
  // note left.
  EXPECT_EQ(doc->units[1].notes[0].kind, "image");
  // A notes part belongs to the first slide that names it, so its text is not repeated here. The
  // external relationship is passed over without an error.
  EXPECT_TRUE(doc->units[2].notes.empty());
  EXPECT_EQ(doc->assets.size(), 1u);
  // Notes are not in the slide's Markdown.
  EXPECT_EQ(doc->markdown.find("Speaker"), std::string::npos);
}

TEST(StructuredPptx, NotesWithoutBodyPlaceholder) {
  // Builds a package whose slide names two notes parts, number 10 before number 2. The caller
  // supplies the XML of number 10, and number 2 has no shape tree.
  auto notes_of = [](const std::string& notes_xml) {
    std::vector<std::pair<std::string, std::string>> parts = {
        {"ppt/presentation.xml",
         testing::pml_part("p:presentation", "<p:sldIdLst><p:sldId id=\"256\" r:id=\"rId1\"/></p:sldIdLst>")},
        {"ppt/_rels/presentation.xml.rels", testing::relationships_part({{"rId1", "slide", "slides/slide1.xml"}})},
        {"ppt/slides/slide1.xml", testing::pml_part("p:sld", testing::shape_tree(""))},
        {"ppt/slides/_rels/slide1.xml.rels",
         testing::relationships_part({{"rIdA", "notesSlide", "../notesSlides/notesSlide10.xml"},
                                      {"rIdB", "notesSlide", "../notesSlides/notesSlide2.xml"}})},
        {"ppt/notesSlides/notesSlide2.xml", testing::pml_part("p:notes", "<a:p><a:r><a:t>second</a:t></a:r></a:p>")},
        {"ppt/notesSlides/notesSlide10.xml", notes_xml}};
    auto doc = strict(testing::office_zip(parts));
    EXPECT_TRUE(doc.ok());
    return texts(doc->units[0].notes);
  };
  // Text boxes inside a shape tree are dropped; without a shape tree every block stays.
  EXPECT_EQ(notes_of(testing::pml_part("p:notes", testing::shape_tree(testing::text_box(Box{}, "boxed")))),
            std::vector<std::string>{"second"});
  // Notes follow the order of the relationships: number 10 comes first, where sorting by part
  // number would put number 2 ahead.
  EXPECT_EQ(notes_of(testing::pml_part("p:notes", "<a:p><a:r><a:t>first</a:t></a:r></a:p>")),
            (std::vector<std::string>{"first", "second"}));
}

TEST(StructuredPptx, TextBodyErrorsFallBack) {
  DeckSpec deck;
  // XML itself defines only amp, lt, gt, quot and apos, so nbsp is unknown without a declaration.
  // The structured reading refuses it, while the plain one still returns a document.
  deck.slides = {SlideSpec{testing::text_box(Box{}, "bad &nbsp; entity")}};
  auto failed = strict(testing::build_deck(deck));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().detail(), "invalid_pptx_entity");
  auto doc = structured(testing::build_deck(deck));
  ASSERT_TRUE(doc.ok());
  EXPECT_TRUE(fell_back(*doc));
}

TEST(StructuredPptx, ExpansionBudgetCoversSlideParts) {
  DeckSpec deck;
  deck.slides = {SlideSpec{testing::text_box(Box{}, std::string(200000, 'x'))}};
  ExtractOptions options;
  // The slide's text alone is 200000 bytes, twice the budget, however small the part may be in the
  // archive. As with the block limit, structured() returns the error and does not fall back.
  options.limits.max_expanded_bytes = 100000;
  auto doc = structured(testing::build_deck(deck), options);
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error().kind(), Kind::kSizeLimitExceeded);
}

}  // namespace
}  // namespace vostrel::pptx
