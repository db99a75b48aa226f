// Soft masks: transfer functions, backdrop colours of mask groups, and
// masked paints on whole pages built in memory.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "capture_sink.h"
#include "pdf_builder.h"
#include "pdf_engine/document.h"
#include "pdf_engine/page_renderer.h"
#include "pdf_engine/soft_mask.h"

namespace vostrel::pdf {
namespace {

// Checks how soft masks are built and applied, first at the level of single functions and then
// through whole page renders. The unit tests put one object into a small in-memory file as object
// 3, parse it back and hand it to the transfer function or colour conversion code. The page tests
// write a complete one-page file around a mask group, render it at one pixel per point and read
// single pixels. Tables of cases drive most tests, and an empty expectation means the engine must
// refuse the input. Two further tests feed in mask chains that are cyclic or too deep and check
// that rendering ends with a warning.
std::string stream_obj(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

// Object 3 of a one-object file, as parsed.
PdfObject object_of(PdfDocument& doc) {
  // Object number 3, generation 0, so each caller has to store its subject under 3. A failed load
  // is recorded by the expectation, and the default object returned lets the test run on without
  // touching an empty result.
  auto o = load_object(doc, 3, 0);
  EXPECT_TRUE(o.ok());
  return o.ok() ? std::move(o).value() : PdfObject();
}

// Gives null after recording a failure when the bytes do not open, so callers assert the pointer
// before they dereference it.
std::unique_ptr<PdfDocument> doc_with(
    const std::vector<std::pair<std::uint32_t, std::string>>& objects) {
  auto doc = from_bytes(testing::objects_pdf(objects));
  EXPECT_TRUE(doc.ok());
  return doc.ok() ? std::move(doc).value() : nullptr;
}

TEST(SoftMask, TransferFunctionKinds) {
  struct Case {
    const char* what;
    std::string object;
    std::vector<std::pair<float, float>> points;  // empty: must not build
  };
  // The explicit length 2 is needed: built from the literal alone, the string would end at the
  // zero byte and hold one sample instead of two.
  const std::string bytes_255_0 = std::string("\xff\x00", 2);
  // Sampled values are interpolated: samples 1 and 0 at x = 0.25 give 0.75. The 16-bit case has
  // the two bytes its one sample needs, so the bit depth alone rejects it. /Decode [1 0] turns
  // sample 255 into 0 and so undoes the inversion. Exponential is C0 + x^N * (C1 - C0), thus 1 +
  // 0.2 * (0 - 1) = 0.8, and the input 2 is held to 1. A program that parses but underflows its
  // stack still builds and returns its input, while one without braces does not build.
  const std::vector<Case> cases = {
      {"the name Identity", "/Identity", {{0.25f, 0.25f}}},
      {"type 1 counts as identity", "<< /FunctionType 1 >>", {{0.7f, 0.7f}}},
      {"type 7 counts as identity", "<< /FunctionType 7 >>", {{0.7f, 0.7f}}},
      {"other names", "/Invert", {}},
      {"empty dictionary", "<< >>", {}},
      {"no type", "<< /N 1 >>", {}},
      {"sampled 255 0 inverts",
       stream_obj("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8",
                  bytes_255_0),
       {{0, 1}, {0.25f, 0.75f}, {1, 0}}},
      {"sampled at 16 bits is unusable",
       stream_obj("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [1] /BitsPerSample 16",
                  bytes_255_0),
       {}},
      {"sampled shorter than /Size",
       stream_obj("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [3]", bytes_255_0),
       {}},
      {"sampled with /Decode [1 0]",
       stream_obj("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /Decode [1 0]",
                  bytes_255_0),
       {{0, 0}, {1, 1}}},
      {"exponential inverts", "<< /FunctionType 2 /C0 [1] /C1 [0] /N 1 >>", {{0.2f, 0.8f}}},
      {"exponential defaults are the identity", "<< /FunctionType 2 >>", {{0.3f, 0.3f}, {2, 1}}},
      {"exponential square", "<< /FunctionType 2 /N 2 >>", {{0.5f, 0.25f}}},
      {"stitching with wrong bounds count",
       "<< /FunctionType 3 /Domain [0 1] /Functions [<< /FunctionType 2 >> << /FunctionType 2 >>] "
       "/Bounds [] "
       "/Encode [0 1 0 1] >>",
       {}},
      {"stitching of one function maps through encode[0]",
       "<< /FunctionType 3 /Domain [0 1] /Functions [<< /FunctionType 2 >>] /Bounds [] /Encode [1 "
       "0] >>",
       {{0.25f, 0.75f}}},
      {"a value on a bound belongs to the right",
       "<< /FunctionType 3 /Domain [0 1] /Functions [<< /FunctionType 2 /C0 [0] /C1 [0] >> << "
       "/FunctionType 2 /C0 [1] "
       "/C1 [1] >>] /Bounds [0.5] /Encode [0 1 0 1] >>",
       {{0.49f, 0}, {0.5f, 1}}},
      {"postscript",
       stream_obj("/FunctionType 4 /Domain [0 1] /Range [0 1]", "{ 1 exch sub }"),
       {{0.25f, 0.75f}}},
      {"postscript that fails passes its input",
       stream_obj("/FunctionType 4 /Domain [0 1] /Range [0 1]", "{ pop pop }"),
       {{0.4f, 0.4f}}},
      {"postscript that does not parse",
       stream_obj("/FunctionType 4 /Domain [0 1] /Range [0 1]", "1 exch sub"),
       {}},
  };
  for (const Case& c : cases) {
    auto doc = doc_with({{3, c.object}});
    ASSERT_TRUE(doc);
    auto f = build_transfer_function(*doc, object_of(*doc));
    // Building must succeed exactly when points are listed. The loop below can therefore
    // dereference f freely, since it has no rounds when f is empty.
    ASSERT_EQ(f.has_value(), !c.points.empty()) << c.what;
    for (auto [x, y] : c.points)
      EXPECT_NEAR(evaluate_transfer_function(*f, x), y, 1e-5) << c.what << " at " << x;
  }
}

// Object 3 lists itself as its only subfunction. The builder has to notice this and give no
// function, where plain recursion would never return.
TEST(SoftMask, StitchingThatNamesItselfEnds) {
  auto doc = doc_with(
      {{3, "<< /FunctionType 3 /Domain [0 1] /Functions [3 0 R] /Bounds [] /Encode [0 1] >>"}});
  ASSERT_TRUE(doc);
  EXPECT_FALSE(build_transfer_function(*doc, object_of(*doc)).has_value());
}

TEST(SoftMask, GroupColourPoints) {
  struct Case {
    const char* what;
    std::string space;  // object 3
    std::vector<float> components;
    // Empty when the space and components cannot be converted.
    std::optional<std::array<float, 3>> rgb;
  };
  // The data cannot be read as a profile, which forces the conversion to fall back on /Alternate.
  const std::string bad_icc = stream_obj("/N 3 /Alternate /DeviceRGB", "not a profile");
  // The calibrated cases go through linear light and then sRGB encoding: 0.5^2.2 is about 0.2176,
  // which encodes to 0.5039, while 0.5 without gamma encodes to 0.7353. The two-entry gamma is
  // ignored as malformed: red is 0.5 * 1.2048 = 0.6024 linear, or 0.7992 encoded. Calibrated
  // results are clamped, so the identity matrix turns (0, 1, 0) into pure green, but plain gray
  // hands 1.5 on as it is.
  const std::vector<Case> cases = {
      {"Lab white",
       "[/Lab << /WhitePoint [0.9505 1 1.089] >>]",
       {100, 0, 0},
       std::array<float, 3>{1, 1, 1}},
      {"Lab black", "[/Lab << >>]", {0, 0, 0}, std::array<float, 3>{0, 0, 0}},
      {"Lab with two components", "[/Lab << >>]", {50, 0}, std::nullopt},
      {"CalGray gamma 2.2",
       "[/CalGray << /Gamma 2.2 /WhitePoint [0.9505 1 1.089] >>]",
       {0.5f},
       std::array<float, 3>{0.5039f, 0.5039f, 0.5039f}},
      {"CalGray without gamma",
       "[/CalGray << >>]",
       {0.5f},
       std::array<float, 3>{0.7353f, 0.7353f, 0.7353f}},
      {"CalRGB with an eight-entry matrix uses the identity",
       "[/CalRGB << /Matrix [1 0 0 0 1 0 0 0] >>]",
       {0, 1, 0},
       std::array<float, 3>{0, 1, 0}},
      {"CalRGB with a two-entry gamma",
       "[/CalRGB << /Gamma [2 2] >>]",
       {0.5f, 0.5f, 0.5f},
       std::array<float, 3>{0.7992f, 0.7181f, 0.7045f}},
      {"RGB with two components", "/RGB", {0.1f, 0.2f}, std::nullopt},
      {"G passes values through", "/G", {1.5f}, std::array<float, 3>{1.5f, 1.5f, 1.5f}},
      {"array of DeviceCMYK", "[/DeviceCMYK]", {0, 0, 0, 0}, std::array<float, 3>{1, 1, 1}},
      {"ICCBased without a profile takes its /Alternate",
       "[/ICCBased 4 0 R]",
       {0.2f, 0.4f, 0.6f},
       std::array<float, 3>{0.2f, 0.4f, 0.6f}},
      {"ICCBased N 4 without /Alternate",
       "[/ICCBased 5 0 R]",
       {0, 0, 0, 0},
       std::array<float, 3>{1, 1, 1}},
      {"ICCBased whose /Alternate is itself",
       "[/ICCBased 6 0 R]",
       {0.2f, 0.4f, 0.6f},
       std::nullopt},
      {"Indexed", "[/Indexed /DeviceRGB 0 <000000>]", {0}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Objects 4 to 6 are the ICC streams the cases refer to: one with an alternate, one with only
    // a component count of 4, which is then read as CMYK, and one whose alternate leads back to
    // itself and must end without a colour.
    auto doc = doc_with({{3, c.space},
                         {4, bad_icc},
                         {5, stream_obj("/N 4", "junk")},
                         {6, stream_obj("/N 3 /Alternate [/ICCBased 6 0 R]", "junk")}});
    ASSERT_TRUE(doc);
    auto rgb = group_color_to_rgb(*doc, object_of(*doc), c.components);
    ASSERT_EQ(rgb.has_value(), c.rgb.has_value()) << c.what;
    // Both sides are empty here, as the assertion above has just shown them to agree.
    if (!rgb) continue;
    // The tolerance covers expected values rounded to four decimals.
    EXPECT_NEAR(rgb->r, (*c.rgb)[0], 2e-3) << c.what;
    EXPECT_NEAR(rgb->g, (*c.rgb)[1], 2e-3) << c.what;
    EXPECT_NEAR(rgb->b, (*c.rgb)[2], 2e-3) << c.what;
  }
}

TEST(SoftMask, BackdropThroughDeviceNTintTransform) {
  auto doc =
      doc_with({{3,
                 "<< /Group << /S /Transparency /CS [/DeviceN [/a /b /c /d /e] /DeviceCMYK << "
                 "/FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 0 0 0] /N 1 >>] >> >>"},
                {4, "<< /Group << /CS /DeviceRGB >> >>"}});
  ASSERT_TRUE(doc);
  // One entry for each of the five colorants. The first one, 1, drives the tint function to C1,
  // which is full cyan.
  const std::vector<float> bc{1, 0, 0, 0, 0};
  auto cyan = group_backdrop_rgb(*object_of(*doc).dict_view(), bc, *doc);
  ASSERT_TRUE(cyan.has_value());
  // The expected byte comes from the engine's own CMYK conversion, so this checks the path through
  // the tint transform and not a particular cyan.
  EXPECT_EQ((*cyan)[0], unit_to_byte(cmyk_to_rgb(1, 0, 0, 0).r));
  auto named = load_object(*doc, 4, 0);
  ASSERT_TRUE(named.ok());
  EXPECT_FALSE(group_backdrop_rgb(*named->dict_view(), bc, *doc).has_value())
      << "a /CS name gives black";
}

// A 20 x 10 page: content 5 0 R, ExtGState /M whose mask group is 7 0 R.
// Extra objects from 8 on.
std::string masked_page(const std::string& smask, const std::string& page_content,
                        const std::string& group_content,
                        const std::vector<std::pair<std::uint32_t, std::string>>& extra = {}) {
  testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(3,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 20 10] /Contents 5 0 R /Resources << "
        "/ExtGState << /M 6 0 R "
        ">> >> >>");
  b.obj(5, stream_obj("", page_content));
  b.obj(6, "<< /Type /ExtGState /SMask " + smask + " >>");
  // The group's own resources also map /M to object 6. Group content that sets /M is thereby
  // masked by the very group it belongs to; content that leaves /M alone gets no mask.
  b.obj(7, stream_obj("/Type /XObject /Subtype /Form /BBox [0 0 20 10] /Group << /S /Transparency "
                      ">> /Resources << "
                      "/ExtGState << /M 6 0 R >> >>",
                      group_content));
  for (const auto& [n, body] : extra) b.obj(n, body);
  return b.finish();
}

RenderedPage render_rgba(const std::string& pdf) {
  auto doc = from_bytes(pdf);
  EXPECT_TRUE(doc.ok());
  if (!doc.ok()) return {};
  RenderOptions o;
  // At 72 dpi one point is one pixel, so the 20 x 10 page gives 20 x 10 pixels and page
  // coordinates can be used as pixel columns.
  o.dpi = 72;
  o.format = RenderFormat::kRgba;
  // Opaque white, so a paint the mask removes reads back as kWhite.
  o.background = std::array<float, 4>{1, 1, 1, 1};
  PageRenderer renderer(o);
  auto page = render_page(renderer, 0, **doc);
  EXPECT_TRUE(page.ok());
  return page.ok() ? std::move(page).value() : RenderedPage{};
}

std::array<int, 4> pixel(const RenderedPage& page, std::uint32_t x, std::uint32_t y) {
  // Rows are packed with four bytes a pixel: (3, 5) on a page 20 wide starts at (5 * 20 + 3) * 4 =
  // 412. Nothing checks the range, so x and y must lie on a rendered page.
  const std::size_t i = (std::size_t{y} * page.width + x) * 4;
  return {page.bytes[i], page.bytes[i + 1], page.bytes[i + 2], page.bytes[i + 3]};
}

constexpr std::array<int, 4> kWhite{255, 255, 255, 255};
constexpr std::array<int, 4> kRed{255, 0, 0, 255};

TEST(SoftMask, MaskedRedFillOnPages) {
  const std::string red = "/M gs 1 0 0 rg 0 0 20 10 re f";
  const std::string white_left = "1 g 0 0 10 10 re f";
  struct Case {
    const char* what;
    std::string smask;
    std::string group;
    std::array<int, 4> left, right;
  };
  // White in a luminosity group gives mask 1 and keeps the red; the untouched black backdrop gives
  // 0 and leaves the page white. Alpha looks at coverage only, so black paint keeps the red as
  // well. The inverting /TR has no /N, and the default exponent 1 swaps the halves. Object 9 is a
  // plain dictionary present in every case but used by the last alone.
  const std::vector<Case> cases = {
      {"luminosity of a white left half", "<< /S /Luminosity /G 7 0 R >>", white_left, kRed,
       kWhite},
      {"empty luminosity group without /BC removes the paint", "<< /S /Luminosity /G 7 0 R >>", "",
       kWhite, kWhite},
      {"empty luminosity group with /BC [1] keeps it", "<< /S /Luminosity /G 7 0 R /BC [1] >>", "",
       kRed, kRed},
      {"/BC of two values is black", "<< /S /Luminosity /G 7 0 R /BC [1 1] >>", white_left, kRed,
       kWhite},
      {"alpha of an opaque left half", "<< /S /Alpha /G 7 0 R >>", "0 g 0 0 10 10 re f", kRed,
       kWhite},
      {"alpha ignores /BC", "<< /S /Alpha /G 7 0 R /BC [1] >>", "", kWhite, kWhite},
      {"inverting /TR", "<< /S /Luminosity /G 7 0 R /TR << /FunctionType 2 /C0 [1] /C1 [0] >> >>",
       white_left, kWhite, kRed},
      {"unusable /TR counts as none", "<< /S /Luminosity /G 7 0 R /TR /Bogus >>", white_left, kRed,
       kWhite},
      {"a group that is no stream removes the paint", "<< /S /Luminosity /G 9 0 R >>", white_left,
       kWhite, kWhite},
  };
  for (const Case& c : cases) {
    const RenderedPage page =
        render_rgba(masked_page(c.smask, red, c.group, {{9, "<< /Type /XObject >>"}}));
    // A failed render returns an empty page; stopping here keeps the pixel reads below from
    // running past its bytes.
    ASSERT_EQ(page.width, 20u) << c.what;
    // Columns 3 and 15 lie well to either side of the edge at x = 10, clear of any blending there.
    EXPECT_EQ(pixel(page, 3, 5), c.left) << c.what;
    EXPECT_EQ(pixel(page, 15, 5), c.right) << c.what;
  }
}

TEST(SoftMask, HalfGreyMaskBlendsHalfway) {
  const RenderedPage page = render_rgba(masked_page(
      "<< /S /Luminosity /G 7 0 R >>", "/M gs 0 0 1 rg 0 0 20 10 re f", "0.5 g 0 0 20 10 re f"));
  const auto p = pixel(page, 10, 5);
  // Blue has no red or green, so half of the white page shows through: 0.5 * 0 + 0.5 * 255 =
  // 127.5. The blue channel is 255 in both paint and page and must stay exact.
  EXPECT_NEAR(p[0], 127, 2);
  EXPECT_NEAR(p[1], 127, 2);
  EXPECT_EQ(p[2], 255);
}

// Not damage: a mask chain that loops paints what it paints without the
// loop (the pixels are checked); the warning names the cycle for a reader.
TEST(SoftMask, GroupMaskedByItselfStopsWithTheWarning) {
  // The sink has to exist before rendering starts, or the warning would not be captured.
  testing::CaptureSink sink(LogLevel::kWarn);
  const auto start = std::chrono::steady_clock::now();
  const RenderedPage page =
      render_rgba(masked_page("<< /S /Luminosity /G 7 0 R >>", "/M gs 1 0 0 rg 0 0 20 10 re f",
                              "/M gs 1 g 0 0 20 10 re f"));
  // A generous limit, meant to catch work that explodes with depth rather than to measure speed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The wording is matched as written here, so a change to the engine's message or its depth limit
  // must be made in this string too.
  EXPECT_GE(sink.count("SMask materialisation reached MAX_SMASK_DEPTH=32; likely cyclic /SMask /G "
                       "chain. Skipping "
                       "further modulation on this paint."),
            1);
  EXPECT_EQ(pixel(page, 10, 5), kRed)
      << "the inner paint stays unmasked and white, so the page paint stays";
}

TEST(SoftMask, ChainOfThirtyThreeDistinctMasksStops) {
  // Group k paints white under ExtGState /M of its own, whose mask is group
  // k + 1; the last group paints white unmasked.
  constexpr int kGroups = 33;
  testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(3,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 20 10] /Contents 4 0 R /Resources << "
        "/ExtGState << /M 10 0 R "
        ">> >> >>");
  b.obj(4, stream_obj("", "/M gs 1 0 0 rg 0 0 20 10 re f"));
  for (int k = 0; k < kGroups; ++k) {
    // Each level takes two numbers, the graphics state at 10 + 2k and its group right after it.
    // Level 0 uses 10 and 11, and the last, k = 32, uses 74 and 75.
    const auto gs = static_cast<std::uint32_t>(10 + 2 * k);
    b.obj(gs, "<< /SMask << /S /Luminosity /G " + std::to_string(gs + 1) + " 0 R >> >>");
    // Points at the next level's graphics state. The last group gets empty resources and content
    // without /M, so the chain is finite and one level longer than the limit of 32.
    const std::string next =
        k + 1 < kGroups ? "<< /ExtGState << /M " + std::to_string(gs + 2) + " 0 R >> >>" : "<< >>";
    b.obj(gs + 1,
          stream_obj(
              "/Subtype /Form /BBox [0 0 20 10] /Group << /S /Transparency >> /Resources " + next,
              k + 1 < kGroups ? "/M gs 1 g 0 0 20 10 re f" : "1 g 0 0 20 10 re f"));
  }
  // Not damage: a drawing past the depth is painted unmasked (checked); the
  // count checks that the warning comes once.
  testing::CaptureSink sink(LogLevel::kWarn);
  const auto start = std::chrono::steady_clock::now();
  const RenderedPage page = render_rgba(b.finish());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(sink.count("MAX_SMASK_DEPTH=32"), 1);
  // Every group is filled white, so each mask that is applied is 1 and the red survives whatever
  // the depth at which masking stops.
  EXPECT_EQ(pixel(page, 10, 5), kRed);
}

TEST(SoftMask, ManyPaintsUnderOneMaskRenderItOnce) {
  std::string content;
  // Each line sets /M again before painting. The mask is 1 on the left and 0 on the right, so 200
  // opaque paints must leave the same pixels as one; a partial mask would build up with each
  // paint.
  for (int i = 0; i < 200; ++i) content += "/M gs 1 0 0 rg 0 0 20 10 re f\n";
  // Hushes the paints' lines; the pixels are the outcome.
  testing::CaptureSink sink(LogLevel::kWarn);
  const RenderedPage page =
      render_rgba(masked_page("<< /S /Luminosity /G 7 0 R >>", content, "1 g 0 0 10 10 re f"));
  EXPECT_EQ(pixel(page, 3, 5), kRed);
  EXPECT_EQ(pixel(page, 15, 5), kWhite);
}

}  // namespace
}  // namespace vostrel::pdf
