// Every shared HWP and HWPX document (some damaged on purpose) through the
// back-ends and the driver: no crash, no hang, every failure a clean error;
// and what the known samples must yield.

#include <gtest/gtest.h>

#include <map>

#include "engine/driver.h"
#include "engine/guard.h"
#include "extractor/docx/corpus_walk.h"
#include "extractor/hwp/hwp_extractors.h"
#include "util/blake3.h"

namespace vostrel::hwp {
namespace {

std::vector<std::filesystem::path> hwp_files() {
  auto files = testing::shared_files_with_extension(".hwp");
  for (auto& f : testing::shared_files_with_extension(".hwpx")) files.push_back(f);
  return files;
}

// The driver over the HWP rows of the registry, in their registry order.
engine::ExtractorRegistry hwp_registry() {
  std::vector<std::unique_ptr<const engine::Extractor>> rows;
  // The rows are pushed one by one because `unique_ptr` can't be copied out of an initializer
  // list. The registry then takes ownership of all three.
  rows.push_back(std::make_unique<HwpStructuredExtractor>());
  rows.push_back(std::make_unique<Hwp5TextExtractor>());
  rows.push_back(std::make_unique<HwpxTextExtractor>());
  return engine::ExtractorRegistry(std::move(rows));
}

std::filesystem::path sample(const std::string& relative) {
  return testing::shared_testdata_dir() / relative;
}

// Each file goes through two routes: first every back-end directly, by both of its entry points
// and whatever the file's format, then the driver, which picks from the registry. The direct calls
// matter because the driver need not reach each back-end for a given file.
TEST(HwpCorpus, SharedDocumentsNeverCrashOrHang) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  const auto files = hwp_files();
  // The lower bound stops the test from passing on an empty or partial set of samples.
  ASSERT_GE(files.size(), 90u);
  const engine::ExtractorRegistry registry = hwp_registry();
  const HwpStructuredExtractor structured;
  const Hwp5TextExtractor hwp5_text;
  const HwpxTextExtractor hwpx_text;
  std::map<std::string, int> outcomes;
  for (const auto& file : files) {
    const std::string bytes = testing::read_file(file);
    const std::string path = file.string();
    std::string outcome;
    // Each file has its own 60 seconds, so one slow document is reported under its path and
    // doesn't use up the time of the others.
    testing::run_within(
        [&] {
          for (const engine::Extractor* backend : std::initializer_list<const engine::Extractor*>{
                   &structured, &hwp5_text, &hwpx_text}) {
            // An empty result here means that the call threw. A returned error still counts as a
            // value, so damaged files may fail, but only through the result type.
            auto text = engine::guarded_call([&] { return backend->extract(bytes, path); });
            EXPECT_TRUE(text.has_value()) << backend->name() << " threw on " << path;
            auto doc = engine::guarded_call([&] { return backend->extract_structured(bytes, path, ExtractOptions{}); });
            EXPECT_TRUE(doc.has_value()) << backend->name() << " threw on " << path;
          }
          auto doc = engine::extract_document(bytes, path, blake3_hex(bytes), registry, ExtractOptions{});
          if (doc.ok()) {
            // The tally is keyed by parser and status for a success and by the error text for a
            // failure. A success must also carry at least one unit.
            outcome = doc->parser + " " + doc->status;
            EXPECT_FALSE(doc->units.empty()) << path;
          } else {
            outcome = doc.error().to_string();
          }
        },
        std::chrono::seconds(60), path);
    ++outcomes[outcome];
    // The depth must be back at zero after every file, even one that failed halfway; otherwise the
    // count would carry over into the next document.
    EXPECT_EQ(engine::parser_depth(), 0u);
  }
  // The tally is printed for the reader and nothing is asserted on it.
  for (const auto& [what, n] : outcomes) std::printf("%5d  %s\n", n, what.c_str());
}

// Runs one sample through the driver with the same registry as the corpus test. Errors are
// returned unchecked, because some samples are meant to fail.
DocResult<Document> extract(const std::string& relative) {
  const std::string bytes = testing::read_file(sample(relative));
  const engine::ExtractorRegistry registry = hwp_registry();
  return engine::extract_document(bytes, sample(relative).string(), blake3_hex(bytes), registry, ExtractOptions{});
}

// The blocks are independent, but a failed ASSERT leaves the whole test, so the samples after it
// are not checked in that run.
TEST(HwpCorpus, KnownSamples) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  {
    auto doc = extract("hwp/hwplib/distribution.hwp");
    ASSERT_TRUE(doc.ok()) << doc.error().to_string();
    EXPECT_EQ(doc->parser, "vostrel_hwp");
    EXPECT_NE(doc->plain_text.find("입찰공고"), std::string::npos) << "the decrypted view text, not the notice";
  }
  {
    auto doc = extract("hwp/pyhwp/hwp5_tests__fixtures__viewtext.hwp");
    ASSERT_TRUE(doc.ok());
    EXPECT_NE(doc->plain_text.find("배포 문서 예제"), std::string::npos);
  }
  {
    auto doc = extract("hwp/pyhwp/hwp5_tests__fixtures__password-12345.hwp");
    // A document locked with a password must end as an error, not as empty or garbled text.
    ASSERT_FALSE(doc.ok());
    EXPECT_TRUE(doc.error().to_string().starts_with("native_parser_error")) << doc.error().to_string();
  }
  {
    auto doc = extract("hwp/pyhwp/hwp5_tests__fixtures__headerfooter.hwp");
    ASSERT_TRUE(doc.ok());
    // `at(0)` throws on an empty list, which the test framework reports as a failure instead of
    // reading out of bounds. The header is expected before the footer.
    const auto& notes = doc->units.at(0).notes;
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].kind, "header");
    EXPECT_NE(notes[0].text.find("머리말"), std::string::npos);
    EXPECT_EQ(notes[1].kind, "footer");
  }
  {
    auto doc = extract("hwp/pyhwp/hwp5_tests__fixtures__footnote-endnote.hwp");
    ASSERT_TRUE(doc.ok());
    const Block& first = doc->units.at(0).blocks.at(0);
    // The block's text holds only the paragraph's own words. The two footnotes show up as inlines,
    // which the loop counts by adding each comparison as 0 or 1.
    EXPECT_EQ(first.text, "각주참조");
    int footnotes = 0;
    for (const Inline& in : first.inlines) footnotes += in.kind == "footnote";
    EXPECT_EQ(footnotes, 2);
  }
  {
    auto doc = extract("hwp/pyhwp/hwp5_tests__fixtures__sample-5017-pics.hwp");
    ASSERT_TRUE(doc.ok());
    ASSERT_FALSE(doc->assets.empty());
    // An image inline has to carry the id of the first asset; without that link the picture would
    // be extracted but not placed in the text.
    bool resolved = false;
    for (const Block& b : doc->units.at(0).blocks)
      for (const Inline& in : b.inlines) resolved |= in.kind == "image" && in.asset_id == doc->assets[0].id;
    EXPECT_TRUE(resolved);
    EXPECT_TRUE(doc->assets[0].mime_type.starts_with("image/"));
  }
  {
    auto doc = extract("hwpx/hwpxlib/tool__textextractor__Table.hwpx");
    ASSERT_TRUE(doc.ok());
    // The loop keeps the last table of the unit, and the null check below covers a unit without
    // one.
    const Block* table = nullptr;
    for (const Block& b : doc->units.at(0).blocks)
      if (b.kind == "table") table = &b;
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->rows.size(), 6u);
    EXPECT_EQ(table->rows[0].size(), 4u);
    EXPECT_EQ(table->rows[0][0].text, "이름");
    EXPECT_EQ(table->rows[1][1].text, "89");
    // The diagnostic would mean that the table's order had not been settled, even if the cells
    // checked above happened to be right.
    for (const Diagnostic& d : doc->diagnostics) EXPECT_NE(d.code, "hwpx_table_order_unresolved");
  }
  {
    auto doc = extract("hwpx/hwpxlib/error__20240626__no_manifest.hwpx");
    ASSERT_TRUE(doc.ok());
    EXPECT_FALSE(doc->units.empty());
    EXPECT_EQ(doc->parser, "vostrel_hwp");
  }
  {
    auto doc = extract("hwpx/hwpxlib/reader_writer__SimplePicture.hwpx");
    ASSERT_TRUE(doc.ok());
    ASSERT_EQ(doc->assets.size(), 1u);
    EXPECT_EQ(doc->assets[0].mime_type, "image/jpeg");
    EXPECT_EQ(doc->units.at(0).blocks.at(0).inlines.at(0).asset_id, doc->assets[0].id);
  }
}

}  // namespace
}  // namespace vostrel::hwp
