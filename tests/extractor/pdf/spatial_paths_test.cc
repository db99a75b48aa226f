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
  s.x2 = w;
  s.y2 = h;
  p.segments.push_back(s);
  p.fill_color = pdf::RgbFloat{0, 0, 0};
  p.bbox = pdf::Rect{x, y, w, h};
  return p;
}

pdf::PathObject stroked(pdf::PathObject p, float line_width) {
  p.fill_color.reset();
  p.stroke_color = pdf::RgbFloat{0, 0, 0};
  p.line_width = line_width;
  return p;
}

TEST(TablePathFilter, RulesAndBoxesButNoFramesOrSpecks) {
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

}  // namespace
}  // namespace vostrel::extractor::pdf_tables
