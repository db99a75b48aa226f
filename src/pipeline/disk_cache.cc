/*
 * Keeps computed target records on disk for one run, so that equal keys are computed once where
 * possible. Each run owns a "run-" directory under the root and holds a shared lock on the marker
 * file there; whoever gets that lock exclusively knows that no other run is active and may sweep
 * leftovers. open_disk_cache takes the lock and makes the directory, get_or_compute reads and
 * stores entries, and remove_cache_run_dir undoes it all at the end. Storing is best effort: a
 * failed write turns further storing off but still returns the computed record.
 */
#include "pipeline/disk_cache.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "document/record_json.h"
#include "document/record_reader.h"
#include "output/buffered_file.h"
#include "output/file_system.h"
#include "output/publish.h"
#include "platform/files.h"
#include "platform/log.h"
#include "util/checked_math.h"
#include "util/bytes.h"
#include "util/json_writer.h"
#include "util/utf8.h"

namespace vostrel {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "vostrel::disk_cache";
// Opening gives up after this many tries when the marker keeps being
// replaced by runs that end at the same time.
constexpr int kMarkerAttempts = 8;

std::string lossy_text(const std::string& name) { return utf8::repair(name); }

DocumentError io_error(int code, const fs::path& path) { return output::path_io_error(platform::SystemError{code}, path); }

// The marker path still names the open file: a regular file, not a link,
// with the same device and inode. A run that ended may have deleted the
// file we locked and another may have made a new one under the same name.
bool marker_is_current(int fd, const fs::path& marker) {
  auto open_st = platform::stat_fd(fd);
  auto path_st = platform::lstat_entry(marker);
  // A marker that has been deleted counts as not current, which sends open_disk_cache into another
  // attempt.
  if (!open_st.ok() || !path_st.ok()) return false;
  return S_ISREG(path_st->st_mode) && open_st->st_dev == path_st->st_dev && open_st->st_ino == path_st->st_ino;
}

// 0 or the errno of the failed flock.
int lock_marker(int fd, platform::FileLock lock, bool wait = true) {
  auto locked = platform::lock_file(fd, lock, wait);
  return locked.ok() ? 0 : locked.error().code;
}

// store runs this once into a counter and write_entry_files once into the file, so the size
// reserved and the bytes written come from the same code.
template <class W>
void write_entry_parts(W& w, const TargetRecord& record, const std::vector<Asset>& assets) {
  json::Object o(w);
  recjson::write_target_record(o.key("record"), record);
  recjson::write_assets(o.key("assets"), assets);
  o.end();
}

const std::vector<Asset>& agent_assets(const TargetRecord& record) {
  // Static, so the returned reference stays valid for a record without an agent part.
  static const std::vector<Asset> kNone;
  return record.agent ? record.agent->assets : kNone;
}

// The whole file at `path` when it holds exactly `size` bytes.
std::optional<std::string> read_exact_file(const fs::path& path, uint64_t size) {
  auto file = platform::open_read(path);
  if (!file.ok()) return std::nullopt;
  // Asking for one byte more exposes a file that is too long: for size 10 up to 11 bytes are read,
  // and 11 is a mismatch. At the maximum the addition would wrap to 0.
  const uint64_t limit = size == UINT64_MAX ? size : size + 1;
  auto bytes = platform::read_up_to(file->get(), limit);
  if (!bytes.ok() || bytes->size() != size) return std::nullopt;
  return std::move(bytes).value();
}

// A stored entry with its assets' bytes, or none when anything is wrong.
std::optional<TargetRecord> read_stored_entry(const fs::path& entry_dir) {
  auto file = platform::open_read(entry_dir / "record.json");
  if (!file.ok()) return std::nullopt;
  Result<Entry> entry = read_entry(file->get());
  if (!entry.ok()) return std::nullopt;
  for (Asset& asset : entry->assets) {
    // Names come from the file: the same check as on store keeps reads inside the entry.
    if (!is_safe_asset_file_name(asset.filename)) return std::nullopt;
    std::optional<std::string> bytes = read_exact_file(entry_dir / "assets" / asset.filename, asset.size);
    if (!bytes) return std::nullopt;
    asset.bytes = std::move(*bytes);
  }
  TargetRecord record = std::move(entry->record);
  // The assets are stored next to the record and are put back here with their bytes filled in.
  if (record.agent) record.agent->assets = std::move(entry->assets);
  return record;
}

}  // namespace

