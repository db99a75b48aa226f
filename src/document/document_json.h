/*
 * Writes the document model as compact JSON through small template functions that append to a
 * writer, the larger ones made of calls to the smaller. write_document goes down through units to
 * block lists, where walk_blocks drives BlockJsonVisitor and paired enter and leave calls print
 * the two halves of a block, row or cell. finalize.cc hashes what write_block prints, so a change
 * to a block's keys, their order or its nulls changes content hashes as well as records. An absent
 * optional is either null or left out, settled member by member.
 */
#pragma once
// The compact JSON form of the document model. The same walkers feed the
// length counter, the block hasher and text writers (util/json_writer.h).

#include "document/block_walk.h"
#include "document/document.h"
#include "util/json_writer.h"

namespace vostrel::docjson {

// Absent becomes null, while a present but empty string stays "", so a reader can tell the two
// apart.
template <class W>
void write_opt_string(W& w, const std::optional<std::string>& s) {
  if (s) w.string(*s); else w.null();
}

// value() is empty for no name as well as for an empty one, so the test on `s` is what keeps null
// and "" apart.
template <class W>
void write_opt_string(W& w, const SpaceName& s) {
  if (s) w.string(s.value()); else w.null();
}

template <class W>
void write_opt_u32(W& w, const std::optional<uint32_t>& v) {
  if (v) w.u64(*v); else w.null();
}

template <class W>
void write_string_list(W& w, const std::vector<std::string>& list) {
  json::Array a(w);
  for (const auto& s : list) a.next().string(s);
  a.end();
}

template <class W>
void write_inline(W& w, const Inline& in) {
  json::Object o(w);
  o.key("kind").string(in.kind);
  o.key("text").string(in.text);
  write_opt_string(o.key("asset_id"), in.asset_id);
  write_opt_string(o.key("target"), in.target);
  write_opt_u32(o.key("width"), in.width);
  write_opt_u32(o.key("height"), in.height);
  o.end();
}

// Emits blocks through the iterative walk.
template <class W>
struct BlockJsonVisitor {
  W& w;

