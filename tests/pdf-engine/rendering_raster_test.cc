// Raster arithmetic of the painters: resampler taps and edges, the
// non-separable blend points, tiling-cell helpers and image mask rules, each
// against hand-computed values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "pdf_engine/blend.h"
#include "pdf_engine/image_raster.h"
#include "pdf_engine/parser.h"
#include "pdf_engine/resample.h"
#include "pdf_engine/tiling_cell.h"

namespace vostrel::pdf {
namespace {

using Bytes = std::vector<std::uint8_t>;
// Fixed-point 1.0. The literal weights below, such as 12288 + 4096, add up to 16384, so they hold
// only while kResampleWeightBits is 14; the entries written with kOne follow a change by
// themselves.
constexpr std::int32_t kOne = std::int32_t{1} << kResampleWeightBits;

// A parse failure is recorded with the offending text but does not stop the test, which goes on
// with a default PdfObject.
PdfObject obj(const std::string& text) {
  auto r = parse_object(text);
  const auto* ok = parsed_ok(r);
  EXPECT_NE(ok, nullptr) << text;
  return ok ? ok->value : PdfObject();
}

// The count is in pixels, not bytes: 15 pixels of a four-byte value give 60 bytes.
Bytes solid(std::uint32_t pixels, Bytes pixel) {
  Bytes out;
  for (std::uint32_t i = 0; i < pixels; ++i) out.insert(out.end(), pixel.begin(), pixel.end());
  return out;
}

// Alpha is the fourth byte of each pixel, so the walk starts at offset 3 and steps by 4. This lets
// the mask tests compare one number per pixel.
Bytes alphas(const Bytes& rgba) {
  Bytes out;
  for (std::size_t i = 3; i < rgba.size(); i += 4) out.push_back(rgba[i]);
  return out;
}

// --- resampler ---

struct TapCase {
  // `index` picks the destination sample to look at; weights[k] belongs to source sample first +
  // k.
  std::uint32_t source, destination, index, first;
  std::vector<std::int32_t> weights;
};

TEST(Resample, TapTable) {
  // For 4 to 2, destination 0 is centred at source position 1.0. The sample centres 0.5, 1.5 and
  // 2.5 lie 0.5, 0.5 and 1.5 away, which a tent of radius 2 weighs 0.75, 0.75 and 0.25. Divided by
  // their sum 1.75 and scaled by 16384 they round to 7022, 7022 and 2341, one too many, so the
  // first largest drops to 7021.
  const TapCase cases[] = {
      {5, 5, 2, 2, {kOne}},                 // same size: the sample itself
      {2, 1, 0, 0, {kOne / 2, kOne / 2}},   // halving averages the pair
      {4, 2, 0, 0, {7021, 7022, 2341}},     // tent of 0.75 0.75 0.25, cut at the left edge
      {4, 2, 1, 1, {2341, 7021, 7022}},     // its mirror; the first largest weight takes the rounding
      {1, 3, 1, 0, {kOne}},                 // enlarging one sample repeats it
      {2, 4, 0, 0, {kOne}},                 // centre 0.25 before sample 0's centre: edge clamps
      {2, 4, 1, 0, {12288, 4096}},          // centre 0.75: 0.75 and 0.25
  };
  for (const TapCase& c : cases) {
    const auto taps = triangle_taps(c.source, c.destination);
    // Fatal on purpose: the next lines index the table with c.index.
    ASSERT_EQ(taps.size(), c.destination);
    EXPECT_EQ(taps[c.index].first, c.first) << c.source << "->" << c.destination << " #" << c.index;
    EXPECT_EQ(taps[c.index].weights, c.weights) << c.source << "->" << c.destination << " #" << c.index;
  }
  EXPECT_TRUE(triangle_taps(0, 3).empty());
  EXPECT_TRUE(triangle_taps(3, 0).empty());
}

// An exact sum keeps flat colours from drifting, and first + size within the source keeps a
// resampler that trusts the taps inside its input. The size pairs cover strong and slight changes
// both ways, plus the single-sample extremes.
TEST(Resample, EveryTapSumsToOneAndStaysInsideTheSource) {
  for (const auto& [s, d] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {1000, 7}, {7, 1000}, {999, 1000}, {1000, 999}, {3, 2}, {1, 1}, {4096, 1}}) {
    for (const ResampleTap& tap : triangle_taps(s, d)) {
      EXPECT_EQ(std::accumulate(tap.weights.begin(), tap.weights.end(), 0), kOne) << s << "->" << d;
      EXPECT_LE(tap.first + tap.weights.size(), s) << s << "->" << d;
      // Samples at the very rim of the tent must be left out rather than stored with weight zero.
      for (const std::int32_t w : tap.weights) EXPECT_GT(w, 0);
    }
  }
  // Reducing by 5 reaches every source sample: no sample is skipped.
  std::vector<bool> seen(1000);
  for (const ResampleTap& tap : triangle_taps(1000, 200)) {
    for (std::size_t k = 0; k < tap.weights.size(); ++k) seen[tap.first + k] = true;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0);
}

TEST(Resample, ValuesAndFailures) {
  // Each channel averages the two pixels: (0 + 200) / 2 = 100, and for alpha (40 + 255) / 2 =
  // 147.5, which rounds up to 148.
  const auto half = resample_triangle(Bytes{0, 10, 20, 40, 200, 110, 220, 255}, 2, 1, 1, 1);
  ASSERT_TRUE(half);
  EXPECT_EQ(*half, (Bytes{100, 60, 120, 148}));
  // A flat raster stays flat at every size.
  const Bytes flat = solid(37 * 11, {9, 80, 200, 255});
  const auto flat_out = resample_triangle(flat, 37, 11, 5, 3);
  ASSERT_TRUE(flat_out);
  EXPECT_EQ(*flat_out, solid(15, {9, 80, 200, 255}));

  EXPECT_FALSE(resample_triangle(Bytes(15), 2, 2, 1, 1));  // one byte short
  EXPECT_FALSE(resample_triangle(Bytes(16), 2, 2, 0, 1));
  // The empty buffer has exactly the length 0x0 calls for, so it is the zero size that must be
  // refused, not a length mismatch.
  EXPECT_FALSE(resample_triangle(Bytes{}, 0, 0, 1, 1));
  // The one-pixel input is valid; only the output, 70000 · 70000 · 4 = 19.6 billion bytes, can
  // cause the refusal.
  EXPECT_FALSE(resample_triangle(Bytes(4), 1, 1, 70000, 70000));  // result past the byte cap
}

// A colour byte above its alpha is not a valid premultiplied pixel. The order survives when all
// four channels go through the same positive weights and the same rounding, so a change that
// treats alpha differently shows up here. The fixed seed repeats the same raster in each run.
TEST(Resample, PremultipliedInputStaysPremultiplied) {
  std::mt19937 rng(7);
  Bytes raster(4 * 31 * 17);
  for (std::size_t p = 0; p < raster.size(); p += 4) {
    const auto a = static_cast<std::uint8_t>(rng() % 256);
    raster[p + 3] = a;
    // The modulus a + 1 draws from 0 to a inclusive, so colours equal to their alpha, the tightest
    // case, occur too.
    for (int c = 0; c < 3; ++c) raster[p + c] = static_cast<std::uint8_t>(a == 0 ? 0 : rng() % (a + 1u));
  }
  for (const auto& [w, h] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{7, 5}, {30, 16}, {1, 1}}) {
    const auto out = resample_triangle(raster, 31, 17, w, h);
    ASSERT_TRUE(out);
    for (std::size_t p = 0; p < out->size(); p += 4) {
      for (int c = 0; c < 3; ++c) ASSERT_LE((*out)[p + c], (*out)[p + 3]) << "pixel " << p / 4;
    }
  }
}

