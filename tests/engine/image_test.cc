/*
 * Checks how picture bytes become document assets: a signature selects the format, the header
 * reader for that format yields the size, and add_image_asset stores the bytes under their BLAKE3
 * id or records a diagnostic. Real files come from the fixture manifest, while small headers built
 * by hand put each limit at its exact edge. The asset tests reuse one Document across calls, since
 * deduplication and budgets depend on what it already holds.
 */
#include "engine/image.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "support/testdata.h"
#include "util/blake3.h"

namespace vostrel::engine {
namespace {

using namespace std::string_literals;

// Writes the high byte first, as PNG stores its integers: 13 becomes 00 00 00 0D.
std::string be32s(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A PNG signature and IHDR (no pixel data: only the header is read).
std::string png_header(uint32_t w, uint32_t h) {
  // The chunk checksum is written as zero, so these tests rely on a reader that does not verify
  // it. The whole header is 33 bytes, a size the byte budget test builds on.
  return "\x89PNG\r\n\x1a\n"s + be32s(13) + "IHDR" + be32s(w) + be32s(h) + "\x08\x02\0\0\0"s + be32s(0);
}

TEST(ImageSignatures, TableRows) {
  struct Case {
    std::string bytes;
    std::optional<ImageFormat> format;
  };
  // Rows with zero bytes need the s suffix, or the string would end at the first zero. The AVIF
  // rows split the literal before "ftyp" because a hex escape would otherwise swallow the "f".
  const Case cases[] = {
      {"\x89PNG\r\n\x1a\n", ImageFormat::kPng},
      {"\x89PNG\r\n\x1a", std::nullopt},  // shorter than the magic
      {"\xFF\xD8\xFF\xE0", ImageFormat::kJpg},
      {"GIF87a", ImageFormat::kGif},
      {"RIFF\x10\0\0\0WEBPVP8 "s, ImageFormat::kWebp},
      {"RIFF\x10\0\0\0WAVEfmt "s, std::nullopt},  // an audio RIFF
      {"II*\0"s, ImageFormat::kTiff},
      {"BM", ImageFormat::kBmp},
      {"\0\0\x01\0"s, ImageFormat::kIco},
      {"\0\0\x12\x34" "ftypavif"s, ImageFormat::kAvif},  // bytes 3 and 4 are free
      {"\0\x01\0\x20" "ftypavif"s, std::nullopt},        // byte 2 is not
      {"P7\n", ImageFormat::kPnm},
      {"farbfeld", ImageFormat::kFarbfeld},
      {"hello", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(match_image_signature(c.bytes), c.format) << c.bytes;
  EXPECT_EQ(image_format_name(ImageFormat::kPnm), "pbm");
  EXPECT_EQ(image_format_mime(ImageFormat::kDds), "image/vnd-ms.dds");
  EXPECT_EQ(image_format_mime(ImageFormat::kFarbfeld), "application/octet-stream");
}

// Pictures written by ImageMagick (tests/fixtures/engine/make_images.sh): the
// manifest lists each file with its width, height and b3sum.
struct ImageFixture {
  std::string file;
  uint32_t width, height;
  std::string b3;
};
std::vector<ImageFixture> image_fixtures() {
  std::vector<ImageFixture> out;
  // A manifest that cannot be opened gives an empty list, which the caller's minimum of 12
  // fixtures turns into a failure.
  std::ifstream in(testing::fixtures_dir() / "engine/images/MANIFEST");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    ImageFixture f;
    fields >> f.file >> f.width >> f.height >> f.b3;
    if (!f.file.empty()) out.push_back(f);
  }
  return out;
}

TEST(ImageHeaders, ReadImageMagickFiles) {
  const auto fixtures = image_fixtures();
  ASSERT_GE(fixtures.size(), 12u);
  for (const ImageFixture& f : fixtures) {
    const std::string bytes = testing::read_file(testing::fixtures_dir() / "engine/images" / f.file);
    auto format = match_image_signature(bytes);
    ASSERT_TRUE(format) << f.file;
    EXPECT_EQ(image_dimensions(bytes, *format), (ImageSize{f.width, f.height})) << f.file;
    // Every cut of the header gives none (or the same size), never a crash.
    for (size_t cut = 0; cut < std::min<size_t>(bytes.size(), 64); ++cut) {
      auto size = image_dimensions(bytes.substr(0, cut), *format);
      if (size) {
        EXPECT_EQ(*size, (ImageSize{f.width, f.height})) << f.file << " cut " << cut;
      }
    }
    Document doc = new_document();
    auto id = add_image_asset(doc, bytes, false, ExtractOptions{});
    ASSERT_TRUE(id) << f.file;
    // The id must equal the b3sum from the manifest, so it is the hash of the whole unchanged
    // file, and the filename is that hash plus the format name.
    EXPECT_EQ(*id, f.b3) << f.file;
    ASSERT_EQ(doc.assets.size(), 1u);
    EXPECT_EQ(doc.assets[0].filename, f.b3 + "." + std::string(image_format_name(*format)));
    EXPECT_TRUE(doc.diagnostics.empty()) << f.file;
  }
}

TEST(ImageHeaders, TextThatLooksLikeASignatureIsNoPicture) {
  // The format is passed in directly, so these inputs skip signature matching and test whether the
  // header reader itself rejects them. Zero sizes count as no picture, just like missing fields.
  const std::pair<std::string, ImageFormat> cases[] = {
      {"BM is the start of this sentence, not a bitmap.", ImageFormat::kBmp},
      {"P1 is a plan name", ImageFormat::kPnm},
      {"P3\n# comment\n12", ImageFormat::kPnm},  // no height
      {"P6 10 10 0\n", ImageFormat::kPnm},       // maxval 0
      {"II*\0\x08\0\0\0\0\0"s, ImageFormat::kTiff},
      {"GIF89a\0\0\x10\0\0\0\0"s, ImageFormat::kGif},  // zero width
      {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 0 +X 5\n", ImageFormat::kHdr},
  };
  for (const auto& [bytes, format] : cases) EXPECT_FALSE(image_dimensions(bytes, format)) << bytes;
  // The resolution line names the height first: "-Y 7 +X 5" is 5 wide and 7 high.
  EXPECT_EQ(image_dimensions("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 7 +X 5\n", ImageFormat::kHdr),
            (ImageSize{5, 7}));
  EXPECT_EQ(image_dimensions("P7\nWIDTH 3\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nENDHDR\n", ImageFormat::kPnm),
            (ImageSize{3, 2}));
}

ExtractOptions with_limits(uint64_t assets, uint64_t bytes, uint64_t pixels) {
  ExtractOptions o;
  o.limits.max_assets = assets;
  o.limits.max_asset_bytes = bytes;
  o.limits.max_image_pixels = pixels;
  return o;
}

TEST(AddImageAsset, DedupesBeforeTheBudget) {
  Document doc = new_document();
  // Room for a single asset. The repeated picture still gets its id back, even with a different
  // derived flag, because it is matched before the count is checked; only the distinct 3 by 3
  // picture hits the limit.
  const ExtractOptions one = with_limits(1, 1 << 20, 50000000);
  auto a = add_image_asset(doc, png_header(2, 2), false, one);
  auto again = add_image_asset(doc, png_header(2, 2), true, one);
  EXPECT_EQ(a, again);
  EXPECT_EQ(doc.assets.size(), 1u);
  EXPECT_FALSE(add_image_asset(doc, png_header(3, 3), false, one));
  ASSERT_EQ(doc.diagnostics.size(), 1u);
  EXPECT_EQ(doc.diagnostics[0].code, "asset_budget_exceeded");
  // Running out of budget is reported without a location, unlike the pixel limit, which names the
  // refused picture.
  EXPECT_FALSE(doc.diagnostics[0].location);
  EXPECT_EQ(doc.status, "partial");
}

TEST(AddImageAsset, ByteBudgetIsInclusive) {
  const std::string a = png_header(2, 2), b = png_header(4, 4);
  Document doc = new_document();
  // Both headers are 33 bytes, so the budget is 66 and the second picture fills it exactly. The
  // count limit of 10 stays out of play, leaving bytes as the reason the third is refused.
  const ExtractOptions exact = with_limits(10, a.size() + b.size(), 50000000);
  EXPECT_TRUE(add_image_asset(doc, a, false, exact));
  EXPECT_TRUE(add_image_asset(doc, b, false, exact));
  EXPECT_FALSE(add_image_asset(doc, png_header(5, 5), false, exact));
  EXPECT_EQ(doc.diagnostics.back().code, "asset_budget_exceeded");
}

TEST(AddImageAsset, PixelLimitIsInclusive) {
  Document doc = new_document();
  const ExtractOptions o = with_limits(10, 1 << 20, 50000000);
  // 10000 by 5000 is exactly 50,000,000 pixels and passes; one more column makes 50,005,000 and
  // fails.
  auto ok = add_image_asset(doc, png_header(10000, 5000), false, o);
  ASSERT_TRUE(ok);
  EXPECT_EQ(doc.assets[0].width, 10000u);
  const std::string big = png_header(10001, 5000);
  EXPECT_FALSE(add_image_asset(doc, big, false, o));
  ASSERT_EQ(doc.diagnostics.size(), 1u);
  EXPECT_EQ(doc.diagnostics[0].code, "image_pixel_limit_exceeded");
  // The refused picture has no asset, so its hash in the location is what identifies it.
  EXPECT_EQ(doc.diagnostics[0].location, blake3_hex(big));
  EXPECT_EQ(doc.assets.size(), 1u);
}

TEST(AddImageAsset, DamagedAndUnknownPicturesAreKeptWithoutSize) {
  Document doc = new_document();
  // Twelve bytes hold the 8-byte signature and the chunk length but no width. The format is still
  // known, hence the .png name with an empty size.
  const std::string cut = png_header(5, 5).substr(0, 12);
  auto id = add_image_asset(doc, cut, false, ExtractOptions{});
  ASSERT_TRUE(id);
  EXPECT_EQ(doc.assets[0].filename, *id + ".png");
  EXPECT_FALSE(doc.assets[0].width);
  const std::string text = "just some words";
  auto text_id = add_image_asset(doc, text, true, ExtractOptions{});
  ASSERT_TRUE(text_id);
  // Without a signature the bytes are kept unchanged under a generic name and type, and the
  // diagnostic points to them by id.
  EXPECT_EQ(doc.assets[1].filename, *text_id + ".bin");
  EXPECT_EQ(doc.assets[1].mime_type, "application/octet-stream");
  EXPECT_TRUE(doc.assets[1].derived);
  EXPECT_EQ(doc.assets[1].bytes, text);
  ASSERT_EQ(doc.diagnostics.size(), 2u);
  for (const Diagnostic& d : doc.diagnostics) EXPECT_EQ(d.code, "unsupported_or_damaged_image");
  EXPECT_EQ(doc.diagnostics[1].location, *text_id);
}

}  // namespace
}  // namespace vostrel::engine