  // `position` counts from 1 within its list, so the first block gets no comma before it. The
  // object and its "rows" array are left open here; leave_block closes both once the cells are
  // written.
  void enter_block(const Block& b, size_t position) {
    if (position > 1) w.put(',');
    // Keys go in as ready text with their own commas, because the object stays open across several
    // visitor calls and a json::Object local to one call could not span them.
    w.raw("{\"id\":");
    w.string(b.id);
    w.raw(",\"content_hash\":");
    w.string(b.content_hash);
    w.raw(",\"kind\":");
    w.string(b.kind);
    w.raw(",\"text\":");
    w.string(b.text);
    w.raw(",\"heading_level\":");
    w.u64(b.heading_level);
    w.raw(",\"inlines\":");
    // Inlines hold no blocks, so this list can be written and closed within the call.
    json::Array a(w);
    for (const Inline& in : b.inlines) write_inline(a.next(), in);
    a.end();
    w.raw(",\"rows\":[");
  }
  void enter_row(size_t row) {
    if (row > 1) w.put(',');
    w.put('[');
  }
  // A first cell with text "a" and no blocks gives {"text":"a","rowspan":1,"colspan":1,"blocks":[
  // here and ]} in leave_cell.
  void enter_cell(const BlockCell& c, size_t, size_t col) {
    if (col > 1) w.put(',');
    w.raw("{\"text\":");
    w.string(c.text);
    w.raw(",\"rowspan\":");
    w.u64(c.rowspan);
    w.raw(",\"colspan\":");
    w.u64(c.colspan);
    w.raw(",\"blocks\":[");
  }
  void leave_cell(const BlockCell&) { w.raw("]}"); }
  void leave_row(size_t) { w.put(']'); }
  // The leading ] ends "rows", so a block with neither rows nor a box reads "rows":[],"bbox":null.
  void leave_block(const Block& b) {
    w.raw("],\"bbox\":");
    if (b.bbox) {
      json::Array a(w);
      for (float f : *b.bbox) a.next().f32(f);
      a.end();
    } else {
      w.null();
    }
    w.raw(",\"coordinate_space\":");
    write_opt_string(w, b.coordinate_space);
    w.put('}');
  }
};

template <class W>
void write_block_list(W& w, const std::vector<Block>& blocks) {
  w.put('[');
  BlockJsonVisitor<W> v{w};
  walk_blocks(blocks, v);
  w.put(']');
}

// One block alone (the content hash input).
template <class W>
void write_block(W& w, const Block& block) {
  // walk_blocks takes a list, so the outer block's rows are stepped through here and just the
  // blocks inside its cells go to the walk. The calls must stay paired and count from 1, or commas
  // and brackets come out wrong.
  BlockJsonVisitor<W> v{w};
  v.enter_block(block, 1);
  for (size_t r = 0; r < block.rows.size(); ++r) {
    v.enter_row(r + 1);
    const auto& row = block.rows[r];
    for (size_t c = 0; c < row.size(); ++c) {
      v.enter_cell(row[c], r + 1, c + 1);
      walk_blocks(row[c].blocks, v);
      v.leave_cell(row[c]);
    }
    v.leave_row(r + 1);
  }
  v.leave_block(block);
}

// `error` and the token counts are left out when absent, where write_opt_u32 would give null;
// elapsed_ms is written even at 0.
template <class W>
void write_ocr_result(W& w, const OcrResult& r) {
  json::Object o(w);
  o.key("status").string(to_string(r.status));
  o.key("text").string(r.text);
  if (r.error) o.key("error").string(*r.error);
  o.key("elapsed_ms").u64(r.elapsed_ms);
  if (r.input_tokens) o.key("input_tokens").u64(*r.input_tokens);
  if (r.output_tokens) o.key("output_tokens").u64(*r.output_tokens);
  o.end();
}

// The `ocr` member (a comma, the name and the object) of an asset object.
template <class W>
void write_ocr_field(W& w, const OcrResult& r) {
  // The comma is fixed text, so this fits only where the asset object already has a member;
  // write_asset calls it after "derived".
  w.raw(",\"ocr\":");
  write_ocr_result(w, r);
}

template <class W>
void write_asset(W& w, const Asset& a) {
  json::Object o(w);
  o.key("id").string(a.id);
  o.key("hash").string(a.hash);
  o.key("filename").string(a.filename);
  o.key("mime_type").string(a.mime_type);
  o.key("size").u64(a.size);
  write_opt_u32(o.key("width"), a.width);
  write_opt_u32(o.key("height"), a.height);
  o.key("derived").boolean(a.derived);
  if (a.ocr) write_ocr_field(w, *a.ocr);
  o.end();
}

template <class W>
void write_diagnostic(W& w, const Diagnostic& d) {
  json::Object o(w);
  o.key("code").string(d.code);
  write_opt_string(o.key("location"), d.location);
  o.end();
}

template <class W>
void write_diagnostics(W& w, const std::vector<Diagnostic>& list) {
  json::Array a(w);
  for (const auto& d : list) write_diagnostic(a.next(), d);
  a.end();
}

template <class W>
void write_assets(W& w, const std::vector<Asset>& list) {
  json::Array a(w);
  for (const auto& x : list) write_asset(a.next(), x);
  a.end();
}

template <class W>
void write_unit(W& w, const Unit& u) {
  json::Object o(w);
  o.key("id").string(u.id);
  o.key("kind").string(u.kind);
  o.key("index").u64(u.index);
  write_block_list(o.key("blocks"), u.blocks);
  write_block_list(o.key("notes"), u.notes);
  if (u.design) o.key("design").value(*u.design);
  o.key("markdown").string(u.markdown);
  o.key("plain_text").string(u.plain_text);
  o.end();
}

// joined_size is not written: a document whose texts were counted shows plain_text and markdown as
// the empty strings it holds.
template <class W>
void write_document(W& w, const Document& d) {
  json::Object o(w);
  o.key("schema_version").u64(d.schema_version);
  o.key("engine_version").string(d.engine_version);
  o.key("source_path").string(d.source_path);
  o.key("source_hash").string(d.source_hash);
  o.key("options_hash").string(d.options_hash);
  o.key("format").string(d.format);
  o.key("status").string(d.status);
  o.key("parser").string(d.parser);
  o.key("plain_text").string(d.plain_text);
  o.key("has_text").boolean(d.has_text);
  o.key("has_images").boolean(d.has_images);
  o.key("markdown").string(d.markdown);
  // No metadata gives a single null. Metadata with just a title gives an object with all three
  // keys, author and created being null. An absent design, below, has no key at all.
  if (d.metadata) {
    json::Object m(o.key("metadata"));
    write_opt_string(m.key("title"), d.metadata->title);
    write_opt_string(m.key("author"), d.metadata->author);
    write_opt_string(m.key("created"), d.metadata->created);
    m.end();
  } else {
    o.key("metadata").null();
  }
  if (d.design) o.key("design").value(*d.design);
  write_string_list(o.key("capabilities"), d.capabilities);
  {
    json::Array a(o.key("units"));
    for (const Unit& u : d.units) write_unit(a.next(), u);
    a.end();
  }
  write_assets(o.key("assets"), d.assets);
  write_diagnostics(o.key("diagnostics"), d.diagnostics);
  o.end();
}

// The compact JSON text of anything with a writer above (tests, tools).
template <class T, class F>
std::string to_json_text(const T& value, F write) {
  // `write` is called with the writer and the value. A template such as write_unit can't be passed
  // by name alone, since F could not be deduced from it; a lambda that calls it can.
  std::string out;
  json::StringSink sink{out};
  json::Writer<json::StringSink> w(sink);
  write(w, value);
  return out;
}

}  // namespace vostrel::docjson
