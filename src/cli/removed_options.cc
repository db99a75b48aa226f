/*
 * Turns leftover flags into an error, testing them one after another and returning at the first
 * hit, so a command line with several gets a single message. The batch check ends by handing its
 * chunk part to the check that can also be called alone.
 */
#include "cli/removed_options.h"

namespace vostrel::cli {

Result<void> check_removed_batch_args(const RemovedBatchArgs& r) {
  if (r.format) {
    return make_error("--format was removed: batch writes target JSONL shards (CSV output is no longer available)");
  }
  if (r.profile) return make_error("--profile was removed: batch always uses the structured engine (same as extract)");
  if (r.no_markdown) return make_error("--no-markdown was replaced by --targets (omit agent/text to skip their Markdown)");
  // Either cache option alone triggers this, and the message names both.
  if (r.cache_bytes || r.cache_entries) {
    return make_error(
        "--cache-bytes and --cache-entries were removed: batch uses a disk cache by default (--cache-dir DIR, "
        "--max-cache-bytes N, --no-cache)");
  }
  return check_removed_chunk_args(r.chunk);
}

Result<void> check_removed_chunk_args(const RemovedChunkArgs& r) {
  if (r.chunks || r.chunk_max_chars || r.chunk_overlap_chars) {
    return make_error(
        "--chunks, --chunk-max-chars and --chunk-overlap-chars were replaced by --targets embedding,search with "
        "--embedding-max-tokens/--embedding-overlap-tokens and --search-max-chars/--search-overlap-chars");
  }
  return {};
}

}  // namespace vostrel::cli
