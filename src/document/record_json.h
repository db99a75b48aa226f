/*
 * Writes records and cache entries as JSON straight into the writer, without building a tree or a
 * full string first. write_entry is the outermost walker; it goes through write_target_record down
 * to the manifest, the text and agent outputs, and the chunk and search lists. Member names and
 * their order match the member tables in record_reader.cc, so a change on one side needs the same
 * change on the other. key() and next() hand back the writer for one value, and a nested object or
 * array must be ended before its parent goes on.
 */
#pragma once
// Record walkers over any json::Writer sink (a buffer, a file, a counter).

#include "document/document_json.h"
#include "document/records.h"

namespace vostrel::recjson {

using docjson::write_assets;
using docjson::write_diagnostics;
using docjson::write_ocr_field;
using docjson::write_opt_string;
using docjson::write_opt_u32;
using docjson::write_string_list;

template <class W>
void write_target_state(W& w, const TargetState& s) {
  json::Object o(w);
  o.key("status").string(s.status);
  write_opt_string(o.key("error"), s.error);
  o.end();
}

template <class W>
void write_manifest(W& w, const Manifest& m) {
  json::Object o(w);
  o.key("schema").string(m.schema);
  o.key("document_id").string(m.document_id);
  o.key("source_path").string(m.source_path);
  o.key("source_hash").string(m.source_hash);
  o.key("options_hash").string(m.options_hash);
  o.key("engine_version").string(m.engine_version);
  o.key("format").string(m.format);
  o.key("file_size").u64(m.file_size);
  o.key("status").string(m.status);
  write_opt_string(o.key("error"), m.error);
  // This object is written by hand, commas included, since its names come from the map. No targets
  // gives {}, and two give {"a":{...},"b":{...}} with one comma, because first is true only on the
  // first pass.
  o.key("targets").put('{');
  bool first = true;
  for (const auto& [name, state] : m.targets) {
    if (!first) w.put(',');
    first = false;
    w.string(name);  // map keys are data: escaped like any text
    w.put(':');
    write_target_state(w, state);
  }
  w.put('}');
  write_opt_string(o.key("property_title"), m.property_title);
  write_opt_string(o.key("property_author"), m.property_author);
  write_opt_string(o.key("property_created"), m.property_created);
  write_opt_string(o.key("property_created_raw"), m.property_created_raw);
  write_opt_string(o.key("inferred_title"), m.inferred_title);
  write_diagnostics(o.key("diagnostics"), m.diagnostics);
  o.end();
}

// The hash and both counts are copied from the record, not worked out from the text here, so
// whoever changes the text must update them too.
template <class W>
void write_text_output(W& w, const TextOutput& t) {
  json::Object o(w);
  o.key("document_id").string(t.document_id);
  o.key("source_path").string(t.source_path);
  o.key("text").string(t.text);
  o.key("markdown").string(t.markdown);
  o.key("text_blake3").string(t.text_blake3);
  o.key("char_count").u64(t.char_count);
  o.key("word_count").u64(t.word_count);
  o.end();
}

// An empty list gives [], so the key written before the call still gets a value.
template <class W>
void write_u64_list(W& w, const std::vector<uint64_t>& list) {
  json::Array a(w);
  for (uint64_t v : list) a.next().u64(v);
  a.end();
}

template <class W>
void write_agent_json(W& w, const AgentJson& a) {
  json::Object o(w);
  o.key("document_id").string(a.document_id);
  o.key("source_path").string(a.source_path);
  o.key("format").string(a.format);
  {
    // Each array lives in its own braces and is ended before the next key is written; the scope
    // also lets the name l be used again.
    json::Array l(o.key("outline"));
    for (const OutlineItem& it : a.outline) {
      json::Object io(l.next());
      io.key("level").u64(it.level);
      io.key("title").string(it.title);
      io.key("line").u64(it.line);
      io.end();
    }
    l.end();
  }
  {
    json::Array l(o.key("units"));
    for (const UnitInfo& u : a.units) {
      json::Object uo(l.next());
      uo.key("index").u64(u.index);
      uo.key("kind").string(u.kind);
      uo.key("char_count").u64(u.char_count);
      uo.key("body_markdown").string(u.body_markdown);
      uo.key("body_text").string(u.body_text);
      // A unit without a design gets no key at all rather than null. kUnitInfo marks the member
      // kNone, so the reader accepts the gap.
      if (u.design) uo.key("design").value(*u.design);
      uo.end();
    }
    l.end();
  }
  {
    json::Array l(o.key("tables"));
    for (const TableInfo& t : a.tables) {
      json::Object to(l.next());
      to.key("id").string(t.id);
      to.key("unit_index").u64(t.unit_index);
      write_string_list(to.key("heading_path"), t.heading_path);
      to.key("n_rows").u64(t.n_rows);
      to.key("n_cols").u64(t.n_cols);
      // Rows are arrays of cell objects, so a table of one row and two cells gives
      // [[{...},{...}]]. A row without cells still gives [], which keeps the positions of the rows
      // after it.
      json::Array rows(to.key("rows"));
      for (const auto& row : t.rows) {
        json::Array cells(rows.next());
        for (const TableCell& c : row) {
          json::Object co(cells.next());
          co.key("text").string(c.text);
          co.key("rowspan").u64(c.rowspan);
          co.key("colspan").u64(c.colspan);
          co.end();
        }
        cells.end();
      }
      rows.end();
      to.end();
    }
    l.end();
  }
  {
    json::Array l(o.key("assets"));
    for (const AssetInfo& x : a.assets) {
      json::Object ao(l.next());
      ao.key("id").string(x.id);
      ao.key("filename").string(x.filename);
      ao.key("mime_type").string(x.mime_type);
      ao.key("size").u64(x.size);
      write_opt_u32(ao.key("width"), x.width);
      write_opt_u32(ao.key("height"), x.height);
      // The key is written in both cases, with null for an asset that has no unit. A 0 would not
      // do, as it could not be told from a stored index 0.
      if (x.unit_index) ao.key("unit_index").u64(*x.unit_index); else ao.key("unit_index").null();
      write_u64_list(ao.key("body_unit_indices"), x.body_unit_indices);
      write_u64_list(ao.key("note_unit_indices"), x.note_unit_indices);
      ao.key("derived").boolean(x.derived);
      // The helper gets the writer itself and not the result of ao.key(), so the key and the comma
      // before it are its task. Without an OCR result nothing is written.
      if (x.ocr) write_ocr_field(w, *x.ocr);
      ao.end();
    }
    l.end();
  }
  {
    json::Array l(o.key("notes"));
    for (const NoteInfo& n : a.notes) {
      json::Object no(l.next());
      no.key("unit_index").u64(n.unit_index);
      no.key("kind").string(n.kind);
      no.key("text").string(n.text);
      no.end();
    }
    l.end();
  }
  write_string_list(o.key("capabilities"), a.capabilities);
  // As with the units, a missing design leaves the key out, and kAgentJson reads that as none.
  if (a.design) o.key("design").value(*a.design);
  o.end();
}

// The agent view sits one level deeper, so in a full record its tables are found under agent,
// agent, tables. The document id and source path are written at both levels, and kAgentOutput and
// kAgentJson each require them.
template <class W>
void write_agent_output(W& w, const AgentOutput& a) {
  json::Object o(w);
  o.key("document_id").string(a.document_id);
  o.key("source_path").string(a.source_path);
  o.key("markdown").string(a.markdown);
  write_agent_json(o.key("agent"), a.agent);
  o.end();
}

template <class W>
void write_embedding_chunk(W& w, const EmbeddingChunk& c) {
  json::Object o(w);
  o.key("id").string(c.id);
  o.key("document_id").string(c.document_id);
  o.key("source_path").string(c.source_path);
  o.key("format").string(c.format);
  o.key("ordinal").u64(c.ordinal);
  o.key("unit_kind").string(c.unit_kind);
  o.key("unit_index").u64(c.unit_index);
  o.key("kind").string(c.kind);
  write_string_list(o.key("heading_path"), c.heading_path);
  o.key("heading_source").string(c.heading_source);
  // The value comes from embedded(), not directly from the embed_text field. The reader stores
  // this string in embed_text, so after a round trip the field holds what embedded() returned.
  o.key("embed_text").string(c.embedded());
  o.key("text").string(c.text);
  o.key("est_tokens").u64(c.est_tokens);
  o.key("char_count").u64(c.char_count);
  o.key("content_hash").string(c.content_hash);
  write_string_list(o.key("block_ids"), c.block_ids);
  write_string_list(o.key("asset_ids"), c.asset_ids);
  o.end();
}

template <class W>
void write_search_doc(W& w, const SearchDoc& s) {
  json::Object o(w);
  o.key("id").string(s.id);
  o.key("document_id").string(s.document_id);
  o.key("source_path").string(s.source_path);
  o.key("file_name").string(s.file_name);
  o.key("format").string(s.format);
  o.key("file_size").u64(s.file_size);
  o.key("ordinal").u64(s.ordinal);
  o.key("unit_kind").string(s.unit_kind);
  o.key("unit_index").u64(s.unit_index);
  o.key("kind").string(s.kind);
  write_opt_string(o.key("title"), s.title);
  o.key("heading").string(s.heading);
  write_string_list(o.key("heading_path"), s.heading_path);
  o.key("text").string(s.text);
  write_opt_string(o.key("property_title"), s.property_title);
  write_opt_string(o.key("property_author"), s.property_author);
  write_opt_string(o.key("property_created"), s.property_created);
  // Written as a signed number, unlike the counts above. A missing timestamp becomes null, since 0
  // would read back as a real value.
  if (s.created_ts) o.key("created_ts").i64(*s.created_ts); else o.key("created_ts").null();
  o.key("content_hash").string(s.content_hash);
  o.end();
}

template <class W>
void write_target_record(W& w, const TargetRecord& r) {
  json::Object o(w);
  write_manifest(o.key("manifest"), r.manifest);
  // Text and agent are single outputs, so an absent one becomes null. Embedding and search are
  // lists, where nothing to write gives []; both keys must appear, because kTargetRecord marks
  // them required.
  if (r.text) write_text_output(o.key("text"), *r.text); else o.key("text").null();
  if (r.agent) write_agent_output(o.key("agent"), *r.agent); else o.key("agent").null();
  {
    json::Array a(o.key("embedding"));
    for (const EmbeddingChunk& c : r.embedding) write_embedding_chunk(a.next(), c);
    a.end();
  }
  {
    json::Array a(o.key("search"));
    for (const SearchDoc& s : r.search) write_search_doc(a.next(), s);
    a.end();
  }
  o.end();
}

// Gives {"record":{...},"assets":[...]}, the value read_entry_json takes back. kEntry requires
// both keys, so assets has to be written even when there are none.
template <class W>
void write_entry(W& w, const Entry& e) {
  json::Object o(w);
  write_target_record(o.key("record"), e.record);
  write_assets(o.key("assets"), e.assets);
  o.end();
}

}  // namespace vostrel::recjson