// Refuses whatever could lead out of the assets folder or name something special there: "", "..",
// ".hidden", "a/b.png" and "c:x" fail, "a.b.png" passes.
bool is_safe_asset_file_name(std::string_view name) {
  return !name.empty() && name.front() != '.' && name.find_first_of("/\\:") == std::string_view::npos;
}

std::string cache_key_hex(const CacheKey& key) {
  return lower_hex(key.data(), key.size());
}

// Decides whether a path may serve as cache root, without changing it. A missing path passes,
// because open_disk_cache creates it. An existing directory must hold the marker or be empty, so a
// mistyped path to someone's data is refused.
Result<void> check_cache_root(const fs::path& root) {
  auto st = platform::lstat_entry(root);
  if (!st.ok()) {
    if (st.error().not_found()) return {};
    return make_error(root.string() + ": " + st.error().text());
  }
  if (!S_ISDIR(st->st_mode)) {
    return make_error(root.string() + " is not a directory; the disk cache root must be a directory");
  }
  if (auto marker = platform::lstat_entry(root / kCacheMarkerName); marker.ok() && !S_ISDIR(marker->st_mode)) {
    return {};
  }
  std::error_code ec;
  std::filesystem::directory_iterator it(root, ec);
  if (ec) return make_error(root.string() + ": " + platform::system_error_text(ec.value()));
  if (it == std::filesystem::directory_iterator()) return {};
  return make_error(root.string() + " exists and is not a Vostrel cache directory (no " + kCacheMarkerName +
                    " marker); it is left untouched");
}

// The run directory is kept twice: run_dir_path_ stays for lookups, while the copy in hold_ is
// given up by whoever ends the run. The marker starts out empty and open_disk_cache fills it in
// after construction.
DiskCache::DiskCache(fs::path root, fs::path run_dir, uint64_t max_bytes, uint64_t max_record_bytes)
    : root_(std::move(root)),
      run_dir_path_(run_dir),
      max_bytes_(max_bytes),
      max_record_bytes_(max_record_bytes),
      hold_(RunHold{platform::UniqueFd(), std::move(run_dir)}) {}

// Passes the run directory to the caller, who then has to delete it: with the hold gone,
// remove_cache_run_dir removes nothing. A second call gives none.
std::optional<fs::path> DiskCache::take_run_dir() {
  std::lock_guard lock(run_lock_);
  if (!hold_) return std::nullopt;
  fs::path dir = std::move(hold_->run_dir);
  hold_.reset();
  return dir;
}

CacheStats DiskCache::stats() const {
  std::lock_guard lock(in_flight_mutex_);
  return stats_;
}

void DiskCache::unregister(const CacheKey& key) {
  {
    std::lock_guard lock(in_flight_mutex_);
    in_flight_.erase(key);
  }
  // Waiters for all keys share this one condition variable, so waking a single one could pick a
  // thread whose key is still being computed.
  in_flight_done_.notify_all();
}

// Returns the stored record for `key` or runs `compute`, letting one thread work while others with
// the same key wait. Waiters are not handed the result: they look on disk again, and if nothing
// was stored the next of them computes. `compute` must not ask for its own key, since it would
// wait for itself forever.
std::optional<TargetRecord> DiskCache::get_or_compute(const CacheKey& key,
                                                      const std::function<std::optional<TargetRecord>()>& compute) {
  const std::string hex = cache_key_hex(key);
  // Entries are spread over subfolders by the first two hex digits: a key starting with "ab" lies
  // in "ab/ab...".
  const fs::path entry_dir = run_dir_path_ / hex.substr(0, 2) / hex;

  std::unique_lock lock(in_flight_mutex_);
  bool waited = false;
  while (in_flight_.count(key) != 0) {
    waited = true;
    in_flight_done_.wait(lock);
  }
  // Counted once per call, however often the thread was woken.
  if (waited) ++stats_.waits;
  // Looked up under the same lock that guards in_flight_. Otherwise another thread could store and
  // unregister between the two checks, and this one would compute the record again.
  auto record_st = platform::stat_entry(entry_dir / "record.json");
  if (record_st.ok() && S_ISREG(record_st->st_mode)) {
    // Reading an entry can take long, so other keys are not held up meanwhile.
    lock.unlock();
    std::optional<TargetRecord> cached = read_stored_entry(entry_dir);
    lock.lock();
    if (cached) {
      ++stats_.hits;
      return cached;
    }
    // Damaged: computed again by whoever needs it, and left as it is.
    ++stats_.misses;
    // The key is not registered on this path, so several threads may compute a damaged entry at
    // the same time, and none of them stores it.
    lock.unlock();
    return compute();
  }
  in_flight_.insert(key);
  ++stats_.misses;
  lock.unlock();

  // Unregisters the key however the computation ends, waking the waiters.
  struct InFlightGuard {
    DiskCache& cache;
    const CacheKey& key;
    ~InFlightGuard() { cache.unregister(key); }
  } guard{*this, key};

  std::optional<TargetRecord> result = compute();
  // Runs before the guard unregisters the key, so woken waiters already find the entry on disk.
  if (result) store(entry_dir, *result);
  return result;
}

