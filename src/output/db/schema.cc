/*
 * Turns one processed document into the column values of its two tables, with the digests that
 * show whether a stored row is out of date. document_rows builds the rows, moving long texts out
 * of the record, then replaces unstorable bytes, and only then hashes and measures, so digests and
 * sizes describe the values as stored. The value lists are positional: they must match
 * kDocumentColumns and kChunkColumns in order and number. storable_text and source_key let a
 * lookup form the same text and key as the writer.
 */
#include "output/db/schema.h"

#include <algorithm>
#include <limits>

#include "util/blake3.h"
#include "util/checked_math.h"
#include "util/json_writer.h"
#include "util/utf8.h"

namespace vostrel::output {
namespace {

int64_t to_i64(uint64_t v) {
  return v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                          : static_cast<int64_t>(v);
}

DbValue text_or_null(const std::optional<std::string>& s) {
  if (!s) return std::monostate{};
  return *s;
}

std::string json_text_array(const std::vector<std::string>& items) {
  std::string out;
  json::StringSink sink{out};
  json::Writer<json::StringSink> w(sink);
  w.put('[');
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) w.put(',');
    w.string(items[i]);
  }
  w.put(']');
  return out;
}

// PostgreSQL text cannot hold NUL and the servers refuse text that is not
// UTF-8, which would fail a whole batch for one document: such bytes become
// U+FFFD, in every database alike. The JSON columns are escaped already.
void make_storable(DbValue& v) {
  auto* s = std::get_if<std::string>(&v);
  if (!s) return;
  // NUL is well-formed UTF-8, so the validity check alone would let it pass; it needs its own test
  // and the loop below.
  const bool has_nul = s->find('\0') != std::string::npos;
  if (!has_nul && utf8::is_valid(*s)) return;
  utf8::make_valid(*s);
  if (!has_nul) return;
  std::string out;
  // Each NUL grows from one byte to three, so "a", NUL, "b" goes from 3 bytes to 5. The 16 spare
  // bytes cover eight NULs before the string has to grow again.
  out.reserve(s->size() + 16);
  for (char c : *s) {
    if (c == '\0') {
      out += "\xEF\xBF\xBD";
    } else {
      out += c;
    }
  }
  *s = std::move(out);
}

uint64_t value_bytes(const DbValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return s->size();
  return 8;
}

// Length-prefixed, so that moving bytes between values changes the digest.
void hash_values(Blake3Hasher& h, const std::vector<DbValue>& values) {
  for (const DbValue& v : values) {
    // The tag is the variant's index, so reordering the alternatives of DbValue changes the
    // digests, and upsert would then rewrite rows whose data is the same. A null adds its tag
    // alone, while an empty text adds a tag and a zero length, so the two hash differently.
    const uint8_t tag = static_cast<uint8_t>(v.index());
    h.update(&tag, 1);
    if (const auto* s = std::get_if<std::string>(&v)) {
      const uint64_t n = s->size();
      h.update(&n, sizeof n);
      h.update(*s);
    } else if (const auto* i = std::get_if<int64_t>(&v)) {
      h.update(i, sizeof *i);
    }
  }
}

// The record's JSON is taken first; its long texts are then moved out.
std::vector<DbValue> embedding_row(const std::string& key, EmbeddingChunk& c) {
  std::string json = embedding_chunk_json(c);
  // Must run before c.text is moved out below: with embeds_text set, the row holds that text in
  // two columns and needs a copy; otherwise embed_text has its own content and can be moved.
  std::string embed = c.embeds_text ? c.text : std::move(c.embed_text);
  return {key,
          std::string("embedding"),
          to_i64(c.ordinal),
          c.id,
          c.document_id,
          c.source_path,
          c.unit_kind,
          to_i64(c.unit_index),
          c.kind,
          json_text_array(c.heading_path),
          std::monostate{},
          std::monostate{},
          std::move(c.text),
          std::move(embed),
          to_i64(c.est_tokens),
          to_i64(c.char_count),
          c.content_hash,
          std::move(json)};
}

// Fills the same 18 columns as embedding_row, so both kinds of row can share one INSERT. Since the
// purpose is part of the primary key, a search record and an embedding chunk of one document may
// have the same ordinal.
std::vector<DbValue> search_row(const std::string& key, SearchDoc& s) {
  std::string json = search_doc_json(s);
  return {key,
          std::string("search"),
          to_i64(s.ordinal),
          s.id,
          s.document_id,
          s.source_path,
          s.unit_kind,
          to_i64(s.unit_index),
          s.kind,
          json_text_array(s.heading_path),
          s.heading,
          text_or_null(s.title),
          std::move(s.text),
          std::monostate{},
          std::monostate{},
          std::monostate{},
          s.content_hash,
          std::move(json)};
}

}  // namespace

