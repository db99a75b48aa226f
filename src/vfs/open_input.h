#pragma once
// Opening one regular file found by the input walk and deciding what it is:
// a document, read whole against the input budget and sent as one entry; an
// archive, handed to the expansions; or neither, skipped and counted. The
// name decides first, the bytes second.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vfs/discovery_options.h"
#include "vfs/input_kinds.h"
#include "vfs/input_walk.h"
#include "vfs/label_counts.h"

namespace vostrel {

// The bytes reserved against the input budget to hold a read of `size` bytes
// under `path`: the path, the bytes, one byte to see growth, and the job
// record around them. None when the sum passes 2^64 - 1.
std::optional<uint64_t> read_reservation_bytes(std::string_view path, uint64_t size);

// Opens the regular file at `path` (found by the walk, `extension` its
// lower-case extension) and emits what it is through emit_input_entry:
//   - cannot be opened: Other "open input: {error}";
//   - its metadata cannot be read: Other "input metadata: {error}";
//   - not a regular file once open (it changed since the walk looked):
//     Other "input is not a regular file";
//   - a seek to the start fails: Other "read input: {error}";
//   - larger than the input limit, a reservation that can never be had, or
//     more bytes than its metadata said: SizeLimitExceeded;
//   - fewer bytes at the end than its metadata said: Other "input size
//     changed or truncated"; a read error: Other with the error's text;
//   - a stop while reading: nothing.
// A file is opened without blocking, so a FIFO swapped in cannot hang the
// input thread. Runs with the thread's parser depth raised, so a crash below
// it is reported by the walk alone.
void open_input(const std::string& path, const std::string& extension, const DiscoveryOptions& options,
                WalkState& state, LabelCounts& skips);

}  // namespace vostrel