// --- non-separable blends ---

struct BlendCase {
  const char* what;
  NonSeparableMode mode;
  // Premultiplied pixels, four bytes each. The blend works in place, so `expected` is what the
  // destination holds afterwards.
  Bytes destination, source, expected;
};

// Grey bytes reduced alone give every colour channel of the widened opaque
// raster reduced, and the same refusals.
TEST(Resample, GreyMatchesItsOpaqueColourForm) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  const std::uint32_t sw = 53, sh = 29;
  Bytes gray(std::size_t{sw} * sh), rgba(std::size_t{4} * sw * sh);
  for (std::size_t p = 0; p < gray.size(); ++p) {
    gray[p] = static_cast<std::uint8_t>(byte(rng));
    rgba[4 * p] = rgba[4 * p + 1] = rgba[4 * p + 2] = gray[p];
    rgba[4 * p + 3] = 255;
  }
  // The last size equals the source, so the unscaled path is compared as well as the reductions.
  for (const auto& [w, h] : {std::pair{7u, 5u}, std::pair{52u, 3u}, std::pair{1u, 1u}, std::pair{53u, 29u}}) {
    const auto g = resample_triangle_gray(gray, sw, sh, w, h);
    const auto c = resample_triangle(rgba, sw, sh, w, h);
    ASSERT_TRUE(g && c) << w << "x" << h;
    ASSERT_EQ(g->size(), std::size_t{w} * h);
    for (std::size_t p = 0; p < g->size(); ++p) {
      ASSERT_EQ((*c)[4 * p], (*g)[p]) << p;
      ASSERT_EQ((*c)[4 * p + 2], (*g)[p]) << p;
      ASSERT_EQ((*c)[4 * p + 3], 255) << p;
    }
  }
  EXPECT_FALSE(resample_triangle_gray(Bytes(3), 2, 2, 1, 1));
  // Refused where the four-byte raster would be, not at a quarter of it.
  EXPECT_FALSE(resample_triangle_gray(Bytes(1), 1, 1, 20000, 20000));
}

