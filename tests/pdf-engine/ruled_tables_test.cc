#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "path_objects.h"
#include "pdf_engine/span_grid.h"
#include "pdf_engine/ruling_grids.h"
#include "support/testdata.h"

namespace vostrel::pdf {
namespace {

using test_paths::line;

TextSpan word(std::string text, float cx, float cy, float width = 10) {
  TextSpan s;
  s.text = std::move(text);
  s.bbox = {cx - width / 2, cy - 4, width, 8};
  s.font_size = 8;
  return s;
}

// Rows 20 high from y 100 down, columns 40 wide from x 0; every vertical rule
// runs the full height unless `partial` gives it a lower top.
struct Page {
  std::vector<PathObject> paths;
  std::vector<TextSpan> spans;
};
Page grid(std::size_t rows, std::size_t cols) {
  Page p;
  const float bottom = 100 - 20.0f * static_cast<float>(rows);
  for (std::size_t r = 0; r <= rows; ++r) {
    const float y = 100 - 20.0f * static_cast<float>(r);
    p.paths.push_back(line(0, y, 40.0f * static_cast<float>(cols), y));
  }
  for (std::size_t c = 0; c <= cols; ++c) {
    const float x = 40.0f * static_cast<float>(c);
    p.paths.push_back(line(x, bottom, x, 100));
  }
  return p;
}
void fill_text(Page& p, std::size_t rows, std::size_t cols) {
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < cols; ++c)
      p.spans.push_back(word("r" + std::to_string(r) + "c" + std::to_string(c), 40.0f * static_cast<float>(c) + 20,
                             90 - 20.0f * static_cast<float>(r)));
}

std::vector<PdfTable> detect(const Page& p) {
  std::vector<PdfTable> out;
  for (const RuledRegion& region : cluster_ruled_regions(p.paths, 20)) {
    for (PdfTable& t : tables_from_ruled_region(p.spans, p.paths, region, TableDetectionConfig{}))
      out.push_back(std::move(t));
  }
  return out;
}

std::vector<std::string> row_texts(const PdfTableRow& row) {
  std::vector<std::string> out;
  for (const PdfTableCell& c : row.cells) out.push_back(c.text + (c.colspan > 1 ? "/" + std::to_string(c.colspan) : "") +
                                                         (c.rowspan > 1 ? "|" + std::to_string(c.rowspan) : ""));
  return out;
}

TEST(RuledTables, ClusterPositions) {
  EXPECT_EQ(cluster_positions({100, 101, 102}, 2.8f), (std::vector<float>{101}));
  EXPECT_EQ(cluster_positions({100, 102.8f}, 2.8f), (std::vector<float>{100, 102.8f}));
  EXPECT_EQ(cluster_positions({}, 2.8f), (std::vector<float>{}));
}

TEST(RuledTables, FullyRuledGrid) {
  Page p = grid(3, 3);
  fill_text(p, 3, 3);
  const auto tables = detect(p);
  ASSERT_EQ(tables.size(), 1u);
  const PdfTable& t = tables[0];
  EXPECT_EQ(t.column_count, 3u);
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_EQ(row_texts(t.rows[1]), (std::vector<std::string>{"r1c0", "r1c1", "r1c2"}));
  ASSERT_TRUE(t.bbox);
  EXPECT_EQ(*t.bbox, (Rect{-0.5f, 40, 121, 60}));
  // Every row is underlined by a full-width rule: header rows up to the limit.
  EXPECT_TRUE(t.has_header);
  EXPECT_TRUE(t.rows[2].is_header);
}

TEST(RuledTables, MissingRulesSpanCells) {
  // The header row has no inner vertical rules: one cell over three columns.
  Page p = grid(3, 3);
  p.paths[5] = line(40, 40, 40, 80);
  p.paths[6] = line(80, 40, 80, 80);
  p.spans.push_back(word("Title", 60, 90));
  for (std::size_t r = 1; r < 3; ++r)
    for (std::size_t c = 0; c < 3; ++c)
      p.spans.push_back(word("v" + std::to_string(r) + std::to_string(c), 40.0f * static_cast<float>(c) + 20,
                             90 - 20.0f * static_cast<float>(r)));
  const auto tables = detect(p);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(row_texts(tables[0].rows[0]), (std::vector<std::string>{"Title/3"}));
  EXPECT_EQ(row_texts(tables[0].rows[1]), (std::vector<std::string>{"v10", "v11", "v12"}));
  EXPECT_TRUE(tables[0].rows[0].cells[0].is_header);
}

TEST(RuledTables, SpanningFirstRowIsAHeaderWithoutStrongRules) {
  // Only outer rules reach across; inner row rules stop short of 80 %.
  Page p = grid(3, 3);
  p.paths[1] = line(0, 80, 40, 80);
  p.paths.push_back(line(40, 80, 80, 80));
  p.paths[2] = line(0, 60, 40, 60);
  p.paths.push_back(line(40, 60, 80, 60));
  p.paths[5] = line(40, 40, 40, 80);
  p.paths[6] = line(80, 40, 80, 80);
  p.spans.push_back(word("Title", 60, 90));
  for (std::size_t r = 1; r < 3; ++r)
    for (std::size_t c = 0; c < 3; ++c)
      p.spans.push_back(word("v", 40.0f * static_cast<float>(c) + 20, 90 - 20.0f * static_cast<float>(r)));
  auto tables = detect(p);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_TRUE(tables[0].has_header);
  EXPECT_TRUE(tables[0].rows[0].is_header);
  EXPECT_FALSE(tables[0].rows[1].is_header);
}

TEST(RuledTables, WideTextReachesOverItsRule) {
  for (const auto& [width, spans_over] : std::vector<std::pair<float, bool>>{{45, true}, {41, false}}) {
    Page p = grid(2, 3);
    fill_text(p, 2, 3);
    p.spans[0].bbox.width = width;  // column 0 is 40 wide
    p.spans[1].text.clear();        // so that the cell it reaches into is empty
    const auto tables = detect(p);
    ASSERT_EQ(tables.size(), 1u) << width;
    EXPECT_EQ(tables[0].rows[0].cells.size(), spans_over ? 2u : 3u) << width;
  }
}

TEST(RuledTables, TextUnderAMissingRuleIsKept) {
  // No rule between rows 1 and 2 of the middle column: its cells merge and
  // keep both texts.
  Page p = grid(3, 3);
  fill_text(p, 3, 3);
  p.paths[2] = line(0, 60, 40, 60);
  p.paths.push_back(line(80, 60, 120, 60));
  const auto tables = detect(p);
  ASSERT_EQ(tables.size(), 1u);
  ASSERT_EQ(tables[0].rows[1].cells.size(), 3u);
  EXPECT_EQ(tables[0].rows[1].cells[1].text, "r1c1\nr2c1");
  EXPECT_EQ(tables[0].rows[1].cells[1].rowspan, 2u);
  EXPECT_EQ(row_texts(tables[0].rows[2]), (std::vector<std::string>{"r2c0", "r2c2"}));
}

TEST(RuledTables, EmptyRowSplitsTheGrid) {
  Page p = grid(5, 2);
  fill_text(p, 5, 2);
  p.spans.erase(p.spans.begin() + 4, p.spans.begin() + 6);  // row 2
  const auto tables = detect(p);
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].rows.size(), 2u);
  EXPECT_EQ(tables[1].rows.size(), 2u);
  EXPECT_EQ(tables[1].rows[0].cells[0].text, "r3c0");
}

