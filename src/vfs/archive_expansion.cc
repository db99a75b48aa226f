/*
 * Routes an archive, from an open file or from memory, to the ZIP or the TAR expander. ZIP files
 * are read through a file source, and every other kind is taken as a TAR stream. A gzip-compressed
 * TAR file is first tried whole in memory and streamed when that attempt declines. The running
 * total, the walk state and the skip counts belong to the caller and are passed through to the
 * expanders.
 */
#include "vfs/archive_expansion.h"

#include <sys/stat.h>

#include <new>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/large_buffer.h"
#include "util/checked_math.h"
#include "vfs/byte_streams.h"
#include "vfs/member_dispatch.h"
#include "vfs/member_reading.h"
#include "vfs/tar_expansion.h"
#include "vfs/zip_expansion.h"

namespace vostrel {

bool is_office_package_file(int fd) { return is_office_package_fd(fd); }

bool is_office_package_file(int fd, const engine::ZipDirectorySearch& dir) {
  return is_office_package(std::make_shared<FdSource>(fd), dir);
}

engine::ZipDirectorySearch search_zip_directory_file(int fd) {
  FdSource source(fd);
  return engine::read_zip_directory(source);
}

namespace {

// A .tar.gz file whose trailer states its size, read into memory and decoded
// at once when the budget holds both; false, with nothing emitted and the
// file where it was, when it cannot (the caller then streams it).
bool expand_tar_gzip_whole(int fd, const std::string& path, uint64_t depth, const DiscoveryOptions& options,
                           uint64_t& expanded_total, WalkState& state, LabelCounts& skips) {
  if (!depth_allowed(depth, options) || state.stopping()) return false;
  // Positioned reads and no seek: the file stays where the streamed path starts.
  auto read_at = [fd](uint64_t offset, char* out, size_t n) {
    // A read may return fewer bytes than asked, so it repeats. Zero bytes means the file ended
    // before the range was filled, which counts as failure.
    while (n > 0) {
      auto got = platform::read_some_at(fd, out, n, offset);
      if (!got.ok() || *got == 0) return false;
      out += *got;
      n -= *got;
      offset += *got;
    }
    return true;
  };
  auto st = platform::stat_fd(fd);
  if (!st.ok() || st->st_size < 0) return false;
  const uint64_t size = static_cast<uint64_t>(st->st_size);
  char trailer[kGzipTrailerBytes];
  // The lower bound also keeps the subtraction below from wrapping around.
  if (size < sizeof trailer || size > state.input_limit) return false;
  if (!read_at(size - sizeof trailer, trailer, sizeof trailer)) return false;
  const uint64_t stated = gzip_stated_size(std::string_view(trailer, sizeof trailer));
  if (stated == 0 || stated > state.input_limit) return false;
  // The compressed and the decoded bytes exist together during decoding, so both are reserved: a
  // 10 MB file stating 60 MB needs 70 MB here.
  std::optional<ByteReservation> held = reserve_bytes(*state.budget, size + stated, walk_held_bytes(state));
  if (!held) return false;
  std::optional<std::string> tar;
  {
    // The inner scope frees the compressed bytes before the reservation is cut down to the decoded
    // size.
    std::string bytes;
    try {
      platform::resize_large(bytes, static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      // Running out of memory is treated like a full budget: the caller streams the file instead.
      return false;
    }
    if (!read_at(0, bytes.data(), bytes.size())) return false;
    tar = decode_gzip_whole(bytes, stated);
  }
  if (!tar) return false;
  held->shrink(stated);
  const uint64_t held_before = state.held_bytes;
  // Counts the decoded TAR as held while its members are expanded; the earlier value is put back
  // afterwards.
  state.held_bytes = saturating_add(state.held_bytes, held->amount());
  // Members may be emitted from here on, so the function must return true: on false the caller
  // would stream the file and emit them again.
  expand_tar(make_memory_stream(*tar), path, depth, options, expanded_total, state, skips);
  state.held_bytes = held_before;
  return true;
}

}  // namespace

void expand_archive_file(platform::UniqueFd file, ContainerKind kind, const std::string& path, uint64_t depth,
                         const DiscoveryOptions& options, uint64_t& expanded_total, WalkState& state,
                         LabelCounts& skips, const engine::ZipDirectorySearch* zip_dir) {
  if (kind == ContainerKind::kZip) {
    expand_zip(std::make_shared<FdSource>(std::move(file)), path, depth, options, expanded_total, state, skips,
               zip_dir);
    return;
  }
  const uint64_t held_before = state.held_bytes;
  // Only lends the descriptor; `file` keeps ownership so that the streamed path below can still
  // take it over.
  if (kind == ContainerKind::kTarGzip && expand_tar_gzip_whole(file.get(), path, depth, options, expanded_total,
                                                               state, skips)) {
    return;
  }
  expand_tar(make_tar_stream(kind, make_fd_stream(std::move(file))), path, depth, options, expanded_total, state,
             skips);
  state.held_bytes = held_before;
}

void expand_archive_bytes(std::string_view bytes, ContainerKind kind, const std::string& path, uint64_t depth,
                          const DiscoveryOptions& options, uint64_t& expanded_total, WalkState& state,
                          LabelCounts& skips, const engine::ZipDirectorySearch* zip_dir) {
  if (kind == ContainerKind::kZip) {
    expand_zip_bytes(bytes, path, depth, options, expanded_total, state, skips, zip_dir);
  } else {
    expand_tar_bytes(bytes, path, depth, kind, options, expanded_total, state, skips);
  }
}

}  // namespace vostrel
