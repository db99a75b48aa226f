// The real file system's helpers: directory creation and tree removal that
// never follows links.
#include "output/file_system.h"

#include <gtest/gtest.h>

#include "output_test_support.h"

namespace vostrel::output {
namespace {

namespace fs = std::filesystem;

using testing::ScratchDir;
using testing::spit;

// Runs directory creation and tree removal against real scratch directories, checking that
// existing levels are accepted, that a file in the way gives EEXIST as the target itself but
// ENOTDIR as a parent, and that removal deletes links without touching what they point to.
TEST(CreateDirectories, MakesEveryMissingLevelAndRefusesFilesInTheWay) {
  ScratchDir dir;
  ASSERT_TRUE(create_directories(real_file_system(), dir / "a/b/c").ok());
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  EXPECT_TRUE(create_directories(real_file_system(), dir / "a/b").ok());
  spit(dir / "f", "");
  EXPECT_EQ(create_directories(real_file_system(), dir / "f").error().code, EEXIST);
  EXPECT_EQ(create_directories(real_file_system(), dir / "f/g").error().code, ENOTDIR);
}

TEST(RemoveTree, LinksAreRemovedAsLinksAndTheirTargetsStay) {
  ScratchDir dir;
  fs::create_directories(dir / "keep/inner");
  spit(dir / "keep/inner/precious", "x");
  fs::create_directories(dir / "doomed/sub/deeper");
  spit(dir / "doomed/sub/deeper/f", "y");
  fs::create_directory_symlink(dir / "keep", dir / "doomed/sub/link-to-dir");
  fs::create_symlink(dir / "keep/inner/precious", dir / "doomed/link-to-file");
  fs::create_symlink(dir / "nowhere", dir / "doomed/dangling");
  // The trailing slash leaves the path with an empty last component, and the tree must still be
  // removed whole.
  ASSERT_TRUE(remove_tree(dir / "doomed/").ok());
  // The link's own status is asked for because a plain exists call follows links and would report
  // a dangling one as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "doomed")));
  EXPECT_EQ(testing::slurp(dir / "keep/inner/precious"), "x");

  // A link given as the tree itself is removed, not what it points to.
  fs::create_directory_symlink(dir / "keep", dir / "top-link");
  ASSERT_TRUE(remove_tree(dir / "top-link").ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "top-link")));
  EXPECT_TRUE(fs::exists(dir / "keep/inner/precious"));

  // A missing tree counts as already removed, while ".." is refused with EINVAL.
  EXPECT_TRUE(remove_tree(dir / "missing").ok());
  EXPECT_EQ(remove_tree("..").error().code, EINVAL);
}

}  // namespace
}  // namespace vostrel::output