// Stores a successful record if it fits the per-record limit and the total limit. The caller
// learns nothing of a skip or failure; both show only in the statistics or the log.
void DiskCache::store(const fs::path& entry_dir, const TargetRecord& record) {
  if (record.manifest.status != "success") return;
  const std::vector<Asset>& assets = agent_assets(record);
  uint64_t record_len = 0;
  target_record_json_len(record, record_len);
  uint64_t asset_bytes = 0;
  for (const Asset& a : assets) asset_bytes = saturating_add(asset_bytes, a.size);
  if (saturating_add(record_len, asset_bytes) > max_record_bytes_) return;
  if (!store_enabled_.load()) return;

  uint64_t json_len = 0;
  json::CountSink counter{json_len};
  json::Writer<json::CountSink> count_writer(counter);
  write_entry_parts(count_writer, record, assets);
  if (json_len == UINT64_MAX) return;
  uint64_t size = json_len;
  for (const Asset& a : assets) size = saturating_add(size, a.bytes.size());
  // Held until the function returns. Stores share the gate among themselves, while
  // remove_cache_run_dir takes it exclusively and so cannot delete the directory under a writer.
  const std::shared_lock gate(store_gate_);
  if (store_closed_) return;
  {
    std::lock_guard lock(in_flight_mutex_);
    const uint64_t total = saturating_add(stats_.stored_bytes, size);
    // With a limit of 100 and 80 stored, an entry of 30 is skipped but a later one of 20 still
    // fits. Reserving under the mutex keeps two threads from both claiming the same last bytes.
    if (total > max_bytes_) {
      ++stats_.limit_skips;
      return;
    }
    stats_.stored_bytes = total;  // reserved before anything is written
  }

  std::string error;
  if (write_entry_files(entry_dir, record, assets, error)) {
    std::lock_guard lock(in_flight_mutex_);
    ++stats_.stored;
    return;
  }
  {
    std::lock_guard lock(in_flight_mutex_);
    stats_.stored_bytes -= size;
  }
  // exchange gives true to one thread only, so several stores failing together log a single
  // warning.
  if (store_enabled_.exchange(false)) {
    log::emit(log::Level::kWarn, kLogTarget,
              "disk cache: cannot store into " + run_dir_path_.string() + ": " + error +
                  "; caching new results is off for this run");
  }
}

