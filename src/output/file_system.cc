/*
 * Passes the writers' file-system calls on to the platform layer and adds the two helpers built on
 * that interface: an owning descriptor and a recursive directory maker. Descriptors leave the
 * interface as plain integers, so whoever receives one has to close it, usually by handing it to
 * an OpenFile. create_directories goes through the FileSystem it is given, so a substitute sees
 * each of its calls.
 */
#include "output/file_system.h"

#include <cerrno>
#include <vector>

#include "platform/files.h"

namespace vostrel::output {
namespace {

namespace fs = std::filesystem;
using platform::system_error;

// Gives up the UniqueFd's ownership; without the release its destructor would close the descriptor
// before the caller could use it.
SysResult<int> released(SysResult<platform::UniqueFd> fd) {
  if (!fd.ok()) return unexpected(fd.error());
  return fd->release();
}

class RealFileSystem final : public FileSystem {
 public:
  SysResult<int> create_new(const fs::path& path) override { return released(platform::create_exclusive(path, 0644)); }
  SysResult<int> open_read(const fs::path& path) override { return released(platform::open_read(path)); }
  SysResult<void> write_all(int fd, std::string_view bytes) override { return platform::write_fully(fd, bytes); }
  SysResult<size_t> read(int fd, char* buffer, size_t size) override { return platform::read_some(fd, buffer, size); }
  SysResult<void> sync(int fd) override { return platform::sync_fd(fd); }
  SysResult<void> close(int fd) override { return platform::close_fd(fd); }
  SysResult<void> sync_directory(const fs::path& dir) override { return platform::sync_directory(dir); }
  SysResult<void> sync_file_system(const fs::path& dir) override { return platform::sync_file_system(dir); }
  SysResult<void> make_directory(const fs::path& path) override { return platform::make_directory(path); }
  SysResult<void> remove_file(const fs::path& path) override { return platform::remove_file(path); }
  SysResult<void> remove_directory(const fs::path& path) override { return platform::remove_directory(path); }
  SysResult<void> hard_link(const fs::path& existing, const fs::path& new_name) override {
    return platform::hard_link(existing, new_name);
  }
  SysResult<void> rename_replace(const fs::path& from, const fs::path& to) override {
    return platform::rename_replace(from, to);
  }
  SysResult<void> rename_no_replace(const fs::path& from, const fs::path& to) override {
    return platform::rename_no_replace(from, to);
  }
  SysResult<struct stat> stat(const fs::path& path) override { return platform::stat_entry(path); }
  SysResult<struct stat> lstat(const fs::path& path) override { return platform::lstat_entry(path); }
  Result<std::vector<std::string>, ListError> list_directory(const fs::path& dir) override {
    return platform::list_directory(dir);
  }
};

}  // namespace

FileSystem& real_file_system() {
  // Built on the first call and shared by all callers after that.
  static RealFileSystem fs;
  return fs;
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  // Moving an object onto itself must not close the descriptor it still holds. Otherwise the old
  // one is closed first, its error dropped.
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
  // Cleared before the close, whatever its result: the system may give the same number to another
  // file, which a second close would then hit.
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
      // With nothing missing yet, `path` itself is in the way (EEXIST); otherwise something above
      // it is (ENOTDIR).
      if (!S_ISDIR(st->st_mode)) return system_error(missing.empty() ? EEXIST : ENOTDIR);
      break;
    }
    if (!st.error().not_found()) return unexpected(st.error());
    missing.push_back(p);
    fs::path parent = p.parent_path();
    // The root is its own parent, so the walk would not end without this.
    if (parent == p) break;
    p = std::move(parent);
  }
  // Stored deepest first, so made in reverse: with only "out" present, "out/a/b" makes "out/a" and
  // then "out/a/b".
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // A path ending in "/" has an empty last name: "out/" is skipped because "out" was made just
    // before it.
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

bool is_storage_full(const SystemError& error) {
  return error.code == ENOSPC || error.code == EDQUOT;
}

}  // namespace vostrel::output
