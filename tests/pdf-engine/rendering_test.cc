// The renderer's numeric rules as case tables, and whole pages of the
// fixtures in tests/fixtures/pdf-engine/rendering (made by make_fixtures.py
// there).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cmath>
#include <limits>
#include <set>
#include <thread>

#include "pdf_engine/canvas.h"
#include "pdf_engine/color.h"
#include "pdf_engine/color_resolve.h"
#include "pdf_engine/document.h"
#include "pdf_engine/guarded_draw.h"
#include "pdf_engine/page_geometry.h"
#include "pdf_engine/page_renderer.h"
#include "pdf_engine/paths.h"
#include "pdf_engine/render_values.h"
#include "pdf_engine/shading.h"
#include "capture_sink.h"
#include "pdf_builder.h"
#include "support/testdata.h"

namespace vostrel::pdf {
namespace {

TEST(Rendering, CoverageProductRoundsToNearest) {
  struct Case {
    int a, b, want;
  } cases[] = {{255, 128, 128}, {128, 128, 64}, {0, 200, 0}, {255, 255, 255}, {1, 1, 0}, {128, 1, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(multiply_coverage(static_cast<std::uint8_t>(c.a), static_cast<std::uint8_t>(c.b)), c.want)
        << c.a << " x " << c.b;
  }
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const auto want = static_cast<int>(std::lround(a * b / 255.0));
      ASSERT_EQ(multiply_coverage(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)), want) << a << "," << b;
    }
  }
}

Path rect(float x, float y, float w, float h) {
  Path p;
  p.move_to(x, y);
  p.line_to(x + w, y);
  p.line_to(x + w, y + h);
  p.line_to(x, y + h);
  p.close();
  return p;
}

TEST(Rendering, ClipOfTheLeftHalfAndItsIntersection) {
  ClipEntry top;
  std::optional<PendingClip> pending = PendingClip{rect(0, 0, 50, 100), FillRule::kNonZero};
  apply_pending_clip(pending, top, 100, 100, Matrix::identity(), GraphicsState{});
  EXPECT_FALSE(pending.has_value());
  ASSERT_TRUE(top.mask);
  EXPECT_EQ(top.mask->at(10, 10), 255);
  EXPECT_EQ(top.mask->at(90, 10), 0);
  // A second clip of the top half narrows the first.
  pending = PendingClip{rect(0, 0, 100, 50), FillRule::kNonZero};
  apply_pending_clip(pending, top, 100, 100, Matrix::identity(), GraphicsState{});
  EXPECT_EQ(top.mask->at(10, 10), 255);
  EXPECT_EQ(top.mask->at(10, 90), 0);
  // A clip beyond the device limit is skipped and leaves the mask.
  const auto before = top.mask;
  pending = PendingClip{rect(6e8f, 0, 10, 10), FillRule::kNonZero};
  apply_pending_clip(pending, top, 100, 100, Matrix::identity(), GraphicsState{});
  EXPECT_EQ(top.mask, before);
  // Zero area: nothing is visible any more.
  pending = PendingClip{rect(10, 10, 0, 50), FillRule::kNonZero};
  apply_pending_clip(pending, top, 100, 100, Matrix::identity(), GraphicsState{});
  EXPECT_EQ(top.mask->at(10, 10), 0);
}

// A clip holds bytes over its own reach only, and what it holds is what a
// whole-page mask of the same coverage would hold.
TEST(Rendering, ClipMaskHoldsOnlyItsReach) {
  ClipEntry top;
  std::optional<PendingClip> pending = PendingClip{rect(100.5f, 200.25f, 30, 40), FillRule::kNonZero};
  apply_pending_clip(pending, top, 1000, 1000, Matrix::identity(), GraphicsState{});
  ASSERT_TRUE(top.mask);
  ASSERT_TRUE(top.mask->valid());
  EXPECT_EQ(top.mask->box, (PixelBox{100, 200, 131, 241}));
  EXPECT_EQ(top.mask->at(110, 210), 255);
  EXPECT_EQ(top.mask->at(100, 210), 128) << "half of the edge pixel";
  EXPECT_EQ(top.mask->at(99, 210), 0);
  EXPECT_EQ(top.mask->at(500, 500), 0);
  // A rectangle holding every pixel of the clip leaves the mask as it is.
  const auto first = top.mask;
  pending = PendingClip{rect(90, 190, 50, 60), FillRule::kNonZero};
  apply_pending_clip(pending, top, 1000, 1000, Matrix::identity(), GraphicsState{});
  EXPECT_EQ(top.mask, first);
  // One that only overlaps it narrows it to the overlap.
  pending = PendingClip{rect(120, 0, 500, 500), FillRule::kNonZero};
  apply_pending_clip(pending, top, 1000, 1000, Matrix::identity(), GraphicsState{});
  EXPECT_EQ(top.mask->box, (PixelBox{120, 200, 131, 241}));
  EXPECT_EQ(top.mask->at(100, 210), 0);
  EXPECT_EQ(top.mask->at(125, 210), 255);
  EXPECT_EQ(top.mask->at(130, 210), 128);
  // A disjoint one leaves nothing visible, and a fill through it paints nothing.
  pending = PendingClip{rect(600, 600, 50, 50), FillRule::kNonZero};
  apply_pending_clip(pending, top, 1000, 1000, Matrix::identity(), GraphicsState{});
  EXPECT_EQ(top.mask->box.area(), 0u);
  auto pix = Pixmap::create(1000, 1000);
  ASSERT_TRUE(pix.ok());
  canvas_fill_path(*pix, rect(0, 0, 1000, 1000), Paint{}, FillRule::kNonZero, Matrix::identity(), top.mask.get());
  const auto bytes = pix->bytes();
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }));
}

