#pragma once
// Facts about the running process and its console.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/system_error.h"

namespace vostrel::platform {

// The path of the running executable as the kernel reports it (links
// resolved), not argv[0] and not the working directory.
SysResult<std::filesystem::path> executable_path();

struct TerminalSize {
  uint16_t columns = 0;
  uint16_t rows = 0;
};

// The window size of the terminal on `fd`; none when `fd` is no terminal or
// reports a zero size.
std::optional<TerminalSize> terminal_size(int fd);
bool is_terminal(int fd);

// Number of logical processors the system reports; at least 1.
uint64_t logical_processor_count();

// Hands the memory the allocator holds free back to the system. Each thread
// allocates from its own pool, which otherwise keeps the size of the largest
// document it ever processed resident.
void return_free_memory();

// Fixes the allocator's thresholds for giving memory back instead of letting
// them grow with the largest buffer freed so far: after one large document
// every worker's pool would keep tens of MiB of freed memory resident. Each
// pool keeps at most about `per_pool` bytes at its end and serves buffers up
// to it from its own pages (both held between 4 MiB and 32 MiB for buffers,
// 1 MiB for the end), so freed buffers are not faulted in again each time.
void bound_retained_memory(uint64_t per_pool);

// The process's resident memory in bytes; none when the system does not say.
std::optional<uint64_t> resident_bytes();

// The descriptor of standard error, fixed by POSIX.
inline constexpr int kStandardErrorFd = 2;

// Writes straight to standard error, without allocating or locking, so that the interrupt
// path may use it; what the descriptor does not take is dropped.
void write_stderr_unbuffered(std::string_view text);
// Ends the process now with `status`: no exit handlers, no stream flushing.
[[noreturn]] void exit_immediately(int status);
// A write to a closed pipe then fails with EPIPE instead of ending the process by signal.
void ignore_broken_pipe();

}  // namespace vostrel::platform
