/*
 * Checks which drawn paths are kept for table detection and which are taken for the page's own
 * frame. The builders make path objects by hand, so no PDF is parsed, and stroked and outline both
 * work on what rect sets up. Each test runs a table of such paths and media boxes through one
 * function and compares its yes or no answer.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "extractor/pdf_tables/spatial_paths.h"

namespace vostrel::extractor::pdf_tables {
namespace {

namespace pdf = vostrel::pdf;

// A filled rectangle (not stroked: its stroke bounds are its box).
pdf::PathObject rect(float x, float y, float w, float h) {
  pdf::PathObject p;
  pdf::PathSegment s;
  s.kind = pdf::PathSegmentKind::kRect;
  s.x1 = x;
  s.y1 = y;
  // For a kRect segment the second pair holds width and height, not the opposite corner.
  s.x2 = w;
  s.y2 = h;
  p.segments.push_back(s);
  p.fill_color = pdf::RgbFloat{0, 0, 0};
  p.bbox = pdf::Rect{x, y, w, h};
  return p;
}

pdf::PathObject stroked(pdf::PathObject p, float line_width) {
  // Only the paint changes. The bbox stays the bare geometry, without the line width, so a 4 x 4
  // box with a 6-unit pen must still be dropped as a speck.
  p.fill_color.reset();
  p.stroke_color = pdf::RgbFloat{0, 0, 0};
  p.line_width = line_width;
  return p;
}

TEST(TablePathFilter, RulesAndBoxesButNoFramesOrSpecks) {
  // Media boxes are given as two corners, not as origin and size. The 90% row is 550.8 x 712.8 on
  // this page; bringing either side down to 89% is enough to keep the path.
  const std::optional<std::array<float, 4>> letter = std::array<float, 4>{0, 0, 612, 792};
  const struct {
    const char* name;
    pdf::PathObject path;
    std::optional<std::array<float, 4>> media;
    bool kept;
  } cases[] = {
      {"horizontal rule", rect(50, 100, 300, 0.5f), letter, true},
      {"vertical rule", rect(50, 100, 0.5f, 300), letter, true},
      {"cell box", rect(50, 100, 80, 20), letter, true},
      {"4 x 4 box", rect(50, 100, 4, 4), letter, false},
      {"4 x 4 box, thick stroke", stroked(rect(50, 100, 4, 4), 6), letter, false},
      {"full-page background", rect(0, 0, 612, 792), letter, false},
      {"90% both ways is a frame", rect(30, 39, 612 * 0.9f, 792 * 0.9f), letter, false},
      {"89% wide is kept", rect(30, 39, 612 * 0.89f, 792 * 0.9f), letter, true},
      {"89% high is kept", rect(30, 39, 612 * 0.9f, 792 * 0.89f), letter, true},
      {"no media box: no frame", rect(0, 0, 612, 792), std::nullopt, true},
      {"empty media box: no frame", rect(0, 0, 612, 792), std::array<float, 4>{0, 0, 0, 0}, true},
      {"too large a box", rect(0, 0, 1000, 1200), std::nullopt, false},
  };
  for (const auto& c : cases) EXPECT_EQ(table_path_filter(c.path, c.media), c.kept) << c.name;
}

// A closed path of `corners` line segments from (x, y) round a w x h box,
// with a ClosePath: three LineTo as report writers draw it, or four back to
// the start.
pdf::PathObject outline(float x, float y, float w, float h, int corners) {
  // The fifth point repeats the first, so `corners` may be at most 4; with 3 the loop stops at the
  // top left corner and ClosePath draws the last side.
  const float xs[] = {x, x + w, x + w, x, x};
  const float ys[] = {y, y, y + h, y + h, y};
  // Taken for its bbox and fill; the kRect segment is then replaced by lines.
  pdf::PathObject p = rect(x, y, w, h);
  p.segments.clear();
  for (int k = 0; k <= corners; ++k) {
    pdf::PathSegment s;
    s.kind = k == 0 ? pdf::PathSegmentKind::kMoveTo : pdf::PathSegmentKind::kLineTo;
    s.x1 = xs[k];
    s.y1 = ys[k];
    p.segments.push_back(s);
  }
  p.segments.push_back(pdf::PathSegment{pdf::PathSegmentKind::kClosePath});
  return p;
}

TEST(FramesPage, RectanglesCoveringTheMediaBoxBothWays) {
  const std::optional<std::array<float, 4>> slide = std::array<float, 4>{0, 0, 960, 540};
  pdf::PathObject two_boxes = rect(0, 0, 960, 540);
  // The bbox still covers the whole slide, so only the segments can tell this path from a frame.
  two_boxes.segments.push_back(two_boxes.segments[0]);
  const struct {
    const char* name;
    pdf::PathObject path;
    std::optional<std::array<float, 4>> media;
    bool frame;
  } cases[] = {
      {"white page fill", outline(0, 0.0001f, 960, 540, 3), slide, true},
      {"stroked page border", stroked(rect(20, 20, 920, 500), 1), slide, true},
      {"closed back to its start", outline(0, 0, 960, 540, 4), slide, true},
      {"page of an offset media box", rect(-100, -100, 960, 540), std::array<float, 4>{-100, -100, 860, 440},
       true},
      {"sidebar panel", outline(642.25f, 0, 317.75f, 539.89f, 3), slide, false},
      {"two boxes in one path", two_boxes, slide, false},
      {"no media box", rect(0, 0, 960, 540), std::nullopt, false},
  };
  for (const auto& c : cases) EXPECT_EQ(frames_page(c.path, c.media), c.frame) << c.name;
}

}  // namespace
}  // namespace vostrel::extractor::pdf_tables