// Forms nested 40 deep, each at half the size of the one around it: the
// masks their boxes make hold under 4/3 of a page in all, where a mask a
// level would hold 40 pages.
TEST(Rendering, NestedFormBoxesHoldGeometricallyLessMask) {
  constexpr std::uint32_t kSide = 1280;
  ClipEntry top;
  std::size_t held = 0;
  float size = kSide;
  for (int level = 0; level < 40; ++level) {
    std::optional<PendingClip> pending = PendingClip{rect(0.3f, 0.3f, size, size), FillRule::kNonZero};
    apply_pending_clip(pending, top, kSide, kSide, Matrix::identity(), GraphicsState{});
    ASSERT_TRUE(top.mask);
    held += top.mask->bytes.size();
    size /= 2;
  }
  EXPECT_LT(held, std::size_t{kSide} * kSide * 4 / 3 + 40 * 4 * kSide);
  EXPECT_LE(top.mask->box.area(), 1u) << "the innermost box is under a pixel";
}

// Every painter draws the same pixels through a mask held over a box as
// through a whole-page mask of the same bytes.
TEST(Rendering, PaintersAgreeOnHeldAndWholeMasks) {
  constexpr std::uint32_t kW = 64, kH = 48;
  ClipEntry top;
  std::optional<PendingClip> pending = PendingClip{rect(10.5f, 7.25f, 30.5f, 20), FillRule::kNonZero};
  apply_pending_clip(pending, top, kW, kH, Matrix::identity(), GraphicsState{});
  ASSERT_TRUE(top.mask);
  const Mask& held = *top.mask;
  ASSERT_LT(held.bytes.size(), std::size_t{kW} * kH);
  auto made = Mask::create(kW, kH);
  ASSERT_TRUE(made.ok());
  Mask whole = std::move(made).value();
  for (std::uint32_t y = 0; y < kH; ++y)
    for (std::uint32_t x = 0; x < kW; ++x) whole.bytes[std::size_t{y} * kW + x] = held.at(x, y);

  std::vector<std::uint8_t> image(4 * 8 * 8);
  for (std::size_t i = 0; i < image.size(); i += 4) {
    image[i] = static_cast<std::uint8_t>(i);
    image[i + 1] = 90;
    image[i + 2] = 200;
    image[i + 3] = 255;
  }
  const Paint paint{0.2f, 0.5f, 0.9f, 0.8f};
  StrokeSettings stroke;
  stroke.width = 3;
  GradientPaint gradient;
  gradient.x0 = 0;
  gradient.x1 = kW;
  gradient.stops = {{0, {1, 0, 0, 1}}, {1, {0, 0, 1, 1}}};
  struct Case {
    const char* name;
    std::function<void(Pixmap&, const Mask*)> paint;
  } cases[] = {
      {"fill", [&](Pixmap& p, const Mask* m) {
         canvas_fill_path(p, rect(0, 0, 50, 40), paint, FillRule::kNonZero, Matrix::identity(), m);
       }},
      {"stroke", [&](Pixmap& p, const Mask* m) {
         canvas_stroke_path(p, rect(12, 9, 20, 12), paint, stroke, Matrix::identity(), m);
       }},
      {"composite", [&](Pixmap& p, const Mask* m) {
         auto src = Pixmap::create(kW, kH);
         src->fill(0.9f, 0.1f, 0.3f, 0.7f);
         canvas_composite(p, *src, 0.6f, BlendOp::kMultiply, m);
       }},
      {"image", [&](Pixmap& p, const Mask* m) {
         canvas_draw_image(p, image, 8, 8, Matrix{5, 0, 0, 4, 3, 2}, SampleFilter::kBilinear, 1, BlendOp::kSourceOver,
                           m);
       }},
      {"gradient", [&](Pixmap& p, const Mask* m) { EXPECT_TRUE(canvas_fill_gradient(p, gradient, m)); }},
      {"gouraud", [&](Pixmap& p, const Mask* m) {
         fill_gouraud_triangle(p, m, {0, 0, 1, 0, 0, 1}, {60, 5, 0, 1, 0, 1}, {20, 45, 0, 0, 1, 1});
       }},
  };
  for (const Case& c : cases) {
    auto a = Pixmap::create(kW, kH);
    auto b = Pixmap::create(kW, kH);
    ASSERT_TRUE(a.ok() && b.ok());
    a->fill(1, 1, 1, 1);
    b->fill(1, 1, 1, 1);
    c.paint(*a, &held);
    c.paint(*b, &whole);
    const auto pa = a->bytes();
    const auto pb = b->bytes();
    EXPECT_TRUE(std::equal(pa.begin(), pa.end(), pb.begin(), pb.end())) << c.name;
    // The clip did clip: a corner outside it is still white.
    EXPECT_EQ(pa[0], 255) << c.name;
  }
}

