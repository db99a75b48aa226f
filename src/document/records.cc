/*
 * Turns the records of one document into compact JSON text, or into the length of that text
 * without building it, and converts per-target outcomes into a finished record. Text and lengths
 * come from the same recjson and docjson writer templates, instantiated with a string sink for the
 * one and a counting sink for the other, so a length follows any change to the written form. The
 * size functions at the end add asset sizes to such a length, for a finished record or for
 * outcomes that have yet to become one.
 */
#include "document/records.h"

#include "document/record_json.h"
#include "util/checked_math.h"

namespace vostrel {
namespace {

using StringWriter = json::Writer<json::StringSink>;
using CountWriter = json::Writer<json::CountSink>;

// The sink writes into `out`, so `out` has to outlive the writer and is returned only once `write`
// has come back.
template <class T>
std::string text_of(const T& value, void (*write)(StringWriter&, const T&)) {
  std::string out;
  json::StringSink sink{out};
  StringWriter w(sink);
  write(w, value);
  return out;
}

// The sink adds to the caller's `total`, so several values can be summed in one variable; what it
// held before stays in the result.
template <class T>
void count_of(const T& value, uint64_t& total, void (*write)(CountWriter&, const T&)) {
  json::CountSink sink{total};
  CountWriter w(sink);
  write(w, value);
}

// Moves the list out and leaves an empty vector in the outcome. A failed or unrequested target
// also gives an empty list, so the caller can't tell these cases apart afterwards.
template <class T>
std::vector<T> take_list(TargetOutcome<std::vector<T>>& outcome) {
  if (auto* built = std::get_if<std::vector<T>>(&outcome)) return std::move(*built);
  return {};
}

}  // namespace

// Takes `outputs` by value so that its strings and lists can be moved into the record instead of
// copied. TargetRecord has no place for `spilled_json_bytes`, so a size that is to include spilled
// content has to be taken from the outputs before this call.
TargetRecord to_target_record(TargetOutputs outputs) {
  TargetRecord r;
  r.manifest = std::move(outputs.manifest);
  if (auto* t = std::get_if<TextOutput>(&outputs.text)) r.text = std::move(*t);
  if (auto* a = std::get_if<AgentOutput>(&outputs.agent)) r.agent = std::move(*a);
  r.embedding = take_list(outputs.embedding);
  r.search = take_list(outputs.search);
  return r;
}

std::string manifest_json(const Manifest& m) { return text_of(m, recjson::write_manifest<StringWriter>); }
std::string target_record_json(const TargetRecord& r) {
  return text_of(r, recjson::write_target_record<StringWriter>);
}
std::string text_output_json(const TextOutput& t) {
  return text_of(t, recjson::write_text_output<StringWriter>);
}
std::string agent_output_json(const AgentOutput& a) {
  return text_of(a, recjson::write_agent_output<StringWriter>);
}
std::string agent_json(const AgentJson& a) { return text_of(a, recjson::write_agent_json<StringWriter>); }
std::string embedding_chunk_json(const EmbeddingChunk& c) {
  return text_of(c, recjson::write_embedding_chunk<StringWriter>);
}
std::string search_doc_json(const SearchDoc& s) {
  return text_of(s, recjson::write_search_doc<StringWriter>);
}
std::string asset_json(const Asset& a) { return text_of(a, docjson::write_asset<StringWriter>); }
std::string entry_json(const Entry& e) { return text_of(e, recjson::write_entry<StringWriter>); }

void target_record_json_len(const TargetRecord& r, uint64_t& total) {
  count_of(r, total, recjson::write_target_record<CountWriter>);
}
void manifest_json_len(const Manifest& m, uint64_t& total) {
  count_of(m, total, recjson::write_manifest<CountWriter>);
}
void text_output_json_len(const TextOutput& t, uint64_t& total) {
  count_of(t, total, recjson::write_text_output<CountWriter>);
}
void agent_output_json_len(const AgentOutput& a, uint64_t& total) {
  count_of(a, total, recjson::write_agent_output<CountWriter>);
}
void embedding_chunk_json_len(const EmbeddingChunk& c, uint64_t& total) {
  count_of(c, total, recjson::write_embedding_chunk<CountWriter>);
}
void search_doc_json_len(const SearchDoc& s, uint64_t& total) {
  count_of(s, total, recjson::write_search_doc<CountWriter>);
}
void asset_json_len(const Asset& a, uint64_t& total) {
  count_of(a, total, docjson::write_asset<CountWriter>);
}
void entry_json_len(const Entry& e, uint64_t& total) {
  count_of(e, total, recjson::write_entry<CountWriter>);
}
// With `total` at 100 and `after_first` set, the total is 107 before the length of the value
// itself is added.
void ocr_field_json_len(const OcrResult& r, uint64_t& total, bool after_first) {
  // The name and colon, "\"ocr\":", are 6 bytes.
  total = saturating_add(total, after_first ? 7 : 6);
  count_of(r, total, docjson::write_ocr_result<CountWriter>);
}

namespace {

// Sums the recorded `size` of each asset, not the length of its `bytes`, so assets read back
// without their bytes still count. The sum stays at 2^64 - 1 instead of wrapping to a small
// number.
uint64_t carried_asset_bytes(const std::vector<Asset>& assets) {
  uint64_t n = 0;
  for (const Asset& a : assets) n = saturating_add(n, a.size);
  return n;
}

// Counts the TargetRecord that `outputs` becomes, without building it.
void write_outputs_as_record(CountWriter& w, const TargetOutputs& out) {
  // The member names, and null for an absent output, have to match what write_target_record
  // produces; otherwise this count would differ from the length of the record built later.
  json::Object o(w);
  recjson::write_manifest(o.key("manifest"), out.manifest);
  if (auto* t = std::get_if<TextOutput>(&out.text)) {
    recjson::write_text_output(o.key("text"), *t);
  } else {
    o.key("text").null();
  }
  if (auto* a = std::get_if<AgentOutput>(&out.agent)) {
    recjson::write_agent_output(o.key("agent"), *a);
  } else {
    o.key("agent").null();
  }
  {
    // A failed or unrequested list counts as an empty array, because take_list turns it into an
    // empty vector.
    json::Array a(o.key("embedding"));
    if (auto* list = std::get_if<std::vector<EmbeddingChunk>>(&out.embedding))
      for (const EmbeddingChunk& c : *list) recjson::write_embedding_chunk(a.next(), c);
    a.end();
  }
  {
    json::Array a(o.key("search"));
    if (auto* list = std::get_if<std::vector<SearchDoc>>(&out.search))
      for (const SearchDoc& s : *list) recjson::write_search_doc(a.next(), s);
    a.end();
  }
  o.end();
}

}  // namespace

// Spilled outputs are still present but emptied, so the count sees only their remains and
// `spilled_json_bytes` adds the rest: 300 bytes counted and 5000 spilled give 5300, plus the asset
// bytes.
uint64_t record_held_bytes(const TargetOutputs& outputs) {
  uint64_t total = 0;
  count_of(outputs, total, write_outputs_as_record);
  total = saturating_add(total, outputs.spilled_json_bytes);
  if (auto* a = std::get_if<AgentOutput>(&outputs.agent))
    total = saturating_add(total, carried_asset_bytes(a->assets));
  return total;
}

// Knows nothing of spilled content, so after a spill it gives less than the overload for the
// outputs did.
uint64_t record_held_bytes(const TargetRecord& record) {
  uint64_t total = 0;
  target_record_json_len(record, total);
  if (record.agent) total = saturating_add(total, carried_asset_bytes(record.agent->assets));
  return total;
}

}  // namespace vostrel
