#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture_sink.h"
#include "layout/layout_internal.h"
#include "pdf_engine/document.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/reading_layout.h"
#include "pdf_engine/text_state.h"
#include "support/testdata.h"

namespace vostrel::pdf {
namespace {

using layout::Region;
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TextSpan span(std::string text, float x, float y, float w, float h, float size = 10,
              std::uint16_t weight = 400, std::uint64_t seq = 0) {
  TextSpan s;
  s.text = std::move(text);
  s.bbox = Rect{x, y, w, h};
  s.font_size = size;
  s.font_weight = weight;
  s.sequence = seq;
  return s;
}

Region all_of(const std::vector<TextSpan>& spans) {
  Region r(spans.size());
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = i;
  return r;
}

std::string chars(std::size_t n) { return std::string(n, 'a'); }

// Two columns of 15 lines: 40 characters in 250-unit boxes at x 50 and 320,
// rows 12 units apart from y 700 down.
std::vector<TextSpan> two_column_page() {
  std::vector<TextSpan> spans;
  for (int row = 0; row < 15; ++row) {
    const float y = 700.0f - 12.0f * static_cast<float>(row);
    spans.push_back(span("L" + std::to_string(row) + chars(38), 50, y, 250, 10));
    spans.push_back(span("R" + std::to_string(row) + chars(38), 320, y, 250, 10));
  }
  return spans;
}

TEST(LayoutText, CountsScalarsAndBlanksOnMalformedText) {
  struct Case {
    std::string text;
    std::size_t scalars, non_blank;
    bool blank;
  };
  const Case cases[] = {
      {"", 0, 0, false},
      {"  \t", 3, 0, true},
      {"a\xC2\xA0"
       "b",
       3, 2, false},                 // no-break space is White_Space
      {"\xE3\x80\x80", 1, 0, true},  // ideographic space
      {"\xFF\xFE", 2, 2, false},     // each malformed byte is one U+FFFD
      {"\xE2\x82", 1, 1, false},     // truncated sequence, never read past the end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layout::scalar_count(c.text), c.scalars) << c.text;
    EXPECT_EQ(layout::non_blank_count(c.text), c.non_blank) << c.text;
    EXPECT_EQ(layout::is_blank_text(c.text), c.blank) << c.text;
  }
}

TEST(LayoutGeometry, LineSegmentsKeepTheRowAnchorAndSplitWideGaps) {
  const std::vector<TextSpan> rows = {span("a", 0, 100.0f, 10, 10), span("b", 20, 100.9f, 10, 10),
                                      span("c", 40, 101.8f, 10, 10)};
  const auto segs = layout::split_into_line_segments(rows, all_of(rows));
  // 101.8 anchors the first row, 100.9 joins it, 100.0 is 1.8 below the anchor.
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0], (Region{2, 1}));
  EXPECT_EQ(segs[1], Region{0});
  struct Case {
    float gap;
    std::size_t segments;
  };
  for (const Case c : {Case{30, 2}, Case{12, 1}}) {
    const std::vector<TextSpan> pair = {span("a", 0, 50, 10, 10, 10),
                                        span("b", 10 + c.gap, 50, 10, 10, 12)};
    EXPECT_EQ(layout::split_into_line_segments(pair, all_of(pair)).size(), c.segments) << c.gap;
  }
  const std::vector<TextSpan> nan_first = {span("a", 0, 10, 5, 5), span("b", 0, kNan, 5, 5),
                                           span("c", 0, 500, 5, 5)};
  const auto one_row = layout::split_into_line_segments(nan_first, all_of(nan_first));
  ASSERT_FALSE(one_row.empty());
  EXPECT_EQ(one_row.front().front(), 1u);
}

TEST(LayoutGeometry, RowMajorUsesThreeUnitBuckets) {
  // 100 and 101 fall in buckets 33 and 34; 99 and 100 share bucket 33.
  const std::vector<TextSpan> s = {span("x99", 50, 99, 5, 5), span("x100", 10, 100, 5, 5),
                                   span("x101", 80, 101, 5, 5), span("nan", 0, kNan, 5, 5)};
  const Region order = layout::sort_spans_row_major(s, all_of(s));
  EXPECT_EQ(order, (Region{3, 2, 1, 0}));
}

TEST(LayoutGeometry, MultiRowGroupsNeedTwoRoundedBaselines) {
  const std::vector<TextSpan> s = {span("a", 0, 10.2f, 5, 5), span("b", 0, 10.4f, 5, 5),
                                   span("c", 0, 10.6f, 5, 5)};
  const auto kept = layout::collect_multi_row_groups(s, {{0, 1}, {0, 2}, {2}});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].first, (Region{0, 2}));
  EXPECT_FLOAT_EQ(kept[0].second.height, 10.6f + 5 - 10.2f);
}

TEST(LayoutProjection, GapsMergeWithinToleranceAndSkipTheMargins) {
  auto profile = [](std::vector<std::pair<std::size_t, float>> runs) {
    std::vector<float> p;
    for (auto [n, v] : runs) p.insert(p.end(), n, v);
    return p;
  };
  // Two low runs 8 bins apart (t = 8 for g = 15) merge into one gap.
  auto g = layout::find_projection_gap(profile({{20, 10}, {10, 0}, {8, 10}, {10, 0}, {20, 10}}),
                                       0.3f, 15);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->start, 20u);
  EXPECT_EQ(g->end, 48u);
  // Nine bins apart they stay two gaps and the later of equal widths wins.
  g = layout::find_projection_gap(profile({{20, 10}, {10, 0}, {9, 10}, {10, 0}, {20, 10}}), 0.3f,
                                  15);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->start, 39u);
  // Runs at the first non-empty bin or into the trailing margin are no gaps.
  EXPECT_FALSE(layout::find_projection_gap(profile({{5, 0}, {10, 1}, {20, 10}}), 0.3f, 15));
  EXPECT_FALSE(layout::find_projection_gap(profile({{20, 10}, {10, 0}}), 0.3f, 15));
  EXPECT_FALSE(layout::find_projection_gap({}, 0.3f, 15));
  EXPECT_FALSE(layout::find_projection_gap(profile({{10, kNan}}), 0.3f, 15));
}

std::vector<TextSpan> columns_at(float left0, float left1, float right1, int lines) {
  std::vector<TextSpan> s;
  for (int i = 0; i < lines; ++i) {
    const float y = 500.0f - 14.0f * static_cast<float>(i);
    // 23 characters at size 10 fill 100 units of estimated text.
    s.push_back(span(chars(23), left0, y, 100, 10));
    s.push_back(span(chars(23), left1, y, right1 - left1, 10));
  }
  return s;
}

TEST(LayoutProjection, ClearanceIsStrictlyInsideABox) {
  const std::vector<TextSpan> s = {span("a", 0, 0, 10, 5),      span("b", 10, 0, 10, 5),
                                   span("c", 30, 0, 10, 5),     span("d", 35, 0, 1, 5),
                                   span("e", kNan, 0, 5, 5),    span("f", 50, 0, kInf, 5),
                                   span("g", -kInf, 0, kInf, 5)};
  const layout::ClearanceIndex index(s, all_of(s), false);
  struct Case {
    float p;
    bool clear;
  };
  const Case cases[] = {{-1, true}, {0, true},      {5, false},   {10, true},     {15, false},
                        {20, true}, {25, true},     {30, true},   {35.5f, false}, {40, true},
                        {50, true}, {1e30f, false}, {kNan, true}, {kInf, true},   {-kInf, true}};
  for (const Case c : cases) EXPECT_EQ(index.clear(c.p), c.clear) << c.p;
  // Plateaus: the longer first, then the nearer to the middle; a blocked
  // centre falls through to the next and at last to the middle.
  std::vector<float> profile(100, 5.0f);
  for (std::size_t k = 20; k < 80; ++k) profile[k] = 1;
  profile[50] = profile[51] = 2;
  std::fill(profile.begin() + 22, profile.begin() + 30, 0.0f);
  std::fill(profile.begin() + 60, profile.begin() + 64, 0.0f);
  EXPECT_EQ(layout::choose_cut_in_gap(profile, 20, 80, [](float) { return true; }), 26.0f);
  EXPECT_EQ(layout::choose_cut_in_gap(profile, 20, 80, [](float p) { return p != 26.0f; }), 62.0f);
  EXPECT_EQ(layout::choose_cut_in_gap(profile, 20, 80, [](float) { return false; }), 50.0f);
  // A gap within 35 % of the profile is cut at its middle.
  EXPECT_EQ(layout::choose_cut_in_gap(profile, 20, 55, [](float) { return true; }), 37.5f);
}

