// Image files decoded for recognition through the engine's JPEG and PNG
// decoders: the pixels of each picture pinned by a digest (taken from the
// decoders this code had before it shared the engine's), and CMYK JPEGs
// shown as the PDF painter shows a DeviceCMYK DCT image.
#include "ocr/image_decode.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "pdf_engine/image_decode.h"
#include "support/testdata.h"

namespace vostrel::ocr {
namespace {

std::uint64_t fnv1a(const std::uint8_t* p, std::size_t size) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

constexpr ImageDecodeLimits kRoomy{1u << 24, 1u << 26};

std::string fixture(const char* name) {
  return vostrel::testing::read_file(vostrel::testing::fixtures_dir() / "ocr" / name);
}

// tests/fixtures/ocr/make-images.sh and make-codec-images.py.
TEST(DecodeImageFile, PixelsOfEachCodecArePinned) {
  struct Case {
    const char* file;
    std::uint32_t width, height;
    bool alpha;
    std::uint64_t digest;  // of the RGBA pixels
  };
  const Case cases[] = {
      {"page.jpg", 120, 60, false, 0x84d7d40db6c08548ull},
      {"grey.jpg", 60, 120, false, 0xed9d35d01de37623ull},
      {"cmyk.jpg", 40, 20, false, 0xa9d424e95a8acf83ull},
      {"cmyk-bars.jpg", 32, 16, false, 0x66894207235d7be3ull},
      {"grey.png", 16, 8, false, 0x97ce46c941f20983ull},
      {"palette.png", 12, 6, true, 0x7aa0bac408631533ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto image = decode_image(fixture(c.file), kRoomy);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(image->has_alpha, c.alpha);
    ASSERT_EQ(image->pixels.size(), std::size_t{c.width} * c.height * 4);
    EXPECT_EQ(fnv1a(image->pixels.data(), image->pixels.size()), c.digest);
  }
}

// The engine's pixels of the same JPEG in a PDF (DeviceRGB, DeviceGray,
// DeviceCMYK without a profile), widened to RGBA, are the pixels recognised.
TEST(DecodeImageFile, JpegPixelsEqualThoseOfAPdfImage) {
  struct Case {
    const char* file;
    pdf::ColorSpaceKind space;
  };
  for (const Case& c : {Case{"page.jpg", pdf::ColorSpaceKind::kDeviceRgb},
                        Case{"grey.jpg", pdf::ColorSpaceKind::kDeviceGray},
                        Case{"cmyk-bars.jpg", pdf::ColorSpaceKind::kDeviceCmyk}}) {
    SCOPED_TRACE(c.file);
    const std::string bytes = fixture(c.file);
    pdf::DecodedImage d;
    d.color_space.kind = c.space;
    d.data = pdf::JpegImageData{bytes};
    const auto px = pdf::decode_image_pixels(d);
    ASSERT_TRUE(px.ok()) << px.error().message();
    const std::size_t channels = pdf::layout_channels(px->layout);
    std::vector<std::uint8_t> rgba;
    for (std::size_t i = 0; i < px->samples.size(); i += channels) {
      for (std::size_t k = 0; k < 3; ++k)
        rgba.push_back(static_cast<std::uint8_t>(px->samples[i + (channels == 1 ? 0 : k)]));
      rgba.push_back(255);
    }
    const auto image = decode_image(bytes, kRoomy);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels, rgba);
  }
}

// The four rows of cmyk-bars.jpg at full strength: cyan, magenta, yellow and
// black come out in their own colours (as pdftoppm shows them), not inverted.
TEST(DecodeImageFile, CmykJpegKeepsItsInks) {
  const auto image = decode_image(fixture("cmyk-bars.jpg"), kRoomy);
  ASSERT_TRUE(image);
  auto at = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = image->pixels.data() + (std::size_t{y} * image->width + x) * 4;
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  const auto cyan = at(2, 1), magenta = at(2, 5), yellow = at(2, 9), black = at(2, 13);
  EXPECT_LT(cyan[0], 60);
  EXPECT_GT(cyan[2], 180);
  EXPECT_GT(magenta[0], 180);
  EXPECT_LT(magenta[1], 60);
  EXPECT_GT(yellow[1], 180);
  EXPECT_LT(yellow[2], 60);
  EXPECT_LT(black[0] + black[1] + black[2], 150);
}

// The limits hold before any pixel is decoded, for both codecs.
TEST(DecodeImageFile, LimitsRefuseBeforeDecoding) {
  for (const char* file : {"page.jpg", "palette.png"}) {
    SCOPED_TRACE(file);
    const std::string bytes = fixture(file);
    const auto image = decode_image(bytes, kRoomy);
    ASSERT_TRUE(image);
    const std::uint64_t pixels = std::uint64_t{image->width} * image->height;
    EXPECT_TRUE(decode_image(bytes, {pixels, pixels * 4}));
    EXPECT_FALSE(decode_image(bytes, {pixels - 1, pixels * 4}));
    EXPECT_FALSE(decode_image(bytes, {pixels, pixels * 4 - 1}));
  }
}

}  // namespace
}  // namespace vostrel::ocr
