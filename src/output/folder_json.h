#pragma once
// The pretty JSON of a document folder's "manifest.json", "agent.json" and
// "text.json": two-space indent, `"name": value`, a separator at the end of
// every member's line but the last, empty containers as "{}" and "[]", the
// first byte "{" and the last "}", no line end after it. Scalars are escaped
// exactly as in the compact form (util/json_writer.h), so a pretty file with
// its layout white space removed is the compact text of the same record
// (without the members "text.json" leaves out).
//
// Every writer streams into its sink; nothing of a whole file is built first.

#include <cstdint>
#include <string_view>
#include <vector>

#include "document/records.h"
#include "util/json_value.h"
#include "util/json_writer.h"

namespace vostrel::output {

template <class Sink>
class PrettyWriter {
 public:
  explicit PrettyWriter(Sink& sink) : sink_(sink), scalar_(sink) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // Starts a member of the object being written. `name` is the program's
  // own ASCII constant; a name that is data goes through `data_key`.
  PrettyWriter& key(std::string_view name) {
    separate();
    sink_.put('"');
    sink_.append(name.data(), name.size());
    sink_.append("\": ", 3);
    return *this;
  }
  PrettyWriter& data_key(std::string_view name) {
    separate();
    scalar_.string(name);
    sink_.append(": ", 2);
    return *this;
  }
  // Starts an element of the array being written.
  PrettyWriter& element() {
    separate();
    return *this;
  }

  void string(std::string_view s) { scalar_.string(s); }
  void u64(uint64_t v) { scalar_.u64(v); }
  void i64(int64_t v) { scalar_.i64(v); }
  void boolean(bool b) { scalar_.boolean(b); }
  void null() { scalar_.null(); }
  void opt_string(const std::optional<std::string>& s) {
    if (s) string(*s); else null();
  }
  template <class T>
  void opt_u64(const std::optional<T>& v) {
    if (v) u64(*v); else null();
  }
  void string_list(const std::vector<std::string>& list) {
    begin_array();
    for (const std::string& s : list) element().string(s);
    end_array();
  }
  void u64_list(const std::vector<uint64_t>& list) {
    begin_array();
    for (uint64_t v : list) element().u64(v);
    end_array();
  }

  // A free-form value in the same layout; object members come in the byte
  // order of their names. Recursive: design values come from the program's
  // own back-ends or the cache reader, which caps their nesting.
  void value(const json::Value& v) {
    switch (v.kind()) {
      case json::Value::Kind::kArray:
        begin_array();
        for (const json::Value& e : v.as_array()) {
          element();
          value(e);
        }
        end_array();
        break;
      case json::Value::Kind::kObject:
        begin_object();
        for (const auto& [name, e] : v.as_object()) {
          data_key(name);
          value(e);
        }
        end_object();
        break;
      default: scalar_.value(v); break;
    }
  }

 private:
  void open(char bracket) {
    sink_.put(bracket);
    has_member_.push_back(false);
  }
  void close(char bracket) {
    const bool had = has_member_.back();
    has_member_.pop_back();
    if (had) {
      sink_.put('\n');
      indent();
    }
    sink_.put(bracket);
  }
  void separate() {
    if (has_member_.back()) sink_.put(',');
    has_member_.back() = true;
    sink_.put('\n');
    indent();
  }
  void indent() {
    for (size_t i = 0; i < has_member_.size(); ++i) sink_.append("  ", 2);
  }

