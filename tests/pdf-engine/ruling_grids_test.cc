#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "path_objects.h"
#include "pdf_engine/ruling_grids.h"

namespace vostrel::pdf {
namespace {

using K = PathSegmentKind;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

using test_paths::box;
using test_paths::fill;
using test_paths::line;

// Horizontal rules at `ys` from x0 to x1 and vertical rules at `xs` from y0
// to y1.
std::vector<PathObject> rules(const std::vector<float>& ys, float x0, float x1, const std::vector<float>& xs,
                              float y0, float y1) {
  std::vector<PathObject> out;
  for (float y : ys) out.push_back(line(x0, y, x1, y));
  for (float x : xs) out.push_back(line(x, y0, x, y1));
  return out;
}

std::string show(const std::vector<RulingSegment>& segs) {
  std::string out;
  for (const RulingSegment& s : segs) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s%g:%g-%g", out.empty() ? "" : " ", s.position, s.start, s.end);
    out += buf;
  }
  return out;
}

std::vector<RulingSegment> dashes(int count, float length, float gap) {
  std::vector<RulingSegment> out;
  for (int i = 0; i < count; ++i) out.push_back({50, i * (length + gap), i * (length + gap) + length});
  return out;
}

TEST(RulingSegments, MergeCases) {
  struct Case {
    const char* name;
    std::vector<RulingSegment> in;
    std::string merged;
  };
  const std::vector<Case> cases = {
      {"empty", {}, ""},
      // Each snaps to the run's first; 103.5 is 3.5 from it and starts a run.
      {"snap to run start",
       {{103, 200, 250}, {100, 0, 50}, {102, 100, 150}, {103.5f, 300, 350}},
       "100:0-50 100:100-150 100:200-250 103.5:300-350"},
      {"gap of 3 joins", {{10, 13, 30}, {10, 0, 10}}, "10:0-30"},
      {"gap of 3.5 stays", {{10, 13.5f, 30}, {10, 0, 10}}, "10:0-10 10:13.5-30"},
      {"overlap keeps the longer end", {{10, 0, 100}, {10, 20, 40}}, "10:0-100"},
      {"short dashes with small gaps join directly", dashes(20, 2, 2), "50:0-78"},
      {"twenty spaced dashes become one rule", dashes(20, 2, 5), "50:0-135"},
      {"six spaced dashes are too short", dashes(6, 2, 5), ""},
      {"two dashes are too few", dashes(2, 2, 40), ""},
      {"a lone short piece disappears", {{10, 0, 4}}, ""},
      {"NaN sorts last and joins nothing", {{kNaN, 0, 100}, {10, 0, 100}, {kNaN, 0, 100}},
       "10:0-100 nan:0-100 nan:0-100"},
  };
  for (const Case& c : cases) {
    std::vector<RulingSegment> segs = c.in;
    merge_ruling_segments(segs);
    EXPECT_EQ(show(segs), c.merged) << c.name;
  }
}

TEST(RulingSegments, CollectRulesAndBoxes) {
  // A 3 x 2 table drawn as one stroked box per cell.
  std::vector<PathObject> cells;
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) cells.push_back(box(c * 30.0f, r * 20.0f, 30, 20));
  RulingSegments s = collect_ruling_segments(cells);
  EXPECT_EQ(s.horizontal.size(), 12u);
  EXPECT_EQ(s.vertical.size(), 12u);
  merge_ruling_segments(s.horizontal);
  merge_ruling_segments(s.vertical);
  EXPECT_EQ(show(s.horizontal), "0:0-90 20:0-90 40:0-90");
  EXPECT_EQ(show(s.vertical), "0:0-40 30:0-40 60:0-40 90:0-40");

  // A thin filled rectangle is a rule, not a box; a curve is nothing.
  PathObject thin = fill(0, 99.5f, 200, 1, {0, 0, 0});
  PathObject curve = line(0, 0, 50, 50);
  curve.segments[1].kind = K::kCurveTo;
  const RulingSegments r = collect_ruling_segments({thin, curve, line(0, 0, 50, 50)});
  EXPECT_EQ(show(r.horizontal), "100:0-200");
  EXPECT_TRUE(r.vertical.empty());
}

