#pragma once
// The result records produced for one document, and their per-target outcomes
// before they become a TargetRecord.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "document/document.h"
#include "document/options.h"
#include "util/json_value.h"

namespace vostrel {

inline constexpr std::string_view kRecordSchema = "vostrel.output/1";

struct TargetState {
  std::string status;  // "success" or "failed"
  std::optional<std::string> error;

  friend bool operator==(const TargetState&, const TargetState&) = default;
};

struct Manifest {
  std::string schema{kRecordSchema};
  std::string document_id;
  std::string source_path;
  std::string source_hash;
  std::string options_hash;
  std::string engine_version{kEngineVersion};
  std::string format;
  uint64_t file_size = 0;
  std::string status;
  std::optional<std::string> error;
  // Ordered by name in byte order: agent, embedding, search, text.
  std::map<std::string, TargetState, std::less<>> targets;
  std::optional<std::string> property_title;
  std::optional<std::string> property_author;
  std::optional<std::string> property_created;
  std::optional<std::string> property_created_raw;
  std::optional<std::string> inferred_title;
  std::vector<Diagnostic> diagnostics;

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

struct TextOutput {
  std::string document_id;
  std::string source_path;
  std::string text;
  std::string markdown;
  std::string text_blake3;
  uint64_t char_count = 0;
  uint32_t word_count = 0;

  friend bool operator==(const TextOutput&, const TextOutput&) = default;
};

struct OutlineItem {
  uint8_t level = 0;
  std::string title;
  uint64_t line = 0;

  friend bool operator==(const OutlineItem&, const OutlineItem&) = default;
};

struct UnitInfo {
  uint64_t index = 0;
  std::string kind;
  uint64_t char_count = 0;
  std::string body_markdown;
  std::string body_text;
  std::optional<json::Value> design;

  friend bool operator==(const UnitInfo&, const UnitInfo&) = default;
};

struct TableCell {
  std::string text;
  uint32_t rowspan = 1;
  uint32_t colspan = 1;

  friend bool operator==(const TableCell&, const TableCell&) = default;
};

struct TableInfo {
  std::string id;
  uint64_t unit_index = 0;
  std::vector<std::string> heading_path;
  uint64_t n_rows = 0;
  uint64_t n_cols = 0;
  std::vector<std::vector<TableCell>> rows;

  friend bool operator==(const TableInfo&, const TableInfo&) = default;
};

struct AssetInfo {
  std::string id;
  std::string filename;
  std::string mime_type;
  uint64_t size = 0;
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
  std::optional<uint64_t> unit_index;
  std::vector<uint64_t> body_unit_indices;
  std::vector<uint64_t> note_unit_indices;
  bool derived = false;
  std::optional<OcrResult> ocr;

  friend bool operator==(const AssetInfo&, const AssetInfo&) = default;
};

struct NoteInfo {
  uint64_t unit_index = 0;
  std::string kind;
  std::string text;

  friend bool operator==(const NoteInfo&, const NoteInfo&) = default;
};

struct AgentJson {
  std::string document_id;
  std::string source_path;
  std::string format;
  std::vector<OutlineItem> outline;
  std::vector<UnitInfo> units;
  std::vector<TableInfo> tables;
  std::vector<AssetInfo> assets;
  std::vector<NoteInfo> notes;
  std::vector<std::string> capabilities;
  std::optional<json::Value> design;

  friend bool operator==(const AgentJson&, const AgentJson&) = default;
};

struct AgentOutput {
  std::string document_id;
  std::string source_path;
  std::string markdown;
  AgentJson agent;
  // The document's assets with their bytes; in memory only, never in this record's JSON.
  std::vector<Asset> assets;

  friend bool operator==(const AgentOutput&, const AgentOutput&) = default;
};

struct EmbeddingChunk {
  std::string id;
  std::string document_id;
  std::string source_path;
  std::string format;
  uint64_t ordinal = 0;
  std::string unit_kind;
  uint64_t unit_index = 0;
  std::string kind;
  std::vector<std::string> heading_path;
  std::string heading_source;
  // Read with embedded(): left empty when `embeds_text` says the text is embedded as it is.
  std::string embed_text;
  std::string text;
  uint64_t est_tokens = 0;
  uint64_t char_count = 0;
  std::string content_hash;
  std::vector<std::string> block_ids;
  std::vector<std::string> asset_ids;
  // Set where no prefix was added, so a long document does not hold every chunk's text twice.
  bool embeds_text = false;

  std::string_view embedded() const { return embeds_text ? std::string_view(text) : embed_text; }

  // Equal by what is written, however the embedded text is held.
  friend bool operator==(const EmbeddingChunk& a, const EmbeddingChunk& b) {
    return a.id == b.id && a.document_id == b.document_id && a.source_path == b.source_path &&
           a.format == b.format && a.ordinal == b.ordinal && a.unit_kind == b.unit_kind &&
           a.unit_index == b.unit_index && a.kind == b.kind && a.heading_path == b.heading_path &&
           a.heading_source == b.heading_source && a.embedded() == b.embedded() &&
           a.text == b.text && a.est_tokens == b.est_tokens && a.char_count == b.char_count &&
           a.content_hash == b.content_hash && a.block_ids == b.block_ids &&
           a.asset_ids == b.asset_ids;
  }
};

struct SearchDoc {
  std::string id;
  std::string document_id;
  std::string source_path;
  std::string file_name;
  std::string format;
  uint64_t file_size = 0;
  uint64_t ordinal = 0;
  std::string unit_kind;
  uint64_t unit_index = 0;
  std::string kind;
  std::optional<std::string> title;
  std::string heading;
  std::vector<std::string> heading_path;
  std::string text;
  std::optional<std::string> property_title;
  std::optional<std::string> property_author;
  std::optional<std::string> property_created;
  std::optional<int64_t> created_ts;
  std::string content_hash;