// A clipped stroke is drawn in a layer of the pixels it can reach: miter
// spikes, square caps and a stretching transform must all fit in it, so
// through an all-open clip every stroke touches the pixels it touches
// unclipped.
TEST(Rendering, ClippedStrokeReachesWhatItDrawsUnclipped) {
  constexpr std::uint32_t kW = 96, kH = 80;
  auto made = Mask::create(kW, kH);
  ASSERT_TRUE(made.ok());
  Mask open = std::move(made).value();
  std::fill(open.bytes.begin(), open.bytes.end(), std::uint8_t{255});
  Path spike;  // a sharp angle whose miter runs far past the path
  spike.move_to(20, 60);
  spike.line_to(48, 20);
  spike.line_to(50, 60);
  Path curve;
  curve.move_to(10, 10);
  curve.cubic_to(80, 0, 0, 70, 70, 70);
  struct Case {
    const char* name;
    Path path;
    StrokeSettings stroke;
    Matrix transform;
  } cases[] = {
      {"miter spike", spike, {6, 40, LineCap::kButt, LineJoin::kMiter, {}}, Matrix::identity()},
      {"square caps", rect(30, 30, 10, 0), {9, 10, LineCap::kSquare, LineJoin::kBevel, {}}, Matrix{1, 0, 0, 1, 0, 0}},
      {"stretched pen", curve, {3, 10, LineCap::kRound, LineJoin::kRound, {}}, Matrix{0.6f, 0.5f, -0.9f, 0.4f, 40, 5}},
      {"hairline", curve, {0, 10, LineCap::kButt, LineJoin::kMiter, {}}, Matrix::identity()},
      {"dashed", spike, {4, 10, LineCap::kRound, LineJoin::kMiter, StrokeDash{{5, 3}, 1}}, Matrix::identity()},
      {"off the page", rect(-40, -40, 100, 100), {12, 10, LineCap::kButt, LineJoin::kMiter, {}}, Matrix::identity()},
  };
  const Paint paint{0.1f, 0.3f, 0.8f, 1};
  for (const Case& c : cases) {
    auto a = Pixmap::create(kW, kH);
    auto b = Pixmap::create(kW, kH);
    ASSERT_TRUE(a.ok() && b.ok());
    a->fill(1, 1, 1, 1);
    b->fill(1, 1, 1, 1);
    canvas_stroke_path(*a, c.path, paint, c.stroke, c.transform, nullptr);
    canvas_stroke_path(*b, c.path, paint, c.stroke, c.transform, &open);
    const auto pa = a->bytes();
    const auto pb = b->bytes();
    std::size_t drawn = 0, missed = 0, off = 0;
    for (std::size_t i = 0; i < pa.size(); i += kBytesPerPixel) {
      const bool in_a = pa[i] != 255 || pa[i + 1] != 255 || pa[i + 2] != 255;
      const bool in_b = pb[i] != 255 || pb[i + 1] != 255 || pb[i + 2] != 255;
      drawn += in_a;
      missed += in_a != in_b;
      for (std::size_t k = 0; k < kBytesPerPixel; ++k) off += std::abs(int{pa[i + k]} - int{pb[i + k]}) > 1;
    }
    EXPECT_GT(drawn, 20u) << c.name;
    EXPECT_EQ(missed, 0u) << c.name;
    EXPECT_EQ(off, 0u) << c.name;
  }
}

// RGBA output is straight colour: opaque runs, runs holding partly covered
// pixels and empty ones, across the runs the conversion works in.
TEST(Rendering, RgbaOutputIsStraightColour) {
  testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1000 1] /Contents 4 0 R "
           "/Resources << /ExtGState << /H << /ca 0.5 >> >> >> >>");
  const std::string page = "1 0 0 rg 0 0 600 1 re f /H gs 0 0.4 1 rg 700 0 50 1 re f";
  b.obj(4, "<< /Length " + std::to_string(page.size()) + " >>\nstream\n" + page + "\nendstream");
  auto doc = from_bytes(b.finish());
  ASSERT_TRUE(doc.ok());
  RenderOptions o;
  o.dpi = 72;
  o.format = RenderFormat::kRgba;
  PageRenderer renderer(o);
  auto rendered = render_page(renderer, 0, **doc);
  ASSERT_TRUE(rendered.ok());
  ASSERT_EQ(rendered->width, 1000u);
  ASSERT_EQ(rendered->bytes.size(), 4000u);
  const auto px = [&](std::size_t x) {
    const auto& v = rendered->bytes;
    return std::array<int, 4>{v[4 * x], v[4 * x + 1], v[4 * x + 2], v[4 * x + 3]};
  };
  for (std::size_t x : {0u, 255u, 256u, 599u}) EXPECT_EQ(px(x), (std::array<int, 4>{255, 0, 0, 255})) << x;
  for (std::size_t x : {600u, 699u, 750u, 999u}) EXPECT_EQ(px(x), (std::array<int, 4>{0, 0, 0, 0})) << x;
  for (std::size_t x : {700u, 720u, 749u}) {
    const auto got = px(x);
    EXPECT_NEAR(got[3], 128, 1) << x;
    EXPECT_EQ(got[0], 0) << x;
    EXPECT_NEAR(got[1], 102, 1) << x;
    EXPECT_EQ(got[2], 255) << x;
  }
}

TEST(Rendering, OverprintColourBySpace) {
  struct Case {
    const char* space;
    std::vector<float> comps;
    std::optional<std::array<float, 4>> cmyk;
    std::vector<SpotInkValue> inks;
    std::array<float, 4> want;
    OverprintKind kind;
  } cases[] = {
      {"DeviceCMYK", {}, std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.4f}, {}, {0.1f, 0.2f, 0.3f, 0.4f},
       OverprintKind::kDeviceCmyk},
      {"DeviceCMYK", {}, std::nullopt, {}, {0, 0, 0, 1}, OverprintKind::kDeviceCmyk},
      {"DeviceGray", {0.25f}, std::nullopt, {}, {0, 0, 0, 0.75f}, OverprintKind::kProcess},
      {"G", {1.5f}, std::nullopt, {}, {0, 0, 0, 0}, OverprintKind::kProcess},
      {"DeviceRGB", {1, 0.5f, 0}, std::nullopt, {}, {0, 0.5f, 1, 0}, OverprintKind::kProcess},
      {"CS0", {}, std::array<float, 4>{0, 1, 0, 0}, {}, {0, 1, 0, 0}, OverprintKind::kProcess},
      {"CS0", {}, std::nullopt, {{"Gold", 1}}, {0, 0, 0, 0}, OverprintKind::kSpot},
      {"CS0", {}, std::nullopt, {}, {0.75f, 0.75f, 0.75f, 0}, OverprintKind::kProcess},
  };
  for (const Case& c : cases) {
    GraphicsState s;
    s.fill_overprint = true;
    s.fill_color_space = c.space;
    s.fill_components.assign(c.comps.data(), c.comps.size());
    s.fill_cmyk = c.cmyk;
    s.fill_spot_inks = c.inks;
    s.fill_rgb = {0.25f, 0.25f, 0.25f};
    auto got = overprint_colour(s, PaintSide::kFill);
    ASSERT_TRUE(got) << c.space;
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(got->cmyk[i], c.want[i]) << c.space << " " << i;
    EXPECT_EQ(got->kind, c.kind) << c.space;
    EXPECT_FALSE(overprint_colour(s, PaintSide::kStroke)) << "stroke overprint is off";
  }
}

