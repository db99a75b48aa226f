/*
 * Pins down how ruling lines, text pieces and drawn paths become tables: build_ruled_table_grid on
 * given grid positions, recover_partial_grids for closed areas inside a larger grid, and
 * detect_ruled_tables from paths alone. Small builders make the input; built, recovered and
 * detected each run one of these calls and flatten its result through shape into a string, which
 * the cases compare with a literal. A change to the format of shape therefore touches expectations
 * in all three groups. Coordinates grow upwards, while rows are listed from the top band down.
 */
#include "extractor/pdf_tables/ruled_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extractor/pdf_tables/ruled_grid.h"

namespace vostrel::extractor::pdf_tables {
namespace {

namespace pdf = vostrel::pdf;
using K = pdf::PathSegmentKind;
constexpr auto kH = RulingOrientation::kHorizontal;
constexpr auto kV = RulingOrientation::kVertical;

// The first argument of both helpers is the line's fixed coordinate, the other two its extent:
// h(50, 0, 200) lies at y = 50 from x = 0 to 200, and v(100, 0, 50) stands at x = 100 from y = 0
// to 50.
RulingLine h(float y, float x0, float x1) { return {y, x0, x1, kH}; }
RulingLine v(float x, float y0, float y1) { return {x, y0, y1, kV}; }

// One character piece centred at (cx, cy), 6 wide and 10 high, size 10.
pdf::TextSpan piece(const std::string& text, float cx, float cy) {
  pdf::TextSpan s;
  s.text = text;
  // The box is given as lower left corner, width and height: a centre of (50, 75) gives {47, 70,
  // 6, 10}. The width stays 6 however long the text is, so a whole sentence passed as one piece
  // still lies in the cell of its centre.
  s.bbox = pdf::Rect{cx - 3, cy - 5, 6, 10};
  s.font_size = 10;
  return s;
}

// The 2 x 2 grid x = 0, 100, 200 and y = 0, 50, 100, every edge ruled.
std::vector<RulingLine> full_grid() {
  return {v(0, 0, 100), v(100, 0, 100), v(200, 0, 100),
          h(0, 0, 200), h(50, 0, 200),  h(100, 0, 200)};
}
// Grid positions are ascending and include both borders, so three of them make two columns or two
// bands. They have to agree with the lines of full_grid().
const std::vector<float> kXs{0, 100, 200};
const std::vector<float> kYs{0, 50, 100};
// A letter in each cell: A, B above; C, D below.
const std::vector<pdf::TextSpan> kFour{piece("A", 50, 75), piece("B", 150, 75), piece("C", 50, 25),
                                       piece("D", 150, 25)};

// Rows as "text/colspan x rowspan" per cell, rows joined by " | ".
std::string shape(const pdf::PdfTable& t) {
  // A row without cells of its own, as when a cell from above spans over it, is written "-", and a
  // cell without text still leaves "/1x1". Each row and each cell thus adds some characters, which
  // is why an empty string can serve as the test for "first one, no separator yet".
  std::string out;
  for (const pdf::PdfTableRow& row : t.rows) {
    if (!out.empty()) out += " | ";
    std::string r;
    for (const pdf::PdfTableCell& c : row.cells) {
      if (!r.empty()) r += ' ';
      r += c.text + "/" + std::to_string(c.colspan) + "x" + std::to_string(c.rowspan);
    }
    out += r.empty() ? "-" : r;
  }
  return out;
}

std::string built(std::vector<RulingLine> lines, const std::vector<pdf::TextSpan>& pieces,
                  bool recovery, const std::vector<float>& xs = kXs,
                  const std::vector<float>& ys = kYs) {
  // A refused grid becomes the word "refused", so refusals and tables can share one column of
  // expected strings.
  auto t = build_ruled_table_grid(RulingIndex(std::move(lines)), xs, ys, pieces, recovery);
  return t ? shape(*t) : "refused";
}

std::vector<RulingLine> without(std::vector<RulingLine> lines, const std::vector<RulingLine>& drop,
                                const std::vector<RulingLine>& add = {}) {
  // Lines are matched by ==, so a line to drop has to be spelled as full_grid() spells it;
  // otherwise nothing is removed and no error is raised. The additions go in after the removal.
  // Dropping v(100, 0, 100) and adding v(100, 0, 50) thus shortens the inner rule to the lower
  // band.
  std::erase_if(lines, [&](const RulingLine& l) {
    return std::find(drop.begin(), drop.end(), l) != drop.end();
  });
  lines.insert(lines.end(), add.begin(), add.end());
  return lines;
}

TEST(BuildRuledTableGrid, CellsSpansAndRefusals) {
  struct Case {
    const char* name;
    std::vector<RulingLine> lines;
    std::vector<pdf::TextSpan> pieces;
    bool recovery;
    const char* want;
  };
  // Several cases come in pairs that fix a limit. A centre at x = 200 belongs to no cell, which
  // leaves one filled cell and a refusal, while a centre at x = 0 belongs to the left column. In
  // recovery an inner rule may overshoot the bottom line by 1 but not by 10. The missing rule at y
  // = 50 is refused in recovery, yet without it gives cells of row span 2 and a lower row with
  // none of its own.
  const Case cases[] = {
      {"full grid, top band first", full_grid(), kFour, false, "A/1x1 B/1x1 | C/1x1 D/1x1"},
      {"no inner rule in the upper band", without(full_grid(), {v(100, 0, 100)}, {v(100, 0, 50)}),
       kFour, false, "A B/2x1 | C/1x1 D/1x1"},
      {"L-shaped merge",
       without(full_grid(), {v(100, 0, 100), h(50, 0, 200)}, {v(100, 50, 100), h(50, 100, 200)}),
       kFour, false, "refused"},
      {"one cell with text", full_grid(), {piece("A", 50, 75)}, false, "refused"},
      {"two cells with text suffice",
       full_grid(),
       {piece("A", 50, 75), piece("D", 150, 25)},
       false,
       "A/1x1 /1x1 | /1x1 D/1x1"},
      {"centre on the right border is left out",
       full_grid(),
       {piece("A", 50, 75), piece("R", 200, 25)},
       false,
       "refused"},
      {"centre on the left border is in",
       full_grid(),
       {piece("A", 50, 75), piece("L", 0, 25)},
       false,
       "A/1x1 /1x1 | L/1x1 /1x1"},
      {"recovery: inner rule crossing the bottom line",
       without(full_grid(), {v(100, 0, 100)}, {v(100, -10, 100)}), kFour, true, "refused"},
      {"recovery: inner rule just past the bottom line",
       without(full_grid(), {v(100, 0, 100)}, {v(100, -1, 100)}), kFour, true,
       "A/1x1 B/1x1 | C/1x1 D/1x1"},
      {"inner rule crossing the top line, any mode",
       without(full_grid(), {h(50, 0, 200)}, {h(50, -20, 200)}), kFour, false, "refused"},
      {"recovery: inner row line without any rule", without(full_grid(), {h(50, 0, 200)}), kFour,
       true, "refused"},
      {"unruled row line: row span 2 in the upper row", without(full_grid(), {h(50, 0, 200)}),
       kFour, false, "A\nC/1x2 B\nD/1x2 | -"},
  };
  for (const Case& c : cases) EXPECT_EQ(built(c.lines, c.pieces, c.recovery), c.want) << c.name;
}

// One piece per character of `text`, 6 apart from x = cx, on the line at cy.
std::vector<pdf::TextSpan> word(const std::string& text, float cx, float cy) {
  // Pieces are 6 wide and 6 apart, so their boxes touch and leave no gap: "Hd" at 40 covers 37 to
  // 43 and 43 to 49. An empty text gives no pieces, which is how a blank cell is made. The text is
  // cut by bytes, so it has to be ASCII.
  std::vector<pdf::TextSpan> out;
  for (std::size_t k = 0; k < text.size(); ++k)
    out.push_back(piece(text.substr(k, 1), cx + 6.0f * static_cast<float>(k), cy));
  return out;
}

// Bands of a two-column grid x = 0, 100, 200 whose rules bound groups of
// rows: each band's lines, given per column as (text, cy), become rows of
// their own where they share baselines across the band and none runs on
// in lower case; the header band of a longer table stays whole.
TEST(BuildRuledTableGrid, BandsOfAlignedLinesGiveARowPerLine) {
  struct Line {
    std::string left, right;
    // These are the centres of the characters. All pieces have the same height, so equal values
    // mean a shared baseline.
    float left_y, right_y;
  };
  struct Case {
    const char* name;
    std::vector<float> ys;            // ascending, one band between each pair
    std::vector<std::vector<Line>> bands;  // top band first
    const char* want;
  };
  // In the first case the ys 0, 40, 100, 120 make a header band with its line at 110, a band from
  // 40 to 100 with lines at 90, 70 and 50, and one from 0 to 40 with lines at 30 and 10: six rows
  // out of three bands. In the last case the two columns are 2 apart on the first line and 6 on
  // the second, so both lines stay in one row, joined by a newline.
  const Case cases[] = {
      {"groups of three and two rows under a one-line header",
       {0, 40, 100, 120},
       {{{"H", "I", 110, 110}}, {{"A", "1", 90, 90}, {"B", "2", 70, 70}, {"C", "3", 50, 50}},
        {{"D", "4", 30, 30}, {"E", "5", 10, 10}}},
       "H/1x1 I/1x1 | A/1x1 1/1x1 | B/1x1 2/1x1 | C/1x1 3/1x1 | D/1x1 4/1x1 | E/1x1 5/1x1"},
      {"a header of two aligned lines stays one row",
       {0, 60, 100},
       {{{"Hd", "Id", 90, 90}, {"Nm", "Ct", 70, 70}}, {{"D", "4", 40, 40}, {"E", "5", 20, 20}}},
       "Hd\nNm/1x1 Id\nCt/1x1 | D/1x1 4/1x1 | E/1x1 5/1x1"},
      {"a table of one band splits it too", {0, 60}, {{{"D", "4", 40, 40}, {"E", "5", 20, 20}}},
       "D/1x1 4/1x1 | E/1x1 5/1x1"},
      {"wrapped text runs on in lower case",
       {0, 40, 100},
       {{{"H", "I", 70, 70}}, {{"Ab", "Cd", 30, 30}, {"ef", "Gh", 10, 10}}},
       "H/1x1 I/1x1 | Ab\nef/1x1 Cd\nGh/1x1"},
      {"baselines that differ keep the band whole",
       {0, 40, 100},
       {{{"H", "I", 70, 70}}, {{"A", "1", 30, 32}, {"B", "2", 10, 16}}},
       "H/1x1 I/1x1 | A\nB/1x1 1\n2/1x1"},
  };
  for (const Case& c : cases) {
    // The side rules and the inner rule run the full height and there is a horizontal rule only at
    // each of the ys, so nothing but the text can divide a band further.
    std::vector<RulingLine> lines{v(0, c.ys.front(), c.ys.back()), v(100, c.ys.front(), c.ys.back()),
                                  v(200, c.ys.front(), c.ys.back())};
    for (float y : c.ys) lines.push_back(h(y, 0, 200));
    std::vector<pdf::TextSpan> pieces;
    for (const auto& band : c.bands) {
      for (const Line& l : band) {
        for (auto& p : word(l.left, 40, l.left_y)) pieces.push_back(p);
        for (auto& p : word(l.right, 140, l.right_y)) pieces.push_back(p);
      }
    }
    EXPECT_EQ(built(lines, pieces, false, kXs, c.ys), c.want) << c.name;
  }
}

// A band of a three-column grid x = 0, 100, 200, 300 from y = 0 to 60
// under a header band to y = 80: its lines, given as the three cells'
// texts on one baseline ("" for none), become rows where every filled
// cell has a line; a line of one cell alone is that cell's text wrapped on.
TEST(BuildRuledTableGrid, WrappedCellLinesStayInTheirRow) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> lines;  // top first, 15 apart from y = 50
    const char* want;
  };
  // A line with two filled cells is a row of its own where the band has no line of a single cell.
  // A single-cell line joins the row above where the other lines fill all three cells: "Cd" under
  // "Ab", "1", "2" gives "Ab\nCd". Where both kinds of line meet in one band, as in the sixth and
  // seventh cases, or a full row opens in lower case, as in the last, the band stays one row.
  const Case cases[] = {
      {"a name over two lines", {{"Ab", "1", "2"}, {"Cd", "", ""}, {"Ef", "3", "4"}},
       "H/1x1 I/1x1 J/1x1 | Ab\nCd/1x1 1/1x1 2/1x1 | Ef/1x1 3/1x1 4/1x1"},
      {"a middle cell over three lines", {{"Ab", "Cd", "1"}, {"", "Ef", ""}, {"", "Gh", ""}, {"Ij", "Kl", "2"}},
       "H/1x1 I/1x1 J/1x1 | Ab/1x1 Cd\nEf\nGh/1x1 1/1x1 | Ij/1x1 Kl/1x1 2/1x1"},
      {"wrapped on in lower case", {{"Ab", "1", "2"}, {"cd", "", ""}, {"Ef", "3", "4"}},
       "H/1x1 I/1x1 J/1x1 | Ab\ncd/1x1 1/1x1 2/1x1 | Ef/1x1 3/1x1 4/1x1"},
      {"a row with an empty cell", {{"Ab", "1", "2"}, {"Cd", "5", ""}, {"Ef", "3", "4"}},
       "H/1x1 I/1x1 J/1x1 | Ab/1x1 1/1x1 2/1x1 | Cd/1x1 5/1x1 /1x1 | Ef/1x1 3/1x1 4/1x1"},
      {"cells empty in different rows", {{"Ab", "", "2"}, {"Cd", "1", ""}, {"Ef", "3", "4"}},
       "H/1x1 I/1x1 J/1x1 | Ab/1x1 /1x1 2/1x1 | Cd/1x1 1/1x1 /1x1 | Ef/1x1 3/1x1 4/1x1"},
      {"a line alone with two cells filled keeps the band whole", {{"Ab", "1", ""}, {"Cd", "", ""}, {"Ef", "3", ""}},
       "H/1x1 I/1x1 J/1x1 | Ab\nCd\nEf/1x1 1\n3/1x1 /1x1"},
      {"a wrapped line under an empty cell of its row keeps it whole",
       {{"Ab", "1", "2"}, {"Cd", "", ""}, {"Ef", "", "4"}, {"", "Gh", ""}},
       "H/1x1 I/1x1 J/1x1 | Ab\nCd\nEf/1x1 1\nGh/1x1 2\n4/1x1"},
      {"a row starting in lower case keeps it whole", {{"Ab", "1", "2"}, {"Cd", "", ""}, {"ef", "3", "4"}},
       "H/1x1 I/1x1 J/1x1 | Ab\nCd\nef/1x1 1\n3/1x1 2\n4/1x1"},
  };
  // The band below the header reaches from 0 to 60 and lines start at 50 in steps of 15, so four
  // lines (50, 35, 20, 5) fit. A fifth would be centred at -10, outside the grid.
  const std::vector<float> xs{0, 100, 200, 300}, ys{0, 60, 80};
  for (const Case& c : cases) {
    std::vector<RulingLine> lines;
    for (float x : xs) lines.push_back(v(x, 0, 80));
    for (float y : ys) lines.push_back(h(y, 0, 300));
    std::vector<pdf::TextSpan> pieces;
    for (std::size_t col = 0; col < 3; ++col)
      for (auto& p : word(std::string(1, static_cast<char>('H' + col)), 40.0f + 100.0f * static_cast<float>(col), 70))
        pieces.push_back(p);
    for (std::size_t l = 0; l < c.lines.size(); ++l)
      for (std::size_t col = 0; col < 3; ++col)
        for (auto& p : word(c.lines[l][col], 40.0f + 100.0f * static_cast<float>(col), 50.0f - 15.0f * static_cast<float>(l)))
          pieces.push_back(p);
    EXPECT_EQ(built(lines, pieces, false, xs, ys), c.want) << c.name;
  }
}