  friend bool operator==(const SearchDoc&, const SearchDoc&) = default;
};

struct TargetRecord {
  Manifest manifest;
  std::optional<TextOutput> text;
  std::optional<AgentOutput> agent;
  std::vector<EmbeddingChunk> embedding;
  std::vector<SearchDoc> search;

  friend bool operator==(const TargetRecord&, const TargetRecord&) = default;
};

// A disk-cache entry: the record and the assets its agent output carries.
struct Entry {
  TargetRecord record;
  std::vector<Asset> assets;

  friend bool operator==(const Entry&, const Entry&) = default;
};

// The outcome of one target: not requested, failed with a text, or built.
struct NotRequested {
  friend bool operator==(NotRequested, NotRequested) = default;
};
struct TargetFailed {
  std::string error;
  friend bool operator==(const TargetFailed&, const TargetFailed&) = default;
};
template <class T>
using TargetOutcome = std::variant<NotRequested, TargetFailed, T>;

struct TargetOutputs {
  Manifest manifest;
  TargetOutcome<TextOutput> text;
  TargetOutcome<AgentOutput> agent;
  TargetOutcome<std::vector<EmbeddingChunk>> embedding;
  TargetOutcome<std::vector<SearchDoc>> search;
  // The JSON bytes of the output content an OutputSpill took and the
  // outputs above no longer hold; still part of the record's size.
  uint64_t spilled_json_bytes = 0;
};

// Takes outputs as soon as they are built, for a caller that writes each to
// its own file: the builder then lets the content go instead of holding every
// output of a long document at once. True when it took the output; the
// built outcome stays, emptied: the text output without its text and
// Markdown, a list without items.
class OutputSpill {
 public:
  virtual ~OutputSpill() = default;
  virtual bool take_text(const TextOutput& text) = 0;
  // The text output's plain text, written as `produce` builds it and hands
  // it to the writer it is given, piece by piece, so the whole text is never
  // held; take_text then takes the rest (the Markdown and the counts) of
  // that output. A spill that declines returns false without calling
  // `produce`, which does not throw.
  using TextPieces = std::function<void(std::string_view)>;
  virtual bool take_plain_text(const std::function<void(const TextPieces&)>&) { return false; }
  // The Markdown the same way, after the plain text.
  virtual bool take_markdown(const std::function<void(const TextPieces&)>&) { return false; }
  virtual bool take_embedding(const std::vector<EmbeddingChunk>& chunks) = 0;
  virtual bool take_search(const std::vector<SearchDoc>& docs) = 0;
  // A list written as `produce` makes it and hands each item to the writer
  // it is given, so the list is never held whole. `produce` does not throw.
  // A spill that declines returns false without calling it; once it has,
  // the list is its own, written or (false) failed.
  template <class T>
  using Items = std::function<void(const std::function<void(const T&)>&)>;
  virtual bool take_embedding_items(const Items<EmbeddingChunk>&) { return false; }
  virtual bool take_search_items(const Items<SearchDoc>&) { return false; }
};

// Built outcomes become present outputs; failed and not-requested ones absent
// (or empty lists). The manifest carries the error texts.
TargetRecord to_target_record(TargetOutputs outputs);

// --- writers and exact length counters ---------------------------------------
// Each `*_json` returns the compact JSON text; each `*_json_len` adds exactly
// that many bytes to `total`, saturating at 2^64 - 1, without building it.

std::string manifest_json(const Manifest& m);
std::string target_record_json(const TargetRecord& r);
std::string text_output_json(const TextOutput& t);
std::string agent_output_json(const AgentOutput& a);
std::string agent_json(const AgentJson& a);
std::string embedding_chunk_json(const EmbeddingChunk& c);
std::string search_doc_json(const SearchDoc& s);
std::string asset_json(const Asset& a);
std::string entry_json(const Entry& e);

void target_record_json_len(const TargetRecord& r, uint64_t& total);
void manifest_json_len(const Manifest& m, uint64_t& total);
void text_output_json_len(const TextOutput& t, uint64_t& total);
void agent_output_json_len(const AgentOutput& a, uint64_t& total);
void embedding_chunk_json_len(const EmbeddingChunk& c, uint64_t& total);
void search_doc_json_len(const SearchDoc& s, uint64_t& total);
void asset_json_len(const Asset& a, uint64_t& total);
void entry_json_len(const Entry& e, uint64_t& total);
// The `ocr` member, plus one for the comma before it when `after_first`.
void ocr_field_json_len(const OcrResult& r, uint64_t& total, bool after_first = true);

// Bytes the finished record will hold in memory: its JSON length plus the
// bytes of the assets its agent output carries.
uint64_t record_held_bytes(const TargetOutputs& outputs);
uint64_t record_held_bytes(const TargetRecord& record);

}  // namespace vostrel
