/*
 * Turns two numeric limits into options: 0 selects the default, and only the depth has a cap.
 */
#include "vfs/discovery_options.h"

#include <algorithm>

namespace vostrel {

DiscoveryOptions make_discovery_options(uint64_t max_depth, uint64_t max_size) {
  DiscoveryOptions d;
  d.max_depth = max_depth == 0 ? kDefaultMaxDepth : std::min(max_depth, kMaxDepthCap);
  d.max_size = max_size == 0 ? kDefaultMaxExpandedTotal : max_size;
  return d;
}

}  // namespace vostrel