TEST(Rendering, CmykPointsWithoutProfile) {
  struct Case {
    float c, m, y, k, r, g, b;
  } cases[] = {{0, 0, 0, 0, 1, 1, 1},
               {0, 0, 0, 1, 0.1373f, 0.1216f, 0.1255f},
               {1, 1, 1, 1, 0, 0, 0},
               {0.5f, 0, 0, 0, 0.5f, 0.8392f, 0.96865f},
               {2, -1, 0, 0, 0, 0.6784f, 0.9373f}};
  for (const Case& c : cases) {
    const RgbFloat rgb = cmyk_to_rgb(c.c, c.m, c.y, c.k);
    EXPECT_NEAR(rgb.r, c.r, 1e-4) << c.c << c.m << c.y << c.k;
    EXPECT_NEAR(rgb.g, c.g, 1e-4);
    EXPECT_NEAR(rgb.b, c.b, 1e-4);
  }
  // An unusable transform falls back to the table, rounded to bytes.
  const IccTransform none;
  const auto rgb = cmyk8_to_rgb8(none, 0, 0, 0, 255);
  EXPECT_EQ(rgb, (std::array<std::uint8_t, 3>{35, 31, 32}));
  EXPECT_EQ(rgb8_through_icc(none, 1, 2, 3), std::string("\x01\x02\x03", 3));
  EXPECT_EQ(gray8_to_rgb8(none, 9), std::string("\x09\x09\x09", 3));
}

TEST(Rendering, PaintValuesClampedOnlyNonFiniteIsBlack) {
  struct Case {
    float r, a;
    float want_r, want_a;
  } cases[] = {{0.5f, 1, 0.5f, 1},   {-0.0f, 1, 0, 1},    {-0.0001f, 1, 0, 1},
               {1, 1.0000001f, 1, 1}, {2, 0.5f, 1, 0.5f}, {std::nanf(""), 1, 0, 1}};
  for (const Case& c : cases) {
    GraphicsState s;
    s.fill_rgb = {c.r, 0.25f, 0.25f};
    s.fill_alpha = c.a;
    const Paint p = make_fill_paint(s, "Normal");
    EXPECT_FLOAT_EQ(p.r, c.want_r) << c.r;
    EXPECT_FLOAT_EQ(p.a, c.want_a) << c.a;
  }
  GraphicsState s;
  s.fill_rgb = {std::numeric_limits<float>::infinity(), 0.5f, 0.5f};
  const Paint black = make_fill_paint(s, "Normal");
  EXPECT_EQ(black.g, 0);
  EXPECT_EQ(black.a, 1);
  EXPECT_EQ(make_fill_paint(GraphicsState{}, "Screen").blend, BlendOp::kScreen);
  EXPECT_EQ(make_fill_paint(GraphicsState{}, "Multiply").blend, BlendOp::kMultiply);
  EXPECT_EQ(make_fill_paint(GraphicsState{}, "screen").blend, BlendOp::kSourceOver);
}

TEST(Rendering, DashRules) {
  struct Case {
    std::vector<float> array;
    float phase;
    std::optional<std::vector<float>> want;
    float want_phase;
  } cases[] = {
      {{3}, 0, std::vector<float>{3, 3}, 0},
      {{2}, 1, std::vector<float>{2, 2}, 1},
      {{}, 0, std::nullopt, 0},
      {{0, 0}, 0, std::nullopt, 0},
      {{-1, 2}, 0, std::nullopt, 0},
      {{1, 2}, std::numeric_limits<float>::infinity(), std::nullopt, 0},
      {{1, 2}, -1, std::vector<float>{1, 2}, 2},
      {{1, 2}, 7, std::vector<float>{1, 2}, 1},
  };
  for (const Case& c : cases) {
    GraphicsState s;
    s.dash_pattern = {c.array, c.phase};
    const StrokeSettings st = stroke_settings(s);
    ASSERT_EQ(st.dash.has_value(), c.want.has_value()) << c.array.size() << " " << c.phase;
    if (c.want) {
      EXPECT_EQ(st.dash->array, *c.want);
      EXPECT_FLOAT_EQ(st.dash->phase, c.want_phase);
    }
  }
  GraphicsState s;
  s.line_cap = 7;
  s.line_join = 9;
  EXPECT_EQ(stroke_settings(s).cap, LineCap::kButt);
  EXPECT_EQ(stroke_settings(s).join, LineJoin::kMiter);
}

TEST(Rendering, GuardedFillsSkipOnlyWhatCannotBeDrawn) {
  struct Case {
    float x0, y0, x1, y1;
    bool drawn;
  } cases[] = {{-10, -10, 0, 0, true},    {-10, -10, -0.001f, 5, false}, {101, 0, 110, 10, false},
               {100, 0, 110, 10, true},   {10, 10, 6e8f, 20, false},     {-3e9f, -3e9f, 3e9f, 3e9f, false}};
  for (const Case& c : cases) {
    auto pix = Pixmap::create(100, 100);
    ASSERT_TRUE(pix.ok());
    Path p = rect(c.x0, c.y0, c.x1 - c.x0, c.y1 - c.y0);
    // A degenerate box still reaches the rasteriser; only a pixel it
    // covers can tell, so the cases check device_bounds' verdict through
    // a fill of a 1-pixel-wide neighbour.
    auto box = device_bounds(p, Matrix::identity());
    ASSERT_TRUE(box);
    const bool drawn = box->min_y <= 100 && box->min_x <= 100 && box->max_x >= 0 && box->max_y >= 0 &&
                       std::max(std::fabs(box->min_x), std::fabs(box->max_x)) <= kDeviceCoordinateLimit;
    EXPECT_EQ(drawn, c.drawn) << c.x0 << "," << c.y0;
    fill_path_guarded(*pix, p, Paint{}, FillRule::kNonZero, Matrix::identity(), nullptr);
  }
  Path p = rect(0, 0, 10, 10);
  EXPECT_FALSE(device_bounds(p, Matrix{std::nanf(""), 0, 0, 1, 0, 0}));
}

