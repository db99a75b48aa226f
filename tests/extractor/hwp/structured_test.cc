// The structured HWP extraction: section units and their gaps, blocks and
// inlines, notes, images and their references, block limits.

#include <gtest/gtest.h>

#include "extractor/hwp/hwp_builders.h"
#include "extractor/hwp/reader.h"
#include "extractor/hwp/structured.h"
#include "support/testdata.h"

namespace vostrel::hwp {
namespace {

using namespace vostrel::testing::hwp;
using vostrel::testing::deflate_raw;

// Returns the raw bytes of a picture fixture, so tests can compare an asset's bytes with the
// picture itself.
std::string image(const std::string& name) {
  return vostrel::testing::read_file(vostrel::testing::fixtures_dir() / "extractor/hwp/images" / name);
}

// Flattens each diagnostic to "code@location", or to the bare code when it has no location. Tests
// compare the whole vector, so an extra, missing or reordered diagnostic fails them too.
std::vector<std::string> diagnostics(const vostrel::Document& doc) {
  std::vector<std::string> out;
  for (const Diagnostic& d : doc.diagnostics) out.push_back(d.code + (d.location ? "@" + *d.location : ""));
  return out;
}

// The smallest set of header records these tests share. Tests append further records after it, so
// bin_item(2, "png") becomes the second binary item; reordering or adding records here would shift
// what the appended ones stand for.
std::string simple_doc_info() { return char_shape(0, 1000) + para_shape(0, 0, 0) + bin_item(1, "jpg"); }

TEST(HwpStructured, Hwp5SectionsBecomeUnitsAndGapsBecomeDiagnostics) {
  Hwp5Spec spec;
  spec.doc_info = simple_doc_info();
  spec.sections[0] = paragraph(0, {Piece::text("zero")});
  spec.sections[1] = "\x42\x00";  // a stream that is no record at all
  spec.sections[2] = paragraph(0, {Piece::text("two")});
  auto doc = extract_hwp_structured(build_hwp5(spec), "a.hwp.hwp", ExtractOptions{});
  ASSERT_TRUE(doc.ok()) << doc.error().to_string();
  EXPECT_EQ(doc->parser, "vostrel_hwp");
  const std::vector<std::string> capabilities = {"text",        "markdown", "sections", "table_cells", "table_spans",
                                                 "images",      "image_references", "notes"};
  EXPECT_EQ(doc->capabilities, capabilities);
  // The damaged middle section yields no unit, but the numbering still follows the stream
  // position. sections[2] therefore sits at units[1] while keeping the id "section-3" and the
  // one-based index 3.
  ASSERT_EQ(doc->units.size(), 2u);
  EXPECT_EQ(doc->units[0].id, "section-1");
  EXPECT_EQ(doc->units[1].id, "section-3");
  EXPECT_EQ(doc->units[1].index, 3u);
  EXPECT_EQ(doc->units[1].kind, "section");
  // One unreadable section costs a located diagnostic and turns the status to "partial"; the call
  // itself still succeeds with the text of the other two sections.
  EXPECT_EQ(diagnostics(*doc), std::vector<std::string>{"section_unreadable@section-2"});
  EXPECT_EQ(doc->status, "partial");
  EXPECT_NE(doc->plain_text.find("two"), std::string::npos);

  // Without the middle stream the container counts one section, and the
  // reader stops where the container does.
  spec.sections.erase(1);
  auto gap = extract_hwp_structured(build_hwp5(spec), "", ExtractOptions{});
  ASSERT_TRUE(gap.ok());
  EXPECT_TRUE(gap->diagnostics.empty());
  ASSERT_EQ(gap->units.size(), 1u);
}

// Too few bytes, an HWP 3 banner and 64 bytes of no known format all end in the same fixed code.
// The reader's own messages do not come through here, unlike in extract_hwp_text, whose tests
// expect them.
TEST(HwpStructured, ReaderFailuresGiveTheParseFailureCode) {
  for (const std::string& bytes : {std::string("tiny"), std::string("HWP Document File V3.00 \x1a\x01\x02\x03"),
                                   std::string(64, 'z')}) {
    auto doc = extract_hwp_structured(bytes, "", ExtractOptions{});
    ASSERT_FALSE(doc.ok());
    EXPECT_EQ(doc.error().to_string(), "native_parser_error: vostrel_hwp_parse_failed");
  }
  // A well-formed container without any section is a different outcome from a parse failure: it is
  // reported as having no text layer.
  Hwp5Spec empty;
  empty.doc_info = simple_doc_info();
  auto none = extract_hwp_structured(build_hwp5(empty), "", ExtractOptions{});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().kind(), DocumentError::Kind::kNoTextLayer);
}

TEST(HwpStructured, BodyBlocksAreHeldToMaxBlocksPerSection) {
  // Builds two identical sections with the given number of body paragraphs each. The first
  // paragraph anchors a header control, which is why the loop starts at 1. The header's own three
  // paragraphs let the test show that notes stay out of the block count.
  auto build = [](int paragraphs) {
    Hwp5Spec spec;
    spec.doc_info = simple_doc_info();
    std::string records = paragraph(0, {Piece::raw(extended_char(16, ctrl("head")))}, {{0, 0}},
                                     list_control(1, ctrl("head"), {"h1", "h2", "h3"}));
    for (int i = 1; i < paragraphs; ++i) records += paragraph(0, {Piece::text("p")});
    spec.sections[0] = records;
    spec.sections[1] = records;
    return build_hwp5(spec);
  };
  ExtractOptions options;
  // The limit applies to each section by itself. With 5 paragraphs per section the document holds
  // 10 body blocks in total and still passes; a limit on the sum would refuse it.
  options.limits.max_blocks = 5;
  auto exact = extract_hwp_structured(build(5), "", options);
  ASSERT_TRUE(exact.ok()) << exact.error().to_string();
  EXPECT_EQ(exact->units[0].blocks.size(), 5u);
  EXPECT_EQ(exact->units[0].notes.size(), 3u) << "notes are not body blocks";
  auto over = extract_hwp_structured(build(6), "", options);
  // One block too many fails the whole extraction with a size error; the section is not cut down
  // to the first five blocks.
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind(), DocumentError::Kind::kSizeLimitExceeded);
}

