/*
 * Reads cache entries and the records inside them back from JSON. Each record type has a constexpr
 * table that pairs member names with a presence rule and a read function, and json::read_record is
 * driven by that table. The tables refer to parse functions, and those use the tables of the types
 * below them, so control goes from kEntry down to single cells and notes. The read_entry functions
 * at the end put a reader over a descriptor, a stream or a string, and turn a read error into the
 * general error type.
 */
#include "document/record_reader.h"

#include <array>

#include "util/utf8.h"

namespace vostrel {
namespace {

using json::field;
using json::field_with;
using json::Member;
using json::ReadResult;
using json::Reader;

// These say what happens when a member is missing. In the object form a kRequired member must be
// there, a kNone member reads as none and a kDefault member takes its default value. The array
// form is stricter: only kDefault members at the end may be left off.
constexpr auto kRequired = json::Presence::kRequired;
constexpr auto kNone = json::Presence::kNone;
constexpr auto kDefault = json::Presence::kDefault;

ReadResult<TableInfo> parse_table_info_json(Reader& r);
ReadResult<TableCell> parse_table_cell_json(Reader& r);
ReadResult<AssetInfo> parse_asset_info_json(Reader& r);
ReadResult<NoteInfo> parse_note_info_json(Reader& r);
// Declared early because kOcrResult takes its address, while the definition stands further down
// beside the list of status names.
ReadResult<void> read_ocr_status(Reader& r, OcrResult& out);

// --- member tables, in member order ----------------------------------------------

constexpr std::array<Member<Asset>, 9> kAsset{{
    {"id", kRequired, field<&Asset::id>},
    {"hash", kRequired, field<&Asset::hash>},
    {"filename", kRequired, field<&Asset::filename>},
    {"mime_type", kRequired, field<&Asset::mime_type>},
    {"size", kRequired, field<&Asset::size>},
    {"width", kNone, field<&Asset::width>},
    {"height", kNone, field<&Asset::height>},
    {"derived", kRequired, field<&Asset::derived>},
    {"ocr", kNone, field_with<&Asset::ocr, parse_ocr_result_json>},
}};

// The array form needs the first three elements; the last three may be left
// off and then take 0, none and none.
constexpr std::array<Member<OcrResult>, 6> kOcrResult{{
    {"status", kRequired, read_ocr_status},
    {"text", kRequired, field<&OcrResult::text>},
    {"error", kNone, field<&OcrResult::error>},
    {"elapsed_ms", kDefault, field<&OcrResult::elapsed_ms>},
    {"input_tokens", kDefault, field<&OcrResult::input_tokens>},
    {"output_tokens", kDefault, field<&OcrResult::output_tokens>},
}};

// The status is stored as the string that was read, without a check against known names; only the
// OCR status is mapped to an enumeration.
constexpr std::array<Member<TargetState>, 2> kTargetState{{
    {"status", kRequired, field<&TargetState::status>},
    {"error", kNone, field<&TargetState::error>},
}};

constexpr std::array<Member<Diagnostic>, 2> kDiagnostic{{
    {"code", kRequired, field<&Diagnostic::code>},
    {"location", kNone, field<&Diagnostic::location>},
}};

// write_target_record puts null for a missing text or agent output, and the parse functions of
// these two accept that. The two lists are required, so a record without chunks must carry [].
constexpr std::array<Member<TargetRecord>, 5> kTargetRecord{{
    {"manifest", kRequired, field_with<&TargetRecord::manifest, parse_manifest_json>},
    {"text", kNone, field_with<&TargetRecord::text, parse_text_output_json>},
    {"agent", kNone, field_with<&TargetRecord::agent, parse_agent_output_json>},
    {"embedding", kRequired, field_with<&TargetRecord::embedding, parse_embedding_chunks_json>},
    {"search", kRequired, field_with<&TargetRecord::search, parse_search_docs_json>},
}};

// The order is that of write_manifest and also gives the positions of the array form, so a new
// member needs the same place on both sides. The array size has to grow with it, or the table does
// not compile.
constexpr std::array<Member<Manifest>, 17> kManifest{{
    {"schema", kRequired, field<&Manifest::schema>},
    {"document_id", kRequired, field<&Manifest::document_id>},
    {"source_path", kRequired, field<&Manifest::source_path>},
    {"source_hash", kRequired, field<&Manifest::source_hash>},
    {"options_hash", kRequired, field<&Manifest::options_hash>},
    {"engine_version", kRequired, field<&Manifest::engine_version>},
    {"format", kRequired, field<&Manifest::format>},
    {"file_size", kRequired, field<&Manifest::file_size>},
    {"status", kRequired, field<&Manifest::status>},
    {"error", kNone, field<&Manifest::error>},
    {"targets", kRequired, field_with<&Manifest::targets, parse_targets_json>},
    {"property_title", kNone, field<&Manifest::property_title>},
    {"property_author", kNone, field<&Manifest::property_author>},
    {"property_created", kNone, field<&Manifest::property_created>},
    {"property_created_raw", kNone, field<&Manifest::property_created_raw>},
    {"inferred_title", kNone, field<&Manifest::inferred_title>},
    {"diagnostics", kRequired, field_with<&Manifest::diagnostics, parse_diagnostics_json>},
}};

// The counts and the hash are taken as stored and not recomputed from the text.
constexpr std::array<Member<TextOutput>, 7> kTextOutput{{
    {"document_id", kRequired, field<&TextOutput::document_id>},
    {"source_path", kRequired, field<&TextOutput::source_path>},
    {"text", kRequired, field<&TextOutput::text>},
    {"markdown", kRequired, field<&TextOutput::markdown>},
    {"text_blake3", kRequired, field<&TextOutput::text_blake3>},
    {"char_count", kRequired, field<&TextOutput::char_count>},
    {"word_count", kRequired, field<&TextOutput::word_count>},
}};

// The nested agent member repeats the document id and source path, and both copies are required;
// nothing here compares them.
constexpr std::array<Member<AgentOutput>, 4> kAgentOutput{{
    {"document_id", kRequired, field<&AgentOutput::document_id>},
    {"source_path", kRequired, field<&AgentOutput::source_path>},
    {"markdown", kRequired, field<&AgentOutput::markdown>},
    {"agent", kRequired, field_with<&AgentOutput::agent, parse_agent_json>},
}};

// The optional members are the title, the three document properties and the timestamp. The writer
// puts created_ts as null when there is none, so its field has to accept null as well as a missing
// key.
constexpr std::array<Member<SearchDoc>, 19> kSearchDoc{{
    {"id", kRequired, field<&SearchDoc::id>},
    {"document_id", kRequired, field<&SearchDoc::document_id>},
    {"source_path", kRequired, field<&SearchDoc::source_path>},
    {"file_name", kRequired, field<&SearchDoc::file_name>},
    {"format", kRequired, field<&SearchDoc::format>},
    {"file_size", kRequired, field<&SearchDoc::file_size>},
    {"ordinal", kRequired, field<&SearchDoc::ordinal>},
    {"unit_kind", kRequired, field<&SearchDoc::unit_kind>},
    {"unit_index", kRequired, field<&SearchDoc::unit_index>},
    {"kind", kRequired, field<&SearchDoc::kind>},
    {"title", kNone, field<&SearchDoc::title>},
    {"heading", kRequired, field<&SearchDoc::heading>},
    {"heading_path", kRequired, field<&SearchDoc::heading_path>},
    {"text", kRequired, field<&SearchDoc::text>},
    {"property_title", kNone, field<&SearchDoc::property_title>},
    {"property_author", kNone, field<&SearchDoc::property_author>},
    {"property_created", kNone, field<&SearchDoc::property_created>},
    {"created_ts", kNone, field<&SearchDoc::created_ts>},
    {"content_hash", kRequired, field<&SearchDoc::content_hash>},
}};

// The five lists of objects have parse functions of their own, while capabilities and design go
// through the generic field reader. The design is kNone because the writer leaves the key out when
// there is none.
constexpr std::array<Member<AgentJson>, 10> kAgentJson{{
    {"document_id", kRequired, field<&AgentJson::document_id>},
    {"source_path", kRequired, field<&AgentJson::source_path>},
    {"format", kRequired, field<&AgentJson::format>},
    {"outline", kRequired, field_with<&AgentJson::outline, parse_outline_json>},
    {"units", kRequired, field_with<&AgentJson::units, parse_units_json>},
    {"tables", kRequired, field_with<&AgentJson::tables, parse_tables_json>},
    {"assets", kRequired, field_with<&AgentJson::assets, parse_asset_infos_json>},
    {"notes", kRequired, field_with<&AgentJson::notes, parse_notes_json>},
    {"capabilities", kRequired, field<&AgentJson::capabilities>},
    {"design", kNone, field<&AgentJson::design>},
}};

// Every member is required, so a chunk that lacks even one key fails the whole read. That includes
// the three string lists, which must be present even when empty.
constexpr std::array<Member<EmbeddingChunk>, 17> kEmbeddingChunk{{
    {"id", kRequired, field<&EmbeddingChunk::id>},
    {"document_id", kRequired, field<&EmbeddingChunk::document_id>},
    {"source_path", kRequired, field<&EmbeddingChunk::source_path>},
    {"format", kRequired, field<&EmbeddingChunk::format>},
    {"ordinal", kRequired, field<&EmbeddingChunk::ordinal>},
    {"unit_kind", kRequired, field<&EmbeddingChunk::unit_kind>},
    {"unit_index", kRequired, field<&EmbeddingChunk::unit_index>},
    {"kind", kRequired, field<&EmbeddingChunk::kind>},
    {"heading_path", kRequired, field<&EmbeddingChunk::heading_path>},
    {"heading_source", kRequired, field<&EmbeddingChunk::heading_source>},
    {"embed_text", kRequired, field<&EmbeddingChunk::embed_text>},
    {"text", kRequired, field<&EmbeddingChunk::text>},
    {"est_tokens", kRequired, field<&EmbeddingChunk::est_tokens>},
    {"char_count", kRequired, field<&EmbeddingChunk::char_count>},
    {"content_hash", kRequired, field<&EmbeddingChunk::content_hash>},
    {"block_ids", kRequired, field<&EmbeddingChunk::block_ids>},
    {"asset_ids", kRequired, field<&EmbeddingChunk::asset_ids>},
}};

constexpr std::array<Member<OutlineItem>, 3> kOutlineItem{{
    {"level", kRequired, field<&OutlineItem::level>},
    {"title", kRequired, field<&OutlineItem::title>},
    {"line", kRequired, field<&OutlineItem::line>},
}};

// The design comes last and may be missing in the object form; in the array form its place must
// still be filled, as kNone members cannot be left off.
constexpr std::array<Member<UnitInfo>, 6> kUnitInfo{{
    {"index", kRequired, field<&UnitInfo::index>},
    {"kind", kRequired, field<&UnitInfo::kind>},
    {"char_count", kRequired, field<&UnitInfo::char_count>},
    {"body_markdown", kRequired, field<&UnitInfo::body_markdown>},
    {"body_text", kRequired, field<&UnitInfo::body_text>},
    {"design", kNone, field<&UnitInfo::design>},
}};

// The rows go through parse_table_rows_json, which keeps the nesting of rows and cells. n_rows and
// n_cols are stored as read, independent of how many rows and cells follow.
constexpr std::array<Member<TableInfo>, 6> kTableInfo{{
    {"id", kRequired, field<&TableInfo::id>},
    {"unit_index", kRequired, field<&TableInfo::unit_index>},
    {"heading_path", kRequired, field<&TableInfo::heading_path>},
    {"n_rows", kRequired, field<&TableInfo::n_rows>},
    {"n_cols", kRequired, field<&TableInfo::n_cols>},
    {"rows", kRequired, field_with<&TableInfo::rows, parse_table_rows_json>},
}};

// Both spans are required, so a plain cell must state them too; there is no fallback to 1.
constexpr std::array<Member<TableCell>, 3> kTableCell{{
    {"text", kRequired, field<&TableCell::text>},
    {"rowspan", kRequired, field<&TableCell::rowspan>},
    {"colspan", kRequired, field<&TableCell::colspan>},
}};

// The defaults (empty index lists, `derived` false) serve the object form; in
// the array form `ocr`, which has none, still needs every element before it.
constexpr std::array<Member<AssetInfo>, 11> kAssetInfo{{
    {"id", kRequired, field<&AssetInfo::id>},
    {"filename", kRequired, field<&AssetInfo::filename>},
    {"mime_type", kRequired, field<&AssetInfo::mime_type>},
    {"size", kRequired, field<&AssetInfo::size>},
    {"width", kNone, field<&AssetInfo::width>},
    {"height", kNone, field<&AssetInfo::height>},
    {"unit_index", kNone, field_with<&AssetInfo::unit_index, parse_optional_unit_index_json>},
    {"body_unit_indices", kDefault, field_with<&AssetInfo::body_unit_indices, parse_unit_index_list_json>},
    {"note_unit_indices", kDefault, field_with<&AssetInfo::note_unit_indices, parse_unit_index_list_json>},
    {"derived", kDefault, field<&AssetInfo::derived>},
    {"ocr", kNone, field_with<&AssetInfo::ocr, parse_ocr_result_json>},
}};

constexpr std::array<Member<NoteInfo>, 3> kNoteInfo{{
    {"unit_index", kRequired, field<&NoteInfo::unit_index>},
    {"kind", kRequired, field<&NoteInfo::kind>},
    {"text", kRequired, field<&NoteInfo::text>},
}};

// The root of the tables: everything else is reached from here. Assets are read with kAsset, which
// requires a hash, while the agent's asset list uses kAssetInfo, which has no such member.
constexpr std::array<Member<Entry>, 2> kEntry{{
    {"record", kRequired, field_with<&Entry::record, parse_target_record_json>},
    {"assets", kRequired, field_with<&Entry::assets, parse_assets_json>},
}};

// Reads null as no record and anything else as a full record. With kNone in the parent's table, a
// missing key and an explicit null therefore both end as an empty optional.
template <class R, size_t N>
ReadResult<std::optional<R>> read_optional_record(Reader& r, std::string_view name,
                                                  const std::array<Member<R>, N>& members) {
  // The null test has to come first, since read_record would be given a null where it needs a
  // record. When there is no null, the value must still be unread for the call below.
  VOSTREL_ASSIGN_OR_RETURN(const bool is_null, r.read_null_if_present());
  if (is_null) return std::optional<R>();
  VOSTREL_ASSIGN_OR_RETURN(R rec, json::read_record(r, name, members));
  return std::optional<R>(std::move(rec));
}

// --- the OCR status: the one enumeration among the cached members --------------

constexpr std::array<std::pair<std::string_view, OcrStatus>, 3> kOcrStatuses{{
    {"success", OcrStatus::kSuccess},
    {"no_text", OcrStatus::kNoText},
    {"failed", OcrStatus::kFailed},
}};

// The match is exact and depends on case: "failed" gives kFailed, while "Failed" gives nothing and
// leads to the error from unknown_status.
std::optional<OcrStatus> ocr_status_named(std::string_view text) {
  for (const auto& [name, status] : kOcrStatuses)
    if (name == text) return status;
  return std::nullopt;
}

std::string unknown_status(std::string_view text) {
  // Limits how much of the input is quoted in the message. The cut is moved back to a character
  // boundary, so a multi-byte character across the limit is dropped whole and the message stays
  // valid UTF-8 if the text was.
  const size_t n = utf8::floor_boundary(text, Reader::kMaxQuotedBytes);
  std::string shown(text.substr(0, n));
  // The dots appear only when something was cut, so a short name is quoted as it came.
  if (n < text.size()) shown += "...";
  // The names are spelled out here a second time, so a status added to kOcrStatuses has to be
  // added to this message as well.
  return "unknown variant `" + shown + "`, expected one of `success`, `no_text`, `failed`";
}

// A string naming the status, or an object whose only member names it and
// holds null.
ReadResult<void> read_ocr_status(Reader& r, OcrResult& out) {
  // The first character picks the form. Both "failed" and {"failed":null} give kFailed, while a
  // number, an array or a bare null is refused as neither form.
  VOSTREL_ASSIGN_OR_RETURN(const int c, r.peek());
  if (c == '"') {
    VOSTREL_ASSIGN_OR_RETURN(const std::string_view text, r.read_string());
    const auto status = ocr_status_named(text);
    if (!status) return r.failure(unknown_status(text));
    out.status = *status;
    return {};
  }
  if (c != '{') return r.failure("expected value");
  VOSTREL_TRY(r.begin_object());
  Reader::Cursor cursor;
  VOSTREL_ASSIGN_OR_RETURN(const auto name, r.next_member(cursor));
  // An empty object names no status, so {} is an error and not a default.
  if (!name) return r.failure("expected value");
  // The name is resolved before the reader moves on to the value, so nothing here depends on the
  // name staying valid after the next read.
  const auto status = ocr_status_named(*name);
  if (!status) return r.failure(unknown_status(*name));
  // Only null may follow the name: {"failed":1} is refused even though the name is known.
  VOSTREL_ASSIGN_OR_RETURN(const bool is_null, r.read_null_if_present());
  if (!is_null) return r.failure("expected value");
  // Asks for a second member in order to refuse it, as in {"failed":null,"success":null}. The call
  // is needed for correct input too: no other step here takes the reader past the closing brace.
  VOSTREL_ASSIGN_OR_RETURN(const auto more, r.next_member(cursor));
  if (more) return r.failure("expected value");
  // Set only once the whole object has been checked, so a refused value leaves out.status as it
  // was.
  out.status = *status;
  return {};
}

// --- records read only inside their lists --------------------------------------

ReadResult<TableInfo> parse_table_info_json(Reader& r) { return json::read_record(r, "TableInfo", kTableInfo); }
// Reached through parse_table_row_json, once for each cell of a row.
ReadResult<TableCell> parse_table_cell_json(Reader& r) { return json::read_record(r, "TableCell", kTableCell); }
ReadResult<AssetInfo> parse_asset_info_json(Reader& r) { return json::read_record(r, "AssetInfo", kAssetInfo); }
ReadResult<NoteInfo> parse_note_info_json(Reader& r) { return json::read_record(r, "NoteInfo", kNoteInfo); }

// Handles one row. It exists as a function of its own so that parse_table_rows_json can pass it as
// the element reader of the outer list.
ReadResult<std::vector<TableCell>> parse_table_row_json(Reader& r) {
  return json::read_list<TableCell>(r, parse_table_cell_json);
}

// Changes the reader's own error type into the general one, so callers of read_entry need not know
// about ReadResult. The entry itself is moved out, not copied.
Result<Entry> as_result(ReadResult<Entry> e) {
  if (!e.ok()) return unexpected(e.error().to_error());
  return std::move(e).value();
}

}  // namespace

// --- assets, OCR results, target states, diagnostics ---------------------------

ReadResult<std::vector<Asset>> parse_assets_json(Reader& r) { return json::read_list<Asset>(r, parse_asset_json); }
// This reads the full asset kept beside the record; parse_asset_info_json reads the shorter entry
// inside the agent view.
ReadResult<Asset> parse_asset_json(Reader& r) { return json::read_record(r, "Asset", kAsset); }
// Shared by kAsset and kAssetInfo. The status member inside is read by read_ocr_status, so an
// unknown status name fails the whole asset and with it the entry.
ReadResult<std::optional<OcrResult>> parse_ocr_result_json(Reader& r) {
  return read_optional_record(r, "OcrResult", kOcrResult);
}
// The comparator is taken from TargetStateMap so that the map built here has the type of the
// manifest's field. The names are free keys and are not checked against the known targets.
ReadResult<TargetStateMap> parse_targets_json(Reader& r) {
  return json::read_map<TargetState, TargetStateMap::key_compare>(r, parse_target_state_json);
}
ReadResult<TargetState> parse_target_state_json(Reader& r) {
  return json::read_record(r, "TargetState", kTargetState);
}
ReadResult<std::vector<Diagnostic>> parse_diagnostics_json(Reader& r) {
  return json::read_list<Diagnostic>(r, parse_diagnostic_json);
}
ReadResult<Diagnostic> parse_diagnostic_json(Reader& r) { return json::read_record(r, "Diagnostic", kDiagnostic); }

// --- target records, manifests, text and agent outputs -------------------------

ReadResult<TargetRecord> parse_target_record_json(Reader& r) {
  // The manifest is read through parse_manifest_json, and the outputs through their own functions;
  // an error in one of them ends the read, so no half-filled record is returned.
  return json::read_record(r, "TargetRecord", kTargetRecord);
}
ReadResult<Manifest> parse_manifest_json(Reader& r) { return json::read_record(r, "Manifest", kManifest); }
// Null gives an empty optional, which matches what write_target_record puts for a record without a
// text output.
ReadResult<std::optional<TextOutput>> parse_text_output_json(Reader& r) {
  return read_optional_record(r, "TextOutput", kTextOutput);
}
ReadResult<std::optional<AgentOutput>> parse_agent_output_json(Reader& r) {
  return read_optional_record(r, "AgentOutput", kAgentOutput);
}

// --- search documents and the agent view ---------------------------------------

ReadResult<std::vector<SearchDoc>> parse_search_docs_json(Reader& r) {
  return json::read_list<SearchDoc>(r, parse_search_doc_json);
}
ReadResult<SearchDoc> parse_search_doc_json(Reader& r) { return json::read_record(r, "SearchDoc", kSearchDoc); }
// Unlike the agent output around it, the view may not be null: it is read with read_record
// directly, and kAgentOutput requires it.
ReadResult<AgentJson> parse_agent_json(Reader& r) { return json::read_record(r, "AgentJson", kAgentJson); }

// --- embedding chunks, outline items, unit entries -----------------------------

ReadResult<std::vector<EmbeddingChunk>> parse_embedding_chunks_json(Reader& r) {
  // Elements keep the order of the input; the ordinal inside a chunk is read as data and does not
  // decide its place.
  return json::read_list<EmbeddingChunk>(r, parse_embedding_chunk_json);
}
ReadResult<EmbeddingChunk> parse_embedding_chunk_json(Reader& r) {
  return json::read_record(r, "EmbeddingChunk", kEmbeddingChunk);
}
ReadResult<std::vector<OutlineItem>> parse_outline_json(Reader& r) {
  return json::read_list<OutlineItem>(r, parse_outline_item_json);
}
ReadResult<OutlineItem> parse_outline_item_json(Reader& r) {
  return json::read_record(r, "OutlineItem", kOutlineItem);
}
ReadResult<std::vector<UnitInfo>> parse_units_json(Reader& r) {
  return json::read_list<UnitInfo>(r, parse_unit_info_json);
}
ReadResult<UnitInfo> parse_unit_info_json(Reader& r) { return json::read_record(r, "UnitInfo", kUnitInfo); }

// --- agent tables, asset entries, notes ----------------------------------------

ReadResult<std::vector<TableInfo>> parse_tables_json(Reader& r) {
  // A table passes through four more steps: its member table, the list of rows, one row and then
  // each cell. An empty list is a valid result at each list level.
  return json::read_list<TableInfo>(r, parse_table_info_json);
}
// The outer half of the nested list: [[c1,c2],[]] gives two rows, the first with two cells and the
// second with none.
ReadResult<std::vector<std::vector<TableCell>>> parse_table_rows_json(Reader& r) {
  return json::read_list<std::vector<TableCell>>(r, parse_table_row_json);
}
ReadResult<std::vector<AssetInfo>> parse_asset_infos_json(Reader& r) {
  return json::read_list<AssetInfo>(r, parse_asset_info_json);
}
// Wraps the generic value reader in the shape field_with needs, a function that returns the value.
// Null gives an empty optional, the counterpart of the null that write_agent_json puts for an
// asset without a unit.
ReadResult<std::optional<uint64_t>> parse_optional_unit_index_json(Reader& r) {
  std::optional<uint64_t> v;
  VOSTREL_TRY(json::ValueReader<std::optional<uint64_t>>::read(r, v));
  return v;
}
// Used for both index lists of an asset. A missing key does not reach this function, as kDefault
// then leaves the list empty.
ReadResult<std::vector<uint64_t>> parse_unit_index_list_json(Reader& r) {
  std::vector<uint64_t> v;
  VOSTREL_TRY(json::ValueReader<std::vector<uint64_t>>::read(r, v));
  return v;
}
ReadResult<std::vector<NoteInfo>> parse_notes_json(Reader& r) {
  return json::read_list<NoteInfo>(r, parse_note_info_json);
}

// --- cache entries -------------------------------------------------------------

ReadResult<Entry> parse_entry_json(Reader& r) { return json::read_record(r, "Entry", kEntry); }

// Shared by the three read_entry functions, so every kind of source gets the same checks.
ReadResult<Entry> read_entry_json(Reader& r) {
  VOSTREL_ASSIGN_OR_RETURN(Entry e, parse_entry_json(r));
  // Runs after the complete entry, because parse_entry_json reads one value and makes no check of
  // its own on what comes after it.
  VOSTREL_TRY(r.finish());
  return e;
}

Result<Entry> read_entry(int fd) {
  // The source is declared before the reader that refers to it, so it is destroyed after it. The
  // same order matters in the stream version below.
  json::FdSource source(fd);
  Reader r(source);
  return as_result(read_entry_json(r));
}

Result<Entry> read_entry(std::istream& in) {
  json::IstreamSource source(in);
  Reader r(source);
  return as_result(read_entry_json(r));
}

// Reads straight from the given text without a source object, so the text has to stay alive until
// the call returns.
Result<Entry> read_entry_from_string(std::string_view text) {
  Reader r(text);
  return as_result(read_entry_json(r));
}

}  // namespace vostrel