TEST(BuildRuledTableGrid, BoxesAndPiecesOfMergedCells) {
  auto t = build_ruled_table_grid(
      RulingIndex(without(full_grid(), {v(100, 0, 100)}, {v(100, 0, 50)})), kXs, kYs, kFour, false);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->column_count, 2u);
  EXPECT_EQ(t->bbox, (pdf::Rect{0, 0, 200, 100}));
  // Row 0 is the upper band, where the shortened inner rule leaves one cell. Its box joins both
  // columns, x = 0 to 200 and y = 50 to 100, and it keeps the pieces of both, "A" and "B". The
  // size is asserted first because the next lines index the cell.
  ASSERT_EQ(t->rows[0].cells.size(), 1u);
  EXPECT_EQ(t->rows[0].cells[0].bbox, (pdf::Rect{0, 50, 200, 50}));
  EXPECT_EQ(t->rows[0].cells[0].spans.size(), 2u);
  EXPECT_EQ(t->rows[1].cells[1].bbox, (pdf::Rect{100, 0, 100, 50}));
}

TEST(BuildRuledTableGrid, RecoveryRefusesTextAgainstPageOrder) {
  // "21" given in page order but drawn as "12": the reading order disagrees.
  const std::vector<pdf::TextSpan> swapped{piece("2", 153, 75), piece("1", 147, 75),
                                           piece("A", 50, 75)};
  // "2" is centred at x = 153 and "1" at 147, so reading by position gives "12" against the given
  // order. The "A" fills a second cell, which keeps the rule about one filled cell out of play;
  // the same input passes without recovery, so the mode alone makes the difference.
  EXPECT_EQ(built(full_grid(), swapped, true), "refused");
  EXPECT_EQ(built(full_grid(), swapped, false), "A/1x1 12/1x1 | /1x1 /1x1");
}

