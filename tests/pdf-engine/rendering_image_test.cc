// Image XObjects drawn onto a pixmap: colours, each mask kind and the
// reduction of small upright images, on images small enough to check by hand.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture_sink.h"
#include "pdf_builder.h"
#include "pdf_engine/canvas.h"
#include "pdf_engine/document.h"
#include "pdf_engine/page_renderer.h"
#include "pdf_engine/painters.h"
#include "pdf_engine/parser.h"

namespace vostrel::pdf {
namespace {

std::string stream_body(const std::string& entries, const std::string& data) {
  return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

PdfObject parsed(const std::string& text) {
  auto r = parse_object(text);
  const auto* ok = parsed_ok(r);
  EXPECT_NE(ok, nullptr) << text;
  return ok ? ok->value : PdfObject();
}

struct Drawn {
  PdfStatus status;
  std::vector<std::uint8_t> rgba;  // R, G, B, A a pixel
  std::vector<Damage> damage;      // the document's list after drawing
};

// Draws object 3 of `objects` over a w × h pixmap, its unit square covering
// the whole pixmap.
Drawn draw(const std::vector<std::pair<std::uint32_t, std::string>>& objects, std::uint32_t w, std::uint32_t h,
           const std::optional<PdfObject>& soft_mask = std::nullopt, const std::optional<PdfObject>& mask = std::nullopt,
           float width_scale = 1) {
  auto doc = from_bytes(testing::objects_pdf(objects));
  EXPECT_TRUE(doc.ok());
  auto image = load_object(*doc.value(), 3, 0);
  EXPECT_TRUE(image.ok());
  auto pixmap = Pixmap::create(w, h);
  EXPECT_TRUE(pixmap.ok());
  PageRenderer renderer{RenderOptions{}};
  Drawn out;
  out.status = draw_image_xobject(renderer, pixmap.value(), image.value(), ObjectRef{3, 0},
                                  Matrix{static_cast<float>(w) * width_scale, 0, 0, -static_cast<float>(h), 0,
                                         static_cast<float>(h)},
                                  *doc.value(), nullptr, soft_mask, mask, GraphicsState());
  out.damage = doc.value()->damage().entries();
  for (std::size_t p = 0; p + 4 <= pixmap.value().bytes().size(); p += 4) {
    const auto px = pixmap.value().bytes().subspan(p, 4);
    out.rgba.insert(out.rgba.end(), {px[kChannelRed], px[kChannelGreen], px[kChannelBlue], px[kChannelAlpha]});
  }
  return out;
}

const std::string kRgb2x2("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\xFF\xFF\xFF", 12);
const char* const kRgbEntries = "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
                                "/BitsPerComponent 8";

TEST(ImagePaint, ColoursLandOnTheirPixels) {
  const Drawn d = draw({{3, stream_body(kRgbEntries, kRgb2x2)}}, 2, 2);
  ASSERT_TRUE(d.status.ok()) << d.status.error().message();
  EXPECT_EQ(d.rgba, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255}));
}

TEST(ImagePaint, SoftMaskAndExplicitMask) {
  const std::string grey_entries = "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                                   "/BitsPerComponent 8";
  const Drawn soft = draw({{3, stream_body(kRgbEntries, kRgb2x2)}, {4, stream_body(grey_entries, "\x80")}}, 2, 2,
                          parsed("4 0 R"));
  ASSERT_TRUE(soft.status.ok());
  for (std::size_t p = 0; p < 4; ++p) EXPECT_EQ(soft.rgba[4 * p + 3], 128) << p;  // ⌊255·128/255⌋
  EXPECT_EQ(soft.rgba[0], 128);                                                    // red premultiplied

  // A 2 × 2 stencil over the image: /Decode [0 1], sample 1 masks out.
  const std::string stencil = "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ImageMask true";
  const Drawn masked =
      draw({{3, stream_body(kRgbEntries, kRgb2x2)}, {4, stream_body(stencil, std::string("\x40\x80", 2))}}, 2, 2,
           std::nullopt, parsed("4 0 R"));
  ASSERT_TRUE(masked.status.ok());
  EXPECT_EQ(masked.rgba[3], 255);   // row 0: 0 1 → first kept
  EXPECT_EQ(masked.rgba[7], 0);
  EXPECT_EQ(masked.rgba[11], 0);    // row 1: 1 0
  EXPECT_EQ(masked.rgba[15], 255);
}

// A 1-bit soft mask far larger than its image is read only at the image's
// sample points: the same alpha as a small mask of the same halves, with and
// without /Decode [1 0], and in a fraction of the memory.
TEST(ImagePaint, LargeBilevelSoftMaskGivesTheSameAlphaAsASmallOne) {
  for (const std::uint32_t mask_width : {16u, 8192u}) {
    const std::uint32_t mask_height = mask_width / 2;
    std::string row(mask_width / 16, '\0');
    row += std::string(mask_width / 16, '\xFF');  // left half 0, right half 1
    std::string rows;
    for (std::uint32_t y = 0; y < mask_height; ++y) rows += row;
    for (const bool inverted : {false, true}) {
      SCOPED_TRACE(std::to_string(mask_width) + (inverted ? " inverted" : ""));
      const std::string entries = "/Type /XObject /Subtype /Image /Width " + std::to_string(mask_width) +
                                  " /Height " + std::to_string(mask_height) +
                                  " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /FlateDecode" +
                                  (inverted ? " /Decode [1 0]" : "");
      const Drawn d = draw({{3, stream_body(kRgbEntries, kRgb2x2)},
                            {4, stream_body(entries, testing::zlib_compress(rows))}},
                           2, 2, parsed("4 0 R"));
      ASSERT_TRUE(d.status.ok()) << d.status.error().message();
      const std::uint8_t left = inverted ? 255 : 0, right = inverted ? 0 : 255;
      EXPECT_EQ(d.rgba[3], left);
      EXPECT_EQ(d.rgba[7], right);
      EXPECT_EQ(d.rgba[11], left);
      EXPECT_EQ(d.rgba[15], right);
    }
  }
}

TEST(ImagePaint, ColourKeyKeysOutExactlyTheBlackPixels) {
  const std::string data("\x00\x00\x00\x01\x00\x00\x00\x00\x00\xFF\xFF\xFF", 12);
  const Drawn d = draw({{3, stream_body(kRgbEntries, data)}}, 2, 2, std::nullopt, parsed("[0 0 0 0 0 0]"));
  ASSERT_TRUE(d.status.ok());
  EXPECT_EQ((std::vector<int>{d.rgba[3], d.rgba[7], d.rgba[11], d.rgba[15]}), (std::vector<int>{0, 255, 0, 255}));
  // Five numbers: malformed, nothing keyed out.
  const Drawn bad = draw({{3, stream_body(kRgbEntries, data)}}, 2, 2, std::nullopt, parsed("[0 0 0 0 0]"));
  ASSERT_TRUE(bad.status.ok());
  EXPECT_EQ(bad.rgba[3], 255);
}

TEST(ImagePaint, SmallUprightImagesAreAveragedNotSkipped) {
  // Four samples 0, 255, 0, 255 shown in 2 pixels: each pixel averages its
  // pair instead of picking one sample.
  const std::string entries = "/Type /XObject /Subtype /Image /Width 4 /Height 1 /ColorSpace /DeviceGray "
                              "/BitsPerComponent 8";
  const Drawn d = draw({{3, stream_body(entries, std::string("\x00\xFF\x00\xFF", 4))}}, 2, 1);
  ASSERT_TRUE(d.status.ok());
  for (std::size_t p = 0; p < 2; ++p) {
    EXPECT_NEAR(d.rgba[4 * p], 128, 24) << p;
    EXPECT_EQ(d.rgba[4 * p + 3], 255) << p;
  }
}

TEST(ImagePaint, MagnifiedBilevelImagesKeepHardEdges) {
  // Two 1-bit samples, black then white, shown 4 pixels each.
  const std::string entries = "/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray "
                              "/BitsPerComponent 1";
  const Drawn d = draw({{3, stream_body(entries, std::string("\x40", 1))}}, 8, 1);
  ASSERT_TRUE(d.status.ok());
  std::vector<int> grey;
  for (std::size_t p = 0; p < 8; ++p) grey.push_back(d.rgba[4 * p]);
  EXPECT_EQ(grey, (std::vector<int>{0, 0, 0, 0, 255, 255, 255, 255}));
}

TEST(ImagePaint, UndecodableImageIsAnErrorAndDegenerateTransformDrawsNothing) {
  const Drawn broken = draw({{3, stream_body("/Type /XObject /Subtype /Image /Width 2", "")}}, 2, 2);
  EXPECT_FALSE(broken.status.ok());
  const Drawn flat = draw({{3, stream_body(kRgbEntries, kRgb2x2)}}, 2, 2, std::nullopt, std::nullopt, 0);
  EXPECT_TRUE(flat.status.ok());
  EXPECT_EQ(flat.rgba, std::vector<std::uint8_t>(16, 0));
}

// Data that ends early draws the rows it holds, the rest as zero samples,
// and says so once; data that holds nothing still fails.
TEST(ImagePaint, ShortDataDrawsTheRowsItHolds) {
  struct Case {
    const char* name;
    std::string entries;
    std::string data;
    std::vector<std::uint8_t> rgb;
  } cases[] = {
      {"one of two RGB rows", kRgbEntries, kRgb2x2.substr(0, 6), {255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0}},
      {"a row and a half", kRgbEntries, kRgb2x2.substr(0, 9), {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0}},
      {"4-bit grey", "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 4",
       "\xF0", {255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Drawn d = draw({{3, stream_body(c.entries, c.data)}}, 2, 2);
    ASSERT_TRUE(d.status.ok()) << d.status.error().message();
    std::vector<std::uint8_t> rgb;
    for (std::size_t p = 0; p < 4; ++p) {
      rgb.insert(rgb.end(), {d.rgba[4 * p], d.rgba[4 * p + 1], d.rgba[4 * p + 2]});
      EXPECT_EQ(d.rgba[4 * p + 3], 255) << p;
    }
    EXPECT_EQ(rgb, c.rgb);
    // The rows it holds are drawn; the rest is lost, named on the list.
    ASSERT_EQ(d.damage.size(), 1u);
    EXPECT_EQ(d.damage[0].kind, DamageKind::kImageCut);
    EXPECT_EQ(d.damage[0].severity, DamageSeverity::kLost);
    EXPECT_EQ(d.damage[0].object, (ObjectRef{3, 0}));
  }
  EXPECT_FALSE(draw({{3, stream_body(kRgbEntries, "")}}, 2, 2).status.ok());
}

// PNG-predicted rows whose tag is not a PNG filter type (a /Columns that
// does not match the rows) are drawn unfiltered, as other readers draw them,
// instead of losing the image.
TEST(ImagePaint, PredictorRowsWithForeignTagsAreDrawn) {
  // Rows of 2 RGB pixels; the second row's tag byte is 8.
  const std::string rows("\x00\xFF\x00\x00\x00\xFF\x00"
                         "\x08\x00\x00\xFF\xFF\xFF\xFF",
                         14);
  const std::string entries = std::string(kRgbEntries) +
                              " /Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 3 /Columns 2 >>";
  const Drawn d = draw({{3, stream_body(entries, testing::zlib_compress(rows))}}, 2, 2);
  ASSERT_TRUE(d.status.ok()) << d.status.error().message();
  EXPECT_EQ(d.rgba, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255}));
  // One entry for the image stream, however often it is decoded: a repair
  // that lost nothing.
  ASSERT_EQ(d.damage.size(), 1u);
  EXPECT_EQ(d.damage[0].kind, DamageKind::kStreamRepaired);
  EXPECT_EQ(d.damage[0].severity, DamageSeverity::kRepaired);
  EXPECT_EQ(d.damage[0].object, (ObjectRef{3, 0}));
  EXPECT_EQ(d.damage[0].detail, "1 PNG rows with an invalid tag read as unfiltered, 0 bytes of a short last row kept");
  EXPECT_TRUE(draw({{3, stream_body(kRgbEntries, kRgb2x2)}}, 2, 2).damage.empty());
}

// Separation and DeviceN samples go through the tint transform, as fills
// in those spaces do: not read as grey or as CMYK.
TEST(ImagePaint, TintedImagesGoThroughTheirTransform) {
  const std::string to_red = "<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [1 0 0] /N 1 >>";
  struct Case {
    const char* name;
    std::string space;
    std::string data;
    std::vector<std::uint8_t> first_rgb;
  } cases[] = {
      {"Separation to RGB", "[/Separation /Spot /DeviceRGB " + to_red + "]", std::string("\xFF\x00\xFF\x00", 4),
       {255, 0, 0}},
      {"Separation None-free tint 0", "[/Separation /Spot /DeviceRGB " + to_red + "]",
       std::string("\x00\x00\x00\x00", 4), {255, 255, 255}},
      {"DeviceN of three, all black", "[/DeviceN [/X /Y /Z] /DeviceRGB 4 0 R]", std::string(12, '\x80'), {0, 0, 0}},
  };
  const std::string program = "{ pop pop pop 0 0 0 }";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string entries = "/Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace " +
                                c.space;
    const Drawn d = draw({{3, stream_body(entries, c.data)},
                          {4, stream_body("/FunctionType 4 /Domain [0 1 0 1 0 1] /Range [0 1 0 1 0 1]", program)}},
                         2, 2);
    ASSERT_TRUE(d.status.ok()) << d.status.error().message();
    EXPECT_EQ((std::vector<std::uint8_t>{d.rgba[0], d.rgba[1], d.rgba[2]}), c.first_rgb);
    EXPECT_EQ(d.rgba[3], 255);
  }
}

}  // namespace
}  // namespace vostrel::pdf
