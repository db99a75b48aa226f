#pragma once
// Names of JSONL shard files: "{kind}_{number:06}.jsonl" with the kinds
// "agent", "embedding", "search", "text" and "manifest". The parser is the
// one rule by which the program recognises a shard file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vostrel::output {

inline constexpr std::string_view kManifestShardKind = "manifest";

struct ShardName {
  std::string kind;  // a purpose name or "manifest"
  uint64_t number = 0;

  friend bool operator==(const ShardName&, const ShardName&) = default;
};

// "text_000007.jsonl"; seven or more digits are written in full.
std::string shard_file_name(std::string_view kind, uint64_t number);

// The kind and number of a shard file name; none for any other name, also
// when formatting them back would not give exactly `name` ("text_7.jsonl",
// "text_0000007.jsonl", "Text_000007.jsonl").
std::optional<ShardName> parse_shard_file_name(std::string_view name);

// Refuses an output directory that holds a shard file or an entry named
// "assets" (files and directories alike): "output shard already exists:
// {path}; choose an empty output directory" for the first such entry in
// listing order. A directory that cannot be listed: "read output directory
// {dir}: {error}"; an entry that cannot be read: "read output directory
// entry: {error}". Changes nothing.
Result<void> check_no_existing_shards(const std::filesystem::path& dir);

}  // namespace vostrel::output
