// Stencil image masks drawn onto a pixmap: which samples paint, the fill
// colour baked in, and every refusal of a bad dictionary with its message.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pdf_builder.h"
#include "pdf_engine/canvas.h"
#include "pdf_engine/document.h"
#include "pdf_engine/image_mask.h"
#include "pdf_engine/painters.h"
#include "pdf_engine/parser.h"

namespace vostrel::pdf {
namespace {

std::unique_ptr<PdfDocument> doc_with(const std::vector<std::pair<std::uint32_t, std::string>>& objects = {}) {
  auto doc = from_bytes(testing::objects_pdf(objects));
  EXPECT_TRUE(doc.ok());
  return doc.ok() ? std::move(doc).value() : nullptr;
}

PdfObject stream(const std::string& dict, std::string data) {
  auto r = parse_object(dict);
  const auto* ok = parsed_ok(r);
  EXPECT_NE(ok, nullptr) << dict;
  return PdfObject::stream(ok ? *ok->value.as_dictionary() : PdfDictionary(), SharedBytes(std::move(data)));
}

// The alpha of each pixel of row 0 after drawing `mask` over a w × 1 pixmap.
std::vector<int> row_alphas(PdfDocument& doc, const PdfObject& mask, std::uint32_t w, const GraphicsState& state,
                            PdfStatus* status = nullptr) {
  auto pixmap = Pixmap::create(w, 1);
  EXPECT_TRUE(pixmap.ok());
  const PdfStatus s =
      draw_image_mask(pixmap.value(), mask, std::nullopt, Matrix{static_cast<float>(w), 0, 0, 1, 0, 0}, doc, nullptr,
                      state);
  if (status != nullptr) *status = s;
  std::vector<int> out;
  const auto bytes = pixmap.value().bytes();
  for (std::uint32_t x = 0; x < w; ++x) out.push_back(bytes[4 * x + kChannelAlpha]);
  return out;
}

TEST(ImageMaskPaint, SamplesThatPaint) {
  auto doc = doc_with();
  ASSERT_TRUE(doc);
  const GraphicsState state;
  const std::vector<int> left{255, 255, 255, 255, 0, 0, 0, 0};
  const std::vector<int> right{0, 0, 0, 0, 255, 255, 255, 255};
  const struct {
    const char* dict;
    std::vector<int> alphas;
  } cases[] = {
      {"<< /Width 8 /Height 1 >>", left},
      {"<< /Width 8 /Height 1 /Decode [1 0] >>", right},
      {"<< /Width 8 /Height 1 /Decode [0.6 0] >>", right},
      {"<< /Width 8 /Height 1 /Decode [0.5 1] >>", left},
      {"<< /Width 8 /Height 1 /Decode [0] >>", left},
      {"<< /Width 8 /Height 1 /BitsPerComponent /One >>", left},
  };
  for (const auto& c : cases) {
    PdfStatus status;
    EXPECT_EQ(row_alphas(*doc, stream(c.dict, std::string(1, '\x0F')), 8, state, &status), c.alphas) << c.dict;
    EXPECT_TRUE(status.ok()) << c.dict;
  }
}

TEST(ImageMaskPaint, FillColourIsPremultiplied) {
  auto doc = doc_with();
  ASSERT_TRUE(doc);
  GraphicsState state;
  state.fill_rgb = {1, 0, 0};
  state.fill_alpha = 0.5f;
  auto pixmap = Pixmap::create(1, 1);
  ASSERT_TRUE(pixmap.ok());
  ASSERT_TRUE(draw_image_mask(pixmap.value(), stream("<< /Width 1 /Height 1 >>", std::string(1, '\0')),
                              std::nullopt, Matrix{1, 0, 0, 1, 0, 0}, *doc, nullptr, state)
                  .ok());
  const auto px = pixmap.value().bytes();
  EXPECT_EQ(px[kChannelRed], 128);
  EXPECT_EQ(px[kChannelGreen], 0);
  EXPECT_EQ(px[kChannelBlue], 0);
  EXPECT_EQ(px[kChannelAlpha], 128);
}

TEST(ImageMaskPaint, Refusals) {
  auto doc = doc_with({{5, "8"}, {6, "(x)"}});
  ASSERT_TRUE(doc);
  const struct {
    PdfObject mask;
    const char* message;
  } cases[] = {
      {PdfObject::integer(3), "ImageMask XObject is not a stream"},
      {stream("<< /Width 0 /Height 1 >>", "x"), "ImageMask /Width must be positive"},
      {stream("<< /Width 8.0 /Height 1 >>", "x"), "ImageMask missing /Width"},
      {stream("<< /Width 8 >>", "x"), "ImageMask missing /Height"},
      {stream("<< /Width 6 0 R /Height 1 >>", "x"), "ImageMask missing /Width"},
      {stream("<< /Width 8 /Height 1 /BitsPerComponent 8 >>", "x"), "ImageMask requires BitsPerComponent 1, got 8"},
      {stream("<< /Width 8 /Height 1 /BitsPerComponent 5 0 R >>", "x"),
       "ImageMask requires BitsPerComponent 1, got 8"},
      {stream("<< /Width 9 /Height 3 >>", "12345"), "ImageMask stream too short: 5 bytes for 9x3 (expected 6)"},
      {stream("<< /Width 8 /Height 1 /Filter [/CCITTFaxDecode /FlateDecode] >>", "x"),
       "CCITTFaxDecode must be the final ImageMask filter"},
      {stream("<< /Width 70000 /Height 1 /Filter /CCF >>", "x"), "CCITT ImageMask width 70000 exceeds decoder limit 65535"},
      {stream("<< /Width 1728 /Height 1 /Filter /CCF /DecodeParms [<< /K -1 /Columns 1700 >>] >>", "x"),
       "CCITT ImageMask /DecodeParms /Columns 1700 does not match image dimension 1728"},
      {stream("<< /Width 8 /Height 1 /Filter /CCITTFaxDecode /DecodeParms 7 >>", "x"),
       "CCITT ImageMask /DecodeParms must be a dictionary"},
      {stream("<< /Width 8 /Height 1 /Filter /CCITTFaxDecode /DecodeParms << /K /G4 >> >>", "x"),
       "CCITT ImageMask /DecodeParms /K must be an integer"},
      {stream("<< /Width 8 /Height 1 /Filter /CCITTFaxDecode /DecodeParms << /Rows 0 >> >>", "x"),
       "CCITT ImageMask /DecodeParms /Rows must be positive"},
      {stream("<< /Width 8 /Height 1 /Filter /CCITTFaxDecode /DecodeParms << /Rows 2.0 >> >>", "x"),
       "CCITT ImageMask /DecodeParms /Rows must be an integer"},
      // 2^31 samples: refused on the data length before any raster exists.
      {stream("<< /Width 65536 /Height 32768 >>", "x"),
       "ImageMask stream too short: 1 bytes for 65536x32768 (expected 268435456)"},
  };
  for (const auto& c : cases) {
    auto pixmap = Pixmap::create(4, 4);
    ASSERT_TRUE(pixmap.ok());
    const PdfStatus s =
        draw_image_mask(pixmap.value(), c.mask, std::nullopt, Matrix{4, 0, 0, 4, 0, 0}, *doc, nullptr, GraphicsState());
    ASSERT_FALSE(s.ok()) << c.message;
    EXPECT_EQ(s.error().text(), c.message);
    for (const std::uint8_t b : pixmap.value().bytes()) ASSERT_EQ(b, 0) << c.message;  // target untouched
  }
}

TEST(ImageMaskPaint, FilterNames) {
  EXPECT_TRUE(is_ccitt_filter_name("CCITTFaxDecode"));
  EXPECT_TRUE(is_ccitt_filter_name("ccf"));
  EXPECT_TRUE(is_ccitt_filter_name("ccittfaxdecode"));
  EXPECT_FALSE(is_ccitt_filter_name("CCITT"));
  // /jbig2decode is not the JBIG2 path: its (passed-through) data are taken
  // as plain samples.
  auto doc = doc_with();
  ASSERT_TRUE(doc);
  PdfStatus status;
  EXPECT_EQ(row_alphas(*doc, stream("<< /Width 8 /Height 1 /Filter /jbig2decode >>", std::string(1, '\x0F')), 8,
                       GraphicsState(), &status),
            (std::vector<int>{255, 255, 255, 255, 0, 0, 0, 0}));
  EXPECT_TRUE(status.ok());
}

TEST(ImageMaskPaint, SingularTransformDrawsNothing) {
  auto doc = doc_with();
  ASSERT_TRUE(doc);
  auto pixmap = Pixmap::create(4, 4);
  ASSERT_TRUE(pixmap.ok());
  EXPECT_TRUE(draw_image_mask(pixmap.value(), stream("<< /Width 8 /Height 1 >>", std::string(1, '\0')), std::nullopt,
                              Matrix{0, 0, 0, 0, 1, 1}, *doc, nullptr, GraphicsState())
                  .ok());
  for (const std::uint8_t b : pixmap.value().bytes()) ASSERT_EQ(b, 0);
}

}  // namespace
}  // namespace vostrel::pdf
