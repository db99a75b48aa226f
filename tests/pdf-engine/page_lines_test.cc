#include "pdf_engine/page_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "pdf_builder.h"
#include "pdf_engine/document.h"
#include "pdf_engine/page_text_passes.h"
#include "support/testdata.h"

namespace vostrel::pdf {
namespace {

TextBlock word(std::string text, float x, float y, float size = 10, float width = 20) {
  TextBlock b;
  b.text = std::move(text);
  b.bbox = {x, y, width, size};
  b.avg_font_size = size;
  return b;
}

std::string lines_text(const std::vector<TextBlock>& words, float tol) {
  std::string out;
  for (const auto& g : cluster_words_into_lines(words, tol)) {
    if (!out.empty()) out += " / ";
    for (std::size_t k = 0; k < g.size(); ++k) out += (k ? " " : "") + words[g[k]].text;
  }
  return out;
}

TEST(PageLines, RowsAndSegments) {
  // The row reference stays at the first word's y.
  EXPECT_EQ(lines_text({word("a", 0, 100), word("b", 40, 98.5f), word("c", 80, 97.5f)}, 2),
            "a b / c");
  EXPECT_EQ(lines_text({word("a", 0, 100), word("b", 45, 100)}, 2), "a b");
  EXPECT_EQ(lines_text({word("a", 0, 100), word("b", 55, 100)}, 2), "a / b");
  EXPECT_EQ(lines_text({word("a", 0, 100, 12), word("b", 55, 100, 12)}, 2), "a b");
  // Overlapping words are measured between the facing edges.
  EXPECT_EQ(lines_text({word("a", 0, 100, 10, 50), word("b", 40, 100)}, 2), "a b");
  EXPECT_EQ(lines_text({}, 2), "");
}

// A line whose words each sit a little lower (or higher) than the one
// before, as in a skewed scan's text layer, stays one line however far its
// baseline drifts; the next line, and a word far from the line's end, do not
// join it.
TEST(PageLines, DriftingBaselinesStayOneLine) {
  const auto drifting = [](float y, float step, std::vector<std::string> texts) {
    std::vector<TextBlock> out;
    for (std::size_t k = 0; k < texts.size(); ++k)
      out.push_back(word(texts[k], 34.0f * static_cast<float>(k), y + step * static_cast<float>(k), 10, 30));
    return out;
  };
  const auto join = [](std::vector<TextBlock> a, const std::vector<TextBlock>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const struct {
    std::vector<TextBlock> words;
    std::string want;
  } cases[] = {
      {join(drifting(100, -1.5f, {"Lorem", "ipsum", "dolor", "sit", "amet,"}),
            drifting(85, -1.5f, {"elitr,", "sed", "diam"})),
       "Lorem ipsum dolor sit amet, / elitr, sed diam"},
      {join(drifting(100, 1.5f, {"Lorem", "ipsum", "dolor", "sit", "amet,"}),
            drifting(80, 1.5f, {"elitr,", "sed", "diam"})),
       "Lorem ipsum dolor sit amet, / elitr, sed diam"},
      // Steps of half a size are lines set apart, not a drift.
      {drifting(100, -5, {"one", "two", "three"}), "one / two / three"},
      // A word well past the line's last one is not carried on by it.
      {{word("a", 0, 100, 10, 30), word("b", 34, 98.5f, 10, 30), word("c", 34 + 30 + 20, 96.5f, 10, 30)},
       "a b / c"},
  };
  for (const auto& c : cases) EXPECT_EQ(lines_text(c.words, 3), c.want);
}

// Within the page's line tolerance, lines of small type set closer than it
// stay apart, as does smaller text set wholly under a larger word; a
// superscript, a subscript and a mark over a word stay on their line.
TEST(PageLines, SmallTypeAndTextUnderALargerWordAreRowsOfTheirOwn) {
  const struct {
    std::vector<TextBlock> words;
    std::string want;
  } cases[] = {
      {{word("Wij", 51, 86.4f, 7), word("verzoeken", 80, 86.4f, 7), word("montage", 51, 79.3f, 7),
        word("op", 80, 79.3f, 7)},
       "Wij verzoeken / montage op"},
      {{word("Ordinate", 10, 20, 20, 74), word("Ltd", 89, 20, 20, 27), word("Ben", 10, 8, 10, 18)},
       "Ordinate Ltd / Ben"},
      {{word("E", 10, 100, 10, 10), word("mc", 22, 100, 10, 20), word("2", 43, 104, 6, 4)}, "E mc 2"},
      {{word("H", 10, 100, 10, 8), word("2", 19, 98, 6, 4), word("O", 24, 100, 10, 8)}, "H 2 O"},
      {{word("Wij", 51, 86.4f, 12), word("montage", 51, 79.3f, 12)}, "Wij montage"},
      // An arrow over a vector: the row's larger word keeps the small one on it.
      {{word("->", 130, 107.4f, 8.6f), word("vector", 10, 100, 13.4f, 110), word("uv", 125, 100, 8.6f)},
       "vector uv ->"},
  };
  for (const auto& c : cases) EXPECT_EQ(lines_text(c.words, 13), c.want);
}

// Words of clearly smaller type set off the baseline of the larger words
// beside them by more than their own size are a line of their own (a
// caption beside a larger line, an upper limit away from the fraction it
// sits beside), unless they touch a word of the row as its mark does: an
// arrow or a footnote mark raised that far, an index of an index, a limit
// with its own index. Sub- and superscripts, labels beside their boxes and
// times beside their station keep their rows.
TEST(PageLines, SmallTypeOffTheBaselineBesideALargerLine) {
  const struct {
    std::vector<TextBlock> words;
    float tolerance;
    std::string want;
  } cases[] = {
      {{word("Pdf", 49.5f, 743.19f, 8, 14.4f), word("Test", 68.7f, 743.19f, 8, 19.2f),
        word("1", 92.7f, 743.19f, 8, 4.8f), word("Test", 135.75f, 733.61f, 16, 33),
        word("test", 173.1f, 733.61f, 16, 28.5f)},
       12.8f, "Pdf Test 1 / Test test"},
      {{word("Note", 49.5f, 706.9f, 8, 19.2f), word("Last", 110, 697.3f, 16, 36),
        word("line", 150, 697.3f, 16, 30)},
       12.8f, "Note / Last line"},
      {{word("\xE2\x88\x9E", 284.72f, 688.92f, 8.52f, 7.87f), word("1", 301.94f, 680.16f, 12, 6.65f)},
       9.6f, "\xE2\x88\x9E / 1"},
      {{word("\xE2\x86\x92", 72.5f, 579, 8, 4.4f), word("v", 72, 570, 13, 6.5f)}, 13, "v \xE2\x86\x92"},
      {{word("see", 72, 540, 10, 15), word("note", 90, 540, 10, 20), word("12", 110.5f, 546.5f, 6, 6.7f)},
       13, "see note 12"},
      {{word("V", 330.71f, 280.99f, 7.97f, 4.93f), word("\xE2\x86\x92V", 338.81f, 280.99f, 7.97f, 13.4f),
        word("i", 335.65f, 279.77f, 5.98f, 2.66f), word("j", 352.21f, 279.77f, 5.98f, 3.06f),
        word("z", 322.64f, 273.74f, 10.91f, 4.91f), word("}|", 338.5f, 273.74f, 10.91f, 9.82f),
        word("{", 359.28f, 273.74f, 10.91f, 4.91f)},
       13, "z V i }| \xE2\x86\x92V j {"},
      {{word("V", 363.12f, 428.46f, 7.97f, 4.93f), word("i=1", 340.51f, 425.27f, 7.97f, 13.7f),
        word("i", 368.05f, 427.25f, 5.98f, 2.66f), word("Z", 355.85f, 420.19f, 10.91f, 6.06f)},
       13, "i=1 Z V i"},
      {{word("x", 10, 100, 10, 6), word("2", 16.5f, 103.6f, 7, 4), word("+", 24, 100, 10, 6),
        word("y", 33, 100, 10, 6), word("i", 39.5f, 98.5f, 7, 2)},
       13, "x 2 + y i"},
      {{word("\xE2\x9D\x8F", 72, 640, 18, 14), word("I", 92, 645, 7, 2), word("agree", 96, 645, 7, 18)},
       13, "\xE2\x9D\x8F I agree"},
      {{word("Route", 72, 720, 14, 40), word("Mon-Fri", 135, 722, 7, 25), word("Market", 72, 672, 10, 35),
        word("Square", 110, 672, 10, 38), word("06:18", 160, 674.5f, 8, 20), word("07:18", 205, 674.5f, 8, 20)},
       13, "Route Mon-Fri / Market Square 06:18 07:18"},
  };
  for (const auto& c : cases) EXPECT_EQ(lines_text(c.words, c.tolerance), c.want);
}

// A form field's value word, set apart from the page's content.
TextBlock value_word(std::string text, float x, float y) {
  TextBlock b = word(std::move(text), x, y);
  b.sequence = kFormFieldSequenceBase + 3;
  return b;
}

// A form's label keeps the value set on its baseline further right than a
// word gap, a form field's value after a few words colon or none; other far
// words, and a long line that ends in a colon, do not.
TEST(PageLines, LabelsKeepTheirValues) {
  const struct {
    std::vector<TextBlock> words;
    std::string want;
  } cases[] = {
      {{word("Claim", 72, 700), word("number:", 95, 700, 10, 40), word("CL-0817", 216, 700, 10, 60)},
       "Claim number: CL-0817"},
      {{word("Name\xEF\xBC\x9A", 72, 700), word("value", 180, 700)}, "Name\xEF\xBC\x9A value"},
      {{word("Claim", 72, 700), word("number", 95, 700, 10, 40), word("CL-0817", 216, 700, 10, 60)},
       "Claim number / CL-0817"},
      // Beyond fifteen font sizes the value is no longer the label's.
      {{word("Total:", 72, 700), word("12", 72 + 20 + 151, 700)}, "Total: / 12"},
      {{word("a", 0, 700), word("b", 22, 700), word("c", 44, 700), word("d", 66, 700), word("e", 88, 700),
        word("as follows:", 110, 700), word("next", 200, 700)},
       "a b c d e as follows: / next"},
      {{word("COMBO", 50, 700, 10, 45), word("LIST", 99, 700, 10, 25), value_word("m1,", 170, 700)},
       "COMBO LIST m1,"},
      {{word("DROPDOWN", 44, 700, 10, 73), value_word("1", 166, 700)}, "DROPDOWN 1"},
      {{word("a", 0, 700), word("b", 22, 700), word("c", 44, 700), word("d", 66, 700), word("e", 88, 700),
        word("f", 110, 700), value_word("1", 200, 700)},
       "a b c d e f / 1"},
      {{word("Total", 72, 700), value_word("12", 72 + 20 + 151, 700)}, "Total / 12"},
  };
  for (const auto& c : cases) EXPECT_EQ(lines_text(c.words, 2), c.want);
}

// Words in reading order: the left column, then the right one starting back
// at the top. Each column's lines stay whole and in order.
TEST(PageLines, ColumnsKeepTheirLinesWhole) {
  std::vector<TextBlock> words;
  for (int i = 0; i < 3; ++i) {
    const float y = 700.0f - 14.0f * static_cast<float>(i);
    words.push_back(word("L" + std::to_string(i) + "a", 50, y));
    words.push_back(word("L" + std::to_string(i) + "b", 75, y));
  }
  for (int i = 0; i < 3; ++i) {
    const float y = 700.0f - 14.0f * static_cast<float>(i);
    words.push_back(word("R" + std::to_string(i) + "a", 320, y));
    words.push_back(word("R" + std::to_string(i) + "b", 345, y));
  }
  EXPECT_EQ(lines_text(words, 8), "L0a L0b / L1a L1b / L2a L2b / R0a R0b / R1a R1b / R2a R2b");
  // A single flow given row by row gets the rows as before.
  std::vector<TextBlock> rows{word("a", 50, 700), word("b", 320, 700), word("c", 50, 686),
                              word("d", 320, 686)};
  EXPECT_EQ(lines_text(rows, 8), "a / b / c / d");
}

// A word drawn after later lines that fills a gap of an earlier row (a
// producer drawing a page word by word) joins that row; one beside a row
// with nothing on its other side, or too far from either neighbour, starts
// a stretch of its own as before.
TEST(PageLines, LateWordFillsTheGapOfItsRow) {
  const struct {
    const char* name;
    std::vector<TextBlock> words;
    const char* want;
  } cases[] = {
      {"fills the gap",
       {word("If", 100, 465.8f, 9, 8), word("message", 148, 465, 11, 40), word("Azure", 100, 447.6f, 10, 30),
        word("this", 117, 465.4f, 10.5f, 20)},
       "If this message / Azure"},
      {"and the word after it",
       {word("If", 100, 465.8f, 9, 8), word("to", 148, 465, 11, 10), word("Azure", 100, 447.6f, 10, 30),
        word("this", 117, 465.4f, 10.5f, 20), word("contact", 165, 465.8f, 11, 40)},
       "If this to contact / Azure"},
      {"nothing on its right", {word("a", 100, 465, 10, 20), word("b", 100, 447, 10, 20), word("c", 130, 465, 10, 20)},
       "a / b / c"},
      {"too far from its right neighbour",
       {word("a", 100, 465, 10, 20), word("b", 200, 465, 10, 20), word("c", 100, 447, 10, 20),
        word("d", 125, 465, 10, 20)},
       "a / b / c / d"},
  };
  for (const auto& c : cases) EXPECT_EQ(lines_text(c.words, 8), c.want) << c.name;
}

// pdf-text-drawn-words/drawn_words.pdf (made by make_fixture.py): a page
// drawn word by word whose second line's words come in three runs.
TEST(PageLines, DrawnWordsFixture) {
  auto doc = from_bytes(
      vostrel::testing::read_file(vostrel::testing::fixtures_dir() / "pdf-text-drawn-words" / "drawn_words.pdf"));
  ASSERT_TRUE(doc);
  auto lines = extract_page_lines(**doc, 0);
  ASSERT_TRUE(lines);
  std::vector<std::string> got;
  for (const TextLine& l : *lines) got.push_back(l.text);
  EXPECT_EQ(got, (std::vector<std::string>{"Please refresh your browser to try your request again.",
                                           "If this message persists and you would like to contact",
                                           "Azure Support"}));
}

// pdf-text-gbk/gbk_names.pdf (made by make_fixture.py): fonts without
// program or ToUnicode named in GBK, or for GB2312, show GBK codes, each
// lead and trail byte one character; a font named otherwise reads the same
// bytes one by one.
TEST(PageLines, FontsNamedInGbkReadTheirCodesAsGbk) {
  auto doc =
      from_bytes(vostrel::testing::read_file(vostrel::testing::fixtures_dir() / "pdf-text-gbk" / "gbk_names.pdf"));
  ASSERT_TRUE(doc);
  auto lines = extract_page_lines(**doc, 0);
  ASSERT_TRUE(lines);
  std::vector<std::string> got;
  for (const TextLine& l : *lines) got.push_back(l.text);
  EXPECT_EQ(got, (std::vector<std::string>{"\xE5\x85\xB3\xE4\xBA\x8E\xE7\xBA\xA2\xE5\x86\x9B 12",
                                           "\xE4\xBD\x9C\xE6\x88\x98\xE5\x8E\x9F\xE5\x88\x99",
                                           "\xC2\xB9\xC3\x98\xC3\x93\xC3\x9A\xC2\xBA\xC3\xAC\xC2\xBE\xC3\xBC 12"}));
  // Each character takes its two bytes' advances: 16 pt at 16 pt.
  ASSERT_EQ(lines->size(), 3u);
  EXPECT_NEAR((*lines)[1].bbox.width, 64.0f, 0.5f);
}

// pdf-text-codes/codes.pdf (made by make_fixture.py): codes that read only
// through the font's own byte cmap, or a collection's table of characters
// past the BMP or of private-use codes, one line each.
TEST(PageLines, CodesReadThroughTheirFontsTables) {
  auto doc =
      from_bytes(vostrel::testing::read_file(vostrel::testing::fixtures_dir() / "pdf-text-codes" / "codes.pdf"));
  ASSERT_TRUE(doc);
  auto lines = extract_page_lines(**doc, 0);
  ASSERT_TRUE(lines);
  std::vector<std::string> got;
  for (const TextLine& l : *lines) got.push_back(l.text);
  EXPECT_EQ(got, (std::vector<std::string>{
                     // A and B swap glyphs; code 4 draws a blank glyph that moves the pen.
                     "AB A",
                     // Japan1 CIDs 1000 and 17140: U+30EC and U+28277.
                     "\xE3\x83\xAC\xF0\xA8\x89\xB7",
                     // UniCNS-UTF16-H codes 80E1 99FF and private E687, U+2555B.
                     "\xE8\x83\xA1\xE9\xA7\xBF\xF0\xA5\x95\x9B"}));
}

TEST(PageLines, FromWordsAndRightToLeft) {
  EXPECT_FALSE(TextLine::from_words({}));
  EXPECT_NE(
      TextLine::from_words({}).error().message().find("Cannot create TextLine from empty words"),
      std::string::npos);
  auto one = TextLine::from_words({word("solo", 5, 6)});
  EXPECT_EQ(one->text, "solo");
  EXPECT_EQ(one->bbox, (Rect{5, 6, 20, 10}));

  PageWords page;
  page.thresholds.line_gap = 5;
  // Hebrew words keep the word order even against their x.
  page.words = {word("\xD7\x90", 100, 700), word("\xD7\x91", 75, 700), word("z", 100, 600),
                word("y", 75, 600)};
  page.rotation_groups.assign(4, std::nullopt);
  const auto lines = lines_from_words(page);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "\xD7\x90 \xD7\x91");
  EXPECT_EQ(lines[1].text, "y z");
}

std::string describe_lines(const std::vector<TextLine>& lines) {
  std::string out;
  for (const TextLine& l : lines) {
    out += l.text + " @" + std::to_string(l.bbox.x) + "," + std::to_string(l.bbox.y) + ":";
    for (const TextBlock& w : l.words) out += " " + w.text + "/" + std::to_string(w.chars.size());
    out += "\n";
  }
  return out;
}

// Lines that take the words over read as lines built from copies, on pages
// of plain rows, of a turned minority and of vertical writing.
TEST(PageLines, TakingTheWordsOverReadsAsCopying) {
  auto with_chars = [](TextBlock b, std::size_t n) {
    b.chars.resize(n);
    return b;
  };
  std::vector<PageWords> pages(3);
  pages[0].words = {with_chars(word("a", 50, 700), 1), with_chars(word("b", 80, 700), 1),
                    with_chars(word("c", 50, 686), 1), with_chars(word("\xD7\x90", 320, 686), 1)};
  pages[0].rotation_groups.assign(4, std::nullopt);
  pages[1].words = {with_chars(word("flow", 0, 700), 4), with_chars(word("up2", 100.2f, 300), 3),
                    with_chars(word("up1", 100.4f, 200), 3)};
  pages[1].words[1].rotation = pages[1].words[2].rotation = 90;
  pages[1].words[1].sequence = 1;
  pages[1].words[2].sequence = 2;
  pages[1].rotation_groups = {std::nullopt, 0, 1};
  pages[2].words = {with_chars(word("one", 300, 700), 3), with_chars(word("two", 300, 680), 3),
                    with_chars(word("row", 50, 500), 3)};
  pages[2].origins = {WordOrigin{false, 0, true}, WordOrigin{false, 0, true}, WordOrigin{false, 1, false}};
  pages[2].rotation_groups.assign(3, std::nullopt);
  for (PageWords& page : pages) {
    page.thresholds.line_gap = 5;
    const std::string copied = describe_lines(lines_from_words(page));
    EXPECT_FALSE(copied.empty());
    EXPECT_EQ(describe_lines(lines_from_words(std::move(page))), copied);
  }
}

TEST(PageLines, RotatedRunsFormColumns) {
  PageWords page;
  page.thresholds.line_gap = 5;
  auto turned = [](std::string t, float x, float y, float rot, std::uint64_t seq) {
    TextBlock b = word(std::move(t), x, y);
    b.rotation = rot;
    b.sequence = seq;
    return b;
  };
  // The two upright-reading runs touch along their baseline: turned words
  // far apart along it are lines of their own, as upright ones are.
  page.words = {word("flow", 0, 700), turned("up2", 100.2f, 222, 90, 1),
                turned("up1", 100.4f, 200, 90, 2), turned("slant", 300, 300, 45, 3)};
  page.words[0].sequence = 0;
  page.rotation_groups = {std::nullopt, 0, 1, 2};
  auto lines = lines_from_words(page);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "flow");
  EXPECT_EQ(lines[1].text, "up1 up2");
  EXPECT_EQ(lines[2].text, "slant");
}

// Turned words of one angle are lines as upright ones are in the frame of
// their baseline: one baseline and near along it is one line, other
// baselines (labels set apart across the page) or a wide gap along it part
// them, and a line a leading under the one before continues it (a turned
// text box). The frames the word builder keeps are read where given.
TEST(PageLines, TurnedWordsOfOneAngleFormLinesInTheirFrame) {
  struct Case {
    const char* name;
    std::vector<std::pair<float, float>> at;  // x, y of "w0", "w1", ...
    float rotation;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"one baseline", {{100, 200}, {100, 225}, {100.4f, 250}}, 90, {"w0 w1 w2"}},
      {"labels apart", {{100, 200}, {100, 225}, {400, 200}, {400, 225}}, 90, {"w0 w1", "w2 w3"}},
      {"wide gap along", {{100, 200}, {100, 300}}, 90, {"w0", "w1"}},
      {"top to bottom", {{300, 500}, {300, 475}, {50, 500}}, -90, {"w0 w1", "w2"}},
      // A turned paragraph: the next line a leading below, under the first.
      {"stacked paragraph", {{100, 200}, {100, 225}, {112, 205}}, 90, {"w0 w1 w2"}},
      {"lines apart", {{100, 200}, {100, 225}, {130, 205}}, 90, {"w0 w1", "w2"}},
  };
  for (const Case& c : cases) {
    PageWords page;
    page.thresholds.line_gap = 5;
    page.words.push_back(word("flow", 0, 700));
    page.rotation_groups.push_back(std::nullopt);
    for (std::size_t k = 0; k < c.at.size(); ++k) {
      TextBlock b = word("w" + std::to_string(k), c.at[k].first, c.at[k].second);
      b.rotation = c.rotation;
      b.sequence = k + 1;
      page.words.push_back(std::move(b));
      page.rotation_groups.push_back(0);
    }
    std::vector<std::string> got;
    for (const TextLine& l : lines_from_words(page))
      if (l.text != "flow") got.push_back(l.text);
    EXPECT_EQ(got, c.lines) << c.name;
  }
  // Given frames win over the word boxes: two words whose boxes stand apart
  // but whose frames share a baseline read as one line.
  PageWords page;
  page.thresholds.line_gap = 5;
  page.words = {word("a", 100, 200), word("b", 300, 200)};
  for (TextBlock& w : page.words) w.rotation = 90;
  page.words[1].sequence = 1;
  page.rotation_groups = {0, 0};
  page.baseline_frames = {Rect{200, -100, 20, 10}, Rect{222, -100, 20, 10}};
  const auto lines = lines_from_words(page);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "a b");
}

