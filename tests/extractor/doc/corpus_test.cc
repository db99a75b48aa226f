// Every shared DOC (many damaged or fuzzed) through the back-end and the
// driver: no crash, no hang, every failure a clean error value.

#include <gtest/gtest.h>

#include <map>

#include "engine/driver.h"
#include "engine/guard.h"
#include "extractor/doc/word97_extractor.h"
#include "extractor/docx/corpus_walk.h"
#include "extractor/registry.h"
#include "util/blake3.h"

namespace vostrel::doc {
namespace {

TEST(DocCorpus, SharedDocumentsNeverCrashOrHang) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  const auto files = testing::shared_files_with_extension(".doc");
  ASSERT_FALSE(files.empty());
  const engine::ExtractorRegistry registry = extractor::build_extractor_registry();
  const Word97Extractor backend;
  std::map<std::string, int> outcomes;
  size_t with_text = 0;
  for (const auto& file : files) {
    const std::string bytes = testing::read_file(file);
    const std::string path = file.string();
    std::string outcome;
    testing::run_within(
        [&] {
          auto plain = backend.extract(bytes, path);
          if (plain.ok()) {
            ++with_text;
            EXPECT_FALSE(plain->text.empty()) << path;
          } else {
            EXPECT_EQ(plain.error().detail().find("doc panic"), std::string::npos) << path;
          }
          auto doc = engine::extract_document(bytes, path, blake3_hex(bytes), registry, ExtractOptions{});
          outcome = doc.ok() ? doc->format + " " + doc->parser : doc.error().debug_name();
        },
        std::chrono::seconds(30), path);
    ++outcomes[outcome];
    EXPECT_EQ(engine::parser_depth(), 0u);
  }
  for (const auto& [what, n] : outcomes) std::printf("%5d  %s\n", n, what.c_str());
  // Most of the corpus is readable Word text.
  EXPECT_GT(with_text, files.size() * 3 / 4);
}

}  // namespace
}  // namespace vostrel::doc