TEST(Blend, PointTable) {
  using M = NonSeparableMode;
  // Grey has no hue or saturation, so the Hue and Saturation rows collapse to a grey of the
  // backdrop's luminosity: red gives 0.3 · 255 = 76.5, stored as 77, and blue 0.11 · 255 = 28. In
  // the invalid row the alphas join as 100 + 50 - 100 · 50 / 255 = 130.4, and white premultiplied
  // by that is 130 in each channel.
  const BlendCase cases[] = {
      {"transparent source keeps destination", M::kHue, {1, 2, 3, 4}, {90, 90, 90, 0}, {1, 2, 3, 4}},
      {"over transparent: the source itself", M::kColor, {0, 0, 0, 0}, {128, 0, 64, 128}, {128, 0, 64, 128}},
      {"Luminosity white over black", M::kLuminosity, {0, 0, 0, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}},
      {"Hue of grey over red: red's luminosity", M::kHue, {255, 0, 0, 255}, {90, 90, 90, 255}, {77, 77, 77, 255}},
      {"Color of grey over blue", M::kColor, {0, 0, 255, 255}, {200, 200, 200, 255}, {28, 28, 28, 255}},
      {"Saturation of grey over red", M::kSaturation, {255, 0, 0, 255}, {10, 10, 10, 255}, {77, 77, 77, 255}},
      {"Luminosity black over white", M::kLuminosity, {255, 255, 255, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}},
      // Bytes above their alpha clamp to 1 on reading: both colours read white.
      {"invalid premultiplied input", M::kColor, {200, 200, 200, 100}, {255, 255, 255, 50},
       {130, 130, 130, 130}},
      // Half source over opaque backdrop: Cr = 0.5·B + 0.5·Cb; B = black's luminosity 0.
      {"half Luminosity", M::kLuminosity, {255, 255, 255, 255}, {0, 0, 0, 128}, {127, 127, 127, 255}},
  };
  for (const BlendCase& c : cases) {
    // The table is const and the blend overwrites its destination, hence the copy.
    Bytes d = c.destination;
    blend_nonseparable(d, c.source, c.mode, kRgbaOrder);
    EXPECT_EQ(d, c.expected) << c.what;
  }
}

TEST(Blend, ChannelOrderDecidesLuminosityWeights) {
  // The same bytes read as the pixmap's B, G, R, A are a blue backdrop.
  Bytes d{255, 0, 0, 255};
  // No order is passed, so the default applies. The first byte then counts as blue and the result
  // is 28, where the same bytes give 77 under kRgbaOrder in the table above.
  blend_nonseparable(d, Bytes{90, 90, 90, 255}, NonSeparableMode::kHue);
  EXPECT_EQ(d, (Bytes{28, 28, 28, 255}));
  // A shorter source leaves the rest of the destination alone.
  Bytes two{0, 0, 0, 255, 5, 6, 7, 8};
  blend_nonseparable(two, Bytes{255, 255, 255, 255}, NonSeparableMode::kLuminosity);
  EXPECT_EQ(two, (Bytes{255, 255, 255, 255, 5, 6, 7, 8}));
}

