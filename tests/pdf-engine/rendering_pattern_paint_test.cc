// Pattern and shading paints over whole pages of pattern-paints.pdf (made
// by tests/fixtures/pdf-engine/rendering/make_fixtures.py; its docstring
// lays out the page), read as pixels at known points.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "pdf_engine/document.h"
#include "pdf_engine/page_renderer.h"
#include "support/testdata.h"

namespace vostrel::pdf {
namespace {

using Rgba = std::array<int, 4>;

struct Page {
  RenderedPage raw;
  double scale = 1;  // pixels a point
  Rgba at(double x, double y) const {  // page points, y counted down from the top
    const auto px = static_cast<std::size_t>(x * scale);
    const auto py = static_cast<std::size_t>(y * scale);
    const std::size_t i = (py * raw.width + px) * 4;
    return {raw.bytes[i], raw.bytes[i + 1], raw.bytes[i + 2], raw.bytes[i + 3]};
  }
  // Pixels of the box (points, from the top) that satisfy `test`.
  std::size_t count(double x0, double y0, double x1, double y1, const std::function<bool(const Rgba&)>& test) const {
    std::size_t n = 0;
    for (auto py = static_cast<std::uint32_t>(y0 * scale); py < static_cast<std::uint32_t>(y1 * scale); ++py)
      for (auto px = static_cast<std::uint32_t>(x0 * scale); px < static_cast<std::uint32_t>(x1 * scale); ++px)
        n += test(at(px / scale, py / scale)) ? 1 : 0;
    return n;
  }
};

Page render_fixture(double dpi) {
  Page page;
  page.scale = dpi / 72;
  auto doc = from_bytes(testing::read_file(testing::fixtures_dir() / "pdf-engine" / "rendering" / "pattern-paints.pdf"));
  EXPECT_TRUE(doc.ok());
  if (!doc.ok()) return page;
  RenderOptions options;
  options.dpi = static_cast<float>(dpi);
  options.format = RenderFormat::kRgba;
  options.background = std::array<float, 4>{1, 1, 1, 1};
  PageRenderer renderer(options);
  auto rendered = render_page(renderer, 0, **doc);
  EXPECT_TRUE(rendered.ok()) << (rendered.ok() ? "" : rendered.error().message());
  if (rendered.ok()) page.raw = std::move(rendered).value();
  return page;
}

constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kBlue{0, 0, 255, 255};
constexpr Rgba kShadingGreen{0, 204, 0, 255};
constexpr Rgba kPatternGreen{0, 153, 0, 255};

bool is_red(const Rgba& p) { return p[0] >= 250 && p[1] <= 5 && p[2] <= 5; }
bool is_black(const Rgba& p) { return p[0] < 60 && p[1] < 60 && p[2] < 60; }
bool is_pattern_green(const Rgba& p) { return p[0] < 30 && p[1] > 130 && p[1] < 180 && p[2] < 30; }
bool is_orange(const Rgba& p) { return p[0] > 230 && p[1] > 100 && p[1] < 150 && p[2] < 30; }

// The uncoloured cell, stepped 7.3 points, is red from its scn components
// and leaves no pixel of the square uncovered, at either resolution.
TEST(PatternPaint, UncolouredTilingTakesItsColourAndHasNoSeams) {
  for (const double dpi : {72.0, 300.0}) {
    const Page page = render_fixture(dpi);
    ASSERT_GT(page.raw.width, 0u);
    const double side = (88 - 12) * page.scale;
    EXPECT_EQ(page.count(12, 12, 88, 88, is_red), static_cast<std::size_t>(side) * static_cast<std::size_t>(side))
        << dpi << " dpi";
  }
}

// Radius 20 under x 1.8, y 0.9 around (147, 50 from the top): 36 across,
// 18 down; a circle would reach 25 down.
TEST(PatternPaint, StretchedRadialShadingIsAnEllipse) {
  const Page page = render_fixture(72);
  ASSERT_GT(page.raw.width, 0u);
  EXPECT_EQ(page.at(147 + 30, 50), kBlue);
  EXPECT_EQ(page.at(147, 50 + 14), kBlue);
  EXPECT_EQ(page.at(147, 50 - 25), kWhite);
  EXPECT_EQ(page.at(147, 50 + 25), kWhite);
  EXPECT_EQ(page.at(147 + 40, 50), kWhite);
}

// The clip is 10..90, the shading's box 20..50 (page y counted up).
TEST(PatternPaint, ShadingBoxClips) {
  const Page page = render_fixture(72);
  ASSERT_GT(page.raw.width, 0u);
  EXPECT_EQ(page.at(30, 200 - 30), kShadingGreen);
  EXPECT_EQ(page.at(45, 200 - 45), kShadingGreen);
  EXPECT_EQ(page.at(70, 200 - 70), kWhite);
  EXPECT_EQ(page.at(15, 200 - 15), kWhite);
  EXPECT_EQ(page.at(30, 200 - 60), kWhite);
}

// Glyphs and a stencil in a pattern space show the pattern, never black.
TEST(PatternPaint, TextAndStencilFilledWithThePattern) {
  const Page page = render_fixture(72);
  ASSERT_GT(page.raw.width, 0u);
  EXPECT_EQ(page.count(100, 110, 200, 190, is_black), 0u) << "text in the tiling pattern";
  EXPECT_GT(page.count(100, 110, 200, 190, is_pattern_green), 300u);
  EXPECT_EQ(page.count(205, 110, 300, 190, is_black), 0u) << "text in the shading pattern";
  EXPECT_GT(page.count(205, 110, 300, 190, is_orange), 300u);
  EXPECT_EQ(page.at(250, 50), kPatternGreen) << "the stencil";
  EXPECT_EQ(page.at(215, 15), kPatternGreen);
  EXPECT_EQ(page.at(250, 95), kWhite) << "below the stencil";
}

bool dingbats_face_installed() {
  for (const char* p : {"/usr/share/fonts/opentype/urw-base35/D050000L.otf",
                        "/usr/share/fonts/type1/urw-base35/D050000L.t1", "/usr/share/fonts/X11/Type1/D050000L.pfb"}) {
    std::error_code ec;
    if (std::filesystem::exists(p, ec)) return true;
  }
  return false;
}

// Columns of dark pixels between x 300 and 400 in the band [y0, y1) (from
// the top), as runs, with each run's height.
std::vector<std::pair<int, int>> glyph_runs(const Page& page, int y0, int y1) {
  std::vector<std::pair<int, int>> runs;  // width, height
  int start = -1;
  for (int x = 300; x <= 400; ++x) {
    bool dark = false;
    for (int y = y0; y < y1 && x < 400; ++y) dark = dark || is_black(page.at(x, y));
    if (dark && start < 0) start = x;
    if (!dark && start >= 0) {
      int top = y1, bottom = y0;
      for (int y = y0; y < y1; ++y)
        for (int gx = start; gx < x; ++gx)
          if (is_black(page.at(gx, y))) {
            top = std::min(top, y);
            bottom = std::max(bottom, y);
          }
      runs.emplace_back(x - start, bottom - top + 1);
      start = -1;
    }
  }
  return runs;
}

// Four suits by /Differences names, four by the built-in codes: each row
// shows four glyphs of the dingbats face at 20 points (about 13 pixels
// tall; a stand-in face's suits are smaller).
TEST(PatternPaint, ZapfDingbatsByNameAndByBuiltInCode) {
  if (!dingbats_face_installed()) GTEST_SKIP() << "no D050000L face installed";
  const Page page = render_fixture(72);
  ASSERT_GT(page.raw.width, 0u);
  for (const auto& [y0, y1, what] : {std::tuple{20, 60, "by /Differences name"},
                                     std::tuple{120, 160, "by built-in code"}}) {
    const auto runs = glyph_runs(page, y0, y1);
    ASSERT_EQ(runs.size(), 4u) << what;
    for (const auto& [w, h] : runs) {
      EXPECT_GE(w, 9) << what;
      EXPECT_GE(h, 12) << what;
    }
  }
}

}  // namespace
}  // namespace vostrel::pdf
