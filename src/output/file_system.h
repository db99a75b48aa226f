#pragma once
// The file-system calls the output writers make, behind one small interface
// so that tests can make any single call fail (a full disk, an I/O error)
// and check what the writers leave behind. Every call reports errno as a
// platform::SystemError and never throws.

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/system_error.h"
#include "util/result.h"

namespace vostrel::output {

using platform::SysResult;
using platform::SystemError;

using platform::ListError;

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // A new file for writing (mode 0644); EEXIST when anything stands at `path`.
  virtual SysResult<int> create_new(const std::filesystem::path& path) = 0;
  // An existing file for reading, links followed.
  virtual SysResult<int> open_read(const std::filesystem::path& path) = 0;
  // Writes every byte (interrupted and short writes are repeated).
  virtual SysResult<void> write_all(int fd, std::string_view bytes) = 0;
  // Up to `size` bytes; 0 at the end of the file. Interrupted reads are repeated.
  virtual SysResult<size_t> read(int fd, char* buffer, size_t size) = 0;
  // Forces the file's data and size to disk.
  virtual SysResult<void> sync(int fd) = 0;
  // Closes `fd` whatever the result.
  virtual SysResult<void> close(int fd) = 0;
  // Forces the directory's entries (names created, moved or removed) to disk.
  virtual SysResult<void> sync_directory(const std::filesystem::path& dir) = 0;
  // Forces every file written on the file system holding `dir` to disk: one
  // flush for a folder of new files instead of one per file.
  virtual SysResult<void> sync_file_system(const std::filesystem::path& dir) = 0;

  // One level; EEXIST when anything stands at `path`.
  virtual SysResult<void> make_directory(const std::filesystem::path& path) = 0;
  // unlink: removes a name, never what a link points to.
  virtual SysResult<void> remove_file(const std::filesystem::path& path) = 0;
  // rmdir: only an empty directory.
  virtual SysResult<void> remove_directory(const std::filesystem::path& path) = 0;
  virtual SysResult<void> hard_link(const std::filesystem::path& existing,
                                    const std::filesystem::path& new_name) = 0;
  // rename(2): replaces a file at `to`.
  virtual SysResult<void> rename_replace(const std::filesystem::path& from,
                                         const std::filesystem::path& to) = 0;
  // renameat2 with RENAME_NOREPLACE: EEXIST when `to` exists; EINVAL, ENOSYS
  // or EOPNOTSUPP where the kernel or the file system cannot do it.
  virtual SysResult<void> rename_no_replace(const std::filesystem::path& from,
                                            const std::filesystem::path& to) = 0;

  // stat: links followed.
  virtual SysResult<struct stat> stat(const std::filesystem::path& path) = 0;
  // lstat: the entry itself.
  virtual SysResult<struct stat> lstat(const std::filesystem::path& path) = 0;
  // The entry names in the order the system returns them, without "." and "..".
  virtual Result<std::vector<std::string>, ListError> list_directory(
      const std::filesystem::path& dir) = 0;
};

// The operating system's file system. One shared, stateless instance.
FileSystem& real_file_system();

// An open descriptor of `fs`, closed (errors ignored) when dropped.
class OpenFile {
 public:
  OpenFile() = default;
  OpenFile(FileSystem& fs, int fd) : fs_(&fs), fd_(fd) {}
  OpenFile(OpenFile&& other) noexcept : fs_(other.fs_), fd_(other.fd_) { other.fd_ = -1; }
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  // Closes now and reports the close error.
  SysResult<void> close();

 private:
  FileSystem* fs_ = nullptr;
  int fd_ = -1;
};

// mkdir -p through `fs`: creates every missing directory of `path`. An
// existing directory (links followed) is success; anything else in the way
// fails with EEXIST or ENOTDIR.
SysResult<void> create_directories(FileSystem& fs, const std::filesystem::path& path);

// Not through a FileSystem: the removal walks descriptors of its own (see platform/files.h).
using platform::remove_tree;

// True for the errors that mean the disk or the quota is full.
bool is_storage_full(const SystemError& error);

}  // namespace vostrel::output
