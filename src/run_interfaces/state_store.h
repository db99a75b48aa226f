#pragma once
// The resumable job state of a batch: which documents are done and which
// JSONL shard files were recorded and published. An interface only, so that
// the output writers can use it without linking the store; the SQLite state
// file implements it (pipeline/sqlite_state.h).
//
// One store serves the writer thread and every worker at once; each
// operation is atomic: on failure the stored state is as it was before.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace vostrel {

struct DoneRecord {
  std::string source_path;
  std::string source_hash;
  std::string plain_hash;  // text_blake3 of the text output, or ""
  bool ok = false;         // counts as done

  friend bool operator==(const DoneRecord&, const DoneRecord&) = default;
};

struct ShardRecord {
  std::string name;
  std::string file_hash;
  bool published = false;

  friend bool operator==(const ShardRecord&, const ShardRecord&) = default;
};

class StateStore {
 public:
  // (source path, plain hash) of completed documents.
  using DonePage = std::vector<std::pair<std::string, std::string>>;
  // Returns the source paths whose rows are to be deleted.
  using Decide = std::function<Result<std::vector<std::string>>(const DonePage& page)>;

  virtual ~StateStore() = default;

  // The implementation's name for debugging ("SqliteState").
  virtual std::string_view debug_name() const = 0;
  // Whether a done row with both values and ok exists.
  virtual Result<bool> is_done(std::string_view source_path, std::string_view source_hash) = 0;
  // Stores the rows without a shard, replacing rows of the same paths.
  virtual Result<void> record_done(const std::vector<DoneRecord>& rows) = 0;
  // Stores the shard as unpublished together with its documents' rows, or nothing.
  virtual Result<void> record_shard(std::string_view name, std::string_view file_hash,
                                    const std::vector<DoneRecord>& rows) = 0;
  virtual Result<void> publish_shard(std::string_view name) = 0;
  // Ordered by name.
  virtual Result<std::vector<ShardRecord>> list_shards() = 0;
  // Deletes the shard and every done row naming it; an unknown name changes nothing.
  virtual Result<void> forget_shard(std::string_view name) = 0;
  // Offers the completed rows to `decide` page by page in source-path order
  // and deletes the paths it returns; the total count of returned paths.
  // An error of `decide` is returned unchanged; pages handled before stay deleted.
  virtual Result<uint64_t> retain_done(uint64_t page_size, const Decide& decide) = 0;
  // All done rows, ok or not.
  virtual Result<uint64_t> count_done() = 0;
};

}  // namespace vostrel