TEST(HwpStructured, ParagraphBlocksAndTheirInlines) {
  vostrel::Document doc = new_document();
  // Maps an image name to the ids of the assets registered under it. One id resolves a reference,
  // while two ids make it ambiguous.
  BinaryItemAssets assets = {{"one", {"id1"}}, {"two", {"id2", "id3"}}};
  Paragraph p;
  // One item for each case of the conversion. The last three are image references: "one" has a
  // single asset, "two" has two, and "ONE" differs from a known name in case alone.
  p.items = {TextRun{"a", std::nullopt, std::nullopt},
             LineBreak{},
             TextRun{"b", std::nullopt, std::nullopt},
             FootnoteRef{"note"},
             Link{"site", std::nullopt},
             Equation{"x^2", "v"},
             ImageRef{"one", "pic", "one.png"},
             ImageRef{"two", std::nullopt, "two.png"},
             ImageRef{"ONE", std::nullopt, "x"}};
  p.list_marker = ListMarker{ListKind::kBullet, "-", 0};
  p.heading_level = 2;
  const Block block = paragraph_block(p, assets, doc);
  // The list marker decides the kind even though a heading level is set as well; the level is
  // still carried over.
  EXPECT_EQ(block.kind, "list_item");
  EXPECT_EQ(block.heading_level, 2);
  // The text is joined without separators: "a", the line break, "b", the link text "site" and the
  // equation source "x^2". The footnote reference, the images and the list marker "-" add nothing
  // to it.
  EXPECT_EQ(block.text, "a\nbsitex^2");
  ASSERT_EQ(block.inlines.size(), 9u);
  const std::vector<std::string> kinds = {"text", "line_break", "text", "footnote", "link",
                                          "equation", "image", "image", "image"};
  for (size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(block.inlines[i].kind, kinds[i]) << i;
  EXPECT_EQ(block.inlines[1].text, "\n");
  EXPECT_EQ(block.inlines[3].text, "note");
  EXPECT_FALSE(block.inlines[4].target.has_value());
  EXPECT_EQ(block.inlines[6].asset_id, "id1");
  EXPECT_EQ(block.inlines[6].text, "pic");
  // The target is the name the reference used for the lookup, not the file name "one.png".
  EXPECT_EQ(block.inlines[6].target, "one");
  // An ambiguous or unknown reference stays in the block as an image inline without an asset id,
  // so no asset is picked by guesswork. Each adds a diagnostic naming the reference, in item
  // order.
  EXPECT_FALSE(block.inlines[7].asset_id);
  EXPECT_FALSE(block.inlines[8].asset_id);
  EXPECT_EQ(diagnostics(doc), (std::vector<std::string>{"ambiguous_image_reference@two", "missing_image_resource@ONE"}));
  for (const Inline& in : block.inlines) EXPECT_FALSE(in.width || in.height);
}

// Spans are copied to the cell as numbers and are not expanded into filler cells. A merged cell of
// 2 columns and 3 rows leaves the first row with one cell, and the empty second row stays in place
// as an empty row.
TEST(HwpStructured, ReaderTablesKeepCellsAsTheyCome) {
  vostrel::Document doc = new_document();
  Table table;
  Cell merged;
  merged.col_span = 2;
  merged.row_span = 3;
  Paragraph x, y;
  x.items = {TextRun{"x", std::nullopt, std::nullopt}};
  y.items = {TextRun{"y", std::nullopt, std::nullopt}};
  merged.blocks = {ContentBlock{x}, ContentBlock{y}};
  table.rows = {{merged}, {}};
  const Block block = reader_table_block(table, {}, doc);
  EXPECT_EQ(block.kind, "table");
  ASSERT_EQ(block.rows.size(), 2u);
  ASSERT_EQ(block.rows[0].size(), 1u);
  EXPECT_TRUE(block.rows[1].empty());
  const BlockCell& cell = block.rows[0][0];
  // The cell offers its content twice: as one text with the paragraphs joined by a newline, and as
  // separate blocks.
  EXPECT_EQ(cell.text, "x\ny");
  EXPECT_EQ(cell.colspan, 2u);
  EXPECT_EQ(cell.rowspan, 3u);
  ASSERT_EQ(cell.blocks.size(), 2u);
  EXPECT_EQ(cell.blocks[1].text, "y");
}

TEST(HwpStructured, HeaderAndFooterParagraphsBecomeNotes) {
  Hwp5Spec spec;
  spec.doc_info = simple_doc_info() + para_shape(3, 0, 1) + bullet("-");
  // The child controls are listed in the same order as the two placeholder characters in the
  // paragraph below. The footer comes first on purpose, because the expected notes list the
  // headers before the footer whatever the order in the body.
  const std::string controls = list_control(1, ctrl("foot"), {"f"}) + list_control(1, ctrl("head"), {"h", ""});
  spec.sections[0] = paragraph(0, {Piece::raw(extended_char(16, ctrl("foot"))),
                                   Piece::raw(extended_char(16, ctrl("head"))), Piece::text("body")},
                               {{0, 0}}, controls);
  auto doc = extract_hwp_structured(build_hwp5(spec), "", ExtractOptions{});
  ASSERT_TRUE(doc.ok());
  const auto& notes = doc->units.at(0).notes;
  // Each paragraph of a control becomes a note of its own: two from the header and one from the
  // footer.
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0].kind, "header");
  EXPECT_EQ(notes[0].text, "h");
  EXPECT_EQ(notes[1].kind, "header");
  EXPECT_EQ(notes[1].text, "") << "empty paragraphs are kept";
  EXPECT_EQ(notes[2].kind, "footer");
}

