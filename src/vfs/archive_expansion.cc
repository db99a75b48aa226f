#include "vfs/archive_expansion.h"

#include "vfs/byte_streams.h"
#include "vfs/member_dispatch.h"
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

void expand_archive_file(platform::UniqueFd file, ContainerKind kind, const std::string& path, uint64_t depth,
                         const DiscoveryOptions& options, uint64_t& expanded_total, WalkState& state,
                         LabelCounts& skips, const engine::ZipDirectorySearch* zip_dir) {
  if (kind == ContainerKind::kZip) {
    expand_zip(std::make_shared<FdSource>(std::move(file)), path, depth, options, expanded_total, state, skips,
               zip_dir);
    return;
  }
  const uint64_t held_before = state.held_bytes;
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