// A table above a strip that has no side rules.
std::vector<RulingLine> strip_grid() {
  // The side rules and the rule at x = 100 stand only in the upper band, from y = 50 to 100. The
  // rule at x = 150 stands only in the strip below.
  return {h(0, 0, 200),    h(50, 0, 200),   h(100, 0, 200), v(0, 50, 100),
          v(100, 50, 100), v(200, 50, 100), v(150, 0, 50)};
}

std::string recovered(std::vector<RulingLine> lines, const std::vector<float>& xs,
                      const std::vector<float>& ys, const std::vector<pdf::TextSpan>& pieces) {
  std::string out;
  for (const pdf::PdfTable& t :
       recover_partial_grids(RulingIndex(std::move(lines)), xs, ys, pieces)) {
    // Each table gets its own brackets, in the order returned, so the string shows both number and
    // order; an empty string means nothing was recovered.
    out += "[" + shape(t) + "]";
  }
  return out;
}

TEST(RecoverPartialGrids, ClosedSubGrids) {
  const std::vector<float> xs{0, 100, 150, 200};
  const std::vector<pdf::TextSpan> upper{piece("A", 50, 75), piece("B", 150, 75),
                                         piece("x", 50, 25)};
  // x = 150 is among the grid positions but has no rule in the upper band. The recovered table
  // does not count it as a column, so "B" has column span 1, not 2. The "x" in the open strip is
  // left out.
  EXPECT_EQ(recovered(strip_grid(), xs, kYs, upper), "[A/1x1 B/1x1]");
  // The inner rule runs down through the candidate's bottom line.
  const std::vector<RulingLine> crossing{h(0, 0, 200),  h(50, 0, 200),   h(100, 0, 200),
                                         v(0, 50, 100), v(200, 50, 100), v(100, 0, 100)};
  EXPECT_EQ(recovered(crossing, kXs, kYs, upper), "");
  // The only closed region is one merged cell.
  const std::vector<RulingLine> one_cell{h(0, 0, 200),  h(50, 0, 200),   h(100, 0, 200),
                                         v(0, 50, 100), v(200, 50, 100), v(100, 0, 50)};
  EXPECT_EQ(recovered(one_cell, kXs, kYs, upper), "");
  // No border rule on any side: every cell touches the outside.
  const std::vector<RulingLine> open{h(50, 0, 200), v(100, 0, 100)};
  EXPECT_EQ(recovered(open, kXs, kYs, kFour), "");
}

