/*
 * Turns a stream object into its decoded bytes and records on the document what had to be patched
 * up or given up along the way. The document-level decode_stream makes the filter entries direct,
 * chooses whether a decryptor applies, and has decode_stream_data decrypt and then filter. That
 * order is fixed, because PDF encrypts bytes that are already filtered. FilterNotes gathered
 * during the run become damage entries afterwards, and the overload taking a reference loads the
 * object first and then follows the same path.
 */
#include <fmt/format.h>

#include "document/internal.h"

namespace vostrel::pdf {

// Needs no document: a null decryptor means the bytes are used as stored, and n and g serve only
// the log lines, since the decryptor carries its own object identity. The filter entries must
// already be direct. A null notes pointer is accepted.
PdfResult<std::string> decode_stream_data(const PdfObject& obj, const Decryptor* decryptor, std::uint32_t n,
                                          std::uint16_t g, std::optional<std::uint64_t> expected_len,
                                          std::uint64_t ratio_free_bytes, FilterNotes* notes) {
  if (const PdfDictionary* d = obj.as_dictionary()) {
    NURVI_PDF_LOG(LogLevel::kWarn, target::kObject, "dictionary used where stream expected; treating as empty stream");
    if (notes) notes->dictionary_as_stream = true;
    const auto names = filter_names(d->get("Filter"));
    if (names.empty()) return std::string();
    // With filters named, the empty input still goes through them, so their result or error is
    // what the caller gets. No length is expected of it.
    return apply_filters({}, names, read_decode_params(d->get("DecodeParms")), std::nullopt, 0, notes);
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
      // A failed decryption ends the decode here; the encrypted bytes are not handed to the
      // filters, which could only misread them.
      return std::move(r).error();
    }
    data = std::move(r).value();
    NURVI_PDF_LOG(LogLevel::kDebug, target::kObject, "decryption successful", {{"bytes", std::uint64_t{data.size()}}});
  }
  const auto names = filter_names(s->dict.get("Filter"));
  if (names.empty()) {
    // Without a filter the bytes are already final, so expected_len and ratio_free_bytes play no
    // part.
    if (decryptor) return data;
    return std::string(s->data.view());
  }
  // A view, to spare a copy of the encoded bytes. It may point into data, which therefore has to
  // stay unchanged until the filters have returned.
  const std::string_view input = decryptor ? std::string_view(data) : s->data.view();
  return apply_filters(input, names, read_decode_params(s->dict.get("DecodeParms")), expected_len,
                       ratio_free_bytes, notes);
}

namespace {
// Accepts null for a missing entry. It looks at the array's own elements only, not at values
// nested inside them.
bool has_reference_element(const PdfObject* value) {
  const PdfArray* a = value ? value->as_array() : nullptr;
  if (!a) return false;
  for (const auto& e : *a) {
    if (e.as_reference()) return true;
  }
  return false;
}

bool needs_resolving(const PdfObject* value) {
  return value && (value->as_reference() || has_reference_element(value));
}

// The filters read /Filter and /DecodeParms unresolved, so a stream whose
// entries (or their array elements) are references would pass through
// undecoded or lose its parameters; returns a copy with them resolved, or
// nullopt when all are direct (the common case, no copy).
std::optional<PdfObject> with_direct_filter_entries(PdfDocument& doc, const PdfObject& obj) {
  const PdfStream* s = obj.as_stream();
  if (!s) return std::nullopt;
  const PdfObject* f = s->dict.get("Filter");
  const PdfObject* p = s->dict.get("DecodeParms");
  if (!needs_resolving(f) && !needs_resolving(p)) return std::nullopt;
  // The change is made on a copy, as the object is const. f and p point into the original
  // dictionary, so they stay valid while the copy is being altered.
  PdfDictionary dict = s->dict;
  if (needs_resolving(f)) dict.set("Filter", internal::resolve_filter_entry(doc, *f));
  if (needs_resolving(p)) dict.set("DecodeParms", internal::resolve_filter_entry(doc, *p));
  return PdfObject::stream(std::move(dict), s->data);
}
// Entries without a page: the same stream may serve many pages. An object
// number 0 is a direct object, which has no reference to name.
void record_filter_notes(PdfDocument& doc, const FilterNotes& notes, const PdfResult<std::string>& out,
                         std::uint32_t n, std::uint16_t g) {
  const std::optional<ObjectRef> object = n != 0 ? std::optional<ObjectRef>(ObjectRef{n, g}) : std::nullopt;
  if (notes.dictionary_as_stream) {
    doc.damage().record(Damage(DamageKind::kSyntax, DamageSeverity::kNote)
                            .on_object(object)
                            .because("dictionary used where a stream was expected, read as empty"));
  }
  // The message comes from the error, so a refusal is recorded only when the decode also failed.
  if (notes.refused && !out.ok()) {
    doc.damage().record(
        Damage(DamageKind::kStreamRefused, DamageSeverity::kLost).on_object(object).because(out.error().message()));
  }
  // The success test has to come first, because the decoded size is read from the result. The
  // three entries from here on describe output that was delivered, and one decode can record
  // several of them.
  if (out.ok() && notes.cut_short) {
    doc.damage().record(Damage(DamageKind::kStreamCut, DamageSeverity::kLost)
                            .on_object(object)
                            .because(fmt::format("compressed data broke off after {} decoded bytes", out->size())));
  }
  if (out.ok() && notes.header_repaired) {
    doc.damage().record(Damage(DamageKind::kStreamRepaired, DamageSeverity::kRepaired)
                            .on_object(object)
                            .because("compressed data read past a damaged header or checksum"));
  }
  // Both counts share one entry, so either may be zero in the text: 3 bad rows and a complete last
  // row give "3 PNG rows ... 0 bytes of a short last row kept".
  if (out.ok() && (notes.repaired_rows != 0 || notes.short_row_bytes != 0)) {
    doc.damage().record(Damage(DamageKind::kStreamRepaired, DamageSeverity::kRepaired)
                            .on_object(object)
                            .because(fmt::format("{} PNG rows with an invalid tag read as unfiltered, {} bytes of a "
                                                 "short last row kept",
                                                 notes.repaired_rows, notes.short_row_bytes)));
  }
}
}  // namespace