TEST(Blend, SetSaturationAndNames) {
  const struct {
    BlendColor in;
    float s;
    BlendColor out;
  } cases[] = {
      {{0.2f, 0.5f, 0.8f}, 0.3f, {0.0f, (0.5f - 0.2f) * 0.3f / (0.8f - 0.2f), 0.3f}},
      {{0.5f, 0.5f, 0.2f}, 0.4f, {0.4f, 0.4f, 0.0f}},  // middle tied with maximum ends at s
      {{0.2f, 0.2f, 0.8f}, 0.5f, {0.0f, 0.0f, 0.5f}},  // middle tied with minimum ends at 0
      {{0.6f, 0.6f, 0.6f}, 0.7f, {0.0f, 0.0f, 0.0f}},  // grey
  };
  // The comparison is exact, with no tolerance. The first row therefore spells out the middle
  // channel as a float expression, (0.5 - 0.2) · 0.3 / (0.8 - 0.2), about 0.15; rearranging it
  // could change the last bit.
  for (const auto& c : cases) EXPECT_EQ(set_saturation(c.in, c.s), c.out) << c.in.r << " " << c.in.g;
  EXPECT_EQ(non_separable_mode("Hue"), NonSeparableMode::kHue);
  EXPECT_EQ(non_separable_mode("Luminosity"), NonSeparableMode::kLuminosity);
  // Names match case-sensitively, and a separable mode such as Multiply is no match either.
  EXPECT_EQ(non_separable_mode("hue"), std::nullopt);
  EXPECT_EQ(non_separable_mode("Multiply"), std::nullopt);
}

// --- tiling cells ---

TEST(TilingCell, ReadNumberArray) {
  const PdfObject dict = obj("<< /Matrix [2 0 0 2 10 10 99] /Short [1 0 0 1] /BBox [0 0 (a) 10] "
                             "/Reals [0.5 1.25 -3 4] /Name /X /Ref [1 0 R 2 3 4] >>");
  const PdfDictionary& d = *dict.as_dictionary();
  // Surplus elements are ignored: the seventh number, 99, is dropped.
  EXPECT_EQ(read_number_array(d, "Matrix", 6), (std::vector<float>{2, 0, 0, 2, 10, 10}));
  EXPECT_EQ(read_number_array(d, "Short", 6), std::nullopt);
  // One element that is not a number refuses the whole array; no partial result comes back.
  EXPECT_EQ(read_number_array(d, "BBox", 4), std::nullopt);
  EXPECT_EQ(read_number_array(d, "Reals", 4), (std::vector<float>{0.5f, 1.25f, -3, 4}));
  EXPECT_EQ(read_number_array(d, "Name", 1), std::nullopt);
  // `1 0 R` is a single element, so the array has the four asked for. It is refused because a
  // reference is not followed, not because of its length.
  EXPECT_EQ(read_number_array(d, "Ref", 4), std::nullopt);
  EXPECT_EQ(read_number_array(d, "Missing", 4), std::nullopt);
}

TEST(TilingCell, UnpremultiplyMeanChannel) {
  // The arguments are alpha, sample count and channel sum: 512 / 4 = 128 is the mean, and 128 ·
  // 255 / 128 = 255.
  EXPECT_EQ(unpremultiply_mean_channel(128, 4, 512), 255);   // mean 128 over alpha 128
  EXPECT_EQ(unpremultiply_mean_channel(0, 4, 512), 0);
  EXPECT_EQ(unpremultiply_mean_channel(100, 2, 1000), 255);  // mean above alpha: limited
  EXPECT_EQ(unpremultiply_mean_channel(200, 3, 301), 127);   // 100·255/200 = 127.5, truncated
  EXPECT_EQ(unpremultiply_mean_channel(255, 3, 2), 0);       // mean 0 (truncated)
  // A count of zero gives 0 instead of a division by zero, as does a zero alpha in the second
  // check.
  EXPECT_EQ(unpremultiply_mean_channel(9, 0, 5), 0);
}

