/*
 * Wraps Linux and glibc calls for the running process: its path, terminal, processors, memory and
 * exit. The functions share no state of their own, but the allocator settings and the signal
 * disposition apply to the whole process.
 */
#include "platform/process.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>
#include <thread>

namespace vostrel::platform {

SysResult<std::filesystem::path> executable_path() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return system_error(errno);
    // readlink cuts silently, so a completely filled buffer counts as cut: 256 bytes returned into
    // 256 leads to another try with 512.
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      return std::filesystem::path(buffer);
    }
    // The name may have been cut; PATH_MAX bounds this loop in practice.
    if (buffer.size() >= (size_t{1} << 16)) return system_error(ENAMETOOLONG);
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<TerminalSize> terminal_size(int fd) {
  struct winsize ws {};
  // Zero columns count as unknown, so callers never get a width of 0; the row count is not
  // checked.
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return std::nullopt;
  return TerminalSize{ws.ws_col, ws.ws_row};
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

uint64_t logical_processor_count() {
  const unsigned n = std::thread::hardware_concurrency();
  // The library returns 0 when it cannot tell.
  return n == 0 ? 1 : n;
}

void return_free_memory() {
#if defined(__GLIBC__)
  (void)malloc_trim(0);
#endif
}

void bound_retained_memory(uint64_t per_pool) {
#if defined(__GLIBC__)
  // 32 MiB is the largest buffer threshold the allocator takes.
  constexpr uint64_t kMost = uint64_t{32} << 20;
  // The value is held within limits that also fit an int: 0 gives a trim threshold of 1 MiB and a
  // map threshold of 4 MiB, and 64 MiB gives 32 MiB for both. Setting them also stops glibc from
  // adjusting the thresholds by itself.
  const uint64_t pool = std::min(per_pool, kMost);
  (void)mallopt(M_TRIM_THRESHOLD, static_cast<int>(std::max<uint64_t>(pool, uint64_t{1} << 20)));
  (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(std::max<uint64_t>(pool, uint64_t{4} << 20)));
#else
  (void)per_pool;
#endif
}

std::optional<uint64_t> resident_bytes() {
  // The second field of statm: resident pages.
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[128];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  const std::string_view text(buf, static_cast<size_t>(n));
  const size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  uint64_t pages = 0;
  const char* first = text.data() + space + 1;
  // Parsing stops at the next space: "5000 1200 300" gives 1200 pages, which at 4096 bytes each
  // make 4915200.
  const auto [end, ec] = std::from_chars(first, text.data() + text.size(), pages);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (ec != std::errc() || end == first || page <= 0) return std::nullopt;
  // Caps the result instead of letting the product wrap round.
  if (pages > UINT64_MAX / static_cast<uint64_t>(page)) return UINT64_MAX;
  return pages * static_cast<uint64_t>(page);
}

// A short write continues with the rest and an interrupted one is repeated; any other failure
// drops what is left, as there is nowhere to report it.
void write_stderr_unbuffered(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// Skips exit handlers, static destructors and the flushing of stdio buffers.
void exit_immediately(int status) { ::_exit(status); }

// Writing to a closed pipe then fails with EPIPE instead of ending the process.
void ignore_broken_pipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace vostrel::platform
