#pragma once
// TAR archives in a batch: one TAR byte stream (plain or already decoded from
// gzip or bzip2) expanded into its members under three limits: the largest
// member read into memory, the bytes expanded from the current input
// (--max-size), and a per-step allowance on what the TAR reader pulls from
// the stream, headers included.

#include <cstdint>
#include <memory>
#include <string>

#include "vfs/byte_streams.h"
#include "vfs/discovery_options.h"
#include "vfs/input_kinds.h"
#include "vfs/input_walk.h"
#include "vfs/label_counts.h"
#include "vfs/spool_file.h"

namespace vostrel {

// Expands the TAR in `stream` (virtual path `path`, at `depth`; the caller
// has checked the depth and restores `held_bytes`). Regular, contiguous and
// sparse files are members (at depth + 1); other entry types are passed
// over. Outcomes: "{path}/<entry N>" with "tar entry read: ..." on a reader
// error (the expansion ends); "invalid_path_encoding" for a name neither
// UTF-8 nor EUC-KR; "duplicate_source_path" once per archive; and
// SizeLimitExceeded under the archive when a step passes its allowance or
// --max-size, under a member when it does not fit. Drops the stream.
void expand_tar(std::unique_ptr<ByteStream> stream, const std::string& path, uint64_t depth,
                const DiscoveryOptions& options, uint64_t& expanded_total, WalkState& state, LabelCounts& skips);

// A spooled TAR member (`kind` plain, gzip or bzip2): the depth test, then
// expand_tar over the file. The spool file is released on every way out.
void expand_spool_tar(SpoolFile spool, const std::string& path, uint64_t depth, ContainerKind kind,
                      const DiscoveryOptions& options, uint64_t& expanded_total, WalkState& state,
                      LabelCounts& skips);

}  // namespace vostrel
