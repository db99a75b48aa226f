/*
 * Checks the steps that turn positioned text spans into tables: joining spans into cell text,
 * building a table from a grid of span indices, judging whether a candidate is a real table, and
 * merging, turning or cleaning the result. Small builders make grids and tables from rows of
 * strings, so a case shows its layout directly. A grid cell holds indices into a separate span
 * list, so the two have to be built and passed together. Heights grow upwards, which makes the row
 * with the larger y the upper one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "pdf_engine/span_grid.h"

namespace vostrel::pdf {
namespace {

// The font size doubles as the box height, so for spans of equal size the distance between their
// centres is just the difference in y.
TextSpan span(std::string text, float x, float y, float w = 20, float size = 10, std::uint16_t weight = 400) {
  TextSpan s;
  s.text = std::move(text);
  s.bbox = {x, y, w, size};
  s.font_size = size;
  s.font_weight = weight;
  return s;
}

TEST(SpanGrid, CellTextCases) {
  struct Case {
    const char* name;
    std::vector<TextSpan> spans;
    std::string text;
  };
  // The gap runs from the right edge of one span to the left edge of the next: "12" ends at 10, so
  // a start at 11 leaves 1.0 and joins, and a start at 12 leaves 2.0 and gets a space. Between CJK
  // characters even a gap of 40 adds none.
  const std::vector<Case> cases = {
      {"none", {}, ""},
      {"gap 1.0 joins", {span("12", 0, 0, 10), span("345", 11, 0)}, "12345"},
      {"gap 2.0 spaces", {span("12", 0, 0, 10), span("345", 12, 0)}, "12 345"},
      {"CJK pair", {span("\u65e5\u672c", 0, 0, 10), span("\u8a9e", 50, 0)}, "\u65e5\u672c\u8a9e"},
      {"CJK then a joining symbol", {span("\u65e5", 0, 0, 10), span("\u2265" "5", 50, 0)}, "\u65e5\u2265" "5"},
      {"joining symbol then Latin", {span("\u2265", 0, 0, 10), span("a", 50, 0)}, "\u2265 a"},
      {"centres 2.0 apart: one line", {span("a", 50, 0), span("b", 0, 2)}, "b a"},
      {"centres 2.1 apart: two lines", {span("a", 0, 0), span("b", 50, 2.1f)}, "b\na"},
      // The third is within 2 of the second but 3 from the first line's anchor.
      {"anchored lines", {span("a", 0, 3), span("b", 50, 1), span("c", 100, 0)}, "a b\nc"},
      // Not sorted by x: the second part lies left, so the gap is negative.
      {"index order within a line", {span("right", 100, 0), span("left", 0, 0)}, "rightleft"},
      {"invalid index skipped", {span("x", 0, 0)}, "x"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint64_t> idx;
    for (std::uint64_t i = 0; i < c.spans.size(); ++i) idx.push_back(i);
    // Index 7 lies past the single span of this case. It has to be skipped without being read, and
    // the valid index still gives its text.
    if (std::string(c.name) == "invalid index skipped") idx.push_back(7);
    EXPECT_EQ(cell_text_from_spans(idx, c.spans), c.text) << c.name;
  }
}

TEST(SpanGrid, SplitDottedNumber) {
  // Five characters over 40 units average 8 each and the dot gives way to a space; over 30 units
  // they average 6 and the dot stays.
  TextSpan s = span("12.50", 0, 0, 40);
  EXPECT_EQ(split_dotted_number_text(s), "12 50");
  s.bbox.width = 30;
  EXPECT_EQ(split_dotted_number_text(s), "12.50");
  // The width is still 30 here, so it is the short advance list that changes the answer; a list
  // that doesn't match the text must not be read past its end.
  s.advances = {5, 5};  // fewer advances than characters
  EXPECT_EQ(split_dotted_number_text(s), "12 50");
  for (const char* t : {"1.2.3", "a.5", ".5", "5.", "125"}) {
    // A width of 400 would favour a split, so the shape of the text alone prevents it: a single
    // dot with digits on both sides is required.
    TextSpan wide = span(t, 0, 0, 400);
    EXPECT_EQ(split_dotted_number_text(wide), t) << t;
  }
}

// `rows` of texts on a grid of 60-wide columns and 20-high rows, top first;
// an empty text is an empty cell.
struct Built {
  // The cells of the grid refer to spans by position, so a test may change a span in place but
  // must not reorder the list.
  SpanGrid grid;
  std::vector<TextSpan> spans;
};
// The weight and size given apply to the top row; the other rows keep weight 400 and size 10. The
// first row sets the column count for all of them.
Built build(const std::vector<std::vector<std::string>>& rows, std::uint16_t header_weight = 400,
            float header_size = 10) {
  Built b;
  const std::size_t cols = rows[0].size();
  for (std::size_t c = 0; c < cols; ++c) {
    const float x = 60.0f * static_cast<float>(c);
    // The numbers are the column's centre, left edge and right edge; rows below follow the same
    // pattern with centre, bottom and top.
    b.grid.columns.push_back({{}, x + 30, x, x + 60});
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const float top = 200 - 20.0f * static_cast<float>(r);
    b.grid.rows.push_back({{}, top - 10, top - 20, top});
    b.grid.cells.emplace_back(cols);
    for (std::size_t c = 0; c < cols; ++c) {
      if (rows[r][c].empty()) continue;
      const bool head = r == 0;
      // The index is taken before the span is appended, so it names the span added by the next
      // statement.
      b.grid.cells[r][c].push_back(b.spans.size());
      // The span covers 2 to 32 of its 60-wide column, well short of the next column's centre, so
      // no cell spans two columns unless a test widens it.
      b.spans.push_back(span(rows[r][c], 60.0f * static_cast<float>(c) + 2, top - 15, 30, head ? header_size : 10,
                             head ? header_weight : 400));
    }
  }
  return b;
}

TEST(SpanGrid, HeaderByWeightOrSize) {
  // Filled cells become spans 0 to 6 in reading order: the two headings first, then five body
  // spans, since the last cell is empty.
  const std::vector<std::vector<std::string>> rows = {{"H1", "H2"}, {"a", "b"}, {"c", "d"}, {"e", ""}};
  Built bold = build(rows, 700);
  PdfTable t = span_grid_to_table(bold.grid, bold.spans, std::nullopt);
  EXPECT_TRUE(t.has_header);
  EXPECT_TRUE(t.rows[0].is_header);
  EXPECT_TRUE(t.rows[0].cells[1].is_header);
  EXPECT_FALSE(t.rows[1].is_header);
  // One bold body span in five: still a header; two in five: not by weight.
  bold.spans[2].font_weight = 700;
  EXPECT_TRUE(span_grid_to_table(bold.grid, bold.spans, std::nullopt).has_header);
  bold.spans[3].font_weight = 700;
  EXPECT_FALSE(span_grid_to_table(bold.grid, bold.spans, std::nullopt).has_header);
  // Size alone can mark a header: against body text of 10, a first row of 11.6 is enough and 11.4
  // is not.
  Built big = build(rows, 400, 11.6f);
  EXPECT_TRUE(span_grid_to_table(big.grid, big.spans, std::nullopt).has_header);
  Built near = build(rows, 400, 11.4f);
  EXPECT_FALSE(span_grid_to_table(near.grid, near.spans, std::nullopt).has_header);
  // With no body text below there is nothing to compare with, so even a bold first row is not a
  // header.
  Built lone = build({{"H1", "H2"}, {"", ""}}, 700);
  EXPECT_FALSE(span_grid_to_table(lone.grid, lone.spans, std::nullopt).has_header);
}

TEST(SpanGrid, DefaultAndCallerSpans) {
  // Row 0 has no text in column 1, which leaves room for its first cell to stretch over that
  // column.
  Built b = build({{"a", "", "c"}, {"d", "e", "f"}});
  b.spans[0].bbox.width = 90;  // right edge 92, past the centre of column 1 (90)
  PdfTable t = span_grid_to_table(b.grid, b.spans, std::nullopt);
  EXPECT_EQ(t.column_count, 3u);
  ASSERT_EQ(t.rows[0].cells.size(), 2u);
  EXPECT_EQ(t.rows[0].cells[0].colspan, 2u);
  EXPECT_EQ(t.rows[1].cells[0].rowspan, 1u);
  ASSERT_TRUE(t.bbox);
  // The box is the union of the spans, not of the grid: x from 2 to 122 + 30 = 152, y from 165 in
  // the lower row to 185 + 10 = 195 in the upper one.
  EXPECT_EQ(*t.bbox, (Rect{2, 165, 150, 30}));

  // Spans given by the caller replace the derived ones, so the wide text in cell (0, 0) no longer
  // takes a second column.
  CellSpanTable caller(2, std::vector<CellSpan>(3));
  caller[0][1].colspan = 3;  // runs past the grid: cut to 2
  caller[0][2].covered = true;
  const PdfTable c = span_grid_to_table(b.grid, b.spans, caller);
  ASSERT_EQ(c.rows[0].cells.size(), 2u);
  EXPECT_EQ(c.rows[0].cells[1].colspan, 2u);
  // The text "c" belongs to the covered cell and is not moved into the cell that covers it, which
  // stays without text, box or spans.
  EXPECT_EQ(c.rows[0].cells[1].text, "");
  EXPECT_FALSE(c.rows[0].cells[1].bbox);
  EXPECT_TRUE(c.rows[0].cells[1].spans.empty());

  Built empty = build({{"", ""}, {"", ""}});
  EXPECT_FALSE(span_grid_to_table(empty.grid, empty.spans, std::nullopt).bbox);
}

// The column count is passed on its own and is not checked against the rows, so a test can state a
// count that its cells do not fill.
PdfTable table_of(const std::vector<std::vector<std::string>>& rows, std::uint64_t columns) {
  PdfTable t;
  t.column_count = columns;
  for (const auto& r : rows) {
    PdfTableRow row;
    for (const auto& text : r) row.cells.push_back({text, {}, {}, {}, 1, 1, false});
    t.rows.push_back(row);
  }
  return t;
}

// Fills the leftmost cells of each row; `filled` must not exceed `columns`, because the inner loop
// indexes without a check.
std::vector<std::vector<std::string>> filled_rows(std::size_t rows, std::size_t columns, std::size_t filled) {
  std::vector<std::vector<std::string>> out(rows, std::vector<std::string>(columns));
  for (auto& r : out)
    for (std::size_t c = 0; c < filled; ++c) r[c] = "x";
  return out;
}

TEST(Plausibility, RealGridCases) {
  struct Case {
    const char* name;
    PdfTable table;
    bool real;
  };
  // With 8 columns over ten rows, 4 filled cells per row pass and 3 do not, and two rows are too
  // few for 8 columns even when full. In the last case a space or tab counts as empty, which
  // leaves text in 3 of 6 cells.
  const std::vector<Case> cases = {
      {"2 x 2 full", table_of(filled_rows(2, 2, 2), 2), true},
      {"one row", table_of(filled_rows(1, 3, 3), 3), false},
      {"8 columns, 4 filled of 10 rows", table_of(filled_rows(10, 8, 4), 8), true},
      {"8 columns, 3 filled", table_of(filled_rows(10, 8, 3), 8), false},
      {"two full rows of 8", table_of(filled_rows(2, 8, 8), 8), false},
      {"blank cells do not count", table_of({{" ", "\t"}, {"a", "b"}, {"c", " "}}, 2), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_real_grid(c.table), c.real) << c.name;
}

TEST(Plausibility, TextLikeCases) {
  auto cells = [](std::vector<std::string> texts) {
    return table_of({texts}, texts.size()).rows;
  };
  EXPECT_FALSE(is_text_like_table({}));
  // Nine lower-case cells are too few to judge. From ten cells on the share decides: three
  // lower-case cells in ten are enough, two are not.
  EXPECT_FALSE(is_text_like_table(cells({"a", "b", "c", "d", "e", "f", "g", "h", "i"})));  // nine cells
  EXPECT_TRUE(is_text_like_table(cells({"a", "b", "c", "D", "E", "F", "G", "H", "I", "J"})));
  EXPECT_FALSE(is_text_like_table(cells({"a", "b", "C", "D", "E", "F", "G", "H", "I", "J"})));
  // Two cells in ten suffice for these signs: a comma or semicolon at the end, or nothing but
  // dots.
  EXPECT_TRUE(is_text_like_table(cells({"A,", "B;", "C", "D", "E", "F", "G", "H", "I", "J"})));
  EXPECT_TRUE(is_text_like_table(cells({". . .", "..", "C", "D", "E", "F", "G", "H", "I", "J"})));
}

// An 'x' is a filled cell and another character an empty one. The filled cells all hold index 0,
// which is enough because the validation gets the grid without a span list. The first row sets the
// number of columns.
SpanGrid grid_of(const std::vector<std::string>& rows) {
  SpanGrid g;
  g.columns.resize(rows[0].size());
  for (const std::string& r : rows) {
    g.rows.emplace_back();
    g.cells.emplace_back();
    for (char ch : r) g.cells.back().push_back(ch == 'x' ? std::vector<std::uint64_t>{0} : std::vector<std::uint64_t>{});
  }
  return g;
}

TEST(Plausibility, SpanGridCases) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    bool valid;
  };
  // The fills per row decide: 0, 0, 4, 0 has a modal fill of zero and fails, while 4, 3, 2, 1, 4,
  // 3 passes because 2 of 6 rows share the modal fill, 0.33 against the required 0.3. Rows that
  // use either the left or the right pair of columns look like two tables; a row such as ".xx."
  // links the pairs.
  const std::vector<Case> cases = {
      {"regular", {"xxx", "xxx", "xx.", "xxx"}, true},
      {"too few cells", {"x.", ".x", "x."}, false},
      {"modal fill of zero", {"....", "....", "xxxx", "...."}, false},
      {"side by side", {"xx..", "..xx", "xx..", "..xx", "xx..", "..xx"}, false},
      {"one table with varying cells", {"xx..", ".xx.", "..xx", "xx..", ".xx."}, true},
      {"few modal rows", {"xxxx", "xxx.", "xx..", "x...", "xxxx", "xxx."}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(validate_span_grid(grid_of(c.rows), 4, 0.3f), c.valid) << c.name;
  EXPECT_FALSE(validate_span_grid(grid_of({"xxxx", "xxx.", "xx..", "x..."}), 4, 0.3f));  // share 0.25
  EXPECT_FALSE(validate_span_grid(SpanGrid{}, 4, 0.3f));
}

}  // namespace
}  // namespace vostrel::pdf

namespace vostrel::pdf {
namespace {

TEST(Plausibility, FillAndTextTables) {
  EXPECT_FALSE(has_acceptable_fill(table_of({{"a", "", ""}, {"", "", ""}, {"", "", "b"}}, 3)));  // 7 of 9
  EXPECT_FALSE(has_acceptable_fill(table_of({{"a", "", ""}, {"", "", "c"}, {"", "", "b"}}, 3)));  // 6 of 9
  EXPECT_TRUE(has_acceptable_fill(table_of({{"a", "", ""}, {"", "d", "c"}, {"", "", "b"}}, 3)));   // 5 of 9
  // In these two tables one cell of four is empty, so the share is the same and the place decides:
  // a hole in the first column rejects the table, one in the second does not.
  EXPECT_FALSE(has_acceptable_fill(table_of({{"a", "b"}, {"", "c"}}, 2)));
  EXPECT_TRUE(has_acceptable_fill(table_of({{"a", "b"}, {"c", ""}}, 2)));
  EXPECT_FALSE(has_acceptable_fill(table_of({}, 2)));

  const std::vector<std::string> words = {"alpha", "beta", "gamma", "delta", "eps", "zeta"};
  // Four single words are too few to be held against the table; the twelve on the next line are
  // rejected.
  EXPECT_TRUE(is_plausible_text_table(table_of({{"a", "b", "c", "d"}}, 4)));
  EXPECT_FALSE(is_plausible_text_table(table_of({words, words}, 6)));
  // Replacing half of the words with numbers makes the table plausible. The numbers include a
  // U+2212 minus, a euro sign and a percent sign.
  EXPECT_TRUE(is_plausible_text_table(table_of({words, {"1", "2.5", "\u22123", "\u20ac4", "5%", "6"}}, 6)));
  // Two cells of more than one word are enough to let these six cells pass.
  EXPECT_TRUE(is_plausible_text_table(table_of({{"two words", "and more", "c", "d", "e", "f"}}, 6)));
}

TEST(Plausibility, RejectionCases) {
  struct Case {
    const char* name;
    std::vector<std::string> cells;
    bool prose, bullet, cjk;
  };
  // Eleven ideographs are one short of a long run. A letter breaks the run, so 11 and 11 do not
  // add up, but a space does not: 11 + 1 = 12 counts.
  const std::string eleven = "\u65e5\u65e5\u65e5\u65e5\u65e5\u65e5\u65e5\u65e5\u65e5\u65e5\u65e5";
  const std::vector<Case> cases = {
      {"plain", {"Name", "Size"}, false, false, false},
      {"sentence break", {"the end. Then more"}, true, false, false},
      {"capital before the period", {"the END. Then more"}, false, false, false},
      {"danda", {"\u0915 \u0964 \u0916"}, true, false, false},
      {"lower-case row", {"apple", "pear", "Fig"}, true, false, false},
      {"vertical text", {"a\nb\nc"}, true, false, false},
      {"asterisk and a word", {"* item"}, false, false, false},
      {"lone asterisk", {"*"}, false, true, false},
      {"bullet", {"\u2022 item"}, false, true, false},
      {"eleven, a letter, eleven", {eleven + "a" + eleven}, false, false, false},
      {"twelve with spaces", {eleven + " \u65e5"}, false, false, true},
  };
  for (const Case& c : cases) {
    // Each case goes through all three checks, so it also shows that the other two stay quiet on
    // it.
    const auto rows = table_of({c.cells}, c.cells.size()).rows;
    EXPECT_EQ(looks_like_prose(rows), c.prose) << c.name;
    EXPECT_EQ(has_bullet_cells(rows), c.bullet) << c.name;
    EXPECT_EQ(has_long_cjk_run(rows), c.cjk) << c.name;
  }
}

// The table has a single cell whatever `columns` says; the text only serves to recognise the table
// after sorting and merging.
PdfTable boxed(float x, float y, float w, float h, std::uint64_t columns, const std::string& first) {
  PdfTable t = table_of({{first}}, columns);
  t.bbox = Rect{x, y, w, h};
  return t;
}

TEST(Plausibility, MergeStackedTables) {
  std::vector<PdfTable> in;
  in.push_back(boxed(0, 0, 100, 50, 3, "lower"));
  in.push_back(boxed(1, 52, 101, 50, 3, "upper"));   // 2 above: merges
  in.push_back(boxed(0, -60, 100, 50, 3, "far"));    // 10 below: stays
  in.push_back(boxed(0, 200, 100, 50, 0, "no columns"));
  in.push_back(table_of({{"no box"}}, 3));
  const auto out = merge_stacked_tables(std::move(in), 3.0f);
  // Five tables become four, ordered from the top of the page down: y 200 first, then the merged
  // pair, then the one at -60. A table without a box has no place in that order and goes last.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].rows[0].cells[0].text, "no columns");
  ASSERT_EQ(out[1].rows.size(), 2u);
  // The rows of the upper table come first although it was second in the input.
  EXPECT_EQ(out[1].rows[0].cells[0].text, "upper");
  // Union of both boxes: the right edge is 1 + 101 = 102 and the top is 52 + 50 = 102.
  EXPECT_EQ(*out[1].bbox, (Rect{0, 0, 102, 102}));
  EXPECT_EQ(out[2].rows[0].cells[0].text, "far");
  EXPECT_EQ(out[3].rows[0].cells[0].text, "no box");

  std::vector<PdfTable> wide;
  wide.push_back(boxed(0, 0, 100, 50, 3, "a"));
  wide.push_back(boxed(0, 51, 103, 50, 3, "b"));  // widths differ by 3
  EXPECT_EQ(merge_stacked_tables(std::move(wide), 3.0f).size(), 2u);
  std::vector<PdfTable> ties;
  // Both tables sit at the same height, so the sort has to keep their input order.
  ties.push_back(boxed(0, 0, 100, 50, 2, "first"));
  ties.push_back(boxed(300, 0, 100, 50, 2, "second"));
  const auto kept = merge_stacked_tables(std::move(ties), 3.0f);
  EXPECT_EQ(kept[0].rows[0].cells[0].text, "first");
}

}  // namespace
}  // namespace vostrel::pdf

namespace vostrel::pdf {
namespace {

// n rows of m cells named "rc", each with one span per entry of `angles`
// handed out in cell order (cycling).
PdfTable rotated(std::size_t n, std::size_t m, const std::vector<float>& angles) {
  PdfTable t;
  t.column_count = m;
  t.has_header = true;
  std::size_t k = 0;
  for (std::size_t r = 0; r < n; ++r) {
    PdfTableRow row;
    row.is_header = r == 0;
    for (std::size_t c = 0; c < m; ++c) {
      PdfTableCell cell;
      cell.text = std::to_string(r) + std::to_string(c);
      TextSpan s;
      // k counts cells across rows, so the angles repeat once the list is used up: {90, 0} over 8
      // cells gives 4 of each.
      s.rotation = angles[k++ % angles.size()];
      cell.spans.push_back(s);
      cell.is_header = r == 0;
      row.cells.push_back(cell);
    }
    t.rows.push_back(row);
  }
  return t;
}

std::vector<std::string> first_row(const PdfTable& t) {
  std::vector<std::string> out;
  for (const PdfTableCell& c : t.rows[0].cells) out.push_back(c.text);
  return out;
}

TEST(TableRotation, Turns) {
  // At 90 degrees the new first row is the old first column read from the bottom up, so 3 rows of
  // 2 become 2 rows of 3.
  const PdfTable q = normalize_table_rotation(rotated(3, 2, {90}));
  EXPECT_EQ(q.column_count, 3u);
  ASSERT_EQ(q.rows.size(), 2u);
  EXPECT_EQ(first_row(q), (std::vector<std::string>{"20", "10", "00"}));
  EXPECT_TRUE(q.has_header);
  EXPECT_FALSE(q.rows[1].is_header);
  EXPECT_TRUE(q.rows[0].cells[2].is_header);  // old (0, 0) keeps its flag
  // A half turn keeps the shape and reverses both directions: the last row comes first, read from
  // its end.
  const PdfTable h = normalize_table_rotation(rotated(3, 2, {180}));
  EXPECT_EQ(first_row(h), (std::vector<std::string>{"21", "20"}));
  // A turn of -90 goes the other way: the old last column, read from the top down, becomes the
  // first row.
  const PdfTable t = normalize_table_rotation(rotated(3, 2, {-90}));
  EXPECT_EQ(first_row(t), (std::vector<std::string>{"01", "11", "21"}));
}

TEST(TableRotation, CountsAndTies) {
  struct Case {
    const char* name;
    std::vector<float> angles;  // 8 or 9 cells' spans
    std::size_t rows, cols;
    bool turned;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // An angle counts for a quarter turn only when it lies close to one: 89.6 does and 89.4 falls
  // back to 0, as do 45 and NaN. The table turns when one angle other than 0 holds more than half
  // of the spans, as 5 of 8 does; 4 of 8 is a tie and leaves it as it is.
  const std::vector<Case> cases = {
      {"all upright", {0}, 4, 2, false},
      {"89.6 counts for 90", {89.6f}, 4, 2, true},
      {"89.4 counts for 0", {89.4f}, 4, 2, false},
      {"359.8 counts for 0", {359.8f}, 4, 2, false},
      {"NaN counts for 0", {nan}, 4, 2, false},
      {"4 and 4: tie to 0", {90, 0}, 4, 2, false},
      {"5 at 90, 3 at 0", {90, 90, 90, 90, 90, 0, 0, 0}, 4, 2, true},
      {"4 of 9 is no majority", {90, 90, 90, 90, 180, 180, 180, 0, 0}, 3, 3, false},
      {"45 counts for 0", {90, 90, 90, 90, 0, 0, 45, 45, 45}, 3, 3, false},
  };
  for (const Case& c : cases) {
    const PdfTable out = normalize_table_rotation(rotated(c.rows, c.cols, c.angles));
    EXPECT_EQ(out.rows.size(), c.turned ? c.cols : c.rows) << c.name;
  }
  // All spans say 90, but the middle row is one cell short. Rows of unequal length cannot be
  // turned into columns, so the table keeps its three rows.
  PdfTable uneven = rotated(3, 2, {90});
  uneven.rows[1].cells.pop_back();
  EXPECT_EQ(normalize_table_rotation(uneven).rows.size(), 3u);
}

}  // namespace
}  // namespace vostrel::pdf

namespace vostrel::pdf {
namespace {

PdfTableRow text_row(const std::vector<std::string>& texts) {
  PdfTableRow row;
  for (const auto& t : texts) row.cells.push_back({t, {}, {}, {}, 1, 1, false});
  return row;
}

TEST(GridRows, StripRowNumberPrefix) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  };
  // Both the number and the rest matter. 0 and the two-digit 12 are not taken as row numbers, and
  // a no-break space does not separate. "Smith, John" is accepted as a rest where plain "Smith" is
  // not. The rest comes back trimmed: " 4   9 " gives "9".
  const std::vector<Case> cases = {
      {"3 $120.00", "$120.00"},       {"7 2024-01-15", "2024-01-15"}, {"2 Smith, John", "Smith, John"},
      {"2 Smith", std::nullopt},      {"12 Apples, red", std::nullopt}, {"0 $5", std::nullopt},
      {" 4   9 ", "9"},                {"5 ", std::nullopt},           {"5\u00a0$1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_row_number_prefix(c.in), c.out) << c.in;
}

std::vector<std::vector<std::string>> texts_of(const std::vector<PdfTableRow>& rows) {
  std::vector<std::vector<std::string>> out;
  for (const PdfTableRow& r : rows) {
    out.emplace_back();
    for (const PdfTableCell& c : r.cells) out.back().push_back(c.text);
  }
  return out;
}

TEST(GridRows, CleanGridRows) {
  std::vector<PdfTableRow> rows = {text_row({"1", "2", "3", "4"}),    text_row({"1", "2", "10", ""}),
                                   text_row({"1", "2", "0", ""}),     text_row({"", "", "", ""}),
                                   text_row({"3 $5", "4", "x", "3 5"}), text_row({"4", "a", "___", "- -"}),
                                   text_row({"_-_", "\u2014", "", ""})};
  // The rows are cleaned in place, and the 1, 2, 3, 4 row is removed because it merely counts.
  // Rows with 10 or 0 in third place stay, and so does the empty row. Underscore fillers such as
  // "___" and "_-_" become empty cells, while "- -" and a dash keep their text.
  clean_grid_rows(rows);
  EXPECT_EQ(texts_of(rows), (std::vector<std::vector<std::string>>{{"1", "2", "10", ""},
                                                                   {"1", "2", "0", ""},
                                                                   {"", "", "", ""},
                                                                   {"$5", "", "x", ""},
                                                                   {"4", "a", "", "- -"},
                                                                   {"", "\u2014", "", ""}}));
}

TEST(GridRows, TablesFromGridRows) {
  // The empty rows 0 and 3 split the list into two blocks. The cell holding a space counts in the
  // first block, which gives it the four cells asked for below.
  std::vector<PdfTableRow> rows = {text_row({"", ""}), text_row({"a", "b"}), text_row({"c", " "}),
                                   text_row({"", ""}), text_row({"d", ""}),  text_row({"e", "f"})};
  rows[1].cells[0].bbox = Rect{0, 50, 10, 10};
  rows[2].cells[1].bbox = Rect{40, 30, 10, 10};
  const auto tables = tables_from_grid_rows(rows, 2, 4);
  ASSERT_EQ(tables.size(), 1u);  // the second block has three cells
  EXPECT_EQ(tables[0].rows.size(), 2u);
  // Union of the two cell boxes: x from 0 to 40 + 10 = 50 and y from 30 to 50 + 10 = 60. Cells
  // without a box add nothing.
  EXPECT_EQ(*tables[0].bbox, (Rect{0, 30, 50, 30}));
  EXPECT_EQ(tables_from_grid_rows(rows, 2, 3).size(), 2u);
  EXPECT_FALSE(tables_from_grid_rows(rows, 2, 3)[1].bbox);
}

// x and width are fixed, so the vertical gap and the column counts alone decide whether two of
// these tables merge.
PdfTable at(float y, float h, std::uint64_t cols, const std::string& name) {
  PdfTable t;
  t.column_count = cols;
  t.rows.push_back(text_row(std::vector<std::string>(cols, name)));
  t.bbox = Rect{0, y, 100, h};
  return t;
}

TEST(GridRows, MergeAdjacentGridTables) {
  // The lower table ends at 50 and the upper starts at 65: a gap of 15 merges, and 3 columns
  // against 5 is close enough. The narrower rows are padded with empty cells up to 5.
  const auto merged = merge_adjacent_grid_tables({at(0, 50, 3, "low"), at(65, 50, 5, "high")});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].column_count, 5u);
  EXPECT_EQ(texts_of(merged[0].rows),
            (std::vector<std::vector<std::string>>{{"high", "high", "high", "high", "high"},
                                                   {"low", "low", "low", "", ""}}));
  EXPECT_EQ(*merged[0].bbox, (Rect{0, 0, 100, 115}));
  // Each of these pairs breaks one condition: a gap of 25, a difference of 3 columns, and a table
  // lying inside the height of the other.
  EXPECT_EQ(merge_adjacent_grid_tables({at(0, 50, 3, "a"), at(75, 50, 3, "b")}).size(), 2u);
  EXPECT_EQ(merge_adjacent_grid_tables({at(0, 50, 3, "a"), at(60, 50, 6, "b")}).size(), 2u);
  EXPECT_EQ(merge_adjacent_grid_tables({at(0, 100, 3, "a"), at(50, 10, 3, "b")}).size(), 2u);
  // A table without a box cannot be placed, so it is not merged and moves behind the one that has
  // a box.
  PdfTable boxless = at(0, 0, 3, "none");
  boxless.bbox.reset();
  const auto last = merge_adjacent_grid_tables({boxless, at(0, 50, 3, "a")});
  ASSERT_EQ(last.size(), 2u);
  EXPECT_FALSE(last[1].bbox);
  // The tables arrive out of order at heights 0, 40 and 20. Sorted from the top, each is 10 from
  // the next, so all three fold into one in the order a, b, c.
  const auto chain = merge_adjacent_grid_tables({at(0, 10, 2, "c"), at(40, 10, 2, "a"), at(20, 10, 2, "b")});
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(chain[0].rows[0].cells[0].text, "a");
  EXPECT_EQ(chain[0].rows[2].cells[0].text, "c");
}

}  // namespace
}  // namespace vostrel::pdf
