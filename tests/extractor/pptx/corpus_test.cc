// Every shared PPTX (many damaged or fuzzed) through the back-end and the
// driver: no crash, no hang, and every failure a clean error value.

#include <gtest/gtest.h>

#include <map>

#include "engine/driver.h"
#include "engine/guard.h"
#include "extractor/docx/corpus_walk.h"
#include "extractor/pptx/pptx_extractor.h"
#include "util/blake3.h"

namespace vostrel::pptx {
namespace {

TEST(PptxCorpus, SharedPresentationsNeverCrashOrHang) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  const auto files = testing::shared_files_with_extension(".pptx");
  ASSERT_FALSE(files.empty());
  // The registry takes ownership of its extractors, so it gets its own instance beside the one
  // called directly.
  std::vector<std::unique_ptr<const engine::Extractor>> rows;
  rows.push_back(std::make_unique<PptxExtractor>());
  const engine::ExtractorRegistry registry(std::move(rows));
  const PptxExtractor backend;
  std::map<std::string, int> outcomes;
  for (const auto& file : files) {
    const std::string bytes = testing::read_file(file);
    const std::string path = file.string();
    std::string outcome;
    // The lambda writes outcome by reference, and the tally below reads it once run_within
    // returns.
    testing::run_within(
        [&] {
          auto plain = engine::guarded_call([&] { return backend.extract(bytes, path); });
          EXPECT_TRUE(plain.has_value()) << "plain reading threw: " << path;
          auto structured =
              engine::guarded_call([&] { return backend.extract_structured(bytes, path + ".pptx", ExtractOptions{}); });
          // A failed ASSERT returns from the lambda, not from the test, so the file is then
          // counted under an empty outcome and the loop goes on.
          ASSERT_TRUE(structured.has_value()) << "structured reading threw: " << path;
          auto doc = engine::extract_document(bytes, path, blake3_hex(bytes), registry, ExtractOptions{});
          if (doc.ok()) {
            outcome = doc->parser + (doc->diagnostics.empty() ? "" : " " + doc->diagnostics[0].code);
            EXPECT_FALSE(doc->plain_text.empty() && doc->units.empty()) << path;
          } else {
            // Cutting the message to 60 characters groups errors that differ just in their tail.
            outcome = doc.error().to_string().substr(0, 60);
          }
        },
        std::chrono::seconds(30), path);
    ++outcomes[outcome];
    // The parser depth must be back at zero after each file, whether it was read or refused, or
    // the next file would start with a nesting level already used.
    EXPECT_EQ(engine::parser_depth(), 0u);
  }
  for (const auto& [what, n] : outcomes) std::printf("%5d  %s\n", n, what.c_str());
}

}  // namespace
}  // namespace vostrel::pptx
