/*
 * Looks up the requested keys in the document information dictionary that the trailer's /Info
 * refers to. Failures are not reported: a missing or unreadable dictionary leaves every result
 * empty, and a bad entry only its own.
 */
#include "pdf_engine/info.h"

namespace vostrel::pdf {

std::vector<std::optional<std::string>> read_info_strings(PdfDocument& doc, std::span<const std::string_view> keys) {
  // Sized up front so that out[k] answers keys[k], even when entries are skipped.
  std::vector<std::optional<std::string>> out(keys.size());
  const PdfDictionary* trailer = doc.trailer().dict_view();
  const PdfObject* info_entry = trailer == nullptr ? nullptr : trailer->get("Info");
  const ObjectRef* ref = info_entry == nullptr ? nullptr : info_entry->as_reference();
  if (ref == nullptr) return out;
  auto loaded = load_object(doc, *ref);
  if (!loaded.ok()) return out;
  const PdfDictionary* info = loaded->as_dictionary();
  if (info == nullptr) return out;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const PdfObject* value = info->get(keys[k]);
    if (value == nullptr) continue;
    // Writers also store the strings as indirect objects ("/Title 23 0 R").
    PdfObject target;
    if (value->as_reference() != nullptr) {
      auto resolved = resolve_object(doc, *value);
      if (!resolved.ok()) continue;
      target = std::move(resolved).value();
      // `target` owns the resolved object, so the pointer stays valid until the string is decoded.
      value = &target;
    }
    if (const std::string* bytes = value->as_string()) out[k] = decode_text_string(*bytes, kInfoStringReading);
  }
  return out;
}

}  // namespace vostrel::pdf
