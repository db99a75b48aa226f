#pragma once
// Runs a program with captured standard output and error, a chosen
// environment and working directory, for tests of whole binaries.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vostrel::testing {

struct ProcessResult {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::vector<std::string> env;  // "NAME=value"; nothing else is inherited
  std::string cwd;               // empty: the current one
  std::optional<uid_t> uid;      // switch to this user (and its group) before exec; needs root
  // Standard error is a new pseudo-terminal of this many columns (and 24
  // rows); `err` then holds what the terminal received.
  std::optional<unsigned short> stderr_terminal_columns = std::nullopt;
};

class Process {
 public:
  Process(const std::vector<std::string>& argv, const ProcessOptions& options);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // Reads standard output until it holds `text` (or the child closes it, or
  // ten seconds pass); true when found.
  bool wait_for_output(const std::string& text);
  void send_signal(int sig);
  // Reads everything to end and reaps the child.
  ProcessResult finish();

 private:
  void pump(int timeout_ms);
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  ProcessResult result_;
  bool reaped_ = false;
};

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options);

}  // namespace vostrel::testing