TEST(RuledTables, HeaderAboveTheTopRule) {
  for (const auto& [above, gains] : std::vector<std::pair<float, bool>>{{12, true}, {35, false}}) {
    Page p = grid(3, 3);
    fill_text(p, 3, 3);
    p.spans.push_back(word("Name", 20, 100 + above));
    p.spans.push_back(word("Size", 100, 100 + above));
    const auto tables = detect(p);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].rows.size(), gains ? 4u : 3u) << above;
    if (gains) {
      EXPECT_EQ(row_texts(tables[0].rows[0]), (std::vector<std::string>{"Name", "", "Size"}));
    }
  }
}

TEST(RuledTables, StrongRulesMarkHeaderRows) {
  Page p = grid(4, 3);
  fill_text(p, 4, 3);
  p.paths[1].line_width = 2;  // under row 0: thicker, same position
  auto tables = detect(p);
  ASSERT_EQ(tables.size(), 1u);
  // Every row here is underlined by a full-width rule, so the header stops
  // only at its limit of three rows.
  EXPECT_TRUE(tables[0].rows[2].is_header);
  EXPECT_FALSE(tables[0].rows[3].is_header);
  // Shorten the rules under rows 1 and 2: just the first row is a header.
  p.paths[2] = line(0, 60, 40, 60);
  p.paths.push_back(line(40, 60, 120, 60));
  p.paths[3] = line(0, 40, 40, 40);
  p.paths.push_back(line(40, 40, 120, 40));
  tables = detect(p);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_TRUE(tables[0].rows[0].is_header);
  EXPECT_FALSE(tables[0].rows[1].is_header);
}

