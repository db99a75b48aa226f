// Decks written by other software: LibreOffice Impress (from an ODP made with
// python3-odf) and pptxgenjs. See tests/fixtures/extractor/pptx/make_fixtures.sh.

#include <gtest/gtest.h>

#include "engine/driver.h"
#include "extractor/pptx/pptx_extractor.h"
#include "support/testdata.h"
#include "util/blake3.h"
#include "util/json_writer.h"

namespace vostrel::pptx {
namespace {

// Writing a value out as text lets a test compare a nested object, its key order and its number
// format in one step.
std::string json_text(const json::Value& v) {
  std::string out;
  json::StringSink sink{out};
  json::Writer<json::StringSink> w(sink);
  w.value(v);
  return out;
}

// The keys come in the order the object yields them, so comparing with a full list finds a missing
// key, an extra key and a changed order alike.
std::vector<std::string> keys(const json::Value& v) {
  std::vector<std::string> out;
  for (const auto& [k, value] : v.as_object()) out.push_back(k);
  return out;
}

// The returned reference points into v, so the document it came from must stay alive while it is
// used.
const json::Value& at(const json::Value& v, const std::string& key) { return v.as_object().at(key); }

// The deck through the driver, as a run over the file would see it.
Document extracted(const std::string& name) {
  const std::string bytes = testing::read_file(testing::fixtures_dir() / "extractor/pptx" / name);
  std::vector<std::unique_ptr<const engine::Extractor>> rows;
  rows.push_back(std::make_unique<PptxExtractor>());
  const engine::ExtractorRegistry registry(std::move(rows));
  auto doc = engine::extract_document(bytes, name, blake3_hex(bytes), registry, ExtractOptions{});
  // The conditional keeps error() from being called on a successful result.
  EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : doc.error().to_string());
  // After a failure the caller gets an empty Document, and its ASSERT on the number of units then
  // stops the test before a unit is indexed.
  return doc.ok() ? std::move(doc).value() : Document{};
}

std::vector<std::string> texts(const std::vector<Block>& blocks) {
  std::vector<std::string> out;
  for (const Block& b : blocks) out.push_back(b.text);
  return out;
}

// ASSERT needs a function returning void, and a failure here leaves just this helper; the calling
// test carries on.
void expect_design_shapes(const Document& doc) {
  // Both lists are complete and in alphabetical order. A new design key or shape kind has to be
  // added at its sorted place.
  const std::vector<std::string> slide_keys = {"char_count", "fill_colors", "font_colors", "fonts", "layout",
                                               "shape_counts", "slide_size", "tables", "text_shape_count", "title"};
  const std::vector<std::string> count_keys = {"auto_shape", "chart", "connector", "freeform", "group",
                                               "other", "picture", "placeholder", "table", "text_box"};
  for (const Unit& u : doc.units) {
    ASSERT_TRUE(u.design) << u.id;
    EXPECT_EQ(keys(*u.design), slide_keys) << u.id;
    // Checks the order again in the written form, where the alphabetically first key must lead.
    EXPECT_TRUE(json_text(*u.design).starts_with("{\"char_count\":")) << u.id;
    EXPECT_EQ(keys(at(*u.design, "shape_counts")), count_keys) << u.id;
    EXPECT_EQ(keys(at(*u.design, "slide_size")),
              (std::vector<std::string>{"height_emu", "height_mm", "orientation", "width_emu", "width_mm"}));
  }
  ASSERT_TRUE(doc.design);
  EXPECT_EQ(keys(*doc.design), (std::vector<std::string>{"layout_usage", "layouts", "slide_count", "slide_size", "theme"}));
  // The deck summary must agree with the units actually produced.
  EXPECT_EQ(at(*doc.design, "slide_count").as_unsigned(), doc.units.size());
  EXPECT_FALSE(at(*doc.design, "layouts").as_array().empty());
  EXPECT_EQ(keys(at(*doc.design, "theme")), (std::vector<std::string>{"color_scheme", "colors", "fonts", "name"}));
  EXPECT_FALSE(at(at(*doc.design, "theme"), "name").is_null());
}

TEST(PptxFixtures, LibreOfficeDeck) {
  const Document doc = extracted("libreoffice-deck.pptx");
  EXPECT_EQ(doc.status, "success");
  EXPECT_TRUE(doc.diagnostics.empty());
  EXPECT_EQ(doc.parser, "ooxml_relationships");
  ASSERT_EQ(doc.units.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(doc.units[i].id, "slide-" + std::to_string(i + 1));
    EXPECT_EQ(doc.units[i].kind, "slide");
  }
  expect_design_shapes(doc);

  const Unit& s1 = doc.units[0];
  EXPECT_EQ(texts(s1.blocks), (std::vector<std::string>{"Quarterly Results", "Left box", "Right box"}));
  EXPECT_EQ(s1.blocks[0].heading_level, 1);
  EXPECT_EQ(texts(s1.notes), std::vector<std::string>{"Remember the figures."});
  EXPECT_EQ(json_text(at(at(*s1.design, "title"), "source")), "\"placeholder\"");
  // One millimetre is 36000 EMU, and the result is rounded to one decimal: 5670550 / 36000 =
  // 157.515 gives 157.5, and 10080625 / 36000 = 280.017 gives 280.0. The width exceeds the height,
  // hence landscape.
  EXPECT_EQ(json_text(at(*s1.design, "slide_size")),
            "{\"height_emu\":5670550,\"height_mm\":157.5,\"orientation\":\"landscape\",\"width_emu\":10080625,"
            "\"width_mm\":280.0}");
  EXPECT_EQ(json_text(at(*s1.design, "layout")), "\"Title Only\"");

  const Unit& s2 = doc.units[1];
  // The group's two members appear as blocks of their own, while shape_counts below still counts
  // the group. The image block comes last with empty text and refers to its picture through the
  // asset id of its first inline.
  EXPECT_EQ(texts(s2.blocks),
            (std::vector<std::string>{"Grouped shapes", "First point\nSecond point", "Group top", "Group bottom", ""}));
  EXPECT_EQ(s2.blocks[4].kind, "image");
  ASSERT_EQ(doc.assets.size(), 1u);
  EXPECT_EQ(s2.blocks[4].inlines[0].asset_id, doc.assets[0].id);
  EXPECT_EQ(doc.assets[0].mime_type, "image/png");
  EXPECT_EQ(at(at(*s2.design, "shape_counts"), "group").as_unsigned(), 1u);

  const Unit& s3 = doc.units[2];
  ASSERT_EQ(s3.blocks.size(), 2u);
  EXPECT_EQ(s3.blocks[0].text, "Figures");
  // This title was not taken from a title placeholder, unlike the first slide's, and the source
  // field records the difference.
  EXPECT_EQ(json_text(at(at(*s3.design, "title"), "source")), "\"heuristic\"");
  const Block& table = s3.blocks[1];
  ASSERT_EQ(table.kind, "table");
  ASSERT_EQ(table.rows.size(), 3u);
  // A merged cell keeps its covered neighbours as empty entries, so column indexes stay aligned
  // with the grid: after a colspan of 2 at [0][0], the third column is still [0][2]. Its rowspan
  // of 2 covers [1][2] in the same way.
  EXPECT_EQ(table.rows[0][0].text, "Header across");
  EXPECT_EQ(table.rows[0][0].colspan, 2u);
  EXPECT_EQ(table.rows[0][1].text, "");  // "hidden right" continues the merge
  EXPECT_EQ(table.rows[0][2].rowspan, 2u);
  EXPECT_EQ(table.rows[1][2].text, "");  // "hidden below"
  EXPECT_EQ(table.rows[2][2].text, "c2");
  // Text stored in covered cells must stay out of the rendered markdown too, not just out of the
  // table rows.
  EXPECT_EQ(doc.markdown.find("hidden"), std::string::npos);
}

TEST(PptxFixtures, PptxgenjsDeck) {
  const Document doc = extracted("pptxgenjs-deck.pptx");
  EXPECT_EQ(doc.status, "success");
  EXPECT_TRUE(doc.diagnostics.empty());
  ASSERT_EQ(doc.units.size(), 3u);
  expect_design_shapes(doc);
  EXPECT_EQ(texts(doc.units[0].blocks), (std::vector<std::string>{"Annual Review", "Prepared for the board"}));
  EXPECT_EQ(doc.units[0].blocks[0].heading_level, 1);
  EXPECT_EQ(texts(doc.units[0].notes), std::vector<std::string>{"Open with the headline numbers."});
  // The right box was written first but stands to the right.
  EXPECT_EQ(texts(doc.units[1].blocks), (std::vector<std::string>{"Two Columns", "Left column", "Right column", ""}));
  // font_colors maps a colour, written with "#" and upper-case digits, to a count.
  EXPECT_EQ(json_text(at(at(*doc.units[1].design, "font_colors"), "#C00000")), "1");
  // at() throws if the slide has no second block, where an index would be undefined behaviour.
  const Block& table = doc.units[2].blocks.at(1);
  ASSERT_EQ(table.kind, "table");
  EXPECT_EQ(table.rows[0][1].colspan, 2u);
  // The rowspan of 2 starting in row 1 covers [2][0], which therefore has to be empty.
  EXPECT_EQ(table.rows[1][0].rowspan, 2u);
  EXPECT_EQ(table.rows[2][0].text, "");
  EXPECT_EQ(texts(doc.units[2].notes), std::vector<std::string>{"Numbers are in thousands."});
  // The metadata is optional and must be present before its author is read.
  ASSERT_TRUE(doc.metadata);
  EXPECT_EQ(doc.metadata->author, "Fixture Maker");
}

TEST(PptxFixtures, PlainReadingOfBothDecks) {
  for (const char* name : {"libreoffice-deck.pptx", "pptxgenjs-deck.pptx"}) {
    const std::string bytes = testing::read_file(testing::fixtures_dir() / "extractor/pptx" / name);
    auto text = PptxExtractor().extract(bytes, name);
    ASSERT_TRUE(text.ok()) << name;
    EXPECT_TRUE(text->markdown.starts_with("## Slide 1\n\n")) << name;
    // Finding the third heading shows that the plain reading reached the last slide of either
    // deck.
    EXPECT_NE(text->markdown.find("## Slide 3"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace vostrel::pptx