TEST(RecoverPartialGrids, SeparateAreasComeBackInClusterOrder) {
  // Columns 0..100 and 200..300 are closed 1 x 2 grids; the middle column
  // has no top or bottom rule and joins the outside.
  const std::vector<float> xs{0, 50, 100, 200, 250, 300};
  std::vector<RulingLine> lines{h(0, 0, 100),   h(50, 0, 100),   h(100, 0, 100),
                                h(0, 200, 300), h(50, 200, 300), h(100, 200, 300)};
  // The rules at x = 100 and 200 bound the middle column at its sides too, so only its missing top
  // and bottom rules leave it open.
  for (float x : xs) lines.push_back(v(x, 0, 100));
  const std::vector<pdf::TextSpan> text{piece("a", 25, 25), piece("b", 75, 25), piece("c", 225, 75),
                                        piece("d", 275, 75)};
  // The left area has its text in the lower band and the right one in the upper, so the two tables
  // cannot be confused. The left one comes first although its text lies lower on the page.
  EXPECT_EQ(recovered(lines, xs, kYs, text), "[/1x1 /1x1 | a/1x1 b/1x1][c/1x1 d/1x1 | /1x1 /1x1]");
}

pdf::PathObject stroke(float x0, float y0, float x1, float y1) {
  pdf::PathObject p;
  pdf::PathSegment m, l;
  m.kind = K::kMoveTo;
  m.x1 = x0;
  m.y1 = y0;
  l.kind = K::kLineTo;
  l.x1 = x1;
  l.y1 = y1;
  p.segments = {m, l};
  // Only the stroke colour is set, which makes this a drawn line with no fill. The colour's own
  // value is left at its default.
  p.stroke_color = pdf::RgbFloat{};
  return p;
}

