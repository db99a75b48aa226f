// Every shared spreadsheet (many damaged or fuzzed) through the back-end and
// the driver: no crash, no hang, every failure a clean error; and what some
// known samples must yield.

#include <gtest/gtest.h>

#include <map>

#include "engine/driver.h"
#include "engine/guard.h"
#include "extractor/docx/corpus_walk.h"
#include "extractor/registry.h"
#include "extractor/sheet/sheet_extractor.h"
#include "extractor/sheet/sheet_limits.h"
#include "util/blake3.h"

namespace vostrel::sheet {
namespace {

// Files come grouped by extension, in the order of this list.
std::vector<std::filesystem::path> spreadsheet_files() {
  std::vector<std::filesystem::path> files;
  for (const char* ext : {".xls", ".xlsx", ".xlsb", ".ods"}) {
    for (auto& f : testing::shared_files_with_extension(ext)) files.push_back(f);
  }
  return files;
}

TEST(SheetCorpus, SharedSpreadsheetsNeverCrashOrHang) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  const auto files = spreadsheet_files();
  // Guards against a missing or cut-down sample set, with which the loop below would pass while
  // testing little.
  ASSERT_GE(files.size(), 700u);
  const engine::ExtractorRegistry registry = extractor::build_extractor_registry();
  const SheetExtractor backend;
  std::map<std::string, int> outcomes;
  int rendered = 0;
  for (const auto& file : files) {
    const std::string bytes = testing::read_file(file);
    const std::string path = file.string();
    std::string outcome;
    // The 30 seconds apply to one file, covering both the direct extraction and the run through
    // the driver.
    testing::run_within(
        [&] {
          // Two layers of result: the outer one is empty if the back-end threw, the inner one
          // holds a document or a clean error. A failed ASSERT leaves only this lambda, so the
          // loop goes on to the next file.
          auto text = engine::guarded_call([&] { return backend.extract(bytes, path); });
          ASSERT_TRUE(text.has_value()) << "the back-end threw on " << path;
          if (text->ok()) {
            ++rendered;
            // The plain text and the markdown share one budget, so their sizes are added.
            EXPECT_LE((*text)->text.size() + (*text)->markdown.size(), kSheetByteBudget);
            outcome = "rendered";
          } else {
            const DocumentError& e = text->error();
            outcome = e.debug_name();
            if (e.kind() == DocumentError::Kind::kNativeParserError) {
              const std::string& d = e.detail();
              // These are the only parser errors accepted; a new message fails the test. The open
              // error is matched by its two ends because the file's path stands in the middle.
              EXPECT_TRUE(d == "xls_cfb_chain_cycle" || d == "xlsx worksheet read failed" ||
                          (d.starts_with("xlsx open (") && d.ends_with("): Cannot detect file format")))
                  << path << ": " << d;
              // Drops the path from open errors so that they are tallied under one heading, not
              // one per file.
              outcome += " " + (d.starts_with("xlsx open") ? std::string("open") : d);
            } else {
              EXPECT_EQ(e.kind(), DocumentError::Kind::kSizeLimitExceeded) << path;
            }
          }
          // The driver may refuse a file, but a document it does return must have one of these two
          // statuses.
          auto doc = engine::extract_document(bytes, path, blake3_hex(bytes), registry, ExtractOptions{});
          if (doc.ok()) {
            EXPECT_TRUE(doc->status == "success" || doc->status == "partial") << path;
          }
        },
        std::chrono::seconds(30), path);
    ++outcomes[outcome];
    // The depth must be back at zero after every file, whether it was rendered or refused.
    EXPECT_EQ(engine::parser_depth(), 0u);
  }
  for (const auto& [what, n] : outcomes) std::printf("%5d  %s\n", n, what.c_str());
  // Most of the set are ordinary workbooks; a drop here is a reader fault.
  EXPECT_GE(rendered, 650);
}

TEST(SheetCorpus, KnownSamples) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  const auto poi = testing::shared_testdata_dir() / "office" / "poi";
  // Each sample needs only to contain its markdown part, so "## " merely shows that some sheet
  // heading was written.
  struct Case {
    const char* file;
    const char* markdown_part;
  } cases[] = {
      {"spreadsheet__date.xlsb", "## Sheet1\n| 2013-01-12 00:00:00 |\n| --- |\n"},
      {"spreadsheet__testVarious.xlsb", "| formulaErr | #ERR(Name) |"},
      {"spreadsheet__Simple.xlsb", "## Sheet1\n"},  // an early writer's sheet records
      {"spreadsheet__49609.xlsx", "## FAM\n| Cycle |"},  // members named with backslashes
      {"spreadsheet__SampleSS.ods", "## "},
      {"spreadsheet__1904DateWindowing.xls", "## "},
  };
  for (const Case& c : cases) {
    const std::string bytes = testing::read_file(poi / c.file);
    auto r = extract_sheet_text(bytes, c.file);
    ASSERT_TRUE(r.ok()) << c.file << ": " << r.error().to_string();
    EXPECT_NE(r->markdown.find(c.markdown_part), std::string::npos) << c.file << "\n" << r->markdown.substr(0, 400);
  }
  // Password-protected workbooks do not open, whatever their format.
  for (const char* file : {"spreadsheet__password.xls", "spreadsheet__protected_passtika.xlsb", "poifs__protect.xlsx"}) {
    auto r = extract_sheet_text(testing::read_file(poi / file), file);
    ASSERT_FALSE(r.ok()) << file;
    // The name in the message is the one passed to extract_sheet_text, here the bare file name,
    // and "xlsx open" is used for .xls and .xlsb too.
    EXPECT_EQ(r.error().detail(), std::string("xlsx open (") + file + "): Cannot detect file format");
  }
}

}  // namespace
}  // namespace vostrel::sheet
