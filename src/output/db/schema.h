#pragma once
// The two tables of the database output and how a TargetRecord becomes their
// rows.
//
// Documents table (one row per source path, keyed by `source_key`, the
// BLAKE3 hex of the path, so that the key has one fixed width in every
// database): the manifest's identity and status, the hashes, the properties,
// the text output, the agent output and the manifest as JSON.
//
// Chunks table "{table}_chunks" (key: source_key, purpose, ordinal): one row
// per embedding chunk (purpose "embedding") and per search record (purpose
// "search"), with the columns one queries by and the record as JSON.

#include <array>
#include <cstdint>
#include <string_view>

#include "document/records.h"
#include "output/db/dialect.h"

namespace vostrel::output {

enum class ColumnType : uint8_t {
  kKey,      // 64 hexadecimal characters
  kTag,      // a short ASCII word ("embedding", "search")
  kText,     // any length
  kInteger,  // signed 64-bit
};

struct Column {
  std::string_view name;
  ColumnType type;
  bool nullable;
};

inline constexpr std::array<Column, 25> kDocumentColumns = {{
    {"source_key", ColumnType::kKey, false},
    {"source_path", ColumnType::kText, false},
    {"document_id", ColumnType::kText, false},
    {"file_name", ColumnType::kText, false},
    {"format", ColumnType::kText, false},
    {"file_size", ColumnType::kInteger, false},
    {"status", ColumnType::kText, false},
    {"error", ColumnType::kText, true},
    {"source_hash", ColumnType::kText, false},
    {"options_hash", ColumnType::kText, false},
    {"engine_version", ColumnType::kText, false},
    {"output_hash", ColumnType::kText, false},  // text_blake3, or "" without a text output
    {"record_hash", ColumnType::kText, false},
    {"title", ColumnType::kText, true},  // the property title, else the inferred one
    {"author", ColumnType::kText, true},
    {"created", ColumnType::kText, true},
    {"char_count", ColumnType::kInteger, true},
    {"word_count", ColumnType::kInteger, true},
    {"text", ColumnType::kText, true},
    {"markdown", ColumnType::kText, true},
    {"agent_markdown", ColumnType::kText, true},
    {"agent_json", ColumnType::kText, true},
    {"manifest_json", ColumnType::kText, false},
    {"embedding_count", ColumnType::kInteger, false},
    {"search_count", ColumnType::kInteger, false},
}};

inline constexpr std::array<Column, 18> kChunkColumns = {{
    {"source_key", ColumnType::kKey, false},
    {"purpose", ColumnType::kTag, false},
    {"ordinal", ColumnType::kInteger, false},
    {"chunk_id", ColumnType::kText, false},
    {"document_id", ColumnType::kText, false},
    {"source_path", ColumnType::kText, false},
    {"unit_kind", ColumnType::kText, false},
    {"unit_index", ColumnType::kInteger, false},
    {"kind", ColumnType::kText, false},
    {"heading_path", ColumnType::kText, false},  // a JSON array of texts
    {"heading", ColumnType::kText, true},        // search records only
    {"title", ColumnType::kText, true},
    {"text", ColumnType::kText, false},
    {"embed_text", ColumnType::kText, true},  // embedding chunks only
    {"est_tokens", ColumnType::kInteger, true},
    {"char_count", ColumnType::kInteger, true},
    {"content_hash", ColumnType::kText, false},
    {"record_json", ColumnType::kText, false},
}};

// Indexes into kDocumentColumns that the dialects read back.
inline constexpr size_t kDocumentKeyColumn = 0;
inline constexpr size_t kDocumentOutputHashColumn = 11;
inline constexpr size_t kDocumentRecordHashColumn = 12;

// The rows of `record`, whose long texts are moved into them; counts above
// 2^63 - 1 are stored as that.
DocumentRows document_rows(TargetRecord record);

// `text` as the tables store it: NUL bytes and ill-formed UTF-8 become U+FFFD.
std::string storable_text(std::string_view text);

// BLAKE3 hex of `path`: the documents table's key.
std::string source_key(std::string_view path);

}  // namespace vostrel::output
