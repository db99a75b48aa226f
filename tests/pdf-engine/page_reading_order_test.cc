#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "capture_sink.h"
#include "pdf_engine/reading_order.h"

namespace vostrel::pdf {
namespace {

TextSpan span(std::string text, float x, float y, std::optional<std::uint32_t> mcid = std::nullopt,
              bool vertical = false) {
  TextSpan s;
  s.text = std::move(text);
  s.bbox = {x, y, 20, 10};
  s.mcid = mcid;
  s.vertical = vertical;
  return s;
}

std::string order_text(const std::vector<OrderedSpan>& out) {
  std::string t;
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].order, i);
    t += (i ? " " : "") + out[i].span.text;
  }
  return t;
}

std::string run(std::vector<TextSpan> spans, ReadingOrderContext context = {}) {
  return order_text(
      apply_reading_order(StructureTreeStrategy{}, std::move(spans), std::move(context)));
}

TEST(ReadingOrder, VerticalMajorityGoesRightToLeftByColumn) {
  // Not damage: the debug line names the strategy the order came from.
  testing::CaptureSink sink(LogLevel::kDebug);
  // Two columns of characters, centres 110 and 50; the step within a column is 0.
  std::vector<TextSpan> spans{span("L1", 40, 700, {}, true), span("R1", 100, 700, {}, true),
                              span("R2", 100, 680, {}, true), span("L2", 40, 680, {}, true)};
  EXPECT_EQ(run(spans), "R1 R2 L1 L2");
  const auto* e = sink.find("vertical-majority page detected — routing through TategakiStrategy");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->field("vertical_count"), "4");
  EXPECT_EQ(e->field("count"), "4");
  // Half vertical is vertical; one fewer takes the strategy.
  spans[0].vertical = spans[3].vertical = false;
  EXPECT_EQ(run(spans), "R1 R2 L1 L2");
  spans[1].vertical = false;
  const auto strategy = apply_reading_order(StructureTreeStrategy{}, spans, {});
  EXPECT_EQ(strategy.front().source, OrderSource::kXyCut);
  EXPECT_EQ(run({}), "");
}

TEST(ReadingOrder, StructureOrderThenRemainder) {
  std::vector<TextSpan> spans{span("c", 0, 600, 2),  span("free", 0, 500),
                              span("a", 0, 700, 0),  span("b1", 0, 650, 1),
                              span("b2", 0, 640, 1), span("unlisted", 0, 400, 9)};
  ReadingOrderContext ctx;
  ctx.mcid_order = std::vector<std::uint32_t>{0, 1, 2};
  const auto out = apply_reading_order(StructureTreeStrategy{}, spans, ctx);
  EXPECT_EQ(order_text(out), "a b1 b2 c free unlisted");
  EXPECT_EQ(out[0].source, OrderSource::kStructureTree);
  EXPECT_EQ(out[4].source, OrderSource::kStructureRemainder);
}

// Ids alternating between columns at x 50 and 350.
std::vector<TextSpan> alternating(int ids) {
  std::vector<TextSpan> spans;
  for (int i = 0; i < ids; ++i)
    spans.push_back(span("s" + std::to_string(i), (i / 2) % 2 ? 350.0f : 50.0f,
                         700.0f - 10.0f * static_cast<float>(i), static_cast<std::uint32_t>(i)));
  return spans;
}

TEST(ReadingOrder, ZigzagFallsBackToGeometry) {
  // Not damage: a choice of order (the source is checked); the line says
  // why the tags were not followed.
  testing::CaptureSink sink(LogLevel::kDebug);
  std::vector<std::uint32_t> ids;
  for (std::uint32_t i = 0; i < 12; ++i) ids.push_back(i);
  ReadingOrderContext ctx;
  // 12 ids in pairs: L L R R L L R R L L R R, five transitions.
  ctx.mcid_order = ids;
  auto out = apply_reading_order(StructureTreeStrategy{}, alternating(12), ctx);
  EXPECT_EQ(out[0].source, OrderSource::kXyCut);
  EXPECT_EQ(sink.count("MCID order zigzags across columns, falling back to geometric ordering"), 1);
  // Nine matched ids: the order stays.
  ids.resize(9);
  ctx.mcid_order = ids;
  auto spans = alternating(9);
  out = apply_reading_order(StructureTreeStrategy{}, spans, ctx);
  EXPECT_EQ(out[0].source, OrderSource::kStructureTree);
  // Three transitions (L L L R R R L L L R R R) keep it too.
  std::vector<TextSpan> three;
  for (int i = 0; i < 12; ++i)
    three.push_back(span("t", (i / 3) % 2 ? 350.0f : 50.0f, 700, static_cast<std::uint32_t>(i)));
  ctx.mcid_order = std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  EXPECT_EQ(apply_reading_order(StructureTreeStrategy{}, three, ctx)[0].source,
            OrderSource::kStructureTree);
}

TEST(ReadingOrder, ArticleBeads) {
  ReadingOrderContext ctx;
  ctx.article_beads = std::vector<Rect>{{300, 400, 300, 400}, {0, 400, 290, 400}, {0, 0, 600, 800}};
  // The right bead first; a centre exactly on an edge belongs to the bead;
  // a span inside two beads belongs to the first; outside all, the rest.
  std::vector<TextSpan> spans{span("L2", 50, 600), span("L1", 50, 700), span("R1", 350, 700),
                              span("edge", 290, 600), span("out", 700, 900)};
  spans[3].bbox = {280, 650, 20, 10};  // centre x 290 = the left bead's right edge
  EXPECT_EQ(run(spans, ctx), "R1 L1 edge L2 out");
}

TEST(ReadingOrder, RightToLeftRuns) {
  const std::string a1 = "\xD8\xA7", a2 = "\xD8\xA8", a3 = "\xD8\xAA";
  EXPECT_EQ(run({span(a1, 0, 700), span(a2, 30, 700), span(a3, 60, 700)}),
            a3 + " " + a2 + " " + a1);
  EXPECT_EQ(run({span(a1, 0, 700), span(" ", 25, 700), span(a2, 30, 700)}), a2 + "   " + a1);
  EXPECT_EQ(run({span(a1, 0, 700), span(a2, 30, 700), span(" ", 55, 700)}), a2 + " " + a1 + "  ");
  EXPECT_EQ(run({span(a1, 0, 700), span(a2 + "x", 30, 700), span(a3, 60, 700)}),
            a1 + " " + a2 + "x " + a3);
  ReadingOrderContext ctx;
  ctx.mcid_order = std::vector<std::uint32_t>{0, 1};
  EXPECT_EQ(run({span(a1, 0, 700, 0), span(a2, 30, 700, 1)}, ctx), a1 + " " + a2);
}

}  // namespace
}  // namespace vostrel::pdf