TEST(LayoutProjection, CutsTwoColumnsAtTheGutterMiddle) {
  const auto s = columns_at(0, 120, 220, 6);
  const auto split = layout::split_by_horizontal_projection(s, all_of(s), 0.3f, 15);
  ASSERT_TRUE(split);
  for (std::size_t i : split->first) EXPECT_EQ(s[i].bbox.x, 0);
  for (std::size_t i : split->second) EXPECT_EQ(s[i].bbox.x, 120);
  EXPECT_EQ(split->first.size(), 6u);
  // A 14-unit gutter is one bin under the minimum gap and has no valley fallback.
  const auto narrow = columns_at(0, 114, 214, 6);
  EXPECT_FALSE(layout::split_by_horizontal_projection(narrow, all_of(narrow), 0.3f, 15));
}

TEST(LayoutProjection, RefusesProfilesAboveTheLimitWithAWarning) {
  struct Case {
    float width;
    bool refused;
    const char* bins;
  };
  // Not damage: a refused profile only leaves the region unsplit, every
  // span is kept; the warning names the degenerate size.
  for (const Case c : {Case{100000.0f, false, ""}, Case{100000.5f, true, "100001"}}) {
    testing::CaptureSink sink(LogLevel::kWarn);
    const std::vector<TextSpan> s = {span("ab", 0, 0, 10, 10), span("cd", c.width - 10, 0, 10, 10)};
    layout::split_by_horizontal_projection(s, all_of(s), 0.3f, 15);
    layout::split_by_vertical_projection(s, all_of(s), 0.3f, 15);
    const auto* e = sink.find(
        "horizontal projection width exceeds MAX_PROJECTION_SIZE, skipping region (degenerate "
        "CTM?)");
    ASSERT_EQ(e != nullptr, c.refused) << c.width;
    if (e) {
      EXPECT_EQ(e->target, "nurvi_native_pdf::pipeline::reading_order::xycut");
      EXPECT_EQ(e->field("width"), c.bins);
      EXPECT_EQ(e->field("max"), "100000");
    }
  }
}

TEST(LayoutProjection, SideMinimaAndTextAcrossTheGutter) {
  // 40 spans need 4 per side: 3 on the right is refused.
  std::vector<TextSpan> s;
  for (int i = 0; i < 37; ++i)
    s.push_back(span(chars(23), 0, 900.0f - 14.0f * static_cast<float>(i), 100, 10));
  for (int i = 0; i < 3; ++i)
    s.push_back(span(chars(23), 130, 900.0f - 14.0f * static_cast<float>(i), 100, 10));
  EXPECT_FALSE(layout::split_by_horizontal_projection(s, all_of(s), 0.3f, 15));
  s.push_back(span(chars(23), 130, 850, 100, 10));
  EXPECT_TRUE(layout::split_by_horizontal_projection(s, all_of(s), 0.3f, 15));
  // Left spans whose estimated text reaches the right column's edge.
  std::vector<TextSpan> left;
  for (int i = 0; i < 3; ++i) left.push_back(span(chars(50), 0, 0, 100, 10));  // reaches 225
  EXPECT_EQ(layout::count_overreaching_spans({0, 1}, left, 230, 10), 2u);
  EXPECT_EQ(layout::count_overreaching_spans({0, 1, 2}, left, 230, 10), 3u);
  EXPECT_EQ(layout::count_overreaching_spans({0}, left, 236, 10), 0u);
}

TEST(LayoutProjection, BottomEdgeOnTheBandCutGoesUp) {
  std::vector<TextSpan> s;
  for (int i = 0; i < 3; ++i)
    s.push_back(span(chars(10), 0, 200.0f + 12.0f * static_cast<float>(i), 100, 10));
  for (int i = 0; i < 3; ++i)
    s.push_back(span(chars(10), 0, 100.0f + 12.0f * static_cast<float>(i), 100, 10));
  const auto split = layout::split_by_vertical_projection(s, all_of(s), 0.3f, 15);
  ASSERT_TRUE(split);
  EXPECT_EQ(split->first, (Region{0, 1, 2}));
  EXPECT_EQ(split->second, (Region{3, 4, 5}));
}

TEST(LayoutRegions, ClassifiesFromRebuiltLines) {
  using K = layout::RegionKind;
  auto lines = [](int count, std::size_t len, float width, auto text_of) {
    std::vector<TextSpan> s;
    for (int i = 0; i < count; ++i)
      s.push_back(span(text_of(i, len), 0, 500.0f - 14.0f * static_cast<float>(i), width, 10));
    return s;
  };
  auto plain = [](int, std::size_t len) { return chars(len); };
  std::vector<TextSpan> half = lines(8, 40, 400, plain);
  for (int i = 0; i < 4; ++i) half[static_cast<std::size_t>(i)].bbox.width = 100;
  std::vector<TextSpan> tab = lines(8, 15, 100, plain);
  for (int i = 0; i < 4; ++i)
    tab.push_back(span(chars(15), 300, 500.0f - 14.0f * static_cast<float>(i), 100, 10));
  struct Case {
    const char* name;
    std::vector<TextSpan> spans;
    K want;
  };
  const Case cases[] = {
      {"five spans", lines(5, 40, 400, plain), K::kUndetermined},
      {"narrow", lines(8, 40, 10, plain), K::kUndetermined},
      {"one-word lines", lines(6, 4, 400, plain), K::kSparse},
      {"prose", lines(8, 40, 400, plain), K::kProse},
      {"half wide", half, K::kUndetermined},
      {"markers",
       lines(
           8, 30, 400,
           [](int i, std::size_t len) { return (i < 3 ? std::string("12) ") : "") + chars(len); }),
       K::kList},
      // Four digits and a full stop are no marker: the lines stay prose.
      {"four digits",
       lines(8, 30, 400,
             [](int i, std::size_t len) {
               return (i < 3 ? std::string("1234. ") : "") + chars(len);
             }),
       K::kProse},
      {"tabular", tab, K::kTabular},
      {"eleven characters", lines(8, 11, 400, plain), K::kUndetermined},
  };
  for (const Case& c : cases)
    EXPECT_EQ(layout::classify_region(c.spans, all_of(c.spans)), c.want) << c.name;
}

TEST(LayoutGutter, GapHistogramFindsTheTwoColumnGutter) {
  const auto page = two_column_page();
  EXPECT_EQ(layout::find_gutter_by_gap_histogram(page), 310.0f);
  EXPECT_EQ(find_column_gutter(page), 310.0f);
  EXPECT_FALSE(find_column_gutter({}));
  std::vector<TextSpan> blank = page;
  for (auto& s : blank) s.text = "  ";
  EXPECT_FALSE(find_column_gutter(blank));
  // A third column makes two gaps.
  std::vector<TextSpan> three = page;
  for (int row = 0; row < 15; ++row)
    three.push_back(span(chars(40), 590, 700.0f - 12.0f * static_cast<float>(row), 250, 10));
  EXPECT_FALSE(layout::find_gutter_by_gap_histogram(three));
  EXPECT_FALSE(layout::find_gutter_by_row_intervals(three));
}

