#include "pipeline/disk_cache.h"

#include <sys/stat.h>

#include <system_error>

#include "platform/files.h"
#include "platform/log.h"

namespace vostrel {

Result<void> check_cache_root(const std::filesystem::path& root) {
  auto st = platform::stat_entry(root);
  if (!st.ok()) {
    if (st.error().not_found()) return {};
    return make_error(root.string() + ": " + st.error().text());
  }
  if (!S_ISDIR(st->st_mode)) {
    return make_error(root.string() + " is not a directory; the disk cache root must be a directory");
  }
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(root / kCacheMarkerName, ec))) return {};
  std::filesystem::directory_iterator it(root, ec);
  if (ec) return make_error(root.string() + ": " + platform::system_error_text(ec.value()));
  if (it == std::filesystem::directory_iterator()) return {};
  return make_error(root.string() + " exists and is not a Vostrel cache directory (no " + kCacheMarkerName +
                    " marker); it is left untouched");
}

DiskCache::DiskCache(std::filesystem::path root, std::filesystem::path run_dir)
    : root_(std::move(root)), run_dir_(std::move(run_dir)) {}

std::optional<std::filesystem::path> DiskCache::take_run_dir() {
  std::lock_guard lock(mutex_);
  std::optional<std::filesystem::path> out = std::move(run_dir_);
  run_dir_.reset();
  return out;
}

void remove_cache_run_dir(DiskCache& cache) {
  const std::optional<std::filesystem::path> dir = cache.take_run_dir();
  if (!dir) return;
  std::error_code ec;
  std::filesystem::remove_all(*dir, ec);
  if (ec) {
    log::emit(log::Level::kWarn, "vostrel::disk_cache",
              "disk cache: cannot remove " + dir->string() + ": " + platform::system_error_text(ec.value()));
  }
}

}  // namespace vostrel