// The paths of a cols x rows grid of 20-unit cells at (x, y).
std::vector<pdf::PathObject> grid_paths(float x, float y, int cols, int rows) {
  // The cols + 1 vertical strokes come first, from left to right, then the rows + 1 horizontal
  // ones from the bottom up. A 2 x 2 grid has its verticals at indices 0 to 2 and its horizontals
  // at 3 to 5; the open_left setup replaces paths by these indices.
  std::vector<pdf::PathObject> out;
  for (int c = 0; c <= cols; ++c)
    out.push_back(stroke(x + 20.0f * c, y, x + 20.0f * c, y + 20.0f * rows));
  for (int r = 0; r <= rows; ++r)
    out.push_back(stroke(x, y + 20.0f * r, x + 20.0f * cols, y + 20.0f * r));
  return out;
}

RuledTableRequest request(std::uint64_t budget = 100000) {
  // Only the budget is set here; exclusions and recovery mode keep their defaults until a test
  // changes them.
  RuledTableRequest r;
  r.cell_budget = budget;
  return r;
}

std::string detected(const std::vector<pdf::PathObject>& paths,
                     const std::vector<pdf::TextSpan>& pieces, const RuledTableRequest& r) {
  // A failed call becomes "limit", whatever its error. Tables stand in square brackets, subgrids
  // in braces and entry lists in angle brackets. Entry lists have no count of their own in the
  // opening part, so a result that holds just such a list still starts with "0 tables, 0 subgrids,
  // 0 regions".
  auto out = detect_ruled_tables(paths, pieces, r);
  if (!out.ok()) return "limit";
  std::string s = std::to_string(out->tables.size()) + " tables, " +
                  std::to_string(out->subgrid_tables.size()) + " subgrids, " +
                  std::to_string(out->undecided_regions.size()) + " regions";
  for (const pdf::PdfTable& t : out->tables) s += " [" + shape(t) + "]";
  for (const pdf::PdfTable& t : out->subgrid_tables) s += " {" + shape(t) + "}";
  for (const pdf::PdfTable& t : out->entry_lists) s += " <" + shape(t) + ">";
  return s;
}