TEST(LayoutGutter, PageRangeLimits) {
  // The two-column page squeezed to a 99.9-unit range fails every strategy.
  auto scaled = [](float factor) {
    auto page = two_column_page();
    for (auto& s : page) {
      s.bbox.x = 50 + (s.bbox.x - 50) * factor;
      s.bbox.width *= factor;
    }
    return page;
  };
  const auto tiny = scaled(99.9f / 520.0f);
  EXPECT_FALSE(layout::find_gutter_by_gap_histogram(tiny));
  EXPECT_FALSE(layout::find_gutter_by_projection(tiny));
  EXPECT_FALSE(layout::find_gutter_by_projection_relaxed(tiny));
  // Beyond 100000 units only the projection strategies give up.
  const auto huge = scaled(100000.5f / 520.0f);
  EXPECT_FALSE(layout::find_gutter_by_projection(huge));
  EXPECT_FALSE(layout::find_gutter_by_projection_relaxed(huge));
  EXPECT_TRUE(layout::find_gutter_by_gap_histogram(huge));
}

TEST(LayoutGutter, ProjectionSweepsCountOneOpenRun) {
  const auto page = two_column_page();
  const auto g = layout::find_gutter_by_projection(page);
  ASSERT_TRUE(g);
  EXPECT_GT(*g, 300.0f);
  EXPECT_LT(*g, 322.0f);
  EXPECT_TRUE(layout::find_gutter_by_projection_relaxed(page));
  std::vector<TextSpan> eleven(page.begin(), page.begin() + 11);
  EXPECT_FALSE(layout::find_gutter_by_projection(eleven));
  std::vector<TextSpan> fifteen(page.begin(), page.begin() + 15);
  EXPECT_FALSE(layout::find_gutter_by_projection_relaxed(fifteen));
}

TEST(LayoutGutter, RowBalanceNeedsTwentyFiveCharactersOnTheRight) {
  for (const auto& [right_chars, want] : {std::pair{24, false}, std::pair{25, true}}) {
    std::vector<TextSpan> s;
    for (int row = 0; row < 6; ++row) {
      const float y = 700.0f - 12.0f * static_cast<float>(row);
      s.push_back(span(chars(30), 50, y, 200, 10));
      s.push_back(span(chars(static_cast<std::size_t>(right_chars)), 320, y, 200, 10));
    }
    EXPECT_EQ(layout::gutter_rows_balanced(s, 300), want) << right_chars;
    s.pop_back();
    s.pop_back();
    EXPECT_FALSE(layout::gutter_rows_balanced(s, 300)) << "five rows";
  }
}

TEST(LayoutProse, MeasureCountsWideAndNarrowRows) {
  for (const auto& [wide, narrow, want] : {std::tuple{12, 12, false}, std::tuple{13, 11, true}}) {
    std::vector<TextSpan> s;
    int row = 0;
    for (int i = 0; i < wide + narrow; ++i, ++row) {
      const float w = i < wide ? 400.0f : 100.0f;
      s.push_back(span(chars(30), 0, 900.0f - 14.0f * static_cast<float>(row), w, 10));
    }
    EXPECT_EQ(layout::measure_prose(s, all_of(s)), want) << wide;
  }
}

// The indexed clustering must join exactly as the plain first-match scan.
TEST(LayoutProse, LeftEdgeClustersMatchTheFirstMatchRule) {
  std::mt19937 rng(11);
  const float specials[] = {kNan, kInf, -kInf, 1e30f, 1e30f + 1e24f, -0.0f};
  for (int round = 0; round < 200; ++round) {
    std::vector<float> values;
    const int n = static_cast<int>(rng() % 200);
    const float spread = round % 3 == 0 ? 100.0f : 2000.0f;
    for (int i = 0; i < n; ++i)
      values.push_back(rng() % 15 == 0 ? specials[rng() % 6]
                                       : static_cast<float>(rng() % 100000) * spread / 100000.0f);
    std::vector<layout::Cluster> want;
    for (float x : values) {
      bool joined = false;
      for (auto& c : want) {
        if (std::fabs(c.mean - x) <= 30.0f) {
          c.mean = (c.mean * static_cast<float>(c.count) + x) / static_cast<float>(c.count + 1);
          ++c.count;
          joined = true;
          break;
        }
      }
      if (!joined) want.push_back({x, 1});
    }
    const auto got = layout::cluster_left_edges(values, std::numeric_limits<std::size_t>::max());
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].count, want[i].count);
      EXPECT_TRUE(got[i].mean == want[i].mean ||
                  (std::isnan(got[i].mean) && std::isnan(want[i].mean)));
    }
    EXPECT_LE(layout::cluster_left_edges(values, 2).size(), 3u);
  }
}

TEST(LayoutProse, ProseBlockKeepsFullLinesButNotAGutter) {
  const XYCutConfig config;
  std::vector<TextSpan> rows;
  for (int i = 0; i < 10; ++i)
    rows.push_back(span(chars(80), 0, 500.0f - 14.0f * static_cast<float>(i), 400, 10));
  EXPECT_TRUE(layout::is_prose_block(config, rows, all_of(rows)));
  std::vector<TextSpan> gutter = rows;
  for (int i = 0; i < 10; ++i)
    gutter.push_back(span(chars(10), 420, 500.0f - 14.0f * static_cast<float>(i), 50, 10));
  EXPECT_FALSE(layout::is_prose_block(config, gutter, all_of(gutter)));
  std::vector<TextSpan> centred;
  for (int i = 0; i < 5; ++i)
    centred.push_back(span(chars(10), 100.0f * static_cast<float>(i),
                           500.0f - 14.0f * static_cast<float>(i), 50, 10));
  EXPECT_TRUE(layout::is_prose_block(config, centred, all_of(centred)));
}

TEST(LayoutHeadings, TwoLineBoldTitleMergesOneLineDoesNot) {
  std::vector<TextSpan> s = {span("Upper title", 50, 700, 200, 12, 12, 700),
                             span("lower title", 52, 686, 180, 12, 12, 700),
                             span(chars(30), 50, 600, 300, 10), span(chars(30), 50, 586, 300, 10)};
  const auto runs = layout::find_heading_runs(s, std::nullopt);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].members, (Region{0, 1}));
  const auto [merged, members] = layout::merge_heading_runs(s, runs);
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].text, "Upper title lower title");
  EXPECT_FLOAT_EQ(merged[0].bbox.y, 686);
  EXPECT_EQ(members[0], (Region{0, 1}));
  // Side by side on one baseline: a run, but dropped.
  std::vector<TextSpan> one_line = {span("Bold", 50, 700, 40, 12, 12, 700),
                                    span("title", 95, 700, 40, 12, 12, 700),
                                    span(chars(30), 50, 600, 300, 10)};
  EXPECT_TRUE(layout::find_heading_runs(one_line, std::nullopt).empty());
  // Size 11.5 over a body of 10 is not heading-like; 11.6 is.
  for (const auto& [size, runs_want] : {std::pair{11.5f, 0u}, std::pair{11.6f, 1u}}) {
    std::vector<TextSpan> t = {span("Head", 50, 700, 40, 12, size),
                               span("ing", 50, 686, 40, 12, size),
                               span(chars(30), 50, 600, 300, 10), span(chars(30), 50, 586, 300, 10),
                               span(chars(30), 50, 572, 300, 10)};
    EXPECT_EQ(layout::find_heading_runs(t, std::nullopt).size(), runs_want) << size;
  }
}

