#pragma once
// Running a piece of work in a forked child to measure what it costs: its
// peak resident memory above the parent's and its wall time, so hostile
// inputs can be shown to be refused quickly and with flat memory.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

namespace vostrel::testing {

struct ChildCost {
  long rss_growth_kib = 0;  // peak resident size above the parent's at the fork
  double seconds = 0;
  int exit_code = -1;  // 0 when `work` returned true
};

template <class F>
ChildCost run_in_child(F&& work) {
  long resident_pages = 0;
  {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    statm >> size >> resident_pages;
  }
  const long baseline_kib = resident_pages * (sysconf(_SC_PAGESIZE) / 1024);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) _exit(work() ? 0 : 1);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  ChildCost cost;
  cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cost.rss_growth_kib = usage.ru_maxrss - baseline_kib;
  cost.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return cost;
}

#if defined(__SANITIZE_ADDRESS__)
inline constexpr double kHostileSeconds = 5.0;  // the sanitizers slow everything several-fold
#else
inline constexpr double kHostileSeconds = 0.5;
#endif

}  // namespace vostrel::testing