// Builds the entry in a temporary folder beside its final place and renames it at the end, so a
// reader finds a whole entry or none. On failure `error` holds the message for the log.
bool DiskCache::write_entry_files(const fs::path& entry_dir, const TargetRecord& record,
                                  const std::vector<Asset>& assets, std::string& error) {
  // An entry path always has its <hh> folder as parent.
  const fs::path parent = entry_dir.parent_path();
  if (auto made = output::create_directories(output::real_file_system(), parent); !made.ok()) {
    error = io_error(made.error().code, parent).to_string();
    return false;
  }
  auto tmp = platform::make_unique_directory(parent, ".tmp-");
  if (!tmp.ok()) {
    error = io_error(tmp.error().code, parent).to_string();
    return false;
  }
  // The result of the cleanup is ignored so that the first error is the one reported.
  auto fail = [&](std::string message) {
    (void)output::remove_tree(*tmp);
    error = std::move(message);
    return false;
  };

  output::FileSystem& files = output::real_file_system();
  const fs::path record_path = *tmp / "record.json";
  auto record_file =
      platform::open_file(record_path, {.write = true, .create = true, .truncate = true, .no_follow = true});
  if (!record_file.ok()) return fail(io_error(record_file.error().code, record_path).to_string());
  {
    output::BufferedFile out(files, output::OpenFile(files, record_file->release()));
    json::Writer<output::BufferedFile> writer(out);
    write_entry_parts(writer, record, assets);
    // Nothing before this line checks the writes, so a failed one has to be caught at close.
    if (auto closed = out.close(); !closed.ok()) return fail(io_error(closed.error().code, record_path).to_string());
  }

  if (!assets.empty()) {
    const fs::path assets_dir = *tmp / "assets";
    if (auto made = platform::make_directory(assets_dir); !made.ok()) {
      return fail(io_error(made.error().code, assets_dir).to_string());
    }
    for (const Asset& asset : assets) {
      // read_stored_entry would reject such a name, so the entry could never be used.
      if (!is_safe_asset_file_name(asset.filename)) return fail("unexpected asset file name");
      const fs::path path = assets_dir / asset.filename;
      auto created = platform::create_exclusive(path);
      if (!created.ok()) return fail(io_error(created.error().code, path).to_string());
      if (auto written = platform::write_all(created->get(), asset.bytes); !written.ok()) {
        return fail(path.string() + ": " + written.error().message());
      }
      if (auto closed = created->close(); !closed.ok()) return fail(io_error(closed.error().code, path).to_string());
    }
  }
  if (auto renamed = platform::rename_replace(*tmp, entry_dir); !renamed.ok()) {
    // The temporary folder stays and goes with the run directory.
    error = io_error(renamed.error().code, entry_dir).to_string();
    return false;
  }
  return true;
}

// Call only with the exclusive marker lock held: every entry starting with "run-" is deleted,
// including those a live run would be using. The first failure ends the sweep.
DocResult<void> remove_stale_run_dirs(const fs::path& root) {
  auto names = output::real_file_system().list_directory(root);
  if (!names.ok()) return unexpected(output::path_io_error(names.error().error, root));
  for (const std::string& name : *names) {
    const std::string text = lossy_text(name);
    if (text.size() < 4 || text.compare(0, 4, "run-") != 0) continue;
    const fs::path entry = root / name;
    if (auto removed = output::remove_tree(entry); !removed.ok()) {
      return unexpected(output::path_io_error(removed.error(), entry));
    }
  }
  return {};
}

// Locks the marker, sweeps leftovers when no other run is active, and makes this run's directory.
// A run keeps a shared lock for its whole life, so getting the exclusive one proves that it is
// alone. Each attempt opens the marker afresh, because the file may be deleted between opening and
// locking.
DocResult<std::shared_ptr<DiskCache>> open_disk_cache(const fs::path& root, uint64_t max_bytes, bool root_is_default,
                                                      uint64_t max_record_bytes) {
  if (auto checked = check_cache_root(root); !checked.ok()) {
    return unexpected(DocumentError::other(checked.error().message()));
  }
  const fs::path marker_path = root / kCacheMarkerName;
  platform::UniqueFd marker;
  bool locked = false;
  for (int attempt = 0; attempt < kMarkerAttempts && !locked; ++attempt) {
    if (auto made = output::create_directories(output::real_file_system(), root); !made.ok()) {
      return unexpected(output::path_io_error(made.error(), root));
    }
    // Never through a link: a planted link must not make us create or lock another file.
    auto opened = platform::open_file(marker_path, {.read_write = true, .create = true, .no_follow = true});
    if (!opened.ok()) return unexpected(io_error(opened.error().code, marker_path));
    marker = std::move(*opened);
    const int fd = marker.get();

    const int exclusive = lock_marker(fd, platform::FileLock::kExclusive, false);
    if (exclusive == 0) {
      if (!marker_is_current(fd, marker_path)) {
        (void)marker.close();
        continue;
      }
      // No other run is active: every run directory here is a leftover.
      VOSTREL_TRY(remove_stale_run_dirs(root));
      // For a moment no lock is held, and another run may take the marker exclusively and delete
      // it. That is why the marker is checked once more after the shared lock is gained.
      if (int rc = lock_marker(fd, platform::FileLock::kUnlock); rc != 0) return unexpected(io_error(rc, marker_path));
      if (int rc = lock_marker(fd, platform::FileLock::kShared); rc != 0) return unexpected(io_error(rc, marker_path));
    } else if (exclusive == EWOULDBLOCK) {
      if (int rc = lock_marker(fd, platform::FileLock::kShared); rc != 0) return unexpected(io_error(rc, marker_path));
    } else {
      return unexpected(io_error(exclusive, marker_path));
    }
    if (!marker_is_current(fd, marker_path)) {
      (void)marker.close();
      continue;
    }
    locked = true;
  }
  if (!locked) {
    return unexpected(
        DocumentError::other("cannot lock disk cache root " + root.string() + " (marker keeps changing)"));
  }
  // Made only under the shared lock; earlier, another starting run could sweep it away as a
  // leftover.
  auto run_dir = platform::make_unique_directory(root, "run-");
  if (!run_dir.ok()) return unexpected(output::path_io_error(run_dir.error(), root));

  auto cache = std::make_shared<DiskCache>(root, *run_dir, max_bytes, max_record_bytes);
  // The lock belongs to the open file, so it lasts as long as the hold keeps this descriptor.
  cache->hold_->marker = std::move(marker);
  cache->remove_root_at_end_ = root_is_default;
  return cache;
}

