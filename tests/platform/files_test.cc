/*
 * Exercises the file, directory, lock, time, secret-buffer and process helpers against the real
 * system rather than mocks. Tests that need files work in a directory of their own, which is
 * removed when the test ends. Failures are checked by errno value, since callers can branch on the
 * exact code. Many steps build on the state left by the step before, such as a file position, a
 * held lock or a renamed entry, so their order matters.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "platform/local_time.h"
#include "platform/process.h"
#include "platform/secret_buffer.h"

namespace vostrel::platform {
namespace {

namespace fs = std::filesystem;

// Owns a freshly made directory for one scope and deletes the whole tree on destruction, so tests
// neither see each other's files nor leave them behind.
class TempDir {
 public:
  TempDir() {
    auto dir = make_unique_directory(fs::temp_directory_path(), "platform-test-");
    // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(dir.ok());
    path_ = dir.value();
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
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
  // Tied to the name of the built test program; renaming that target means changing this too.
  EXPECT_EQ(exe->filename(), "platform_test");
}

TEST(SystemError, TextNamesTheReasonAndNumber) {
  EXPECT_EQ(system_error_text(ENOENT), "No such file or directory");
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
  // An empty path counts as not found; it does not stand for the current directory.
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
  // The link's target does not exist, yet the link itself is an entry. Following it would create
  // "nowhere" instead of failing.
  fs::create_directory_symlink(tmp.path() / "nowhere", tmp.path() / "dangling");
  EXPECT_EQ(create_exclusive(tmp.path() / "dangling").error().code, EEXIST);
}

TEST(OpenAppend, KeepsExistingContent) {
  TempDir tmp;
  const fs::path file = tmp.path() / "log";
  // Each round opens the file anew: the first has to create it, the second has to leave "one" in
  // place.
  for (std::string_view part : {"one\n", "two\n"}) {
    auto fd = open_append(file);
    ASSERT_TRUE(fd.ok());
    ASSERT_TRUE(write_all(fd->get(), part).ok());
  }
  auto fd = open_read(file);
  ASSERT_TRUE(fd.ok());
  EXPECT_EQ(read_up_to(fd->get(), 100).value(), "one\ntwo\n");
  // A directory cannot be opened for writing, so the error comes from the open and not from a
  // later write.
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
  // 4097 of the 200000 bytes: the limit is exact and not rounded to a block size.
  EXPECT_EQ(read_up_to(fd->get(), 4097).value().size(), 4097u);
  // A second opening is needed because the first read moved its own position forward.
  auto again = open_read(file);
  // With the largest possible limit the end of the file decides, so the limit must not be used as
  // a size to allocate.
  EXPECT_EQ(read_up_to(again->get(), UINT64_MAX).value().size(), 200000u);
}

TEST(WriteAll, ReportsAFullDevice) {
  // Every write to this device fails with ENOSPC, which gives a full disk without filling one.
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "/dev/full is not available";
  UniqueFd owned(fd);
  auto written = write_all(owned.get(), "x");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message(), system_error_text(ENOSPC));
}

// Each row opens `name` in a folder holding "file" (content "old") and "link" (to "file").
TEST(OpenFile, OptionsDecideWhatAnOpenMayDo) {
  struct Case {
    const char* name;
    OpenOptions options;
    int error;             // 0: opens
    const char* content;   // of "file" afterwards
  };
  const Case cases[] = {
      {"file", {}, 0, "old"},
      {"missing", {}, ENOENT, "old"},
      {"missing", {.write = true, .create = true}, 0, "old"},
      {"file", {.write = true, .create = true, .exclusive = true}, EEXIST, "old"},
      {"file", {.write = true, .truncate = true}, 0, ""},
      {"link", {}, 0, "old"},
      {"link", {.no_follow = true}, ELOOP, "old"},
      {"link", {.read_write = true, .create = true, .no_follow = true}, ELOOP, "old"},
      {"file", {.non_blocking = true}, 0, "old"},
  };
  for (const Case& c : cases) {
    // A new folder for each row, since a row may truncate "file" or create "missing" and would
    // otherwise change what the next row finds.
    TempDir tmp;
    const fs::path file = tmp.path() / "file";
    ASSERT_TRUE(write_all(create_exclusive(file)->get(), "old").ok());
    fs::create_symlink(file, tmp.path() / "link");
    auto opened = open_file(tmp.path() / c.name, c.options);
    // Success is mapped to 0, so one comparison covers both outcomes and a mismatch prints the
    // errno.
    EXPECT_EQ(opened.ok() ? 0 : opened.error().code, c.error) << c.name;
    // Read back through a separate opening, which also shows that a refused open left the content
    // alone.
    EXPECT_EQ(read_up_to(open_read(file)->get(), 100).value(), c.content) << c.name;
  }
}

TEST(OpenFile, CreatesWithTheModeAndSetBlockingClearsNonBlocking) {
  TempDir tmp;
  // The umask is fixed so that the caller's setting cannot affect the result: 0600 with 022 masked
  // out is still 0600. It is process-wide, so the old value goes back straight after the open.
  const mode_t old_mask = ::umask(022);
  auto created = open_file(tmp.path() / "private", {.read_write = true, .create = true, .mode = 0600});
  ::umask(old_mask);
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(stat_fd(created->get())->st_mode & 0777, 0600u);
  auto fifo_path = tmp.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo_path.c_str(), 0600), 0);
  // Without a writer a blocking open would wait for ever.
  auto fifo = open_file(fifo_path, {.non_blocking = true});
  ASSERT_TRUE(fifo.ok());
  // The flag has to be set first, or the check after set_blocking would prove nothing.
  EXPECT_NE(::fcntl(fifo->get(), F_GETFL) & O_NONBLOCK, 0);
  ASSERT_TRUE(set_blocking(fifo->get()).ok());
  EXPECT_EQ(::fcntl(fifo->get(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(ReadAndSeek, PositionedReadsLeaveThePositionAndRewindReturnsToTheStart) {
  TempDir tmp;
  const fs::path file = tmp.path() / "f";
  ASSERT_TRUE(write_fully(create_exclusive(file)->get(), "0123456789").ok());
  auto fd = open_read(file);
  char buf[4] = {};
  EXPECT_EQ(read_some(fd->get(), buf, 2).value(), 2u);
  EXPECT_EQ(std::string(buf, 2), "01");
  // Four bytes are asked for at offset 7 of ten, so only the three up to the end arrive. The next
  // plain read returns '2', the byte after "01", because this one did not move the position.
  EXPECT_EQ(read_some_at(fd->get(), buf, 4, 7).value(), 3u);
  EXPECT_EQ(std::string(buf, 3), "789");
  EXPECT_EQ(read_some(fd->get(), buf, 1).value(), 1u);
  EXPECT_EQ(buf[0], '2');
  // The returned offset equals the file size. Reading from there gives 0 bytes as a success: the
  // end of the file is not an error.
  EXPECT_EQ(seek_to_end(fd->get()).value(), 10u);
  EXPECT_EQ(read_some(fd->get(), buf, 4).value(), 0u);
  ASSERT_TRUE(rewind(fd->get()).ok());
  EXPECT_EQ(read_some(fd->get(), buf, 1).value(), 1u);
  EXPECT_EQ(buf[0], '0');
  EXPECT_EQ(read_some(-1, buf, 1).error().code, EBADF);
  EXPECT_EQ(stat_fd(fd->get())->st_size, 10);
  EXPECT_TRUE(sync_fd(fd->get()).ok());
  EXPECT_TRUE(sync_directory(tmp.path()).ok());
  EXPECT_EQ(sync_directory(tmp.path() / "missing").error().code, ENOENT);
}

TEST(WriteFully, ReportsAFullDeviceAsNoSpace) {
  auto full = open_file("/dev/full", {.write = true});
  if (!full.ok()) GTEST_SKIP() << "/dev/full is not available";
  EXPECT_EQ(write_fully(full->get(), "x").error().code, ENOSPC);
}

TEST(LockFile, ExclusiveAndSharedLocksOfTwoOpenings) {
  TempDir tmp;
  const fs::path file = tmp.path() / "lock";
  // Two openings in one process have to conflict, so the lock belongs to the opening. With locks
  // owned by the process, the second request would be granted.
  auto a = open_file(file, {.read_write = true, .create = true});
  auto b = open_file(file, {.read_write = true});
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE(lock_file(a->get(), FileLock::kExclusive, false).ok());
  EXPECT_EQ(lock_file(b->get(), FileLock::kShared, false).error().code, EWOULDBLOCK);
  // Turns the exclusive lock into a shared one without an unlock between. Waiting is allowed here
  // but not needed, as nobody else holds a lock.
  ASSERT_TRUE(lock_file(a->get(), FileLock::kShared, true).ok());
  EXPECT_TRUE(lock_file(b->get(), FileLock::kShared, false).ok());
  // The upgrade is refused while the other opening still shares the lock, and succeeds once that
  // one has unlocked.
  EXPECT_EQ(lock_file(a->get(), FileLock::kExclusive, false).error().code, EWOULDBLOCK);
  ASSERT_TRUE(lock_file(b->get(), FileLock::kUnlock, true).ok());
  EXPECT_TRUE(lock_file(a->get(), FileLock::kExclusive, false).ok());
}

TEST(DirectoryEntries, MakeRenameLinkAndRemove) {
  TempDir tmp;
  const fs::path d = tmp.path() / "d";
  ASSERT_TRUE(make_directory(d).ok());
  EXPECT_EQ(make_directory(d).error().code, EEXIST);
  ASSERT_TRUE(write_all(create_exclusive(d / "a")->get(), "A").ok());
  ASSERT_TRUE(write_all(create_exclusive(d / "b")->get(), "B").ok());
  // The refused rename must leave both entries as they were, because the next line renames the
  // same "a" again.
  EXPECT_EQ(rename_no_replace(d / "a", d / "b").error().code, EEXIST);
  ASSERT_TRUE(rename_replace(d / "a", d / "b").ok());
  // "A" under the name "b" shows that the old file was replaced, not merely that the call
  // succeeded.
  EXPECT_EQ(read_up_to(open_read(d / "b")->get(), 10).value(), "A");
  ASSERT_TRUE(rename_no_replace(d / "b", d / "c").ok());
  fs::create_symlink("c", d / "link");
  // A hard link to a symbolic link is a second link, not a second name of its target.
  ASSERT_TRUE(hard_link(d / "link", d / "link2").ok());
  EXPECT_TRUE(S_ISLNK(lstat_entry(d / "link2")->st_mode));
  EXPECT_EQ(read_link(d / "link2").value(), "c");
  // A regular file has no link target to read, which the system reports as EINVAL.
  EXPECT_EQ(read_link(d / "c").error().code, EINVAL);

  auto names = list_directory(d);
  ASSERT_TRUE(names.ok());
  // Directory order is unspecified, so the names are sorted before the comparison. The expected
  // list also shows that "." and ".." are left out.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"c", "link", "link2"}));
  auto listed = read_directory(open_directory(d).value());
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->names.size(), 3u);
  EXPECT_FALSE(listed->entry_error.has_value());
  auto missing = list_directory(d / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().error.code, ENOENT);
  EXPECT_FALSE(missing.error().reading_entry);
  // Not followed when asked: a link to a directory is refused.
  fs::create_directory_symlink(d, tmp.path() / "dlink");
  EXPECT_TRUE(open_directory(tmp.path() / "dlink").ok());
  // The link itself is not a directory, hence ENOTDIR here and not the ELOOP that open_file gives
  // for an unfollowed link.
  EXPECT_EQ(open_directory(tmp.path() / "dlink", false).error().code, ENOTDIR);

  // Three entries are still inside. They go one by one below, and removing "link" must not remove
  // the "c" it points to.
  EXPECT_EQ(remove_directory(d).error().code, ENOTEMPTY);
  ASSERT_TRUE(remove_file(d / "link").ok());
  EXPECT_TRUE(fs::exists(d / "c"));
  ASSERT_TRUE(remove_file(d / "link2").ok());
  ASSERT_TRUE(remove_file(d / "c").ok());
  EXPECT_TRUE(remove_directory(d).ok());
}

TEST(MakeUniqueDirectory, PrefixAndSixCharactersEachTime) {
  TempDir tmp;
  auto a = make_unique_directory(tmp.path(), ".vostrel-spool-");
  auto b = make_unique_directory(tmp.path(), ".vostrel-spool-");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  // Matches the whole name: the prefix unchanged, then exactly six letters or digits.
  const std::regex name(R"(\.vostrel-spool-[A-Za-z0-9]{6})");
  EXPECT_TRUE(std::regex_match(a->filename().string(), name)) << *a;
  EXPECT_TRUE(fs::is_directory(*a));
  EXPECT_FALSE(make_unique_directory(tmp.path() / "missing", "x").ok());
}

TEST(LocalTime, FormatsWithThePattern) {
  const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
  EXPECT_TRUE(std::regex_match(format_local_now("%Y-%m-%d %H:%M:%S"), stamp));
  // Four digits for the year and two each for month and day make 8.
  EXPECT_EQ(format_local_now("%Y%m%d").size(), 8u);
}

TEST(SecretBuffer, ShrinkingZeroesTheDroppedBytesAndMovesLeaveNothing) {
  SecretBuffer buffer(8);
  std::memcpy(buffer.data(), "secret\r\n", 8);
  buffer.resize(8);
  // The two dropped bytes are "\r\n". They stay readable through data() because shrinking keeps
  // the storage, and must read as zero.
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
  // Wiping gives the storage up as well, where shrinking only lowers the size.
  EXPECT_EQ(moved.capacity(), 0u);
}

TEST(Process, CountsAndTerminal) {
  EXPECT_GE(logical_processor_count(), 1u);
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // The null device opens normally but is not a terminal, so the size is empty instead of a
  // made-up default.
  EXPECT_FALSE(terminal_size(fd).has_value());
  EXPECT_FALSE(is_terminal(fd));
  ::close(fd);
}

}  // namespace
}  // namespace vostrel::platform
