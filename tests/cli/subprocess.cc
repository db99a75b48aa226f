/*
 * Starts a child with its output streams redirected and gathers what it writes until both streams
 * end. The constructor forks and keeps the read ends; pump() moves whatever is ready into result_,
 * and wait_for_output() and finish() both drive it, so output read while waiting is still in the
 * final result. finish() reaps the child, and the destructor kills one that was not reaped.
 */
#include "subprocess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace vostrel::testing {

Process::Process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  if (options.stderr_terminal_columns) {
    winsize size{};
    size.ws_col = *options.stderr_terminal_columns;
    size.ws_row = 24;
    if (::openpty(&err[0], &err[1], nullptr, nullptr, &size) != 0) return;
    ::fcntl(err[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(err[1], F_SETFD, FD_CLOEXEC);
  } else if (::pipe2(err, O_CLOEXEC) != 0) {
    return;
  }
  // Both pointer arrays are built before the fork, because allocating memory in the child of a
  // threaded process can deadlock. They borrow the strings of argv and options.env.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const std::string& e : options.env) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    // Set-up failures in the child show up as exit codes: 126 for the directory, 125 for the user,
    // 127 for exec.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    if (options.uid) {
      // Groups go first: after setuid the process lacks the right to change them.
      if (::setgroups(0, nullptr) != 0 || ::setgid(*options.uid) != 0 || ::setuid(*options.uid) != 0) ::_exit(125);
    }
    ::execve(args[0], args.data(), env.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
}

Process::~Process() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    finish();
  }
}

void Process::pump(int timeout_ms) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (::poll(fds, 2, timeout_ms) <= 0) return;
  char buf[4096];
  for (int i = 0; i < 2; ++i) {
    // A finished stream has descriptor -1, which poll() skips and reports without events.
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
    // Errors count as the end too: a pseudo-terminal whose other side has closed reports EIO, not
    // 0.
    if (n > 0) {
      (i == 0 ? result_.out : result_.err).append(buf, static_cast<size_t>(n));
    } else {
      ::close(fds[i].fd);
      (i == 0 ? out_fd_ : err_fd_) = -1;
    }
  }
}

bool Process::wait_for_output(const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (result_.out.find(text) == std::string::npos) {
    if (out_fd_ < 0 || std::chrono::steady_clock::now() > deadline) return false;
    pump(100);
  }
  return true;
}

void Process::send_signal(int sig) { ::kill(pid_, sig); }

// Draining comes before waitpid(), since a child blocked on a full pipe would never exit.
ProcessResult Process::finish() {
  while (out_fd_ >= 0 || err_fd_ >= 0) pump(1000);
  int status = 0;
  if (pid_ > 0 && !reaped_) {
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
  }
  return result_;
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  Process p(argv, options);
  return p.finish();
}

}  // namespace vostrel::testing
