#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "extractor/structured_pdf/structured_pdf.h"
#include "pdf_builder.h"

namespace vostrel::extractor {
namespace {

namespace pdf = vostrel::pdf;
using pdf::testing::PdfBuilder;

// One page of Helvetica text and strokes; `rotate` is written as /Rotate.
std::string one_page(const std::string& content, const std::string& rotate = "") {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(
      3,
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
      "/Contents 4 0 R" +
          (rotate.empty() ? "" : " /Rotate " + rotate) + " >>");
  b.obj(4,
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  b.obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  return b.finish();
}

std::string text(float x, float y, const std::string& s) {
  return "BT /F1 10 Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" + s + ") Tj ET\n";
}
std::string stroke(float x0, float y0, float x1, float y1) {
  return std::to_string(x0) + " " + std::to_string(y0) + " m " + std::to_string(x1) + " " +
         std::to_string(y1) + " l S\n";
}

// A 2 x 2 grid x = 100, 200, 300 and y = 600, 640, 680 with a word in
// each cell, between two paragraphs. `outer` false leaves out the border.
std::string grid_page(bool outer = true) {
  std::string c = text(100, 720, "Heading line") + text(100, 560, "Closing line");
  c += text(130, 655, "Alpha") + text(230, 655, "Beta") + text(130, 615, "Gamma") +
       text(230, 615, "Delta");
  c += stroke(200, 600, 200, 680) + stroke(100, 640, 300, 640);
  if (outer)
    c += stroke(100, 600, 100, 680) + stroke(300, 600, 300, 680) + stroke(100, 600, 300, 600) +
         stroke(100, 680, 300, 680);
  return c;
}

Document extract(const std::string& bytes) {
  auto doc = pdf::from_bytes(bytes);
  EXPECT_TRUE(doc.ok());
  auto out = structured_pdf::extract_structured_pdf(**doc, ExtractOptions{}, false);
  EXPECT_TRUE(out.ok());
  return out.ok() ? std::move(*out) : Document{};
}

// Blocks as "kind:text" (tables as rows of cells "text/colspan x rowspan").
std::vector<std::string> blocks_of(const Document& d) {
  std::vector<std::string> out;
  for (const Block& b : d.units.at(0).blocks) {
    if (b.kind != "table") {
      out.push_back(b.kind + ":" + b.text);
      continue;
    }
    std::string t = "table:";
    for (const auto& row : b.rows) {
      t += "[";
      for (const BlockCell& c : row)
        t += c.text + "/" + std::to_string(c.colspan) + "x" + std::to_string(c.rowspan) + ";";
      t += "]";
    }
    out.push_back(t);
  }
  return out;
}

TEST(PageTables, RuledGridBecomesOneTableBlockBetweenItsParagraphs) {
  const Document d = extract(one_page(grid_page()));
  EXPECT_EQ(blocks_of(d),
            (std::vector<std::string>{"paragraph:Heading line",
                                      "table:[Alpha/1x1;Beta/1x1;][Gamma/1x1;Delta/1x1;]",
                                      "paragraph:Closing line"}));
  EXPECT_TRUE(d.diagnostics.empty());
  const Block& table = d.units[0].blocks[1];
  ASSERT_TRUE(table.bbox);
  EXPECT_EQ(*table.bbox, (std::array<float, 4>{100, 600, 200, 80}));
  EXPECT_EQ(table.coordinate_space, "pdf_velto_points");
}

// Words set tight (a space glyph kerned to less than a fifth of the size)
// run together by gap alone; the page's characters and words put the
// space back.
TEST(PageTables, TightlySetWordsKeepTheirSpace) {
  std::string c = grid_page();
  c += "BT /F1 10 Tf 230 625 Td [(Air ) 100 (Type)] TJ ET\n";
  const Document d = extract(one_page(c));
  ASSERT_GE(d.units[0].blocks.size(), 2u);
  const Block& table = d.units[0].blocks[1];
  ASSERT_EQ(table.kind, "table");
  EXPECT_EQ(table.rows.at(1).at(1).text, "Air Type\nDelta");
}

// /Rotate turns the display only: the grid is a table at every turn.
TEST(PageTables, RotationLeavesRuledGridsAlone) {
  const Document upright = extract(one_page(grid_page()));
  const std::vector<std::string> want = blocks_of(upright);
  ASSERT_TRUE(std::any_of(want.begin(), want.end(),
                          [](const std::string& b) { return b.rfind("table:", 0) == 0; }));
  for (const char* rotate : {"90", "180", "270", "-90", "450", "-360"}) {
    const Document d = extract(one_page(grid_page(), rotate));
    EXPECT_EQ(blocks_of(d), want) << rotate;
    EXPECT_TRUE(d.diagnostics.empty()) << rotate;
    EXPECT_EQ(d.units.at(0).markdown, upright.units.at(0).markdown) << rotate;
  }
}

// One cross of rules has a single line each way: no grid to decide on.
TEST(PageTables, CrossOfRulesIsNoGrid) {
  const Document d = extract(one_page(grid_page(false)));
  EXPECT_TRUE(d.diagnostics.empty());
  for (const char* word : {"Alpha", "Beta", "Gamma", "Delta", "Heading line"}) {
    EXPECT_NE(d.markdown.find(word), std::string::npos) << word;
  }
}

// Rules between the cells of a 4 x 3 table and none around it: the inner
// rules run past the grid they close, so no table is cut out of it.
TEST(PageTables, InnerRulesOnlyAreUnresolvedAndKeepTheirText) {
  std::string c;
  const char* words[3][4] = {{"Name", "Colour", "Count", "Place"},
                             {"Apple", "Red", "Twelve", "North"},
                             {"Kiwi", "Green", "Seven", "South"}};
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 4; ++k) c += text(110.0f + 80.0f * k, 665.0f - 30.0f * r, words[r][k]);
  }
  c += stroke(100, 650, 420, 650) + stroke(100, 620, 420, 620);
  for (int k = 1; k < 4; ++k) c += stroke(100.0f + 80.0f * k, 600, 100.0f + 80.0f * k, 690);
  const Document d = extract(one_page(c));
  EXPECT_EQ(d.diagnostics, (std::vector<Diagnostic>{{"pdf_table_text_unresolved", "page-1"}}));
  for (const char* word : {"Name", "Place", "Twelve", "Kiwi", "South"}) {
    EXPECT_NE(d.markdown.find(word), std::string::npos) << word;
  }
}

// A page's white fill or its border shares its edges with a sidebar panel
// or a column rule; the page's prose must not become the cells of a grid
// they would close, while a real grid inside a page fill stays a table.
TEST(PageTables, PageFramesCloseNoGrid) {
  const std::string prose = text(100, 700, "The order book is down. It will grow again.") +
                            text(100, 688, "Projects start soon. Bids pick up.") +
                            text(450, 700, "Guidance is unchanged. Margins hold.");
  const std::string page_fill = "q 1 g 0 0 m 612 0 l 612 792 l 0 792 l h f* Q\n";
  struct Case {
    const char* name;
    std::string content;
    std::size_t tables;
  };
  const Case cases[] = {
      {"white page fill and a sidebar panel",
       page_fill + "q 0.9 0.9 1 rg 420 0 192 792 re f Q\n" + prose, 0},
      {"stroked page border and a column rule",
       "0.5 w 10 10 592 772 re S\n" + stroke(420, 10, 420, 782) + prose, 0},
      {"a ruled grid on a page fill", page_fill + grid_page(), 1},
  };
  for (const Case& c : cases) {
    const Document d = extract(one_page(c.content));
    const std::vector<std::string> blocks = blocks_of(d);
    const auto tables = static_cast<std::size_t>(std::count_if(
        blocks.begin(), blocks.end(), [](const std::string& b) { return b.rfind("table:", 0) == 0; }));
    EXPECT_EQ(tables, c.tables) << c.name;
    EXPECT_TRUE(d.diagnostics.empty()) << c.name;
    if (c.tables == 0) {
      EXPECT_NE(std::find(blocks.begin(), blocks.end(), "paragraph:Guidance is unchanged. Margins hold."),
                blocks.end())
          << c.name;
    }
  }
}

TEST(PageTables, TooManyRulingLinesGiveNoTables) {
  std::string c = grid_page();
  // Dashes 6 long with gaps of 4: too far apart to join.
  for (int i = 0; i < 1501; ++i)
    c += stroke(10.0f * static_cast<float>(i), 100, 10.0f * static_cast<float>(i) + 6, 100);
  const Document d = extract(one_page(c));
  for (const std::string& b : blocks_of(d)) EXPECT_NE(b.rfind("table:", 0), 0u) << b;
  EXPECT_EQ(d.diagnostics, (std::vector<Diagnostic>{{"pdf_table_text_unresolved", "page-1"}}));
  EXPECT_NE(d.markdown.find("Gamma"), std::string::npos);
}

TEST(PageTables, TableAboveEveryParagraphComesFirst) {
  std::string c = text(130, 655, "Alpha") + text(230, 655, "Beta") + text(130, 615, "Gamma") +
                  text(230, 615, "Delta") + text(100, 500, "Below");
  c += stroke(200, 600, 200, 680) + stroke(100, 640, 300, 640) + stroke(100, 600, 100, 680) +
       stroke(300, 600, 300, 680) + stroke(100, 600, 300, 600) + stroke(100, 680, 300, 680);
  const std::vector<std::string> blocks = blocks_of(extract(one_page(c)));
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].rfind("table:", 0), 0u);
  EXPECT_EQ(blocks[1], "paragraph:Below");
}

// A box drawn above its text: the label left of the first row, whose top
// lies under the box's, is read before the table; a word left of a lower
// row is not its label.
TEST(PageTables, LabelBesideTheFirstRowComesBeforeTheTable) {
  std::string c = text(100, 720, "Heading line") + text(30, 655, "Codes") + text(30, 605, "Aside") +
                  text(100, 540, "Closing line");
  c += text(130, 655, "Alpha") + text(230, 655, "Beta") + text(130, 615, "Gamma") + text(230, 615, "Delta");
  c += stroke(200, 600, 200, 680) + stroke(100, 640, 300, 640) + stroke(100, 600, 100, 680) +
       stroke(300, 600, 300, 680) + stroke(100, 600, 300, 600) + stroke(100, 680, 300, 680);
  EXPECT_EQ(blocks_of(extract(one_page(c))),
            (std::vector<std::string>{"paragraph:Heading line", "paragraph:Codes",
                                      "table:[Alpha/1x1;Beta/1x1;][Gamma/1x1;Delta/1x1;]",
                                      "paragraph:Aside", "paragraph:Closing line"}));
}

}  // namespace
}  // namespace vostrel::extractor
