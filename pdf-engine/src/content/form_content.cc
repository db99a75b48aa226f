/*
 * Loads a resource dictionary's colour spaces into a fresh dictionary, and decodes Form streams
 * through a cache held in a slot of the document. The cache maps an object reference to shared
 * bytes and is read and written under its mutex, while decoding runs between the two locks.
 */
#include "pdf_engine/form_content.h"

#include <string>
#include <utility>

namespace vostrel::pdf {

namespace {
// A Reference loaded, or kept as it is when the load fails; quietly, since a
// dangling colour-space entry is no fault of the walk.
PdfObject load_or_keep(PdfDocument& doc, const PdfObject& value) {
  auto loaded = resolve_object(doc, value);
  return loaded.ok() ? std::move(loaded).value() : value;
}
}  // namespace

// A null, unloadable or non-dictionary step on the way to ColorSpace ends in an empty result, not
// an error.
PdfDictionary load_color_space_resources(PdfDocument& doc, const PdfObject* resources) {
  PdfDictionary out;
  if (!resources) return out;
  auto res = resolve_object(doc, *resources);
  if (!res.ok()) return out;
  const PdfDictionary* rd = res->dict_view();
  if (!rd || rd->empty()) return out;
  const PdfObject* cs = rd->get("ColorSpace");
  if (!cs) return out;
  auto csd = resolve_object(doc, *cs);
  if (!csd.ok()) return out;
  const PdfDictionary* d = csd->dict_view();
  if (!d) return out;
  for (const auto& [name, value] : *d) out.set(name, load_or_keep(doc, value));
  return out;
}

PdfResult<SharedBytes> cached_form_content(PdfDocument& doc, ObjectRef ref, const PdfObject& form) {
  FormContentCache& cache = document_slot<FormContentCache>(doc);
  {
    PoisonGuard lock = lock_or_recover(cache.mu);
    auto it = cache.form_content_cache.find(ref);
    if (it != cache.form_content_cache.end()) return it->second;
  }
  NURVI_PDF_ASSIGN_OR_RETURN(std::string bytes, decode_stream(doc, form, ref.id, ref.generation));
  SharedBytes shared(std::move(bytes));
  const std::uint64_t total = cache.form_cache_bytes.load() + shared.size();
  // Past the budget the bytes are still returned, just not stored; nothing is evicted here, so
  // earlier entries stay.
  if (total <= kFormContentCacheBudget) {
    cache.form_cache_bytes.store(total);
    PoisonGuard lock = lock_or_recover(cache.mu);
    cache.form_content_cache[ref] = shared;
  }
  return shared;
}

}  // namespace vostrel::pdf
