#pragma once
// Thin file-system calls with errno kept (see SystemError). Paths are byte
// strings as the user wrote them; nothing here interprets their encoding.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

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

}  // namespace vostrel::platform