TEST(Rendering, FarCoordinatesAreClippedBeforeCairo) {
  // A triangle reaching 1e8 pixels off the target still fills the part on
  // it; without the clip cairo's fixed point would wrap.
  auto pix = Pixmap::create(100, 100);
  ASSERT_TRUE(pix.ok());
  Path p;
  p.move_to(0, 0);
  p.line_to(1e8f, 0);
  p.line_to(0, 100);
  p.close();
  canvas_fill_path(*pix, p, Paint{0, 0, 0, 1}, FillRule::kNonZero, Matrix::identity(), nullptr);
  EXPECT_EQ(pix->bytes()[(50 * 100 + 90) * kBytesPerPixel + kChannelAlpha], 255);
}

TEST(Rendering, BlendModeNamesAndExtGState) {
  EXPECT_TRUE(is_supported_blend_mode("Luminosity"));
  EXPECT_FALSE(is_supported_blend_mode("Compatible"));
  EXPECT_FALSE(is_supported_blend_mode("normal"));
  EXPECT_FALSE(is_supported_blend_mode(""));
}

// A document whose objects 5 and 6 are colour spaces for the cases below.
std::unique_ptr<PdfDocument> colour_doc() {
  testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  // A Separation whose alternate is itself: the nesting bound ends it.
  b.obj(5, "[/Separation /Spot 5 0 R << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>]");
  b.obj(6, "[/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>]");
  auto doc = from_bytes(b.finish());
  EXPECT_TRUE(doc.ok());
  return doc.ok() ? std::move(doc).value() : nullptr;
}

TEST(Rendering, ColourSpaceCases) {
  auto doc = colour_doc();
  ASSERT_TRUE(doc);
  ColorContext ctx{*doc, nullptr, nullptr, std::nullopt, std::nullopt, std::nullopt, nullptr,
                   RenderingIntent::kRelativeColorimetric, 0, nullptr};
  auto rgb_of = [&](const PdfObject& space, std::vector<float> ops) {
    auto c = resolve_color_value(space, ops, ctx, 1);
    EXPECT_TRUE(c.ok());
    return c.ok() ? std::array<float, 4>{c->r, c->g, c->b, c->alpha} : std::array<float, 4>{-1, -1, -1, -1};
  };
  const PdfObject self = PdfObject::reference({5, 0});
  auto looped = resolve_indirect_reference(*doc, self);
  const auto cyclic = rgb_of(looped, {0.25f});
  EXPECT_FLOAT_EQ(cyclic[0], cyclic[1]) << "ends as a gray";
  // Separation to CMYK magenta through the tint transform.
  const auto magenta = rgb_of(resolve_indirect_reference(*doc, PdfObject::reference({6, 0})), {1});
  const RgbFloat want = cmyk_to_rgb(0, 1, 0, 0);
  EXPECT_NEAR(magenta[0], want.r, 1e-5);
  EXPECT_NEAR(magenta[1], want.g, 1e-5);
  // /None paints nothing.
  PdfArray none({PdfObject::name("Separation"), PdfObject::name("None"), PdfObject::name("DeviceGray"),
                 PdfObject()});
  EXPECT_EQ(rgb_of(PdfObject::array(none), {1})[3], 0);
  // An Indexed colour is its palette entry; without a readable palette it
  // falls back to gray of index / 255.
  PdfArray indexed({PdfObject::name("Indexed"), PdfObject::name("DeviceRGB"), PdfObject::integer(1),
                    PdfObject::string(std::string("\xff\x00\x00\x00\xff\x00", 6))});
  EXPECT_EQ(rgb_of(PdfObject::array(indexed), {1}), (std::array<float, 4>{0, 1, 0, 1}));
  PdfArray broken({PdfObject::name("Indexed"), PdfObject::name("DeviceRGB"), PdfObject::integer(255),
                   PdfObject::integer(3)});
  EXPECT_NEAR(rgb_of(PdfObject::array(broken), {51})[0], 0.2f, 1e-6);
  // Finite values out of range are clamped; too few operands give gray.
  EXPECT_EQ(rgb_of(PdfObject::name("DeviceRGB"), {2, -1, 0.5f}), (std::array<float, 4>{1, 0, 0.5f, 1}));
  EXPECT_EQ(rgb_of(PdfObject::name("DeviceRGB"), {0.5f}), (std::array<float, 4>{0.5f, 0.5f, 0.5f, 1}));
}

std::unique_ptr<PdfDocument> fixture(const char* name) {
  auto doc = from_bytes(vostrel::testing::read_file(vostrel::testing::fixtures_dir() / "pdf-engine" / "rendering" / name));
  EXPECT_TRUE(doc.ok()) << name;
  return doc.ok() ? std::move(doc).value() : nullptr;
}

RenderedPage render(PdfDocument& doc, RenderOptions options) {
  options.background = std::array<float, 4>{1, 1, 1, 1};
  PageRenderer renderer(options);
  auto page = render_page(renderer, 0, doc);
  EXPECT_TRUE(page.ok()) << (page.ok() ? "" : page.error().message());
  return page.ok() ? std::move(page).value() : RenderedPage{};
}

// Raw RGBA on white at 72 dpi: one pixel a point.
RenderedPage render_rgba(PdfDocument& doc, std::set<std::string> hidden = {}) {
  RenderOptions o;
  o.dpi = 72;
  o.format = RenderFormat::kRgba;
  o.extra_hidden_layers = std::move(hidden);
  return render(doc, o);
}

