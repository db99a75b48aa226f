#include <fmt/format.h>

#include "document/internal.h"

namespace vostrel::pdf {

namespace {
// The page-tree root of a document whose catalog does not parse: the first
// /Pages node without /Parent among the lowest-numbered objects, else the
// first /Pages node (the rule of catalog recovery over a rebuilt
// cross-reference). Loads at most kCatalogScanLoads objects.
std::optional<ObjectRef> scan_for_page_tree_root(PdfDocument& doc) {
  std::optional<ObjectRef> first;
  std::size_t attempts = 0;
  for (std::uint32_t k : lowest_in_use_objects(doc.xref())) {
    if (attempts >= kCatalogScanLoads) break;
    const XrefEntry* e = doc.xref().find(k);
    if (!e || !e->in_use) continue;
    ++attempts;
    auto o = load_object(doc, k, e->generation);
    if (!o.ok() || !internal::has_type(*o, "Pages")) continue;
    if (!o->dict_view()->contains("Parent")) return ObjectRef{k, e->generation};
    if (!first) first = ObjectRef{k, e->generation};
  }
  return first;
}
}  // namespace

PdfResult<PdfObject> catalog(PdfDocument& doc) {
  const PdfDictionary* t = doc.trailer().dict_view();
  if (!t) return PdfError::invalid_pdf("Trailer is not a dictionary");
  if (const PdfObject* root = t->get("Root")) {
    const ObjectRef* r = root->as_reference();
    if (!r) return PdfError::invalid_pdf("/Root is not a reference");
    return load_object(doc, *r);
  }
  std::size_t attempts = 0;
  for (std::uint32_t k : lowest_in_use_objects(doc.xref())) {
    if (attempts >= kCatalogScanLoads) break;
    const XrefEntry* e = doc.xref().find(k);
    if (!e || !e->in_use) continue;
    const std::uint16_t g = e->generation;
    ++attempts;
    auto o = load_object(doc, k, g);
    if (!o.ok()) continue;
    if (internal::has_type(*o, "Catalog")) {
      NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument, fmt::format("Catalog discovered by object scan: {} {} obj", k, g));
      return std::move(o).value();
    }
  }
  return PdfError::invalid_pdf("Trailer omits /Root and no /Type /Catalog object could be found by scanning");
}

PdfResult<ObjectRef> internal::page_tree_root(PdfDocument& doc) {
  NURVI_PDF_ASSIGN_OR_RETURN(const PdfObject cat, catalog(doc));
  const PdfDictionary* d = cat.dict_view();
  if (!d) {
    // A catalog that does not parse loads as null while its page tree may be
    // intact. Encrypted files are left alone: there a null catalog usually
    // means a missing password, which the callers report as such.
    if (cat.is_null() && !trailer_has_encrypt(doc)) {
      if (const auto root = scan_for_page_tree_root(doc)) {
        NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument,
                      fmt::format("Catalog unreadable; page tree root found by object scan: {}", display_ref(*root)));
        return *root;
      }
    }
    return PdfError::invalid_object_type("Dictionary", cat.type_name());
  }
  const PdfObject* pages = d->get("Pages");
  if (!pages) return PdfError::invalid_pdf("Catalog missing /Pages entry");
  const ObjectRef* r = pages->as_reference();
  if (!r) return PdfError::invalid_pdf("/Pages is not a reference");
  return *r;
}

}  // namespace vostrel::pdf
