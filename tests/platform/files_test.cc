#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "platform/local_time.h"
#include "platform/process.h"
#include "platform/secret_buffer.h"

namespace vostrel::platform {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    auto dir = make_unique_directory(fs::temp_directory_path(), "platform-test-");
    EXPECT_TRUE(dir.ok());
    path_ = dir.value();
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(ExecutablePath, IsTheRunningTestBinary) {
  auto exe = executable_path();
  ASSERT_TRUE(exe.ok());
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(exe->filename(), "platform_test");
}

TEST(SystemError, TextNamesTheReasonAndNumber) {
  EXPECT_EQ(system_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_TRUE(SystemError{ENOENT}.not_found());
  EXPECT_FALSE(SystemError{EACCES}.not_found());
}

TEST(Canonicalize, ResolvesLinksAndReportsMissingParts) {
  TempDir tmp;
  fs::create_directory(tmp.path() / "real");
  fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "link");
  auto resolved = canonicalize(tmp.path() / "link" / "." );
  ASSERT_TRUE(resolved.ok());
  EXPECT_EQ(*resolved, canonicalize(tmp.path() / "real").value());

  auto missing = canonicalize(tmp.path() / "nope" / "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().not_found());
  EXPECT_TRUE(canonicalize("").error().not_found());
}

TEST(CreateExclusive, RefusesAnyExistingEntry) {
  TempDir tmp;
  const fs::path file = tmp.path() / "f";
  auto first = create_exclusive(file);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(write_all(first->get(), "abc").ok());
  auto second = create_exclusive(file);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().code, EEXIST);
  fs::create_directory_symlink(tmp.path() / "nowhere", tmp.path() / "dangling");
  EXPECT_EQ(create_exclusive(tmp.path() / "dangling").error().code, EEXIST);
}

TEST(OpenAppend, KeepsExistingContent) {
  TempDir tmp;
  const fs::path file = tmp.path() / "log";
  for (std::string_view part : {"one\n", "two\n"}) {
    auto fd = open_append(file);
    ASSERT_TRUE(fd.ok());
    ASSERT_TRUE(write_all(fd->get(), part).ok());
  }
  auto fd = open_read(file);
  ASSERT_TRUE(fd.ok());
  EXPECT_EQ(read_up_to(fd->get(), 100).value(), "one\ntwo\n");
  EXPECT_EQ(open_append(tmp.path()).error().code, EISDIR);
}

TEST(ReadUpTo, StopsAtTheLimit) {
  TempDir tmp;
  const fs::path file = tmp.path() / "big";
  {
    auto fd = create_exclusive(file);
    ASSERT_TRUE(write_all(fd->get(), std::string(200000, 'x')).ok());
  }
  auto fd = open_read(file);
  EXPECT_EQ(read_up_to(fd->get(), 4097).value().size(), 4097u);
  auto again = open_read(file);
  EXPECT_EQ(read_up_to(again->get(), UINT64_MAX).value().size(), 200000u);
}

TEST(WriteAll, ReportsAFullDevice) {
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "/dev/full is not available";
  UniqueFd owned(fd);
  auto written = write_all(owned.get(), "x");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message(), system_error_text(ENOSPC));
}

TEST(MakeUniqueDirectory, PrefixAndSixCharactersEachTime) {
  TempDir tmp;
  auto a = make_unique_directory(tmp.path(), ".vostrel-spool-");
  auto b = make_unique_directory(tmp.path(), ".vostrel-spool-");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  const std::regex name(R"(\.vostrel-spool-[A-Za-z0-9]{6})");
  EXPECT_TRUE(std::regex_match(a->filename().string(), name)) << *a;
  EXPECT_TRUE(fs::is_directory(*a));
  EXPECT_FALSE(make_unique_directory(tmp.path() / "missing", "x").ok());
}

TEST(LocalTime, FormatsWithThePattern) {
  const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
  EXPECT_TRUE(std::regex_match(format_local_now("%Y-%m-%d %H:%M:%S"), stamp));
  EXPECT_EQ(format_local_now("%Y%m%d").size(), 8u);
}

TEST(SecretBuffer, ShrinkingZeroesTheDroppedBytesAndMovesLeaveNothing) {
  SecretBuffer buffer(8);
  std::memcpy(buffer.data(), "secret\r\n", 8);
  buffer.resize(8);
  buffer.resize(6);
  EXPECT_EQ(buffer.view(), "secret");
  EXPECT_EQ(buffer.data()[6], '\0');
  EXPECT_EQ(buffer.data()[7], '\0');
  SecretBuffer moved = std::move(buffer);
  EXPECT_EQ(moved.view(), "secret");
  EXPECT_EQ(buffer.size(), 0u);  // NOLINT(bugprone-use-after-move): moved-from state is part of the contract
  EXPECT_EQ(buffer.data(), nullptr);
  moved.wipe();
  EXPECT_EQ(moved.size(), 0u);
  EXPECT_EQ(moved.capacity(), 0u);
}

TEST(Process, CountsAndTerminal) {
  EXPECT_GE(logical_processor_count(), 1u);
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_FALSE(terminal_size(fd).has_value());
  EXPECT_FALSE(is_terminal(fd));
  ::close(fd);
}

}  // namespace
}  // namespace vostrel::platform
