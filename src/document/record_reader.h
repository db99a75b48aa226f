#pragma once
// Readers of cached result records: the JSON text of a disk-cache entry back
// into the records of records.h.
//
// Every reader takes the JSON reader positioned before a value, skips the
// whitespace before it, consumes exactly that value and leaves the reader just
// behind it. A record is accepted in its object form (members in any order,
// unknown members skipped, a repeated member refused before its value is read)
// and in its array form (the members as elements in member order). Readers
// check JSON forms and value ranges only; they compare no member with another.
//
// On damaged input every reader returns the first json::ReadError met (its
// message and position); nothing of a failed read survives. Records read hold
// no asset bytes: an Asset's `bytes` and an AgentOutput's in-memory `assets`
// stay empty.

#include <iosfwd>
#include <optional>
#include <string_view>
#include <vector>

#include "document/records.h"
#include "util/json_reader.h"
#include "util/result.h"

namespace vostrel {

using TargetStateMap = decltype(Manifest::targets);

// --- assets, OCR results, target states, diagnostics ---------------------------

// A JSON array of Asset records, in array order.
json::ReadResult<std::vector<Asset>> parse_assets_json(json::Reader& r);
json::ReadResult<Asset> parse_asset_json(json::Reader& r);
// null gives none.
json::ReadResult<std::optional<OcrResult>> parse_ocr_result_json(json::Reader& r);
// A JSON object from purpose name to TargetState; names are taken as they are,
// and a repeated name keeps its last value.
json::ReadResult<TargetStateMap> parse_targets_json(json::Reader& r);
json::ReadResult<TargetState> parse_target_state_json(json::Reader& r);
json::ReadResult<std::vector<Diagnostic>> parse_diagnostics_json(json::Reader& r);
json::ReadResult<Diagnostic> parse_diagnostic_json(json::Reader& r);

// --- target records, manifests, text and agent outputs -------------------------

json::ReadResult<TargetRecord> parse_target_record_json(json::Reader& r);
// null is refused.
json::ReadResult<Manifest> parse_manifest_json(json::Reader& r);
// null gives none.
json::ReadResult<std::optional<TextOutput>> parse_text_output_json(json::Reader& r);
// null gives none.
json::ReadResult<std::optional<AgentOutput>> parse_agent_output_json(json::Reader& r);

// --- search documents and the agent view ---------------------------------------

json::ReadResult<std::vector<SearchDoc>> parse_search_docs_json(json::Reader& r);
json::ReadResult<SearchDoc> parse_search_doc_json(json::Reader& r);
// A design given as null reads as none.
json::ReadResult<AgentJson> parse_agent_json(json::Reader& r);

// --- embedding chunks, outline items, unit entries -----------------------------

json::ReadResult<std::vector<EmbeddingChunk>> parse_embedding_chunks_json(json::Reader& r);
json::ReadResult<EmbeddingChunk> parse_embedding_chunk_json(json::Reader& r);
json::ReadResult<std::vector<OutlineItem>> parse_outline_json(json::Reader& r);
json::ReadResult<OutlineItem> parse_outline_item_json(json::Reader& r);
json::ReadResult<std::vector<UnitInfo>> parse_units_json(json::Reader& r);
json::ReadResult<UnitInfo> parse_unit_info_json(json::Reader& r);

// --- agent tables, asset entries, notes ----------------------------------------

json::ReadResult<std::vector<TableInfo>> parse_tables_json(json::Reader& r);
// The rows of one table: an array of arrays of TableCell.
json::ReadResult<std::vector<std::vector<TableCell>>> parse_table_rows_json(json::Reader& r);
json::ReadResult<std::vector<AssetInfo>> parse_asset_infos_json(json::Reader& r);
// null gives none, anything else is read as an unsigned 64-bit integer.
json::ReadResult<std::optional<uint64_t>> parse_optional_unit_index_json(json::Reader& r);
json::ReadResult<std::vector<uint64_t>> parse_unit_index_list_json(json::Reader& r);
json::ReadResult<std::vector<NoteInfo>> parse_notes_json(json::Reader& r);

// --- cache entries -------------------------------------------------------------

// One Entry value: `record` and `assets`, both required (an absent `record` is
// reported first), or the array of exactly these two.
json::ReadResult<Entry> parse_entry_json(json::Reader& r);
// An Entry followed by nothing but whitespace up to the end of the stream;
// anything else after it is "trailing characters".
json::ReadResult<Entry> read_entry_json(json::Reader& r);

// A whole entry file read through the reader's 8 KiB buffer. On damaged or
// unreadable input: the error as "message at line L column C" (a read error
// of the stream gives its own message). The descriptor is neither moved
// before reading nor closed.
Result<Entry> read_entry(int fd);
Result<Entry> read_entry(std::istream& in);
// The same for entry text held in memory.
Result<Entry> read_entry_from_string(std::string_view text);

}  // namespace vostrel
