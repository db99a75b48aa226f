#pragma once
// Walks shared test documents of one format, each on a worker thread under a
// time limit: a document that takes longer ends the test binary, since the
// worker cannot be stopped.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/testdata.h"

namespace vostrel::testing {

// Shared documents whose extension is `extension` (ASCII case ignored).
inline std::vector<std::filesystem::path> shared_files_with_extension(const std::string& extension) {
  std::vector<std::filesystem::path> out;
  for (const auto& f : files_under(shared_testdata_dir())) {
    std::string ext = f.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == extension) out.push_back(f);
  }
  return out;
}

// Runs `work` on a worker thread; fails and ends the binary after `limit`.
inline void run_within(const std::function<void()>& work, std::chrono::seconds limit, const std::string& what) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread worker([&] {
    work();
    std::lock_guard lock(m);
    done = true;
    cv.notify_one();
  });
  std::unique_lock lock(m);
  if (!cv.wait_for(lock, limit, [&] { return done; })) {
    ADD_FAILURE() << "did not finish within " << limit.count() << " s: " << what;
    std::fflush(stdout);
    std::_Exit(1);
  }
  lock.unlock();
  worker.join();
}

}  // namespace vostrel::testing
