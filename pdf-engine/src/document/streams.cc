#include <fmt/format.h>

#include "document/internal.h"

namespace vostrel::pdf {

PdfResult<std::string> decode_stream_data(const PdfObject& obj, const Decryptor* decryptor, std::uint32_t n,
                                          std::uint16_t g, std::optional<std::uint64_t> expected_len) {
  if (const PdfDictionary* d = obj.as_dictionary()) {
    NURVI_PDF_LOG(LogLevel::kWarn, target::kObject, "dictionary used where stream expected; treating as empty stream");
    const auto names = filter_names(d->get("Filter"));
    if (names.empty()) return std::string();
    return apply_filters({}, names, read_decode_params(d->get("DecodeParms")), std::nullopt);
  }
  const PdfStream* s = obj.as_stream();
  if (!s) return PdfError::invalid_object_type("Stream", obj.type_name());
  std::string data;
  if (decryptor) {
    NURVI_PDF_LOG(LogLevel::kDebug, target::kObject, "decrypting stream",
              {{"object_id", std::uint64_t{n}}, {"generation", std::uint64_t{g}}, {"bytes", std::uint64_t{s->data.size()}}});
    auto r = (*decryptor)(s->data.view());
    if (!r.ok()) {
      internal::log_with_error(LogLevel::kError, target::kObject, "decryption failed",
                               {{"object_id", std::uint64_t{n}}, {"generation", std::uint64_t{g}}}, r.error());
      return std::move(r).error();
    }
    data = std::move(r).value();
    NURVI_PDF_LOG(LogLevel::kDebug, target::kObject, "decryption successful", {{"bytes", std::uint64_t{data.size()}}});
  }
  const auto names = filter_names(s->dict.get("Filter"));
  if (names.empty()) {
    if (decryptor) return data;
    return std::string(s->data.view());
  }
  const std::string_view input = decryptor ? std::string_view(data) : s->data.view();
  return apply_filters(input, names, read_decode_params(s->dict.get("DecodeParms")), expected_len);
}

PdfResult<std::string> decode_stream(PdfDocument& doc, const PdfObject& obj, std::uint32_t n, std::uint16_t g,
                                     std::optional<std::uint64_t> expected_len) {
  if (obj.is_null()) return std::string();
  bool exempt = false;
  bool metadata = false;
  if (const PdfStream* s = obj.as_stream(); s && !s->dict.empty()) {
    const PdfObject* t = s->dict.get("Type");
    exempt = t && (t->is_name("XRef") || t->is_name("ObjStm"));
    metadata = t && t->is_name("Metadata");
  }
  // The record never changes once stored, so decryption and filters run
  // without the lock: decrypting decodes of one document proceed in
  // parallel, and a filter that loads objects cannot deadlock on it.
  const std::shared_ptr<const EncryptionState> state = encryption_state(doc);
  if (!state || exempt || state->stream_in_clear(metadata)) return decode_stream_data(obj, nullptr, n, g, expected_len);
  const Decryptor decryptor = [&state, n, g](std::string_view raw) { return decrypt_object_bytes(*state, raw, n, g); };
  return decode_stream_data(obj, &decryptor, n, g, expected_len);
}

PdfResult<std::string> decode_stream(PdfDocument& doc, ObjectRef ref, std::optional<std::uint64_t> expected_len) {
  NURVI_PDF_ASSIGN_OR_RETURN(const PdfObject obj, load_object(doc, ref));
  return decode_stream(doc, obj, ref.id, ref.generation, expected_len);
}

}  // namespace vostrel::pdf