TEST(LayoutXyCut, SmallRegionsAndEmptyInput) {
  const XYCutConfig config;
  EXPECT_TRUE(xycut_order(config, {}, std::nullopt).empty());
  const auto one = xycut_order(config, {span("only", 0, 0, 10, 10)}, std::nullopt);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].order, 0u);
  EXPECT_EQ(one[0].source, OrderSource::kXyCut);
  // Four spans in two columns listed left, right, left, right: content order.
  std::vector<TextSpan> four = {
      span(chars(23), 0, 500, 100, 10, 10, 400, 0), span(chars(23), 200, 500, 100, 10, 10, 400, 1),
      span(chars(23), 0, 486, 100, 10, 10, 400, 2), span(chars(23), 200, 486, 100, 10, 10, 400, 3)};
  four[0].text = "a" + four[0].text;
  four[1].text = "b" + four[1].text;
  four[2].text = "c" + four[2].text;
  four[3].text = "d" + four[3].text;
  auto ordered = xycut_order(config, four, std::nullopt);
  ASSERT_EQ(ordered.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(ordered[i].span.sequence, i);
}

TEST(LayoutXyCut, TwoColumnProseReadsLeftColumnFirst) {
  // Not damage: the trace names the gutter the order above came from.
  testing::CaptureSink sink(LogLevel::kTrace);
  const auto ordered = xycut_order(XYCutConfig{}, two_column_page(), std::nullopt);
  ASSERT_EQ(ordered.size(), 30u);
  for (std::size_t i = 0; i < 30; ++i) {
    const std::string want = (i < 15 ? "L" : "R") + std::to_string(i % 15);
    EXPECT_EQ(ordered[i].span.text.substr(0, want.size()), want) << i;
    EXPECT_EQ(ordered[i].order, i);
  }
  const auto* e = sink.find("two-column-prose detected");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->field("gutter_x"), "185");
  EXPECT_EQ(e->field("left"), "15");
}

// Columns of justified prose 160 wide with `gutter` between them, 20 lines
// 11 apart; each line four abutting word spans of 11 characters, named
// C{column}L{line}. Column c sits c units lower (baselines need not match).
// With `title`, a line across all columns stands above them. Listed row by
// row, so only the cuts give the columns back.
std::vector<TextSpan> narrow_columns(int columns, float gutter, bool title) {
  std::vector<TextSpan> spans;
  const float width = 160;
  if (title) spans.push_back(span("T" + chars(60), 50, 730, (width + gutter) * static_cast<float>(columns) - 60, 12));
  for (int line = 0; line < 20; ++line) {
    for (int c = 0; c < columns; ++c) {
      const float x = 50 + static_cast<float>(c) * (width + gutter);
      const float y = 700.0f - 11.0f * static_cast<float>(line) - static_cast<float>(c);
      const std::string name = "C" + std::to_string(c) + "L" + std::to_string(line);
      for (int w = 0; w < 4; ++w)
        spans.push_back(span((w == 0 ? name : "") + chars(w == 0 ? 11 - name.size() : 11), x + 40.0f * static_cast<float>(w), y,
                             39.5f, 9, 9));
    }
  }
  return spans;
}

std::string line_order(const std::vector<OrderedSpan>& ordered) {
  std::string out;
  for (const OrderedSpan& o : ordered) {
    const std::string& t = o.span.text;
    if (t[0] != 'C' && t[0] != 'T') continue;
    out += (out.empty() ? "" : " ") + t.substr(0, t.find('a'));
  }
  return out;
}

std::string columns_in_order(int columns, bool title) {
  std::string want = title ? "T" : "";
  for (int c = 0; c < columns; ++c)
    for (int line = 0; line < 20; ++line)
      want += (want.empty() ? "" : " ") + ("C" + std::to_string(c) + "L" + std::to_string(line));
  return want;
}

// Gutters of 12 units, under the projection's minimum gap of 15, between
// two, three and four columns of prose: each column is read whole, after a
// title across them. Three columns also with a 20-unit gutter.
TEST(LayoutXyCut, NarrowGutterColumnsReadOneAfterAnother) {
  const struct {
    int columns;
    float gutter;
    bool title;
  } cases[] = {{3, 12, false}, {3, 12, true}, {4, 12, true}, {2, 12, true}, {3, 20, false}, {3, 7, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.columns << " columns, gutter " << c.gutter << (c.title ? ", title" : ""));
    const auto page = narrow_columns(c.columns, c.gutter, c.title);
    EXPECT_EQ(line_order(xycut_order(XYCutConfig{}, page, std::nullopt)), columns_in_order(c.columns, c.title));
  }
}

// A table of short cells 12 units apart is no prose in columns: its rows
// stay rows.
TEST(LayoutXyCut, NarrowGapsOfShortCellsAreNoColumns) {
  std::vector<TextSpan> page;
  for (int row = 0; row < 20; ++row)
    for (int c = 0; c < 5; ++c)
      page.push_back(span("R" + std::to_string(row) + "c" + std::to_string(c), 50 + 60.0f * static_cast<float>(c),
                          700.0f - 11.0f * static_cast<float>(row), 48, 9, 9));
  const auto ordered = xycut_order(XYCutConfig{}, page, std::nullopt);
  ASSERT_EQ(ordered.size(), page.size());
  for (std::size_t i = 0; i < ordered.size(); ++i) EXPECT_EQ(ordered[i].span.text, page[i].text) << i;
}

// Labels at the left, each value 144 units right of its label on the same
// baseline: spaced rows, or close rows of labels ending in colons, read as
// rows (label, value, label, value). Close rows of short names in two
// columns are still two columns.
TEST(LayoutXyCut, FormLabelsStayWithTheirValues) {
  const struct {
    float pitch;
    const char* suffix;
    bool rows;
  } cases[] = {{34, "", true}, {14, ":", true}, {34, ":", true}, {14, "", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "pitch " << c.pitch << " suffix '" << c.suffix << "'");
    std::vector<TextSpan> page;
    for (int row = 0; row < 12; ++row) {
      const float y = 700.0f - c.pitch * static_cast<float>(row);
      page.push_back(span("label" + std::to_string(row) + c.suffix, 72, y, 50 + static_cast<float>(row % 4) * 8, 10));
      page.push_back(span("value" + std::to_string(row), 216, y, 60 + static_cast<float>(row % 3) * 20, 10));
    }
    std::string got, want_rows, want_columns;
    for (const OrderedSpan& o : xycut_order(XYCutConfig{}, page, std::nullopt))
      got += (got.empty() ? "" : " ") + o.span.text;
    for (int row = 0; row < 12; ++row)
      want_rows += (row ? " " : "") + ("label" + std::to_string(row) + c.suffix) + " value" + std::to_string(row);
    for (int row = 0; row < 12; ++row) want_columns += (row ? " " : "") + ("label" + std::to_string(row) + c.suffix);
    for (int row = 0; row < 12; ++row) want_columns += " value" + std::to_string(row);
    EXPECT_EQ(got, c.rows ? want_rows : want_columns);
  }
}

