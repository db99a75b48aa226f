#pragma once
// A test file system: every call goes to the real one, except the calls a
// test has chosen to fail. It also keeps a log of the calls ("op path") so
// that tests can check their order.

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "output/file_system.h"

namespace vostrel::output::testing {

enum class Op {
  kCreateNew, kOpenRead, kWrite, kRead, kSync, kClose, kSyncDirectory, kMakeDirectory,
  kRemoveFile, kRemoveDirectory, kHardLink, kRenameReplace, kRenameNoReplace, kStat, kLstat, kList,
  kSyncFileSystem,
};

inline const char* op_name(Op op) {
  static const char* const kNames[] = {"create",  "open_read", "write",  "read",        "sync",
                                       "close",   "sync_dir",  "mkdir",  "unlink",      "rmdir",
                                       "link",    "rename",    "rename_noreplace", "stat", "lstat", "list",
                                       "syncfs"};
  return kNames[static_cast<int>(op)];
}

class FaultInjectingFileSystem final : public FileSystem {
 public:
  // Fails calls with `error`: of kind `op` (any kind when none), whose path
  // passes `path_filter` (any path when none); only the `nth` such call
  // (1-based) or, with nth 0, every one.
  struct Rule {
    std::optional<Op> op;
    uint64_t nth = 0;
    int error = EIO;
    std::function<bool(const std::filesystem::path&)> path_filter;
    uint64_t seen = 0;
  };

  void fail(Rule rule) { rules_.push_back(std::move(rule)); }
  // Calls of kind `op` (any kind when none) fail with `error`: the `nth` one, or every one with nth 0.
  void fail(std::optional<Op> op, int error, uint64_t nth = 0,
            std::function<bool(const std::filesystem::path&)> path_filter = {}) {
    fail(Rule{op, nth, error, std::move(path_filter), 0});
  }
  void clear() { rules_.clear(); }
  uint64_t calls() const { return calls_; }
  const std::vector<std::string>& log() const { return log_; }
  void clear_log() { log_.clear(); }
  // Adds a line of the test's own to the log (calls of other fakes, for ordering).
  void note(std::string line) { log_.push_back(std::move(line)); }

  SysResult<int> create_new(const std::filesystem::path& p) override {
    if (int e = check(Op::kCreateNew, p)) return platform::system_error(e);
    auto fd = real().create_new(p);
    if (fd.ok()) paths_[*fd] = p;
    return fd;
  }
  SysResult<int> open_read(const std::filesystem::path& p) override {
    if (int e = check(Op::kOpenRead, p)) return platform::system_error(e);
    auto fd = real().open_read(p);
    if (fd.ok()) paths_[*fd] = p;
    return fd;
  }
  SysResult<void> write_all(int fd, std::string_view bytes) override {
    if (int e = check(Op::kWrite, paths_[fd])) return platform::system_error(e);
    return real().write_all(fd, bytes);
  }
  SysResult<size_t> read(int fd, char* buffer, size_t size) override {
    if (int e = check(Op::kRead, paths_[fd])) return platform::system_error(e);
    return real().read(fd, buffer, size);
  }
  SysResult<void> sync(int fd) override {
    if (int e = check(Op::kSync, paths_[fd])) return platform::system_error(e);
    return real().sync(fd);
  }
  SysResult<void> close(int fd) override {
    const std::filesystem::path p = paths_[fd];
    paths_.erase(fd);
    const int e = check(Op::kClose, p);
    auto closed = real().close(fd);  // the descriptor is released either way
    if (e) return platform::system_error(e);
    return closed;
  }
  SysResult<void> sync_directory(const std::filesystem::path& p) override {
    if (int e = check(Op::kSyncDirectory, p)) return platform::system_error(e);
    return real().sync_directory(p);
  }
  SysResult<void> sync_file_system(const std::filesystem::path& p) override {
    if (int e = check(Op::kSyncFileSystem, p)) return platform::system_error(e);
    return real().sync_file_system(p);
  }
  SysResult<void> make_directory(const std::filesystem::path& p) override {
    if (int e = check(Op::kMakeDirectory, p)) return platform::system_error(e);
    return real().make_directory(p);
  }
  SysResult<void> remove_file(const std::filesystem::path& p) override {
    if (int e = check(Op::kRemoveFile, p)) return platform::system_error(e);
    return real().remove_file(p);
  }
  SysResult<void> remove_directory(const std::filesystem::path& p) override {
    if (int e = check(Op::kRemoveDirectory, p)) return platform::system_error(e);
    return real().remove_directory(p);
  }
  SysResult<void> hard_link(const std::filesystem::path& a, const std::filesystem::path& b) override {
    if (int e = check(Op::kHardLink, b)) return platform::system_error(e);
    return real().hard_link(a, b);
  }
  SysResult<void> rename_replace(const std::filesystem::path& a, const std::filesystem::path& b) override {
    if (int e = check(Op::kRenameReplace, b)) return platform::system_error(e);
    return real().rename_replace(a, b);
  }
  SysResult<void> rename_no_replace(const std::filesystem::path& a, const std::filesystem::path& b) override {
    if (int e = check(Op::kRenameNoReplace, b)) return platform::system_error(e);
    return real().rename_no_replace(a, b);
  }
  SysResult<struct stat> stat(const std::filesystem::path& p) override {
    if (int e = check(Op::kStat, p)) return platform::system_error(e);
    return real().stat(p);
  }
  SysResult<struct stat> lstat(const std::filesystem::path& p) override {
    if (int e = check(Op::kLstat, p)) return platform::system_error(e);
    return real().lstat(p);
  }
  Result<std::vector<std::string>, ListError> list_directory(const std::filesystem::path& p) override {
    if (int e = check(Op::kList, p)) return unexpected(ListError{SystemError{e}, false});
    return real().list_directory(p);
  }

 private:
  static FileSystem& real() { return real_file_system(); }

  // The errno to fail with, or 0.
  int check(Op op, const std::filesystem::path& p) {
    ++calls_;
    log_.push_back(std::string(op_name(op)) + " " + p.filename().string());
    for (Rule& r : rules_) {
      if (r.op && *r.op != op) continue;
      if (r.path_filter && !r.path_filter(p)) continue;
      ++r.seen;
      if (r.nth == 0 || r.seen == r.nth) return r.error;
    }
    return 0;
  }

  std::vector<Rule> rules_;
  std::map<int, std::filesystem::path> paths_;
  std::vector<std::string> log_;
  uint64_t calls_ = 0;
};

}  // namespace vostrel::output::testing