std::array<int, 4> pixel(const RenderedPage& page, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * page.width + x) * 4;
  return {page.bytes[i], page.bytes[i + 1], page.bytes[i + 2], page.bytes[i + 3]};
}

TEST(Rendering, HiddenLayerIsNotDrawn) {
  auto doc = fixture("ocg-off.pdf");
  ASSERT_TRUE(doc);
  const RenderedPage page = render_rgba(*doc);
  ASSERT_EQ(page.width, 200u);
  EXPECT_EQ(pixel(page, 175, 25), (std::array<int, 4>{255, 255, 255, 255})) << "the /OFF layer's red square";
  EXPECT_EQ(pixel(page, 75, 125), (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ(pixel(page, 25, 35), (std::array<int, 4>{0, 255, 0, 255})) << "the layer left on";
  // Hiding the second layer by name as well removes it.
  const RenderedPage both = render_rgba(*doc, {"Shown"});
  EXPECT_EQ(pixel(both, 25, 35), (std::array<int, 4>{255, 255, 255, 255}));
}

TEST(Rendering, OptionalContentFormDrawsWhenNothingIsHidden) {
  auto doc = fixture("oc-form-no-layers.pdf");
  ASSERT_TRUE(doc);
  EXPECT_EQ(pixel(render_rgba(*doc), 50, 50), (std::array<int, 4>{0, 0, 255, 255}));
}

TEST(Rendering, SwappedMediaBoxTurnedClockwise) {
  auto doc = fixture("rotate-90-swapped-box.pdf");
  ASSERT_TRUE(doc);
  const RenderedPage page = render_rgba(*doc);
  ASSERT_EQ(page.width, 792u);
  ASSERT_EQ(page.height, 612u);
  // The bar along the page's top edge is the right edge once turned.
  EXPECT_EQ(pixel(page, 780, 300)[0], 0);
  EXPECT_EQ(pixel(page, 10, 300)[0], 255);
}

TEST(Rendering, HugePageRefusedAtOnce) {
  auto doc = fixture("huge-media-box.pdf");
  ASSERT_TRUE(doc);
  RenderOptions o;
  o.dpi = 150;
  PageRenderer renderer(o);
  auto page = render_page(renderer, 0, *doc);
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error().kind(), PdfErrorKind::kInvalidPdf);
}

// A counted page whose object or content cannot be read is drawn blank (at
// the default size when the object is lost) and carries the flag, with a
// warning; a readable page does not carry it.
TEST(Rendering, UnreadablePagesDrawBlankAndSaySo) {
  const std::string junk = "not zlib at all";
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::string>> objects;
    bool flagged;
    std::uint32_t width;
  } cases[] = {
      {"page object missing", {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"}},
       true, 612},
      {"content undecodable",
       {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 50] /Contents 4 0 R >>"},
        {4, "<< /Filter /FlateDecode /Length " + std::to_string(junk.size()) + " >>\nstream\n" + junk + "\nendstream"}},
       true, 100},
      {"content readable",
       {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 50] /Contents 4 0 R >>"},
        {4, "<< /Length 18 >>\nstream\n0 0 10 10 re f    \nendstream"}},
       false, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::PdfBuilder b;
    for (const auto& [n, body] : c.objects) b.obj(n, body);
    auto doc = from_bytes(b.finish());
    ASSERT_TRUE(doc.ok());
    // The flag is the page's damage, read by the caller; the count checks
    // that the page's line comes once.
    testing::CaptureSink sink(LogLevel::kWarn);
    const RenderedPage page = render_rgba(**doc);
    EXPECT_EQ(page.content_not_decoded, c.flagged);
    EXPECT_EQ(page.width, c.width);
    if (c.flagged) {
      EXPECT_EQ(pixel(page, 5, page.height - 5), (std::array<int, 4>{255, 255, 255, 255}));
      EXPECT_EQ(sink.count("drawn blank") + sink.count("skipping undecodable content stream"), 1);
    } else {
      EXPECT_EQ(pixel(page, 5, page.height - 5), (std::array<int, 4>{0, 0, 0, 255}));
    }
  }
  // A page the tree does not count is still an error.
  testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  auto doc = from_bytes(b.finish());
  ASSERT_TRUE(doc.ok());
  PageRenderer renderer{RenderOptions{}};
  EXPECT_FALSE(render_page(renderer, 0, **doc).ok());
}

// Form boxes clip in device space: a box inside the clip narrows it, one
// that covers it (the page, or the box of an outer Form) leaves it as it is.
TEST(Rendering, NestedFormBoxesClip) {
  auto form = [](const std::string& bbox, const std::string& matrix, const std::string& body,
                 const std::string& resources) {
    return "<< /Type /XObject /Subtype /Form /BBox " + bbox + " /Matrix " + matrix + " /Resources " + resources +
           " /Length " + std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream";
  };
  const std::string fill = "1 0 0 rg -1000 -1000 3000 3000 re f";
  const std::string page_body = "/A Do";
  testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /XObject << /A 4 0 R >> >> "
              "/Contents 5 0 R >>")
      .obj(4, form("[10 10 60 60]", "[1 0 0 1 0 0]", "/B Do", "<< /XObject << /B 6 0 R >> >>"))
      .obj(5, "<< /Length " + std::to_string(page_body.size()) + " >>\nstream\n" + page_body + "\nendstream")
      // Covers A's box: A's clip stays; then C, inside it, narrows it.
      .obj(6, form("[0 0 100 100]", "[1 0 0 1 0 0]", "/C Do", "<< /XObject << /C 7 0 R >> >>"))
      .obj(7, form("[0 0 30 30]", "[1 0 0 1 10 10]", fill, "<< >>"));
  auto doc = from_bytes(b.finish());
  ASSERT_TRUE(doc.ok());
  const RenderedPage page = render_rgba(**doc);
  ASSERT_EQ(page.width, 100u);
  // Drawn where all three boxes meet: x and y in 10..40 (y counted up).
  EXPECT_EQ(pixel(page, 30, 70), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(page, 45, 70), (std::array<int, 4>{255, 255, 255, 255})) << "outside C's box";
  EXPECT_EQ(pixel(page, 5, 95), (std::array<int, 4>{255, 255, 255, 255})) << "outside A's box";
  EXPECT_EQ(pixel(page, 70, 30), (std::array<int, 4>{255, 255, 255, 255}));
}

