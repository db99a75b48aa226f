// The on-disk set-up of a batch run: normalised paths, the cache root, the
// spool directory, the state identity and the archive password file.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "cli/archive_password_file.h"
#include "cli/definition.h"
#include "cli/setup_paths.h"
#include "pipeline/disk_cache.h"
#include "platform/files.h"

namespace vostrel::cli {
namespace {

namespace fs = std::filesystem;

// Each test gets its own directory tree below the system's temporary directory. Tests change the
// working directory, which belongs to the whole process, so SetUp saves it and TearDown puts it
// back for the tests that follow.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::make_unique_directory(fs::temp_directory_path(), "setup-test-");
    ASSERT_TRUE(dir.ok());
    // Expected paths are built from root_, so it must already be in resolved form. If the
    // temporary directory were reached through a symlink, a path resolved by the code under test
    // would differ from one built on the unresolved root.
    root_ = platform::canonicalize(*dir).value();
    fs::create_directories(root_ / "in" / "sub");
    std::ofstream(root_ / "in" / "doc.md") << "# doc";
    old_cwd_ = fs::current_path();
  }
  void TearDown() override {
    // Leave the tree before deleting it: the test may have moved into a directory below root_, and
    // relative paths can't be resolved from a deleted working directory.
    fs::current_path(old_cwd_);
    fs::remove_all(root_);
  }
  // Sends a batch command over the `in` directory through the real argument parser, so tests work
  // on BatchArgs as a command line produces them. `extra` goes after the input option. If the
  // command does not parse, the expectation is recorded and std::get then throws, which ends the
  // test.
  BatchArgs batch(std::vector<std::string> extra) {
    std::vector<std::string> args = {"batch", "--input", (root_ / "in").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    ParseOutcome outcome = parse_arguments(build_program(std::nullopt), args);
    EXPECT_TRUE(std::holds_alternative<ArgMatches>(outcome));
    return std::get<BatchArgs>(read_command_args(std::get<ArgMatches>(outcome)).value());
  }
  std::string p(const std::string& rel) const { return (root_ / rel).string(); }

  fs::path root_, old_cwd_;
};

TEST_F(SetupTest, NormalizePathResolvesTheMissingTail) {
  struct Case {
    std::string path;
    std::string expected;  // relative to root_
  } cases[] = {
      {p("in"), "in"},
      {p("in/sub/../doc.md"), "in/doc.md"},
      {p("in/new/deeper"), "in/new/deeper"},
      {p("nx/../in/out"), "in/out"},  // the missing "nx" must not hide the way back into "in"
      {p("nx/./a/../../in"), "in"},
      {p("nx/.."), ""},
      {p("in/sub/new/"), "in/sub/new"},
  };
  // Missing components are still walked one by one: in "nx/./a/../../in" the two ".." cancel "a"
  // and "nx", which leads back to the existing "in".
  for (const Case& c : cases) {
    auto n = normalize_path(c.path);
    ASSERT_TRUE(n.ok()) << c.path;
    // An empty expectation needs its own branch, because root_ / "" appends a trailing separator
    // and would not compare equal to root_.
    EXPECT_EQ(*n, c.expected.empty() ? root_ : root_ / c.expected) << c.path;
  }
  // Relative paths start from the current directory, whether their first component exists ("sub")
  // or not ("missing").
  fs::current_path(root_ / "in");
  EXPECT_EQ(normalize_path("sub/x/y").value(), root_ / "in" / "sub" / "x" / "y");
  EXPECT_EQ(normalize_path("missing").value(), root_ / "in" / "missing");
  // A dangling link in the missing part is where a write would land.
  fs::create_symlink(root_ / "in" / "later", root_ / "elsewhere.log");
  EXPECT_EQ(normalize_path(p("elsewhere.log")).value(), root_ / "in" / "later");
  // The link names itself as its target, so following it never arrives anywhere; the call must
  // give an error and not a path.
  fs::create_symlink("loop", root_ / "loop");
  EXPECT_FALSE(normalize_path(p("loop/x")).ok());
  std::ofstream(root_ / "file") << "x";
  // This is not a missing tail that could be created later: "file" exists and, as a regular file,
  // can't have children.
  auto below_file = normalize_path(p("file/x"));
  ASSERT_FALSE(below_file.ok());
  EXPECT_EQ(below_file.error().code, ENOTDIR);
}

// With the last argument false only the equal path counts as within; with true, descendants count
// as well. Whole components are compared, so "/a/bc" is not within "/a/b" although the text is a
// prefix of it.
TEST_F(SetupTest, IsWithinComparesComponents) {
  EXPECT_TRUE(is_within("/a/b", "/a/b", false));
  EXPECT_TRUE(is_within("/a/b/c", "/a/b", true));
  EXPECT_FALSE(is_within("/a/b/c", "/a/b", false));
  EXPECT_FALSE(is_within("/a/bc", "/a/b", true));
  EXPECT_FALSE(is_within("/a", "/a/b", true));
  // A trailing slash must not count as one more component that the inner path would have to match.
  EXPECT_TRUE(is_within("/a/b", "/a/b/", true));
}

// Each row settles the cache root from a chosen working directory, since the default root is
// .vostrel-cache below that directory. Inside the input tree or the output directory, an explicit
// --cache-dir is an error, while the default only gives a warning and leaves the run without a
// cache.
TEST_F(SetupTest, CacheRootPlaces) {
  struct Case {
    std::vector<std::string> extra;
    std::string cwd;  // relative to root_
    std::string error;
    std::string warning;
    std::string root;  // settled root, "" for none
  } cases[] = {
      {{"--no-cache", "--output", p("out")}, "", "", "", ""},
      {{"--output", p("out")}, "", "", "", p(".vostrel-cache")},
      {{"--output", p("out"), "--cache-dir", p("c")}, "", "", "", p("c")},
      {{"--output", p("out")}, "in/sub", "",
       "Warning: default cache directory " + p("in/sub/.vostrel-cache") +
           " is inside the input tree; running without the disk cache (use --cache-dir DIR)",
       ""},
      {{"--output", p("out"), "--cache-dir", p("in/sub")}, "", "--cache-dir " + p("in/sub") + " must be outside the input tree", "", ""},
      {{"--output", p("out"), "--cache-dir", p("nx/../in/c")}, "",
       "--cache-dir " + p("nx/../in/c") + " must be outside the input tree", "", ""},
      {{"--output", p("in/out"), "--cache-dir", p("in/out/c")}, "",
       "--cache-dir " + p("in/out/c") + " must be outside the output directory", "", ""},
      {{"--output", p("out")}, "out", "",
       "Warning: default cache directory " + p("out/.vostrel-cache") +
           " is inside the output directory; running without the disk cache (use --cache-dir DIR)",
       ""},
      {{"--output", p("out"), "--cache-dir", p("notcache")}, "",
       "disk cache: " + p("notcache") + " exists and is not a Vostrel cache directory (no VOSTREL_CACHE marker); it is left untouched", "", ""},
      {{"--output", p("out")}, "busy", "",
       "", ""},
  };
  // `out` has to exist because one row uses it as its working directory. The two directories after
  // it hold a file but no marker, so they count as somebody else's data.
  fs::create_directories(root_ / "out");
  fs::create_directories(root_ / "notcache");
  std::ofstream(root_ / "notcache" / "mine") << "x";
  fs::create_directories(root_ / "busy" / ".vostrel-cache");
  std::ofstream(root_ / "busy" / ".vostrel-cache" / "mine") << "x";
  for (const Case& c : cases) {
    fs::current_path(c.cwd.empty() ? root_ : root_ / c.cwd);
    BatchArgs a = batch(c.extra);
    std::vector<std::string> warnings;
    auto r = resolve_cache_root(a, [&](std::string_view w) { warnings.emplace_back(w); });
    // A default directory without the marker is an error, not a warning. The row's own error field
    // stays empty; the message is checked here and differs from the "notcache" one by the closing
    // advice to use --cache-dir.
    if (c.cwd == "busy") {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), "disk cache: " + p("busy/.vostrel-cache") +
                                         " exists and is not a Vostrel cache directory (no VOSTREL_CACHE marker); it is "
                                         "left untouched; use --cache-dir DIR");
      continue;
    }
    EXPECT_EQ(r.ok() ? std::string() : r.error().message(), c.error);
    EXPECT_EQ(warnings.empty() ? std::string() : warnings[0], c.warning);
    EXPECT_EQ(a.cache_root.value_or(""), c.root);
    // Two extra arguments mean that --output alone was given, so a settled root must be the
    // default one. With --cache-dir there are four, and the --no-cache row has three and settles
    // no root.
    EXPECT_EQ(a.cache_root_is_default, r.ok() && !c.root.empty() && c.extra.size() == 2);
  }
  // For a single-file input the tree is the file itself.
  std::vector<std::string> args = {"batch", "--input", p("in/doc.md"), "--output", p("out"), "--cache-dir", p("in/c")};
  // batch() is tied to the `in` directory, so this command is parsed by hand. With in/doc.md as
  // the input, in/c is merely a neighbour and is accepted.
  auto outcome = parse_arguments(build_program(std::nullopt), args);
  BatchArgs beside = std::get<BatchArgs>(read_command_args(std::get<ArgMatches>(outcome)).value());
  EXPECT_TRUE(resolve_cache_root(beside).ok());
  // Element 6 is the value after --cache-dir; keep the index in step with the list above.
  args[6] = p("in/doc.md");
  outcome = parse_arguments(build_program(std::nullopt), args);
  BatchArgs same = std::get<BatchArgs>(read_command_args(std::get<ArgMatches>(outcome)).value());
  EXPECT_EQ(resolve_cache_root(same).error().message(), "--cache-dir " + p("in/doc.md") + " must be outside the input tree");
}

