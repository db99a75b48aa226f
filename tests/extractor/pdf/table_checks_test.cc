/*
 * Checks the helpers that put lost spaces back into table cells and that drop tables the page text
 * does not support. The helpers below build a page in two views: text lines made of words, and a
 * flat character list that chars_of derives from those same lines. A test can pair the lines of
 * one page with the characters of another to make the views disagree. Expected results follow from
 * box geometry, so a change to a coordinate, a word's length or the character width can move text
 * into or out of a cell.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "extractor/pdf_tables/table_checks.h"

namespace vostrel::extractor::pdf_tables {
namespace {

namespace pdf = vostrel::pdf;

// Word extents follow from this width: "Hello" from x 10 covers 10 to 40, and "World" from x 50
// covers 50 to 80. The cell and table boxes in the tests are chosen around such sums.
constexpr float kCharWidth = 6;

// One word of ASCII characters, 6 wide and 10 high, from x on baseline y.
pdf::TextBlock word(const std::string& text, float x, float y = 5) {
  // Just the text and the characters are filled in, so a word's place on the page is known from
  // its character boxes alone.
  pdf::TextBlock w;
  w.text = text;
  for (char c : text) {
    pdf::TextChar ch;
    ch.character = static_cast<char32_t>(c);
    ch.bbox = pdf::Rect{x, y, kCharWidth, 10};
    w.chars.push_back(ch);
    x += kCharWidth;
  }
  return w;
}

pdf::TextLine line(std::vector<pdf::TextBlock> words) {
  pdf::TextLine l;
  l.words = std::move(words);
  return l;
}

// The page's characters in order, a space character between words.
std::vector<pdf::TextChar> chars_of(const std::vector<pdf::TextLine>& lines) {
  std::vector<pdf::TextChar> out;
  for (const pdf::TextLine& l : lines) {
    for (std::size_t i = 0; i < l.words.size(); ++i) {
      if (i > 0) {
        // The space gets the box of the previous word's last character, moved right by one width:
        // after "Hello" from x 10 the last letter starts at 34 and the space at 40. Each word
        // followed by another must have a character, since back() on an empty vector is undefined.
        // No space is put between two lines.
        pdf::TextChar space;
        space.character = U' ';
        space.bbox = l.words[i - 1].chars.back().bbox;
        space.bbox.x += kCharWidth;
        out.push_back(space);
      }
      out.insert(out.end(), l.words[i].chars.begin(), l.words[i].chars.end());
    }
  }
  return out;
}

// The default box runs from 0 to 200 and 0 to 20, wide enough for "Hello" and "World" on the
// default baseline. The single span repeats the cell text, so text and pieces agree unless a test
// changes one of them.
pdf::PdfTableCell cell(const std::string& text, std::optional<pdf::Rect> box = pdf::Rect{0, 0, 200, 20}) {
  pdf::PdfTableCell c;
  c.text = text;
  c.bbox = box;
  pdf::TextSpan s;
  s.text = text;
  c.spans.push_back(s);
  return c;
}

pdf::PdfTable table(std::optional<pdf::Rect> box, std::vector<pdf::PdfTableCell> cells) {
  pdf::PdfTable t;
  t.bbox = box;
  // The count must be read before the next line moves the cells away.
  t.column_count = cells.size();
  t.rows.push_back(pdf::PdfTableRow{std::move(cells), false});
  return t;
}

TEST(SpacePositions, CountsNonWhiteSpaceBeforeEachSpace) {
  // The result counts the characters that are not white space ahead of a space, not byte offsets.
  // Two spaces in a row therefore give the same number twice, as "a  b" gives 1 and 1, and a
  // leading space gives 0.
  EXPECT_EQ(space_positions("ab cd"), (std::vector<std::size_t>{2}));
  EXPECT_EQ(space_positions("a  b"), (std::vector<std::size_t>{1, 1}));
  EXPECT_EQ(space_positions(" a"), (std::vector<std::size_t>{0}));
  // Line breaks and tabs are white space but get no entry of their own.
  EXPECT_TRUE(space_positions("a\nb\tc").empty());
}

TEST(RestoreCellSpaces, OnlyWhereCharactersAndWordsAgree) {
  // The three pages spell the cell's ten letters with a gap, the same letters without a gap, and a
  // text whose last letter differs. Passing the lines of one page with the characters of another
  // makes exactly one view lack the space, and the cell must then stay as it was.
  const std::vector<pdf::TextLine> two_words{line({word("Hello", 10), word("World", 50)})};
  const std::vector<pdf::TextLine> one_word{line({word("HelloWorld", 10)})};
  const std::vector<pdf::TextLine> other_text{line({word("Hello", 10), word("Worlt", 50)})};
  const struct {
    const char* name;
    std::vector<pdf::TextLine> lines;
    std::vector<pdf::TextChar> chars;
    pdf::PdfTableCell cell;
    std::string want;
  } cases[] = {
      {"both views spaced", two_words, chars_of(two_words), cell("HelloWorld"), "Hello World"},
      {"already spaced", two_words, chars_of(two_words), cell("Hello World"), "Hello World"},
      {"words run together", one_word, chars_of(two_words), cell("HelloWorld"), "HelloWorld"},
      {"characters run together", two_words, chars_of(one_word), cell("HelloWorld"), "HelloWorld"},
      {"page text differs", other_text, chars_of(other_text), cell("HelloWorld"), "HelloWorld"},
      {"no box", two_words, chars_of(two_words), cell("HelloWorld", std::nullopt), "HelloWorld"},
      {"outside the box", two_words, chars_of(two_words), cell("HelloWorld", pdf::Rect{300, 0, 50, 20}),
       "HelloWorld"},
  };
  for (const auto& c : cases) {
    // restore_cell_spaces edits the cell in place and the cases are const, so each case works on a
    // copy.
    pdf::PdfTableCell out = c.cell;
    restore_cell_spaces(out, c.lines, c.chars);
    EXPECT_EQ(out.text, c.want) << c.name;
  }
}

TEST(RestoreTableSpaces, EachRowReadsTheLinesThatReachIntoItsBand) {
  // Rows at y 0-20 and 40-60; a line between them, a line whose one
  // character has no position, and a line that reaches into both rows.
  pdf::TextBlock lost = word("Good", 10, 45);
  // The copied "G" goes in front of the real one, so the characters hold one letter more than the
  // word's text. A NaN y compares false with any bound, and as the first character it is also
  // where a running minimum or maximum would start. The line must still be found for the second
  // row.
  pdf::TextChar nowhere = lost.chars.front();
  nowhere.bbox.y = std::numeric_limits<float>::quiet_NaN();
  lost.chars.insert(lost.chars.begin(), nowhere);
  // The lines span y 5-15, 25-35, 45-55 and, for the last, both 5-15 and 45-55. "Noise" falls in
  // the gap between the rows, while "Left" and "Right" share one line yet belong to different
  // rows.
  const std::vector<pdf::TextLine> lines{
      line({word("Hello", 10), word("World", 50)}), line({word("Noise", 10, 25)}),
      line({lost, word("Day", 50, 45)}), line({word("Left", 210, 5), word("Right", 210, 45)})};
  pdf::PdfTable t;
  t.bbox = pdf::Rect{0, 0, 300, 60};
  t.column_count = 2;
  t.rows.push_back(pdf::PdfTableRow{{cell("HelloWorld"), cell("Left", pdf::Rect{200, 0, 100, 20})}, false});
  t.rows.push_back(pdf::PdfTableRow{{cell("GoodDay", pdf::Rect{0, 40, 200, 20}),
                                     cell("Right", pdf::Rect{200, 40, 100, 20})},
                                    false});
  const std::vector<pdf::TextChar> chars = chars_of(lines);
  // The characters are handed over through a callable that returns a pointer, so the vector has to
  // outlive the call.
  restore_table_spaces(t, lines, [&] { return &chars; });
  EXPECT_EQ(t.rows[0].cells[0].text, "Hello World");
  EXPECT_EQ(t.rows[0].cells[1].text, "Left");
  EXPECT_EQ(t.rows[1].cells[0].text, "Good Day");
  EXPECT_EQ(t.rows[1].cells[1].text, "Right");
}

TEST(AppendSubgridTables, OverlappingOnesAreDiscardedUntouched) {
  // "ab" at x 310 lies outside all the boxes used here, so it must not affect the cell being
  // restored.
  const std::vector<pdf::TextLine> lines{line({word("Hello", 10), word("World", 50)}), line({word("ab", 310)})};
  std::vector<pdf::PdfTable> tables{table(pdf::Rect{0, 0, 100, 20}, {cell("x")})};
  // The first subgrid covers x 50-150 and cuts into the existing table at 0-100, so it goes. The
  // second starts at y 20, where that table ends, and touching is no overlap. The third covers y
  // 30-50 and meets the second's 20-40. The second one's cell box sits at y 0-20, over the words,
  // so that its space can be restored.
  std::vector<pdf::PdfTable> subgrids{table(pdf::Rect{50, 0, 100, 20}, {cell("HelloWorld")}),
                                      table(pdf::Rect{0, 20, 200, 20}, {cell("HelloWorld", pdf::Rect{0, 0, 200, 20})}),
                                      table(pdf::Rect{0, 30, 200, 20}, {cell("later")})};
  append_subgrid_tables(tables, std::move(subgrids), lines, chars_of(lines));
  ASSERT_EQ(tables.size(), 2u);  // the third overlaps the second, appended before it
  EXPECT_EQ(tables[1].rows[0].cells[0].text, "Hello World");
}

TEST(VerifyPageTables, DropsWhatThePageDoesNotAccountFor) {
  // "Hello" and "World" lie in [10, 80) x [5, 15); "stray" at x 100.
  const std::vector<pdf::TextLine> lines{line({word("Hello", 10), word("World", 50), word("stray", 100)})};
  // The right edge at 90 lies between the end of "World" at 80 and the start of "stray" at 100, so
  // the box holds ten letters.
  const pdf::Rect box{0, 0, 90, 20};
  // The cell text still matches the page and just the span has an extra letter, so this case fails
  // on the comparison of text with pieces and not on the comparison with the page.
  pdf::PdfTableCell wrong_pieces = cell("HelloWorld");
  wrong_pieces.spans[0].text = "HelloWorlds";
  const struct {
    const char* name;
    std::vector<pdf::PdfTable> tables;
    // The two results are separate: in the overlap case one table is kept and dropped is still
    // true. There the second box starts at 80, exactly where "World" ends, so its own text does
    // match and the overlap alone removes it.
    std::size_t kept;
    bool dropped;
  } cases[] = {
      {"cells hold the box's text", {table(box, {cell("Hello"), cell("World")})}, 1, false},
      {"a word of the box is missing", {table(box, {cell("Hello")})}, 0, true},
      {"a cell holds more than the box", {table(box, {cell("Hello"), cell("World!")})}, 0, true},
      {"cell text is not its pieces", {table(box, {wrong_pieces})}, 0, true},
      {"zero height", {table(pdf::Rect{0, 0, 90, 0}, {})}, 0, true},
      {"no box", {table(std::nullopt, {})}, 0, true},
      {"infinite width", {table(pdf::Rect{0, 0, std::numeric_limits<float>::infinity(), 20}, {})}, 0, true},
      {"overlap: the first is kept",
       {table(box, {cell("Hello"), cell("World")}), table(pdf::Rect{80, 0, 60, 20}, {cell("stray")})},
       1,
       true},
      {"touching boxes both kept",
       {table(box, {cell("Hello"), cell("World")}), table(pdf::Rect{90, 0, 60, 20}, {cell("stray")})},
       2,
       false},
  };
  for (const auto& c : cases) {
    VerifiedTables out = verify_page_tables(c.tables, lines);
    EXPECT_EQ(out.tables.size(), c.kept) << c.name;
    EXPECT_EQ(out.dropped, c.dropped) << c.name;
  }
}

}  // namespace
}  // namespace vostrel::extractor::pdf_tables
