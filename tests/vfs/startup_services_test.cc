/*
 * Checks which extension strings count as archive names, and what becomes of a spool directory
 * once the SpoolDir object that holds it goes away. The SpoolDir tests build real trees under the
 * system's temporary directory, named with the process id so that concurrent runs do not collide,
 * hand them to the object, and look at the disk after its destruction.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "vfs/archive_names.h"
#include "vfs/spool_dir.h"

namespace vostrel {
namespace {

TEST(IsArchiveExtension, ExactLowerCaseNames) {
  for (const char* yes : {"gz", "zip", "tar", "tgz", "tbz", "bz2", "tbz2"}) EXPECT_TRUE(is_archive_extension(yes)) << yes;
  // Near misses: "zipx" rules out prefix matching, "ZIP" rules out case folding, and "tar.gz"
  // shows that a compound extension is not accepted.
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
    // The second shared_ptr still owns the object, so dropping the first must leave the directory
    // on disk.
    spool.reset();
    EXPECT_TRUE(fs::exists(dir));
    EXPECT_EQ(holder->limit, 10u);
    EXPECT_EQ(holder->used.load(), 0u);
  }
  EXPECT_FALSE(fs::exists(dir));
}

// A link inside the spool goes as a link: what it points to stays, even a
// directory outside.
TEST(SpoolDir, RemovalNeverFollowsALink) {
  namespace fs = std::filesystem;
  const fs::path base = fs::temp_directory_path() / ("spool-link-test-" + std::to_string(::getpid()));
  const fs::path dir = base / "spool";
  const fs::path outside = base / "outside";
  fs::create_directories(dir / "nested");
  fs::create_directories(outside / "deep");
  std::ofstream(outside / "deep" / "keep.txt") << "keep";
  fs::create_directory_symlink(outside, dir / "dir-link");
  fs::create_directory_symlink(outside, dir / "nested" / "dir-link");
  fs::create_symlink(outside / "deep" / "keep.txt", dir / "file-link");
  { SpoolDir spool(10, dir); }
  // symlink_status examines the path itself; a plain exists would follow a link and report a
  // dangling one as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir)));
  EXPECT_TRUE(fs::is_regular_file(outside / "deep" / "keep.txt"));

  // A spool path that is itself a link by the time it is released: only the link goes.
  fs::create_directory_symlink(outside, dir);
  { SpoolDir spool(10, dir); }
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir)));
  EXPECT_TRUE(fs::is_regular_file(outside / "deep" / "keep.txt"));
  fs::remove_all(base);
}

}  // namespace
}  // namespace vostrel