// The spool is a new directory below the given one, and it lives as long as the returned handle.
TEST_F(SetupTest, SpoolDirectory) {
  fs::create_directories(root_ / "spool");
  auto spool = open_spool_dir(p("in"), 100, p("spool"));
  ASSERT_TRUE(spool.ok()) << spool.error().message();
  // A copy, because the handle that holds the path is gone when the removal is checked.
  const fs::path dir = (*spool)->directory;
  EXPECT_EQ(dir.parent_path(), root_ / "spool");
  EXPECT_EQ(dir.filename().string().rfind(".vostrel-spool-", 0), 0u);
  // The prefix takes 15 characters, which leaves a suffix of 6.
  EXPECT_EQ(dir.filename().string().size(), 21u);
  std::ofstream(dir / "member") << "x";
  // Dropping the handle must delete the directory even though it still holds a file.
  spool->reset();
  EXPECT_FALSE(fs::exists(dir));

  struct Case {
    std::string input, spool;
    uint64_t limit;
    std::string error;
  } cases[] = {
      {p("in"), p("in"), 1, "--spool-dir " + p("in") + " must be outside the input tree " + p("in")},
      {p("in"), p("in/sub"), 1, "--spool-dir " + p("in/sub") + " must be outside the input tree " + p("in")},
      {p("in/doc.md"), p("in/sub"), 1, ""},
      {p("in"), p("missing"), 1, "--spool-dir " + p("missing") + ": No such file or directory"},
      {p("gone"), p("spool"), 1, "cannot access input " + p("gone") + ": No such file or directory"},
      {p("in"), p("spool"), 0, "spool size limit must be at least 1 byte"},
      {p("in"), p("in/doc.md"), 1, "--spool-dir " + p("in/doc.md") + " must be outside the input tree " + p("in")},
  };
  std::ofstream(root_ / "plainfile") << "x";
  // The place is judged before the kind: in/doc.md is no directory, yet as a spool it is refused
  // for lying in the input tree. With in/doc.md as the input, in/sub lies outside the tree and is
  // accepted.
  for (const Case& c : cases) {
    auto r = open_spool_dir(c.input, c.limit, c.spool);
    EXPECT_EQ(r.ok() ? std::string() : r.error().message(), c.error);
  }
  // Outside the input tree, a regular file gets as far as the directory check.
  EXPECT_EQ(open_spool_dir(p("in"), 1, p("plainfile")).error().message(),
            "spool directory " + p("plainfile") + " is not a directory");
}