// Goes through make_storable, so a text compared with a stored column gets exactly the replacement
// that the column got.
std::string storable_text(std::string_view text) {
  DbValue v{std::string(text)};
  make_storable(v);
  return std::get<std::string>(std::move(v));
}

// Hashes the path as given, before any replacement: two paths that differ only in ill-formed bytes
// keep separate keys even where their stored source_path is the same.
std::string source_key(std::string_view path) { return blake3_hex(path); }

DocumentRows document_rows(TargetRecord record) {
  const Manifest& m = record.manifest;
  DocumentRows rows;
  rows.source_key = source_key(m.source_path);
  // This member keeps the raw path, while the source_path column gets its unstorable bytes
  // replaced further down.
  rows.source_path = m.source_path;
  rows.failed = m.status == "failed";
  const size_t slash = m.source_path.rfind('/');
  // "docs/a.txt" gives "a.txt"; a path without a slash is its own file name.
  const std::string file_name = slash == std::string::npos ? m.source_path : m.source_path.substr(slash + 1);
  const std::optional<std::string>& title = m.property_title ? m.property_title : m.inferred_title;
  TextOutput* text = record.text ? &*record.text : nullptr;
  AgentOutput* agent = record.agent ? &*record.agent : nullptr;
  std::optional<std::string> agent_text;
  if (agent) agent_text = agent_json(agent->agent);

  rows.document = {rows.source_key,
                   m.source_path,
                   m.document_id,
                   file_name,
                   m.format,
                   to_i64(m.file_size),
                   m.status,
                   text_or_null(m.error),
                   m.source_hash,
                   m.options_hash,
                   m.engine_version,
                   text ? text->text_blake3 : std::string(),
                   std::string(),  // record_hash, below
                   text_or_null(title),
                   text_or_null(m.property_author),
                   text_or_null(m.property_created),
                   text ? DbValue(to_i64(text->char_count)) : DbValue(),
                   text ? DbValue(static_cast<int64_t>(text->word_count)) : DbValue(),
                   text ? DbValue(std::move(text->text)) : DbValue(),
                   text ? DbValue(std::move(text->markdown)) : DbValue(),
                   agent ? DbValue(std::move(agent->markdown)) : DbValue(),
                   agent_text ? DbValue(std::move(*agent_text)) : DbValue(),
                   manifest_json(m),
                   to_i64(record.embedding.size()),
                   to_i64(record.search.size())};
  rows.chunks.reserve(record.embedding.size() + record.search.size());
  for (EmbeddingChunk& c : record.embedding) rows.chunks.push_back(embedding_row(rows.source_key, c));
  for (SearchDoc& s : record.search) rows.chunks.push_back(search_row(rows.source_key, s));

  for (DbValue& v : rows.document) make_storable(v);
  for (auto& chunk : rows.chunks) {
    for (DbValue& v : chunk) make_storable(v);
  }

  // The record_hash column is still a placeholder here and is filled in after the digest is final,
  // so the hash never depends on itself. It covers the chunks too: a change in one chunk alone is
  // enough for upsert to rewrite the document.
  Blake3Hasher hasher;
  hash_values(hasher, rows.document);
  for (const auto& chunk : rows.chunks) hash_values(hasher, chunk);
  rows.record_hash = hasher.finalize_hex();
  rows.document[kDocumentRecordHashColumn] = rows.record_hash;
  rows.output_hash = std::get<std::string>(rows.document[kDocumentOutputHashColumn]);

  // Counts text by its length and any other value, null included, as 8 bytes. The sums saturate,
  // so a huge record cannot wrap round to a small size.
  const auto row_bytes = [](const std::vector<DbValue>& row) {
    uint64_t n = 0;
    for (const DbValue& v : row) n = saturating_add(n, value_bytes(v));
    return n;
  };
  rows.bytes = rows.largest_row_bytes = row_bytes(rows.document);
  for (const auto& chunk : rows.chunks) {
    const uint64_t n = row_bytes(chunk);
    rows.bytes = saturating_add(rows.bytes, n);
    rows.largest_row_bytes = std::max(rows.largest_row_bytes, n);
  }
  return rows;
}

TableNames table_names(std::string_view documents) {
  return TableNames{std::string(documents), std::string(documents) + "_chunks"};
}

}  // namespace vostrel::output
