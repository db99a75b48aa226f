// A stand-in for a batch run, for the interruption test: installs the Ctrl-C
// handler with a disk cache whose run directory holds a file, says "ready",
// and reports when the stop flag is set.
//   interrupt_probe CACHE_ROOT once|twice|no-cache|install-twice
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "cli/interrupt.h"
#include "pipeline/disk_cache.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  const fs::path root = argv[1];
  const std::string mode = argv[2];
  const fs::path run_dir = root / "run-probe";
  fs::create_directories(run_dir / "entries");
  std::ofstream(run_dir / "entries" / "record.json") << "{}";
  std::shared_ptr<vostrel::DiskCache> cache;
  if (mode != "no-cache") cache = std::make_shared<vostrel::DiskCache>(root, run_dir);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  if (auto installed = vostrel::cli::install_ctrl_c_handler(stop, cache); !installed.ok()) {
    std::printf("install failed: %s\n", installed.error().message().c_str());
    return 70;
  }
  if (mode == "install-twice") {
    auto again = vostrel::cli::install_ctrl_c_handler(stop, cache);
    std::printf("%s\n", again.ok() ? "installed twice" : again.error().message().c_str());
    return 0;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (int i = 0; i < 1000 && !stop->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!stop->load()) return 71;
  std::printf("stopped\n");
  std::fflush(stdout);
  if (mode == "once") return 0;
  // Wait for the second interruption, which ends the process itself.
  std::this_thread::sleep_for(std::chrono::seconds(10));
  return 72;
}