TEST(HwpStructured, Hwp5BinDataStreamsBecomeAssetsUnderNameAndStem) {
  Hwp5Spec spec;
  spec.doc_info = simple_doc_info() + bin_item(2, "png");
  spec.sections[0] = paragraph(0, {Piece::raw(extended_char(11, ctrl("gso "))), Piece::text("x")}, {{0, 0}},
                               picture_control(1, 2));
  spec.streams["BinData/BIN0002.png"] = image("red.png");            // stored
  spec.streams["BinData/BIN0001.jpg"] = deflate_raw(image("green.jpg"));  // compressed
  // No binary item record mentions this stream, yet it becomes an asset too, so the assets follow
  // the streams and not the header records.
  spec.streams["BinData/BIN0003.bin"] = deflate_raw("not a picture");
  auto doc = extract_hwp_structured(build_hwp5(spec), "", ExtractOptions{});
  ASSERT_TRUE(doc.ok()) << doc.error().to_string();
  ASSERT_EQ(doc->assets.size(), 3u);
  EXPECT_EQ(doc->assets[0].mime_type, "image/jpeg") << "BIN0001.jpg registers first";
  EXPECT_EQ(doc->assets[0].bytes, image("green.jpg")) << "taken inflated";
  EXPECT_EQ(doc->assets[1].bytes, image("red.png")) << "taken as stored";
  EXPECT_EQ(doc->assets[2].bytes, deflate_raw("not a picture")) << "not a picture inflated: stored bytes";
  // The picture control refers to binary item 2, whose number and extension give the stream name
  // BIN0002.png. Looking that name up leads to the second asset.
  const Inline& pic = doc->units.at(0).blocks.at(0).inlines.at(0);
  EXPECT_EQ(pic.kind, "image");
  EXPECT_EQ(pic.target, "BIN0002.png");
  EXPECT_EQ(pic.asset_id, doc->assets[1].id);
  // Bytes that are no known picture are still kept as an asset; the diagnostic carries that
  // asset's id so a caller can tell which one is affected.
  EXPECT_EQ(diagnostics(*doc), std::vector<std::string>{"unsupported_or_damaged_image@" + doc->assets[2].id});
}

