#include <gtest/gtest.h>

#include <string>

#include "content_describe.h"
#include "pdf_engine/content_parser.h"
#include "pdf_engine/large_stream.h"

namespace vostrel::pdf {
namespace {

using Kind = LargeStreamPlan::Kind;

std::string paths_of(std::size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += "0 0 m 10 10 l S\n";
  return s;
}

std::string range_ops(std::string_view s, const ByteRange& r) {
  return testing::join_operators(parse_content_stream(s.substr(r.start, r.end - r.start)));
}

TEST(ContentPlan, PathsOnlyPlanNothing) {
  EXPECT_EQ(plan_large_content_stream(paths_of(300000)).kind, Kind::kNothing);
  EXPECT_EQ(plan_large_content_stream("").kind, Kind::kNothing);
}

TEST(ContentPlan, ManyDoCallsAreDroppedBesideFewTextObjects) {
  auto stream = [](int dos, int bts) {
    std::string s;
    for (int i = 0; i < dos; ++i) s += "q /Im Do Q\n";
    for (int i = 0; i < bts; ++i) s += "BT ET\n";
    return s;
  };
  const auto few_text = plan_large_content_stream(stream(60, 5));
  EXPECT_EQ(few_text.kind, Kind::kRanges);
  EXPECT_EQ(few_text.ranges.size(), 5u);
  const auto kept = plan_large_content_stream(stream(40, 1));
  EXPECT_EQ(kept.ranges.size(), 41u);
}

TEST(ContentPlan, EarlyTextPlansRangesFromItsSave) {
  const std::string s = "0 0 m S q /F1 1 Tf BT (a) Tj ET Q 1 1 l S";
  const auto plan = plan_large_content_stream(s);
  ASSERT_EQ(plan.kind, Kind::kRanges);
  ASSERT_EQ(plan.ranges.size(), 1u);
  EXPECT_EQ(plan.ranges[0].start, s.find('q'));
  EXPECT_EQ(plan.ranges[0].end, s.find("ET") + 2);
  // A cm before the text needs state.
  EXPECT_EQ(plan_large_content_stream("2 0 0 2 0 0 cm BT ET").kind, Kind::kBlocks);
}

TEST(ContentPlan, LaterTextCarriesItsState) {
  std::string s = "/F1 12 Tf 0 0 1 rg 1 2 3 4 5 6 7 cm q 2 0 0 2 0 0 cm Q 300 Tr 3 Tc\n";
  s += paths_of(500000);
  s += "/Span << /ActualText (x) >> BDC\nBT (a) Tj ET\nEMC\n";
  const auto plan = plan_large_content_stream(s);
  ASSERT_EQ(plan.kind, Kind::kBlocks);
  ASSERT_EQ(plan.blocks.size(), 1u);
  const BlockState& b = plan.blocks[0];
  EXPECT_EQ(b.font_name, "F1");
  EXPECT_EQ(b.font_size, 12);
  ASSERT_TRUE(b.fill_color);
  EXPECT_EQ(describe_operator(*b.fill_color), "SetFillRgb(0, 0, 1)");
  EXPECT_EQ(b.ctm, (Matrix{2, 3, 4, 5, 6, 7}));  // the q block's cm is undone
  EXPECT_EQ(b.render_mode, 255);
  EXPECT_EQ(b.char_spacing, 3);
  // The marked content on the line before and the EMC after belong to it.
  EXPECT_EQ(range_ops(s, plan.ranges[0]),
            "BeginMarkedContentProps(\"Span\", Dictionary({\"ActualText\": String([120])})); BeginText(); "
            "ShowText(b\"a\"); EndText(); EndMarkedContent()");
}

// Each block names the innermost marked-content section open at it; the
// sections keep their operation's bytes (operands included) and their
// parent, and EMC closes them, so a section opened long before a text
// object can be replayed with it.
TEST(ContentPlan, BlocksKnowTheSectionsOpenAtThem) {
  std::string s = "/Art BMC /P << /MCID 3 >> BDC\n" + paths_of(10000) + "BT (a) Tj ET\nEMC\n" +
                  paths_of(10000) + "BT (b) Tj ET\nEMC\n" + paths_of(10000) + "BT (c) Tj ET\n";
  const auto plan = plan_large_content_stream(s);
  ASSERT_EQ(plan.kind, Kind::kBlocks);
  ASSERT_EQ(plan.blocks.size(), 3u);
  ASSERT_EQ(plan.marked.size(), 2u);
  EXPECT_EQ(range_ops(s, plan.marked[0].operation), range_ops("/Art BMC", {0, 8}));
  EXPECT_EQ(range_ops(s, plan.marked[1].operation), range_ops("/P << /MCID 3 >> BDC", {0, 20}));
  EXPECT_FALSE(plan.marked[0].parent.has_value());
  EXPECT_EQ(plan.marked[1].parent, std::optional<std::size_t>{0});
  EXPECT_EQ(plan.blocks[0].open_marked, std::optional<std::size_t>{1});
  EXPECT_EQ(plan.blocks[1].open_marked, std::optional<std::size_t>{0});
  EXPECT_FALSE(plan.blocks[2].open_marked.has_value());
  // A section before early text also needs the forward scan.
  EXPECT_EQ(plan_large_content_stream("/P << /MCID 1 >> BDC q BT ET Q EMC").kind, Kind::kBlocks);
}

TEST(ContentPlan, NegativeRenderModeClampsToZero) {
  const std::string s = "-2 Tr " + paths_of(5000) + "BT ET";
  const auto plan = plan_large_content_stream(s);
  ASSERT_EQ(plan.kind, Kind::kBlocks);
  EXPECT_EQ(plan.blocks[0].render_mode, 0);
}

TEST(ContentPlan, OverlappingBlocksAreReplayedOnceWithTheFirstState) {
  const std::string s = paths_of(5000) + "/F1 1 Tf BT ET /F2 2 Tf BT ET";
  const auto plan = plan_large_content_stream(s);
  ASSERT_EQ(plan.kind, Kind::kBlocks);
  ASSERT_EQ(plan.ranges.size(), 2u);  // "ET /F2 2 Tf BT": not overlapping
  const std::string t = paths_of(5000) + "/M BMC BT ET\n/N BMC BT ET EMC";
  const auto joined = plan_large_content_stream(t);
  ASSERT_EQ(joined.ranges.size(), 1u);
}

// A generated 2 MB page: each text object and the Do plan ranges that read on
// their own, with the state in force before them.
TEST(ContentPlan, TwoMegabyteStream) {
  std::string s = "/F1 12 Tf 0 0 1 rg\n" + paths_of(1500000);
  s += "q 1 0 0 1 50 0 cm BT 72 700 Td (Deep) Tj ET Q\n";
  s += paths_of(480000);
  s += "/Fx Do\n";
  const auto plan = plan_large_content_stream(s);
  ASSERT_EQ(plan.kind, Kind::kBlocks);
  ASSERT_EQ(plan.ranges.size(), 2u);
  EXPECT_EQ(range_ops(s, plan.ranges[0]), "BeginText(); MoveText(72, 700); ShowText(b\"Deep\"); EndText()");
  EXPECT_EQ(plan.blocks[0].font_name, "F1");
  EXPECT_EQ(plan.blocks[0].font_size, 12);
  EXPECT_EQ(describe_operator(*plan.blocks[0].fill_color), "SetFillRgb(0, 0, 1)");
  EXPECT_EQ(plan.blocks[0].ctm, (Matrix{1, 0, 0, 1, 50, 0}));
  EXPECT_EQ(range_ops(s, plan.ranges[1]), "PaintXObject(\"Fx\")");
  EXPECT_EQ(plan.blocks[1].ctm, Matrix::identity());
}

TEST(ContentPlan, StackBuilders) {
  LargeStreamStack st;
  for (float v : {1.f, 2.f, 3.f, 4.f, 5.f, 6.f}) st.push(v);
  stack_fill_pattern(st);  // six numbers: nothing
  EXPECT_FALSE(st.fill_color);
  stack_fill_components(st);
  EXPECT_FALSE(st.fill_color);
  stack_fill_cmyk(st);
  EXPECT_EQ(describe_operator(*st.fill_color), "SetFillCmyk(3, 4, 5, 6)");
  st.push(7);
  EXPECT_EQ(st.numbers[0], 2);  // the oldest was dropped
  st.count = 0;
  st.pending_name = "P1";
  stack_fill_pattern(st);
  EXPECT_EQ(describe_operator(*st.fill_color), "SetFillColorN([], \"P1\")");
  EXPECT_FALSE(st.pending_name);
  st.pending_name = "CS0";
  stack_fill_color_space(st);
  EXPECT_EQ(st.fill_color_space, "CS0");
  EXPECT_FALSE(st.fill_color);
  st.push(9);
  EXPECT_FALSE(stack_set_font(st));
  st.pending_name = "F1";
  EXPECT_EQ(stack_set_font(st), 0u);
  EXPECT_EQ(st.fonts[0].size, 9);
}

}  // namespace
}  // namespace vostrel::pdf
