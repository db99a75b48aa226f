#include "platform/files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace vostrel::platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    (void)close();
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
  const int fd = release();
  // Linux closes the descriptor even when close reports EINTR; never retry.
  if (::close(fd) != 0 && errno != EINTR) return system_error(errno);
  return {};
}

SysResult<std::filesystem::path> canonicalize(const std::filesystem::path& path) {
  if (path.empty()) return system_error(ENOENT);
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

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(system_error_text(errno));
    }
    if (n == 0) return make_error("failed to write whole buffer");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

SysResult<std::string> read_up_to(int fd, uint64_t limit) {
  std::string out;
  constexpr size_t kChunk = 64 * 1024;
  while (out.size() < limit) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, limit - out.size()));
    const size_t old = out.size();
    out.resize(old + want);
    const ssize_t n = ::read(fd, out.data() + old, want);
    if (n < 0) {
      out.resize(old);
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    out.resize(old + static_cast<size_t>(n));
    if (n == 0) break;
  }
  return out;
}

SysResult<std::filesystem::path> make_unique_directory(const std::filesystem::path& parent,
                                                       std::string_view prefix) {
  // mkdtemp fills exactly six characters from [A-Za-z0-9] and retries on EEXIST itself.
  std::string pattern = (parent / std::string(prefix)).string() + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return system_error(errno);
  return std::filesystem::path(pattern);
}

SysResult<std::filesystem::path> current_directory() {
  std::unique_ptr<char, decltype(&free)> cwd(::getcwd(nullptr, 0), &free);
  if (!cwd) return system_error(errno);
  return std::filesystem::path(cwd.get());
}

}  // namespace vostrel::platform
