#pragma once
// The limits and shared objects of input discovery, fixed by the batch
// command before the run.

#include <cstdint>
#include <memory>

#include "vfs/archive_password.h"
#include "vfs/spool_dir.h"

namespace vostrel {

// Archives nested deeper than this are not opened unless --max-depth says so.
inline constexpr uint64_t kDefaultMaxDepth = 16;
// No setting goes deeper: each level holds a decoder and a member at once.
inline constexpr uint64_t kMaxDepthCap = 64;
// The member bytes one input may expand to when --max-size is 0.
inline constexpr uint64_t kDefaultMaxExpandedTotal = 4ull << 30;

struct DiscoveryOptions {
  uint64_t max_depth = kDefaultMaxDepth;  // 1 to 64
  uint64_t max_size = kDefaultMaxExpandedTotal;
  std::shared_ptr<ArchivePassword> password;
  std::shared_ptr<SpoolDir> spool;
};

// --max-depth 0 gives 16 and anything above 64 gives 64; --max-size 0 gives
// 4294967296. No password, no spool directory.
DiscoveryOptions make_discovery_options(uint64_t max_depth, uint64_t max_size);

}  // namespace vostrel
