#include "output/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace vostrel::output {
namespace {

namespace fs = std::filesystem;
using platform::system_error;

SysResult<int> open_retrying(const fs::path& path, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0) return fd;
    if (errno != EINTR) return system_error(errno);
  }
}

SysResult<void> check(int rc) {
  if (rc != 0) return system_error(errno);
  return {};
}

class RealFileSystem final : public FileSystem {
 public:
  SysResult<int> create_new(const fs::path& path) override {
    return open_retrying(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
  }
  SysResult<int> open_read(const fs::path& path) override {
    return open_retrying(path, O_RDONLY, 0);
  }
  SysResult<void> write_all(int fd, std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return system_error(errno);
      }
      // A write that takes nothing would loop for ever; the disk is full.
      if (n == 0) return system_error(ENOSPC);
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }
  SysResult<size_t> read(int fd, char* buffer, size_t size) override {
    for (;;) {
      const ssize_t n = ::read(fd, buffer, size);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return system_error(errno);
    }
  }
  SysResult<void> sync(int fd) override {
    for (;;) {
      if (::fsync(fd) == 0) return {};
      if (errno != EINTR) return system_error(errno);
    }
  }
  SysResult<void> close(int fd) override {
    // Linux releases the descriptor even when close reports EINTR; never retry.
    if (::close(fd) != 0 && errno != EINTR) return system_error(errno);
    return {};
  }
  SysResult<void> sync_directory(const fs::path& dir) override {
    auto fd = open_retrying(dir, O_RDONLY | O_DIRECTORY, 0);
    if (!fd.ok()) return unexpected(fd.error());
    SysResult<void> synced = sync(*fd);
    SysResult<void> closed = close(*fd);
    if (!synced.ok()) return synced;
    return closed;
  }
  SysResult<void> make_directory(const fs::path& path) override {
    return check(::mkdir(path.c_str(), 0755));
  }
  SysResult<void> remove_file(const fs::path& path) override { return check(::unlink(path.c_str())); }
  SysResult<void> remove_directory(const fs::path& path) override {
    return check(::rmdir(path.c_str()));
  }
  SysResult<void> hard_link(const fs::path& existing, const fs::path& new_name) override {
    // linkat without AT_SYMLINK_FOLLOW links the entry itself, as link(2) does on Linux.
    return check(::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, new_name.c_str(), 0));
  }
  SysResult<void> rename_replace(const fs::path& from, const fs::path& to) override {
    return check(::rename(from.c_str(), to.c_str()));
  }
  SysResult<void> rename_no_replace(const fs::path& from, const fs::path& to) override {
    return check(::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
  }
  SysResult<struct stat> stat(const fs::path& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return system_error(errno);
    return st;
  }
  SysResult<struct stat> lstat(const fs::path& path) override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return system_error(errno);
    return st;
  }
  Result<std::vector<std::string>, ListError> list_directory(const fs::path& dir) override {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return unexpected(ListError{SystemError{errno}, false});
    std::vector<std::string> names;
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(d);
      if (e == nullptr) {
        const int err = errno;
        ::closedir(d);
        if (err != 0) return unexpected(ListError{SystemError{err}, true});
        return names;
      }
      const std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      names.emplace_back(name);
    }
  }
};

// Removes the entry `name` of the directory `parent_fd`; a directory is
// emptied first through a descriptor opened without following links.
int remove_entry_at(int parent_fd, const char* name) {
  if (::unlinkat(parent_fd, name, 0) == 0) return 0;
  if (errno == ENOENT) return 0;
  if (errno != EISDIR && errno != EPERM) return errno;
  const int dir_fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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
    const int err = remove_entry_at(::dirfd(d), n.c_str());
    if (err != 0 && first == 0) first = err;
  }
  ::closedir(d);
  if (::unlinkat(parent_fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT && first == 0) first = errno;
  return first;
}

}  // namespace

FileSystem& real_file_system() {
  static RealFileSystem fs;
  return fs;
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    (void)close();
    fs_ = other.fs_;
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

OpenFile::~OpenFile() { (void)close(); }

SysResult<void> OpenFile::close() {
  if (fd_ < 0) return {};
  const int fd = fd_;
  fd_ = -1;
  return fs_->close(fd);
}

SysResult<void> create_directories(FileSystem& fs, const fs::path& path) {
  // Walk up to the first existing ancestor, then create downwards.
  std::vector<fs::path> missing;
  fs::path p = path;
  while (!p.empty()) {
    auto st = fs.stat(p);
    if (st.ok()) {
      if (!S_ISDIR(st->st_mode)) return system_error(missing.empty() ? EEXIST : ENOTDIR);
      break;
    }
    if (!st.error().not_found()) return unexpected(st.error());
    missing.push_back(p);
    fs::path parent = p.parent_path();
    if (parent == p) break;
    p = std::move(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (it->filename().empty() || *it == "." || it->filename() == "..") continue;
    auto made = fs.make_directory(*it);
    if (!made.ok()) {
      // Made by someone else meanwhile: fine when it is a directory now.
      auto st = fs.stat(*it);
      if (!(made.error().code == EEXIST && st.ok() && S_ISDIR(st->st_mode))) return made;
    }
  }
  return {};
}

SysResult<void> remove_tree(const fs::path& path) {
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const fs::path p(text);
  const fs::path name = p.filename();
  if (name.empty() || name == "." || name == "..") return system_error(EINVAL);
  const fs::path parent = p.has_parent_path() ? p.parent_path() : fs::path(".");
  const int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return errno == ENOENT ? SysResult<void>{} : system_error(errno);
  const int err = remove_entry_at(parent_fd, name.c_str());
  ::close(parent_fd);
  if (err != 0) return system_error(err);
  return {};
}

bool is_storage_full(const SystemError& error) {
  return error.code == ENOSPC || error.code == EDQUOT;
}

}  // namespace vostrel::output
