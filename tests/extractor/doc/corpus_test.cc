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

// 8-bit text read in the code page the file declares: Word 95 files from a
// Macintosh (Mac Roman), Word 6 and 95 files in Russian (1251, from the
// Russian and Central European fonts where the FIB's language is English),
// and Word 97 files flagged as from a Macintosh, whose 8-bit text is 1252
// all the same.
TEST(DocCorpus, EightBitTextInTheDeclaredCodePage) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  struct Case {
    const char* file;
    const char* has;
    const char* lacks;
  };
  const Case cases[] = {
      {"hpsf__TestInvertedClassID.doc", "BIOGRAPHIE de l\u2019auteur", "\u00d5"},
      {"hpsf__TestInvertedClassID.doc", "la strat\u00e9gie", "\u017d"},
      {"document__Bug60942b.doc", "Четыре балла", "\u00d7"},
      {"document__52117.doc", "Установка Microsoft Word 6.0", "\u00d3"},
      {"hpsf__TestBug52117.doc", "Установка Microsoft Word 6.0", "\u00d3"},
      {"document__Bug49933.doc", "Компания Аскат М", "\u00ca"},
      {"document__word95err.doc", "Компания Аскат М", "\u00ca"},
      {"document__Bug60936.doc", "4 skóre a před 7 lety", "\u00f8"},
      {"hpsf__TestBug52372.doc", "Håndballskole", "\u00c2"},
      {"document__47304.doc", "\u201ctest", "\u00ec"},
  };
  const Word97Extractor backend;
  for (const Case& c : cases) {
    const auto path = testing::shared_testdata_dir() / "office/poi" / c.file;
    auto text = backend.extract(testing::read_file(path), path.string());
    ASSERT_TRUE(text.ok()) << c.file << ": " << text.error().to_string();
    EXPECT_NE(text->text.find(c.has), std::string::npos) << c.file << " lacks " << c.has;
    EXPECT_EQ(text->text.find(c.lacks), std::string::npos) << c.file << " holds " << c.lacks;
  }
}

}  // namespace
}  // namespace vostrel::doc
