// Shard file names and the check for an output directory that holds shards.
#include "output/shard_names.h"

#include <gtest/gtest.h>

#include "output_test_support.h"

namespace vostrel::output {
namespace {

using testing::ScratchDir;
using testing::spit;

TEST(ShardNames, FormatPadsToSixDigitsAndParsingIsItsExactInverse) {
  EXPECT_EQ(shard_file_name("text", 0), "text_000000.jsonl");
  EXPECT_EQ(shard_file_name("manifest", 12), "manifest_000012.jsonl");
  // Six digits is a minimum width: larger indexes grow the name and are not cut.
  EXPECT_EQ(shard_file_name("agent", 1234567), "agent_1234567.jsonl");

  // Parsing accepts just what formatting would produce. Index 7 is written 000007, so both 7 and
  // 0000007 are refused. The largest 64-bit index parses, and the number one above it is refused
  // instead of wrapping to 0. The kind must be a known one in lower case, so summary and Text
  // fail.
  struct Case {
    std::string_view name;
    std::optional<ShardName> parsed;
  } cases[] = {
      {"text_000007.jsonl", ShardName{"text", 7}},
      {"text_1234567.jsonl", ShardName{"text", 1234567}},
      {"manifest_000000.jsonl", ShardName{"manifest", 0}},
      {"embedding_999999.jsonl", ShardName{"embedding", 999999}},
      {"search_18446744073709551615.jsonl", ShardName{"search", 18446744073709551615ull}},
      {"agent_000001.jsonl", ShardName{"agent", 1}},
      {"text_7.jsonl", std::nullopt},
      {"text_0000007.jsonl", std::nullopt},
      {"Text_000007.jsonl", std::nullopt},
      {"summary_000000.jsonl", std::nullopt},
      {"text_000007.jsonl.partial", std::nullopt},
      {"text_000007.json", std::nullopt},
      {"text_.jsonl", std::nullopt},
      {"text000007.jsonl", std::nullopt},
      {"text_00000a.jsonl", std::nullopt},
      {"text_+00007.jsonl", std::nullopt},
      {"search_18446744073709551616.jsonl", std::nullopt},
      {"my_text_000007.jsonl", std::nullopt},
      {".jsonl", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_shard_file_name(c.name), c.parsed) << c.name;
}

TEST(ExistingShards, ShardFilesAndAnAssetsEntryAreRefusedOtherNamesPass) {
  {
    // Near misses do not block a run: a temporary, an unpadded index and a differently cased
    // Assets all pass.
    ScratchDir dir;
    spit(dir / "notes.txt", "");
    spit(dir / "text_000001.jsonl.partial", "");
    spit(dir / "text_1.jsonl", "");
    std::filesystem::create_directory(dir / "Assets");
    EXPECT_TRUE(check_no_existing_shards(dir.path()).ok());
  }
  for (const char* name : {"text_000001.jsonl", "assets", "manifest_000000.jsonl"}) {
    // The name alone decides, so a directory called text_000001.jsonl is refused just like a file,
    // and so is a plain file called assets.
    for (bool as_directory : {false, true}) {
      ScratchDir dir;
      if (as_directory) std::filesystem::create_directory(dir / name); else spit(dir / name, "");
      auto r = check_no_existing_shards(dir.path());
      ASSERT_FALSE(r.ok()) << name;
      EXPECT_EQ(r.error().message(),
                "output shard already exists: " + (dir / name).string() + "; choose an empty output directory");
    }
  }
  ScratchDir dir;
  // A missing directory is an error and does not count as empty, so it has to exist before this
  // check runs.
  auto missing = check_no_existing_shards(dir / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "read output directory " + (dir / "missing").string() + ": " +
                                           platform::system_error_text(ENOENT));
}

}  // namespace
}  // namespace vostrel::output
