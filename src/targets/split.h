#pragma once
// Cutting a text that is larger than the chunk ceiling.

#include <string>
#include <string_view>
#include <vector>

#include "targets/chunk_types.h"

namespace vostrel::targets {

// Pieces of `text` that each fit under `limits.ceiling` (estimated tokens in
// token mode, scalar values otherwise), cut after a line feed, else after a
// sentence end, else after White_Space in the upper half of the window, else
// hard at the ceiling; consecutive pieces repeat up to `limits.overlap`.
// Every piece is trimmed and non-empty. A ceiling of 0 is read as 1.
std::vector<std::string> split_under_ceiling(std::string_view text, const ChunkLimits& limits);

}  // namespace vostrel::targets
