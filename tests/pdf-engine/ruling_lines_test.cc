/*
 * Checks how straight strokes and thin filled bars in hand-built page paths become horizontal and
 * vertical ruling lines. Small builders turn a few numbers into path objects, the shared lines()
 * helper runs them through prepare_ruling_lines, and the results are compared with exact values. A
 * ruling reads as position, start, end and orientation, where the position is y for a horizontal
 * line and x for a vertical one. The last tests go one level lower and merge collected segments in
 * place, to compare the two rule sets.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "pdf_engine/ruling_lines.h"

namespace vostrel::pdf {
namespace {

namespace pdf = vostrel::pdf;
using K = pdf::PathSegmentKind;
constexpr auto kH = RulingOrientation::kHorizontal;
constexpr auto kV = RulingOrientation::kVertical;

// A kRect carries its width and height in x2 and y2, while moves and lines use just the first
// point and leave the last two numbers at zero.
pdf::PathSegment seg(K kind, float x = 0, float y = 0, float w = 0, float h = 0) {
  pdf::PathSegment s;
  s.kind = kind;
  s.x1 = x;
  s.y1 = y;
  s.x2 = w;
  s.y2 = h;
  return s;
}

// Having a stroke colour at all is what marks the path as painted, so the default colour will do.
// The bbox is left for the caller to set.
pdf::PathObject stroked(std::vector<pdf::PathSegment> segments) {
  pdf::PathObject p;
  p.segments = std::move(segments);
  p.stroke_color = pdf::RgbFloat{};
  return p;
}

pdf::PathObject filled_rect(float x, float y, float w, float h) {
  pdf::PathObject p;
  p.segments = {seg(K::kRect, x, y, w, h)};
  p.fill_color = pdf::RgbFloat{};
  p.bbox = pdf::Rect{x, y, w, h};
  return p;
}

// The bbox takes the smaller corner and absolute extents, so ends given in reverse order still
// give a box without negative sizes.
pdf::PathObject line(float x0, float y0, float x1, float y1) {
  pdf::PathObject p = stroked({seg(K::kMoveTo, x0, y0), seg(K::kLineTo, x1, y1)});
  p.bbox = pdf::Rect{std::min(x0, x1), std::min(y0, y1), std::fabs(x1 - x0), std::fabs(y1 - y0)};
  return p;
}

// On an error the expectation records the failure and an empty list comes back, so the result is
// not dereferenced without a value. The rules here count painted paths only.
std::vector<RulingLine> lines(const std::vector<pdf::PathObject>& paths, bool recovery = false) {
  auto r = prepare_ruling_lines(paths, ruled_table_rulings(true, recovery));
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : std::vector<RulingLine>{};
}

TEST(RulingFromPoints, Cases) {
  // Ends 0.1 apart in y still pass as level, and the ruling sits at their mean, 0.05. At 0.2 apart
  // the segment is a slant and gives nothing.
  EXPECT_EQ(ruling_from_points(0, 0, 10, 0.1f), (RulingLine{0.05f, 0, 10, kH}));
  EXPECT_EQ(ruling_from_points(0, 0, 10, 0.2f), std::nullopt);
  // The ends come back in ascending order: 9 to 1 is stored as 1 to 9.
  EXPECT_EQ(ruling_from_points(5, 9, 5, 1), (RulingLine{5, 1, 9, kV}));
  EXPECT_EQ(ruling_from_points(1, 1, 1.05f, 1.05f), std::nullopt);
  EXPECT_EQ(ruling_from_points(0, NAN, 10, 0), std::nullopt);
  EXPECT_EQ(thin_rect_ruling(0, 0, 50, 20), std::nullopt);
  // The bar becomes its middle line: 10 + 1.5 / 2 = 10.75.
  EXPECT_EQ(thin_rect_ruling(0, 10, 200, 1.5f), (RulingLine{10.75f, 0, 200, kH}));
  EXPECT_EQ(thin_rect_ruling(0, 0, -5, 1), std::nullopt);
  EXPECT_EQ(thin_rect_ruling(0, 0, INFINITY, 1), std::nullopt);
}

TEST(PrepareRulingLines, RectanglesAndBars) {
  EXPECT_EQ(lines({stroked({seg(K::kRect, 10, 20, 100, 20)})}),
            (std::vector<RulingLine>{{10, 20, 40, kV}, {110, 20, 40, kV}, {20, 10, 110, kH}, {40, 10, 110, kH}}));
  // A thin filled bar: one middle line when recovering; otherwise its edges
  // snap to the lower one and the stubs go.
  EXPECT_EQ(lines({filled_rect(0, 100, 200, 1.5f)}, true), (std::vector<RulingLine>{{100.75f, 0, 200, kH}}));
  EXPECT_EQ(lines({filled_rect(0, 100, 200, 1.5f)}), (std::vector<RulingLine>{{100, 0, 200, kH}}));
  // A height of 20 is too thick for a bar, so recovery takes nothing from the rectangle, while the
  // ordinary rules keep its four edges.
  EXPECT_TRUE(lines({filled_rect(0, 0, 50, 20)}, true).empty());
  EXPECT_EQ(lines({filled_rect(0, 0, 50, 20)}).size(), 4u);
  // A curve anywhere drops the whole path.
  pdf::PathObject curved = line(0, 0, 100, 0);
  curved.segments.push_back(seg(K::kCurveTo, 1, 2, 3, 4));
  EXPECT_TRUE(lines({curved}).empty());
  // Unpainted paths count only without painted_only.
  pdf::PathObject bare = line(0, 0, 100, 0);
  bare.stroke_color.reset();
  EXPECT_TRUE(lines({bare}).empty());
  EXPECT_EQ(prepare_ruling_lines({bare}, ruled_table_rulings(false, false))->size(), 1u);
}

TEST(PrepareRulingLines, SnappingJoiningAndStubs) {
  // The gap from 10 to 13 is exactly 3 and is bridged; 3.01 on the next line is not.
  EXPECT_EQ(lines({line(0, 0, 10, 0), line(13, 0, 20, 0)}), (std::vector<RulingLine>{{0, 0, 20, kH}}));
  EXPECT_EQ(lines({line(0, 0, 10, 0), line(13.01f, 0, 20, 0)}).size(), 2u);
  // The positions 100 and 101.4 snap to the lower one, after which the overlapping stretches 0 to
  // 50 and 40 to 90 join into 0 to 90.
  EXPECT_EQ(lines({line(0, 100, 50, 100), line(40, 101.4f, 90, 101.4f)}), (std::vector<RulingLine>{{100, 0, 90, kH}}));
  // Snapping is measured from the first position of a run: 102.8 is 1.4 from its neighbour but 2.8
  // from 100, so it starts a run of its own.
  const auto runs = lines({line(0, 100, 50, 100), line(0, 101.4f, 50, 101.4f), line(0, 102.8f, 50, 102.8f)});
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].position, 100);
  EXPECT_EQ(runs[1].position, 102.8f);
  EXPECT_EQ(lines({line(0, 0, 5, 0)}).size(), 1u);
  EXPECT_TRUE(lines({line(0, 0, 4.99f, 0)}).empty());
}

TEST(PrepareRulingLines, OpenSidesClosedAcrossCrossedBands) {
  // Three rules make two bands, 0 to 20 and 20 to 40, each crossed by inner rules at 30 and 60.
  // Each band gains a left side at 0 and a right side at 100, so 5 lines become 9, with the added
  // ones last.
  std::vector<pdf::PathObject> paths = {line(0, 0, 100, 0), line(0, 20, 100, 20), line(0, 40, 100, 40),
                                        line(30, 0, 30, 40), line(60, 0, 60, 40)};
  const auto closed = lines(paths);
  ASSERT_EQ(closed.size(), 9u);
  EXPECT_EQ(closed[5], (RulingLine{0, 0, 20, kV}));
  EXPECT_EQ(closed[6], (RulingLine{100, 0, 20, kV}));
  EXPECT_EQ(closed[7], (RulingLine{0, 20, 40, kV}));
  EXPECT_EQ(closed[8], (RulingLine{100, 20, 40, kV}));
  paths.pop_back();  // one inner rule per band: nothing added
  EXPECT_EQ(lines(paths).size(), 4u);
  paths.push_back(line(60, 0, 60, 40));
  EXPECT_EQ(lines(paths, true).size(), 5u);  // recovery mode adds no borders
}

TEST(PrepareRulingLines, LineCap) {
  std::vector<pdf::PathObject> paths;
  // Rules 10 apart are too far from each other to snap, so each path stays one line and the count
  // reaches the limit exactly. One more turns the result into an error instead of a shortened
  // list.
  for (int i = 0; i < 1500; ++i) paths.push_back(line(0, 10.0f * i, 100, 10.0f * i));
  EXPECT_EQ(lines(paths).size(), 1500u);
  paths.push_back(line(0, 15000, 100, 15000));
  const auto over = prepare_ruling_lines(paths, ruled_table_rulings(true, false));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().limit, kMaxRulingLines);
}

// The two rule sets read one page their own ways: each case gives the
// merged horizontal rules under the grid rules and under the ruled-table
// rules.
TEST(RulingRules, PresetsReadOnePageTheirOwnWays) {
  auto merged = [](const std::vector<pdf::PathObject>& paths, const RulingRules& rules) {
    RulingSegments s = collect_ruling_segments(paths, rules);
    merge_ruling_segments(s.horizontal, rules);
    return s.horizontal;
  };
  std::vector<pdf::PathObject> dashes;
  // Dashes 4 long start every 12, which leaves gaps of 8; the last runs from 60 to 64. The grid
  // rules bridge them into one rule, while the ruled-table rules drop them all.
  for (int i = 0; i < 6; ++i) dashes.push_back(line(12.0f * i, 50, 12.0f * i + 4, 50));
  const pdf::PathObject polyline =
      stroked({seg(K::kMoveTo, 0, 0), seg(K::kLineTo, 100, 0), seg(K::kLineTo, 100, 30), seg(K::kLineTo, 0, 30)});
  struct Case {
    const char* what;
    std::vector<pdf::PathObject> paths;
    std::vector<RulingSegment> grid;
    std::vector<RulingSegment> ruled;
  };
  const std::vector<Case> cases = {
      {"rules 2 apart", {line(0, 100, 80, 100), line(0, 102, 80, 102)}, {{100, 0, 80}}, {{100, 0, 80}, {102, 0, 80}}},
      {"a run of dashes", dashes, {{50, 0, 64}}, {}},
      {"a stub alone", {line(0, 10, 4, 10)}, {}, {}},
      {"a polyline", {polyline}, {}, {{0, 0, 100}, {30, 0, 100}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(merged(c.paths, kGridRulings), c.grid) << c.what;
    EXPECT_EQ(merged(c.paths, kRuledTableRulings), c.ruled) << c.what;
  }
}

// Pieces of different runs never join, even where their positions compare
// equal (infinite ones).
TEST(RulingRules, InfinitePositionsStayApart) {
  const float inf = std::numeric_limits<float>::infinity();
  // The two pieces at position 1 overlap and join into 0 to 20; the infinite ones overlap as well
  // but stay separate, and sort last.
  std::vector<RulingSegment> s = {{inf, 0, 10}, {inf, 5, 20}, {1, 0, 10}, {1, 5, 20}};
  merge_ruling_segments(s, kRuledTableRulings);
  EXPECT_EQ(s, (std::vector<RulingSegment>{{1, 0, 20}, {inf, 0, 10}, {inf, 5, 20}}));
}

}  // namespace
}  // namespace vostrel::pdf
