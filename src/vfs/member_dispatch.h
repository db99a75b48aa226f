#pragma once
// Routing of one member taken out of an archive: a document (sent as a job),
// a nested container (expanded one level deeper), or neither (counted as
// skipped). gzip and bzip2 members are expanded only when they hold a TAR;
// otherwise they are documents with their compressed bytes.

#include <cstdint>
#include <string>

#include "budget/memory_budget.h"
#include "engine/zip_directory.h"
#include "vfs/discovery_options.h"
#include "vfs/input_kinds.h"
#include "vfs/input_walk.h"
#include "vfs/label_counts.h"
#include "vfs/spool_file.h"

namespace vostrel {

// A member held in memory at `depth` (its archive's depth + 1). Takes the
// bytes, their reservation and the path: each goes into a job or is freed
// before the call returns.
void dispatch_member(const std::string& extension, std::string bytes, ByteReservation reservation, std::string path,
                     uint64_t depth, const DiscoveryOptions& options, uint64_t& expanded_total, WalkState& state,
                     LabelCounts& skips);

// A member spooled to disk because it is a container too large for memory,
// expanded from its file; the spool file is released when that ends.
void dispatch_spooled_member(SpoolFile spool, ContainerKind kind, const std::string& path, uint64_t depth,
                             const DiscoveryOptions& options, uint64_t& expanded_total, WalkState& state,
                             LabelCounts& skips);

// A ZIP held in memory at `depth`: the depth rule, then the ZIP expansion.
void expand_zip_bytes(std::string_view bytes, const std::string& path, uint64_t depth,
                      const DiscoveryOptions& options, uint64_t& expanded_total, WalkState& state,
                      LabelCounts& skips, const engine::ZipDirectorySearch* zip_dir = nullptr);

// A TAR (plain, gzip or bzip2 by `kind`) held in memory at `depth`: the depth
// rule, then the TAR expansion; `held_bytes` is restored afterwards.
void expand_tar_bytes(std::string_view bytes, const std::string& path, uint64_t depth, ContainerKind kind,
                      const DiscoveryOptions& options, uint64_t& expanded_total, WalkState& state,
                      LabelCounts& skips);

}  // namespace vostrel