// A table page with a turned label in a cell at each side (LibreOffice
// Writer, tests/fixtures/pdf-turned-labels): each label is a line of its
// own and the upright lines are those of the page without them.
TEST(PageLines, TurnedSideLabelsStayApart) {
  const auto dir = vostrel::testing::fixtures_dir() / "pdf-turned-labels";
  auto doc = from_bytes(vostrel::testing::read_file(dir / "side-labels.pdf"));
  ASSERT_TRUE(doc);
  auto lines = extract_page_lines(**doc, 0);
  ASSERT_TRUE(lines.ok());
  std::vector<std::string> texts;
  for (const TextLine& l : *lines) texts.push_back(l.text);
  for (const char* want : {"North offices", "Draft copy", "Oslo", "1200 1350", "Total", "2500 2720",
                           "Regional sales for the first quarter, by month and office.",
                           "Figures are in thousands of crowns and not yet audited."})
    EXPECT_NE(std::find(texts.begin(), texts.end(), want), texts.end()) << want;
}

// A form line of dot leaders in a standard-14 face without /Widths, its
// ellipses (code 133 by /Differences) a full em each, and the rest of the
// line set by its own text object where the leaders end, as a form
// generator writes it: one line, in order.
TEST(PageLines, LeadersOfAStandardFaceReachTheRestOfTheirLine) {
  // "Name", 40 ellipses and " con numero de " are 48831/1000 ems of Times-Roman.
  const std::string leaders(40, '\205');
  const std::string content = "BT /F1 12 Tf 50 700 Td (Name" + leaders + " con numero de ) Tj ET " +
                              "BT /F1 12 Tf 635.97 700 Td (D.N.I., N.I.E.) Tj ET";
  testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 842 842] /Contents 4 0 R "
           "/Resources << /Font << /F1 5 0 R >> >> >>");
  b.obj(4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  b.obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman "
           "/Encoding << /Type /Encoding /Differences [133 /ellipsis] >> >>");
  auto doc = from_bytes(b.finish());
  ASSERT_TRUE(doc);
  auto lines = extract_page_lines(**doc, 0);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 1u);
  std::string dots;
  for (int i = 0; i < 40; ++i) dots += "\xE2\x80\xA6";
  EXPECT_EQ(lines->front().text, "Name" + dots + " con numero de D.N.I., N.I.E.");
  // The leaders end where the next text starts.
  const std::vector<TextBlock>& words = lines->front().words;
  ASSERT_GE(words.size(), 2u);
  const Rect& before = words[words.size() - 3].bbox;
  EXPECT_NEAR(before.x + before.width, 635.97f - 3.0f, 0.01f) << words[words.size() - 3].text;
}

