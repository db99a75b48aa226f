// Every shared DOCX (many damaged or fuzzed) through the back-end and the
// driver: no crash, no hang, and every failure a clean error value.

#include <gtest/gtest.h>

#include <map>

#include "engine/driver.h"
#include "engine/guard.h"
#include "extractor/docx/corpus_walk.h"
#include "extractor/docx/docx_extractor.h"
#include "extractor/registry.h"
#include "util/blake3.h"

namespace vostrel::docx {
namespace {

// Gives each shared .docx file to the back-end's plain reading and then to the driver, both on a
// worker thread with 30 seconds per file. An error from either counts as a normal result, while an
// exception out of the plain reading, or a successful document with neither text nor units, fails
// the test. The worker writes `outcome` by reference, which holds because run_within joins it
// before returning.
TEST(DocxCorpus, SharedDocumentsNeverCrashOrHang) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  const auto files = testing::shared_files_with_extension(".docx");
  ASSERT_FALSE(files.empty());
  const engine::ExtractorRegistry registry = extractor::build_extractor_registry();
  const DocxExtractor backend;
  std::map<std::string, int> outcomes;
  for (const auto& file : files) {
    const std::string bytes = testing::read_file(file);
    const std::string path = file.string();
    std::string outcome;
    testing::run_within(
        [&] {
          auto plain = engine::guarded_call([&] { return backend.extract(bytes, path); });
          EXPECT_TRUE(plain.has_value()) << "plain reading threw: " << path;
          auto doc = engine::extract_document(bytes, path, blake3_hex(bytes), registry, ExtractOptions{});
          if (doc.ok()) {
            outcome = doc->parser + (doc->diagnostics.empty() ? "" : " " + doc->diagnostics[0].code);
            EXPECT_FALSE(doc->plain_text.empty() && doc->units.empty()) << path;
          } else {
            outcome = doc.error().debug_name();
          }
        },
        std::chrono::seconds(30), path);
    // Tallies parser plus first diagnostic code, or the error's debug name, for the summary
    // printed at the end.
    ++outcomes[outcome];
    EXPECT_EQ(engine::parser_depth(), 0u);
  }
  for (const auto& [what, n] : outcomes) std::printf("%5d  %s\n", n, what.c_str());
}

}  // namespace
}  // namespace vostrel::docx