TEST(RuledTables, NoTableCases) {
  Page close = grid(3, 1);
  close.paths.push_back(line(12, 40, 12, 100));  // 12 from the first: one column rule
  close.paths.erase(close.paths.begin() + 5);
  fill_text(close, 3, 1);
  EXPECT_TRUE(detect(close).empty());
  Page wide = grid(2, 16);
  fill_text(wide, 2, 16);
  EXPECT_TRUE(detect(wide).empty());
  Page one_row = grid(1, 2);
  fill_text(one_row, 1, 2);
  EXPECT_TRUE(detect(one_row).empty());  // 2 filled cells, fewer than 4
  Page no_text = grid(3, 3);
  EXPECT_TRUE(detect(no_text).empty());
}

}  // namespace
}  // namespace vostrel::pdf

namespace vostrel::pdf {
namespace {

// Paths and spans with NaN, infinite and huge coordinates through every
// path-only stage and the ruled tables: no crash, and the same answer twice.
TEST(RuledTables, HostileValuesThroughEveryStage) {
  std::mt19937 rng(11);
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 3.0e38f, -3.0e38f, 0.0f, -0.0f};
  std::uniform_real_distribution<float> pos(0, 300);
  std::uniform_int_distribution<int> pick(0, 9);
  auto value = [&] { return pick(rng) == 0 ? specials[static_cast<std::size_t>(pick(rng)) % 7] : pos(rng); };
  for (int round = 0; round < 200; ++round) {
    Page p;
    for (int i = 0; i < 40; ++i) {
      const float x = value(), y = value();
      switch (i % 3) {
        case 0: p.paths.push_back(test_paths::line(x, y, value(), y)); break;
        case 1: p.paths.push_back(test_paths::line(x, y, x, value())); break;
        default: p.paths.push_back(test_paths::box(x, y, value() / 4, value() / 4)); break;
      }
      p.spans.push_back(word("w", value(), value(), value() / 10));
    }
    const CellGridSet grids = find_cell_grids(p.paths, TableDetectionConfig{});
    const auto tables = detect(p);
    EXPECT_EQ(find_cell_grids(p.paths, TableDetectionConfig{}).grids.size(), grids.grids.size());
    EXPECT_EQ(detect(p).size(), tables.size());
    const auto merged = merge_stacked_tables(detect(p), 3.0f);
    EXPECT_LE(merged.size(), tables.size());
  }
}

}  // namespace
}  // namespace vostrel::pdf

namespace vostrel::pdf {
namespace {

// The office exports of the path tests: a 6 x 4 Calc sheet with all borders
// and a Writer 3 x 3 table, through the path-only stages and ruled tables.
// Their real rules (hairlines, an edge drawn twice) get one word at every
// cell centre, so the table is checked whatever the page's own text gives.
TEST(RuledTables, OfficeExports) {
  struct Case {
    const char* file;
    std::size_t rows, columns;
  };
  for (const Case& c : {Case{"calc-borders.pdf", 6, 4}, Case{"writer-table.pdf", 3, 3}}) {
    SCOPED_TRACE(c.file);
    auto doc = from_bytes(vostrel::testing::read_file(vostrel::testing::fixtures_dir() / "pdf-engine" / "paths" / c.file));
    ASSERT_TRUE(doc.ok());
    auto paths = extract_page_paths(**doc, 0);
    ASSERT_TRUE(paths.ok());
    const CellGridSet grids = find_cell_grids(*paths, TableDetectionConfig{});
    ASSERT_EQ(grids.grids.size(), 1u);
    EXPECT_TRUE(grids.cells_from_intersections);
    EXPECT_EQ(grids.grids[0].cells.size(), c.rows * c.columns);
    EXPECT_EQ(grids.grids[0].column_count, c.columns);
    const auto regions = cluster_ruled_regions(*paths, 20);
    ASSERT_EQ(regions.size(), 1u);
    std::vector<TextSpan> spans;
    for (const GridCell& cell : grids.grids[0].cells)
      spans.push_back(word(std::to_string(spans.size()), (cell.x0 + cell.x1) / 2, (cell.y0 + cell.y1) / 2));
    const auto tables = tables_from_ruled_region(spans, *paths, regions[0], TableDetectionConfig{});
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].column_count, c.columns);
    ASSERT_EQ(tables[0].rows.size(), c.rows);
    for (const PdfTableRow& row : tables[0].rows) {
      EXPECT_EQ(row.cells.size(), c.columns);
      for (const PdfTableCell& cell : row.cells) {
        EXPECT_EQ(cell.colspan, 1u);
        EXPECT_EQ(cell.spans.size(), 1u);
      }
    }
    // Cells come bottom row first from the crossing walk; the table's top row
    // holds the last of them.
    EXPECT_EQ(tables[0].rows[0].cells[0].text, std::to_string((c.rows - 1) * c.columns));
    EXPECT_TRUE(is_real_grid(tables[0]));
  }
}

}  // namespace
}  // namespace vostrel::pdf