// A sparse form page: spaced labels at the left, the options of each set
// below it further right, and only the last two labels level with their
// values. It reads row by row. With those values off their labels'
// baselines nothing pairs the sides: the labels stay a column.
TEST(LayoutXyCut, SparseFormReadsRowByRow) {
  const struct {
    const char* text;
    float x, y, w;
  } form[] = {{"Title", 56.8f, 724.1f, 89.9f},      {"Text Field", 56.8f, 693, 63.8f},
              {"radio 1", 56.8f, 661.9f, 33.6f},    {"r1-a", 169.6f, 650.3f, 21.3f},
              {"r1-b", 169.6f, 629.1f, 21.3f},      {"r1-c", 168.3f, 608.3f, 20.7f},
              {"check", 56.8f, 565.3f, 27.9f},      {"Check Box", 135.5f, 556.1f, 58},
              {"Check Box 2", 135.5f, 529.6f, 68},  {"Check Box 3", 135.5f, 502.3f, 68},
              {"radio 2", 56.8f, 413.5f, 33.6f},    {"Option Button", 135.5f, 389.9f, 73.3f},
              {"Option Button 2", 136.2f, 364, 83.3f}, {"Option Button 3", 136.2f, 335.4f, 83.3f},
              {"Potato", 56.8f, 261.7f, 30.6f},     {"List", 56.8f, 206.5f, 18.6f},
              {"Combo as list", 269.5f, 206.5f, 65.9f}, {"Dropdown", 56.8f, 123.7f, 51.3f},
              {"Combo as dropdown", 269.5f, 123.7f, 100}};
  for (const float off : {0.0f, 3.0f, 8.0f}) {
    SCOPED_TRACE(::testing::Message() << "values " << off << " below their labels");
    std::vector<TextSpan> page;
    std::string want_rows, labels_first;
    for (const auto& f : form) {
      const bool value = f.x > 250;
      page.push_back(span(f.text, f.x, value ? f.y - off : f.y, f.w, 12, 12));
      want_rows += (want_rows.empty() ? "" : " ") + std::string(f.text);
    }
    for (const auto& f : form)
      if (f.x < 100) labels_first += (labels_first.empty() ? "" : " ") + std::string(f.text);
    std::string got;
    for (const OrderedSpan& o : xycut_order(XYCutConfig{}, page, std::nullopt))
      got += (got.empty() ? "" : " ") + o.span.text;
    if (off < 5)
      EXPECT_EQ(got, want_rows);
    else
      EXPECT_EQ(got.substr(0, labels_first.size()), labels_first);
  }
}

TEST(LayoutXyCut, DepthLimitAndBandFirstOrder) {
  const auto page = two_column_page();
  // At depth 64 the region is one row-major leaf: the columns interleave.
  const auto leaves = layout::xycut_recurse(XYCutConfig{}, page, all_of(page), 64);
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0], layout::sort_spans_row_major(page, all_of(page)));
  EXPECT_EQ(page[leaves[0][1]].text.substr(0, 2), "R0");
  // Lines never 15 units apart: trying bands first changes nothing.
  XYCutConfig bands_first;
  bands_first.columns_first = false;
  const auto a = xycut_order(XYCutConfig{}, page, std::nullopt);
  const auto b = xycut_order(bands_first, page, std::nullopt);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].span.text, b[i].span.text);
}

// Two columns of three paragraphs, five lines each: 40 characters in
// 250-unit boxes at x 50 and 320, lines 12 units apart and a blank strip of
// 26 between paragraphs, level in both columns. With `abstract`, three lines
// of 100 characters across both columns stand 40 units above them. Listed
// row by row, so only the cuts can give the columns back.
std::vector<TextSpan> paragraph_columns(bool abstract) {
  std::vector<TextSpan> spans;
  if (abstract)
    for (int row = 0; row < 3; ++row)
      spans.push_back(span("A" + std::to_string(row) + chars(98), 50,
                           790.0f - 12.0f * static_cast<float>(row), 520, 10));
  for (int row = 0; row < 15; ++row) {
    const float y = 700.0f - 12.0f * static_cast<float>(row) - 24.0f * static_cast<float>(row / 5);
    spans.push_back(span("L" + std::to_string(row) + chars(38), 50, y, 250, 10));
    spans.push_back(span("R" + std::to_string(row) + chars(38), 320, y, 250, 10));
  }
  return spans;
}

// The cut of spans already in the order a cut gave them is that order
// again: the words of a page are read from the post-processed spans, which
// were cut in the same way, and that second cut is skipped. Checked on a
// fresh thread, which keeps no last cut; the same spans in another order
// are cut, not taken as they come.
TEST(LayoutXyCut, CuttingTheCutOrderAgainKeepsIt) {
  const std::vector<std::pair<std::string, std::vector<TextSpan>>> pages = {
      {"two columns", two_column_page()},
      {"narrow gutters, title", narrow_columns(3, 12, true)},
      {"paragraphs under an abstract", paragraph_columns(true)},
      {"paragraphs level in both columns", paragraph_columns(false)},
  };
  auto texts = [](const std::vector<OrderedSpan>& ordered) {
    std::vector<std::string> out;
    for (const OrderedSpan& o : ordered) out.push_back(o.span.text);
    return out;
  };
  auto spans_of = [](const std::vector<OrderedSpan>& ordered) {
    std::vector<TextSpan> out;
    for (const OrderedSpan& o : ordered) out.push_back(o.span);
    return out;
  };
  for (const auto& [name, page] : pages) {
    SCOPED_TRACE(name);
    const std::vector<OrderedSpan> first = xycut_order(XYCutConfig{}, page, find_column_gutter(page));
    const std::vector<TextSpan> cut = spans_of(first);
    std::vector<std::string> fresh;
    std::thread([&] { fresh = texts(xycut_order(XYCutConfig{}, cut, find_column_gutter(cut))); }).join();
    EXPECT_EQ(fresh, texts(first));
    EXPECT_EQ(texts(xycut_order(XYCutConfig{}, cut, find_column_gutter(cut))), texts(first));

    std::vector<TextSpan> reversed(cut.rbegin(), cut.rend());
    std::vector<std::string> want;
    std::thread([&] { want = texts(xycut_order(XYCutConfig{}, reversed, find_column_gutter(reversed))); }).join();
    EXPECT_EQ(texts(xycut_order(XYCutConfig{}, reversed, find_column_gutter(reversed))), want);
  }
}

std::string order_of(const std::vector<OrderedSpan>& ordered) {
  std::string out;
  for (const OrderedSpan& o : ordered)
    out += (out.empty() ? "" : " ") + o.span.text.substr(0, o.span.text.find('a'));
  return out;
}

std::string column_order(bool abstract) {
  std::string want = abstract ? "A0 A1 A2" : "";
  for (const char* side : {"L", "R"})
    for (int row = 0; row < 15; ++row) want += (want.empty() ? "" : " ") + (side + std::to_string(row));
  return want;
}

// Paragraph gaps level in both columns leave blank strips across the page;
// with nothing drawn across the gutter they are no bands to read first.
TEST(LayoutXyCut, AlignedParagraphGapsStillReadColumnByColumn) {
  const auto page = paragraph_columns(false);
  EXPECT_TRUE(layout::split_by_vertical_projection(page, all_of(page), 0.3f, 15.0f));
  ASSERT_TRUE(layout::measure_prose(page, all_of(page)));
  const auto parts = layout::find_prose_split(XYCutConfig{}, page, all_of(page), true);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->first.size(), 15u);
  // Not damage: the traces tell which cut made the order.
  testing::CaptureSink sink(LogLevel::kTrace);
  EXPECT_EQ(order_of(xycut_order(XYCutConfig{}, page, std::nullopt)), column_order(false));
  EXPECT_EQ(sink.count("peeling Y-band before column cut"), 0);
  EXPECT_GE(sink.count("two-column-prose detected"), 1);
}

// A full-width abstract over a blank strip is peeled first, then the columns
// are cut, with or without paragraph gaps below it.
TEST(LayoutXyCut, FullWidthAbstractIsPeeledBeforeTheColumns) {
  auto gapless = two_column_page();
  for (int row = 0; row < 3; ++row)
    gapless.push_back(span("A" + std::to_string(row) + chars(98), 50,
                           790.0f - 12.0f * static_cast<float>(row), 520, 10));
  const struct {
    const char* name;
    std::vector<TextSpan> spans;
    std::string want;
  } cases[] = {{"gapless columns", gapless, "A0 A1 A2 " + column_order(false)},
               {"paragraph gaps", paragraph_columns(true), column_order(true)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Not damage: the trace names the band peeled, beside the order.
    testing::CaptureSink sink(LogLevel::kTrace);
    ASSERT_TRUE(layout::find_prose_split(XYCutConfig{}, c.spans, all_of(c.spans), true));
    const auto* e = sink.find("peeling Y-band before column cut");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->field("above"), "3");
    EXPECT_EQ(e->field("below"), "30");
    EXPECT_EQ(order_of(xycut_order(XYCutConfig{}, c.spans, std::nullopt)), c.want);
  }
}

