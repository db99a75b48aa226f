// Press simulation: the RGB-to-CMYK solve, spot-lane blends, the snapshot
// conditions and the canvas arithmetic of the post-paint pass.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "capture_sink.h"
#include "pdf_builder.h"
#include "pdf_engine/document.h"
#include "pdf_engine/page_renderer.h"
#include "pdf_engine/guarded_draw.h"
#include "pdf_engine/paint_pass.h"
#include "pdf_engine/paths.h"
#include "pdf_engine/pixel_box.h"
#include "pdf_engine/press.h"
#include "pdf_engine/spot_inks.h"

namespace vostrel::pdf {
namespace {

// Builds a document whose page tree is empty: these tests call the paint functions directly and
// need only a catalog. `catalog_extra` is spliced into the catalog dictionary as written, so it
// must be whole key and value pairs, or empty.
std::unique_ptr<PdfDocument> doc_of(const std::string& catalog_extra) {
  testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
  b.obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  auto doc = from_bytes(b.finish());
  EXPECT_TRUE(doc.ok());
  return doc.ok() ? std::move(doc).value() : nullptr;
}

// Sets the colour space name and the RGB values together, since the snapshot tests below get
// different copies for a DeviceRGB fill than for a DeviceCMYK one.
GraphicsState rgb_fill(float r, float g, float b) {
  GraphicsState s;
  s.fill_color_space = "DeviceRGB";
  s.fill_rgb = {r, g, b};
  return s;
}

TEST(Press, RgbToCmykConvergesAndStops) {
  auto doc = doc_of("");
  PageRenderer renderer{RenderOptions{}};
  struct Case {
    std::array<float, 3> rgb;
    std::array<float, 3> cmy;
    float tolerance;
  };
  // The grey row shows that the model is not the plain complement. 1 − 0.5 would give 0.5 for each
  // ink, which is 0.03 from the expected cyan and 0.04 from the magenta and yellow, both outside
  // the 0.02 allowed. Tolerance 0 in the white row asks for equality.
  const std::vector<Case> cases = {
      {{1, 1, 1}, {0, 0, 0}, 0},      // the start point is exact
      {{0, 0, 0}, {1, 1, 1}, 1e-6f},  // the darkest the model reaches without K
      {{0.5f, 0.5f, 0.5f}, {0.53f, 0.46f, 0.46f}, 0.02f},
  };
  for (const Case& c : cases) {
    const auto out =
        rgb_to_cmyk(renderer, rgb_fill(c.rgb[0], c.rgb[1], c.rgb[2]), *doc, PaintSide::kFill);
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_NEAR(out[i], c.cmy[i], c.tolerance) << c.rgb[0] << " channel " << i;
    // The solve uses three inks only, so K stays exactly 0 even for black.
    EXPECT_EQ(out[3], 0);
  }
}

// Not damage: the fallback conversion is a choice (the file names no
// profile for it); the warning tells a press user, once per renderer.
TEST(Press, RgbToCmykWarnsOncePerRendererOnlyWithOutputIntents) {
  testing::CaptureSink sink(LogLevel::kWarn);
  auto plain = doc_of("");
  // The intent has a subtype and no profile: declaring one is enough for the warning.
  auto declared = doc_of("/OutputIntents [<< /S /GTS_PDFX >>]");
  PageRenderer a{RenderOptions{}};
  rgb_to_cmyk(a, rgb_fill(0.2f, 0.4f, 0.6f), *plain, PaintSide::kFill);
  EXPECT_EQ(sink.count("RGB-to-CMYK fallback"), 0);
  // A second renderer, because the flag that holds the warning back lives on the renderer. The
  // sink is shared, so the count of 1 below also covers the call made with `a`.
  PageRenderer b{RenderOptions{}};
  for (int i = 0; i < 3; ++i)
    rgb_to_cmyk(b, rgb_fill(0.2f, 0.4f, 0.6f), *declared, PaintSide::kFill);
  EXPECT_EQ(sink.count("RGB-to-CMYK fallback"), 1);
  EXPECT_TRUE(b.cmyk_fallback_warned);
}

TEST(Press, SpotLaneBlendFormulas) {
  struct Case {
    const char* mode;
    float k, c, want;
  };
  // `k` is the value already in the lane and `c` the one painted. Difference and Exclusion give
  // `c`, just as Normal does; the Exclusion formula would give 0.9 + 0.1 − 0.18 = 0.82. Modes with
  // a branch have a row on either side of it: Overlay switches on `k` (2·0.25·0.5 = 0.25, then 1 −
  // 2·0.25·0.5 = 0.75), HardLight on `c`. ColorDodge at `c` = 1 and ColorBurn at `c` = 0 are the
  // divisions by zero, answered 1 and 0.
  const std::vector<Case> cases = {
      {"Normal", 0.4f, 0.7f, 0.7f},          {"Difference", 0.4f, 0.7f, 0.7f},
      {"Exclusion", 0.9f, 0.1f, 0.1f},       {"Multiply", 0.5f, 0.4f, 0.2f},
      {"Screen", 0.5f, 0.4f, 0.7f},          {"Overlay", 0.25f, 0.5f, 0.25f},
      {"Overlay", 0.75f, 0.5f, 0.75f},       {"Darken", 0.3f, 0.6f, 0.3f},
      {"Lighten", 0.3f, 0.6f, 0.6f},         {"ColorDodge", 0.2f, 1, 1},
      {"ColorDodge", 0.2f, 0.5f, 0.4f},      {"ColorBurn", 0.2f, 0, 0},
      {"ColorBurn", 0.8f, 0.5f, 0.6f},       {"HardLight", 0.5f, 0.25f, 0.25f},
      {"HardLight", 0.5f, 0.75f, 0.75f},     {"SoftLight", 0.5f, 0.25f, 0.375f},
      {"SoftLight", 0.16f, 0.75f, 0.27917f}, {"SoftLight", 0.64f, 0.75f, 0.72f},
  };
  // SoftLight needs the tolerance: for `k` 0.16 the curve ((16k − 12)k + 4)k is 0.398336, and 0.16
  // + 0.5·(0.398336 − 0.16) = 0.279168, rounded in the table. For `k` 0.64 the square root takes
  // over: 0.64 + 0.5·(0.8 − 0.64) = 0.72.
  for (const Case& c : cases)
    EXPECT_NEAR(spot_lane_blend(c.mode, c.k, c.c), c.want, 1e-4) << c.mode << " " << c.k;
}

TEST(Press, PixelBoxOfAReach) {
  struct Case {
    const char* what;
    std::optional<DeviceBox> reach;
    PixelBox want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // A box is left, top, right, bottom, with right and bottom exclusive. In the margin row 5.5 − 2
  // = 3.5 goes down to 3 and 10.1 + 2 = 12.1 goes up to 13. In the last row all four edges clamp
  // to the far corner, so the box has no width or height but still lies within the page.
  const std::vector<Case> cases = {
      {"no reach is the page", std::nullopt, {0, 0, 30, 20}},
      {"a non-finite reach is the page", DeviceBox{0, 0, inf, 5}, {0, 0, 30, 20}},
      {"two pixels of margin round outward", DeviceBox{5.5, 6.2, 10.1, 8}, {3, 4, 13, 10}},
      {"clamped to the page", DeviceBox{-40, -1, 100, 19.5}, {0, 0, 30, 20}},
      {"wholly outside is empty", DeviceBox{50, 50, 60, 60}, {30, 20, 30, 20}},
  };
  for (const Case& c : cases) EXPECT_EQ(pixel_box_of(30, 20, c.reach), c.want) << c.what;
}

TEST(Press, BoxCopiesAndZeroing) {
  std::vector<std::uint8_t> raster(4 * 3 * 2);  // 4 × 3 pixels, 2 bytes each
  for (std::size_t i = 0; i < raster.size(); ++i) raster[i] = static_cast<std::uint8_t>(i);
  // Columns 1 and 2 of rows 1 and 2. A row is 4 · 2 = 8 bytes, so the box's rows start at bytes 8
  // + 2 = 10 and 16 + 2 = 18, and each byte's value is its own offset.
  const PixelBox box{1, 1, 3, 3};
  EXPECT_EQ(copy_box(raster, 4, box, 2), (std::vector<std::uint8_t>{10, 11, 12, 13, 18, 19, 20, 21}));
  // Row 3 does not exist in a raster of three rows. The answer is an empty copy, not the rows that
  // would fit.
  EXPECT_TRUE(copy_box(raster, 4, PixelBox{0, 0, 4, 4}, 2).empty()) << "a box past the raster copies nothing";
  zero_box(raster, 4, box, 2);
  std::size_t zeros = 0;
  for (std::uint8_t b : raster) zeros += b == 0;
  EXPECT_EQ(zeros, 9u) << "the box's eight bytes and the raster's own first zero";
  std::vector<std::size_t> visited;
  // The callback gets the pixel's index in the raster and its index in the box. They are packed as
  // i · 10 + k, so 92 is raster pixel 9 (row 2, column 1) and box pixel 2.
  for_each_box_pixel(4, box, [&](std::size_t i, std::size_t k) { visited.push_back(i * 10 + k); });
  EXPECT_EQ(visited, (std::vector<std::size_t>{50, 61, 92, 103}));
}

TEST(Press, ChangedPixelsOfABox) {
  constexpr std::uint32_t kW = 40, kH = 6;  // rows wider than one skipped run
  std::vector<std::uint8_t> page(std::size_t{kW} * kH * 4, 7);
  const PixelBox box{2, 1, 38, 5};
  // The copy has to be taken before the edits below, since a pixel counts as changed when it
  // differs from this copy.
  const auto copy = copy_box(page, kW, box, 4);
  page[(1 * kW + 2) * 4] = 1;        // first pixel of the box
  // Only the fourth byte differs, so all the bytes of a pixel have to be compared, not just the
  // first.
  page[(3 * kW + 20) * 4 + 3] = 1;   // one byte inside a later run
  page[(4 * kW + 37) * 4 + 2] = 1;   // last pixel of the box
  page[(4 * kW + 38) * 4] = 1;       // outside the box
  std::vector<std::pair<std::size_t, std::size_t>> seen;
  for_each_changed_pixel(page, copy, kW, box, 4,
                         [&](std::size_t i, std::size_t k) { seen.emplace_back(i, k); });
  // Each pair is the page index, then the index in the 36-pixel-wide box. Page row 3, column 20 is
  // box row 3 − 1 = 2, column 20 − 2 = 18, hence 2 · 36 + 18.
  const std::vector<std::pair<std::size_t, std::size_t>> want{
      {1 * kW + 2, 0}, {3 * kW + 20, 2 * 36 + 18}, {4 * kW + 37, 3 * 36 + 35}};
  EXPECT_EQ(seen, want);
  seen.clear();
  for_each_changed_pixel(page, std::span(copy).first(8), kW, box, 4,
                         [&](std::size_t i, std::size_t k) { seen.emplace_back(i, k); });
  EXPECT_TRUE(seen.empty()) << "a copy of another size is never read";
  // Left equals right while four rows remain, so the row loop has rows to walk and nothing in
  // them. Unlike the shortened copy above, this copy has the right size for its box: zero bytes.
  const PixelBox no_columns{38, 1, 38, 5};  // a paint wholly past the right edge
  for_each_changed_pixel(page, copy_box(page, kW, no_columns, 4), kW, no_columns, 4,
                         [&](std::size_t i, std::size_t k) { seen.emplace_back(i, k); });
  EXPECT_TRUE(seen.empty()) << "an empty box has no pixels";
}

// The box coverage must equal what drawing on the whole page gives, on a
// width cairo pads and through a clip, and the scratch must come back clean.
TEST(Press, BoxCoverageMatchesWholePageCoverage) {
  // An 8-bit row of 37 pixels takes 40 bytes in cairo, so code that took the width for the stride
  // would shift each row after the first.
  constexpr std::uint32_t kW = 37, kH = 29;
  PageRenderer renderer{RenderOptions{}};
  renderer.surface = SurfaceRecord{kW, kH, {}, {}, {}};
  renderer.surface->cmyk_canvas.assign(std::size_t{kW} * kH * 4, 0);
  auto clip = Mask::create(kW, kH);
  ASSERT_TRUE(clip.ok());
  // 37 is odd, so the values run through all of 0 to 255 every 256 bytes: the clip has full, empty
  // and partial coverage mixed across the shape.
  for (std::size_t i = 0; i < clip->bytes.size(); ++i) clip->bytes[i] = static_cast<std::uint8_t>((i * 37) % 256);
  Path path;
  path.move_to(3.3f, 4.6f);
  path.line_to(30.2f, 9.1f);
  // The control points at y 30 and −5 lie outside the 29-pixel height, though the path's end
  // points are all inside.
  path.cubic_to(20, 30, 10, -5, 6.7f, 25.4f);
  path.close();
  GraphicsState state;
  state.line_width = 2.5f;
  const Matrix dev = Matrix::identity();
  // With the two-pixel margin, 35 becomes 37 and the other edges clamp, so this box is the whole
  // page: {0, 0, 37, 29}.
  const PixelBox box = pixel_box_of(kW, kH, DeviceBox{0, -5, 35, 30});
  const Mask* clips[] = {nullptr, &*clip};
  for (const Mask* c : clips) {
    for (int round = 0; round < 2; ++round) {  // the second round reuses the scratch
      auto whole = Mask::create(kW, kH);
      ASSERT_TRUE(whole.ok());
      fill_mask_path(*whole, path, FillRule::kNonZero, dev);
      // A clip limits coverage to the smaller of the two values, not to their product: 200 under a
      // clip of 100 stays 100. The stroke below needs no such step, as its reference drawing is
      // given the clip.
      if (c != nullptr)
        for (std::size_t i = 0; i < whole->bytes.size(); ++i) whole->bytes[i] = std::min(whole->bytes[i], c->bytes[i]);
      auto fill = fill_coverage_mask(renderer, path, dev, FillRule::kNonZero, c, box);
      ASSERT_TRUE(fill);
      EXPECT_EQ(fill->bytes, copy_box(whole->bytes, kW, box, 1)) << "fill, clip " << (c != nullptr);

      auto page = Pixmap::create(kW, kH);
      ASSERT_TRUE(page.ok());
      stroke_path_guarded(*page, path, Paint{}, stroke_settings(state), dev, c);
      std::vector<std::uint8_t> alpha(std::size_t{kW} * kH);
      // Only alpha is compared, because coverage says how much of a pixel the stroke takes and
      // nothing about its colour.
      for (std::size_t i = 0; i < alpha.size(); ++i) alpha[i] = page->bytes()[i * 4 + kChannelAlpha];
      auto stroke = stroke_coverage_mask(renderer, path, dev, state, c, box);
      ASSERT_TRUE(stroke);
      EXPECT_EQ(stroke->bytes, copy_box(alpha, kW, box, 1)) << "stroke, clip " << (c != nullptr);
    }
  }
  // Bytes left in a scratch buffer would show up in the next paint that borrows it. ASSERT stops
  // at the first one instead of reporting each.
  for (std::uint8_t b : renderer.coverage_scratch.bytes) ASSERT_EQ(b, 0);
  for (std::uint8_t b : std::as_const(renderer.stroke_scratch).bytes()) ASSERT_EQ(b, 0);
}

// An opaque white page of two pixels with the renderer's matching surface record, so a test can
// set and read canvas bytes by hand. The canvas has four ink bytes a pixel, 8 in all, and is left
// empty when `canvas` is false; spot lanes take one byte a pixel each. Lanes are named Ink0, Ink1
// and so on, the names a state's spot inks must use to reach them.
struct Surface {
  PageRenderer renderer{RenderOptions{}};
  Pixmap pixmap;
  explicit Surface(bool canvas, std::size_t lanes = 0) {
    auto p = Pixmap::create(2, 1);
    EXPECT_TRUE(p.ok());
    pixmap = std::move(p).value();
    pixmap.fill(1, 1, 1, 1);
    renderer.surface = SurfaceRecord{2, 1, {}, {}, {}};
    if (canvas) renderer.surface->cmyk_canvas.assign(8, 0);
    for (std::size_t i = 0; i < lanes; ++i)
      renderer.surface->spot_ink_names.push_back("Ink" + std::to_string(i));
    renderer.surface->spot_lanes.assign(lanes * 2, 0);
  }
};

TEST(Press, SnapshotConditions) {
  auto doc = doc_of("");
  struct Case {
    const char* what;
    bool canvas;
    GraphicsState state;
    std::array<bool, 6> slots;  // recompositing, overprint, native, converted, mask, mask lanes
  };
  GraphicsState cmyk;
  cmyk.fill_color_space = "DeviceCMYK";
  cmyk.fill_cmyk = std::array<float, 4>{1, 0, 0, 0};
  GraphicsState cmyk_half = cmyk;
  cmyk_half.fill_alpha = 0.5f;
  GraphicsState overprint = cmyk;
  overprint.fill_overprint = true;
  GraphicsState masked = rgb_fill(1, 0, 0);
  // A default SoftMask is enough: the mask snapshots depend on one being set, not on its contents.
  masked.soft_mask = SoftMask{};
  // Each copy has its own condition. Native and converted copies need a canvas, and the fill's
  // colour space picks between them. The overprint and soft mask copies are taken with or without
  // a canvas, the mask lanes only with one. An empty `{}` means all six slots are false.
  const std::vector<Case> cases = {
      {"plain RGB without canvas takes no copy", false, rgb_fill(1, 0, 0), {}},
      {"plain RGB on a canvas", true, rgb_fill(1, 0, 0), {false, false, false, true, false, false}},
      {"native CMYK on a canvas", true, cmyk, {false, false, true, false, false, false}},
      {"half-alpha CMYK without an output intent", false, cmyk_half, {}},
      {"overprint", false, overprint, {false, true, false, false, false, false}},
      {"overprint on a canvas", true, overprint, {false, true, true, false, false, false}},
      {"soft mask", false, masked, {false, false, false, false, true, false}},
      {"soft mask on a canvas", true, masked, {false, false, false, true, true, true}},
  };
  for (const Case& c : cases) {
    // A new surface for each case, so nothing one case leaves behind can decide the next.
    Surface s(c.canvas);
    const PaintSnapshots p =
        take_paint_snapshots(s.renderer, s.pixmap, c.state, PaintSide::kFill, *doc);
    const std::array<bool, 6> got{p.recompositing.has_value(), p.overprint.has_value(),
                                  p.native_canvas.has_value(), p.converted_canvas.has_value(),
                                  p.soft_mask.has_value(),     p.soft_mask_lanes.has_value()};
    EXPECT_EQ(got, c.slots) << c.what;
  }
}

TEST(Press, OverprintModeOneKeepsZeroChannels) {
  auto doc = doc_of("");
  const PdfObject resources;
  for (const bool opm : {true, false}) {
    Surface s(true);
    // Both pixels start as full cyan. The paint is pure magenta, so its zero cyan is the channel
    // that the overprint mode decides: kept at 255 in mode 1, written as 0 otherwise.
    s.renderer.surface->cmyk_canvas = {255, 0, 0, 0, 255, 0, 0, 0};
    GraphicsState state;
    state.fill_color_space = "DeviceCMYK";
    state.fill_cmyk = std::array<float, 4>{0, 1, 0, 0};
    state.fill_overprint = true;
    state.overprint_mode = opm;
    PaintSnapshots snaps =
        take_paint_snapshots(s.renderer, s.pixmap, state, PaintSide::kFill, *doc);
    // Coverage holds one byte for each pixel of its box: the first pixel is fully painted, the
    // second not at all.
    const PaintCoverage coverage{PixelBox{0, 0, 2, 1}, {255, 0}};
    const PaintContext ctx{state, *doc, resources, 0, Matrix::identity(), PaintSide::kFill};
    // The snapshots are moved in, so each finish needs its own set, taken before the canvas
    // changes.
    ASSERT_TRUE(finish_paint(s.renderer, s.pixmap, std::move(snaps), coverage, ctx).ok());
    const auto& cv = s.renderer.surface->cmyk_canvas;
    const std::vector<std::uint8_t> first(cv.begin(), cv.begin() + 4);
    EXPECT_EQ(first, (opm ? std::vector<std::uint8_t>{255, 255, 0, 0}
                          : std::vector<std::uint8_t>{0, 255, 0, 0}));
    EXPECT_EQ(cv[4], 255) << "an uncovered pixel keeps its inks";
  }
}

TEST(Press, SpotOverprintAddsItsProcessEquivalent) {
  auto doc = doc_of("");
  const PdfObject resources;
  Surface s(true, 1);
  s.renderer.surface->cmyk_canvas = {255, 0, 0, 0, 0, 0, 0, 0};
  GraphicsState state;
  state.fill_color_space = "Spot";
  // The process equivalent expected below is the complement of this colour: (0, 0.5, 1, 0), or 0,
  // 128, 255, 0 in bytes. It is not scaled by the 0.5 tint, which shows only in the lane, as 128.
  state.fill_rgb = {1, 0.5f, 0};
  state.fill_spot_inks = {{"Ink0", 0.5f}};
  state.fill_overprint = true;
  PaintSnapshots snaps = take_paint_snapshots(s.renderer, s.pixmap, state, PaintSide::kFill, *doc);
  const PaintCoverage coverage{PixelBox{0, 0, 2, 1}, {255, 255}};
  const PaintContext ctx{state, *doc, resources, 0, Matrix::identity(), PaintSide::kFill};
  ASSERT_TRUE(finish_paint(s.renderer, s.pixmap, std::move(snaps), coverage, ctx).ok());
  const auto& cv = s.renderer.surface->cmyk_canvas;
  // The first pixel keeps its 255 cyan because the equivalent has none to add; the second shows
  // the equivalent alone.
  EXPECT_EQ(cv, (std::vector<std::uint8_t>{255, 128, 255, 0, 0, 128, 255, 0}));
  EXPECT_EQ(s.renderer.surface->spot_lanes, (std::vector<std::uint8_t>{128, 128}))
      << "the tint goes to its lane";
}

TEST(Press, ConvertedPaintWithoutMaskMovesChangedPixelsByAlpha) {
  auto doc = doc_of("");
  const PdfObject resources;
  Surface s(true);
  GraphicsState state = rgb_fill(1, 1, 1);
  state.fill_alpha = 0.25f;
  s.renderer.surface->cmyk_canvas = {0, 0, 0, 0, 40, 40, 40, 40};
  PaintSnapshots snaps = take_paint_snapshots(s.renderer, s.pixmap, state, PaintSide::kFill, *doc);
  ASSERT_TRUE(snaps.converted_canvas);
  // The paint changed pixel 0 only; its CMYK is (0, 0, 0, 0).
  s.pixmap.bytes()[0] = 200;
  // Set after the snapshot, so it differs from the zeros stored there. The expected 150 is 200 ·
  // 0.75 + 0 · 0.25, which starts from the canvas as it stands now; starting from the snapshot
  // would give 0. The second pixel would drop from 40 to 30 if it were blended too.
  s.renderer.surface->cmyk_canvas = {200, 200, 200, 200, 40, 40, 40, 40};
  const PaintContext ctx{state, *doc, resources, 0, Matrix::identity(), PaintSide::kFill};
  // No coverage is passed, so the painted pixels have to be found by comparing the pixmap with its
  // snapshot: byte 0 went from 255 to 200.
  ASSERT_TRUE(finish_paint(s.renderer, s.pixmap, std::move(snaps), std::nullopt, ctx).ok());
  EXPECT_EQ(s.renderer.surface->cmyk_canvas,
            (std::vector<std::uint8_t>{150, 150, 150, 150, 40, 40, 40, 40}));
}

TEST(Press, DeviceNColorantsAndProcessInks) {
  auto doc = doc_of("");
  // Makes a DeviceN space from its colorant names and its /Process dictionary. The array holds
  // only direct objects, so it stays usable after the document it was read from is gone, and the
  // tests can pass `*doc` with it.
  auto space = [](const std::string& names, const std::string& process) {
    std::vector<PdfObject> items{PdfObject::name("DeviceN")};
    auto parsed = from_bytes(testing::objects_pdf(
        {{3, "[/DeviceN " + names +
                 " /DeviceCMYK << /FunctionType 2 /Domain [0 1] >> << /Process " + process +
                 " >>]"}}));
    EXPECT_TRUE(parsed.ok());
    auto o = load_object(**parsed, 3, 0);
    EXPECT_TRUE(o.ok());
    return std::move(o).value();
  };
  const PdfObject two = space("[/Cyan /Magenta /Spot1]",
                              "<< /ColorSpace /DeviceCMYK /Components [/Cyan /Magenta] >>");
  const std::vector<float> v{0.2f, 0.4f, 1};
  EXPECT_FALSE(device_n_process_cmyk(two, v, *doc).has_value()) << "two values for the CMYK row";
  // Cyan and Magenta are listed as process components, which leaves Spot1 as the only spot ink,
  // with the third value as its tint.
  const auto inks = colour_spot_inks(two, v, *doc);
  ASSERT_EQ(inks.size(), 1u);
  EXPECT_EQ(inks[0].ink, "Spot1");
  EXPECT_EQ(inks[0].tint, 1);
  const PdfObject four =
      space("[/Cyan /Magenta /Yellow /Black /Spot1]",
            "<< /ColorSpace /DeviceCMYK /Components [/Cyan /Magenta /Yellow /Black] >>");
  const std::vector<float> w{0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
  // The fifth value belongs to Spot1 and has no part in the process colour.
  EXPECT_EQ(device_n_process_cmyk(four, w, *doc), (std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.4f}));
  const PdfObject rgb = space("[/R /G /B]", "<< /ColorSpace /DeviceRGB /Components [/R /G /B] >>");
  const std::vector<float> u{1, 0.5f, 0};
  // RGB components are turned into inks by complement with no black: (1, 0.5, 0) gives (0, 0.5, 1,
  // 0).
  EXPECT_EQ(device_n_process_cmyk(rgb, u, *doc), (std::array<float, 4>{0, 0.5f, 1, 0}));
  // Not damage: an ink the colour space does not name has no process
  // colour (nothing is answered, checked); the warning names the ink.
  testing::CaptureSink sink(LogLevel::kWarn);
  const PdfObject orange =
      space("[/Cyan /Spot1]", "<< /ColorSpace /DeviceCMYK /Components [/Orange] >>");
  EXPECT_FALSE(device_n_process_cmyk(orange, v, *doc).has_value());
  EXPECT_EQ(sink.count("DeviceN /Process /Components entry \"Orange\" is not present in /Names"),
            1);
  EXPECT_EQ(colour_spot_inks(orange, v, *doc).size(), 2u) << "Cyan counts as a spot ink";
  // None marks nothing and All means every ink, so neither is an ink of its own. Gold has no tint
  // in the empty list and gets full strength.
  EXPECT_EQ(collect_spot_inks({"None", "All", "Gold"}, {}),
            (std::vector<SpotInkValue>{{"Gold", 1.0f}}));
}

// The mask group paints black ink, a plain native paint that would write the
// canvas; the masked page paint itself writes none, so the page's canvas
// stays empty.
TEST(Press, MaskGroupPaintsLeaveThePageCanvas) {
  testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(3,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 4 2] /Contents 4 0 R /Resources << /ExtGState "
        "<< /M 5 0 R "
        ">> >> >>");
  // The graphics state with the mask has to be set before the fill, or the fill would be an
  // ordinary CMYK paint that writes cyan to the canvas.
  const std::string page = "/M gs 1 0 0 0 k 0 0 4 2 re f";
  b.obj(4, "<< /Length " + std::to_string(page.size()) + " >>\nstream\n" + page + "\nendstream");
  // An /Alpha mask reads the group's opacity, not its colour. The black fill covers the whole box,
  // so the mask hides nothing, and an empty canvas cannot be put down to a hidden page paint.
  b.obj(5, "<< /SMask << /S /Alpha /G 6 0 R >> >>");
  const std::string group = "0 0 0 1 k 0 0 4 2 re f";
  b.obj(6, "<< /Subtype /Form /BBox [0 0 4 2] /Group << /S /Transparency >> /Length " +
               std::to_string(group.size()) + " >>\nstream\n" + group + "\nendstream");
  auto doc = from_bytes(b.finish());
  ASSERT_TRUE(doc.ok());
  RenderOptions o;
  // At 72 dpi a point is a pixel, so the page is 4 × 2 pixels and the canvas 32 bytes.
  o.dpi = 72;
  o.format = RenderFormat::kRgba;
  PageRenderer renderer(o);
  ASSERT_TRUE(render_page(renderer, 0, **doc).ok());
  // Without a canvas the loop below would have no pixels to compare and the test would pass having
  // checked nothing.
  ASSERT_TRUE(renderer.surface && renderer.surface->has_canvas());
  const auto& cv = renderer.surface->cmyk_canvas;
  for (std::size_t at = 0; at < cv.size(); at += 4) {
    // Compared a whole pixel at a time, so a failure shows which paint leaked: black from the
    // group as 0, 0, 0, 255, cyan from the page as 255, 0, 0, 0.
    EXPECT_EQ((std::vector<std::uint8_t>(cv.begin() + static_cast<std::ptrdiff_t>(at),
                                         cv.begin() + static_cast<std::ptrdiff_t>(at + 4))),
              (std::vector<std::uint8_t>{0, 0, 0, 0}))
        << "pixel " << at / 4;
  }
}

}  // namespace
}  // namespace vostrel::pdf
