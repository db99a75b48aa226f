/*
 * Writes the extraction and target options as compact JSON and hashes that text, so that equal
 * options give equal fingerprints. The keys come in a fixed order and the hash covers the whole
 * text: renaming, adding or reordering a key changes the fingerprint of unchanged options.
 * options_hash and target_options_hash each build their description first, then feed it to BLAKE3
 * together with one more string.
 */
#include "document/options.h"

#include "util/blake3.h"
#include "util/json_writer.h"
#include "util/utf8.h"

namespace vostrel {

std::string_view target_name(TargetKind kind) {
  switch (kind) {
    case TargetKind::kAgent: return "agent";
    case TargetKind::kEmbedding: return "embedding";
    case TargetKind::kSearch: return "search";
    case TargetKind::kText: return "text";
  }
  return "text";
}

Result<std::string> extract_options_json(const ExtractOptions& options) {
  const OcrOptions& o = options.ocr;
  const Limits& l = options.limits;
  // JSON text has to be valid Unicode, so a path in other bytes ends in an error, which
  // options_hash passes on instead of a hash.
  if (o.ocr_models && !utf8::is_valid(*o.ocr_models)) {
    return make_error("path contains invalid UTF-8 characters");
  }
  std::string out;
  out.reserve(128);
  json::StringSink sink{out};
  json::Writer<json::StringSink> w(sink);
  json::Object obj(w);
  obj.key("ocr").boolean(o.ocr);
  if (o.ocr_models) obj.key("ocr_models").string(*o.ocr_models); else obj.key("ocr_models").null();
  obj.key("ocr_max_assets").u64(o.ocr_max_assets);
  obj.key("ocr_concurrency").u64(o.ocr_concurrency);
  obj.key("ocr_empty_units").boolean(o.ocr_empty_units);
  // Null and an empty array stay distinct, and the indices keep their given order, so [1,2] and
  // [2,1] hash differently.
  if (o.ocr_unit_indices) {
    json::Array a(obj.key("ocr_unit_indices"));
    for (uint64_t i : *o.ocr_unit_indices) a.next().u64(i);
    a.end();
  } else {
    obj.key("ocr_unit_indices").null();
  }
  obj.key("ocr_include_notes").boolean(o.ocr_include_notes);
  obj.key("ocr_pdf_render").boolean(o.ocr_pdf_render);
  obj.key("max_input_bytes").u64(l.max_input_bytes);
  obj.key("max_expanded_bytes").u64(l.max_expanded_bytes);
  obj.key("max_blocks").u64(l.max_blocks);
  obj.key("max_assets").u64(l.max_assets);
  obj.key("max_asset_bytes").u64(l.max_asset_bytes);
  obj.key("max_image_pixels").u64(l.max_image_pixels);
  obj.key("max_output_bytes").u64(l.max_output_bytes);
  obj.end();
  return out;
}

std::string target_options_json(const TargetOptions& options) {
  std::string out;
  out.reserve(128);
  json::StringSink sink{out};
  json::Writer<json::StringSink> w(sink);
  json::Object obj(w);
  {
    json::Object t(obj.key("targets"));
    // Each target is written as true or false, and the settings below are written even when their
    // target is off, so changing them still changes the hash.
    for (TargetKind k : kAllTargets) t.key(target_name(k)).boolean(options.is_selected(k));
    t.end();
  }
  {
    json::Object e(obj.key("embedding"));
    e.key("max_tokens").u64(options.max_tokens);
    e.key("overlap_tokens").u64(options.overlap_tokens);
    e.end();
  }
  {
    json::Object s(obj.key("search"));
    s.key("max_chars").u64(options.max_chars);
    s.key("overlap_chars").u64(options.overlap_chars);
    s.end();
  }
  obj.end();
  return out;
}

Result<std::string> options_hash(const ExtractOptions& options, std::string_view extra) {
  VOSTREL_ASSIGN_OR_RETURN(std::string description, extract_options_json(options));
  Blake3Hasher h;
  h.update(description.data(), description.size());
  h.update(extra.data(), extra.size());
  return h.finalize_hex();
}

std::string target_options_hash(std::string_view prefix, const TargetOptions& options) {
  const std::string description = target_options_json(options);
  Blake3Hasher h;
  h.update(prefix.data(), prefix.size());
  // The length is given because a NUL would end a C string at once; the byte marks where the
  // prefix stops and the description starts.
  h.update("\0", 1);
  h.update(description.data(), description.size());
  return h.finalize_hex();
}

}  // namespace vostrel