TEST(LayoutHeadings, BoldSpansAcrossTheGutterStayApart) {
  const std::vector<TextSpan> s = {
      span("Left head", 50, 700, 200, 12, 12, 700), span("Right head", 320, 700, 200, 12, 12, 700),
      span("right next", 320, 686, 200, 12, 12, 700), span("left next", 52, 686, 200, 12, 12, 700),
      span(chars(30), 50, 600, 300, 10)};
  // Without a gutter each line's two spans form a run of one baseline, and
  // both runs are dropped.
  EXPECT_TRUE(layout::find_heading_runs(s, std::nullopt).empty());
  // With the gutter at 300 each right span is skipped and belongs to no run.
  const auto runs = layout::find_heading_runs(s, 300.0f);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].members, (Region{0, 3}));
}

TEST(LayoutXyCut, DegenerateWidePageStillOrdersEverySpan) {
  // Not damage: every span is ordered (checked); the warning names the
  // projection the size kept from being made.
  testing::CaptureSink sink(LogLevel::kWarn);
  std::vector<TextSpan> s;
  for (int k = 0; k < 30; ++k)
    s.push_back(span("w" + std::to_string(k), 6500.0f * static_cast<float>(k), 100, 11500, 10));
  const auto ordered = xycut_order(XYCutConfig{}, s, std::nullopt);
  EXPECT_EQ(ordered.size(), 30u);
  const auto* e = sink.find(
      "horizontal projection width exceeds MAX_PROJECTION_SIZE, skipping region (degenerate CTM?)");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->field("width"), "200000");
  EXPECT_EQ(e->field("max"), "100000");
}

// Random boxes with NaN, infinite and huge coordinates: always a
// permutation, positions equal order, and the same answer twice.
TEST(LayoutXyCut, RandomDegenerateBoxesGiveAPermutation) {
  std::mt19937 rng(27);
  const float specials[] = {kNan, kInf, -kInf, 1e30f, -1e30f, 0.0f, -0.0f};
  for (int round = 0; round < 60; ++round) {
    std::vector<TextSpan> s;
    const int n = static_cast<int>(rng() % 80);
    for (int i = 0; i < n; ++i) {
      float v[5];
      for (float& f : v) f = rng() % 6 == 0 ? specials[rng() % 7] : static_cast<float>(rng() % 600);
      s.push_back(span(chars(rng() % 30), v[0], v[1], v[2] / 2, v[3] / 20, v[4] / 20,
                       rng() % 2 ? 700 : 400, static_cast<std::uint64_t>(i)));
    }
    const auto a =
        xycut_order(XYCutConfig{}, s, rng() % 2 ? std::optional<float>(300) : std::nullopt);
    ASSERT_EQ(a.size(), s.size());
    std::vector<bool> seen(s.size(), false);
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].order, i);
      ASSERT_LT(a[i].span.sequence, s.size());
      EXPECT_FALSE(seen[a[i].span.sequence]);
      seen[a[i].span.sequence] = true;
    }
    detect_text_columns(s);
    find_column_gutter(s);
    order_spans_by_columns(s);
  }
}

TEST(LayoutColumns, NarrowBoxGutterNeedsAGapOfEighteen) {
  for (const auto& [right_left, want] : {std::pair{60.0f, true}, std::pair{59.9f, false}}) {
    const std::vector<TextSpan> s = {
        span("ab", 0, 100, 42, 10), span("cd", right_left, 100, 100 - right_left, 10),
        span("ef", 0, 80, 42, 10), span("gh", right_left, 80, 100 - right_left, 10)};
    EXPECT_EQ(layout::columns_by_narrow_boxes(s), want) << right_left;
    EXPECT_EQ(detect_text_columns(s), want) << right_left;
  }
  EXPECT_FALSE(detect_text_columns({}));
  EXPECT_TRUE(detect_text_columns(two_column_page()));
}

TEST(LayoutColumns, LineStartsNeedTwentyFourSpans) {
  std::vector<TextSpan> s;
  for (int i = 0; i < 24; ++i)
    s.push_back(span(chars(20), i % 2 == 0 ? 50.0f : 300.0f, 700.0f - 14.0f * static_cast<float>(i),
                     100, 10));
  EXPECT_TRUE(layout::columns_by_line_starts(s));
  s.pop_back();
  EXPECT_FALSE(layout::columns_by_line_starts(s));
}

TEST(LayoutColumns, AlignedLineGapsAnswerOnSixteenLines) {
  // Each line: [50, 250] and [300, 500], so every widest gap has midpoint 275.
  for (const auto& [lines, want] : {std::pair{16, true}, std::pair{15, false}}) {
    std::vector<TextSpan> s;
    for (int i = 0; i < lines; ++i) {
      const float y = 700.0f - 14.0f * static_cast<float>(i);
      s.push_back(span(chars(30), 50, y, 200, 10));
      s.push_back(span(chars(30), 300, y, 200, 10));
    }
    EXPECT_EQ(layout::detect_columns_by_line_gaps(s, 275), want) << lines;
  }
  std::vector<TextSpan> eleven;
  for (int i = 0; i < 11; ++i)
    eleven.push_back(span(chars(30), 50, 700.0f - 14.0f * static_cast<float>(i), 450, 10));
  EXPECT_FALSE(layout::detect_columns_by_line_gaps(eleven, 275));
}

TEST(LayoutColumns, DominantFontSizeUsesQuarterUnitKeys) {
  std::vector<TextSpan> s = {span(chars(40), 0, 0, 1, 1, 10), span(chars(40), 0, 0, 1, 1, 12)};
  EXPECT_EQ(layout::dominant_font_size(s), 10.0f);
  EXPECT_EQ(layout::dominant_font_size({span("abc", 0, 0, 1, 1, 10.1f)}), 10.0f);
  EXPECT_EQ(layout::dominant_font_size({span("abc", 0, 0, 1, 1, 10.125f)}), 10.25f);
  EXPECT_EQ(layout::dominant_font_size({span("abc", 0, 0, 1, 1, kNan)}), 12.0f);
}

TEST(LayoutColumns, CountsSpansLeftOfABoundNearTheReference) {
  const std::vector<TextSpan> s = {span("a", 0, 0, 10, 1), span("b", 100, 0, 10, 1),
                                   span("c", 9000, 0, 10, 1), span("d", kNan, 0, 10, 1)};
  EXPECT_EQ(layout::count_spans_left_of(s, 50, 200), 2u);
  EXPECT_EQ(layout::count_spans_left_of(s, 50, 50), 1u);
  EXPECT_EQ(layout::count_spans_left_of(s, 5000, 100000), 3u);
}

// A front-matter page: a title, a narrow side column at x 60 with the side
// texts, a main column at x 182 of 14 lines.
std::vector<TextSpan> front_matter_page(const std::vector<std::string>& side) {
  std::vector<TextSpan> s;
  s.push_back(span("A title across the page", 60, 760, 480, 16, 16, 700));
  for (std::size_t i = 0; i < side.size(); ++i)
    s.push_back(span(side[i], 60, 720.0f - 24.0f * static_cast<float>(i), 60, 8, 8));
  for (int i = 0; i < 16; ++i)
    s.push_back(span("Main line " + std::to_string(i) + " " + chars(40), 182,
                     720.0f - 14.0f * static_cast<float>(i), 360, 10));
  while (s.size() < 30)
    s.push_back(span("Main tail " + chars(40), 182, 480.0f - 14.0f * static_cast<float>(s.size()),
                     360, 10));
  return s;
}