TEST(TilingCell, TileIndexRanges) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float lo, hi, cell, origin, step;
    std::int32_t first, last;
    // 64 bits are needed because the full int32 range holds 2^32 indices, one more than 32 bits
    // can express.
    std::uint64_t count;
  } cases[] = {
      {0, 100, 10, 0, 10, -1, 10, 12},
      {0, 100, 10, 0, -10, -10, 1, 12},  // negative steps walk the other way
      {5, 25, 4, 3, 8, -1, 3, 5},        // a0 = -0.25, a1 = 2.75
      {0, 100, 10, 0, 0, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
       std::uint64_t{1} << 32},
      {nan, nan, 10, 0, 10, 0, 0, 1},
      {0, inf, 10, 0, 10, -1, std::numeric_limits<std::int32_t>::max(),
       std::uint64_t{std::numeric_limits<std::int32_t>::max()} + 2},
  };
  // The third row shows the rule: (5 - 3 - 4) / 8 = -0.25 is floored to -1 and (25 - 3) / 8 = 2.75
  // is raised to 3. The cell size is taken off the low end because a tile starting before `lo` can
  // still reach into the range. A zero step or an infinite bound saturates at the int32 limits,
  // and NaN becomes index 0.
  for (const auto& c : cases) {
    const TileIndexRange r = tile_index_range(c.lo, c.hi, c.cell, c.origin, c.step);
    EXPECT_EQ(r.first, c.first) << c.lo << " " << c.hi << " " << c.step;
    EXPECT_EQ(r.last, c.last) << c.lo << " " << c.hi << " " << c.step;
    EXPECT_EQ(r.count(), c.count) << c.lo << " " << c.hi << " " << c.step;
  }
  // An inverted range is empty; its count must not wrap to a huge number.
  EXPECT_EQ((TileIndexRange{3, 2}).count(), 0u);
}

TEST(TilingCell, CellDeviceBox) {
  // The negative y scale maps 0 to 200 and 5 to 190, so the box must reorder its corners to keep
  // minimum before maximum.
  EXPECT_EQ(cell_device_box({0, 0, 10, 5}, Matrix{2, 0, 0, -2, 100, 200}),
            (std::array<float, 4>{100, 190, 120, 200}));
  const float inf = std::numeric_limits<float>::infinity();
  // inf·0 is NaN at two corners; the other two still bound the box.
  const auto box = cell_device_box({0, 0, inf, 1}, Matrix{1, 0, 0, 1, 0, 0});
  EXPECT_EQ(box[0], 0);
  EXPECT_EQ(box[2], inf);
}

// --- image rasters ---

TEST(ImageRaster, SampledMasks) {
  // A 1×1 mask of 128 halves every alpha.
  Bytes img = solid(16, {10, 20, 30, 255});
  // The last argument is 0 for a mask used as it is and 255 for an inverted one.
  ASSERT_TRUE(apply_sampled_mask(img, 4, 4, Bytes{128}, 1, 1, 0));
  EXPECT_EQ(alphas(img), Bytes(16, 128));
  // A 2×2 mask masks 2×2 blocks, no blending between samples.
  img = solid(16, {0, 0, 0, 255});
  ASSERT_TRUE(apply_sampled_mask(img, 4, 4, Bytes{255, 0, 0, 255}, 2, 2, 0));
  EXPECT_EQ(alphas(img), (Bytes{255, 255, 0, 0, 255, 255, 0, 0, 0, 0, 255, 255, 0, 0, 255, 255}));
  // Inversion for /ImageMask masks.
  img = solid(2, {0, 0, 0, 200});
  ASSERT_TRUE(apply_sampled_mask(img, 2, 1, Bytes{255, 0}, 2, 1, 255));
  EXPECT_EQ(alphas(img), (Bytes{0, 200}));
  // Zero-sized or short masks leave the raster alone.
  EXPECT_FALSE(apply_sampled_mask(img, 2, 1, Bytes{}, 0, 1, 0));
  EXPECT_FALSE(apply_sampled_mask(img, 2, 1, Bytes{1}, 2, 1, 0));
  // Here the raster is the short one: it holds two pixels while the call claims three.
  EXPECT_FALSE(apply_sampled_mask(img, 3, 1, Bytes{1}, 1, 1, 0));
  EXPECT_EQ(alphas(img), (Bytes{0, 200}));
}

