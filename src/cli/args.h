#pragma once
// The parsed arguments of the commands. Values are as the parser left them;
// where each came from (command line, environment, default) stays in the
// ArgMatches beside them, under the member names used as option ids.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "output/db/write_mode.h"

namespace vostrel::cli {

// Order matters: it is the order of the possible values in help and errors.
enum class OutputLayout { kDocument = 0, kJsonl = 1 };
std::string_view output_layout_name(OutputLayout layout);

struct OutputArgs {
  std::optional<std::string> output;         // id "output"
  std::optional<OutputLayout> layout;        // id "layout"
  std::optional<std::string> output_db_url;  // id "output_db_url"; may come from VOSTREL_DB_URL
  std::optional<std::string> db_table;       // id "db_table"
  DbWriteMode db_mode = DbWriteMode::kAppend;
  bool confirm_replace = false;
};

struct TargetArgs {
  std::string targets = "all";
  uint64_t embedding_max_tokens = 512;
  uint64_t embedding_overlap_tokens = 64;
  uint64_t search_max_chars = 1500;
  uint64_t search_overlap_chars = 0;
};

// Every member is absent unless its option was given.
struct OcrArgs {
  std::optional<bool> enabled;  // id "enabled" (--ocr)
  std::optional<std::string> models;
  std::optional<uint64_t> max_assets;
  std::optional<uint64_t> concurrency;
  std::optional<bool> empty_units;
  std::optional<std::vector<uint64_t>> unit_indices;
  std::optional<bool> include_notes;
  std::optional<bool> pdf_render;
};

struct CommonArgs {
  OutputArgs output;
  uint64_t max_input_bytes = 64ull << 20;
  uint64_t max_output_bytes = 256ull << 20;
  uint64_t max_expanded_bytes = 256ull << 20;
  TargetArgs targets;
  OcrArgs ocr;
};

// Removed options, accepted only to be refused with a hint. A text counts as
// given whenever it holds a value, also the empty one.
struct RemovedChunkArgs {
  bool chunks = false;
  std::optional<std::string> chunk_max_chars;
  std::optional<std::string> chunk_overlap_chars;
};

struct RemovedBatchArgs {
  std::optional<std::string> format;
  std::optional<std::string> profile;
  bool no_markdown = false;
  std::optional<std::string> cache_bytes;
  std::optional<std::string> cache_entries;
  RemovedChunkArgs chunk;
};

struct ExtractArgs {
  std::string input;
  CommonArgs common;
  RemovedChunkArgs removed;
};

// `--log`: absent; given without a value (inner none); given with a path.
using LogArg = std::optional<std::optional<std::string>>;

struct BatchArgs {
  std::string input;
  CommonArgs common;
  uint64_t db_batch_size = 1000;
  uint64_t db_batch_bytes = 64ull << 20;
  uint64_t shard_size = 100000;
  uint64_t workers = 0;
  uint64_t memory_budget_bytes = 1ull << 30;
  std::optional<std::string> cache_dir;
  uint64_t max_cache_bytes = 4ull << 30;
  bool no_cache = false;
  RemovedBatchArgs removed;
  uint64_t max_failures = 0;
  std::optional<std::string> state;
  bool resume = false;
  uint64_t max_depth = 0;
  uint64_t max_size = 0;
  std::optional<std::string> archive_password_file;
  std::optional<std::string> spool_dir;
  uint64_t max_spool_bytes = 4ull << 30;
  std::string log_level = "warn";  // as written; any ASCII case
  LogArg log;

  // Set by merge_batch_settings: the value did not come from the parser default.
  bool shard_size_given = false;
  bool log_level_given = false;
  // Settled by resolve_cache_root: the cache root (none: no disk cache) and
  // whether it is the default root.
  std::optional<std::string> cache_root;
  bool cache_root_is_default = false;
};

struct RunArgs {
  std::vector<std::string> args;  // ignored
};

using CommandArgs = std::variant<BatchArgs, ExtractArgs, RunArgs>;

}  // namespace vostrel::cli