TEST(RulingSegments, RuledCellBackgroundInsideSameColouredBandAddsNoEdges) {
  const RgbFloat grey{0.8f, 0.8f, 0.8f};
  const std::vector<PathObject> outline = rules({100, 120}, 0, 300, {50, 150}, 100, 120);
  std::vector<PathObject> with_band = outline;
  with_band.push_back(fill(0, 100, 300, 20, grey));  // the row band
  with_band.push_back(fill(50, 100, 100, 20, grey));  // the cell background
  std::vector<PathObject> without_band = outline;
  without_band.push_back(fill(50, 100, 100, 20, grey));
  std::vector<PathObject> other_colour = outline;
  other_colour.push_back(fill(0, 100, 300, 20, grey));
  other_colour.push_back(fill(50, 100, 100, 20, {1, 0, 0}));
  // The band itself adds its four edges; the background none.
  EXPECT_EQ(collect_ruling_segments(with_band).horizontal.size(), 4u);
  EXPECT_EQ(collect_ruling_segments(without_band).horizontal.size(), 4u);
  EXPECT_EQ(collect_ruling_segments(other_colour).horizontal.size(), 6u);
  // Without its outline rules the background keeps its edges.
  std::vector<PathObject> unruled = {fill(0, 100, 300, 20, grey), fill(50, 100, 100, 20, grey)};
  EXPECT_EQ(collect_ruling_segments(unruled).horizontal.size(), 4u);
}

TEST(RulingSegments, ManyCellBackgroundsInOneBandStayCheap) {
  // 50,000 ruled cell backgrounds of one colour share one bottom edge inside
  // one row band: compared pairwise, or every rule pair tried for each, this
  // takes minutes. The band adds its edges, the backgrounds none.
  const RgbFloat grey{0.8f, 0.8f, 0.8f};
  constexpr int kCells = 50000;
  std::vector<PathObject> paths = {line(0, 100, 10 * kCells + 20, 100),
                                   line(0, 120, 10 * kCells + 20, 120)};
  for (int i = 0; i <= kCells; ++i)
    paths.push_back(line(10.0f + 10.0f * i, 100, 10.0f + 10.0f * i, 120));
  for (int i = 0; i < kCells; ++i) paths.push_back(fill(10.0f + 10.0f * i, 100, 10, 20, grey));
  // The band comes last, behind every background sharing its bottom.
  paths.push_back(fill(0, 100, 10 * kCells + 20, 20, grey));
  // One background outside the band keeps its edges.
  paths.push_back(fill(0, 300, 10, 20, grey));
  const RulingSegments r = collect_ruling_segments(paths);
  EXPECT_EQ(r.horizontal.size(), 6u);
  EXPECT_EQ(r.vertical.size(), static_cast<std::size_t>(kCells) + 1 + 4);
}

struct GridShape {
  std::size_t grids = 0;
  std::vector<std::size_t> cells;
  std::vector<std::vector<float>> columns, rows;
  bool crossed = false;
};

GridShape shape(const std::vector<PathObject>& paths) {
  const CellGridSet set = find_cell_grids(paths, TableDetectionConfig{});
  GridShape out;
  out.grids = set.grids.size();
  out.crossed = set.cells_from_intersections;
  for (const CellGrid& g : set.grids) {
    out.cells.push_back(g.cells.size());
    out.columns.push_back(g.column_positions);
    out.rows.push_back(g.row_positions);
    EXPECT_EQ(g.column_count + 1, g.column_positions.size());
  }
  return out;
}