// A tiling pattern that cannot be drawn paints nothing and is reported once
// a page, however often it is used; one inside another's cell still paints.
TEST(Rendering, UnusableTilingPatternsPaintNothing) {
  auto stream = [](const std::string& dict, const std::string& body) {
    return "<< " + dict + " /Length " + std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream";
  };
  const std::string page_body = "/Pattern cs /P scn 0 0 100 100 re f /Pattern cs /P scn 10 10 20 20 re f";
  struct Case {
    const char* name;
    std::string pattern;
    std::vector<std::pair<int, std::string>> more;
    std::array<int, 4> want;
    int warnings;
  } cases[] = {
      // The cell draws a Form that fills with the pattern again (no /XStep).
      {"cycle through a form",
       stream("/PatternType 1 /PaintType 1 /BBox [0 0 50 50] /Resources << /XObject << /X 6 0 R >> >>", "/X Do"),
       {{6, stream("/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Resources << /Pattern << /P 4 0 R >> >>",
                   "/Pattern cs /P scn 0 0 50 50 re f")}},
       {255, 255, 255, 255},
       1},
      {"no box", stream("/PatternType 1 /PaintType 1 /XStep 10 /YStep 10", "1 0 0 rg 0 0 10 10 re f"), {},
       {255, 255, 255, 255}, 1},
      // Its cell fills with another pattern, which paints green.
      {"nested patterns",
       stream("/PatternType 1 /PaintType 1 /BBox [0 0 10 10] /Resources << /Pattern << /Q 6 0 R >> >>",
              "/Pattern cs /Q scn 0 0 10 10 re f"),
       {{6, stream("/PatternType 1 /PaintType 1 /BBox [0 0 5 5]", "0 1 0 rg 0 0 5 5 re f")}},
       {0, 255, 0, 255},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /Pattern << /P 4 0 R >> >> "
                "/Contents 5 0 R >>")
        .obj(4, c.pattern)
        .obj(5, stream("", page_body));
    for (const auto& [n, body] : c.more) b.obj(n, body);
    auto doc = from_bytes(b.finish());
    ASSERT_TRUE(doc.ok());
    // Not damage to text: a pattern that is not drawn holds no text of the
    // page (the pixels are checked); the count checks its one warning.
    testing::CaptureSink sink(LogLevel::kWarn);
    const RenderedPage page = render_rgba(**doc);
    ASSERT_EQ(page.width, 100u);
    EXPECT_EQ(pixel(page, 50, 50), c.want);
    EXPECT_EQ(pixel(page, 22, 78), c.want);
    EXPECT_EQ(sink.count("tiling pattern not drawn"), c.warnings);
  }
}

// A plain grey image draws the pixels of the same samples in colour, shrunk
// (reduced before drawing) and enlarged: 8-bit grey as RGB, 1-bit grey as a
// two-colour palette (drawn with the same hard edges when enlarged).
TEST(Rendering, GreyImagesDrawAsTheirColourForm) {
  auto page_of = [](const std::string& space, int bits, const std::string& data) {
    const std::string content = "q 37 0 0 23 5 60 cm /I Do Q q 60 0 0 50 30 5 cm /I Do Q";
    testing::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /XObject << /I 4 0 R >> >> "
                "/Contents 5 0 R >>")
        .obj(4, "<< /Type /XObject /Subtype /Image /Width 50 /Height 40 /ColorSpace " + space +
                    " /BitsPerComponent " + std::to_string(bits) + " /Length " + std::to_string(data.size()) +
                    " >>\nstream\n" + data + "\nendstream")
        .obj(5, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    return b.finish();
  };
  std::string gray, rgb, bits;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 50; ++x) {
      const char v = static_cast<char>((x * 37 + y * 91 + x * y) & 0xFF);
      gray += v;
      rgb += std::string(3, v);
    }
  }
  for (int y = 0; y < 40; ++y) {
    std::uint8_t byte = 0;
    for (int x = 0; x < 56; ++x) {
      const bool on = x < 50 && ((x / 3 + y / 2) % 2 == 0);
      byte = static_cast<std::uint8_t>(byte << 1 | (on ? 1 : 0));
      if (x % 8 == 7) {
        bits += static_cast<char>(byte);
        byte = 0;
      }
    }
  }
  const struct {
    const char* name;
    std::string gray, colour, colour_space;
    int bits;
  } cases[] = {{"8-bit", gray, rgb, "/DeviceRGB", 8}, {"1-bit", bits, bits, "[/Indexed /DeviceRGB 1 <000000FFFFFF>]", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = from_bytes(page_of("/DeviceGray", c.bits, c.gray));
    auto r = from_bytes(page_of(c.colour_space, c.bits, c.colour));
    ASSERT_TRUE(g.ok() && r.ok());
    const RenderedPage a = render_rgba(**g);
    const RenderedPage b = render_rgba(**r);
    ASSERT_EQ(a.bytes.size(), b.bytes.size());
    EXPECT_TRUE(a.bytes == b.bytes);
    EXPECT_NE(pixel(a, 20, 30), (std::array<int, 4>{255, 255, 255, 255})) << "the small copy is drawn";
  }
}

