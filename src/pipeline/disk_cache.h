#pragma once
// The disk cache of one batch run. Only the run-directory ownership lives
// here so far; reading and storing entries come with the cache itself.

#include <filesystem>
#include <mutex>
#include <optional>

#include "util/result.h"

namespace vostrel {

// The marker file that identifies a cache root.
inline constexpr const char* kCacheMarkerName = "VOSTREL_CACHE";

// A root may be missing (it is created), an empty directory, or a directory
// holding the marker. Otherwise fails with "{root} is not a directory; the
// disk cache root must be a directory", "{root} exists and is not a Vostrel
// cache directory (no VOSTREL_CACHE marker); it is left untouched", or
// "{root}: {system error}" when it cannot be examined.
Result<void> check_cache_root(const std::filesystem::path& root);

class DiskCache {
 public:
  // `run_dir` is this run's own subdirectory of `root` (its name begins "run-").
  DiskCache(std::filesystem::path root, std::filesystem::path run_dir);
  DiskCache(const DiskCache&) = delete;
  DiskCache& operator=(const DiskCache&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // Hands this run's subdirectory to the first caller only; none afterwards.
  std::optional<std::filesystem::path> take_run_dir();

 private:
  std::filesystem::path root_;
  std::mutex mutex_;
  std::optional<std::filesystem::path> run_dir_;
};

// Takes the run directory out of the cache (first caller only, any thread,
// also while the run goes on) and removes it with its contents. A failed
// removal is logged ("disk cache: cannot remove {}: {}"), not returned.
void remove_cache_run_dir(DiskCache& cache);

}  // namespace vostrel