TEST(LayoutFrontMatter, SideColumnGoesLastOnlyWithTwoKeywords) {
  const std::vector<std::string> dates = {"Received: 1 May", "Accepted: 2 June", "Citation: x",
                                          "Academic", "Editor: y"};
  const auto page = front_matter_page(dates);
  const auto ordered = order_spans_by_columns(page);
  ASSERT_TRUE(ordered);
  ASSERT_EQ(ordered->size(), page.size());
  EXPECT_EQ(ordered->front().text, "A title across the page");
  const std::size_t n = ordered->size();
  for (std::size_t i = 0; i < dates.size(); ++i)
    EXPECT_EQ((*ordered)[n - dates.size() + i].text, dates[i]);
  const std::vector<std::string> received = {"Received: 1 May", "Received: 2 May",
                                             "Received: 3 May", "Received", "Received"};
  EXPECT_FALSE(order_spans_by_columns(front_matter_page(received)));
  std::vector<TextSpan> short_page(page.begin(), page.begin() + 29);
  EXPECT_FALSE(order_spans_by_columns(short_page));
}

TEST(LayoutFrontMatter, KeywordsCountOnceEach) {
  EXPECT_EQ(layout::count_front_matter_keywords("received received "), 1u);
  EXPECT_EQ(layout::count_front_matter_keywords("publisher "), 1u);
  EXPECT_EQ(layout::count_front_matter_keywords("academic editor https://doi.org/x "), 2u);
  EXPECT_EQ(
      layout::count_distinct_lines(
          {span("a", 0, 10, 1, 0), span("b", 0, 11.5f, 1, 0), span("c", 0, 20, 1, 0)}, {0, 1, 2}),
      2u);
}

}  // namespace
}  // namespace vostrel::pdf

namespace vostrel::pdf {
namespace {

// Spans from a table written by `pdfinspect spans --raw` (page x y w h font
// size flags mcid "text"); the sequence is the line number.
std::vector<TextSpan> load_span_table(const std::string& path) {
  std::ifstream in(path);
  std::vector<TextSpan> out;
  std::string line;
  while (std::getline(in, line)) {
    const auto q = line.find('"');
    if (q == std::string::npos || line.back() != '"') continue;
    std::istringstream head(line.substr(0, q));
    std::uint64_t page = 0;
    TextSpan s;
    std::string font, flags, mcid;
    head >> page >> s.bbox.x >> s.bbox.y >> s.bbox.width >> s.bbox.height >> font >> s.font_size >>
        flags >> mcid;
    if (!head) continue;
    s.text = line.substr(q + 1, line.size() - q - 2);
    s.font_name = font;
    if (flags.find('b') != std::string::npos) s.font_weight = 700;
    s.sequence = out.size();
    out.push_back(std::move(s));
  }
  return out;
}

constexpr const char* kLayoutFixtures = "tests/fixtures/pdf-layout/";

TEST(LayoutFixtures, TwoColumnExportReadsColumnByColumn) {
  std::vector<TextSpan> spans = load_span_table(std::string(kLayoutFixtures) + "twocol.spans");
  ASSERT_GE(spans.size(), 50u);
  EXPECT_TRUE(detect_text_columns(spans));
  const auto gutter = find_column_gutter(spans);
  ASSERT_TRUE(gutter);
  float left_right = 0;
  for (const auto& s : spans)
    if (s.bbox.x < 100) left_right = std::max(left_right, s.bbox.x + s.bbox.width);
  EXPECT_GE(*gutter, left_right);
  EXPECT_LE(*gutter, 321.0f);
  // Fed row by row (the two columns interleaved), the order comes back.
  std::vector<TextSpan> interleaved = spans;
  std::stable_sort(interleaved.begin(), interleaved.end(),
                   [](const TextSpan& a, const TextSpan& b) {
                     const auto y = compare_f32(a.bbox.y, b.bbox.y);
                     return y != 0 ? y > 0 : layout::f32_less(a.bbox.x, b.bbox.x);
                   });
  // Not damage: the trace tells which road ordered the spans.
  testing::CaptureSink sink(LogLevel::kTrace);
  const auto ordered = xycut_order(XYCutConfig{}, interleaved, gutter);
  ASSERT_EQ(ordered.size(), spans.size());
  for (std::size_t i = 0; i < ordered.size(); ++i)
    EXPECT_EQ(ordered[i].span.sequence, i) << ordered[i].span.text;
  EXPECT_NE(sink.find("two-column-prose detected"), nullptr);
  EXPECT_FALSE(order_spans_by_columns(spans));
}

TEST(LayoutFixtures, OneColumnPagesStayTopToBottom) {
  const std::vector<TextSpan> spans =
      load_span_table(std::string(kLayoutFixtures) + "running.spans");
  ASSERT_FALSE(spans.empty());
  std::vector<TextSpan> page0;
  for (const auto& s : spans)
    if (s.text.find("page 1") != std::string::npos ||
        s.text.find("Proceedings") != std::string::npos || s.text == "1")
      page0.push_back(s);
  for (const std::vector<TextSpan>* page :
       {&spans, static_cast<const std::vector<TextSpan>*>(&page0)}) {
    EXPECT_FALSE(detect_text_columns(*page));
    EXPECT_FALSE(find_column_gutter(*page));
  }
  const auto ordered = xycut_order(XYCutConfig{}, page0, std::nullopt);
  for (std::size_t i = 1; i < ordered.size(); ++i)
    EXPECT_LE(ordered[i].span.bbox.y, ordered[i - 1].span.bbox.y) << ordered[i].span.text;
}

TEST(LayoutFixtures, FrontMatterColumnComesAfterTheMainText) {
  const std::vector<TextSpan> spans =
      load_span_table(std::string(kLayoutFixtures) + "frontmatter.spans");
  const auto ordered = order_spans_by_columns(spans);
  ASSERT_TRUE(ordered);
  ASSERT_EQ(ordered->size(), spans.size());
  EXPECT_EQ(ordered->front().text.rfind("A Study", 0), 0u);
  EXPECT_EQ((*ordered)[1].text.rfind("Main1", 0), 0u);
  // Side rows level with the main column's first line may join the head;
  // the dates always follow the whole main column.
  std::size_t last_main = 0, first_date = ordered->size(), dates = 0;
  for (std::size_t i = 0; i < ordered->size(); ++i) {
    const std::string& t = (*ordered)[i].text;
    if ((*ordered)[i].bbox.x > 150) last_main = i;
    if (t.rfind("Received:", 0) == 0 || t.rfind("Accepted:", 0) == 0) {
      first_date = std::min(first_date, i);
      ++dates;
    }
  }
  EXPECT_EQ(dates, 2u);
  EXPECT_GT(first_date, last_main);
  const auto received =
      load_span_table(std::string(kLayoutFixtures) + "frontmatter-received.spans");
  ASSERT_FALSE(received.empty());
  EXPECT_FALSE(order_spans_by_columns(received));
}

}  // namespace
}  // namespace vostrel::pdf

namespace vostrel::pdf {
namespace {

// A LaTeX one-column document through the engine's own page spans.
TEST(LayoutFiles, OneColumnLatexPagesReadTopToBottom) {
  const auto path = vostrel::testing::shared_testdata_dir() / "pdf/py-pdf/pdflatex-4-pages.pdf";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "shared test data absent: " << path;
  auto doc = from_bytes(vostrel::testing::read_file(path));
  ASSERT_TRUE(doc.ok());
  for (std::uint64_t page = 0; page < 4; ++page) {
    auto spans = extract_raw_page_spans(**doc, page, TextExtractionConfig{});
    ASSERT_TRUE(spans.ok());
    ASSERT_FALSE(spans->empty()) << page;
    EXPECT_FALSE(detect_text_columns(*spans)) << page;
    EXPECT_FALSE(find_column_gutter(*spans)) << page;
    const auto ordered = xycut_order(XYCutConfig{}, std::move(*spans), std::nullopt);
    for (std::size_t i = 1; i < ordered.size(); ++i)
      EXPECT_LE(ordered[i].span.bbox.y, ordered[i - 1].span.bbox.y + 3.0f)
          << page << " " << ordered[i].span.text;
  }
}

}  // namespace
}  // namespace vostrel::pdf