std::vector<PathObject> joined(std::vector<PathObject> a, const std::vector<PathObject>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(CellGrids, FullyRuledTable) {
  const GridShape g = shape(rules({0, 20, 40, 60}, 0, 90, {0, 30, 60, 90}, 0, 60));
  ASSERT_EQ(g.grids, 1u);
  EXPECT_EQ(g.cells[0], 9u);
  EXPECT_EQ(g.columns[0], (std::vector<float>{0, 30, 60, 90}));
  EXPECT_EQ(g.rows[0], (std::vector<float>{0, 20, 40, 60}));
  EXPECT_TRUE(g.crossed);
}

TEST(CellGrids, SpanningHeaderPassesTheTJunction) {
  // The inner rules come from below and stop at the header's bottom rule.
  const auto paths = joined(rules({0, 20, 40, 60}, 0, 90, {0, 90}, 0, 60), rules({}, 0, 0, {30, 60}, 0, 40));
  const CellGridSet set = find_cell_grids(paths, TableDetectionConfig{});
  ASSERT_EQ(set.grids.size(), 1u);
  EXPECT_TRUE(set.cells_from_intersections);
  const auto& cells = set.grids[0].cells;
  EXPECT_EQ(cells.size(), 7u);
  EXPECT_NE(std::find(cells.begin(), cells.end(), GridCell{0, 40, 90, 60}), cells.end());
  EXPECT_EQ(set.grids[0].column_positions, (std::vector<float>{0, 30, 60, 90}));
}

TEST(CellGrids, StackedTables) {
  // Lower: 3 columns by 2 rows; upper: 2 columns sharing the lower's top rule.
  const auto lower = rules({0, 20, 40}, 0, 90, {0, 30, 60, 90}, 0, 40);
  const GridShape touching = shape(joined(lower, rules({40, 60}, 0, 90, {0, 50, 90}, 40, 60)));
  ASSERT_EQ(touching.grids, 1u);
  EXPECT_EQ(touching.cells[0], 8u);
  EXPECT_EQ(touching.columns[0], (std::vector<float>{0, 30, 50, 60, 90}));
  const GridShape apart = shape(joined(lower, rules({50, 70}, 0, 90, {0, 50, 90}, 50, 70)));
  ASSERT_EQ(apart.grids, 2u);
  EXPECT_EQ(apart.cells, (std::vector<std::size_t>{6, 2}));
}

TEST(CellGrids, ShortRulesCrossWithinThreeElseFullGrid) {
  const GridShape short2 = shape(rules({0, 20, 40}, 2, 88, {0, 45, 90}, 0, 40));
  ASSERT_EQ(short2.grids, 1u);
  EXPECT_TRUE(short2.crossed);
  EXPECT_EQ(short2.cells[0], 4u);
  const GridShape short5 = shape(rules({0, 20, 40}, 5, 85, {0, 45, 90}, 0, 40));
  ASSERT_EQ(short5.grids, 1u);
  EXPECT_FALSE(short5.crossed);
  EXPECT_EQ(short5.cells[0], 4u);
  EXPECT_EQ(short5.columns[0], (std::vector<float>{0, 45, 90}));
  // Rules that never meet at all: the fallback keeps those near each other.
  const GridShape loose = shape(rules({0, 20, 40}, 10, 80, {0, 45, 90}, 50, 90));
  ASSERT_EQ(loose.grids, 1u);
  EXPECT_FALSE(loose.crossed);
  EXPECT_EQ(loose.columns[0], (std::vector<float>{0, 45, 90}));
  // A rule far off to the side of the drawing is left out of the grid.
  const GridShape far_rule = shape(rules({0, 20, 40}, 10, 80, {0, 45, 90, 2000}, 50, 90));
  ASSERT_EQ(far_rule.grids, 1u);
  EXPECT_EQ(far_rule.columns[0], (std::vector<float>{0, 45, 90}));
}

TEST(CellGrids, NoGridCases) {
  struct Case {
    const char* name;
    std::vector<PathObject> paths;
  };
  std::vector<float> seventeen;
  for (int i = 0; i < 17; ++i) seventeen.push_back(i * 20.0f);
  const std::vector<Case> cases = {
      {"nothing", {}},
      {"horizontal rules only", rules({0, 20, 40}, 0, 90, {}, 0, 0)},
      {"a single vertical rule", rules({0, 20, 40}, 0, 90, {45}, 0, 40)},
      {"sixteen columns", rules({0, 20}, 0, 320, seventeen, 0, 20)},
      {"one cell", {box(0, 0, 50, 20)}},
      {"NaN rules", rules({kNaN, kNaN}, 0, 90, {kNaN, 45}, 0, 40)},
  };
  for (const Case& c : cases) EXPECT_EQ(shape(c.paths).grids, 0u) << c.name;
}

TEST(CellGrids, FullGridCellsOrder) {
  const std::vector<RulingSegment> h = {{20, 0, 9}, {0, 0, 9}, {21, 0, 9}, {kNaN, 0, 9}};
  const std::vector<RulingSegment> v = {{10, 0, 9}, {0, 0, 9}};
  EXPECT_EQ(full_grid_cells(h, v), (std::vector<GridCell>{{0, 0, 10, 20}}));
  EXPECT_TRUE(full_grid_cells({{0, 0, 9}}, v).empty());
}

TEST(CellGrids, RepeatRunsAgree) {
  const auto paths = joined(rules({0, 20, 40, 60}, 0, 90, {0, 90}, 0, 60), rules({}, 0, 0, {30, 60}, 0, 40));
  const CellGridSet first = find_cell_grids(paths, TableDetectionConfig{});
  for (int i = 0; i < 3; ++i) {
    const CellGridSet again = find_cell_grids(paths, TableDetectionConfig{});
    ASSERT_EQ(again.grids.size(), first.grids.size());
    for (std::size_t g = 0; g < first.grids.size(); ++g) EXPECT_EQ(again.grids[g].cells, first.grids[g].cells);
    EXPECT_EQ(again.vertical, first.vertical);
  }
}

bool has_cell(const CellGrid& g, GridCell c) {
  return std::find(g.cells.begin(), g.cells.end(), c) != g.cells.end();
}

TEST(CellGrids, RowAndColumnSpanningHeaderCells) {
  // Header rows 20-40 and 40-60 over a body row 0-20, columns 0-30-60-90-120:
  // the first and last header cells span both header rows (the rule at 40
  // runs only from 30 to 90, a T-junction from the left at 90), and the
  // middle one spans two columns (the rule at 60 comes from below and stops
  // at 40).
  const auto paths = joined(
      joined(rules({0, 20, 60}, 0, 120, {0, 30, 90, 120}, 0, 60), rules({40}, 30, 90, {}, 0, 0)),
      rules({}, 0, 0, {60}, 0, 40));
  const CellGridSet set = find_cell_grids(paths, TableDetectionConfig{});
  ASSERT_EQ(set.grids.size(), 1u);
  EXPECT_TRUE(set.cells_from_intersections);
  const CellGrid& g = set.grids[0];
  EXPECT_EQ(g.cells.size(), 9u);
  EXPECT_TRUE(has_cell(g, {0, 20, 30, 60}));
  EXPECT_TRUE(has_cell(g, {90, 20, 120, 60}));
  EXPECT_TRUE(has_cell(g, {30, 40, 90, 60}));
  EXPECT_EQ(g.column_positions, (std::vector<float>{0, 30, 60, 90, 120}));
  EXPECT_EQ(g.row_positions, (std::vector<float>{0, 20, 40, 60}));
  // A rule at 40 that runs inside the right cell still closes it there.
  const auto split = joined(paths, rules({40}, 90, 110, {}, 0, 0));
  const CellGridSet split_set = find_cell_grids(split, TableDetectionConfig{});
  ASSERT_EQ(split_set.grids.size(), 1u);
  EXPECT_FALSE(has_cell(split_set.grids[0], {90, 20, 120, 60}));
}

TEST(CellGrids, SpanningCellJoinsTheCellsCoveringItsEdge) {
  struct Case {
    const char* name;
    std::vector<PathObject> paths;
    std::size_t grids;
  };
  // A block of two cells 40 high beside a ruled block sharing the rule at
  // 60: two rows of 20 beside the tall cells are one table; cells covering
  // only part of the tall cell's side, or staggered against it, are not.
  const auto left = rules({0, 40}, 0, 60, {0, 30, 60}, 0, 40);
  const std::vector<Case> cases = {
      {"rows cover the side", joined(left, rules({0, 20, 40}, 60, 120, {60, 90, 120}, 0, 40)), 1},
      {"rows cover part of it", joined(left, rules({10, 20, 30}, 60, 120, {60, 90, 120}, 10, 30)),
       2},
      {"staggered", joined(left, rules({20, 35, 50}, 60, 120, {60, 90, 120}, 20, 50)), 2},
  };
  for (const Case& c : cases) EXPECT_EQ(shape(c.paths).grids, c.grids) << c.name;
}

TEST(CellGrids, HostileDrawingsStayCheap) {
  // Each of these takes minutes when cells or groups are compared pairwise.
  // 100,000 cells of one row share one bottom edge (too many columns).
  std::vector<float> xs;
  for (int i = 0; i <= 100000; ++i) xs.push_back(static_cast<float>(i) * 5.0f);
  EXPECT_EQ(shape(rules({0, 20}, 0, 500000, xs, 0, 20)).grids, 0u);
  // 20,000 small ruled tables of 2 by 2 cells on a diagonal, none sharing a
  // row with another: every one may absorb the others, and none does.
  constexpr int kTables = 20000;
  std::vector<PathObject> many;
  for (int t = 0; t < kTables; ++t) {
    const float x = static_cast<float>(t) * 70.0f, y = static_cast<float>(t) * 60.0f;
    for (const PathObject& p :
         rules({y, y + 20, y + 40}, x, x + 60, {x, x + 30, x + 60}, y, y + 40))
      many.push_back(p);
  }
  const GridShape g = shape(many);
  EXPECT_EQ(g.grids, static_cast<std::size_t>(kTables));
  EXPECT_EQ(g.cells.front(), 4u);
  // A table sitting on each of them is still absorbed.
  std::vector<PathObject> topped = many;
  for (int t = 0; t < kTables; ++t) {
    const float x = static_cast<float>(t) * 70.0f, y = static_cast<float>(t) * 60.0f + 40;
    for (const PathObject& p : rules({y, y + 8}, x, x + 60, {x, x + 20, x + 60}, y, y + 8))
      topped.push_back(p);
  }
  const GridShape t = shape(topped);
  EXPECT_EQ(t.grids, static_cast<std::size_t>(kTables));
  EXPECT_EQ(t.cells.front(), 6u);
  // The same tables in 100 rows of 200 sharing their rule heights: each
  // corner looks for the rule along a cell's bottom among 200 at that height.
  // The gaps between tables of one row close as cells (only the sides of a
  // first candidate are tested), so each row is one grid of 600 columns.
  std::vector<PathObject> rows_of;
  for (int t = 0; t < kTables; ++t) {
    const float x = static_cast<float>(t % 200) * 70.0f, y = static_cast<float>(t / 200) * 50.0f;
    for (const PathObject& p :
         rules({y, y + 20, y + 40}, x, x + 60, {x, x + 30, x + 60}, y, y + 40))
      rows_of.push_back(p);
  }
  EXPECT_EQ(shape(rows_of).grids, 0u);
}

std::vector<std::vector<std::uint64_t>> members(const std::vector<RuledRegion>& regions) {
  std::vector<std::vector<std::uint64_t>> out;
  for (const RuledRegion& r : regions) out.push_back(r.indices);
  return out;
}

using Members = std::vector<std::vector<std::uint64_t>>;

TEST(RuledRegions, Cases) {
  PathObject curve = line(0, 0, 4, 4);
  curve.segments[1].kind = K::kCurveTo;
  struct Case {
    const char* name;
    std::vector<PathObject> paths;
    Members regions;
  };
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"only a curve, a page frame and a short hairline",
       {curve, box(0, 0, 1000, 20), line(0, 0, 4, 0)},
       {}},
      {"a single rectangle", {box(10, 10, 50, 20)}, {{0}}},
      {"boxes 5 apart touch", {fill(0, 0, 20, 20, {}), fill(25, 0, 20, 20, {})}, {{0, 1}}},
      {"boxes 7 apart do not", {fill(0, 0, 20, 20, {}), fill(27, 0, 20, 20, {})}, {{0}, {1}}},
      {"stroke widening counts", {box(0, 0, 20, 20), box(26, 0, 20, 20)}, {{0, 1}}},
      // Listed in sweep order (by left edge), regions by first member.
      {"a chain of rules",
       {line(100, 0, 100, 50), line(0, 50, 102, 50), line(0, 0, 0, 50), box(500, 0, 20, 20)},
       {{2, 1, 0}, {3}}},
      {"one vertical rule never splits",
       {line(0, 0, 0, 10), line(0, 10, 100, 10), line(0, 200, 100, 200)},
       {{0, 1}, {2}}},
  };
  for (const Case& c : cases) EXPECT_EQ(members(cluster_ruled_regions(c.paths, 20)), c.regions) << c.name;
  const std::vector<RuledRegion> one = cluster_ruled_regions({box(10, 10, 50, 20)}, 20);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].bounds, (Rect{9.5f, 9.5f, 51, 21}));
}

