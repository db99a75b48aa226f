#pragma once
// Thin file-system calls with errno kept (see SystemError). Paths are byte
// strings as the user wrote them; nothing here interprets their encoding.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_error.h"

namespace vostrel::platform {

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  // Closes now; the close error, if any, is returned.
  SysResult<void> close();

 private:
  int fd_ = -1;
};

// Absolute path with every link resolved (realpath). Fails when any part is
// missing (not_found()) or unreadable.
SysResult<std::filesystem::path> canonicalize(const std::filesystem::path& path);

// lstat: the entry itself, links not followed.
SysResult<struct stat> lstat_entry(const std::filesystem::path& path);
// stat: links followed.
SysResult<struct stat> stat_entry(const std::filesystem::path& path);

// Opens for reading (close-on-exec, no controlling terminal, links followed).
SysResult<UniqueFd> open_read(const std::filesystem::path& path);
// Creates a new file for writing; fails with EEXIST when anything stands at `path`.
SysResult<UniqueFd> create_exclusive(const std::filesystem::path& path, mode_t mode = 0644);
// Opens for appending, creating the file when absent; existing content stays.
SysResult<UniqueFd> open_append(const std::filesystem::path& path, mode_t mode = 0644);

// Writes every byte, repeating interrupted and short writes. A write that
// accepts nothing fails with the text "failed to write whole buffer".
Result<void> write_all(int fd, std::string_view bytes);

// Reads to end of file, at most `limit` bytes (a longer file yields exactly
// `limit` bytes; the caller compares). Interrupted reads are repeated.
SysResult<std::string> read_up_to(int fd, uint64_t limit);

// Creates a new directory "<parent>/<prefix>XXXXXX" with six random
// characters, retrying on name clashes; returns its path.
SysResult<std::filesystem::path> make_unique_directory(const std::filesystem::path& parent,
                                                       std::string_view prefix);

// The current working directory.
SysResult<std::filesystem::path> current_directory();

// How open_file opens: read-only unless `write` or `read_write`; links followed unless
// `no_follow` (a link at `path` then fails with ELOOP). Close-on-exec and no controlling
// terminal always.
struct OpenOptions {
  bool write = false;
  bool read_write = false;
  bool create = false;
  bool exclusive = false;  // with `create`: EEXIST when anything stands at `path`
  bool truncate = false;
  bool no_follow = false;
  bool non_blocking = false;  // a FIFO or device cannot hang the open
  mode_t mode = 0644;         // for a created file
};
SysResult<UniqueFd> open_file(const std::filesystem::path& path, const OpenOptions& options);
// A directory for reading its entries or syncing it; with `follow_links` false a link at
// `path` is refused (ENOTDIR on Linux).
SysResult<UniqueFd> open_directory(const std::filesystem::path& path, bool follow_links = true);
// Clears O_NONBLOCK, so that later reads wait for data.
SysResult<void> set_blocking(int fd);

// Up to `size` bytes; 0 at the end of the file. Interrupted reads are repeated.
SysResult<size_t> read_some(int fd, char* buffer, size_t size);
// As read_some, at `offset`; the file position stays.
SysResult<size_t> read_some_at(int fd, char* buffer, size_t size, uint64_t offset);
// Writes every byte, repeating interrupted and short writes; a write that takes nothing
// fails with ENOSPC (the disk is full) instead of looping.
SysResult<void> write_fully(int fd, std::string_view bytes);
// Moves the file position to the start; or to the end, returning the file size there.
SysResult<void> rewind(int fd);
SysResult<uint64_t> seek_to_end(int fd);
// Closes a descriptor that no UniqueFd owns, whatever the result.
SysResult<void> close_fd(int fd);
// fstat of an open descriptor.
SysResult<struct stat> stat_fd(int fd);
// fsync: the file's data and size on disk. Interrupted calls are repeated.
SysResult<void> sync_fd(int fd);
// The directory's entries (names created, moved or removed) on disk.
SysResult<void> sync_directory(const std::filesystem::path& dir);
// syncfs: every file written on the file system that holds `dir` on disk, data
// and entries, in one call. Interrupted calls are repeated.
SysResult<void> sync_file_system(const std::filesystem::path& dir);

// flock on the whole file. Without `wait`, a lock held elsewhere fails at once with
// EWOULDBLOCK. Interrupted calls are repeated.
enum class FileLock { kShared, kExclusive, kUnlock };
SysResult<void> lock_file(int fd, FileLock lock, bool wait);

// One level, mode 0755 before the umask; EEXIST when anything stands at `path`.
SysResult<void> make_directory(const std::filesystem::path& path);
// unlink: removes a name, never what a link points to.
SysResult<void> remove_file(const std::filesystem::path& path);
// rmdir: only an empty directory.
SysResult<void> remove_directory(const std::filesystem::path& path);
// A second name for the entry itself (a link is not followed).
SysResult<void> hard_link(const std::filesystem::path& existing, const std::filesystem::path& new_name);
// rename(2): replaces a file at `to`.
SysResult<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// renameat2 with RENAME_NOREPLACE: EEXIST when `to` exists; EINVAL, ENOSYS or EOPNOTSUPP where
// the kernel or the file system cannot do it.
SysResult<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// The text of the link at `path` (at most 4096 bytes), as stored: a relative target stays relative.
SysResult<std::string> read_link(const std::filesystem::path& path);

// A directory listing that failed, and whether it failed while opening the directory or
// while reading one of its entries.
struct ListError {
  SystemError error;
  bool reading_entry = false;
};
// The entry names of `dir` in the order the system returns them, without "." and "..".
Result<std::vector<std::string>, ListError> list_directory(const std::filesystem::path& dir);
// The names of a directory already open (ownership taken), in the order the system returns
// them, without "." and "..". A failed read cannot be resumed past: the names before it come
// with `entry_error`. Fails only when the descriptor cannot be read as a directory.
struct DirectoryNames {
  std::vector<std::string> names;
  std::optional<SystemError> entry_error;
};
SysResult<DirectoryNames> read_directory(UniqueFd dir);

// Removes `path` and, when it is a directory, everything below it, without ever following a
// symbolic link: a link is removed as a link, wherever it points, and directories are opened
// relative to their parent with O_NOFOLLOW, so a directory swapped for a link during the walk
// is not entered. Holds one descriptor per directory level. A missing `path` is success; "",
// "." and ".." fail with EINVAL. The first failure is returned after the rest has been attempted.
SysResult<void> remove_tree(const std::filesystem::path& path);

}  // namespace vostrel::platform