namespace vostrel::pdf {
namespace {

// Random pages of one to three columns, gutters from word-gap to wide,
// ragged lines, titles across, bold headings, cells, stray marks, and
// non-ASCII and blank text, cut with the heading runs on and off.
std::vector<TextSpan> random_layout(std::mt19937& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto real = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  const char* words[] = {"the", "Straße", "of", "ändern", "  ", "x", "Gemeinde", "1.", "—", "Topologie", "and"};
  std::vector<TextSpan> page;
  auto add = [&](float x, float y, float w, float size, std::uint16_t weight, std::string text) {
    page.push_back(span(std::move(text), x, y, w, size, size, weight, page.size()));
  };
  const int columns = pick(1, 3);
  const float gutter = std::array<float, 4>{7, 11, 18, 36}[static_cast<std::size_t>(pick(0, 3))];
  const float left = real(30, 80), width = real(380, 520);
  const float col = (width - gutter * static_cast<float>(columns - 1)) / static_cast<float>(columns);
  float top = 760;
  if (pick(0, 2) == 0) {
    add(left + real(0, 40), top, real(150, width), 16, 700, "Title across the columns");
    top -= 30;
  }
  const float size = real(8.5f, 11.5f), lead = size * real(1.1f, 1.4f);
  const int lines = pick(3, 45);
  for (int c = 0; c < columns; ++c) {
    const float x0 = left + static_cast<float>(c) * (col + gutter);
    float y = top - (pick(0, 4) == 0 ? real(0, 20) : 0);
    for (int l = 0; l < lines; ++l) {
      if (pick(0, 11) == 0) {
        add(x0, y, real(40, col), size * 1.3f, 700, "Heading");
        y -= lead * 1.5f;
      }
      if (pick(0, 9) == 0) y -= lead;  // a paragraph gap
      const int pieces = pick(1, 6);
      float x = x0 + (pick(0, 7) == 0 ? 12.0f : 0.0f);
      const float end = x0 + col * (pick(0, 5) == 0 ? real(0.3f, 1.0f) : 1.0f);
      for (int k = 0; k < pieces && x < end; ++k) {
        const float w = std::min(end - x, real(10, col / static_cast<float>(pieces) + 10));
        std::string text;
        for (int q = pick(1, 6); q > 0; --q) text += std::string(words[pick(0, 10)]) + " ";
        add(x, y + (pick(0, 9) == 0 ? real(-1.5f, 1.5f) : 0.0f), w, size, pick(0, 15) == 0 ? 700 : 400,
            std::move(text));
        x += w + real(2, 5);
      }
      y -= lead;
    }
  }
  for (int k = pick(0, 4); k > 0; --k) add(real(0, 600), real(0, 800), real(1, 60), real(4, 14), 400, "7");
  std::shuffle(page.begin(), page.end(), rng);
  return page;
}

// The cut's orders over many random pages, folded into one number taken
// from the cut as it was before its cost came down (with the column cut
// that rows of short text refuse): cheaper must mean the same orders. (The
// draws are libstdc++'s; another library needs a new number from a
// known-good build.)
TEST(XyCut, OrdersOfRandomLayoutsStayAsTheyWere) {
  std::mt19937 rng(52);
  std::uint64_t hash = 14695981039346656037ull;
  auto fold = [&](std::uint64_t v) {
    for (int b = 0; b < 8; ++b) hash = (hash ^ ((v >> (8 * b)) & 0xff)) * 1099511628211ull;
  };
  std::size_t spans = 0, columned = 0;
  for (int round = 0; round < 400; ++round) {
    std::vector<TextSpan> page = random_layout(rng);
    spans += page.size();
    const std::optional<float> gutter = find_column_gutter(page);
    Region cut;
    for (const OrderedSpan& o : xycut_order(XYCutConfig{}, page, gutter)) {
      fold(o.span.sequence);
      cut.push_back(o.span.sequence);
    }
    fold(~std::uint64_t{0});
    // Pages the cut reads otherwise than row by row.
    Region rows = layout::sort_spans_row_major(page, all_of(page));
    for (std::size_t& i : rows) i = page[i].sequence;
    columned += rows != cut ? 1 : 0;
    XYCutConfig columns_first;
    columns_first.columns_first = !columns_first.columns_first;
    for (const OrderedSpan& o : xycut_order(columns_first, std::move(page), std::nullopt)) fold(o.span.sequence);
    fold(~std::uint64_t{0});
  }
  EXPECT_GT(spans, 40000u);
  EXPECT_GT(columned, 150u) << columned;
  EXPECT_EQ(hash, 0xfb36ea81197bdd55u) << std::hex << hash;
}

// The keyed sorts against their comparisons, on boxes with NaN, infinite,
// signed-zero and huge coordinates and many ties.
TEST(XyCut, SmoothedProfileIsThePlainWindowSumToTheBit) {
  // Values of mixed size, so a sum in another order would round otherwise.
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> pick(0, 9);
  const float values[] = {0.0f, -0.0f, 1.0f, 1e-7f, 3.3f, 1e7f, 12.125f, 0.1f, 7e3f, 2.5e-3f};
  for (std::size_t n = 0; n <= 70; ++n) {
    for (std::size_t half : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{20}}) {
      std::vector<float> profile(n);
      for (float& v : profile) v = values[pick(rng)];
      std::vector<float> got = {99.0f};
      layout::smooth_profile(profile, half, got);
      ASSERT_EQ(got.size(), n);
      for (std::size_t j = 0; j < n; ++j) {
        const std::size_t lo = j >= half ? j - half : 0, hi = std::min(j + half + 1, n);
        float sum = 0;
        for (std::size_t k = lo; k < hi; ++k) sum += profile[k];
        const float want = sum / static_cast<float>(hi - lo);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(got[j]), std::bit_cast<std::uint32_t>(want))
            << "n " << n << " half " << half << " bin " << j;
      }
    }
  }
}

TEST(XyCut, KeyedSortsOrderAsTheirComparisons) {
  std::mt19937 rng(7);
  const float specials[] = {kNan, -kNan, kInf, -kInf, 0.0f, -0.0f, 3.0e38f, -3.0e38f, 1.4f, 1.6f};
  std::uniform_int_distribution<int> pick(0, 19);
  auto value = [&] { const int k = pick(rng); return k < 10 ? specials[k] : static_cast<float>(pick(rng) * 3) / 2; };
  for (int round = 0; round < 300; ++round) {
    std::vector<TextSpan> s;
    for (int i = pick(rng) * 3; i > 0; --i) s.push_back(span("w", value(), value(), value(), 10));
    Region want = all_of(s);
    layout::sort_indices(s, want, [](const TextSpan& a, const TextSpan& b) {
      if (std::isfinite(a.bbox.y) && std::isfinite(b.bbox.y)) {
        const std::int32_t ra = layout::round_to_i32(a.bbox.y / 3.0f), rb = layout::round_to_i32(b.bbox.y / 3.0f);
        if (ra != rb) return ra > rb;
        return layout::f32_less(a.bbox.x, b.bbox.x);
      }
      const auto y = compare_f32(a.bbox.y, b.bbox.y);
      if (y != 0) return y > 0;
      return layout::f32_less(a.bbox.x, b.bbox.x);
    });
    EXPECT_EQ(layout::sort_spans_row_major(s, all_of(s)), want) << round;
    Region total = all_of(s), got = all_of(s);
    layout::sort_indices(s, total, [](const TextSpan& a, const TextSpan& b) {
      const auto y = total_order_f32(a.bbox.y, b.bbox.y);
      if (y != 0) return y > 0;
      return layout::total_less(a.bbox.x, b.bbox.x);
    });
    layout::sort_top_down_total(s, got);
    EXPECT_EQ(got, total) << round;
  }
}

}  // namespace
}  // namespace vostrel::pdf
