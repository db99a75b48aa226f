#pragma once
// The disk cache of one batch run: extraction results kept on disk under
// their job key, so that identical content is extracted once per run. Every
// run works in its own directory "run-XXXXXX" below the cache root and
// removes it at the end; no run reads another's entries. Runs sharing a root
// hold shared locks on its marker file; only a run that finds no other run
// active removes leftovers of runs that crashed.
//
// Layout: <root>/VOSTREL_CACHE (empty marker), <run>/<hh>/<key>/record.json
// (the Entry, compact JSON) and <run>/<hh>/<key>/assets/<filename>; entries
// are built under <run>/<hh>/.tmp-XXXXXX and moved into place by one rename.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "document/document.h"
#include "document/records.h"
#include "platform/files.h"
#include "util/result.h"

namespace vostrel {

// The marker file that identifies a cache root.
inline constexpr const char* kCacheMarkerName = "VOSTREL_CACHE";

using CacheKey = std::array<uint8_t, 32>;

// A root may be missing (it is created), an empty directory, or a directory
// holding the marker. Otherwise fails with "{root} is not a directory; the
// disk cache root must be a directory", "{root} exists and is not a Vostrel
// cache directory (no VOSTREL_CACHE marker); it is left untouched", or
// "{root}: {system error}" when it cannot be examined.
Result<void> check_cache_root(const std::filesystem::path& root);

struct CacheStats {
  uint64_t hits = 0;
  uint64_t misses = 0;
  uint64_t waits = 0;  // lookups that waited for another worker computing the same key
  uint64_t stored = 0;
  uint64_t stored_bytes = 0;
  uint64_t limit_skips = 0;  // results not stored because of the run's byte limit
};

class DiskCache {
 public:
  // A cache over an existing run directory `run_dir` below `root`, holding
  // no marker lock (open_disk_cache makes the real one). Stores up to
  // `max_bytes`; at most `max_record_bytes` per result.
  DiskCache(std::filesystem::path root, std::filesystem::path run_dir, uint64_t max_bytes = 0,
            uint64_t max_record_bytes = 0);
  DiskCache(const DiskCache&) = delete;
  DiskCache& operator=(const DiskCache&) = delete;

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& run_dir() const { return run_dir_path_; }

  // Hands this run's subdirectory to the first caller only (the marker lock
  // goes with it); none afterwards.
  std::optional<std::filesystem::path> take_run_dir();

  // The result for `key`: the stored record with its agent assets' bytes,
  // or `compute()`'s result (none: the input was skipped), called at most
  // once. While one caller computes a key, others asking for it wait and
  // then read what it stored. Only successful records within the per-record
  // and the run's byte limit are stored. A damaged entry (unreadable, bad
  // JSON, an asset file missing, of another size or with a name that could
  // leave the entry folder) counts as a miss and is computed again, never
  // repaired. No cache failure reaches the caller: the first failed store
  // logs one warning and turns storing off for the run.
  std::optional<TargetRecord> get_or_compute(const CacheKey& key,
                                             const std::function<std::optional<TargetRecord>()>& compute);

  // The six counters as of one moment.
  CacheStats stats() const;

 private:
  friend DocResult<std::shared_ptr<DiskCache>> open_disk_cache(const std::filesystem::path& root, uint64_t max_bytes,
                                                               bool root_is_default, uint64_t max_record_bytes);
  friend void remove_cache_run_dir(DiskCache& cache);

  struct RunHold {
    platform::UniqueFd marker;  // holds the shared lock; invalid without one
    std::filesystem::path run_dir;
  };

  void store(const std::filesystem::path& entry_dir, const TargetRecord& record);
  bool write_entry_files(const std::filesystem::path& entry_dir, const TargetRecord& record,
                         const std::vector<Asset>& assets, std::string& error);
  void unregister(const CacheKey& key);

  std::filesystem::path root_;
  std::filesystem::path run_dir_path_;
  uint64_t max_bytes_;
  uint64_t max_record_bytes_;

  std::mutex run_lock_;
  std::optional<RunHold> hold_;
  bool closing_ = false;  // under run_lock_: a caller of remove_cache_run_dir is removing
  std::condition_variable closed_;

  // Writers of entries hold it shared; closing takes it alone, so no entry
  // is written into a run directory that is being or has been removed.
  std::shared_mutex store_gate_;
  bool store_closed_ = false;  // under store_gate_

  mutable std::mutex in_flight_mutex_;  // also guards the counters
  std::condition_variable in_flight_done_;
  std::set<CacheKey> in_flight_;
  CacheStats stats_;

  bool remove_root_at_end_ = false;
  std::atomic<bool> store_enabled_{true};
};

// Creates the root when needed, takes a shared lock on its marker (opened
// without following a link; the locked file must still be the one the path
// names, else the open retries, at most 8 times: "cannot lock disk cache root
// {root} (marker keeps changing)"), clears leftover "run-" directories when
// no other run holds the root, and creates this run's directory. File
// errors: "{path}: {error}" (DiskFull on a full disk).
DocResult<std::shared_ptr<DiskCache>> open_disk_cache(const std::filesystem::path& root, uint64_t max_bytes,
                                                      bool root_is_default, uint64_t max_record_bytes);

// Closes the cache once: stops new entries, removes the run directory, and
// when no other run holds the root, also leftover run directories and the
// marker (and a default root left empty). A later call, from any thread,
// removes nothing but returns only once the first call has finished, so
// that whoever ends the process after it leaves no half-removed directory.
// Never fails; problems are logged as warnings under "vostrel::disk_cache".
void remove_cache_run_dir(DiskCache& cache);

// Removes every entry of `root` whose name begins with "run-", with all its
// content, links removed as links. The first error ends the walk.
DocResult<void> remove_stale_run_dirs(const std::filesystem::path& root);

// The 64 lower-case hex characters of a key.
std::string cache_key_hex(const CacheKey& key);

// What a stored asset may be called: not empty, not starting with ".", and
// without "/", "\" or ":".
bool is_safe_asset_file_name(std::string_view name);

}  // namespace vostrel
