/*
 * Decides what becomes of one input: no record, a built record or a failure record.
 * build_document_outputs runs the whole path, with quick skips on the bytes and the path first,
 * then extraction, a content check, a size budget and the target builder. Two kinds of extraction
 * error mean a skip; the other failures pass down through document_error_record, failure_manifest
 * and failed_target_record, and the record built at the bottom is wrapped again on the way back.
 */
#include "document/output_assembly.h"

#include <algorithm>

#include "util/blake3.h"
#include "util/checked_math.h"
#include "util/json_writer.h"
#include "util/path_names.h"
#include "util/utf8.h"

namespace vostrel {

std::string document_id(std::string_view a, std::string_view b) {
  Blake3Hasher h;
  h.update(a.data(), a.size());
  // The NUL keeps the two parts apart: without it ("ab", "c") and ("a", "bc") would feed the same
  // bytes to the hash. The explicit length is needed because a NUL ends a C string.
  h.update("\0", 1);
  h.update(b.data(), b.size());
  std::string hex = h.finalize_hex();
  hex.resize(32);
  return hex;
}

uint64_t output_budget(uint64_t max_output_bytes, uint64_t asset_bytes) {
  // One sixteenth of the maximum is held back, up to 65536 bytes. With a maximum of 160000 and
  // 50000 bytes of assets, headroom is 10000, reserved is 60000 and the result is 100000.
  const uint64_t headroom = std::min<uint64_t>(max_output_bytes / 16, 65536);
  const uint64_t reserved = saturating_add(asset_bytes, headroom);
  // Comparing first keeps the unsigned subtraction from wrapping. A saturated sum ends in the 0
  // case too, and so does a maximum of 0.
  return reserved >= max_output_bytes ? 0 : max_output_bytes - reserved;
}

namespace {

bool has_content(const Document& doc) {
  // Notes are searched on their own, so a document whose only text is in a note counts whatever
  // the two flags below say.
  for (const Unit& u : doc.units)
    for (const Block& note : u.notes)
      if (!utf8::is_blank(block_plain_text(note))) return true;
  if (doc.has_text || doc.has_images) return true;
  const auto has_unit_kind = [&](std::string_view kind) {
    return std::any_of(doc.units.begin(), doc.units.end(),
                       [&](const Unit& u) { return u.kind == kind; });
  };
  // A slide or page counts even when neither text nor images were found, so such a pptx or pdf
  // still gets a record.
  if (doc.format == "pptx" && has_unit_kind("slide")) return true;
  if (doc.format == "pdf" && has_unit_kind("page")) return true;
  // A document that came out empty is still kept when its diagnostics report lost content; a skip
  // would hide that loss.
  return has_content_loss(doc.diagnostics);
}

}  // namespace

std::optional<TargetRecord> build_document_outputs(const AssemblyContext& ctx,
                                                   std::string_view source_path,
                                                   std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  if (is_binary_media_path(source_path)) return std::nullopt;
  const uint64_t file_size = bytes.size();
  const uint64_t max = ctx.extract_options.limits.max_output_bytes;

  auto fail = [&](DocumentError error) {
    return to_target_record(
        document_error_record(ctx, source_path, file_size, std::move(error)).first);
  };

  DocResult<Document> doc =
      ctx.services.extract_document(bytes, source_path, ctx.source_hash, ctx.extract_options);
  if (!doc.ok()) {
    // The kind is read before the error is moved into fail().
    const auto kind = doc.error().kind();
    if (kind == DocumentError::Kind::kEmptyOrBinary ||
        kind == DocumentError::Kind::kUnsupportedFormat) {
      return std::nullopt;
    }
    return fail(std::move(doc).error());
  }
  if (!has_content(*doc)) return std::nullopt;

  uint64_t asset_bytes = 0;
  // Summed now because the builder call below takes the document away. Saturating keeps huge sizes
  // from wrapping to a small sum, which would give too large a budget.
  for (const Asset& a : doc->assets) asset_bytes = saturating_add(asset_bytes, a.size);
  const uint64_t budget = output_budget(max, asset_bytes);

  DocResult<TargetOutputs> outputs = ctx.services.build_target_outputs(
      std::move(doc).value(), file_size, ctx.target_options, budget);
  if (!outputs.ok()) return fail(std::move(outputs).error());
  // The finished outputs are measured against the full maximum, not the smaller budget the builder
  // was given. Exactly max bytes still passes.
  if (record_held_bytes(*outputs) > max) {
    return fail(DocumentError(DocumentError::Kind::kSizeLimitExceeded));
  }
  return to_target_record(std::move(outputs).value());
}

std::pair<TargetOutputs, DocumentError> document_error_record(const AssemblyContext& ctx,
                                                              std::string_view source_path,
                                                              uint64_t file_size,
                                                              DocumentError error) {
  TargetOutputs outputs =
      failure_manifest(source_path, lowercase_extension(source_path), file_size, ctx.source_hash,
                       ctx.extract_options, ctx.ocr_identity, ctx.target_options, error.to_string());
  return {std::move(outputs), std::move(error)};
}

TargetOutputs failure_manifest(std::string_view source_path, std::string_view format,
                               uint64_t file_size, std::optional<std::string_view> source_hash,
                               const ExtractOptions& extract_options,
                               std::optional<std::string_view> ocr_identity,
                               const TargetOptions& target_options, std::string error) {
  TargetRecord record = failed_target_record(std::string(source_path), std::string(format),
                                             file_size, source_hash, extract_options, ocr_identity,
                                             target_options, std::move(error));
  TargetOutputs out;
  out.manifest = std::move(record.manifest);
  // Read back from the manifest because the parameter has been moved from, and because this text
  // is already cleaned and cut.
  const std::string text = out.manifest.error.value_or("");
  const auto outcome = [&](TargetKind k) {
    return target_options.is_selected(k);
  };
  if (outcome(TargetKind::kText)) out.text = TargetFailed{text};
  if (outcome(TargetKind::kAgent)) out.agent = TargetFailed{text};
  if (outcome(TargetKind::kEmbedding)) out.embedding = TargetFailed{text};
  if (outcome(TargetKind::kSearch)) out.search = TargetFailed{text};
  return out;
}

TargetRecord failed_target_record(std::string source_path, std::string format, uint64_t file_size,
                                  std::optional<std::string_view> source_hash,
                                  const ExtractOptions& extract_options,
                                  std::optional<std::string_view> ocr_identity,
                                  const TargetOptions& target_options, std::string error) {
  // The cut comes last because the repair may change the length and the limit must hold for the
  // final text. All three steps precede the copies below, so targets and manifest carry the same
  // message.
  remove_nul_chars(error);
  utf8::make_valid(error);
  utf8::truncate_to(error, kMaxFailureErrorBytes);

  TargetRecord record;
  Manifest& m = record.manifest;
  for (TargetKind k : kAllTargets) {
    if (target_options.is_selected(k))
      m.targets.emplace(std::string(target_name(k)), TargetState{"failed", error});
  }
  Result<std::string> prefix = options_hash(extract_options, ocr_identity.value_or(""));
  // A failing options_hash does not stop the failure record: the target hash is then made from an
  // empty prefix.
  m.options_hash = target_options_hash(prefix.ok() ? *prefix : std::string(), target_options);
  const std::string_view hash = source_hash.value_or("");
  // Has to run before source_path is moved into the manifest on the next line.
  m.document_id = document_id(source_path, hash);
  m.source_path = std::move(source_path);
  m.source_hash = std::string(hash);
  m.format = std::move(format);
  m.file_size = file_size;
  m.status = "failed";
  m.error = std::move(error);
  return record;
}

}  // namespace vostrel