TEST(ImageRaster, StencilMasks) {
  Bytes img = solid(8, {1, 1, 1, 255});
  // Bits are read from the most significant down and a set bit hides its pixel, so 0x0F hides the
  // last four.
  apply_stencil_mask(img, 8, 1, Bytes{0x0F}, 8, 1, false);
  EXPECT_EQ(alphas(img), (Bytes{255, 255, 255, 255, 0, 0, 0, 0}));
  img = solid(8, {1, 1, 1, 255});
  apply_stencil_mask(img, 8, 1, Bytes{0x0F}, 8, 1, true);
  EXPECT_EQ(alphas(img), (Bytes{0, 0, 0, 0, 255, 255, 255, 255}));
  // Data for the first row only: the second row stays unmasked.
  img = solid(16, {1, 1, 1, 255});
  apply_stencil_mask(img, 8, 2, Bytes{0xFF}, 8, 2, false);
  EXPECT_EQ(alphas(img), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255}));

  const struct {
    const char* decode;
    bool inverted;
  } decodes[] = {{"[1 0]", true}, {"[0.6 0]", true}, {"[0.5 1]", false}, {"[0 1]", false},
                 {"[0]", false},   {"[/A 0]", false}, {"5", false}};
  // A first number above one half inverts: 0.6 does, 0.5 does not. Malformed values and a null
  // pointer fall back to not inverted.
  for (const auto& c : decodes) {
    const PdfObject d = obj(c.decode);
    EXPECT_EQ(stencil_decode_inverted(&d), c.inverted) << c.decode;
  }
  EXPECT_FALSE(stencil_decode_inverted(nullptr));
}

TEST(ImageRaster, ColorKeys) {
  EXPECT_EQ(parse_color_key_ranges(*obj("[0 0 0 0 0 0]").as_array(), 3),
            (ColorKeyRanges{{0, 0}, {0, 0}, {0, 0}}));
  EXPECT_EQ(parse_color_key_ranges(*obj("[0 0 0 0 0]").as_array(), 3), std::nullopt);
  // A minimum above its maximum (5 4) is refused rather than swapped.
  EXPECT_EQ(parse_color_key_ranges(*obj("[0 0 5 4 0 0]").as_array(), 3), std::nullopt);
  // Only integers count: the real 0.0 is refused even though its value would fit.
  EXPECT_EQ(parse_color_key_ranges(*obj("[0 0 0.0 0 0 0]").as_array(), 3), std::nullopt);
  EXPECT_EQ(parse_color_key_ranges(*obj("[-1 0]").as_array(), 1), std::nullopt);
  EXPECT_EQ(parse_color_key_ranges(*obj("[1 0 R 3]").as_array(), 1), std::nullopt);
  EXPECT_EQ(parse_color_key_ranges(*obj("[]").as_array(), 0), std::nullopt);

  // Exactly the black pixels of the raw samples are keyed out.
  const Bytes samples{0, 0, 0, 0, 0, 1, 255, 255, 255, 0, 0, 0};
  Bytes img = solid(4, {7, 7, 7, 255});
  // Matching uses the raw samples, not the raster, whose pixels are all 7. The second pixel
  // differs from black in one component only and stays opaque.
  ASSERT_TRUE(apply_color_key(img, 4, 1, samples, {{0, 0}, {0, 0}, {0, 0}}));
  EXPECT_EQ(alphas(img), (Bytes{0, 255, 255, 0}));
  EXPECT_FALSE(apply_color_key(img, 4, 1, Bytes(11), {{0, 0}, {0, 0}, {0, 0}}));
}

TEST(ImageRaster, OpacityChannelAndPremultiply) {
  Bytes img{200, 100, 50, 128, 10, 20, 30, 255};
  EXPECT_FALSE(apply_opacity_channel(img, Bytes{255}, false));  // one byte too few
  EXPECT_EQ(img, (Bytes{200, 100, 50, 128, 10, 20, 30, 255}));
  // With `true`, colours are scaled by the alpha the pixel had before: 200 · 128 / 255 is about
  // 100. The opacity byte itself scales alpha alone, so the second pixel keeps 10, 20, 30 while
  // its alpha drops to 128.
  ASSERT_TRUE(apply_opacity_channel(img, Bytes{255, 128}, true));
  EXPECT_EQ(img, (Bytes{100, 50, 25, 128, 10, 20, 30, 128}));

  // All 65536 pairs are compared with true rounding. Ties cannot occur, since 255 is odd and c · a
  // / 255 never ends in exactly one half.
  for (unsigned c = 0; c < 256; ++c) {
    for (unsigned a = 0; a < 256; ++a) {
      ASSERT_EQ(premultiply_channel(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(a)),
                std::lround(c * a / 255.0))
          << c << " " << a;
    }
  }
  Bytes px{255, 128, 1, 128, 9, 9, 9, 255};
  premultiply_rgba(px);
  EXPECT_EQ(px, (Bytes{128, 64, 1, 128, 9, 9, 9, 255}));
}