TEST(HwpStructured, ImageGatheringRules) {
  // Has no resources, so in the blocks that pass it the assets come from the container streams
  // alone.
  ReaderDocument reader;
  // Wraps the given streams in a valid container with two sections, the number that section_count
  // must report.
  auto compound = [](const std::map<std::string, std::string>& streams) {
    Hwp5Spec spec;
    spec.doc_info = simple_doc_info();
    spec.sections[0] = paragraph(0, {Piece::text("x")});
    spec.sections[1] = paragraph(0, {Piece::text("y")});
    spec.streams = streams;
    return build_hwp5(spec);
  };
  {
    // Each picture is registered under its full name and under its stem. BIN0001.jpg and
    // BIN0001.png hold different pictures, so the shared stem lists two ids while each full name
    // lists one. The extension has no say: the .jpg stream holds a PNG fixture.
    vostrel::Document doc = new_document();
    auto got = gather_images(compound({{"BinData/BIN0001.jpg", image("red.png")},
                                       {"BinData/BIN0001.png", image("blue.png")},
                                       {"BinData/a.b.c", image("red.png")},
                                       {"BinData/.hidden", image("green.jpg")}}),
                             reader, doc, ExtractOptions{});
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->section_count, 2u);
    const BinaryItemAssets& a = got->assets;
    EXPECT_EQ(a.at("BIN0001").size(), 2u) << "two pictures under one stem are ambiguous";
    EXPECT_EQ(a.at("BIN0001.jpg").size(), 1u);
    EXPECT_EQ(a.at("a.b").size(), 1u);
    EXPECT_EQ(a.at("a.b"), a.at("BIN0001.jpg")) << "the same bytes are one asset";
    // The stem of a name that begins with its single dot is the whole name, so no entry with an
    // empty key appears.
    EXPECT_EQ(a.count(".hidden"), 1u);
    EXPECT_EQ(a.count(""), 0u);
  }
  {
    ReaderDocument with_resource;
    with_resource.resources["BIN0001.jpg"] = image("red.png");
    vostrel::Document doc = new_document();
    ExtractOptions one;
    // The resource uses up the single allowed asset. The stream with the same bytes still draws
    // the budget diagnostic, but the name keeps one id and does not turn ambiguous.
    one.limits.max_assets = 1;
    auto got = gather_images(compound({{"BinData/BIN0001.jpg", image("red.png")}}), with_resource, doc, one);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->assets.at("BIN0001.jpg").size(), 1u) << "resource and stream with the same picture";
    EXPECT_EQ(diagnostics(doc), std::vector<std::string>{"asset_budget_exceeded"});
  }
  {
    vostrel::Document doc = new_document();
    ExtractOptions small;
    // Ten bytes above the size of the first picture: that one fits and the second is refused.
    // Going over the budget leaves a diagnostic and keeps what was already gathered, where a
    // container that cannot be opened fails the call.
    small.limits.max_asset_bytes = image("red.png").size() + 10;
    auto got = gather_images(compound({{"BinData/BIN0001.png", image("red.png")},
                                       {"BinData/BIN0002.png", deflate_raw(image("blue.png"))}}),
                             reader, doc, small);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(doc.assets.size(), 1u);
    EXPECT_EQ(diagnostics(doc), std::vector<std::string>{"asset_budget_exceeded"});
  }
  {
    vostrel::Document doc = new_document();
    // Starts with the first four bytes of the OLE compound file signature and then breaks off, so
    // opening it as a container fails.
    auto broken = gather_images(std::string("\xD0\xCF\x11\xE0 and nothing else"), reader, doc, ExtractOptions{});
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().to_string(), "native_parser_error: hwp_assets_open_failed");
  }
}

TEST(HwpStructured, FileStems) {
  // Directory parts go first, at either kind of slash, and then the last extension: "a.b.c" loses
  // ".c" alone. A dot at the start of the name does not begin an extension, so "dir/.png" gives
  // ".png", and ".." stays whole.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"BIN0001.jpg", "BIN0001"}, {"a.b.c", "a.b"},        {".hidden", ".hidden"},
      {"plain", "plain"},         {"dir/x.png", "x"},      {"dir\\y.gif", "y"},
      {"..", ".."},               {"dir/.png", ".png"},
  };
  for (const auto& [name, stem] : cases) EXPECT_EQ(file_stem(name), stem) << name;
}

}  // namespace
}  // namespace vostrel::hwp
