/*
 * Pins the JSON description of the extraction and target options and the hashes derived from them.
 * options_hash covers the extraction options plus an optional OCR identity, and its result is the
 * first argument of target_options_hash, which adds the target selection. The tests fix exact
 * strings and digests for the defaults, then show that changed options change the hash and that a
 * path which cannot be described gives an error.
 */
#include "document/options.h"

#include <gtest/gtest.h>

namespace vostrel {
namespace {

// The exact text matters, key order and null values included, because a changed description goes
// with a changed hash. A new option or default means updating this string, its size and the
// digests below.
constexpr const char* kBuiltInDescription =
    "{\"ocr\":false,\"ocr_models\":null,\"ocr_max_assets\":0,\"ocr_concurrency\":1,"
    "\"ocr_empty_units\":false,\"ocr_unit_indices\":null,\"ocr_include_notes\":true,"
    "\"ocr_pdf_render\":false,\"max_input_bytes\":67108864,\"max_expanded_bytes\":268435456,"
    "\"max_blocks\":100000,\"max_assets\":2000,\"max_asset_bytes\":67108864,"
    "\"max_image_pixels\":50000000,\"max_output_bytes\":268435456}";

// Accepts lower-case digits only; 64 of them spell a 256-bit digest.
bool is_hex64(const std::string& s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// An empty OCR identity must hash like an absent one.
TEST(Options, BuiltInDescriptionAndHash) {
  const ExtractOptions o;
  ASSERT_TRUE(extract_options_json(o).ok());
  EXPECT_EQ(*extract_options_json(o), kBuiltInDescription);
  EXPECT_EQ(extract_options_json(o)->size(), 346u);
  EXPECT_EQ(*options_hash(o), "ffe8539742303d70bc526eb06200f48d4f15687ad883d1f2300b8dc5f8145368");
  EXPECT_EQ(*options_hash(o, ""), *options_hash(o));
}

TEST(Options, DefaultTargetDescriptionAndManifestHash) {
  const TargetOptions t;
  EXPECT_EQ(target_options_json(t),
            "{\"targets\":{\"agent\":true,\"embedding\":true,\"search\":true,\"text\":true},"
            "\"embedding\":{\"max_tokens\":512,\"overlap_tokens\":64},"
            "\"search\":{\"max_chars\":1500,\"overlap_chars\":0}}");
  EXPECT_EQ(target_options_hash(*options_hash(ExtractOptions{}), t),
            "5d1cac7cfb742de5d04bfc7e9d1d08191497bd32f5808da63eec702bba86a151");
}

// Each variant changes one field from its default, and ocr_unit_indices appears twice because
// null, an empty list and [1,20] must all differ. The set starts with the default hash, so a
// variant fails whether it matches the defaults or another variant. A new option needs a variant
// here.
TEST(Options, EveryFieldChangesTheHash) {
  const std::string base = *options_hash(ExtractOptions{});
  std::vector<ExtractOptions> variants(16);
  variants[0].ocr.ocr = true;
  variants[1].ocr.ocr_models = "/models";
  variants[2].ocr.ocr_max_assets = 1;
  variants[3].ocr.ocr_concurrency = 2;
  variants[4].ocr.ocr_empty_units = true;
  variants[5].ocr.ocr_unit_indices = std::vector<uint64_t>{};
  variants[6].ocr.ocr_include_notes = false;
  variants[7].ocr.ocr_pdf_render = true;
  variants[8].limits.max_input_bytes = 1;
  variants[9].limits.max_expanded_bytes = 1;
  variants[10].limits.max_blocks = 100001;
  variants[11].limits.max_assets = 1;
  variants[12].limits.max_asset_bytes = 1;
  variants[13].limits.max_image_pixels = 1;
  variants[14].limits.max_output_bytes = 1;
  variants[15].ocr.ocr_unit_indices = std::vector<uint64_t>{1, 20};
  std::set<std::string> seen{base};
  for (const ExtractOptions& v : variants) {
    const auto h = options_hash(v);
    ASSERT_TRUE(h.ok());
    EXPECT_TRUE(is_hex64(*h));
    EXPECT_TRUE(seen.insert(*h).second) << *extract_options_json(v);
  }
  EXPECT_NE(extract_options_json(variants[5])->find("\"ocr_unit_indices\":[]"), std::string::npos);
  EXPECT_NE(extract_options_json(variants[15])->find("\"ocr_unit_indices\":[1,20]"), std::string::npos);
  // The OCR identity changes the hash even with equal options.
  EXPECT_NE(*options_hash(ExtractOptions{}, "paddleocr-vl-1.6-q8:a:b"), base);
}

// Backslash and quote are escaped for JSON, but a byte that is not valid UTF-8 is refused, and
// options_hash then fails too.
TEST(Options, ModelPathIsEscapedOrRefused) {
  ExtractOptions o;
  o.ocr.ocr_models = "C:\\m\"x";
  EXPECT_NE(extract_options_json(o)->find("\"ocr_models\":\"C:\\\\m\\\"x\""), std::string::npos);
  o.ocr.ocr_models = "/bad\xFFpath";
  ASSERT_FALSE(extract_options_json(o).ok());
  EXPECT_EQ(extract_options_json(o).error().message(), "path contains invalid UTF-8 characters");
  EXPECT_FALSE(options_hash(o).ok());
}

// Equal options under the same prefix agree, while a changed selection or prefix does not. The
// empty prefix still gives a full digest.
TEST(Options, TargetHashFollowsSelection) {
  TargetOptions a;
  TargetOptions b;
  EXPECT_EQ(target_options_hash("p", a), target_options_hash("p", b));
  b.select(TargetKind::kSearch, false);
  EXPECT_NE(target_options_hash("p", a), target_options_hash("p", b));
  EXPECT_NE(target_options_hash("p", a), target_options_hash("q", a));
  EXPECT_TRUE(is_hex64(target_options_hash("", a)));
}

}  // namespace
}  // namespace vostrel