TEST(DetectRuledTables, Cases) {
  const std::vector<pdf::TextSpan> two{piece("a", 10, 10), piece("b", 30, 10)};
  pdf::PathObject curve = stroke(0, 0, 100, 0);
  curve.segments.push_back(pdf::PathSegment{K::kCurveTo, 1, 2, 3, 4, 5, 6});
  pdf::PathObject box;
  box.segments = {pdf::PathSegment{K::kRect, 0, 0, 40, 20}};
  box.stroke_color = pdf::RgbFloat{};
  RuledTableRequest excluded = request();
  // The 2 x 1 grid covers 0 to 40 by 0 to 20. This box reaches 1 unit into its upper right corner,
  // which is enough to exclude the table; the one below starts exactly at (40, 20) and does not.
  excluded.exclusions = {pdf::Rect{39, 19, 10, 10}};
  RuledTableRequest touching = request();
  touching.exclusions = {pdf::Rect{40, 20, 10, 10}};
  // A 2 x 2 grid whose lower band has no left border and no inner rule:
  // only the upper band is closed.
  std::vector<pdf::PathObject> open_left = grid_paths(0, 0, 2, 2);
  // Indices 0 and 1 are the verticals at x = 0 and x = 20. Both now start at y = 20, while the
  // right border at x = 40 still runs the full height.
  open_left[0] = stroke(0, 20, 0, 40);
  open_left[1] = stroke(20, 20, 20, 40);
  const std::vector<pdf::TextSpan> open_text{piece("a", 10, 30), piece("b", 30, 30),
                                             piece("c", 30, 10)};
  RuledTableRequest recovering = request();
  recovering.recovery_mode = true;
  struct Case {
    const char* name;
    std::vector<pdf::PathObject> paths;
    std::vector<pdf::TextSpan> pieces;
    RuledTableRequest request;
    const char* want;
  };
  // A budget of 0 shows whether a grid gets as far as having its cells counted: the one without
  // text passes with no error, while the one whose only piece is centred on the top border, at y =
  // 20, ends in "limit". With recovery on, the open grid yields its closed upper band as a subgrid
  // and is still reported as an undecided region.
  const Case cases[] = {
      {"no paths", {}, two, request(), "0 tables, 0 subgrids, 0 regions"},
      {"curves only", {curve}, two, request(), "0 tables, 0 subgrids, 0 regions"},
      {"a single box", {box}, two, request(), "0 tables, 0 subgrids, 0 regions"},
      {"2 x 1 grid", grid_paths(0, 0, 2, 1), two, request(),
       "1 tables, 0 subgrids, 0 regions [a/1x1 b/1x1]"},
      {"no text: passed over",
       grid_paths(0, 0, 2, 1),
       {piece("a", 100, 100)},
       request(0),
       "0 tables, 0 subgrids, 0 regions"},
      {"text on the top border counts",
       grid_paths(0, 0, 2, 1),
       {piece("a", 10, 20)},
       request(0),
       "limit"},
      {"overlapping an exclusion", grid_paths(0, 0, 2, 1), two, excluded,
       "0 tables, 0 subgrids, 0 regions"},
      {"sharing an edge with an exclusion", grid_paths(0, 0, 2, 1), two, touching,
       "1 tables, 0 subgrids, 0 regions [a/1x1 b/1x1]"},
      {"one filled cell: refused, undecided",
       grid_paths(0, 0, 2, 1),
       {piece("a", 10, 10)},
       request(),
       "0 tables, 0 subgrids, 1 regions"},
      {"open left border", open_left, open_text, request(), "0 tables, 0 subgrids, 1 regions"},
      {"open left border, recovering", open_left, open_text, recovering,
       "0 tables, 1 subgrids, 1 regions {a/1x1 b/1x1}"},
  };
  for (const Case& c : cases) EXPECT_EQ(detected(c.paths, c.pieces, c.request), c.want) << c.name;
}

