#pragma once
// What one chunking run is given and what it returns.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace vostrel::targets {

using BlockIdSet = std::unordered_set<std::string>;

struct ChunkLimits {
  // The largest chunk: estimated tokens in token mode, else Unicode scalar values.
  uint64_t ceiling = 0;
  // Repeated between consecutive pieces of one cut text, in the same unit.
  uint64_t overlap = 0;
  bool token_mode = false;
  // Blocks left out of unit bodies (a table of contents); may be null.
  const BlockIdSet* toc_block_ids = nullptr;
  // The document's page furniture keys when the caller found them already
  // (find_page_furniture); null: the chunker finds them.
  const std::set<std::string>* page_furniture = nullptr;
};

struct ChunkPiece {
  std::string id;
  uint64_t ordinal = 0;
  std::string source_path;
  std::string source_hash;
  std::string format;
  std::string unit_kind;
  uint64_t unit_index = 0;
  std::string kind;  // "body" or "note"
  std::vector<std::string> heading_path;
  std::string heading_source;  // "document", "inferred" or "none"
  std::string text;
  std::string content_hash;
  uint64_t char_count = 0;
  std::vector<std::string> block_ids;
  std::vector<std::string> asset_ids;
  std::optional<std::string> title;
  std::optional<std::string> author;
  std::optional<std::string> created;
  // The token estimate of `text` when the builder ran in token mode, so the
  // records need not walk the text again.
  std::optional<uint64_t> tokens;
};

// The bytes a piece holds in memory, as the output budget of a chunking run
// counts them: the record itself, every text, and one text handle per list
// slot. Sizes, not allocator capacities, so the figure is the same everywhere.
uint64_t piece_size_estimate(const ChunkPiece& piece);

}  // namespace vostrel::targets
