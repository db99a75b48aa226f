#include "platform/process.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

namespace vostrel::platform {

SysResult<std::filesystem::path> executable_path() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return system_error(errno);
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
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return std::nullopt;
  return TerminalSize{ws.ws_col, ws.ws_row};
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

uint64_t logical_processor_count() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

void return_free_memory() {
#if defined(__GLIBC__)
  (void)malloc_trim(0);
#endif
}

void bound_retained_memory() {
#if defined(__GLIBC__)
  (void)mallopt(M_TRIM_THRESHOLD, 1 << 20);
  (void)mallopt(M_MMAP_THRESHOLD, 4 << 20);
#endif
}

void write_stderr_unbuffered(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void exit_immediately(int status) { ::_exit(status); }

void ignore_broken_pipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace vostrel::platform