// A filled, unstroked box drawn as one Rect segment.
pdf::PathObject panel(float x, float y, float w, float h) {
  // The fill colour is set and the stroke colour is not, so the edges of the panel are the sole
  // source of grid lines. The box repeats the rectangle of the segment and has to be kept equal to
  // it.
  pdf::PathObject p;
  p.segments = {pdf::PathSegment{K::kRect, x, y, w, h}};
  p.fill_color = pdf::RgbFloat{0.9f, 0.9f, 1};
  p.bbox = pdf::Rect{x, y, w, h};
  return p;
}

// Panels side by side or stacked close a grid of one band or one column
// by their edges alone; with prose in it that is a page's layout. A drawn
// rule on the inner line, or cells of a band that are no prose, keep the
// table; a column of them that is no prose is a list of entries.
TEST(DetectRuledTables, PanelsOfProseAreNoTable) {
  // One piece a cell: a sentence ends and the next begins.
  const std::vector<pdf::TextSpan> prose{piece("It ends. The next", 100, 50),
                                         piece("Bids pick up. Prices firm", 250, 50)};
  const std::vector<pdf::TextSpan> stacked{piece("It ends. The next", 100, 75),
                                           piece("Bids pick up. Prices firm", 100, 25)};
  const std::vector<pdf::TextSpan> labels{piece("North", 100, 50), piece("12", 250, 50)};
  const std::vector<pdf::PathObject> side_by_side{panel(0, 0, 200, 100), panel(200, 0, 100, 100)};
  // The two panels meet at x = 200, and the added stroke lies exactly on that shared edge. The
  // grid positions stay the same; only the drawn rule is new.
  std::vector<pdf::PathObject> ruled = side_by_side;
  ruled.push_back(stroke(200, 0, 200, 100));
  pdf::PathObject quad;
  // The last line already returns to (200, 0) before the path is closed, so the outline is that of
  // panel(200, 0, 100, 100) built from lines instead of one rectangle.
  quad.segments = {pdf::PathSegment{K::kMoveTo, 200, 0}, pdf::PathSegment{K::kLineTo, 300, 0},
                   pdf::PathSegment{K::kLineTo, 300, 100}, pdf::PathSegment{K::kLineTo, 200, 100},
                   pdf::PathSegment{K::kLineTo, 200, 0}, pdf::PathSegment{K::kClosePath}};
  quad.fill_color = pdf::RgbFloat{};
  quad.bbox = pdf::Rect{200, 0, 100, 100};
  // A stroked box of three entries, the middle one on a shaded band that
  // spans the box (a list box with its chosen entry).
  pdf::PathObject frame;
  frame.segments = {pdf::PathSegment{K::kRect, 0, 0, 60, 36}};
  frame.stroke_color = pdf::RgbFloat{};
  frame.fill_color = pdf::RgbFloat{1, 1, 1};
  frame.bbox = pdf::Rect{0, 0, 60, 36};
  // The shaded panel runs from y = 12 to 24, so its edges cut the frame of height 36 into three
  // strips of 12, with the entries centred at 30, 18 and 6. ruled_list draws strokes at the same
  // two heights: equal geometry gives an entry list from shading and a table from rules.
  const std::vector<pdf::PathObject> list_box{frame, panel(0, 12, 60, 12)};
  const std::vector<pdf::PathObject> ruled_list{frame, stroke(0, 12, 60, 12), stroke(0, 24, 60, 24)};
  const std::vector<pdf::TextSpan> entries{piece("five", 20, 30), piece("six", 20, 18), piece("seven", 20, 6)};
  struct Case {
    const char* name;
    std::vector<pdf::PathObject> paths;
    std::vector<pdf::TextSpan> pieces;
    const char* want;
  };
  const Case cases[] = {
      {"panels side by side", side_by_side, prose, "0 tables, 0 subgrids, 0 regions"},
      {"a panel closed back to its start", {panel(0, 0, 200, 100), quad}, prose,
       "0 tables, 0 subgrids, 0 regions"},
      {"panels stacked", {panel(0, 0, 200, 50), panel(0, 50, 200, 50)}, stacked,
       "0 tables, 0 subgrids, 0 regions"},
      {"a stroked rule between the panels", ruled, prose,
       "1 tables, 0 subgrids, 0 regions [It ends. The next/1x1 Bids pick up. Prices firm/1x1]"},
      {"panels of labels", side_by_side, labels, "1 tables, 0 subgrids, 0 regions [North/1x1 12/1x1]"},
      {"a box of entries, one shaded", list_box, entries,
       "0 tables, 0 subgrids, 0 regions <five/1x1 | six/1x1 | seven/1x1>"},
      {"a box of entries, one ruled off", ruled_list, entries,
       "1 tables, 0 subgrids, 0 regions [five/1x1 | six/1x1 | seven/1x1]"},
  };
  for (const Case& c : cases) EXPECT_EQ(detected(c.paths, c.pieces, request()), c.want) << c.name;
}

