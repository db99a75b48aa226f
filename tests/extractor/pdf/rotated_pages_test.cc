// Pages turned by /Rotate, and pages whose content is drawn turned
// (tests/fixtures/pdf-rotated, made by make_fixtures.sh): every road reads
// each page as it reads the page upright.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "extractor/structured_pdf/structured_pdf.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/page_lines.h"
#include "pdf_engine/page_words.h"
#include "pdf_engine/text_assembly.h"
#include "support/testdata.h"

namespace vostrel::extractor {
namespace {

namespace pdf = vostrel::pdf;

struct Reading {
  std::string text;
  std::vector<std::string> words;  // text and box
  std::vector<std::string> lines;
  std::string markdown;
  std::vector<std::vector<std::vector<std::string>>> tables;  // cell texts
  std::vector<Diagnostic> diagnostics;
};

Reading read(const std::string& name, const char* dir = "pdf-rotated") {
  Reading r;
  auto doc = pdf::from_bytes(testing::read_file(testing::fixtures_dir() / dir / name));
  EXPECT_TRUE(doc.ok()) << name;
  if (!doc.ok()) return r;
  pdf::PdfDocument& d = **doc;
  auto spans = pdf::extract_page_spans(d, 0);
  EXPECT_TRUE(spans.ok()) << name;
  pdf::TextAssemblyOptions options;
  options.detect_tables = true;
  if (spans.ok()) {
    auto text = pdf::extract_page_text(d, 0, *spans, options);
    EXPECT_TRUE(text.ok()) << name;
    if (text.ok()) r.text = *text;
  }
  if (auto words = pdf::extract_page_words(d, 0); words.ok()) {
    for (const pdf::TextBlock& w : words->words) {
      r.words.push_back(w.text + " " + std::to_string(w.bbox.x) + " " + std::to_string(w.bbox.y) + " " +
                        std::to_string(w.bbox.width) + " " + std::to_string(w.bbox.height));
    }
  }
  if (auto lines = pdf::extract_page_lines(d, 0); lines.ok()) {
    for (const pdf::TextLine& l : *lines) r.lines.push_back(l.text);
  }
  auto out = structured_pdf::extract_structured_pdf(d, ExtractOptions{}, false);
  EXPECT_TRUE(out.ok()) << name;
  if (!out.ok() || out->units.empty()) return r;
  r.diagnostics = out->diagnostics;
  r.markdown = out->units[0].markdown;
  for (const Block& b : out->units[0].blocks) {
    if (b.kind != "table") continue;
    auto& t = r.tables.emplace_back();
    for (const auto& row : b.rows) {
      auto& cells = t.emplace_back();
      for (const BlockCell& c : row) cells.push_back(c.text);
    }
  }
  return r;
}

TEST(RotatedPages, EveryTurnReadsAsTheUprightPage) {
  for (const std::string base : {"writer", "latex", "writer-landscape"}) {
    const Reading upright = read(base + "-0.pdf");
    ASSERT_EQ(upright.tables.size(), 1u) << base;
    ASSERT_EQ(upright.tables[0].size(), 4u) << base;
    EXPECT_EQ(upright.tables[0][2], (std::vector<std::string>{"Boreas", "North 4", "980", "Tuesday"})) << base;
    EXPECT_NE(upright.text.find("pilots expect shorter waits"), std::string::npos) << base;
    EXPECT_TRUE(upright.diagnostics.empty()) << base;
    for (const char* turn : {"90", "180", "270"}) {
      const std::string name = base + "-" + turn + ".pdf";
      const Reading turned = read(name);
      EXPECT_EQ(turned.text, upright.text) << name;
      EXPECT_EQ(turned.words, upright.words) << name;
      EXPECT_EQ(turned.lines, upright.lines) << name;
      EXPECT_EQ(turned.tables, upright.tables) << name;
      EXPECT_EQ(turned.markdown, upright.markdown) << name;
      EXPECT_TRUE(turned.diagnostics.empty()) << name;
    }
  }
}

std::vector<std::string> word_texts(const Reading& r) {
  std::vector<std::string> out;
  for (const std::string& w : r.words) out.push_back(w.substr(0, w.find(' ')));
  return out;
}

// The upright latex page drawn turned on a page of its own, without /Rotate:
// its table is found in the frame its text runs in, and every road reads it
// as the upright page.
TEST(RotatedPages, ContentDrawnTurnedReadsAsTheUprightPage) {
  const Reading upright = read("latex-0.pdf");
  ASSERT_EQ(upright.tables.size(), 1u);
  for (const char* turn : {"90", "180", "270"}) {
    const std::string name = std::string("turned-") + turn + ".pdf";
    const Reading turned = read(name);
    EXPECT_EQ(turned.text, upright.text) << name;
    EXPECT_EQ(word_texts(turned), word_texts(upright)) << name;
    EXPECT_EQ(turned.lines, upright.lines) << name;
    EXPECT_EQ(turned.tables, upright.tables) << name;
    EXPECT_EQ(turned.markdown, upright.markdown) << name;
    EXPECT_TRUE(turned.diagnostics.empty()) << name;
  }
}

// A landscape page: content drawn a quarter turn round, /Rotate 90 turning
// it back upright on screen. It reads upright, line by line, and its grid is
// the upright page's table.
TEST(RotatedPages, LandscapePageReadsUpright) {
  const Reading page = read("landscape.pdf");
  const Reading upright = read("latex-0.pdf");
  EXPECT_EQ(page.text,
            "Harbour traffic report for the northern quay, compiled from the weekly logs of the pilots and the lock "
            "keepers.\n\nVessel Berth Tonnage Arrival\nAurora North 2 1250 Monday\nBoreas North 4 980 Tuesday\n"
            "Calypso South 1 2100 Thursday\nDredging of the outer channel resumes after the spring tides, and "
            "pilots expect shorter waits.");
  ASSERT_EQ(upright.tables.size(), 1u);
  EXPECT_EQ(page.tables, upright.tables);
  const std::string grid = upright.markdown.substr(upright.markdown.find("|Vessel"));
  EXPECT_NE(page.markdown.find(grid.substr(0, grid.find("\n\n"))), std::string::npos) << page.markdown;
  EXPECT_TRUE(page.diagnostics.empty());
  for (const std::string want :
       {"Harbour traffic report for the northern quay, compiled from the weekly logs of the pilots and the lock "
        "keepers.",
        "Dredging of the outer channel resumes after the spring tides, and pilots expect shorter waits."}) {
    EXPECT_NE(std::find(page.lines.begin(), page.lines.end(), want), page.lines.end()) << want;
  }
}

// The blocks of a page read turned are placed on the page, not in the frame
// they were read in: the landscape table stands upright on the portrait page
// where the page draws it, beside the upright page's table turned.
TEST(RotatedPages, TurnedPageBlocksLieOnThePage) {
  std::vector<std::array<float, 4>> boxes;
  for (const char* name : {"latex-0.pdf", "turned-90.pdf"}) {
    auto doc = pdf::from_bytes(testing::read_file(testing::fixtures_dir() / "pdf-rotated" / name));
    ASSERT_TRUE(doc.ok()) << name;
    auto out = structured_pdf::extract_structured_pdf(**doc, ExtractOptions{}, false);
    ASSERT_TRUE(out.ok() && !out->units.empty()) << name;
    auto media = pdf::page_media_box(**doc, 0);
    ASSERT_TRUE(media.ok()) << name;
    for (const Block& b : out->units[0].blocks) {
      ASSERT_TRUE(b.bbox) << name;
      const auto [x, y, w, h] = *b.bbox;
      EXPECT_GE(x, (*media)[0]) << name << " " << b.text;
      EXPECT_GE(y, (*media)[1]) << name << " " << b.text;
      EXPECT_LE(x + w, (*media)[2]) << name << " " << b.text;
      EXPECT_LE(y + h, (*media)[3]) << name << " " << b.text;
      if (b.kind == "table") boxes.push_back(*b.bbox);
    }
  }
  ASSERT_EQ(boxes.size(), 2u);
  // Turned a quarter round, the table's width becomes its height.
  EXPECT_NEAR(boxes[1][2], boxes[0][3], 0.01f);
  EXPECT_NEAR(boxes[1][3], boxes[0][2], 0.01f);
}

// A line whose punctuation is shown in other fonts (one of them another font
// object of the words' font name), drawn upright and turned
// by 90 and by 270 degrees (tests/fixtures/pdf-text-turned): the punctuation
// joins its word in each turned copy as in the upright one, on the words,
// lines and back-end roads.
TEST(RotatedPages, PunctuationInAnotherFontJoinsTurnedWords) {
  const Reading page = read("turned.pdf", "pdf-text-turned");
  const std::vector<std::string> line = {"Totals,", "by", "region", "(see", "notes):", "north,", "south."};
  std::vector<std::string> words;
  for (const std::string& w : page.words) words.push_back(w.substr(0, w.find(' ')));
  std::vector<std::string> want;
  for (int copy = 0; copy < 3; ++copy) want.insert(want.end(), line.begin(), line.end());
  std::vector<std::string> sorted_words = words, sorted_want = want;
  std::sort(sorted_words.begin(), sorted_words.end());
  std::sort(sorted_want.begin(), sorted_want.end());
  EXPECT_EQ(sorted_words, sorted_want);
  const std::string text = "Totals, by region (see notes): north, south.";
  EXPECT_EQ(page.lines, (std::vector<std::string>{text, text, text}));
  std::size_t copies = 0;
  for (std::size_t at = page.markdown.find("Totals"); at != std::string::npos;
       at = page.markdown.find("Totals", at + 1)) {
    EXPECT_EQ(page.markdown.compare(at, text.size(), text), 0) << page.markdown;
    ++copies;
  }
  EXPECT_GE(copies, 2u) << page.markdown;
}

// A scanner's text layer on a page turned by /Rotate 270 (make_scan_layer.py
// in tests/fixtures/pdf-text-turned): the CTM scales the unit square's axes
// apart and turns it, each word's Tm undoes the scales and sits a little
// lower than the one before. Its lines read whole, on every road, and its
// words keep their drawn size.
TEST(RotatedPages, ScanTextLayerOnATurnedPageReadsWholeLines) {
  const std::vector<std::string> want = {"Harbour pilots logged seven arrivals at the",
                                         "northern quay while dredging of the outer",
                                         "channel waited for the spring tides to end"};
  const Reading page = read("scan-layer.pdf", "pdf-text-turned");
  EXPECT_EQ(page.lines, want);
  EXPECT_EQ(page.text, want[0] + "\n" + want[1] + "\n" + want[2]);
  for (const std::string& line : want) EXPECT_NE(page.markdown.find(line), std::string::npos) << page.markdown;
  auto doc = pdf::from_bytes(testing::read_file(testing::fixtures_dir() / "pdf-text-turned" / "scan-layer.pdf"));
  ASSERT_TRUE(doc.ok());
  auto words = pdf::extract_page_words(**doc, 0);
  ASSERT_TRUE(words.ok());
  ASSERT_EQ(words->words.size(), 22u);
  for (const pdf::TextBlock& w : words->words) EXPECT_NEAR(w.avg_font_size, 23.0f, 0.01f) << w.text;
}

// Words of one font placed one by one on a turned line, each starting a point
// before the last one ends, stay words of their own.
TEST(RotatedPages, TightTurnedWordsOfOneFontStayApart) {
  const Reading page = read("tight.pdf", "pdf-text-turned");
  EXPECT_EQ(page.lines, (std::vector<std::string>{"Lorem ipsum dolor sit"}));
  EXPECT_EQ(page.words.size(), 4u);
}

}  // namespace
}  // namespace vostrel::extractor