// Ends the run: stops storing, deletes the run directory and, if no other run is active, the
// leftovers and the marker too. The first caller takes the hold and does the work. Failures are
// logged at most, never returned.
void remove_cache_run_dir(DiskCache& cache) {
  std::optional<DiskCache::RunHold> taken;
  {
    std::unique_lock lock(cache.run_lock_);
    if (!cache.hold_) {
      // A caller that comes second returns only when the first has finished, so the directory is
      // no longer being removed after any call.
      cache.closed_.wait(lock, [&] { return !cache.closing_; });
      return;
    }
    taken.swap(cache.hold_);
    cache.closing_ = true;
  }
  // Later callers go on once everything, the marker lock included, is released.
  struct Closing {
    DiskCache& cache;
    DiskCache::RunHold hold;
    // As a destructor this covers each early return below, so waiting callers are released on all
    // of them.
    ~Closing() {
      (void)hold.marker.close();
      {
        std::lock_guard lock(cache.run_lock_);
        cache.closing_ = false;
      }
      cache.closed_.notify_all();
    }
  } closing{cache, std::move(*taken)};
  DiskCache::RunHold& hold = closing.hold;
  {
    // Waits for entries being written; later ones are not written.
    std::unique_lock gate(cache.store_gate_);
    cache.store_closed_ = true;
  }
  if (auto removed = output::remove_tree(hold.run_dir); !removed.ok()) {
    log::emit(log::Level::kWarn, kLogTarget,
              "disk cache: cannot remove " + hold.run_dir.string() + ": " + removed.error().text());
  }
  if (!hold.marker.valid()) return;
  const int fd = hold.marker.get();
  if (lock_marker(fd, platform::FileLock::kUnlock) != 0) return;  // the marker closes with the hold
  if (lock_marker(fd, platform::FileLock::kExclusive, false) != 0) return;  // another run is active: it cleans up
  if (auto stale = remove_stale_run_dirs(cache.root_); !stale.ok()) {
    log::emit(log::Level::kWarn, kLogTarget, "disk cache: " + stale.error().to_string());
    return;
  }
  // Only our own marker goes: the lock is ours, so no one can have replaced it.
  const fs::path marker_path = cache.root_ / kCacheMarkerName;
  // Deleted while still locked: a run already waiting on this file gets the lock afterwards, sees
  // that the path no longer names it, and opens a new marker.
  if (marker_is_current(fd, marker_path)) (void)platform::remove_file(marker_path);
  (void)hold.marker.close();
  // Only a default root is removed, not a directory the user chose. A failure is ignored, as the
  // run's own data is already dealt with.
  if (cache.remove_root_at_end_) (void)platform::remove_directory(cache.root_);
}

}  // namespace vostrel