TEST(DetectRuledTables, CellBudgetCoversTheWholeCall) {
  // Two grids of 6 x 10 = 60 cells each, far apart.
  std::vector<pdf::PathObject> paths = grid_paths(0, 0, 6, 10);
  // The second grid starts at x = 300 while the first ends at 120, so they form separate tables.
  // Moving the paths out is fine because the temporary vector lives until the loop ends.
  for (pdf::PathObject& p : grid_paths(300, 0, 6, 10)) paths.push_back(std::move(p));
  const std::vector<pdf::TextSpan> text{piece("a", 10, 10), piece("b", 30, 10), piece("c", 310, 10),
                                        piece("d", 330, 10)};
  // 100 is enough for either grid of 60 cells but not for both, so the budget is shared across the
  // call. 120 is the exact sum and still passes. Only the first 8 characters, "2 tables", are
  // compared, which spares writing out twenty rows.
  EXPECT_EQ(detected(paths, text, request(100)), "limit");
  EXPECT_EQ(detected(paths, text, request(120)).substr(0, 8), "2 tables");
}

TEST(DetectRuledTables, TooManyLinesIsTheLimit) {
  std::vector<pdf::PathObject> paths;
  // The strokes are 10 apart, far enough to remain separate lines. 1501 of them exceed the limit,
  // and after one is taken away 1500 pass.
  for (int i = 0; i < 1501; ++i) paths.push_back(stroke(0, 10.0f * i, 100, 10.0f * i));
  EXPECT_EQ(detected(paths, {}, request()), "limit");
  paths.pop_back();
  EXPECT_EQ(detected(paths, {}, request()), "0 tables, 0 subgrids, 0 regions");
}

TEST(GridPositions, DropsPositionsWithinSlackOfTheLastKept) {
  // 101 is dropped because it is 1 away from 100. 102 is then measured against 100, the last
  // position kept, and not against the dropped 101, so it stays. Comparing neighbours instead
  // would let a dense run of lines shrink to its first position.
  EXPECT_EQ(grid_positions({h(100, 0, 9), h(101, 0, 9), h(102, 0, 9)}, kH),
            (std::vector<float>{100, 102}));
  // The input is out of order and the result ascending. A distance of 1.6 is enough to keep both
  // positions, and the vertical line at 5 is ignored because horizontal ones were asked for.
  EXPECT_EQ(grid_positions({h(101.6f, 0, 9), h(100, 0, 9), v(5, 0, 9)}, kH),
            (std::vector<float>{100, 101.6f}));
}

}  // namespace
}  // namespace vostrel::extractor::pdf_tables