TEST(ImageRaster, ImageMaskRaster) {
  EXPECT_EQ(image_mask_fill_pixel(1, 0, 0, 0.5f), (std::array<std::uint8_t, 4>{128, 0, 0, 128}));
  // Out-of-range parts are clamped: 2 and the opacity 7 to 1, -1 to 0. NaN becomes 0.
  EXPECT_EQ(image_mask_fill_pixel(2, -1, std::nanf(""), 7), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));

  const std::array<std::uint8_t, 4> red{255, 0, 0, 255};
  // With `true` the zero bits are painted, with `false` the set bits, so the same byte fills
  // opposite halves.
  auto left = build_image_mask_raster(Bytes{0x0F}, 8, 1, true, red);
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(alphas(left.value()), (Bytes{255, 255, 255, 255, 0, 0, 0, 0}));
  auto right = build_image_mask_raster(Bytes{0x0F}, 8, 1, false, red);
  ASSERT_TRUE(right.ok());
  EXPECT_EQ(alphas(right.value()), (Bytes{0, 0, 0, 0, 255, 255, 255, 255}));

  // Rows are padded to whole bytes: 9 pixels take 2 bytes, so 3 rows need 6.
  auto short_data = build_image_mask_raster(Bytes(5), 9, 3, true, red);
  ASSERT_FALSE(short_data.ok());
  EXPECT_EQ(short_data.error().text(), "ImageMask stream too short: 5 bytes for 9x3 (expected 6)");
  // One row past the raster cap is refused before any allocation.
  auto huge = build_image_mask_raster(Bytes(std::size_t{1024} * 8193), 8192, 8193, true, red);
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().text(), "Unable to allocate 268468224 ImageMask bytes");
}

TEST(ImageRaster, TransformFilterAndReduction) {
  // Dividing by the image size gives steps of 100 / 4 = 25 across and -50 / 2 = -25 down. Image
  // rows run downwards while the unit square's y runs up, so row 0 starts at 20 + 50 = 70.
  const Matrix t = image_to_device_transform(Matrix{100, 0, 0, 50, 10, 20}, 4, 2);
  // Pixel (0, 0) is the unit square's top left (0, 1); pixel (4, 2) its (1, 0).
  EXPECT_FLOAT_EQ(0 * t.a + 0 * t.c + t.e, 10);
  EXPECT_FLOAT_EQ(0 * t.b + 0 * t.d + t.f, 70);
  EXPECT_FLOAT_EQ(4 * t.a + 2 * t.c + t.e, 110);
  EXPECT_FLOAT_EQ(4 * t.b + 2 * t.d + t.f, 20);

  EXPECT_EQ(image_filter_quality(Matrix{3, 0, 0, 3, 0, 0}), SampleFilter::kBicubic);
  // One axis at full scale is enough for bicubic, even with the other at 0.2; bilinear is expected
  // when both shrink.
  EXPECT_EQ(image_filter_quality(Matrix{1, 0, 0, 0.2f, 0, 0}), SampleFilter::kBicubic);
  EXPECT_EQ(image_filter_quality(Matrix{0.5f, 0, 0, 0.5f, 0, 0}), SampleFilter::kBilinear);

  using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_EQ(image_reduction_size(Matrix{0.5f, 0, 0, 1, 0, 0}, 2000, 100), (Size{{1000, 100}}));
  // A slight reduction to 0.9 is left alone: nullopt means there is no separate reduction step,
  // not an error.
  EXPECT_EQ(image_reduction_size(Matrix{0.9f, 0, 0, 1, 0, 0}, 2000, 100), std::nullopt);
  EXPECT_EQ(image_reduction_size(Matrix{-0.5f, 0, 0, 1, 0, 0}, 2000, 100), std::nullopt);  // mirrored
  EXPECT_EQ(image_reduction_size(Matrix{0.5f, 0.01f, 0, 1, 0, 0}, 2000, 100), std::nullopt);  // skewed
  // 10 · 0.000001 would round to a width of 0, so it is raised to 1, while the height is reduced
  // as usual to 5.
  EXPECT_EQ(image_reduction_size(Matrix{1e-6f, 0, 0, 0.5f, 0, 0}, 10, 10), (Size{{1, 5}}));  // at least 1
}

}  // namespace
}  // namespace vostrel::pdf
