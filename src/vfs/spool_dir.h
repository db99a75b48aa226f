#pragma once
// The run's spool area: a private subdirectory for archive members too large
// to hold in memory, shared by reference count with input discovery.

#include <atomic>
#include <cstdint>
#include <filesystem>

namespace vostrel {

struct SpoolDir {
  SpoolDir(uint64_t limit, std::filesystem::path directory)
      : limit(limit), directory(std::move(directory)) {}
  SpoolDir(const SpoolDir&) = delete;
  SpoolDir& operator=(const SpoolDir&) = delete;
  // Removes the subdirectory with everything in it when `remove_on_release`;
  // a failed removal is ignored.
  ~SpoolDir();

  // Bytes that the spool files may hold together; at least 1.
  const uint64_t limit;
  // Bytes held now; discovery keeps it within `limit`.
  std::atomic<uint64_t> used{0};
  const std::filesystem::path directory;
  bool remove_on_release = true;
};

}  // namespace vostrel
