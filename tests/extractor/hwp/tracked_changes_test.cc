// Tracked changes in HWPX: text between the deletion marks is left out by every
// reading of a package (structured, its text operation, the plain-text
// fallback); inserted text stays. The fixture is made by
// tests/fixtures/extractor/hwp/make_tracked_changes.py; every deleted word in
// it holds "GONE".

#include <gtest/gtest.h>

#include "engine/driver.h"
#include "extractor/hwp/hwp_extractors.h"
#include "support/testdata.h"
#include "util/blake3.h"

namespace vostrel::hwp {
namespace {

struct Reading {
  std::string what;
  std::string text;
};

// The package as the driver reads it with each HWPX back-end alone, and the
// text operations of both.
std::vector<Reading> readings(const std::string& bytes) {
  std::vector<Reading> out;
  auto add_backend = [&](std::unique_ptr<const engine::Extractor> backend) {
    const std::string name(backend->name());
    auto text = backend->extract(bytes, "a.hwpx");
    EXPECT_TRUE(text.ok()) << name << ": " << (text.ok() ? "" : text.error().to_string());
    if (text.ok()) {
      out.push_back({name + " text", text->text});
      out.push_back({name + " markdown", text->markdown});
    }
    std::vector<std::unique_ptr<const engine::Extractor>> rows;
    rows.push_back(std::move(backend));
    const engine::ExtractorRegistry registry(std::move(rows));
    auto doc = engine::extract_document(bytes, "a.hwpx", blake3_hex(bytes), registry, ExtractOptions{});
    EXPECT_TRUE(doc.ok()) << name << ": " << (doc.ok() ? "" : doc.error().to_string());
    if (doc.ok()) {
      out.push_back({name + " document text", doc->plain_text});
      out.push_back({name + " document markdown", doc->markdown});
    }
  };
  add_backend(std::make_unique<HwpStructuredExtractor>());
  add_backend(std::make_unique<HwpxTextExtractor>());
  return out;
}

TEST(HwpxTrackedChanges, DeletedTextIsLeftOutAndInsertedTextKept) {
  const std::string bytes =
      testing::read_file(testing::fixtures_dir() / "extractor/hwp/tracked-changes.hwpx");
  const std::vector<Reading> all = readings(bytes);
  ASSERT_EQ(all.size(), 8u);
  for (const Reading& r : all) {
    EXPECT_EQ(r.text.find("GONE"), std::string::npos) << r.what << ":\n" << r.text;
    // Kept around the marks: in one text element, across runs and a
    // paragraph end, in a table cell, beside an entity.
    for (const char* kept : {"변경", "인간은", "Kept start", "kept end", "cell ", "stays", "new", " word",
                             "After & ", "last"})
      EXPECT_NE(r.text.find(kept), std::string::npos) << r.what << " lost \"" << kept << "\":\n" << r.text;
  }
}

// The marks as the word processor writes them ("변경 추적 인간은" with " 추적"
// deleted and "인간은" inserted).
TEST(HwpxTrackedChanges, SharedChangeTrackingFile) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  const std::string bytes =
      testing::read_file(testing::shared_testdata_dir() / "hwpx/hwpxlib/reader_writer__ChangeTrack.hwpx");
  for (const Reading& r : readings(bytes)) {
    EXPECT_EQ(r.text.find("추적"), std::string::npos) << r.what << ":\n" << r.text;
    EXPECT_NE(r.text.find("변경"), std::string::npos) << r.what << ":\n" << r.text;
    EXPECT_NE(r.text.find("인간은"), std::string::npos) << r.what << ":\n" << r.text;
  }
}

}  // namespace
}  // namespace vostrel::hwp
