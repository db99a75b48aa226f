#pragma once
// Options of earlier versions: still accepted by the parser, refused here
// with a message naming what replaced them.

#include "cli/args.h"
#include "util/result.h"

namespace vostrel::cli {

// The first of: --format, --profile, --no-markdown, --cache-bytes or
// --cache-entries, then the chunk options; one message however many are given.
Result<void> check_removed_batch_args(const RemovedBatchArgs& removed);
// --chunks, --chunk-max-chars or --chunk-overlap-chars.
Result<void> check_removed_chunk_args(const RemovedChunkArgs& removed);

}  // namespace vostrel::cli