// The pages of pdf-page-layouts/mixed_sizes.pdf (made by
// make_mixed_sizes.py) read line by line: the caption beside a larger line
// on its own line, check boxes with their labels, timetable rows and
// formulas as they are set.
TEST(PageLines, MixedSizesFixture) {
  const std::vector<std::vector<std::string>> pages = {
      {"Test test test test test test", "Pdf Test 1", "Test test test test test test", "Note",
       "Last line of the block"},
      {"\xE2\x9D\x8F Yes", "\xE2\x9D\x8F No", "\xE2\x9D\x8F Not applicable", "\xE2\x9D\x8F Single",
       "\xE2\x9D\x8F Married", "\xE2\x9D\x8F Other", "\xE2\x9D\x8F I agree to the terms",
       "\xE2\x9D\x8F Paid by card", "\xE2\x9D\x8F \xE2\x9C\x94 Paid in full"},
      {"Route 12 Mon-Fri", "Northgate", "06:10 07:10 08:10 09:10", "Market Square 06:18 07:18 08:18 09:18",
       "Riverside", "06:25 a 07:25 08:25 09:25"},
      {"E = mc 2", "H 2 O and x i + y", "n", "\xCE\xA3 ai", "i=1", "half is 12", "\xE2\x86\x92", "v",
       "see note 12", "y = x n (3)"},
  };
  auto doc = from_bytes(vostrel::testing::read_file(vostrel::testing::fixtures_dir() / "pdf-page-layouts" / "mixed_sizes.pdf"));
  ASSERT_TRUE(doc);
  for (std::size_t p = 0; p < pages.size(); ++p) {
    auto lines = extract_page_lines(**doc, p);
    ASSERT_TRUE(lines) << p;
    std::vector<std::string> got;
    for (const TextLine& l : *lines) got.push_back(l.text);
    EXPECT_EQ(got, pages[p]) << "page " << p;
  }
}

}  // namespace
}  // namespace vostrel::pdf
