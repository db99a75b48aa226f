/*
 * Builds one-page PDFs in memory, runs them through the extraction of page images and checks the
 * blocks, assets, damage and diagnostics that come out. The small builders turn samples or JPEG
 * bytes into image objects and a content stream into a page; `run` parses the result, collects its
 * images and folds the damage into the diagnostics. Objects are numbered from 10 in the order
 * given, which is why the expected locations name object 10 or 11. The last test also writes files
 * to the temporary directory and needs the qpdf program.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "extractor/structured_pdf/damage_diagnostics.h"
#include "extractor/structured_pdf/page_image_blocks.h"
#include "jpeg_writer.h"
#include "pdf_builder.h"

namespace vostrel::extractor::structured_pdf {
namespace {

namespace pdf = vostrel::pdf;
using pdf::testing::PdfBuilder;
using pdf::testing::zlib_compress;

// /Length counts only `data`, not the line breaks around it, so binary data may hold any byte,
// even one that looks like a line end.
std::string stream(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// One page drawing `content` with the image XObjects /Im0.. given as
// objects 10, 11, ...
std::string image_page(const std::string& content, const std::vector<std::string>& images) {
  // The name index and the object number run in step: images[1] is /Im1 and object 11, so
  // `content` must not name more images than it is given.
  PdfBuilder b;
  std::string xobjects;
  for (std::size_t i = 0; i < images.size(); ++i) {
    xobjects += "/Im" + std::to_string(i) + " " + std::to_string(10 + i) + " 0 R ";
  }
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << " + xobjects +
               ">> >> /Contents 4 0 R >>");
  b.obj(4, stream("", content));
  for (std::size_t i = 0; i < images.size(); ++i) b.obj(static_cast<std::uint32_t>(10 + i), images[i]);
  return b.finish();
}

// `cs` and `filter` are names without their slash. An empty `filter` leaves /Filter out, so `data`
// is then the raw samples, one byte each.
std::string image_xobject(int w, int h, const std::string& cs, const std::string& filter, const std::string& data) {
  return stream("/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
                    " /ColorSpace /" + cs + " /BitsPerComponent 8" + (filter.empty() ? "" : " /Filter /" + filter),
                data);
}

// What one extraction leaves behind. Assets and diagnostics are in `document`; the blocks are kept
// apart, in drawing order, as the extraction appends them to a list of their own.
struct ImageRun {
  Document document = new_document();
  std::vector<Block> blocks;
  std::vector<pdf::Damage> damage;
};

// The page's image blocks; the document's diagnostics as the back-end ends
// them, with the damage list's.
ImageRun run(const std::string& bytes, ExtractOptions options = {}, std::uint64_t paragraphs = 0) {
  auto doc = pdf::from_bytes(bytes);
  EXPECT_TRUE(doc.ok());
  ImageRun r;
  // A fresh memo for each run keeps conversions from carrying over between documents; a comparison
  // with an image extracted alone depends on that.
  ImageAssetMemo memo;
  // The page index counts from 0 while the label in diagnostics is "page-1". `paragraphs` is the
  // number of blocks already spent from max_blocks.
  append_page_image_blocks(**doc, 0, r.document, options, paragraphs, "page-1", memo, r.blocks);
  // Has to come after the images are extracted: refusals are recorded while they are decoded, and
  // turned into diagnostics earlier they would be missed.
  add_damage_diagnostics((*doc)->damage(), r.document);
  r.damage = (*doc)->damage().entries();
  return r;
}

// Gives "code@location", with nothing after the "@" where a diagnostic has no location, so one
// comparison checks codes, places, order and number.
std::vector<std::string> codes(const Document& d) {
  std::vector<std::string> out;
  for (const auto& diag : d.diagnostics) out.push_back(diag.code + "@" + diag.location.value_or(""));
  return out;
}

// 48 equal bytes are 4 x 4 pixels of 3 samples. The encoder makes a real JPEG of them, which tests
// can compare byte for byte.
const std::string kJpegLike = pdf::testing::encode_jpeg(std::string(16 * 3, '\x80'), 4, 4, 3, 90);
const std::string kPng = "\x89PNG\r\n\x1A\n";

TEST(PageImageBlocks, StoredFilesPassAndSamplesBecomePng) {
  // The explicit length is needed because the samples hold zero bytes; without it the string would
  // end after the first byte. 2 x 2 pixels of 3 samples make 12.
  const std::string rgb = std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\xFF\xFF\xFF", 12);
  const std::string bm_gray = "BM\x10\x20";  // 2 x 2 gray samples that look like a bitmap header
  const ImageRun r = run(image_page("q 100 0 0 50 20 30 cm /Im0 Do Q q 2 0 0 2 0 0 cm /Im1 Do Q /Im2 Do",
                               {image_xobject(4, 4, "DeviceRGB", "DCTDecode", kJpegLike),
                                image_xobject(2, 2, "DeviceRGB", "FlateDecode", zlib_compress(rgb)),
                                image_xobject(2, 2, "DeviceGray", "", bm_gray)}));
  // ASSERT rather than EXPECT, as the lines below index into both lists.
  ASSERT_EQ(r.blocks.size(), 3u);
  ASSERT_EQ(r.document.assets.size(), 3u);
  // JPEG data goes into the asset as stored and is not derived; plain samples have no file format
  // of their own and are wrapped as PNG.
  EXPECT_EQ(r.document.assets[0].bytes, kJpegLike);
  EXPECT_FALSE(r.document.assets[0].derived);
  EXPECT_EQ(r.document.assets[1].bytes.substr(0, 8), kPng);
  EXPECT_TRUE(r.document.assets[1].derived);
  EXPECT_EQ(r.document.assets[2].bytes.substr(0, 8), kPng);  // not kept as a "BM" file
  EXPECT_TRUE(r.document.assets[2].derived);
  const Block& first = r.blocks[0];
  EXPECT_EQ(first.kind, "image");
  EXPECT_EQ(first.coordinate_space, "pdf_user_space_points");
  // The box is x, y, width, height. The matrix 100 0 0 50 20 30 maps the unit square to a corner
  // at 20, 30 and a size of 100 x 50.
  EXPECT_EQ(first.bbox, (std::array<float, 4>{20, 30, 100, 50}));
  ASSERT_EQ(first.inlines.size(), 1u);
  EXPECT_EQ(first.inlines[0].kind, "image");
  EXPECT_EQ(first.inlines[0].asset_id, r.document.assets[0].id);
  // Width and height are the image's own 4 x 4 pixels, not the 100 x 50 points it is drawn at.
  EXPECT_EQ(first.inlines[0].width, 4u);
  EXPECT_EQ(first.inlines[0].height, 4u);
  // Q restored the identity before the third image.
  EXPECT_EQ(r.blocks[2].bbox, (std::array<float, 4>{0, 0, 1, 1}));
  EXPECT_TRUE(codes(r.document).empty());
}

// Neither Q has a q to match. The first finds nothing to restore, and the second must not undo the
// cm before it, so the image still lands at 5, 5 with size 10 x 10.
TEST(PageImageBlocks, UnbalancedRestoreKeepsTheMatrix) {
  const ImageRun r = run(image_page("Q 10 0 0 10 5 5 cm Q /Im0 Do",
                               {image_xobject(1, 1, "DeviceGray", "DCTDecode", kJpegLike)}));
  ASSERT_EQ(r.blocks.size(), 1u);
  EXPECT_EQ(r.blocks[0].bbox, (std::array<float, 4>{5, 5, 10, 10}));
}

TEST(PageImageBlocks, Budgets) {
  const std::string page = image_page("/Im0 Do /Im1 Do", {image_xobject(4, 4, "DeviceRGB", "DCTDecode", kJpegLike),
                                                          image_xobject(5, 5, "DeviceRGB", "DCTDecode", kJpegLike)});
  ExtractOptions blocks;
  blocks.limits.max_blocks = 5;
  // Five paragraphs against a limit of five leave no room, so both images are dropped, and each
  // reports it: two equal entries, not one for the page.
  const ImageRun full = run(page, blocks, 5);
  EXPECT_TRUE(full.blocks.empty());
  EXPECT_EQ(codes(full.document), (std::vector<std::string>{"pdf_image_budget_exceeded@page-1",
                                                            "pdf_image_budget_exceeded@page-1"}));
  ExtractOptions pixels;
  pixels.limits.max_image_pixels = 16;  // exactly 16 pixels pass, 25 do not
  const ImageRun p = run(page, pixels);
  EXPECT_EQ(p.blocks.size(), 1u);
  EXPECT_EQ(codes(p.document), (std::vector<std::string>{"pdf_image_budget_exceeded@page-1"}));
}

TEST(PageImageBlocks, FailuresBecomeDiagnostics) {
  // The broken first image must not stop the second: one block remains, and the diagnostic names
  // object 10 only.
  const ImageRun bad = run(image_page("/Im0 Do /Im1 Do", {image_xobject(2, 2, "DeviceRGB", "FlateDecode", "not zlib"),
                                                     image_xobject(1, 1, "DeviceGray", "DCTDecode", kJpegLike)}));
  EXPECT_EQ(bad.blocks.size(), 1u);
  EXPECT_EQ(codes(bad.document), (std::vector<std::string>{"pdf_image_extraction_failed@page-1, object 10 0"}));
  EXPECT_EQ(bad.document.status, "partial");
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  // The page tree lists a string where a page should be. The file still parses, but the page's
  // images cannot be listed, so the diagnostic names the page and no object.
  b.obj(3, "(not a page)");
  const ImageRun unlisted = run(b.finish());
  EXPECT_TRUE(unlisted.blocks.empty());
  EXPECT_EQ(codes(unlisted.document), (std::vector<std::string>{"pdf_image_enumeration_failed@page-1"}));
}

// Each way the decoder refuses an image is damage that names the image's
// object and page, and the image leaves no block.
TEST(PageImageBlocks, RefusedImagesAreDamage) {
  // Each row is a zero tag byte and two samples, as PNG predictors expect, so the data itself is
  // well formed. The lengths are explicit because a literal starting with a zero byte would
  // otherwise give an empty string.
  const std::string rows = std::string("\x00\x10\x20", 3) + std::string("\x00\x10\x20", 3);
  // 17 MiB of zeros for a 16 MiB image: longer than its samples, past the
  // ratio-free size and deflated far beyond the decompression ratio.
  const int side = 4096;
  const std::string zeros(std::size_t{17} << 20, '\0');
  struct Case {
    const char* name;
    std::string image;
    // The stream's own refusal, recorded first, where the expansion limits
    // refused its data.
    bool stream_refused;
  };
  const Case cases[] = {
      {"predictor 5",
       stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
              "/BitsPerComponent 8 /Filter /FlateDecode /DecodeParms << /Predictor 5 /Columns 2 >>",
              zlib_compress(rows)),
       false},
      {"decompression ratio", image_xobject(side, side, "DeviceGray", "FlateDecode", zlib_compress(zeros)), true},
      {"unknown filter", image_xobject(2, 2, "DeviceGray", "NoSuchDecode", "abcd"), false},
  };
  for (const Case& c : cases) {
    const ImageRun r = run(image_page("/Im0 Do", {c.image}));
    EXPECT_TRUE(r.blocks.empty()) << c.name;
    EXPECT_TRUE(r.document.assets.empty()) << c.name;
    // Index of the image's own damage entry: 1 when the stream's refusal stands before it, else 0.
    // The list therefore holds two entries or one.
    const std::size_t at = c.stream_refused ? 1 : 0;
    ASSERT_EQ(r.damage.size(), at + 1) << c.name;
    if (c.stream_refused) {
      EXPECT_EQ(r.damage[0].kind, pdf::DamageKind::kStreamRefused) << c.name;
      EXPECT_EQ(r.damage[0].severity, pdf::DamageSeverity::kLost) << c.name;
      EXPECT_EQ(r.damage[0].object, (pdf::ObjectRef{10, 0})) << c.name;
    }
    EXPECT_EQ(r.damage[at].kind, pdf::DamageKind::kImageRefused) << c.name;
    EXPECT_EQ(r.damage[at].severity, pdf::DamageSeverity::kLost) << c.name;
    // Damage counts pages from 0, so page 0 here is "page-1" in the diagnostic below.
    EXPECT_EQ(r.damage[at].page, 0u) << c.name;
    EXPECT_EQ(r.damage[at].object, (pdf::ObjectRef{10, 0})) << c.name;
    EXPECT_FALSE(r.damage[at].detail.empty()) << c.name;
    std::vector<std::string> want{"pdf_image_extraction_failed@page-1, object 10 0"};
    // Diagnostics keep the order of the damage list, so the stream's refusal goes in front.
    if (c.stream_refused) want.insert(want.begin(), "pdf_stream_refused@object 10 0");
    EXPECT_EQ(codes(r.document), want) << c.name;
    EXPECT_EQ(r.document.status, "partial") << c.name;
  }
}

// An image met again (drawn twice, or stored again under another object)
// is converted once per document; what it becomes must be what a page
// drawing only that image gives, and nothing that tells two images apart
// (dictionary, colour spaces, damage) may be lost.
TEST(PageImageBlocks, ImagesMetAgainKeepTheirOwnAssets) {
  // Twelve bytes fit both 2 x 2 RGB (4 pixels x 3) and 4 x 3 gray (12 x 1), so the same compressed
  // data is valid under two dictionaries. Reuse decided by the data alone would give one image the
  // other's asset.
  const std::string twelve = std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\x10\x20\x30", 12);
  const std::string rgb = image_xobject(2, 2, "DeviceRGB", "FlateDecode", zlib_compress(twelve));
  const std::string gray = image_xobject(4, 3, "DeviceGray", "FlateDecode", zlib_compress(twelve));
  // 4 x 4 RGB needs 48 bytes and only 12 are there.
  const std::string short_rgb = image_xobject(4, 4, "DeviceRGB", "FlateDecode", zlib_compress(twelve));
  auto alone = [](const std::string& image) {
    const ImageRun r = run(image_page("/Im0 Do", {image}));
    EXPECT_EQ(r.document.assets.size(), 1u);
    return r.document.assets.empty() ? std::string() : r.document.assets[0].bytes;
  };
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> images;
    // For each block, the image (by index into `images`) it shows.
    std::vector<std::size_t> shows;
    // Distinct assets expected, which may be fewer than the blocks: the third case draws four
    // times from two.
    std::size_t assets;
  };
  const Case cases[] = {
      {"one object drawn twice", "/Im0 Do q 2 0 0 2 0 0 cm /Im0 Do Q", {rgb}, {0, 0}, 1},
      {"two objects of equal content", "/Im0 Do /Im1 Do /Im0 Do", {rgb, rgb}, {0, 1, 0}, 1},
      {"equal data, other dictionary", "/Im0 Do /Im1 Do /Im0 Do /Im1 Do", {rgb, gray}, {0, 1, 0, 1}, 2},
  };
  for (const Case& c : cases) {
    const ImageRun r = run(image_page(c.content, c.images));
    ASSERT_EQ(r.blocks.size(), c.shows.size()) << c.name;
    EXPECT_EQ(r.document.assets.size(), c.assets) << c.name;
    for (std::size_t i = 0; i < c.shows.size(); ++i) {
      const std::string want = alone(c.images[c.shows[i]]);
      ASSERT_EQ(r.blocks[i].inlines.size(), 1u) << c.name;
      // Looked up by id, since blocks may share an asset and a block's index need not be its
      // asset's.
      const auto it = std::find_if(r.document.assets.begin(), r.document.assets.end(),
                                   [&](const Asset& a) { return a.id == r.blocks[i].inlines[0].asset_id; });
      ASSERT_NE(it, r.document.assets.end()) << c.name << " block " << i;
      EXPECT_EQ(it->bytes, want) << c.name << " block " << i;
    }
    EXPECT_TRUE(codes(r.document).empty()) << c.name;
  }
  // Short data is damage of each object that holds it, also when an equal
  // copy was converted before.
  const ImageRun r = run(image_page("/Im0 Do /Im1 Do /Im1 Do", {short_rgb, short_rgb}));
  // Short data does not cost the image its block: all three draws appear.
  EXPECT_EQ(r.blocks.size(), 3u);
  std::vector<pdf::ObjectRef> damaged;
  for (const pdf::Damage& d : r.damage) {
    if (d.object) damaged.push_back(*d.object);
  }
  // Object 11 is drawn twice but listed once, and object 10's damage does not stand in for that of
  // its equal copy.
  EXPECT_EQ(damaged, (std::vector<pdf::ObjectRef>{{10, 0}, {11, 0}}));
}

}  // namespace
}  // namespace vostrel::extractor::structured_pdf

namespace vostrel::extractor::structured_pdf {
namespace {

// An AES and an RC4 copy of a page with a JPEG image, written by qpdf with an
// empty user password: the asset is the plain JPEG, never the ciphertext.
TEST(PageImageBlocks, EncryptedStreamsKeepTheirPlainJpeg) {
  if (std::system("qpdf --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "qpdf not installed";
  const std::string plain = image_page("q 10 0 0 10 0 0 cm /Im0 Do Q",
                                       {image_xobject(4, 4, "DeviceRGB", "DCTDecode", kJpegLike)});
  const std::string dir = ::testing::TempDir();
  const std::string in = dir + "/plain-image.pdf";
  {
    // The inner scope closes the stream, so the whole file is written out before qpdf reads it.
    std::ofstream f(in, std::ios::binary);
    f << plain;
  }
  // Each string holds the key length and any cipher option as they stand on qpdf's command line;
  // 40 bits means RC4.
  for (const std::string cipher : {"128 --use-aes=y", "40"}) {
    const std::string out = dir + "/encrypted-image.pdf";
    const std::string cmd = "qpdf --allow-weak-crypto --encrypt '' owner " + cipher + " -- " + in + " " + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream f(out, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Without this check a copy left unencrypted would pass the test and prove nothing about
    // decryption.
    ASSERT_NE(bytes.find("/Encrypt"), std::string::npos);
    const ImageRun r = run(bytes);
    ASSERT_EQ(r.document.assets.size(), 1u) << cipher;
    // JPEG bytes are kept as stored, so a missed decryption would show here as different bytes.
    EXPECT_EQ(r.document.assets[0].bytes, kJpegLike) << cipher;
    EXPECT_FALSE(r.document.assets[0].derived);
    EXPECT_TRUE(codes(r.document).empty());
  }
}

}  // namespace
}  // namespace vostrel::extractor::structured_pdf
