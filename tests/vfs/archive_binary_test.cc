// `vostrel batch` over archives as a new user runs it: the committed archive
// fixtures copied into a fresh input, JSONL and document layouts, the depth
// limit and the password file.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "platform/files.h"
#include "subprocess.h"
#include "support/testdata.h"

namespace vostrel {
namespace {

namespace fs = std::filesystem;

// The value of `"key":"..."` in one JSON line (enough for these paths, which
// need no escapes), or "" when absent or null.
std::string json_field(const std::string& line, const std::string& key) {
  const std::string tag = "\"" + key + "\":\"";
  const size_t at = line.find(tag);
  if (at == std::string::npos) return {};
  std::string out;
  for (size_t p = at + tag.size(); p < line.size() && line[p] != '"'; ++p) {
    if (line[p] == '\\') ++p;
    out.push_back(line[p]);
  }
  return out;
}

struct Record {
  std::string error;  // "" for a document
  std::string text_hash;
};

class ArchiveBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::make_unique_directory(fs::temp_directory_path(), "vostrel-archive-bin-");
    ASSERT_TRUE(dir.ok());
    dir_ = platform::canonicalize(*dir).value();
    exe_ = dir_ / "vostrel";
    std::error_code ec;
    fs::create_hard_link(VOSTREL_BINARY, exe_, ec);
    if (ec) fs::copy_file(VOSTREL_BINARY, exe_);
    fs::create_directories(dir_ / "in");
    for (const char* name : {"outer.tar.bz2", "enc.zip", "aes.zip", "m_Deflate64.zip", "m_BZip2.zip", "m_LZMA.zip",
                             "m_PPMd.zip", "m_zstd.zip", "kr.zip", "kr.tar", "badsum.tar", "cut.zip"}) {
      fs::copy_file(testing::fixtures_dir() / "vfs" / "archives" / name, dir_ / "in" / name);
    }
    run({"extract", "--input", "none", "--output", "none"});  // settings notice out of the way
  }
  void TearDown() override { fs::remove_all(dir_); }

  testing::ProcessResult run(std::vector<std::string> args) {
    args.insert(args.begin(), exe_.string());
    return testing::run_process(args, testing::ProcessOptions{{"PATH=/usr/bin:/bin"}, dir_.string(), {}});
  }

  // Every manifest line by source path, with the text hash from the text shards.
  std::map<std::string, Record> records(const std::string& out) {
    std::map<std::string, Record> by_path;
    std::map<std::string, std::string> hashes;
    for (const auto& e : fs::directory_iterator(dir_ / out)) {
      const std::string name = e.path().filename().string();
      const bool manifest = name.starts_with("manifest_"), text = name.starts_with("text_");
      if (!manifest && !text) continue;
      std::istringstream lines(testing::read_file(e.path()));
      for (std::string line; std::getline(lines, line);) {
        const std::string path = json_field(line, "source_path");
        if (text) {
          hashes[path] = json_field(line, "text_blake3");
        } else {
          by_path[path].error = json_field(line, "error");
        }
      }
    }
    for (auto& [path, r] : by_path) r.text_hash = hashes[path];
    return by_path;
  }

  fs::path dir_, exe_;
};

TEST_F(ArchiveBinaryTest, ArchivesExpandToTheirVirtualPathsAndOutcomes) {
  const auto r = run({"batch", "--input", "in", "--output", "out", "--max-failures", "100"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto got = records("out");
  const std::map<std::string, std::string> errors = {
      {"in/outer.tar.bz2/pack.zip/docs/a.md", ""},
      {"in/outer.tar.bz2/pack.zip/inner.tar.gz/docs/long.txt", ""},
      {"in/enc.zip/docs/b.txt", "encrypted_archive"},
      {"in/aes.zip/docs/long.txt", "encrypted_archive"},
      {"in/kr.zip/\xED\x95\x9C\xEA\xB8\x80.txt", ""},
      {"in/kr.tar/\xED\x95\x9C\xEA\xB8\x80.txt", ""},
      {"in/badsum.tar/f2.txt", ""},
      {"in/badsum.tar/<entry 2>", "tar entry read: tar header checksum mismatch"},
      {"in/cut.zip", "corrupt zip in/cut.zip: end of central directory not found"},
  };
  for (const auto& [path, error] : errors) {
    ASSERT_TRUE(got.count(path)) << path;
    EXPECT_EQ(got.at(path).error, error) << path;
  }
  const std::string hash = got.at("in/m_Deflate64.zip/docs/long.txt").text_hash;
  EXPECT_EQ(hash.size(), 64u);
  for (const char* m : {"BZip2", "LZMA", "PPMd", "zstd"}) {
    EXPECT_EQ(got.at(std::string("in/m_") + m + ".zip/docs/long.txt").text_hash, hash) << m;
  }
}

TEST_F(ArchiveBinaryTest, DepthLimitPasswordFileAndDocumentFolders) {
  auto r = run({"batch", "--input", "in/outer.tar.bz2", "--output", "shallow", "--max-depth", "2", "--max-failures", "9"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(records("shallow").at("in/outer.tar.bz2/pack.zip/inner.tar.gz").error, "depth_limit_exceeded");

  std::ofstream(dir_ / "pw.txt") << "secret\n";
  fs::permissions(dir_ / "pw.txt", fs::perms::owner_read | fs::perms::owner_write);
  r = run({"batch", "--input", "in", "--output", "opened", "--archive-password-file", "pw.txt", "--max-failures", "9"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto opened = records("opened");
  EXPECT_EQ(opened.at("in/enc.zip/docs/b.txt").error, "");
  EXPECT_EQ(opened.at("in/aes.zip/docs/long.txt").text_hash, opened.at("in/m_PPMd.zip/docs/long.txt").text_hash);

  r = run({"batch", "--input", "in/outer.tar.bz2", "--output", "folders", "--layout", "document"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "folders" / "outer.tar.bz2.vfs" / "pack.zip.vfs" / "inner.tar.gz.vfs" / "docs" /
                         "long.txt" / "manifest.json"));
  EXPECT_TRUE(fs::exists(dir_ / "folders" / "outer.tar.bz2.vfs" / "pack.zip.vfs" / "docs" / "a.md" / "manifest.json"));
}

}  // namespace
}  // namespace vostrel
