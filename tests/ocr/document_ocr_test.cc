// The document OCR stage: unit selection, asset mode and render mode, with
// the scripted backend and committed scan PDFs
// (tests/fixtures/ocr/make-scan-pdfs.sh).
#include "ocr/document_ocr.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/image.h"
#include "fake_backend.h"
#include "pdf_builder.h"
#include "pdf_engine/png_encode.h"
#include "support/testdata.h"

namespace vostrel::ocr {
namespace {

using testing::FakeBackend;
using testing::FakeScript;

// Makes an opaque image of one grey shade: all four channels get the shade, then each fourth byte,
// the alpha, is set to 255. Widening w to size_t first keeps the product from overflowing 32 bits.
// Tests that need different images vary the shade. A failed encoding gives an empty string.
std::string png(uint32_t w, uint32_t h, uint8_t shade) {
  std::vector<uint8_t> px(size_t{w} * h * 4, shade);
  for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  auto bytes = pdf::encode_png(px, w, h, pdf::PngColor::kRgba);
  return bytes.ok() ? *bytes : std::string();
}

// The index is the number that ocr_unit_indices is matched against. It is independent of the
// unit's position in the document.
Unit unit(std::string id, std::string kind, uint64_t index) {
  Unit u;
  u.id = std::move(id);
  u.kind = std::move(kind);
  u.index = index;
  return u;
}

// The block holds no pixels, just an inline naming the asset. This reference is what ties a
// recognised text to its place in the document.
Block image_block(const std::string& asset_id) {
  Block b("image", "");
  Inline in;
  in.kind = "image";
  in.asset_id = asset_id;
  b.inlines.push_back(in);
  return b;
}

// Flattens the diagnostics to "code@location", with "-" where there is no location. Order is kept,
// so comparing with a list also checks the order in which problems were recorded.
std::vector<std::string> codes(const Document& doc) {
  std::vector<std::string> out;
  for (const Diagnostic& d : doc.diagnostics)
    out.push_back(d.code + "@" + d.location.value_or("-"));
  return out;
}

// Asks for exactly one entry, so a stage that added "ocr" twice would fail as well.
bool has_capability(const Document& doc) {
  return std::count(doc.capabilities.begin(), doc.capabilities.end(), "ocr") == 1;
}

// Holds what one run of the stage needs. The runtime is built on the backend, the options and the
// model files in dir, so it is declared last: members are destroyed in reverse order, and its
// pointer is released while the others still exist.
struct Stage {
  testing::ScratchDir dir;
  FakeBackend backend{FakeScript{}};
  ExtractOptions options;
  std::shared_ptr<OcrRuntime> runtime;