namespace vostrel::pdf {
namespace {

// Four rows of two cells, 10 high with 10 between them, from y 100 down.
PdfTable four_rows() {
  PdfTable t;
  t.column_count = 2;
  t.has_header = true;
  for (int r = 0; r < 4; ++r) {
    PdfTableRow row;
    for (int c = 0; c < 2; ++c) {
      PdfTableCell cell;
      cell.text = std::to_string(r) + std::to_string(c);
      cell.bbox = Rect{50.0f * static_cast<float>(c), 90 - 20.0f * static_cast<float>(r), 50, 10};
      row.cells.push_back(cell);
    }
    t.rows.push_back(row);
  }
  t.bbox = Rect{0, 30, 100, 70};
  return t;
}

std::vector<std::size_t> piece_rows(const std::vector<PdfTable>& tables) {
  std::vector<std::size_t> out;
  for (const PdfTable& t : tables) out.push_back(t.rows.size());
  return out;
}

TEST(SplitTables, Cases) {
  using test_paths::line;
  struct Case {
    const char* name;
    std::vector<PathObject> paths;
    std::vector<std::size_t> pieces;
  };
  const std::vector<Case> cases = {
      {"no rules", {}, {4}},
      {"one uncrossed rule cuts", {line(0, 65, 100, 65)}, {2, 2}},
      {"crossed by two verticals", {line(0, 65, 100, 65), line(0, 20, 0, 110), line(100, 20, 100, 110)}, {4}},
      {"one crossing vertical is not enough", {line(0, 65, 100, 65), line(0, 20, 0, 110)}, {2, 2}},
      {"verticals stopping 3 past the rule do not cross",
       {line(0, 65, 100, 65), line(0, 20, 0, 68), line(100, 20, 100, 68)}, {2, 2}},
      {"horizontal-only ruling stays whole", {line(0, 65, 100, 65), line(0, 45, 100, 45)}, {4}},
      {"two rules 2.5 apart count once", {line(0, 65, 100, 65), line(0, 67.5f, 100, 67.5f)}, {2, 2}},
      {"a short rule is no interior rule", {line(0, 65, 70, 65)}, {4}},
      {"near the border", {line(0, 31, 100, 31)}, {4}},
      {"no row edge within 5", {line(0, 95, 100, 95)}, {4}},
  };
  for (const Case& c : cases) {
    const auto out = split_tables_at_rules({four_rows()}, c.paths, TableDetectionConfig{});
    EXPECT_EQ(piece_rows(out), c.pieces) << c.name;
    if (c.pieces.size() == 2) {
      EXPECT_FALSE(out[0].has_header) << c.name;
      EXPECT_EQ(*out[1].bbox, (Rect{0, 30, 100, 30})) << c.name;
    }
  }
  // Pieces under the minimum vanish; when all do, the table stays whole.
  TableDetectionConfig strict;
  strict.min_cells = 5;
  const auto whole = split_tables_at_rules({four_rows()}, {line(0, 65, 100, 65)}, strict);
  EXPECT_EQ(piece_rows(whole), (std::vector<std::size_t>{4}));
  EXPECT_FALSE(whole[0].has_header);
  PdfTable boxless = four_rows();
  boxless.bbox.reset();
  EXPECT_EQ(piece_rows(split_tables_at_rules({boxless}, {line(0, 65, 100, 65)}, TableDetectionConfig{})),
            (std::vector<std::size_t>{4}));
}

}  // namespace
}  // namespace vostrel::pdf

