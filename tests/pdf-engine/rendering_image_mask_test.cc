// Stencil image masks drawn onto a pixmap: which samples paint, the fill
// colour baked in, and every refusal of a bad dictionary with its message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pdf_builder.h"
#include "pdf_engine/canvas.h"
#include "pdf_engine/document.h"
#include "pdf_engine/image_mask.h"
#include "pdf_engine/painters.h"
#include "pdf_engine/parser.h"
#include "support/testdata.h"

namespace vostrel::pdf {
namespace {

// Returns null after recording a failure, so each caller asserts on the pointer before it
// dereferences it. The objects are there for masks whose entries are indirect references.
std::unique_ptr<PdfDocument> doc_with(const std::vector<std::pair<std::uint32_t, std::string>>& objects = {}) {
  auto doc = from_bytes(testing::objects_pdf(objects));
  EXPECT_TRUE(doc.ok());
  return doc.ok() ? std::move(doc).value() : nullptr;
}

// Joins a dictionary parsed from text to data given as they stand: still encoded if /Filter says
// so, and with no /Length needed. Text that does not parse records a failure and yields an empty
// dictionary, so the test goes on.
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
  // An image fills the unit square, so scaling it by w and 1 covers the pixmap exactly; a mask of
  // /Width w then puts one sample on each pixel.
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

// Colour bytes are stored already multiplied by alpha. Red 1 at alpha 0.5 gives 127.5, rounded to
// 128 in both the red and the alpha byte; a red of 255 would mean the multiplication was left out.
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

// Each case breaks one rule and expects the exact message. A /Width of 0 is present but not
// positive, while 8.0 and a string count as missing. Rows are padded to whole bytes: 9 samples
// take 2 bytes, so 3 rows need 6. The last case asks for 65536 × 32768 samples at 4 bytes each,
// which is 8589934592 bytes.
TEST(ImageMaskPaint, Refusals) {
  // Targets for the indirect cases: 5 0 R resolves to the integer 8 and must be refused like a
  // direct 8, while 6 0 R resolves to a string, which is no width.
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
      // 2^31 samples: refused before any data are decoded.
      {stream("<< /Width 65536 /Height 32768 >>", "x"), "Unable to allocate 8589934592 ImageMask bytes"},
  };
  for (const auto& c : cases) {
    // A fresh pixmap for each case, so that a stray write is pinned to the case that made it.
    auto pixmap = Pixmap::create(4, 4);
    ASSERT_TRUE(pixmap.ok());
    const PdfStatus s =
        draw_image_mask(pixmap.value(), c.mask, std::nullopt, Matrix{4, 0, 0, 4, 0, 0}, *doc, nullptr, GraphicsState());
    ASSERT_FALSE(s.ok()) << c.message;
    EXPECT_EQ(s.error().text(), c.message);
    for (const std::uint8_t b : pixmap.value().bytes()) ASSERT_EQ(b, 0) << c.message;  // target untouched
  }
}

// The data are built with an explicit length of 4 because they contain a zero byte, at which a
// plain C string would end.
TEST(ImageMaskPaint, CcittGroup4Samples) {
  // Group 4 rows of 16 white pixels (one vertical-0 code each), then the
  // end-of-block codes. White pixels are 1 samples: only /Decode [1 0]
  // paints them.
  const std::string g4("\xF0\x01\x00\x10", 4);
  auto doc = doc_with();
  ASSERT_TRUE(doc);
  // The same data are drawn twice, and only /Decode differs. It is added after /DecodeParms
  // closes, so it belongs to the image dictionary.
  for (const auto& [decode, alpha] : {std::pair{"", 0}, std::pair{"/Decode [1 0]", 255}}) {
    const std::string dict = std::string("<< /Width 16 /Height 4 /Filter /CCITTFaxDecode /DecodeParms << /K -1 "
                                         "/Columns 16 /Rows 4 >> ") + decode + " >>";
    auto pixmap = Pixmap::create(16, 4);
    ASSERT_TRUE(pixmap.ok());
    const PdfStatus status = draw_image_mask(pixmap.value(), stream(dict, g4), std::nullopt,
                                             Matrix{16, 0, 0, 4, 0, 0}, *doc, nullptr, GraphicsState());
    // The decoder is optional at build time and its absence shows only in the message text. Any
    // other error falls through to the expectation below and fails the test.
    if (!status.ok() && status.error().text().find("not available in this build") != std::string::npos) {
      GTEST_SKIP() << "this build has no CCITT decoder; skipped";
    }
    EXPECT_TRUE(status.ok()) << dict << (status.ok() ? "" : status.error().message());
    std::vector<int> got;
    const auto bytes = pixmap.value().bytes();
    for (std::size_t p = 0; p < 64; ++p) got.push_back(bytes[4 * p + kChannelAlpha]);
    EXPECT_EQ(got, std::vector<int>(64, alpha)) << dict;
  }
}

// Filter names match whatever their case, and the short form CCF counts too, but a mere prefix
// such as CCITT does not.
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

// A matrix with no area has no inverse to map pixels back to samples; this counts as success with
// nothing drawn, not as an error. The offset (1, 1) lies inside the 4 × 4 pixmap and the samples
// are ones that paint, so the blank result comes from the matrix alone.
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

namespace vostrel::pdf {
namespace {

// An 8-bit greyscale PGM (P5, maxval 255): width, height and the pixels.
struct Gray {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Row by row from the top, one byte a pixel, with no padding.
  std::string pixels;
};

// Gives nothing for another format or maxval, or for fewer than width × height pixel bytes. A
// comment line in the header is refused as well, since the number after it would not parse.
std::optional<Gray> read_pgm(const std::string& bytes) {
  std::istringstream in(bytes);
  std::string magic;
  std::uint32_t w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  if (magic != "P5" || max != 255 || !in) return std::nullopt;
  // Exactly one whitespace byte parts the header from the pixels. Skipping more would eat pixels
  // whose values happen to be whitespace codes, such as 10 or 32.
  in.get();
  Gray g{w, h, std::string(std::size_t{w} * h, '\0')};
  in.read(g.pixels.data(), static_cast<std::streamsize>(g.pixels.size()));
  if (!in) return std::nullopt;
  return g;
}

// The JBIG2 stencil of a scanned page (Rotate 270, a 3296 × 2551 mask over
// the whole page) painted at a 1280-pixel long side, against the page as
// pdftoppm draws it.
TEST(ImageMaskPaint, Jbig2ScanMatchesTheReferenceRenderer) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  if (std::system("pdftoppm -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "pdftoppm not installed; skipped";
  const auto path = vostrel::testing::shared_testdata_dir() / "pdf/pdfminer/contrib__pdf-with-jbig2.pdf";
  // The process id keeps test runs at the same time from overwriting each other's output.
  const auto out = std::filesystem::temp_directory_path() / ("jbig2_mask_ref_" + std::to_string(::getpid()));
  // With -singlefile the output name gets no page number, only the .pgm added below.
  const std::string command = "pdftoppm -gray -scale-to 1280 -f 1 -l 1 -singlefile '" + path.string() + "' '" +
                              out.string() + "' > /dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto reference = read_pgm(vostrel::testing::read_file(out.string() + ".pgm"));
  // Removed before the assertion, so a reference that does not parse leaves no file behind.
  std::filesystem::remove(out.string() + ".pgm");
  ASSERT_TRUE(reference);

  auto doc = from_bytes(vostrel::testing::read_file(path));
  ASSERT_TRUE(doc.ok());
  auto page = get_page(*doc.value(), 0);
  ASSERT_TRUE(page.ok());
  // Resources and XObject may each be direct or a reference, so both are resolved on the way down
  // to the mask.
  auto resources = resolve_object(*doc.value(), *page.value().dict_view()->get("Resources"));
  ASSERT_TRUE(resources.ok());
  auto xobjects = resolve_object(*doc.value(), *resources.value().dict_view()->get("XObject"));
  ASSERT_TRUE(xobjects.ok());
  const PdfObject* entry = xobjects.value().dict_view()->get("XIPLAYER0");
  ASSERT_TRUE(entry != nullptr && entry->as_reference() != nullptr);
  // The reference is kept beside the loaded object because the draw call takes both.
  const ObjectRef mask_ref = *entry->as_reference();
  auto mask = load_object(*doc.value(), mask_ref);
  ASSERT_TRUE(mask.ok());
  // Media box 792 × 612 turned by 270: [0 −s −s 0 s·h s·w] with s = 1280 / 792.
  const float s = 1280.0f / 792.0f;
  // Page point (0, 0) lands at the bottom right, about (989, 1280), and (792, 612) at the top
  // left, (0, 0), so the landscape page stands upright.
  const Matrix base{0, -s, -s, 0, s * 612, s * 792};
  // Places the mask at 0.24 points a sample: 3296 × 0.24 = 791.04 and 2551 × 0.24 = 612.24.
  const Matrix ctm{791.04f, 0, 0, 612.24f, 0.48f, 0};
  // Taking the reference's size lets pixel i of one be compared with pixel i of the other.
  auto pixmap = Pixmap::create(reference->width, reference->height);
  ASSERT_TRUE(pixmap.ok());
  // A stencil leaves unpainted pixels as they were, so the white paper must be laid down first.
  pixmap.value().fill(1, 1, 1, 1);
  // The mask's own matrix comes first, from unit square to page points, then the base takes points
  // to pixels.
  const PdfStatus drawn = draw_image_mask(pixmap.value(), mask.value(), mask_ref, Matrix::multiply(ctm, base),
                                          *doc.value(), nullptr, GraphicsState());
  if (!drawn.ok() && drawn.error().text().find("not available in this build") != std::string::npos) {
    GTEST_SKIP() << "this build has no JBIG2 decoder; skipped";
  }
  ASSERT_TRUE(drawn.ok()) << drawn.error().message();
  const auto px = pixmap.value().bytes();
  std::uint64_t total = 0, far = 0, dark = 0;
  const std::size_t n = reference->pixels.size();
  for (std::size_t i = 0; i < n; ++i) {
    const int ours = px[4 * i + kChannelGreen];
    // A plain char may be signed: without the cast a grey of 200 could read as -56.
    const int theirs = static_cast<unsigned char>(reference->pixels[i]);
    const int d = std::abs(ours - theirs);
    total += static_cast<std::uint64_t>(d);
    far += d > 32 ? 1 : 0;
    dark += ours < 128 ? 1 : 0;
  }
  // The mean limits the overall drift, and the share limits how many pixels may be plainly wrong,
  // by more than 32 levels, even when the mean stays low.
  const double mean = static_cast<double>(total) / static_cast<double>(n);
  const double share = static_cast<double>(far) / static_cast<double>(n);
  EXPECT_LE(mean, 6.0);
  EXPECT_LE(share, 0.05);
  // The two limits above could pass an empty drawing: against a page with 2% black pixels it would
  // be off by a mean of 5.1 and a share of 0.02. So at least about 0.5% of the pixels must be
  // dark.
  EXPECT_GT(dark, n / 200);  // not a blank page
  // The figures go into the test report and to the console even on a pass, so that a slow drift
  // towards the limits can be seen.
  RecordProperty("mean_abs_diff", std::to_string(mean));
  RecordProperty("share_off_32", std::to_string(share));
  std::printf("jbig2 mask vs pdftoppm: mean %.3f, share %.4f, dark %.4f\n", mean, share,
              static_cast<double>(dark) / static_cast<double>(n));
}

}  // namespace
}  // namespace vostrel::pdf