// Two ruled tables, 6 paths each, whose vertical rules are `gap` apart,
// joined by a tall side box.
std::vector<PathObject> two_tables(float gap) {
  const float top = 100 - gap;
  std::vector<PathObject> all = joined(rules({100, 120, 140}, 0, 90, {0, 45, 90}, 100, 140),
                                       rules({top - 40, top - 20, top}, 0, 90, {0, 45, 90}, top - 40, top));
  all.push_back(fill(-12, top - 40, 10, 140 - (top - 40), {}));
  return all;
}

TEST(RuledRegions, SplitAtVerticalGaps) {
  // Members in sweep order (left edges); the side box's centre lies in the
  // gap, nearer the lower table's band, which comes first.
  EXPECT_EQ(members(cluster_ruled_regions(two_tables(30), 20)),
            (Members{{12, 9, 6, 7, 8, 10, 11}, {3, 0, 1, 2, 4, 5}}));
  EXPECT_EQ(cluster_ruled_regions(two_tables(15), 20).size(), 1u);
  const auto a = cluster_ruled_regions(two_tables(30), 20);
  const auto b = cluster_ruled_regions(two_tables(30), 20);
  EXPECT_EQ(members(a), members(b));
}

// The regions as the plain definition gives them: every pair of candidates
// whose stroke bounds grown by 3 overlap is joined.
std::set<std::set<std::uint64_t>> regions_by_all_pairs(const std::vector<PathObject>& paths) {
  std::vector<std::uint64_t> cand;
  std::vector<Rect> g(paths.size());
  for (std::uint64_t i = 0; i < paths.size(); ++i) {
    const Rect r = path_stroke_bounds(paths[i]);
    g[i] = {r.x - 3, r.y - 3, r.width + 6, r.height + 6};
    if (!cluster_ruled_regions({paths[i]}, 1e30f).empty()) cand.push_back(i);
  }
  std::vector<std::uint64_t> group(paths.size());
  for (std::uint64_t i = 0; i < paths.size(); ++i) group[i] = i;
  auto root = [&](std::uint64_t a) {
    while (group[a] != a) a = group[a];
    return a;
  };
  for (std::uint64_t a : cand)
    for (std::uint64_t b : cand) {
      const Rect& p = g[a];
      const Rect& q = g[b];
      if (a != b && p.x + p.width > q.x && p.x < q.x + q.width && p.y + p.height > q.y && p.y < q.y + q.height)
        group[root(a)] = root(b);
    }
  std::map<std::uint64_t, std::set<std::uint64_t>> sets;
  for (std::uint64_t c : cand) sets[root(c)].insert(c);
  std::set<std::set<std::uint64_t>> out;
  for (auto& [r, m] : sets) out.insert(m);
  return out;
}

TEST(RuledRegions, SweepJoinsExactlyTheTouchingPairs) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> pos(0, 400), len(6, 120), gap(0, 1);
  for (int round = 0; round < 40; ++round) {
    std::vector<PathObject> paths;
    for (int i = 0; i < 150; ++i) {
      const float x = pos(rng), y = pos(rng), l = len(rng);
      switch (i % 4) {
        case 0: paths.push_back(line(x, y, x + l, y)); break;
        case 1: paths.push_back(line(x, y, x, y + 3 * l)); break;  // some taller than the short index
        case 2: paths.push_back(fill(x, y, l / 4 + 6, l / 3 + 6, {})); break;
        default: paths.push_back(gap(rng) < 0.1f ? line(kNaN, y, x, y) : box(x, y, 8, 8)); break;
      }
    }
    std::set<std::set<std::uint64_t>> got;
    for (const RuledRegion& r : cluster_ruled_regions(paths, 1e30f))
      got.insert(std::set<std::uint64_t>(r.indices.begin(), r.indices.end()));
    EXPECT_EQ(got, regions_by_all_pairs(paths)) << "round " << round;
  }
}

}  // namespace
}  // namespace vostrel::pdf
