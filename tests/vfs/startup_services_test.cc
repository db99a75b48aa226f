#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "vfs/archive_names.h"
#include "vfs/spool_dir.h"

namespace vostrel {
namespace {

TEST(IsArchiveExtension, ExactLowerCaseNames) {
  for (const char* yes : {"gz", "zip", "tar", "tgz", "tbz", "bz2", "tbz2"}) EXPECT_TRUE(is_archive_extension(yes)) << yes;
  for (const char* no : {"", "ZIP", "7z", "rar", "xz", "tar.gz", "docx", "zipx"}) {
    EXPECT_FALSE(is_archive_extension(no)) << no;
  }
}

TEST(SpoolDir, RemovedWithItsContentsOnRelease) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("spool-test-" + std::to_string(::getpid()));
  fs::create_directories(dir / "nested");
  std::ofstream(dir / "nested" / "member.bin") << "data";
  {
    auto spool = std::make_shared<SpoolDir>(10, dir);
    auto holder = spool;
    spool.reset();
    EXPECT_TRUE(fs::exists(dir));
    EXPECT_EQ(holder->limit, 10u);
    EXPECT_EQ(holder->used.load(), 0u);
  }
  EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
}  // namespace vostrel