  // The tuning must come before fake_runtime, which prepares the engine from these options. A
  // plain function pointer accepts lambdas without captures only. A failed preparation leaves
  // runtime null, so the tests assert on it before calling run, which dereferences it.
  explicit Stage(void (*tune)(ExtractOptions&) = nullptr) {
    if (tune) tune(options);
    runtime = testing::fake_runtime(backend, options, dir);
  }
  // Asset mode works on images already in the document, so its tests leave the bytes empty; render
  // mode needs the PDF itself.
  void run(Document& doc, std::string_view bytes = {}) {
    run_document_ocr(*runtime, doc, bytes, options);
  }
};

// Builds units without text or blocks, numbered from 1 like the pages of a file. The count is free
// to differ from the real PDF, which the test for a page beyond the file uses.
Document pdf_document(size_t pages) {
  Document doc;
  doc.format = "pdf";
  for (size_t i = 1; i <= pages; ++i)
    doc.units.push_back(unit("page-" + std::to_string(i), "page", i));
  return doc;
}

// The result holds positions in the vector, not unit numbers. With no option set, all units are
// selected.
TEST(SelectUnits, ListedAndEmptyUnits) {
  std::vector<Unit> units = {unit("a", "page", 1), unit("b", "page", 2), unit("c", "page", 3)};
  units[0].plain_text = " \n";
  units[1].plain_text = "text";
  OcrOptions o;
  EXPECT_EQ(select_ocr_units(units, o), (std::vector<size_t>{0, 1, 2}));
  // Unit number 2 sits at position 1. Number 9 matches no unit and adds nothing to the selection.
  o.ocr_unit_indices = std::vector<uint64_t>{2, 9};
  EXPECT_EQ(select_ocr_units(units, o), (std::vector<size_t>{1}));
  o.ocr_unit_indices.reset();
  // White space alone counts as empty, so the first unit is chosen along with the third, whose
  // text was never set.
  o.ocr_empty_units = true;
  EXPECT_EQ(select_ocr_units(units, o), (std::vector<size_t>{0, 2}));
}

TEST(RenderMode, TwoScannedPagesBecomeTwoRecognisedAssets) {
  Stage stage([](ExtractOptions& o) { o.ocr.ocr_pdf_render = true; });
  ASSERT_NE(stage.runtime, nullptr);
  // The fakes refer to the backend's script and do not copy it, so it can still be changed after
  // the runtime has been prepared.
  stage.backend.script().pieces = {"scanned text"};
  Document doc = pdf_document(2);
  stage.run(doc, vostrel::testing::read_file(vostrel::testing::fixtures_dir() / "ocr/scan2.pdf"));
  EXPECT_TRUE(codes(doc).empty()) << ::testing::PrintToString(codes(doc));
  ASSERT_EQ(doc.assets.size(), 2u);
  for (const Asset& a : doc.assets) {
    EXPECT_TRUE(a.derived);
    EXPECT_EQ(a.mime_type, "image/png");
    EXPECT_EQ(std::max(a.width.value_or(0), a.height.value_or(0)), 1280u);  // 240 × 320 points
    // The long side of 320 points is scaled to 1280 pixels, a factor of 4, which makes the short
    // side 240 × 4 = 960.
    EXPECT_EQ(a.width, 960u);
    ASSERT_TRUE(a.ocr);
    EXPECT_EQ(a.ocr->status, OcrStatus::kSuccess);
    EXPECT_EQ(a.ocr->text, "scanned text");
  }
  for (const Unit& u : doc.units) {
    ASSERT_EQ(u.blocks.size(), 1u);
    EXPECT_EQ(u.blocks[0].kind, "paragraph");
    EXPECT_EQ(u.blocks[0].text, "scanned text");
    ASSERT_EQ(u.blocks[0].inlines.size(), 1u);
    EXPECT_EQ(u.blocks[0].inlines[0].kind, "ocr");
    // The stage adds its paragraph without an id.
    EXPECT_TRUE(u.blocks[0].id.empty());
    EXPECT_NE(u.markdown.find("scanned text"), std::string::npos);
  }
  // Each page must point at its own rendering, so assets follow the order of the units.
  EXPECT_EQ(doc.units[0].blocks[0].inlines[0].asset_id, doc.assets[0].id);
  EXPECT_EQ(doc.units[1].blocks[0].inlines[0].asset_id, doc.assets[1].id);
  EXPECT_TRUE(has_capability(doc));
}

// Two pages that render to the same image are stored as one asset and recognised once, yet both
// units receive the text. The script is left at its default, which yields "hello".
TEST(RenderMode, IdenticalPagesShareOneAssetRecognisedOnce) {
  Stage stage([](ExtractOptions& o) { o.ocr.ocr_pdf_render = true; });
  ASSERT_NE(stage.runtime, nullptr);
  Document doc = pdf_document(2);
  // Taking the count first means that just the bitmaps made during the run are compared.
  const int before = stage.backend.bitmaps;
  stage.run(doc,
            vostrel::testing::read_file(vostrel::testing::fixtures_dir() / "ocr/scan2-same.pdf"));
  ASSERT_EQ(doc.assets.size(), 1u);
  EXPECT_EQ(stage.backend.bitmaps - before, 1);
  ASSERT_EQ(doc.units[1].blocks.size(), 1u);
  EXPECT_EQ(doc.units[0].blocks[0].text, "hello");
  EXPECT_EQ(doc.units[1].blocks[0].text, "hello");
}

// The limit is spent by position among the selected units. With a limit of 2 and four pages, the
// first two are rendered and the others are each reported by id.
TEST(RenderMode, MaxAssetsCountsEverySelectedUnit) {
  Stage stage([](ExtractOptions& o) {
    o.ocr.ocr_pdf_render = true;
    o.ocr.ocr_max_assets = 2;
  });
  ASSERT_NE(stage.runtime, nullptr);
  Document doc = pdf_document(4);
  stage.run(doc, vostrel::testing::read_file(vostrel::testing::fixtures_dir() / "ocr/scan4.pdf"));
  EXPECT_EQ(codes(doc), (std::vector<std::string>{"ocr_asset_limit_exceeded@page-3",
                                                  "ocr_asset_limit_exceeded@page-4"}));
  EXPECT_EQ(doc.assets.size(), 2u);
  EXPECT_EQ(doc.status, "partial");

  // A selected unit that is no page takes a position too.
  Document mixed = pdf_document(4);
  // The sheet becomes the second unit and uses up the second position, though it cannot be
  // rendered. Page-2 is then third and already over the limit of 2, so just page-1 is left to be
  // recognised.
  mixed.units.insert(mixed.units.begin() + 1, unit("sheet-1", "sheet", 9));
  stage.run(mixed, vostrel::testing::read_file(vostrel::testing::fixtures_dir() / "ocr/scan4.pdf"));
  EXPECT_EQ(codes(mixed),
            (std::vector<std::string>{
                "ocr_page_structure_unavailable@sheet-1", "ocr_asset_limit_exceeded@page-2",
                "ocr_asset_limit_exceeded@page-3", "ocr_asset_limit_exceeded@page-4"}));
}

// A media box written with its corners swapped still gives a page whose long
// side is 1280 pixels (not a scale of 1280 from a negative width).
TEST(RenderMode, SwappedMediaBoxCornersStillGiveA1280PixelPage) {
  Stage stage([](ExtractOptions& o) { o.ocr.ocr_pdf_render = true; });
  ASSERT_NE(stage.runtime, nullptr);
  const std::string content = "0.5 g 0 0 300 300 re f";
  // The PDF is built in memory because the test depends on the exact order of the MediaBox
  // numbers.
  pdf::testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [612 792 0 0] /Contents 4 0 R >>")
      .obj(4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                  "\nendstream");
  Document doc = pdf_document(1);
  stage.run(doc, b.finish());
  EXPECT_TRUE(codes(doc).empty()) << ::testing::PrintToString(codes(doc));
  ASSERT_EQ(doc.assets.size(), 1u);
  EXPECT_EQ(doc.assets[0].height, 1280u);
  // 612 × 1280 / 792 is about 989.1, giving 989 pixels.
  EXPECT_EQ(doc.assets[0].width, 989u);
}

// A page whose content stream cannot be decoded is drawn blank and still
// recognised, and the loss of its marks is recorded against it.
TEST(RenderMode, UndecodableContentIsRecordedAgainstItsPage) {
  Stage stage([](ExtractOptions& o) { o.ocr.ocr_pdf_render = true; });
  ASSERT_NE(stage.runtime, nullptr);
  // These bytes are declared as FlateDecode data with a correct /Length, so the stream is found as
  // usual and fails when it is decoded.
  const std::string junk = "not deflate data at all";
  pdf::testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .obj(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>")
      .obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R >>")
      .obj(4, "<< /Length " + std::to_string(junk.size()) + " /Filter /FlateDecode >>\nstream\n" + junk +
                  "\nendstream")
      .obj(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>");
  Document doc = pdf_document(2);
  stage.run(doc, b.finish());
  // Page 2 has no /Contents at all and is blank too, but nothing was lost there, so it gets no
  // diagnostic.
  EXPECT_EQ(codes(doc), std::vector<std::string>{"ocr_page_content_not_decoded@page-1"});
  EXPECT_EQ(doc.units[0].blocks.size(), 1u);
  EXPECT_EQ(doc.units[1].blocks.size(), 1u);
}

TEST(RenderMode, UnopenablePdfAndSmallBudgets) {
  Stage stage([](ExtractOptions& o) { o.ocr.ocr_pdf_render = true; });
  ASSERT_NE(stage.runtime, nullptr);
  Document doc = pdf_document(2);
  stage.run(doc, "not a pdf");
  // A file that cannot be opened is reported once for the document, without a location, and not
  // once per page. The "ocr" capability must stay absent as nothing was recognised.
  EXPECT_EQ(codes(doc), std::vector<std::string>{"ocr_page_render_failed@-"});
  EXPECT_FALSE(has_capability(doc));

  ExtractOptions small = stage.options;
  // A page of this file renders to 960 × 1280 = 1,228,800 pixels, above the limit of 1,000,000, so
  // both are refused and no asset is left behind.
  small.limits.max_image_pixels = 1000000;
  Document limited = pdf_document(2);
  // Called directly because Stage::run would pass its own options. The limit is taken from the
  // options given to this call, not from those the runtime was prepared with.
  run_document_ocr(*stage.runtime, limited,
                   vostrel::testing::read_file(vostrel::testing::fixtures_dir() / "ocr/scan2.pdf"),
                   small);
  EXPECT_EQ(codes(limited), (std::vector<std::string>{"ocr_render_limit_exceeded@page-1",
                                                      "ocr_render_limit_exceeded@page-2"}));
  EXPECT_TRUE(limited.assets.empty());

  // A page number beyond the file.
  Document beyond = pdf_document(3);
  stage.run(beyond,
            vostrel::testing::read_file(vostrel::testing::fixtures_dir() / "ocr/scan2.pdf"));
  // The file has two pages, so the third unit fails alone and the first two go through without a
  // diagnostic.
  EXPECT_EQ(codes(beyond), std::vector<std::string>{"ocr_page_render_failed@page-3"});
}

TEST(RenderMode, UnitNumbersWithoutAUnitAreReported) {
  Stage stage([](ExtractOptions& o) {
    o.ocr.ocr_pdf_render = true;
    o.ocr.ocr_unit_indices = std::vector<uint64_t>{2, 9};
  });
  ASSERT_NE(stage.runtime, nullptr);
  Document doc = pdf_document(3);
  stage.run(doc, vostrel::testing::read_file(vostrel::testing::fixtures_dir() / "ocr/scan4.pdf"));
  // There is no unit whose id could serve as the location, so the requested number is given as
  // "unit:9". Unit 2 is still recognised, and unit 1, which was not asked for, stays untouched.
  EXPECT_EQ(codes(doc), std::vector<std::string>{"ocr_unit_not_found@unit:9"});
  EXPECT_TRUE(doc.units[0].blocks.empty());
  EXPECT_EQ(doc.units[1].blocks.size(), 1u);
}

// An image nested in a table cell must be found, and its text must land beside it in the cell
// instead of after the table.
TEST(AssetMode, AnImageInATableCellGetsItsTextInTheCell) {
  Stage stage([](ExtractOptions& o) { o.ocr.ocr_unit_indices = std::vector<uint64_t>{1}; });
  ASSERT_NE(stage.runtime, nullptr);
  stage.backend.script().pieces = {"cell words"};
  Document doc;
  doc.format = "docx";
  const std::optional<std::string> id =
      engine::add_image_asset(doc, png(20, 10, 0), false, stage.options);
  ASSERT_TRUE(id);
  Unit u = unit("document-1", "document", 1);
  Block table("table", "");
  BlockCell cell;
  cell.text = "caption";
  cell.blocks.push_back(image_block(*id));
  table.rows.push_back({cell});
  u.blocks.push_back(std::move(table));
  doc.units.push_back(std::move(u));
  stage.run(doc);
  ASSERT_EQ(doc.units[0].blocks.size(), 1u);
  // The cell keeps its image block and gains a paragraph behind it. The cell's own text is
  // extended on a new line, so the caption is not overwritten.
  const BlockCell& out = doc.units[0].blocks[0].rows[0][0];
  ASSERT_EQ(out.blocks.size(), 2u);
  EXPECT_EQ(out.blocks[1].kind, "paragraph");
  EXPECT_EQ(out.blocks[1].text, "cell words");
  EXPECT_EQ(out.text, "caption\ncell words");
  EXPECT_TRUE(has_capability(doc));
  ASSERT_TRUE(doc.assets[0].ocr);
  EXPECT_EQ(doc.assets[0].ocr->status, OcrStatus::kSuccess);
}

// A paragraph is added per block and asset, not per reference. The first block names the same
// image twice and gets one paragraph, while the second block names it again and gets its own.
TEST(AssetMode, OneParagraphPerBlockAndOrphansGoToTheFirstUnit) {
  Stage stage;
  ASSERT_NE(stage.runtime, nullptr);
  Document doc;
  doc.format = "docx";
  const std::string a = *engine::add_image_asset(doc, png(8, 8, 10), false, stage.options);
  // No block refers to this image. Its different shade makes it an asset separate from the first.
  const std::string orphan = *engine::add_image_asset(doc, png(8, 8, 200), false, stage.options);
  Unit u = unit("document-1", "document", 1);
  Block twice = image_block(a);
  twice.inlines.push_back(twice.inlines[0]);
  u.blocks.push_back(twice);
  u.blocks.push_back(image_block(a));
  doc.units.push_back(std::move(u));
  stage.run(doc);
  const std::vector<Block>& blocks = doc.units[0].blocks;
  // Two image blocks, a paragraph after each, and one block at the end for the orphan make five.
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_EQ(blocks[1].kind, "paragraph");
  EXPECT_EQ(blocks[2].kind, "image");
  EXPECT_EQ(blocks[3].kind, "paragraph");
  EXPECT_EQ(blocks[4].inlines[0].asset_id, orphan);

  // A document with an image but no units gets one made for it, so that the recognised text has
  // somewhere to go.
  Document bare;
  bare.format = "png";
  engine::add_image_asset(bare, png(8, 8, 10), false, stage.options);
  stage.run(bare);
  ASSERT_EQ(bare.units.size(), 1u);
  EXPECT_EQ(bare.units[0].id, "document-1");
  EXPECT_EQ(bare.units[0].kind, "document");
  EXPECT_EQ(bare.units[0].index, 1u);
  EXPECT_EQ(bare.units[0].blocks.size(), 1u);
}

TEST(AssetMode, FailedRecognitionsAreDiagnosedAtTheAsset) {
  Stage stage([](ExtractOptions& o) { o.ocr.ocr_max_assets = 1; });
  ASSERT_NE(stage.runtime, nullptr);
  Document doc;
  doc.format = "docx";
  const std::string a = *engine::add_image_asset(doc, png(8, 8, 10), false, stage.options);
  const std::string b = *engine::add_image_asset(doc, png(8, 8, 90), false, stage.options);
  Unit u = unit("document-1", "document", 1);
  u.blocks.push_back(image_block(a));
  u.blocks.push_back(image_block(b));
  doc.units.push_back(std::move(u));
  stage.run(doc);
  // The location is the id of the refused asset, since in this mode the limit applies to images
  // and not to units.
  EXPECT_EQ(codes(doc), std::vector<std::string>{"ocr_asset_limit_exceeded@" + b});
  // Both image blocks stay, and the recognised one adds a paragraph: 2 + 1 = 3.
  EXPECT_EQ(doc.units[0].blocks.size(), 3u);
}

// The unit has no plain text, so ocr_empty_units selects it, but it refers to no image. Under this
// option the loose asset is not handed to the first unit, as it is when no selection is set.
TEST(AssetMode, NoReferencedAssetChangesNothing) {
  Stage stage([](ExtractOptions& o) { o.ocr.ocr_empty_units = true; });
  ASSERT_NE(stage.runtime, nullptr);
  Document doc;
  doc.format = "docx";
  engine::add_image_asset(doc, png(8, 8, 10), false, stage.options);
  doc.units.push_back(unit("document-1", "document", 1));
  doc.units[0].markdown = "kept";
  stage.run(doc);
  EXPECT_TRUE(doc.diagnostics.empty());
  EXPECT_FALSE(has_capability(doc));
  // Markdown that was already there must survive a run that finds nothing to recognise, so the
  // unit may not be rendered again.
  EXPECT_EQ(doc.units[0].markdown, "kept");
  EXPECT_FALSE(doc.assets[0].ocr);
}

}  // namespace
}  // namespace vostrel::ocr
