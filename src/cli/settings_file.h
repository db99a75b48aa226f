#pragma once
// The settings file ".vostrel.cnf" beside the executable: its built-in
// template, its keys, and loading (creating it on the first start).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/toml.h"
#include "platform/system_error.h"
#include "util/result.h"

namespace vostrel::cli {

inline constexpr const char* kSettingsFileName = ".vostrel.cnf";

// One optional member per key; unset when the key is absent. No defaults here.
struct FileConfig {
  std::optional<uint64_t> workers;
  std::optional<uint64_t> max_failures;
  std::optional<std::string> profile;  // obsolete
  std::optional<std::vector<std::string>> targets;
  std::optional<uint64_t> embedding_max_tokens;
  std::optional<uint64_t> embedding_overlap_tokens;
  std::optional<uint64_t> search_max_chars;
  std::optional<uint64_t> search_overlap_chars;
  std::optional<uint64_t> memory_budget_bytes;
  std::optional<uint64_t> max_input_bytes;
  std::optional<uint64_t> max_output_bytes;
  std::optional<uint64_t> max_expanded_bytes;
  std::optional<uint64_t> cache_bytes;    // obsolete
  std::optional<uint64_t> cache_entries;  // obsolete
  std::optional<std::string> format;      // obsolete
  std::optional<uint64_t> shard_size;
  std::optional<std::string> log_level;
  std::optional<bool> ocr;
  std::optional<uint64_t> ocr_max_assets;
  std::optional<uint64_t> ocr_concurrency;
  std::optional<bool> ocr_empty_units;
  std::optional<std::vector<uint64_t>> ocr_unit_indices;
  std::optional<bool> ocr_include_notes;
  std::optional<bool> ocr_pdf_render;
  std::optional<std::string> ocr_models;
  std::optional<bool> no_markdown;  // obsolete
  std::optional<std::string> db_table;
  std::optional<std::string> db_mode;
  std::optional<uint64_t> db_batch_size;
  std::optional<uint64_t> db_batch_bytes;

  friend bool operator==(const FileConfig&, const FileConfig&) = default;
};

// The 2987 bytes written on the first start.
std::string_view settings_template();

// Maps a settings text onto FileConfig. Refuses, at the byte offset of the
// fault: TOML syntax errors, duplicate keys, keys outside the key list
// (offset of the key; tables and dotted keys included), values of the wrong
// kind or out of range (offset of the value) and array elements of the
// wrong kind (offset of the element).
Result<FileConfig, toml::ParseError> parse_settings(std::string_view text);

enum class SettingsOutcome { kExisting, kCreated, kDefaulted };

struct LoadedSettings {
  std::filesystem::path path;  // empty when the executable's directory is unknown
  FileConfig config;
  SettingsOutcome outcome = SettingsOutcome::kExisting;
  std::string warning;  // kDefaulted: why the built-in values are used
};

// Finds, creates (exclusively, from the template) and reads the settings
// file in the directory of `executable`. An unknown directory or a file that
// cannot be created gives kDefaulted with a warning and every member unset
// (a partly written file is removed). Fails, with one line of text, when the
// entry cannot be queried ("failed to access config {}: {}"), read or decoded
// as UTF-8 ("failed to read config {}: {}"), or mapped ("failed to parse
// config {} at byte {}: invalid configuration").
Result<LoadedSettings> load_settings_file(const platform::SysResult<std::filesystem::path>& executable);

}  // namespace vostrel::cli
