/*
 * Exercises the image side of a PDF engine, from single colour conversions up to whole pages. The
 * early tests feed hand-packed bytes to the conversion, unpacking and JPEG or PNG functions and
 * compare exact output. The later ones build a small PDF in memory, open it, walk its page for
 * images, and check what was found, what was decoded and which losses the document recorded. The
 * helpers at the top produce the objects, streams and one-page files those tests share. The tests
 * keep no state between them, so each one can run alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture_sink.h"
#include "jpeg_writer.h"
#include "pdf_builder.h"
#include "pdf_engine/color.h"
#include "pdf_engine/form_content.h"
#include "pdf_engine/image_decode.h"
#include "pdf_engine/image_file.h"
#include "pdf_engine/png_encode.h"
#include "pdf_engine/page_images.h"
#include "pdf_engine/parser.h"

namespace vostrel::pdf {
namespace {

using testing::PdfBuilder;

PdfObject obj(const std::string& text) { return std::get<0>(parse_object(text)).value; }

// Takes ints so that values above 127, such as 0xFF, can be listed without a narrowing error. The
// result is a std::string with its own length, so zero bytes inside it survive where a plain
// string literal would be cut short.
std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += static_cast<char>(b);
  return s;
}

// Uses EXPECT because the fatal ASSERT macros need a function returning void, and this one must
// return the document. A failed open is therefore reported but does not stop the function before
// the value is taken.
std::unique_ptr<PdfDocument> open(const std::string& pdf) {
  auto doc = from_bytes(pdf);
  EXPECT_TRUE(doc.ok());
  return std::move(doc).value();
}

// A one-page document whose page has `content` and `resources`; the extra
// objects start at 4.
std::string one_page(const std::string& content, const std::string& resources,
                     const std::vector<std::string>& extra = {}) {
  // Objects 1 to 3 are the catalog, page tree and page, and the content stream sits at 300. That
  // leaves 4 to 299 free for extras, and the longest list here, the chain of nested Forms, ends at
  // 105.
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources " + resources +
                  " /Contents 300 0 R >>");
  // The position in the list fixes the object number: extra[0] is reached as "4 0 R", extra[1] as
  // "5 0 R". Reordering a test's extras means renumbering the references in its dictionaries.
  for (std::size_t i = 0; i < extra.size(); ++i) b.obj(static_cast<std::uint32_t>(4 + i), extra[i]);
  b.obj(300, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  return b.finish();
}

// /Length is taken from the data itself, so binary or compressed bytes can be passed as they are.
// The caller's dictionary text must not carry a /Length of its own.
std::string image_xobject(const std::string& dict, const std::string& data) {
  return "<< /Type /XObject /Subtype /Image " + dict + " /Length " + std::to_string(data.size()) +
         " >>\nstream\n" + data + "\nendstream";
}

std::string form_xobject(const std::string& dict, const std::string& content) {
  return "<< /Type /XObject /Subtype /Form " + dict + " /Length " + std::to_string(content.size()) +
         " >>\nstream\n" + content + "\nendstream";
}

// ---- colour ----

TEST(ImageColor, CmykToRgbPoints) {
  struct Case {
    float c, m, y, k;
    float r, g, b;
  } cases[] = {
      {0, 0, 0, 0, 1.0f, 1.0f, 1.0f},
      {0, 0, 0, 1, 0.1373f, 0.1216f, 0.1255f},
      {1, 0, 0, 0, 0.0f, 0.6784f, 0.9373f},
      {0, 1, 1, 0, 0.9294f, 0.1098f, 0.1412f},
      {1, 1, 1, 1, 0, 0, 0},
      // Inputs are clamped to 0..1 first.
      {-3, 2, -1, 0, 0.9255f, 0.0f, 0.549f},
      // Halfway along C between white and cyan.
      {0.5f, 0, 0, 0, 0.5f, 0.8392f, 0.96865f},
  };
  // The halfway row shows interpolation between the corner colours: white to cyan in green is (1 +
  // 0.6784) / 2 = 0.8392, and in blue (1 + 0.9373) / 2 = 0.96865. The clamped row -3, 2, -1, 0
  // becomes 0, 1, 0, 0, which is pure magenta.
  for (const auto& c : cases) {
    const RgbFloat v = cmyk_to_rgb(c.c, c.m, c.y, c.k);
    EXPECT_NEAR(v.r, c.r, 1e-5) << c.c << " " << c.m << " " << c.y << " " << c.k;
    EXPECT_NEAR(v.g, c.g, 1e-5);
    EXPECT_NEAR(v.b, c.b, 1e-5);
  }
  EXPECT_EQ(unit_to_byte(0.5f), 128);  // 127.5 rounds away from zero
  EXPECT_EQ(unit_to_byte(2.0f), 255);
  EXPECT_EQ(unit_to_byte(-1.0f), 0);
}

// The byte is std::round of the scaled value, saturated, for values around
// every tie and every exact level, a few steps of the float grid each way.
TEST(ImageColor, UnitToByteRoundsAsTheLibraryDoes) {
  // A plain reference to compare with: scale, round, then saturate. The zero test is written as a
  // negated comparison so that NaN, which compares false with everything, would also land on 0
  // before the cast to int, where it would be undefined.
  const auto want = [](float v) -> int {
    const float r = std::round(v * 255.0f);
    if (!(r > 0.0f)) return 0;
    return r >= 255.0f ? 255 : static_cast<int>(r);
  };
  std::size_t checked = 0;
  // Starting at -2 and ending at 258 takes the sweep past both ends of the byte range, so
  // saturation is covered along with rounding. For each k the two centres are the exact level k
  // and the tie halfway to the next level.
  for (int k = -2; k <= 258; ++k) {
    for (const float centre : {k / 255.0f, (k + 0.5f) / 255.0f}) {
      float v = centre;
      // Steps back eight representable floats, so the 17 values checked next are eight below the
      // centre, the centre itself and eight above it. An error of one float step at a tie would
      // show up here.
      for (int s = 0; s < 8; ++s) v = std::nextafter(v, -10.0f);
      for (int s = 0; s < 17; ++s, v = std::nextafter(v, 10.0f)) {
        ASSERT_EQ(int{unit_to_byte(v)}, want(v)) << std::hexfloat << v;
        ++checked;
      }
    }
  }
  // Guards against the loops silently shrinking: 261 values of k times 2 centres times 17 steps
  // makes 8874 checks.
  EXPECT_GT(checked, 8000u);
  EXPECT_EQ(unit_to_byte(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(unit_to_byte(std::numeric_limits<float>::infinity()), 255);
  EXPECT_EQ(unit_to_byte(-std::numeric_limits<float>::infinity()), 0);
}

TEST(ImageColor, CmykBufferWithoutProfileDropsPartialPixel) {
  // Ten bytes are two whole CMYK pixels and two left over. The leftover 9, 9 yields no output, so
  // the result is six bytes: white for no ink and black for full ink in all four channels.
  const std::string rgb = cmyk_buffer_to_rgb(IccTransform(), bytes({0, 0, 0, 0, 255, 255, 255, 255, 9, 9}));
  EXPECT_EQ(rgb, bytes({255, 255, 255, 0, 0, 0}));
}

TEST(ImageColor, UnusableProfileGivesInvalidTransform) {
  // Just the 128-byte ICC header, with the colour space at offset 16 and the "acsp" signature at
  // offset 36. That is enough for the parser to accept it as a four-component profile, but there
  // are no tags from which a transform could be built.
  std::string header(128, '\0');
  header.replace(16, 4, "CMYK");
  header.replace(36, 4, "acsp");
  auto p = parse_icc_profile(header, 4);
  ASSERT_TRUE(p);
  // Not damage: a profile no transform can be made of gives the plain
  // conversion (checked); the warning is hushed.
  testing::CaptureSink sink(LogLevel::kWarn);
  const IccTransform t = new_icc_transform(std::make_shared<const IccProfile>(*p), RenderingIntent::kPerceptual);
  EXPECT_FALSE(t.valid());
  // Without a transform the buffer still converts.
  EXPECT_EQ(cmyk_buffer_to_rgb(t, bytes({0, 0, 0, 0})), bytes({255, 255, 255}));
}

TEST(ImageColor, RenderingIntents) {
  EXPECT_EQ(parse_rendering_intent("Perceptual"), RenderingIntent::kPerceptual);
  EXPECT_EQ(parse_rendering_intent("Saturation"), RenderingIntent::kSaturation);
  EXPECT_EQ(parse_rendering_intent("AbsoluteColorimetric"), RenderingIntent::kAbsoluteColorimetric);
  // Names are matched with their case, so "perceptual" is an unknown name and gets the same
  // relative colorimetric answer as the real name of that intent.
  EXPECT_EQ(parse_rendering_intent("perceptual"), RenderingIntent::kRelativeColorimetric);
  EXPECT_EQ(parse_rendering_intent("RelativeColorimetric"), RenderingIntent::kRelativeColorimetric);
}

TEST(ImageColor, LabWhitePointAndConversion) {
  EXPECT_EQ(lab_white_point(obj("[/Lab << /WhitePoint [0.9642 1 0.8249] >>]")), (WhitePoint{0.9642, 1.0, 0.8249}));
  // An absent /WhitePoint gives the default. So does a dictionary given by reference in the next
  // check, since the function receives no document through which it could follow "9 0 R".
  EXPECT_EQ(lab_white_point(obj("[/Lab << >>]")), WhitePoint{});
  EXPECT_EQ(lab_white_point(obj("[/Lab 9 0 R]")), WhitePoint{});
  // Each group is L*, a*, b* in one byte apiece. Byte 255 is L* 100 and 128 in the other two is
  // neutral, so 128, 128, 128 means L* = 128 / 255 * 100, about 50.2, with no colour.
  struct Case {
    std::string lab, rgb;
  } cases[] = {
      {bytes({255, 128, 128}), bytes({255, 255, 255})},
      {bytes({0, 128, 128}), bytes({0, 0, 0})},
      // A trailing partial group gives one black pixel.
      {bytes({255, 128, 128, 255}), bytes({255, 255, 255, 0, 0, 0})},
      // Mid gray: L* 50.2 gives sRGB 119 in each channel.
      {bytes({128, 128, 128}), bytes({119, 119, 119})},
  };
  for (const auto& c : cases) EXPECT_EQ(lab_to_rgb(c.lab, WhitePoint{}), c.rgb);
}

// ---- raster unpacking ----

TEST(ImageRaster, SixteenBitReduction) {
  // Samples are scaled by 1/257 and rounded, not cut to their high byte. 0x0080 is 128 / 257 =
  // 0.498 and gives 0, while 0x0081 is 129 / 257 = 0.502 and gives 1, though both have a zero high
  // byte. The lone trailing 0x12 is half a sample and is dropped.
  EXPECT_EQ(reduce_16bit_samples(bytes({0x80, 0x00, 0xFF, 0xFF, 0x00, 0x80, 0x00, 0x81, 0x12})),
            bytes({128, 255, 0, 1}));
}

TEST(ImageRaster, UnpackSamples) {
  struct Case {
    std::string data;
    std::uint32_t w, h;
    std::uint64_t comps;
    std::uint8_t bits;
    std::optional<std::vector<DecodeRange>> decode;
    std::optional<std::string> want;
  } cases[] = {
      {bytes({0b10100000, 0b01000000}), 10, 1, 1, 1, std::nullopt,
       bytes({255, 0, 255, 0, 0, 0, 0, 0, 0, 255})},
      {bytes({0b00011011}), 4, 1, 1, 2, std::vector<DecodeRange>{{1, 0}}, bytes({255, 170, 85, 0})},
      // 8-bit data shorter than the image keeps its length.
      {bytes({1, 2, 3}), 2, 2, 1, 8, std::vector<DecodeRange>{{0, 0.5f}}, bytes({1, 1, 2})},
      // 4-bit data shorter than the image is padded with entry 0.
      {bytes({0xF0}), 2, 2, 1, 4, std::nullopt, bytes({255, 0, 0, 0})},
      {bytes({0}), 1, 1, 1, 3, std::nullopt, std::nullopt},
  };
  // In the first case ten 1-bit pixels take two bytes, and the last six bits are row padding that
  // must not appear as pixels. In the second the samples 0, 1, 2, 3 run through /Decode [1 0] to
  // 255, 170, 85, 0. In the third, 1, 2, 3 are halved to 0.5, 1, 1.5 and rounded up to 1, 1, 2. A
  // depth of 3 bits is no valid depth and gives an empty answer.
  for (const auto& c : cases)
    EXPECT_EQ(unpack_samples(c.data, c.w, c.h, c.comps, c.bits, c.decode), c.want) << int(c.bits);
}

TEST(ImageRaster, UnpackRefusesAboveCapWithWarning) {
  // No document here: the empty answer is the refusal, and the image decoder
  // keeps the samples as delivered.
  EXPECT_FALSE(unpack_samples("", 16385, 16385, 1, 8, std::nullopt));
  // 16385 squared is 268468225, just above the cap of 268435456, which is 16384 squared. The
  // buffer here has the full length, so the refusal comes from the size of the output and not from
  // a shortage of data, as the call before it might suggest.
  EXPECT_FALSE(unpack_samples(std::string(268468225, '\0'), 16385, 16385, 1, 8, std::nullopt));
  EXPECT_TRUE(unpack_samples(std::string(4, '\0'), 2, 2, 1, 8, std::nullopt));
}

TEST(ImageRaster, DecodeRanges) {
  const PdfObject good = obj("[1 0 0 1.0]");
  // Two components need four numbers, read as pairs, and integers and reals may be mixed. A wrong
  // count or a non-number refuses the whole array; no part of it is kept.
  EXPECT_EQ(read_decode_ranges(&good, 2), (std::vector<DecodeRange>{{1, 0}, {0, 1}}));
  const PdfObject wrong_length = obj("[1 0 0]");
  EXPECT_FALSE(read_decode_ranges(&wrong_length, 2));
  const PdfObject name_inside = obj("[1 /A]");
  EXPECT_FALSE(read_decode_ranges(&name_inside, 1));
  // A list in which each range is [0 1] changes nothing and is dropped, so later code can treat
  // "has ranges" as "has work to do". One range that differs is enough to keep the whole list.
  EXPECT_FALSE(drop_identity_decode(std::vector<DecodeRange>{{0, 1}, {0, 1}}));
  EXPECT_TRUE(drop_identity_decode(std::vector<DecodeRange>{{0, 1}, {0, 0.5f}}));
}

TEST(ImageRaster, ExpectedRasterLength) {
  const PdfDictionary plain;
  // The result has two layers. An error means the arithmetic overflowed, while an empty optional
  // inside a good result means the length can't be told. Here a row is 10 * 3 * 8 / 8 = 30 bytes,
  // and 3 rows make 90. The next case needs 10 bits per row, rounded up to 2 bytes, so 6 in all.
  EXPECT_EQ(*expected_raster_len(plain, 10, 3, 3, 8), std::optional<std::uint64_t>(90));
  EXPECT_EQ(*expected_raster_len(plain, 10, 3, 1, 1), std::optional<std::uint64_t>(6));
  const PdfDictionary png = *obj("<< /DecodeParms << /Predictor 15 /Columns 10 /Colors 3 >> >>").as_dictionary();
  // PNG predictors put one filter byte in front of each row, so the length is (30 + 1) * 3 = 93.
  EXPECT_EQ(*expected_raster_len(png, 10, 3, 3, 8), std::optional<std::uint64_t>(93));
  const PdfDictionary other = *obj("<< /DecodeParms << /Predictor 15 /Columns 9 /Colors 3 >> >>").as_dictionary();
  // With /Columns 9 against a width of 10 the predictor's rows don't match the image's rows, so no
  // length is offered.
  EXPECT_EQ(*expected_raster_len(other, 10, 3, 3, 8), std::optional<std::uint64_t>());
  EXPECT_EQ(expected_raster_len(plain, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFFFFull, 8).error().message(),
            "Stream decoding error: image raster dimensions overflow");
}

TEST(ImageRaster, IndexedExpansion) {
  IndexedPalette rgb{bytes({10, 20, 30, 40, 50, 60, 70, 80, 90}), 3, nullptr, PixelFormat::kRgb};
  auto px = expand_indexed_to_rgb(bytes({0, 200, 2}), rgb, 3, 1, 8, RenderingIntent::kRelativeColorimetric);
  ASSERT_TRUE(px.ok());
  EXPECT_EQ(*px, bytes({10, 20, 30, 0, 0, 0, 70, 80, 90}));  // index 200 is black
  IndexedPalette gray{bytes({7, 9}), 1, nullptr, PixelFormat::kGray};
  // The two top bits are indices 0 and 1, picking gray 7 and 9. Gray entries are repeated into
  // three channels because the output is RGB whatever the palette's base.
  EXPECT_EQ(*expand_indexed_to_rgb(bytes({0b01000000}), gray, 2, 1, 1, RenderingIntent::kPerceptual),
            bytes({7, 7, 7, 9, 9, 9}));
  IndexedPalette cmyk{bytes({0, 0, 0, 0, 0, 0, 0, 255}), 4, nullptr, PixelFormat::kCmyk};
  EXPECT_EQ(*expand_indexed_to_rgb(bytes({0, 1}), cmyk, 2, 1, 8, RenderingIntent::kPerceptual),
            bytes({255, 255, 255, 35, 31, 32}));
  // A cut-off last entry and an index past the palette are both black.
  IndexedPalette short_cmyk{bytes({0, 0, 0, 0, 0, 0, 0}), 4, nullptr, PixelFormat::kCmyk};
  // The 2-bit indices are 0, 1 and 3. Entry 0 is complete and gives white, entry 1 has three of
  // its four bytes, and entry 3 lies past the end, so the last two pixels are black.
  EXPECT_EQ(*expand_indexed_to_rgb(bytes({0b00011100}), short_cmyk, 3, 1, 2, RenderingIntent::kPerceptual),
            bytes({255, 255, 255, 0, 0, 0, 0, 0, 0}));
  // Three 4-bit indices take 12 bits, rounded up to 2 bytes per row, so two rows need 4 bytes and
  // 3 are given. A short index stream is an error here, whereas unpack_samples pads or shortens
  // its output.
  EXPECT_EQ(expand_indexed_to_rgb(bytes({1, 2, 3}), rgb, 3, 2, 4, RenderingIntent::kPerceptual).error().message(),
            "Image error: Indexed image index stream truncated: 3 bytes available, 4 required (2 bytes/row × 2 rows)");
  EXPECT_EQ(expand_indexed_to_rgb(bytes({1}), rgb, 1, 1, 3, RenderingIntent::kPerceptual).error().message(),
            "Image error: Indexed image has invalid /BitsPerComponent 3 (PDF spec requires 1, 2, 4, or 8)");
  // Indices keep their own values and are not scaled to 0..255: 0x1F, 0x20 holds 1, 15, 2, and the
  // last half byte is row padding.
  EXPECT_EQ(*unpack_palette_indices(bytes({0x1F, 0x20}), 3, 1, 4), bytes({1, 15, 2}));
  EXPECT_EQ(*expand_index_bytes(bytes({1, 5}), bytes({1, 2, 3, 4}), 2, 2, 1), bytes({3, 4, 0, 0}));
}

// ---- JPEG ----

// A JPEG of w × h pixels of `components` channels, every sample `value`.
std::string make_jpeg(int w, int h, int components, unsigned char value) {
  // A flat picture has no detail for JPEG's lossy step to lose. That is why the tests can expect
  // gray 100 back exactly and allow only a couple of levels of drift for inks.
  return testing::encode_jpeg(std::string(static_cast<std::size_t>(w * h * components), static_cast<char>(value)), w,
                              h, components, 100);
}

TEST(ImageJpeg, Adobe14Scan) {
  // Builds an APP14 segment whose stated length counts its own two bytes: 2 + 5 for "Adobe" + 6
  // fixed bytes + 1 transform byte = 14. A larger length is filled up with zeros. A smaller one
  // changes only the stated length, which is how the 13 case is made.
  auto app14 = [](int length, int transform) {
    std::string seg = bytes({0xFF, 0xEE, length >> 8, length & 0xFF}) + "Adobe" + bytes({0, 100, 0, 0, 0, 0});
    seg += static_cast<char>(transform);
    return seg + std::string(static_cast<std::size_t>(std::max(0, length - 14)), '\0');
  };
  const std::string soi = bytes({0xFF, 0xD8});
  const std::string sos = bytes({0xFF, 0xDA, 0x00, 0x02});
  // Transforms 0 and 2 ask for inversion and 1 does not. The APP0 case hides the bytes FF EE in
  // its payload, so the scan must move by segment lengths and not search for the marker bytes. The
  // last case claims 0x4000 bytes that aren't there, so the scan has to end without reading them.
  struct Case {
    std::string data;
    bool invert;
  } cases[] = {
      {soi + app14(14, 0) + sos, true},
      {soi + app14(14, 2) + sos, true},
      {soi + app14(14, 1) + sos, false},
      {soi + app14(13, 0) + sos, false},  // too short to be examined
      {soi + sos + app14(14, 0), false},  // after the first SOS
      {soi + bytes({0xFF, 0xE0, 0x00, 0x04, 0xFF, 0xEE}) + app14(14, 0), true},
      {soi + bytes({0xFF, 0xEE, 0x00, 0x0E}) + "Other" + std::string(9, '\0') + app14(14, 0), true},
      {soi + bytes({0xFF, 0xE1, 0x00, 0x01}) + app14(14, 0), false},  // length below 2 stops
      {soi + bytes({0xFF, 0xE1, 0x40, 0x00}), false},                  // runs past the data
  };
  // The case number labels a failure because the data itself is binary and would not print
  // usefully.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(jpeg_needs_cmyk_inversion(cases[i].data), cases[i].invert) << i;
}

TEST(ImageJpeg, CmykJpegKeepsItsOwnSize) {
  DecodedImage img;
  // libjpeg writes an Adobe segment (transform 0): the samples are inks as
  // stored, 0 being none, so the picture is white.
  img.data = JpegImageData{make_jpeg(10, 6, 4, 0)};
  img.color_space = {ColorSpaceKind::kDeviceCmyk, 0};
  // The dictionary's 5 by 3 disagrees with the JPEG's 10 by 6 on purpose. The size in the JPEG
  // wins, giving 10 * 6 * 3 = 180 RGB bytes.
  img.width = 5;
  img.height = 3;
  auto px = decode_image_pixels(img);
  ASSERT_TRUE(px.ok()) << px.error().message();
  EXPECT_EQ(px->layout, PixelLayout::kRgb8);
  EXPECT_EQ(px->width, 10u);
  EXPECT_EQ(px->height, 6u);
  ASSERT_EQ(px->samples.size(), 180u);
  for (char c : px->samples) EXPECT_GE(static_cast<std::uint8_t>(c), 253);
  // /Decode [1 0 1 0 1 0 1 0] turns no ink into full ink: black.
  img.jpeg_decode = std::vector<DecodeRange>(4, DecodeRange{1, 0});
  px = decode_image_pixels(img);
  ASSERT_TRUE(px.ok());
  for (char c : px->samples) EXPECT_LE(static_cast<std::uint8_t>(c), 2);
}

TEST(ImageJpeg, GrayAndColourJpegThroughTheCodec) {
  // Width and height are left at their defaults: the eight samples expected below come from the
  // JPEG's own 4 by 2 frame.
  DecodedImage img;
  img.data = JpegImageData{make_jpeg(4, 2, 1, 100)};
  img.color_space = {ColorSpaceKind::kDeviceGray, 0};
  auto px = decode_image_pixels(img);
  ASSERT_TRUE(px.ok());
  EXPECT_EQ(px->layout, PixelLayout::kGray8);
  EXPECT_EQ(px->samples, std::string(8, static_cast<char>(100)));
  img.data = JpegImageData{"not a jpeg"};
  // rfind with position 0 tests for a prefix. What follows it is the codec's own wording, which
  // the test leaves open.
  EXPECT_EQ(decode_image_pixels(img).error().message().rfind("Stream decoding error: Failed to decode JPEG: ", 0), 0u);
  // An ICC space with four components takes the same path as DeviceCMYK, which the different error
  // prefix shows.
  img.color_space = {ColorSpaceKind::kIccBased, 4};
  EXPECT_EQ(decode_image_pixels(img).error().message().rfind("Stream decoding error: Failed to decode CMYK JPEG: ", 0),
            0u);
}

// ---- whole image files ----

TEST(ImageFiles, JpegAndPngFilesDecodeToEightBitPixels) {
  const ImageFileLimits roomy{1u << 20};
  auto gray = decode_jpeg_file(make_jpeg(4, 2, 1, 100), roomy);
  ASSERT_TRUE(gray.ok()) << gray.error().message();
  EXPECT_EQ(gray->layout, PixelLayout::kGray8);
  EXPECT_EQ(gray->samples, std::string(8, static_cast<char>(100)));
  // Four components: the ink conversion of DCT images, no ink being white.
  auto cmyk = decode_jpeg_file(make_jpeg(10, 6, 4, 0), roomy);
  ASSERT_TRUE(cmyk.ok()) << cmyk.error().message();
  EXPECT_EQ(cmyk->layout, PixelLayout::kRgb8);
  ASSERT_EQ(cmyk->samples.size(), 180u);
  for (char c : cmyk->samples) EXPECT_GE(static_cast<std::uint8_t>(c), 253);

  const std::vector<std::uint8_t> grey_px = {0, 64, 128, 255, 7, 9};
  // A gray PNG comes back as RGB with each value tripled, unlike the gray JPEG above, which stays
  // one channel. Alpha is kept, so only RGBA input gives the four-channel layout.
  auto grey = decode_png_file(*encode_png(grey_px, 3, 2, PngColor::kGray), roomy);
  ASSERT_TRUE(grey.ok()) << grey.error().message();
  EXPECT_EQ(grey->layout, PixelLayout::kRgb8);
  std::string want;
  for (std::uint8_t v : grey_px) want += std::string(3, static_cast<char>(v));
  EXPECT_EQ(grey->samples, want);
  const std::vector<std::uint8_t> rgba_px = {255, 0, 0, 128, 0, 255, 0, 255};
  auto rgba = decode_png_file(*encode_png(rgba_px, 2, 1, PngColor::kRgba), roomy);
  ASSERT_TRUE(rgba.ok()) << rgba.error().message();
  EXPECT_EQ(rgba->layout, PixelLayout::kRgba8);
  EXPECT_EQ(rgba->samples, std::string(rgba_px.begin(), rgba_px.end()));
}

// Row filters subtract the row above: rows that differ from it, row widths of
// odd byte counts and every colour type must come back exactly, and equal
// pixels must give equal bytes (assets are keyed on them).
TEST(ImageFiles, EncodedPngRoundTripsManyRowsAndIsDeterministic) {
  const ImageFileLimits roomy{1u << 24};
  struct Case {
    PngColor color;
    std::size_t channels;
    PixelLayout layout;
  };
  for (const Case& c : {Case{PngColor::kGray, 1, PixelLayout::kRgb8}, Case{PngColor::kRgb, 3, PixelLayout::kRgb8},
                        Case{PngColor::kRgba, 4, PixelLayout::kRgba8}}) {
    const std::uint32_t w = 37, h = 23;
    std::vector<std::uint8_t> px(std::size_t{w} * h * c.channels);
    // A fixed seed gives the same pixels on each run. Unsigned arithmetic wraps by definition, and
    // the byte is taken from bit 16 upward because the low bits of such a generator repeat after a
    // short period.
    std::uint32_t seed = 12345;
    for (auto& v : px) {
      seed = seed * 1103515245u + 12345u;
      v = static_cast<std::uint8_t>(seed >> 16);
    }
    const auto png = encode_png(px, w, h, c.color);
    ASSERT_TRUE(png.ok()) << png.error().message();
    EXPECT_EQ(*png, *encode_png(px, w, h, c.color));
    auto back = decode_png_file(*png, roomy);
    ASSERT_TRUE(back.ok()) << back.error().message();
    ASSERT_EQ(back->layout, c.layout);
    ASSERT_EQ(back->width, w);
    ASSERT_EQ(back->height, h);
    std::string want;
    // Gray pixels return as three equal channels, so the expected text repeats each value three
    // times for one channel and once otherwise.
    for (std::uint8_t v : px) want.append(c.channels == 1 ? 3 : 1, static_cast<char>(v));
    EXPECT_EQ(back->samples, want);
  }
}

// Each thread keeps its encoding buffers from one image to the next: an
// image encoded after a larger one (kept) or after one past what a thread
// keeps (handed back) has the bytes a fresh thread gives it.
TEST(ImageFiles, EncodedPngDoesNotDependOnTheImagesBeforeIt) {
  // The same generator as in the round-trip test, with the seed as a parameter. Noise hardly
  // compresses, so a large image also produces a large encoded output and really fills the
  // buffers.
  auto noise = [](std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> px(n);
    for (auto& v : px) {
      seed = seed * 1103515245u + 12345u;
      v = static_cast<std::uint8_t>(seed >> 16);
    }
    return px;
  };
  const std::vector<std::uint8_t> small = noise(std::size_t{40} * 30 * 3, 7);
  std::string fresh;
  // A new thread has encoded nothing before, so its result is the reference. The join must come
  // before the first read of the string, which the thread writes through a reference.
  std::thread([&] { fresh = *encode_png(small, 40, 30, PngColor::kRgb); }).join();
  ASSERT_FALSE(fresh.empty());
  // The large images hold 400 * 1000 * 3 = 1.2 million and 3200 * 1000 * 3 = 9.6 million bytes,
  // against 3600 for the small one. Both steps run on the test's own thread, so the small image is
  // encoded right after the large one in the same buffers.
  for (const std::uint32_t big_width : {400u, 3200u}) {
    SCOPED_TRACE(big_width);
    const std::vector<std::uint8_t> big = noise(std::size_t{big_width} * 1000 * 3, big_width);
    ASSERT_TRUE(encode_png(big, big_width, 1000, PngColor::kRgb).ok());
    EXPECT_EQ(*encode_png(small, 40, 30, PngColor::kRgb), fresh);
  }
}

TEST(ImageFiles, DamagedOrOversizedFilesAreDecodeErrors) {
  const std::string jpeg = make_jpeg(10, 6, 3, 50);
  const std::string png = *encode_png(std::vector<std::uint8_t>(60 * 3, 9), 10, 6, PngColor::kRgb);
  // The limit counts pixels and is inclusive: 10 * 6 = 60 passes although the image has 180 sample
  // bytes, and 59 is refused below.
  EXPECT_TRUE(decode_jpeg_file(jpeg, {60}).ok());
  EXPECT_TRUE(decode_png_file(png, {60}).ok());
  // Covers the limit, input of the wrong kind, a bare PNG signature and cut files. Dropping 20
  // bytes from the PNG removes the 12-byte IEND chunk and the 8 bytes before it. All must share
  // one error kind, so a caller can handle them alike.
  for (const auto& r : {decode_jpeg_file(jpeg, {59}), decode_png_file(png, {59}), decode_jpeg_file("not a jpeg", {60}),
                        decode_png_file("\x89PNG\r\n\x1a\n", {60}), decode_jpeg_file(jpeg.substr(0, 100), {60}),
                        decode_png_file(png.substr(0, png.size() - 20), {60})}) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), PdfErrorKind::kDecodeError) << r.error().message();
  }
}

// ---- pixels of raw samples ----

TEST(ImagePixels, RawPaths) {
  DecodedImage img;
  img.width = 10;
  img.height = 1;
  img.bits_per_component = 1;
  img.color_space = {ColorSpaceKind::kDeviceGray, 0};
  // One byte holds only eight of the ten pixels. The two that have no data come out as 255, white,
  // where unpack_samples fills short data with entry 0.
  img.data = RawImageData{bytes({0b10100000}), PixelFormat::kGray};
  auto px = decode_image_pixels(img);
  ASSERT_TRUE(px.ok());
  EXPECT_EQ(px->samples, bytes({255, 0, 255, 0, 0, 0, 0, 0, 255, 255}));

  // 20000 * 20000 is 400000000 output bytes, over the guard limit. The data is still the single
  // byte from above, so the dimensions alone cause the refusal.
  img.width = img.height = 20000;
  EXPECT_EQ(decode_image_pixels(img).error().message(),
            "Stream decoding error: 1-bit DeviceGray image decode would produce 400000000 bytes, exceeds guard limit "
            "of 268435456 bytes (width=20000, height=20000)");

  img.width = 2;
  img.height = 1;
  img.bits_per_component = 8;
  img.color_space = {ColorSpaceKind::kCalGray, 0};
  img.data = RawImageData{bytes({5, 6}), PixelFormat::kGray};
  px = decode_image_pixels(img);
  ASSERT_TRUE(px.ok());
  EXPECT_EQ(px->layout, PixelLayout::kRgb8);
  EXPECT_EQ(px->samples, bytes({5, 5, 5, 6, 6, 6}));

  img.color_space = {ColorSpaceKind::kDeviceRgb, 0};
  // Two RGB pixels need six bytes and five are given, which is an error. The CMYK case that
  // follows has two bytes too many instead, and those are ignored.
  img.data = RawImageData{bytes({1, 2, 3, 4, 5}), PixelFormat::kRgb};
  EXPECT_EQ(decode_image_pixels(img).error().message(), "Stream decoding error: Invalid image dimensions");

  img.color_space = {ColorSpaceKind::kDeviceCmyk, 0};
  img.data = RawImageData{bytes({0, 0, 0, 0, 0, 0, 0, 255, 1, 2}), PixelFormat::kCmyk};
  px = decode_image_pixels(img);
  ASSERT_TRUE(px.ok());
  // Black ink alone is not pure black: 0.1373, 0.1216 and 0.1255 from the conversion table times
  // 255 round to 35, 31 and 32.
  EXPECT_EQ(px->samples, bytes({255, 255, 255, 35, 31, 32}));
}

// ---- discovery ----

TEST(ImageDiscovery, RotationAndFormMatrix) {
  const std::string img = image_xobject("/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8", "abcd");
  auto doc = open(one_page(
      "q 0 1 -1 0 0 0 cm /Im Do Q q 0 -1 1 0 0 0 cm /Im Do Q q 2 0 0 2 0 0 cm /Fm Do Q",
      "<< /XObject << /Im 4 0 R /Fm 5 0 R >> >>",
      {img, form_xobject("/Matrix [1 0 0 1 10 0] /Resources << /XObject << /Im 4 0 R >> >>", "/Im Do")}));
  auto images = walk_page_images(*doc, 0);
  ASSERT_TRUE(images.ok()) << images.error().message();
  ASSERT_EQ(images->size(), 3u);
  EXPECT_EQ((*images)[0].rotation, 90.0f);
  EXPECT_EQ((*images)[1].rotation, 270.0f);
  // The Form's own matrix applies before the page's: a shift of 10 is then doubled by the page's
  // scale to 20, and the unit square becomes 2 by 2. Combined the other way round, the shift would
  // stay 10.
  EXPECT_EQ((*images)[2].bbox, (Rect{20, 0, 2, 2}));
  for (std::size_t i = 0; i < images->size(); ++i) EXPECT_EQ((*images)[i].index, i);
  EXPECT_EQ(std::get<XObjectImageSource>((*images)[0].source).ref, (ObjectRef{4, 0}));
  EXPECT_EQ((*images)[0].data_length, 4u);
}

TEST(ImageDiscovery, InlineImages) {
  // Three inline images. The first gives its width twice and the abbreviated 10 is the one
  // expected; as a mask it needs 2 bytes per row, so 4 in all. The second states neither colour
  // space nor depth. The third has zero width and must not appear in the list.
  auto doc = open(one_page("BI /W 10 /Width 20 /H 2 /IM true ID \xff\xff\xff\xff EI "
                           "BI /W 1 /H 1 /F [/AHx /Fl] ID 00> EI BI /W 0 /H 1 ID x EI",
                           "<< >>"));
  auto images = walk_page_images(*doc, 0);
  ASSERT_TRUE(images.ok());
  ASSERT_EQ(images->size(), 2u);
  const PageImage& mask = (*images)[0];
  EXPECT_TRUE(mask.is_inline);
  EXPECT_EQ(mask.width, 10u);
  EXPECT_EQ(mask.bits_per_component, 1);
  EXPECT_EQ(mask.color_space.kind, ColorSpaceKind::kDeviceGray);
  EXPECT_EQ(mask.data_length, 4u);
  const PageImage& rgb = (*images)[1];
  // With no colour space or depth given, the image counts as 8-bit DeviceRGB. The short filter
  // names are resolved to the full kinds in the order they were written.
  EXPECT_EQ(rgb.bits_per_component, 8);
  EXPECT_EQ(rgb.color_space.kind, ColorSpaceKind::kDeviceRgb);
  EXPECT_EQ(rgb.filters, (std::vector<ImageFilter>{{ImageFilterKind::kAsciiHex, {}}, {ImageFilterKind::kFlate, {}}}));
  EXPECT_EQ(rgb.index, 1u);
  const PdfDictionary& d = *std::get<InlineImageSource>(rgb.source).stream.dict_view();
  // The inline dictionary is given the /Subtype that an image XObject would have, though the page
  // content holds none.
  EXPECT_TRUE(d.get("Subtype")->is_name("Image"));
}

// The stored bytes as the file holds them, filters not run, for an XObject
// and an inline image; an XObject that is no stream is refused.
TEST(ImageDiscovery, StoredImageBytes) {
  const std::string packed = testing::zlib_compress("abcd");
  auto doc = open(one_page("/Im Do BI /W 1 /H 1 /BPC 8 /CS /G ID z EI", "<< /XObject << /Im 4 0 R >> >>",
                           {image_xobject("/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                                          "/Filter /FlateDecode",
                                          packed),
                            "<< /Width 2 >>"}));
  auto images = walk_page_images(*doc, 0);
  ASSERT_TRUE(images.ok());
  ASSERT_EQ(images->size(), 2u);
  auto xobject = stored_image(*doc, (*images)[0]);
  ASSERT_TRUE(xobject.ok()) << xobject.error().message();
  EXPECT_EQ(xobject->bytes.view(), packed);
  EXPECT_EQ(xobject->ref, (ObjectRef{4, 0}));
  EXPECT_NE(xobject->stream.as_stream(), nullptr);
  // Decoding starts from the stored image: the filters run on its bytes.
  auto decoded = decode_stored_image(*doc, *xobject, (*images)[0]);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  EXPECT_EQ(decoded->width, 2u);
  const auto* raw = std::get_if<RawImageData>(&decoded->data);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->bytes, "abcd");
  auto inline_image = stored_image(*doc, (*images)[1]);
  ASSERT_TRUE(inline_image.ok());
  EXPECT_EQ(inline_image->bytes.view(), "z");
  EXPECT_FALSE(inline_image->ref);
  PageImage not_a_stream = (*images)[0];
  // Object 5 is a bare dictionary with no stream. Pointing a copy of a good entry at it reaches
  // the error without needing a page that draws it.
  not_a_stream.source = XObjectImageSource{{5, 0}};
  EXPECT_EQ(stored_image(*doc, not_a_stream).error().message(), "Image error: XObject is not a stream");
}

TEST(ImageDiscovery, ColorSpaceResolution) {
  auto doc = open(one_page("", "<< >>", {"<< /N 4 /Length 0 >>\nstream\n\nendstream"}));
  PdfDictionary map;
  map.set("CS0", obj("[/ICCBased 4 0 R]"));
  // The name is first looked up in the resource map, and the component count of 4 then comes from
  // /N in the profile's stream, object 4.
  EXPECT_EQ(resolve_image_color_space(obj("/CS0"), map, *doc).kind, (ImageColorSpace{ColorSpaceKind::kIccBased, 4}));
  auto indexed = resolve_image_color_space(obj("[/Indexed /DeviceRGB 255 <00>]"), map, *doc);
  EXPECT_EQ(indexed.kind.kind, ColorSpaceKind::kIndexed);
  EXPECT_EQ(indexed.base, (ImageColorSpace{ColorSpaceKind::kDeviceRgb, 0}));
  // An unknown base leaves the base empty while the space still counts as Indexed. An unknown name
  // used directly falls back to DeviceRGB, as checked two lines down.
  EXPECT_FALSE(resolve_image_color_space(obj("[/Indexed /Foo 1 <00>]"), map, *doc).base);
  EXPECT_EQ(resolve_image_color_space(obj("[/DeviceRGB]"), map, *doc).kind.kind, ColorSpaceKind::kDeviceRgb);
  EXPECT_EQ(resolve_image_color_space(obj("/Foo"), map, *doc).kind.kind, ColorSpaceKind::kDeviceRgb);
  // classify_color_space is stricter than the resolver: it refuses [/DeviceRGB], which the
  // resolver accepts above.
  EXPECT_EQ(classify_color_space(obj("[1]")).error().message(), "Image error: Color space array must start with a name");
  EXPECT_EQ(classify_color_space(obj("[/DeviceRGB]")).error().message(),
            "Image error: Unsupported array color space: DeviceRGB");
  EXPECT_EQ(parse_image_filter_name("Foo"), (ImageFilter{ImageFilterKind::kOther, "Foo"}));
  EXPECT_EQ(parse_image_filter_name("flatedecode").kind, ImageFilterKind::kOther);
}

// A Form drawing itself and a chain of nested Forms: each Form counts once
// per draw, the recursive draw is skipped, nesting stops at 100 Forms.
TEST(ImageDiscovery, SelfDrawingAndNestedForms) {
  const std::string img = image_xobject("/Width 1 /Height 1 /ColorSpace /DeviceGray", "a");
  {
    auto doc = open(one_page("/Fm Do /Fm Do", "<< /XObject << /Fm 5 0 R >> >>",
                             {img, form_xobject("/Resources << /XObject << /Im 4 0 R /Fm 5 0 R >> >>", "/Im Do /Fm Do")}));
    auto images = walk_page_images(*doc, 0);
    ASSERT_TRUE(images.ok());
    // The page draws the Form twice, and each draw yields one image. The Form's draw of itself
    // adds nothing, but the second draw from the page is no recursion and must still count.
    EXPECT_EQ(images->size(), 2u);
  }
  // Forms 5..105: each draws the image and the next; 101 Forms in all.
  std::vector<std::string> objs{img};
  // The loop variable is also the object number, because the image is object 4 and the Forms
  // follow it. Form 105 is the 101st, and its image is the one that the nesting limit keeps out of
  // the count of 100.
  for (int i = 5; i <= 105; ++i)
    objs.push_back(form_xobject("/Resources << /XObject << /Im 4 0 R /Next " + std::to_string(i + 1) + " 0 R >> >>",
                                "/Im Do /Next Do"));
  auto doc = open(one_page("/Fm Do", "<< /XObject << /Fm 5 0 R >> >>", objs));
  auto images = walk_page_images(*doc, 0);
  ASSERT_TRUE(images.ok());
  EXPECT_EQ(images->size(), 100u);
}

// Forms that each draw the next twice, 40 deep: 2^40 walks without the
// expansion budget.
TEST(ImageDiscovery, FormFanOutStopsAtTheBudget) {
  std::vector<std::string> objs{image_xobject("/Width 1 /Height 1 /ColorSpace /DeviceGray", "a")};
  // Forms 5 to 44 each double the number of walks, and Form 45 draws the image. The chain is 41
  // deep, below the nesting limit of 100, and no Form draws itself, so only the expansion budget
  // can end this walk.
  for (int i = 5; i < 45; ++i)
    objs.push_back(form_xobject("/Resources << /XObject << /Next " + std::to_string(i + 1) + " 0 R >> >>",
                                "/Next Do /Next Do"));
  objs.push_back(form_xobject("/Resources << /XObject << /Im 4 0 R >> >>", "/Im Do"));
  auto doc = open(one_page("/Fm Do", "<< /XObject << /Fm 5 0 R >> >>", objs));
  auto images = walk_page_images(*doc, 0);
  ASSERT_TRUE(images.ok());
  EXPECT_GT(images->size(), 0u);
  EXPECT_LE(images->size(), kMaxFormExpansionsPerPage);
  // One stop, naming the page and the limit: the images past it are lost.
  const auto entries = doc->damage().entries();
  // Exactly one entry, although a great many draws are skipped once the budget is spent; a record
  // for each would flood the list.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kind, DamageKind::kLimitReached);
  EXPECT_EQ(entries[0].severity, DamageSeverity::kLost);
  EXPECT_EQ(entries[0].page, std::optional<std::uint64_t>(0));
  EXPECT_EQ(entries[0].limit, "max_form_expansions_per_page");
}

// Forms that draw each other from the shared corpus: the walk ends, and the
// page draws no image.
TEST(ImageDiscovery, EvilXObjectsTerminate) {
  // The path is relative to the directory the test is started from, so running it elsewhere skips
  // the test and does not fail it.
  std::ifstream in("../shared/testdata/pdf/pdfminer/contrib__issue-1113-evil-xobjects.pdf", std::ios::binary);
  if (!in) GTEST_SKIP() << "../shared/testdata is absent";
  std::ostringstream bytes_in;
  bytes_in << in.rdbuf();
  auto doc = open(bytes_in.str());
  auto images = walk_page_images(*doc, 0);
  ASSERT_TRUE(images.ok()) << images.error().message();
  EXPECT_TRUE(images->empty());
}

TEST(ImageDiscovery, UndecodableFormIsSkippedAsLostContent) {
  auto doc = open(one_page("/Fm Do", "<< /XObject << /Fm 4 0 R >> >>",
                           {form_xobject("/Filter /FlateDecode", "junk")}));
  // The bytes "junk" are no zlib stream, so the Form's content can't be read. The walk still
  // succeeds, and the loss is reported through the document's damage list, with the page and the
  // object, and not as an error.
  auto images = walk_page_images(*doc, 0);
  ASSERT_TRUE(images.ok());
  EXPECT_TRUE(images->empty());
  std::vector<Damage> lost;
  // Entries of other kinds are passed over, so the count below is about lost Forms only.
  for (const Damage& d : doc->damage().entries())
    if (d.kind == DamageKind::kFormLost) lost.push_back(d);
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].severity, DamageSeverity::kLost);
  EXPECT_EQ(lost[0].page, std::optional<std::uint64_t>(0));
  EXPECT_EQ(lost[0].object, (ObjectRef{4, 0}));
  // Empty data that its filter refuses holds nothing to lose.
  auto empty = open(one_page("/Fm Do", "<< /XObject << /Fm 4 0 R >> >>", {form_xobject("/Filter /FlateDecode", "")}));
  ASSERT_TRUE(walk_page_images(*empty, 0).ok());
  EXPECT_FALSE(empty->damage().has_kind(DamageKind::kFormLost));
}

TEST(ImageDiscovery, FormContentIsCachedOnce) {
  auto doc = open(one_page("/Fm Do /Fm Do", "<< /XObject << /Fm 4 0 R >> >>", {form_xobject("", "0 0 m")}));
  ASSERT_TRUE(walk_page_images(*doc, 0).ok());
  FormContentCache& cache = document_slot<FormContentCache>(*doc);
  // Two draws of the same Form leave one cache entry. The byte count is the length of "0 0 m", 5,
  // so the second draw has not been added to it again.
  EXPECT_EQ(cache.form_content_cache.size(), 1u);
  EXPECT_EQ(cache.form_cache_bytes.load(), 5u);
}

TEST(ImageDiscovery, ColorSpaceResourcesKeepUnloadableReferences) {
  auto doc = open(one_page("", "<< >>", {"[/ICCBased 5 0 R]"}));
  const PdfObject res = obj("<< /ColorSpace << /A 4 0 R /B 77 0 R /C /DeviceRGB >> >>");
  const PdfDictionary map = load_color_space_resources(*doc, &res);
  // Object 77 doesn't exist, yet /B stays in the map, so all three names are present. /A is loaded
  // one level deep, to its array, although the profile named inside that array doesn't exist
  // either.
  ASSERT_EQ(map.size(), 3u);
  EXPECT_TRUE(map.get("A")->as_array());
  EXPECT_TRUE(map.get("C")->is_name("DeviceRGB"));
  const PdfObject dangling = obj("99 0 R");
  EXPECT_TRUE(load_color_space_resources(*doc, &dangling).empty());
}

// ---- image dictionaries ----

TEST(ImageDict, FilterFlagsAndDefaults) {
  auto doc = open(one_page("", "<< >>"));
  // Filter names in an image dictionary are matched without regard to case, and the short /DCT
  // counts too, unlike in parse_image_filter_name. The JPX case has no /ColorSpace, which is
  // allowed there because JPEG 2000 data can carry its own.
  struct Case {
    std::string dict;
    bool dct_alone, jbig2, jpx;
  } cases[] = {
      {"<< /Width 1 /Height 1 /ColorSpace /DeviceGray /Filter /dctdecode >>", true, false, false},
      {"<< /Width 1 /Height 1 /ColorSpace /DeviceGray /Filter /DCT >>", true, false, false},
      {"<< /Width 1 /Height 1 /ColorSpace /DeviceGray /Filter /jbig2decode >>", false, true, false},
      {"<< /Width 1 /Height 1 /Filter /JPXDecode >>", false, false, true},
  };
  for (const auto& c : cases) {
    auto info = read_image_dict(*obj(c.dict).as_dictionary(), *doc, nullptr);
    ASSERT_TRUE(info.ok()) << c.dict;
    EXPECT_EQ(info->dct_alone, c.dct_alone) << c.dict;
    EXPECT_EQ(info->has_jbig2, c.jbig2) << c.dict;
    EXPECT_EQ(info->has_jpx, c.jpx) << c.dict;
  }
  auto jpx = read_image_dict(*obj("<< /Width 1 /Height 1 /Filter /JPXDecode >>").as_dictionary(), *doc, nullptr);
  EXPECT_TRUE(jpx->color_space_absent);
  EXPECT_EQ(jpx->color_space.kind, ColorSpaceKind::kDeviceRgb);
  // The width is 2^32 + 5 and reads back as its low 32 bits, 5. The mask rule outranks the JPX
  // rule: a mask is 1-bit gray by definition, so its colour space is not reported as absent.
  auto mask = read_image_dict(*obj("<< /Width 4294967301 /Height 1 /ImageMask true /Filter /JPXDecode >>").as_dictionary(),
                              *doc, nullptr);
  EXPECT_FALSE(mask->color_space_absent);
  EXPECT_EQ(mask->color_space.kind, ColorSpaceKind::kDeviceGray);
  EXPECT_EQ(mask->bits_per_component, 1);
  EXPECT_EQ(mask->width, 5u);
  EXPECT_EQ(read_image_dict(*obj("<< /Width 1 /Height 1 >>").as_dictionary(), *doc, nullptr).error().message(),
            "Image error: Image missing /ColorSpace");
  // This dictionary lacks both /Width and /ColorSpace, and the message names /Width, so the width
  // is checked first.
  EXPECT_EQ(read_image_dict(*obj("<< /Height 1 >>").as_dictionary(), *doc, nullptr).error().message(),
            "Image error: Image missing /Width");
}

TEST(ImageDict, CcittParametersAndDecodeInversion) {
  auto doc = open(one_page("", "<< >>"));
  // /DecodeParms runs parallel to /Filter: null belongs to Flate and the dictionary to CCITT. It
  // has no /Columns or /Rows, so 8 and 3 come from the image's own size, and /Decode [1 0] is
  // expressed by setting black_is_1.
  auto info = read_image_dict(*obj("<< /Width 8 /Height 3 /ColorSpace /DeviceGray /BitsPerComponent 1 "
                                   "/Filter [/FlateDecode /CCITTFaxDecode] /DecodeParms [null << /K -1 >>] "
                                   "/Decode [1 0] >>")
                                  .as_dictionary(),
                              *doc, nullptr);
  ASSERT_TRUE(info.ok());
  ASSERT_TRUE(info->ccitt_params);
  EXPECT_EQ(info->ccitt_params->k, -1);
  EXPECT_EQ(info->ccitt_params->columns, 8u);
  EXPECT_EQ(info->ccitt_params->rows, std::optional<std::uint32_t>(3));
  EXPECT_TRUE(info->ccitt_params->black_is_1);
}

TEST(ImageDict, IndexedPalettes) {
  auto doc = open(one_page("", "<< >>"));
  auto cut = read_image_dict(
      *obj("<< /Width 1 /Height 1 /ColorSpace [/Indexed /DeviceRGB 1 <000102030405060708>] >>").as_dictionary(), *doc,
      nullptr);
  ASSERT_TRUE(cut.ok());
  // The highest index 1 means two entries of three bytes, so the nine-byte table is cut to 6. With
  // 300 below, the table is shorter than the 903 bytes asked for and is kept whole at 9.
  EXPECT_EQ(cut->palette->entries.size(), 6u);
  auto whole = read_image_dict(
      *obj("<< /Width 1 /Height 1 /ColorSpace [/Indexed /DeviceRGB 300 <000102030405060708>] >>").as_dictionary(),
      *doc, nullptr);
  EXPECT_EQ(whole->palette->entries.size(), 9u);
  auto lab = read_image_dict(
      *obj("<< /Width 1 /Height 1 /ColorSpace [/Indexed [/Lab << /WhitePoint [0.9505 1 1.089] >>] 0 <FF8080>] >>")
           .as_dictionary(),
      *doc, nullptr);
  ASSERT_TRUE(lab.ok());
  // Lab entries are converted when the dictionary is read: FF 80 80 is L* 100 with no colour,
  // which is white. The palette's base format is then RGB, so later expansion needs no knowledge
  // of Lab.
  EXPECT_EQ(lab->palette->entries, bytes({255, 255, 255}));
  EXPECT_EQ(lab->palette->base_format, PixelFormat::kRgb);
  // A lookup stream decodes as its document stores it, an indirect /Filter
  // followed.
  auto streamed = open(one_page("", "<< >>", {"/ASCIIHexDecode", "<< /Filter 4 0 R /Length 13 >>\nstream\n0A0B0C0D0E0F>\nendstream"}));
  auto from_stream = read_image_dict(
      *obj("<< /Width 1 /Height 1 /ColorSpace [/Indexed /DeviceRGB 1 5 0 R] >>").as_dictionary(), *streamed, nullptr);
  ASSERT_TRUE(from_stream.ok()) << from_stream.error().message();
  EXPECT_EQ(from_stream->palette->entries, bytes({10, 11, 12, 13, 14, 15}));
  EXPECT_EQ(read_image_dict(*obj("<< /Width 1 /Height 1 /ColorSpace [/Indexed /DeviceRGB 1] >>").as_dictionary(), *doc,
                            nullptr)
                .error()
                .message(),
            "Image error: Unable to resolve Indexed color space palette");
}

// ---- decoding ----

PdfResult<DecodedImage> decode_direct(PdfDocument& doc, const std::string& dict, const std::string& data) {
  // The image object is put together in memory and passed without an object reference. The
  // document is still needed to follow references inside the dictionary, such as an indirect
  // /Filter.
  const PdfObject image = PdfObject::stream(*obj(dict).as_dictionary(), SharedBytes(data));
  return decode_image_xobject(doc, image, std::nullopt, nullptr);
}

TEST(ImageDecode, GeneralPath) {
  auto doc = open(one_page("", "<< >>"));
  auto four = decode_direct(*doc, "<< /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 4 "
                                  "/Decode [1 0] >>",
                            bytes({0x0F}));
  ASSERT_TRUE(four.ok()) << four.error().message();
  // The 4-bit samples are 0 and 15, and /Decode [1 0] swaps them to 255 and 0. Because the ranges
  // are already worked in, decode_applied tells later steps not to apply them again, and the depth
  // is reported as 8.
  EXPECT_EQ(std::get<RawImageData>(four->data).bytes, bytes({255, 0}));
  EXPECT_TRUE(four->decode_applied);
  EXPECT_FALSE(four->samples_are_raw);
  EXPECT_EQ(four->bits_per_component, 8);

  // An identity /Decode must act just like none at all: the bytes stay as delivered and are marked
  // raw.
  for (const std::string decode : {"", "/Decode [0 1 0 1 0 1]"}) {
    auto rgb = decode_direct(*doc, "<< /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB " + decode + " >>",
                             bytes({1, 2, 3}));
    ASSERT_TRUE(rgb.ok());
    EXPECT_TRUE(rgb->samples_are_raw);
    EXPECT_FALSE(rgb->decode_applied);
  }

  auto sixteen = decode_direct(*doc, "<< /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB "
                                     "/BitsPerComponent 16 >>",
                               bytes({0x80, 0, 0xFF, 0xFF, 0, 0x80}));
  ASSERT_TRUE(sixteen.ok());
  EXPECT_EQ(std::get<RawImageData>(sixteen->data).bytes, bytes({128, 255, 0}));
  EXPECT_EQ(sixteen->bits_per_component, 8);
  EXPECT_FALSE(sixteen->samples_are_raw);

  auto indexed = decode_direct(*doc, "<< /Subtype /Image /Width 2 /Height 1 /ColorSpace [/Indexed /DeviceGray 1 <1020>] "
                                     "/BitsPerComponent 1 >>",
                               bytes({0x40}));
  ASSERT_TRUE(indexed.ok());
  EXPECT_EQ(std::get<RawImageData>(indexed->data).bytes, bytes({16, 16, 16, 32, 32, 32}));
  // 0x40 starts with the bits 0 and 1, which pick gray 0x10 and 0x20, or 16 and 32. The unscaled
  // indices are kept beside the expanded RGB pixels.
  EXPECT_EQ(indexed->index_plane, bytes({0, 1}));

  auto devicen = decode_direct(*doc, "<< /Subtype /Image /Width 1 /Height 1 /ColorSpace [/DeviceN [/A /B] /DeviceGray "
                                     "null] /BitsPerComponent 4 >>",
                               bytes({0x12}));
  ASSERT_TRUE(devicen.ok());
  // Two 4-bit components fill one byte for the pixel. A DeviceN image is left packed at its own
  // depth, so a reader of these bytes must go by bits_per_component and not assume 8.
  EXPECT_EQ(std::get<RawImageData>(devicen->data).bytes, bytes({0x12}));
  EXPECT_EQ(devicen->bits_per_component, 4);

  EXPECT_EQ(decode_direct(*doc, "<< /Subtype /Form >>", "").error().message(),
            "Image error: XObject subtype is not Image: Form");
}

// A /Filter given by reference names the chain as the stream decoder reads it.
TEST(ImageDecode, IndirectFilterIsFollowed) {
  auto doc = open(one_page("", "<< >>", {"[/DCTDecode]"}));
  auto img = decode_direct(*doc, "<< /Subtype /Image /Width 3 /Height 2 /ColorSpace /DeviceRGB /Filter 4 0 R >>",
                           make_jpeg(3, 2, 3, 200));
  ASSERT_TRUE(img.ok()) << img.error().message();
  EXPECT_TRUE(std::holds_alternative<JpegImageData>(img->data));
}

// /Filter /dctdecode reaches the JPEG decoder instead of being read as raw
// samples.
TEST(ImageDecode, LowerCaseDctIsAJpeg) {
  auto doc = open(one_page("", "<< >>"));
  const std::string jpeg = make_jpeg(3, 2, 3, 200);
  auto img = decode_direct(*doc, "<< /Subtype /Image /Width 3 /Height 2 /ColorSpace /DeviceRGB /Filter /dctdecode >>",
                           jpeg);
  ASSERT_TRUE(img.ok());
  // Decoding the XObject leaves the JPEG data compressed. The pixels are produced only by the
  // later call to decode_image_pixels.
  ASSERT_TRUE(std::holds_alternative<JpegImageData>(img->data));
  auto px = decode_image_pixels(*img);
  ASSERT_TRUE(px.ok());
  EXPECT_EQ(px->layout, PixelLayout::kRgb8);
  EXPECT_EQ(px->width, 3u);
}

}  // namespace
}  // namespace vostrel::pdf