TEST_F(SetupTest, StateIdentity) {
  // The key holds the input both resolved and as typed, so "in" given from another working
  // directory would yield a different key.
  fs::current_path(root_);
  auto key = state_key("in", "files:/out", [] { return Result<std::string>(std::string("fp")); });
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(*key, "vostrel-state-v1|input=" + p("in") + "|notation=in|output=files:/out|settings=fp");
  // A missing input fails with the system's text, and an error from the settings callback comes
  // through unchanged.
  EXPECT_EQ(state_key("gone", "x", [] { return Result<std::string>(std::string()); }).error().message(),
            "No such file or directory");
  EXPECT_EQ(state_key("in", "x", [] { return Result<std::string>(make_error("no registry")); }).error().message(),
            "no registry");
}

// Adds password files with exact bytes and permission bits to the tree of SetupTest.
class PasswordFileTest : public SetupTest {
 protected:
  // The stream is a temporary that closes at the end of its statement, so the bytes are written
  // before a mode such as 0400 takes effect. The explicit chmod makes the bits independent of the
  // umask.
  std::string write(const std::string& name, const std::string& bytes, mode_t mode = 0600) {
    const fs::path path = root_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), mode);
    return path.string();
  }
};

// Line ends at the end of the file are dropped and other blanks kept: "pw\r\n\n" gives "pw", but "
// spaced pass \t\n" keeps its spaces and tab. A file with nothing left counts as empty, and 4096
// bytes is the last accepted size. One read bit for group or others is enough for refusal.
TEST_F(PasswordFileTest, Rules) {
  struct Case {
    std::string name, bytes;
    mode_t mode;
    std::string error;
    std::string password;
  } cases[] = {
      {"pw1", "pw\r\n\n", 0600, "", "pw"},
      {"pw2", " spaced pass \t\n", 0400, "", " spaced pass \t"},
      {"pw3", "\n", 0600, "archive password file is empty", ""},
      {"pw4", "", 0600, "archive password file is empty", ""},
      {"pw5", std::string(4096, 'a'), 0600, "", std::string(4096, 'a')},
      {"pw6", std::string(4097, 'a'), 0600, "archive password file must be 4096 bytes or less", ""},
      {"pw7", "secret\n", 0640, "archive password file PATH must be accessible by its owner only (it is open to group or others; chmod 600 it)", ""},
      {"pw8", "secret\n", 0604, "archive password file PATH must be accessible by its owner only (it is open to group or others; chmod 600 it)", ""},
      {"in/pw", "secret\n", 0600, "archive password file must be outside the input path", ""},
  };
  for (const Case& c : cases) {
    const std::string path = write(c.name, c.bytes, c.mode);
    auto r = read_archive_password_file(path, p("in"));
    std::string expected = c.error;
    // The path depends on root_, so the table marks its place with the word PATH, whose 4
    // characters are replaced here.
    if (auto at = expected.find("PATH"); at != std::string::npos) expected.replace(at, 4, path);
    EXPECT_EQ(r.ok() ? std::string() : r.error().message(), expected) << c.name;
    if (r.ok()) {
      EXPECT_EQ((*r)->bytes(), c.password) << c.name;
    }
  }
}

TEST_F(PasswordFileTest, WhatIsOpenedIsWhatIsJudged) {
  EXPECT_EQ(read_archive_password_file(p("none"), p("in")).error().message(),
            "cannot access archive password file " + p("none") + ": No such file or directory");
  EXPECT_EQ(read_archive_password_file(p("in"), p("in")).error().message(),
            "archive password path must be a regular file: " + p("in"));
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here. The
  // call must report the wrong kind of file without hanging.
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(read_archive_password_file(p("fifo"), p("in")).error().message(),
            "archive password path must be a regular file: " + p("fifo"));
  // A link from outside into the input tree is judged by the file it reaches.
  write("in/hidden", "secret\n");
  fs::create_symlink(root_ / "in" / "hidden", root_ / "link");
  EXPECT_EQ(read_archive_password_file(p("link"), p("in")).error().message(),
            "archive password file must be outside the input path");
  // Beside a single-file input is fine.
  const std::string beside = write("in/beside", "pw\n");
  EXPECT_TRUE(read_archive_password_file(beside, p("in/doc.md")).ok());
}

}  // namespace
}  // namespace vostrel::cli
