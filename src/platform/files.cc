/*
 * Wraps Linux file calls so that a failure comes back as a value carrying errno instead of an
 * exception. The functions that return a UniqueFd go through open_with, both full-write functions
 * share write_loop, and the one-call name operations share check. remove_tree instead works on raw
 * descriptors, resolving each name against an already open parent. Later calls may overwrite
 * errno, so it is read or saved before any clean-up. No state is kept between calls; what must be
 * kept in order is the ownership of each descriptor or directory stream.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace vostrel::platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this test a self-move would close the descriptor and leave the object holding -1.
  if (this != &other) {
    (void)close();
    // The old descriptor is closed first and its close error dropped; a caller that needs that
    // error calls close() before assigning.
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() { (void)close(); }

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

SysResult<void> UniqueFd::close() {
  if (fd_ < 0) return {};
  // Ownership is given up before the system call, so fd_ is -1 even when closing fails. The
  // destructor or a second close() then does nothing, rather than closing a number the system may
  // have given to another file.
  const int fd = release();
  // Linux closes the descriptor even when close reports EINTR; never retry.
  if (::close(fd) != 0 && errno != EINTR) return system_error(errno);
  return {};
}

SysResult<std::filesystem::path> canonicalize(const std::filesystem::path& path) {
  if (path.empty()) return system_error(ENOENT);
  // With a null buffer realpath allocates the result with malloc, so it has to go back through
  // free.
  std::unique_ptr<char, decltype(&free)> resolved(::realpath(path.c_str(), nullptr), &free);
  if (!resolved) return system_error(errno);
  return std::filesystem::path(resolved.get());
}

SysResult<struct stat> lstat_entry(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return system_error(errno);
  return st;
}

SysResult<struct stat> stat_entry(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return system_error(errno);
  return st;
}

namespace {

// Shared open loop, repeated on EINTR. The kernel looks at `mode` only when the call may create a
// file, which is why read-only callers pass 0.
SysResult<UniqueFd> open_with(const std::filesystem::path& path, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return system_error(errno);
  }
}

}  // namespace

SysResult<UniqueFd> open_read(const std::filesystem::path& path) {
  return open_with(path, O_RDONLY, 0);
}

SysResult<UniqueFd> create_exclusive(const std::filesystem::path& path, mode_t mode) {
  return open_with(path, O_WRONLY | O_CREAT | O_EXCL, mode);
}

SysResult<UniqueFd> open_append(const std::filesystem::path& path, mode_t mode) {
  return open_with(path, O_WRONLY | O_CREAT | O_APPEND, mode);
}

namespace {

// Writes every byte, retrying on EINTR: 0 when done, kZeroWrite when write(2)
// stopped accepting bytes, else the errno.
constexpr int kZeroWrite = -1;
int write_loop(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return kZeroWrite;
    // After a short write only the rest is offered again: if 4 of 10 bytes were taken, the next
    // call gets the remaining 6. After EINTR the view is unchanged, so the same bytes are retried.
    // Empty input returns 0 without any system call.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace

Result<void> write_all(int fd, std::string_view bytes) {
  const int code = write_loop(fd, bytes);
  if (code == kZeroWrite) return make_error("failed to write whole buffer");
  if (code != 0) return make_error(system_error_text(code));
  return {};
}

SysResult<std::string> read_up_to(int fd, uint64_t limit) {
  std::string out;
  constexpr size_t kChunk = 64 * 1024;
  while (out.size() < limit) {
    // The last chunk is cut to what the limit leaves: with a limit of 100000 and full reads, 65536
    // bytes are asked for and then 34464. A limit of 0 reads nothing.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, limit - out.size()));
    const size_t old = out.size();
    out.resize(old + want);
    const ssize_t n = ::read(fd, out.data() + old, want);
    if (n < 0) {
      // Drops the unfilled space before retrying, otherwise the loop would count those zero bytes
      // as file content.
      out.resize(old);
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    // Keeps only what arrived. A short read is not the end of the file; only a read of 0 bytes
    // ends the loop early.
    out.resize(old + static_cast<size_t>(n));
    if (n == 0) break;
  }
  return out;
}

// The random part is appended to the joined path, so an empty prefix still lands inside the
// parent: "tmp" and "" give "tmp/XXXXXX". An absolute prefix would replace the parent, as path
// joining does.
SysResult<std::filesystem::path> make_unique_directory(const std::filesystem::path& parent,
                                                       std::string_view prefix) {
  // mkdtemp fills exactly six characters from [A-Za-z0-9] and retries on EEXIST itself.
  std::string pattern = (parent / std::string(prefix)).string() + "XXXXXX";
  // mkdtemp overwrites the X characters in place, so after success `pattern` holds the real name.
  if (::mkdtemp(pattern.data()) == nullptr) return system_error(errno);
  return std::filesystem::path(pattern);
}

SysResult<std::filesystem::path> current_directory() {
  std::unique_ptr<char, decltype(&free)> cwd(::getcwd(nullptr, 0), &free);
  if (!cwd) return system_error(errno);
  return std::filesystem::path(cwd.get());
}

SysResult<UniqueFd> open_file(const std::filesystem::path& path, const OpenOptions& options) {
  // `read_write` wins when `write` is set too. `exclusive` has no effect without `create`.
  int flags = options.read_write ? O_RDWR : options.write ? O_WRONLY : O_RDONLY;
  if (options.create) flags |= O_CREAT;
  if (options.create && options.exclusive) flags |= O_EXCL;
  if (options.truncate) flags |= O_TRUNC;
  if (options.no_follow) flags |= O_NOFOLLOW;
  if (options.non_blocking) flags |= O_NONBLOCK;
  return open_with(path, flags, options.mode);
}

SysResult<UniqueFd> open_directory(const std::filesystem::path& path, bool follow_links) {
  return open_with(path, O_RDONLY | O_DIRECTORY | (follow_links ? 0 : O_NOFOLLOW), 0);
}

SysResult<void> set_blocking(int fd) {
  // The current flags are read first so that clearing one bit leaves others, such as O_APPEND, as
  // they were. The flag belongs to the open file description, so duplicates of this descriptor
  // change with it.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return system_error(errno);
  return {};
}

SysResult<size_t> read_some(int fd, char* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return system_error(errno);
  }
}

SysResult<size_t> read_some_at(int fd, char* buffer, size_t size, uint64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return system_error(errno);
  }
}

SysResult<void> write_fully(int fd, std::string_view bytes) {
  const int code = write_loop(fd, bytes);
  if (code == kZeroWrite) return system_error(ENOSPC);
  if (code != 0) return system_error(code);
  return {};
}

SysResult<void> rewind(int fd) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return system_error(errno);
  return {};
}

// The position stays at the end afterwards, so a caller that wants to read the content has to
// rewind first.
SysResult<uint64_t> seek_to_end(int fd) {
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) return system_error(errno);
  return static_cast<uint64_t>(end);
}

SysResult<void> close_fd(int fd) {
  // Linux releases the descriptor even when close reports EINTR; never retry.
  if (::close(fd) != 0 && errno != EINTR) return system_error(errno);
  return {};
}

SysResult<struct stat> stat_fd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return system_error(errno);
  return st;
}

SysResult<void> sync_fd(int fd) {
  for (;;) {
    if (::fsync(fd) == 0) return {};
    if (errno != EINTR) return system_error(errno);
  }
}

SysResult<void> sync_directory(const std::filesystem::path& dir) {
  auto fd = open_directory(dir);
  if (!fd.ok()) return unexpected(fd.error());
  SysResult<void> synced = sync_fd(fd->get());
  // The directory is closed even after a failed sync, and the sync error takes precedence over the
  // close error.
  SysResult<void> closed = fd->close();
  if (!synced.ok()) return synced;
  return closed;
}

SysResult<void> sync_file_system(const std::filesystem::path& dir) {
  auto fd = open_directory(dir);
  if (!fd.ok()) return unexpected(fd.error());
  SysResult<void> synced;
  for (;;) {
    if (::syncfs(fd->get()) == 0) break;
    if (errno != EINTR) {
      synced = system_error(errno);
      // Leaves the loop rather than the function, so the descriptor is still closed below.
      break;
    }
  }
  SysResult<void> closed = fd->close();
  if (!synced.ok()) return synced;
  return closed;
}

// A flock lock belongs to the open file description: two separate opens of one file conflict even
// within one process, while duplicated descriptors share the lock. Changing between shared and
// exclusive is not atomic, so another holder may get in between.
SysResult<void> lock_file(int fd, FileLock lock, bool wait) {
  int op = lock == FileLock::kShared ? LOCK_SH : lock == FileLock::kExclusive ? LOCK_EX : LOCK_UN;
  if (!wait) op |= LOCK_NB;
  for (;;) {
    if (::flock(fd, op) == 0) return {};
    if (errno != EINTR) return system_error(errno);
  }
}

namespace {

// Takes the result of a call made in its own argument, so that nothing runs between that call and
// the reading of errno.
SysResult<void> check(int rc) {
  if (rc != 0) return system_error(errno);
  return {};
}

}  // namespace

SysResult<void> make_directory(const std::filesystem::path& path) { return check(::mkdir(path.c_str(), 0755)); }

SysResult<void> remove_file(const std::filesystem::path& path) { return check(::unlink(path.c_str())); }

SysResult<void> remove_directory(const std::filesystem::path& path) { return check(::rmdir(path.c_str())); }

SysResult<void> hard_link(const std::filesystem::path& existing, const std::filesystem::path& new_name) {
  // linkat without AT_SYMLINK_FOLLOW links the entry itself, as link(2) does on Linux.
  return check(::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, new_name.c_str(), 0));
}

// The replacement is atomic: another process sees either the old file or the new one at `to`. Both
// names must be on the same mounted file system, else EXDEV.
SysResult<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  return check(::rename(from.c_str(), to.c_str()));
}

// The kernel tests and renames in one step; a separate existence check would leave a gap in which
// another process could create `to`.
SysResult<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  return check(::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
}

SysResult<std::string> read_link(const std::filesystem::path& path) {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
  if (n < 0) return system_error(errno);
  // readlink adds no terminating zero; its return value is the only sign of where the text ends.
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

namespace {

// Reads every name of an open DIR stream, then closes it.
DirectoryNames read_names(DIR* d) {
  DirectoryNames out;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) out.entry_error = SystemError{errno};
      break;
    }
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    out.names.emplace_back(name);
  }
  ::closedir(d);
  return out;
}

}  // namespace

// Until fdopendir succeeds `dir` still owns the descriptor and closes it on the error return.
// Releasing it afterwards prevents a second close, since read_names closes the stream and the
// descriptor with it.
SysResult<DirectoryNames> read_directory(UniqueFd dir) {
  DIR* d = ::fdopendir(dir.get());
  if (d == nullptr) return system_error(errno);
  (void)dir.release();  // the stream owns it now
  return read_names(d);
}

Result<std::vector<std::string>, ListError> list_directory(const std::filesystem::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return unexpected(ListError{SystemError{errno}, false});
  DirectoryNames listed = read_names(d);
  // Names read before the failure are discarded here, unlike in read_directory, which hands them
  // over with the error.
  if (listed.entry_error) return unexpected(ListError{*listed.entry_error, true});
  return std::move(listed.names);
}

namespace {

// Removes the entry `name` of the directory `parent_fd`; a directory is
// emptied first through a descriptor opened without following links.
int remove_entry_at(int parent_fd, const char* name) {
  // Trying unlink first removes files and links without asking for their type. EISDIR or EPERM is
  // the answer for a directory and leads to the descent below.
  if (::unlinkat(parent_fd, name, 0) == 0) return 0;
  if (errno == ENOENT) return 0;
  if (errno != EISDIR && errno != EPERM) return errno;
  const int dir_fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // An entry that vanished since the unlink attempt counts as removed.
  if (dir_fd < 0) return errno == ENOENT ? 0 : errno;
  DIR* d = ::fdopendir(dir_fd);
  if (d == nullptr) {
    const int err = errno;
    ::close(dir_fd);
    return err;
  }
  int first = 0;
  // Names are collected before removing so that the listing is not changed under readdir.
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0 && first == 0) first = errno;
      break;
    }
    const std::string_view n(e->d_name);
    if (n != "." && n != "..") names.emplace_back(n);
  }
  for (const std::string& n : names) {
    // The stream's own descriptor is the parent for the children, so the stream must stay open
    // until this loop ends.
    const int err = remove_entry_at(::dirfd(d), n.c_str());
    if (err != 0 && first == 0) first = err;
  }
  ::closedir(d);
  // A child that could not be removed makes this call fail with ENOTEMPTY. Since `first` is
  // already set, the caller gets the child's error, for example EACCES, which names the cause.
  if (::unlinkat(parent_fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT && first == 0) first = errno;
  return first;
}

}  // namespace

SysResult<void> remove_tree(const std::filesystem::path& path) {
  // Trailing slashes are cut because filename() would be empty with them: "a/b/" becomes "a/b",
  // giving parent "a" and name "b". "/" is kept, has an empty filename and is refused with EINVAL.
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const std::filesystem::path p(text);
  const std::filesystem::path name = p.filename();
  if (name.empty() || name == "." || name == "..") return system_error(EINVAL);
  // A bare name such as "b" has no parent part and is looked up in the current directory.
  const std::filesystem::path parent = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
  const int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return errno == ENOENT ? SysResult<void>{} : system_error(errno);
  const int err = remove_entry_at(parent_fd, name.c_str());
  ::close(parent_fd);
  if (err != 0) return system_error(err);
  return {};
}

}  // namespace vostrel::platform