namespace vostrel::pdf {
namespace {

TEST(GridTables, BandIndex) {
  const std::vector<float> e = {0, 10, 20};
  struct Case {
    float v;
    std::optional<std::size_t> band;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Case& c : std::vector<Case>{{-3, 0}, {-3.5f, std::nullopt}, {0, 0}, {10, 1}, {20, 1}, {23, 1},
                                         {23.5f, std::nullopt}, {nan, std::nullopt},
                                         {std::numeric_limits<float>::infinity(), std::nullopt}})
    EXPECT_EQ(band_index(e, c.v), c.band) << c.v;
  EXPECT_EQ(band_index({5}, 5), std::nullopt);
}

TEST(GridTables, FullyRuledGridTopFirst) {
  Page p = grid(3, 3);
  fill_text(p, 3, 3);
  const auto tables = detect_grid_tables(p.spans, p.paths, TableDetectionConfig{});
  ASSERT_EQ(tables.size(), 1u);
  ASSERT_EQ(tables[0].rows.size(), 3u);
  EXPECT_EQ(row_texts(tables[0].rows[0]), (std::vector<std::string>{"r0c0", "r0c1", "r0c2"}));
  EXPECT_EQ(row_texts(tables[0].rows[2]), (std::vector<std::string>{"r2c0", "r2c1", "r2c2"}));
  EXPECT_EQ(tables[0].column_count, 3u);
}

TEST(GridTables, RuleOnlyInTheUpperHalfGroupsTheLowerRows) {
  // The middle rule of a 2-column, 6-row grid runs through the top two rows
  // only; the four wide rows below absorb the cells on top of them.
  Page p = grid(6, 2);
  p.paths[8] = test_paths::line(40, 60, 40, 100);
  fill_text(p, 6, 2);
  const CellGridSet set = find_cell_grids(p.paths, TableDetectionConfig{});
  ASSERT_EQ(set.grids.size(), 1u);
  ASSERT_TRUE(set.cells_from_intersections);
  const GridRows rows = build_grid_rows(set.grids[0], p.spans, set.vertical, true);
  ASSERT_EQ(rows.rows.size(), 6u);
  EXPECT_EQ(rows.rows[1].cells.size(), 2u);
  ASSERT_EQ(rows.rows[5].cells.size(), 1u);
  EXPECT_EQ(rows.rows[5].cells[0].colspan, 2u);
  EXPECT_EQ(rows.cell_spans[5][0], (std::vector<std::uint64_t>{10, 11}));
  EXPECT_EQ(rows.rows[5].cells[0].text, "r5c0 r5c1");
  // Without crossings every column is its own cell.
  EXPECT_EQ(build_grid_rows(set.grids[0], p.spans, set.vertical, false).rows[5].cells.size(), 2u);
}

std::vector<std::string> line_rows(const std::vector<PdfTableRow>& rows) {
  std::vector<std::string> out;
  for (const PdfTableRow& r : rows) {
    std::string line;
    for (const PdfTableCell& c : r.cells) line += "[" + c.text + "]";
    out.push_back(line);
  }
  return out;
}

TEST(GridTables, SplitRowAtTextLines) {
  // Three cells 40 wide; `lines` gives, per text line from the top, the
  // cells (by index) holding a word.
  auto split = [](const std::vector<std::pair<float, std::vector<int>>>& lines) {
    std::vector<TextSpan> spans;
    std::vector<std::vector<std::uint64_t>> lists(3);
    for (const auto& [y, cells] : lines)
      for (int c : cells) {
        lists[static_cast<std::size_t>(c)].push_back(spans.size());
        spans.push_back(word(std::to_string(static_cast<int>(y)) + "/" + std::to_string(c), 40.0f * static_cast<float>(c) + 20, y));
      }
    PdfTableRow row;
    for (int c = 0; c < 3; ++c) row.cells.push_back({"", {}, {}, Rect{40.0f * static_cast<float>(c), 0, 40, 100}, 1, 1, false});
    return line_rows(split_row_at_text_lines(row, lists, spans, 2.8f));
  };
  EXPECT_EQ(split({{50, {0, 1, 2}}, {51, {0, 1}}}).size(), 1u);
  EXPECT_EQ(split({{62, {0, 1, 2}}, {50, {0, 2}}}),
            (std::vector<std::string>{"[62/0][62/1][62/2]", "[50/0][][50/2]"}));
  // A wrapped line under A that only continues A's cells joins A.
  EXPECT_EQ(split({{70, {0, 1, 2}}, {60, {1}}, {50, {0, 1, 2}}}),
            (std::vector<std::string>{"[70/0][70/1\n60/1][70/2]", "[50/0][50/1][50/2]"}));
  EXPECT_EQ(split({{70, {0, 2}}, {60, {1}}, {50, {0, 1, 2}}}).size(), 3u);
  // 10 and 12 merge to 11; 14 is 3 away and opens a line: one multi-cell
  // line only, so the row stays.
  EXPECT_EQ(split({{10, {0, 1}}, {12, {2}}, {14, {1}}}).size(), 1u);
}

}  // namespace
}  // namespace vostrel::pdf