// A parameters array of references must keep its predictor.
PdfObject internal::resolve_filter_entry(PdfDocument& doc, const PdfObject& value) {
  // Two levels are resolved: the value itself, then the elements of the array it leads to. If 5 0
  // R is the array [6 0 R /FlateDecode], the result is a direct array with object 6 in place of
  // its reference.
  PdfObject top = value.as_reference() ? resolve_indirect_reference(doc, value) : value;
  // Past this test top is known to be an array, which is why the loop below uses as_array()
  // without a null check.
  if (!has_reference_element(&top)) return top;
  PdfArray::Items items;
  for (const auto& e : *top.as_array()) items.push_back(e.as_reference() ? resolve_indirect_reference(doc, e) : e);
  return PdfObject::array(PdfArray(std::move(items)));
}

// n and g must name the object the stream was read from: they go into decryption and label the
// damage entries. Pass 0 for n when there is no such object.
PdfResult<std::string> decode_stream(PdfDocument& doc, const PdfObject& stream, std::uint32_t n, std::uint16_t g,
                                     std::optional<std::uint64_t> expected_len, std::uint64_t ratio_free_bytes) {
  // A null object counts as an empty stream, not as an error, and leaves no damage entry.
  if (stream.is_null()) return std::string();
  // direct owns the rewritten copy and obj merely refers to it, so it has to live until the decode
  // is over.
  const std::optional<PdfObject> direct = with_direct_filter_entries(doc, stream);
  const PdfObject& obj = direct ? *direct : stream;
  bool exempt = false;
  bool metadata = false;
  if (const PdfStream* s = obj.as_stream(); s && !s->dict.empty()) {
    const PdfObject* t = s->dict.get("Type");
    // Streams of these two types take the path without a decryptor, whatever the encryption state
    // says.
    exempt = t && (t->is_name("XRef") || t->is_name("ObjStm"));
    // Being metadata does not exempt a stream by itself; the encryption state decides, since a
    // document may leave its metadata unencrypted.
    metadata = t && t->is_name("Metadata");
  }
  // The record never changes once stored, so decryption and filters run
  // without the lock: decrypting decodes of one document proceed in
  // parallel, and a filter that loads objects cannot deadlock on it.
  const std::shared_ptr<const EncryptionState> state = encryption_state(doc);
  FilterNotes notes;
  // The lambda lets both branches initialise one result. The decryptor lives only inside it, which
  // suffices because the decode finishes before it returns.
  PdfResult<std::string> out = [&] {
    // A null state means there is nothing to decrypt with, and it must be tested before
    // stream_in_clear is called on it.
    if (!state || exempt || state->stream_in_clear(metadata))
      return decode_stream_data(obj, nullptr, n, g, expected_len, ratio_free_bytes, &notes);
    const Decryptor decryptor = [&state, n, g](std::string_view raw) { return decrypt_object_bytes(*state, raw, n, g); };
    return decode_stream_data(obj, &decryptor, n, g, expected_len, ratio_free_bytes, &notes);
  }();
  // Runs for failed decodes too, since a refusal is recorded from the error in out.
  record_filter_notes(doc, notes, out, n, g);
  return out;
}

PdfResult<std::string> decode_stream(PdfDocument& doc, ObjectRef ref, std::optional<std::uint64_t> expected_len) {
  // A load failure goes straight back to the caller, without a damage entry from this function.
  NURVI_PDF_ASSIGN_OR_RETURN(const PdfObject obj, load_object(doc, ref));
  return decode_stream(doc, obj, ref.id, ref.generation, expected_len);
}

}  // namespace vostrel::pdf