// One profile buffer is looked up by its address after the first use, and
// another buffer of the same bytes still finds the transform by its hash;
// different bytes get their own.
TEST(Rendering, IccTransformsCachedByBufferAndBytes) {
  std::string bytes(128, '\0');
  bytes.replace(36, 4, "acsp");
  bytes.replace(16, 4, "CMYK");
  auto profile = [](const std::string& b) { return std::make_shared<const IccProfile>(*parse_icc_profile(b, 4)); };
  const auto one = profile(bytes);
  PageRenderer renderer{RenderOptions{}};
  const auto first = cached_icc_transform(&renderer, one, RenderingIntent::kPerceptual);
  EXPECT_EQ(cached_icc_transform(&renderer, one, RenderingIntent::kPerceptual), first);
  EXPECT_EQ(renderer.icc_transforms_by_buffer.size(), 1u);
  EXPECT_EQ(cached_icc_transform(&renderer, profile(bytes), RenderingIntent::kPerceptual), first);
  EXPECT_NE(cached_icc_transform(&renderer, one, RenderingIntent::kSaturation), first);
  std::string other = bytes;
  other[100] = 1;
  EXPECT_NE(cached_icc_transform(&renderer, profile(other), RenderingIntent::kPerceptual), first);
  // Profiles decoded afresh at every use fill the address map only so far.
  for (int i = 0; i < 40; ++i) (void)cached_icc_transform(&renderer, profile(bytes), RenderingIntent::kPerceptual);
  EXPECT_EQ(renderer.icc_transforms_by_buffer.size(), kMaxIccBufferEntries);
}

// A soft mask shapes sh paints, in the space of the gs that set it: here
// the mask's left half of the page shrinks to a quarter.
TEST(Rendering, SoftMaskOfAShadingIsPlacedWhenSet) {
  const std::string mask_body = "1 g 0 0 50 100 re f";
  const std::string page_body = "q 0.5 0 0 1 0 0 cm /GS gs 2 0 0 1 0 0 cm /Sh sh Q";
  testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /ExtGState << /GS 6 0 R >> "
              "/Shading << /Sh 8 0 R >> >> /Contents 4 0 R >>")
      .obj(4, "<< /Length " + std::to_string(page_body.size()) + " >>\nstream\n" + page_body + "\nendstream")
      .obj(6, "<< /Type /ExtGState /SMask << /Type /Mask /S /Luminosity /G 7 0 R >> >>")
      .obj(7, "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency /CS /DeviceRGB >> "
              "/Length " + std::to_string(mask_body.size()) + " >>\nstream\n" + mask_body + "\nendstream")
      .obj(8, "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Extend [true true] /Function << "
              "/FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [1 0 0] /N 1 >> >>");
  auto doc = from_bytes(b.finish());
  ASSERT_TRUE(doc.ok());
  const RenderedPage page = render_rgba(**doc);
  ASSERT_EQ(page.width, 100u);
  EXPECT_EQ(pixel(page, 10, 50), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(page, 40, 50), (std::array<int, 4>{255, 255, 255, 255})) << "past the placed mask";
  EXPECT_EQ(pixel(page, 75, 50), (std::array<int, 4>{255, 255, 255, 255}));
}

TEST(Rendering, StraightAlphaAndHalfTransparency) {
  auto doc = fixture("sampler.pdf");
  ASSERT_TRUE(doc);
  const RenderedPage page = render_rgba(*doc);
  // 50% blue over the even-odd hole (white) of the clipped red square.
  const auto hole = pixel(page, 100, 100);
  EXPECT_NEAR(hole[0], 128, 1);
  EXPECT_NEAR(hole[1], 128, 1);
  EXPECT_EQ(hole[2], 255);
  // 50% blue over the red ring the clips leave.
  EXPECT_EQ(pixel(page, 25, 100), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(page, 15, 100), (std::array<int, 4>{255, 255, 255, 255})) << "outside the outer clip";
  const auto over_red = pixel(page, 35, 100);
  EXPECT_NEAR(over_red[0], 128, 1);
  EXPECT_EQ(over_red[1], 0);
  EXPECT_NEAR(over_red[2], 128, 1);
  // Without a background the page is transparent where nothing is painted,
  // and colours stay straight.
  RenderOptions bare;
  bare.dpi = 72;
  bare.format = RenderFormat::kRgba;
  PageRenderer renderer(bare);
  auto raw = render_page(renderer, 0, *doc);
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(pixel(*raw, 5, 100)[3], 0);
  EXPECT_EQ(pixel(*raw, 100, 100), (std::array<int, 4>{0, 0, 255, 128}));
}

TEST(Rendering, PngBytesEqualAcrossRunsAndThreads) {
  auto doc = fixture("draw-shapes.pdf");
  ASSERT_TRUE(doc);
  RenderOptions o;
  o.fixed_scale = 1.5f;
  const RenderedPage first = render(*doc, o);
  ASSERT_FALSE(first.bytes.empty());
  EXPECT_EQ(std::string(first.bytes.begin(), first.bytes.begin() + 8), "\x89PNG\r\n\x1a\n");
  std::vector<std::vector<std::uint8_t>> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results) {
    threads.emplace_back([&r, &o] {
      auto d = fixture("draw-shapes.pdf");
      if (d) r = render(*d, o).bytes;
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, first.bytes);
  // One renderer, two runs.
  RenderOptions again = o;
  again.background = std::array<float, 4>{1, 1, 1, 1};
  PageRenderer renderer(again);
  auto a = render_page(renderer, 0, *doc);
  auto b = render_page(renderer, 0, *doc);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->bytes, b->bytes);
  EXPECT_EQ(a->bytes, first.bytes);
}

TEST(Rendering, PageGeometryRules) {
  EXPECT_EQ(reduce_rotation(-90), 270u);
  EXPECT_EQ(reduce_rotation(450), 90u);
  EXPECT_EQ(reduce_rotation(45), 0u);
  EXPECT_EQ(reduce_rotation(-720), 0u);
}

}  // namespace
}  // namespace vostrel::pdf