  Sink& sink_;
  json::Writer<Sink> scalar_;
  std::vector<bool> has_member_;  // one per open container
};

template <class Sink>
void write_pretty_manifest(Sink& sink, const Manifest& m) {
  PrettyWriter<Sink> w(sink);
  w.begin_object();
  w.key("schema").string(m.schema);
  w.key("document_id").string(m.document_id);
  w.key("source_path").string(m.source_path);
  w.key("source_hash").string(m.source_hash);
  w.key("options_hash").string(m.options_hash);
  w.key("engine_version").string(m.engine_version);
  w.key("format").string(m.format);
  w.key("file_size").u64(m.file_size);
  w.key("status").string(m.status);
  w.key("error").opt_string(m.error);
  w.key("targets").begin_object();
  for (const auto& [name, state] : m.targets) {
    w.data_key(name).begin_object();
    w.key("status").string(state.status);
    w.key("error").opt_string(state.error);
    w.end_object();
  }
  w.end_object();
  w.key("property_title").opt_string(m.property_title);
  w.key("property_author").opt_string(m.property_author);
  w.key("property_created").opt_string(m.property_created);
  w.key("property_created_raw").opt_string(m.property_created_raw);
  w.key("inferred_title").opt_string(m.inferred_title);
  w.key("diagnostics").begin_array();
  for (const Diagnostic& d : m.diagnostics) {
    w.element().begin_object();
    w.key("code").string(d.code);
    w.key("location").opt_string(d.location);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

// The text output's identity and counts; its text and Markdown are files of their own.
template <class Sink>
void write_pretty_text_json(Sink& sink, const TextOutput& t) {
  PrettyWriter<Sink> w(sink);
  w.begin_object();
  w.key("document_id").string(t.document_id);
  w.key("source_path").string(t.source_path);
  w.key("text_blake3").string(t.text_blake3);
  w.key("char_count").u64(t.char_count);
  w.key("word_count").u64(t.word_count);
  w.end_object();
}

template <class Sink>
void write_pretty_ocr(PrettyWriter<Sink>& w, const OcrResult& r) {
  w.begin_object();
  w.key("status").string(to_string(r.status));
  w.key("text").string(r.text);
  if (r.error) w.key("error").string(*r.error);
  w.key("elapsed_ms").u64(r.elapsed_ms);
  if (r.input_tokens) w.key("input_tokens").u64(*r.input_tokens);
  if (r.output_tokens) w.key("output_tokens").u64(*r.output_tokens);
  w.end_object();
}

template <class Sink>
void write_pretty_agent_json(Sink& sink, const AgentJson& a) {
  PrettyWriter<Sink> w(sink);
  w.begin_object();
  w.key("document_id").string(a.document_id);
  w.key("source_path").string(a.source_path);
  w.key("format").string(a.format);
  w.key("outline").begin_array();
  for (const OutlineItem& it : a.outline) {
    w.element().begin_object();
    w.key("level").u64(it.level);
    w.key("title").string(it.title);
    w.key("line").u64(it.line);
    w.end_object();
  }
  w.end_array();
  w.key("units").begin_array();
  for (const UnitInfo& u : a.units) {
    w.element().begin_object();
    w.key("index").u64(u.index);
    w.key("kind").string(u.kind);
    w.key("char_count").u64(u.char_count);
    w.key("body_markdown").string(u.body_markdown);
    w.key("body_text").string(u.body_text);
    if (u.design) w.key("design").value(*u.design);
    w.end_object();
  }
  w.end_array();
  w.key("tables").begin_array();
  for (const TableInfo& t : a.tables) {
    w.element().begin_object();
    w.key("id").string(t.id);
    w.key("unit_index").u64(t.unit_index);
    w.key("heading_path").string_list(t.heading_path);
    w.key("n_rows").u64(t.n_rows);
    w.key("n_cols").u64(t.n_cols);
    w.key("rows").begin_array();
    for (const auto& row : t.rows) {
      w.element().begin_array();
      for (const TableCell& c : row) {
        w.element().begin_object();
        w.key("text").string(c.text);
        w.key("rowspan").u64(c.rowspan);
        w.key("colspan").u64(c.colspan);
        w.end_object();
      }
      w.end_array();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
  w.key("assets").begin_array();
  for (const AssetInfo& x : a.assets) {
    w.element().begin_object();
    w.key("id").string(x.id);
    w.key("filename").string(x.filename);
    w.key("mime_type").string(x.mime_type);
    w.key("size").u64(x.size);
    w.key("width").opt_u64(x.width);
    w.key("height").opt_u64(x.height);
    w.key("unit_index").opt_u64(x.unit_index);
    w.key("body_unit_indices").u64_list(x.body_unit_indices);
    w.key("note_unit_indices").u64_list(x.note_unit_indices);
    w.key("derived").boolean(x.derived);
    if (x.ocr) {
      w.key("ocr");
      write_pretty_ocr(w, *x.ocr);
    }
    w.end_object();
  }
  w.end_array();
  w.key("notes").begin_array();
  for (const NoteInfo& n : a.notes) {
    w.element().begin_object();
    w.key("unit_index").u64(n.unit_index);
    w.key("kind").string(n.kind);
    w.key("text").string(n.text);
    w.end_object();
  }
  w.end_array();
  w.key("capabilities").string_list(a.capabilities);
  if (a.design) w.key("design").value(*a.design);
  w.end_object();
}

}  // namespace vostrel::output
