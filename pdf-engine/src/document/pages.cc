/*
 * Turns a page index into a cached Page. load_page tries the page cache, then possibly one bulk
 * fill, then the slot in the page list, and last a scan over the document's objects. The tree walk
 * calls record_inheritable to gather attributes from interior nodes, and page_from_slot later
 * merges them into the page dictionary before internal::make_page builds the record. The cache,
 * the page list and the scan result are shared through the document state, so the costly steps are
 * not repeated for each index.
 */
#include <fmt/format.h>

#include <algorithm>

#include "document/internal.h"

namespace vostrel::pdf {

using internal::state;
namespace {

// The bulk fill runs once this many pages have been cached one by one.
constexpr std::size_t kBulkFillThreshold = 64;
// Used both for gathering attributes from tree nodes and for applying them to pages, so a key
// added here takes effect on both sides.
constexpr const char* kInheritable[] = {"Resources", "MediaBox", "CropBox", "Rotate"};

// Present: not a Reference, or a Reference that loads to something other
// than Null or another Reference.
bool present(PdfDocument& doc, const PdfObject* v) {
  if (!v) return false;
  const ObjectRef* r = v->as_reference();
  if (!r) return true;
  auto loaded = load_object(doc, *r);
  // A reference that fails to load counts as absent, which lets an ancestor's value step in.
  return loaded.ok() && !loaded->is_null() && !loaded->as_reference();
}

std::string keys_debug(const PdfDictionary& d) {
  std::string s = "[";
  bool first = true;
  for (const auto& [k, v] : d) {
    if (!first) s += ", ";
    first = false;
    s += debug_quote(k);
  }
  return s + "]";
}

// The level is tested first so that the key list is not built when nobody reads it.
void log_collected(std::uint64_t index, const PdfDictionary& page) {
  if (!log_enabled(LogLevel::kDebug, target::kDocument)) return;
  log_write(LogLevel::kDebug, target::kDocument, fmt::format("Collected page {}, keys: {}", index, keys_debug(page)));
  if (const PdfObject* c = page.get("Contents"))
    log_write(LogLevel::kDebug, target::kDocument, "  -> /Contents: " + debug_format_pdf_object(*c));
  if (const PdfObject* r = page.get("Rotate"))
    log_write(LogLevel::kDebug, target::kDocument, "  -> /Rotate: " + debug_format_pdf_object(*r));
}

// Works on a copy and lets the page's own usable value win: with /Rotate 90 on the page and
// /Rotate and /MediaBox on an ancestor, only /MediaBox is taken over. Inherited values are copied
// as written, so a reference stays one until make_page resolves it.
PdfDictionary apply_inheritance(PdfDocument& doc, const PdfDictionary& page, const PdfDictionary& inherited,
                                std::uint64_t index, bool bulk) {
  PdfDictionary out = page;
  for (const char* key : kInheritable) {
    if (present(doc, page.get(key))) continue;
    const PdfObject* v = inherited.get(key);
    if (!v) continue;
    if (log_enabled(LogLevel::kDebug, target::kDocument)) {
      log_write(LogLevel::kDebug, target::kDocument,
                bulk ? fmt::format("Page {} inheriting {}: {}", index, key, debug_format_pdf_object(*v))
                     : fmt::format("Page {} inheriting /{} from ancestor Pages node", index, key));
    }
    out.set(key, *v);
  }
  return out;
}

// The page of one position of the page list, inherited attributes applied;
// an error when the tree is broken there (its object is no page dictionary).
PdfResult<PdfObject> page_from_slot(PdfDocument& doc, const internal::PageSlot& slot, std::uint64_t index, bool bulk) {
  PdfObject obj;
  // A page written directly inside /Kids has no object of its own to load, so the slot carries its
  // dictionary.
  if (slot.direct) {
    obj = *slot.direct;
  } else {
    NURVI_PDF_ASSIGN_OR_RETURN(obj, load_object(doc, slot.ref));
  }
  const PdfDictionary* d = obj.dict_view();
  if (!d) {
    NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument,
              fmt::format("Page tree node {} is {} (expected Dictionary), skipping", slot.ref.id, obj.type_name()));
    return PdfError::invalid_pdf(fmt::format("Page tree node {} is not a dictionary", slot.ref.id));
  }
  // Only a /Type /Page leaf is taken as it stands; a Pages node without
  // /Kids or an object of another kind (an action the catalog names by
  // mistake) leaves the page to the scan.
  const PdfObject* type = d->empty() ? nullptr : d->get("Type");
  // This and the other type errors below are of the invalid PDF kind, which load_page answers with
  // a scan.
  if (!type || !type->as_name()) return PdfError::invalid_pdf("Page tree node missing /Type");
  if (type->is_name("Pages")) {
    NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument, "Malformed PDF: Pages node missing /Kids array");
    return PdfError::invalid_pdf("Pages node missing /Kids array - try fallback method");
  }
  if (!type->is_name("Page")) return PdfError::invalid_pdf("Unknown page tree node type: " + *type->as_name());
  return PdfObject::dictionary(apply_inheritance(doc, *d, *slot.inherited, index, bulk));
}

// Keeps the placeholder reference of a direct page out of the Page record.
std::optional<ObjectRef> slot_ref(const internal::PageSlot& slot) {
  if (slot.direct) return std::nullopt;
  return slot.ref;
}

// Caches what the page list can give in one pass. It fails only when there is no list.
PdfStatus bulk_fill(PdfDocument& doc) {
  const auto& list = internal::page_list(doc);
  if (!list.ok()) return list.error();
  std::uint64_t filled = 0;
  for (std::uint64_t i = 0; i < list->size(); ++i) {
    const internal::PageSlot& slot = (*list)[i];
    auto page = page_from_slot(doc, slot, i, true);
    // A broken slot is left uncached, and load_page handles that index alone, with the scan behind
    // it.
    if (!page.ok()) continue;
    log_collected(i, *page->dict_view());
    auto made = internal::make_page(doc, i, std::move(page).value(), slot_ref(slot));
    state(doc).pages.values.put(i, std::move(made));
    ++filled;
  }
  NURVI_PDF_LOG(LogLevel::kDebug, target::kDocument, fmt::format("Populated page cache with {} pages", filled));
  return {};
}

std::shared_ptr<const Page> cached_page(PdfDocument& doc, std::uint64_t index) {
  return state(doc).pages.values.get(index);
}

std::shared_ptr<const Page> cache_page(PdfDocument& doc, std::uint64_t index, PdfObject object,
                                       std::optional<ObjectRef> ref) {
  auto made = internal::make_page(doc, index, std::move(object), ref);
  state(doc).pages.values.put(index, made);
  // Returns the page just made instead of reading it back, so the caller does not depend on what
  // the cache keeps.
  return made;
}

// Phases 1 and 2 of the scan, run once per document: the candidates only
// grow through seeding and the sweep, both done first, so the ordered list
// answers every index without rescanning the file.
std::vector<PdfObject> scan_for_pages(PdfDocument& doc) {
  // Must come before the object numbers are gathered, because they are gathered once and whatever
  // appears later would be missed.
  recover_object_stream(doc);
  std::vector<std::uint32_t> candidates;
  candidates.reserve(doc.xref().entries.size());
  for (const auto& [n, e] : doc.xref().entries) candidates.push_back(n);
  {
    // The object cache can hold numbers that the cross-reference table does not list.
    for (std::uint32_t n : state(doc).object_cache.object_numbers()) candidates.push_back(n);
  }
  // Removing duplicates needs sorted input, and without it an object known to both sources would
  // become two pages. Numbers 7, 3 and 3, 9 become 3, 7, 9, and this order also decides the page
  // order.
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  std::vector<PdfObject> pages;
  // Guessed pages are held back and appended after the typed ones, so a guess cannot shift a typed
  // page's index. Typed objects 5 and 9 with untyped object 2 come out as 5, 9, 2.
  std::vector<std::pair<std::uint32_t, PdfObject>> untyped;
  for (std::uint32_t n : candidates) {
    auto o = load_object(doc, n, 0);
    if (!o.ok()) continue;
    const PdfDictionary* d = o->dict_view();
    if (!d || d->empty()) continue;
    const PdfObject* t = d->get("Type");
    if (t && t->is_name("Page")) {
      pages.push_back(std::move(o).value());
    } else if ((!t || t->is_null()) &&
               (d->contains("MediaBox") || d->contains("Contents") || (d->contains("Resources") && d->contains("Parent")))) {
      // /MediaBox or /Contents alone is enough for a guess, whereas /Resources counts only
      // together with /Parent.
      untyped.emplace_back(n, std::move(o).value());
    }
  }
  for (auto& [n, o] : untyped) {
    NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument,
              fmt::format("Heuristic page candidate: object {} (page-like keys without valid /Type)", n));
    pages.push_back(std::move(o));
  }
  return pages;
}

}  // namespace

// The walk calls this from the root downwards with a copy of what the ancestors gave. A nearer
// node therefore overrides a farther one: /Rotate 0 on the root and 90 below it leaves 90. A null
// log_node, as for a node without a reference, merely silences the log.
void internal::record_inheritable(PdfDocument& doc, const PdfDictionary& node, PdfDictionary& inherited, const ObjectRef* log_node) {
  for (const char* key : kInheritable) {
    const PdfObject* v = node.get(key);
    if (!present(doc, v)) continue;
    if (log_node && log_enabled(LogLevel::kDebug, target::kDocument)) {
      log_write(LogLevel::kDebug, target::kDocument,
                fmt::format("Pages node at {} providing inheritable {}: {}", debug_ref(*log_node), key,
                            debug_format_pdf_object(*v)));
    }
    inherited.set(key, *v);
  }
}

// The index counts positions in the scan's own order, which need not match the order of the page
// tree.
PdfResult<PdfObject> find_page_by_scanning(PdfDocument& doc, std::uint64_t index) {
  const std::vector<PdfObject>& pages = state(doc).pages.scanned_pages([&] { return scan_for_pages(doc); });
  if (index < pages.size()) return pages[index];
  // Once the scan has found pages, its numbering is final. The kids below are numbered from zero
  // on their own and are tried only when the scan found none.
  if (!pages.empty()) return PdfError::invalid_pdf(fmt::format("Page index {} not found by scanning", index));
  // Phase 3: the direct kids of the page-tree root.
  auto cat = catalog(doc);
  if (cat.ok()) {
    const PdfDictionary* cd = cat->dict_view();
    const PdfObject* pr = cd && !cd->empty() ? cd->get("Pages") : nullptr;
    if (pr && pr->as_reference()) {
      const ObjectRef root = *pr->as_reference();
      auto rootobj = load_object(doc, root);
      const PdfDictionary* rd = rootobj.ok() ? rootobj->dict_view() : nullptr;
      const PdfObject* kids = rd ? rd->get("Kids") : nullptr;
      if (kids && kids->as_array()) {
        std::uint64_t counter = 0;
        for (const auto& kid : *kids->as_array()) {
          const ObjectRef* r = kid.as_reference();
          // Direct kids and a root that lists itself are passed over without being counted.
          if (!r || *r == root) continue;
          auto k = load_object(doc, *r);
          if (!k.ok() || !k->dict_view()) continue;
          // Nested Pages nodes are neither entered nor counted. For kids that are a Pages node,
          // page A, an object that fails to load and page B, index 1 gives B.
          if (internal::has_type(*k, "Pages")) continue;
          if (counter == index) {
            NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument,
                      fmt::format("Found page {} via direct /Kids resolution of object {}", index, r->id));
            return std::move(k).value();
          }
          ++counter;
        }
      }
    }
  }
  return PdfError::invalid_pdf(fmt::format("Page index {} not found by scanning", index));
}

// Successful results from the tree and the scan are both cached, so a later call for the same
// index can end at the first line.
PdfResult<std::shared_ptr<const Page>> load_page(PdfDocument& doc, std::uint64_t index) {
  if (auto p = cached_page(doc, index)) return p;
  const std::size_t cached = state(doc).pages.values.size();
  // The threshold is tested first, so the bulk fill is not claimed before enough pages are cached.
  // If the fill fails, that is reported and the single page is still tried.
  if (cached >= kBulkFillThreshold && state(doc).pages.claim_bulk_fill()) {
    if (auto st = bulk_fill(doc); !st.ok()) report_degraded("populate_page_cache", st.error());
    if (auto p = cached_page(doc, index)) return p;
  }
  // The catalog's errors are returned as they are; no scan can help there.
  NURVI_PDF_TRY(internal::page_tree_root(doc));
  const auto& list = internal::page_list(doc);
  // Stands when the index lies past the end of the list. Its kind leads to the scan, which is how
  // a page the tree does not list can still be found.
  PdfError err = PdfError::invalid_pdf(fmt::format("Page index {} not found in tree", index));
  if (!list.ok()) {
    err = list.error();
  } else if (index < list->size()) {
    const internal::PageSlot& slot = (*list)[index];
    auto page = page_from_slot(doc, slot, index, false);
    if (page.ok()) {
      log_collected(index, *page->dict_view());
      return cache_page(doc, index, std::move(page).value(), slot_ref(slot));
    }
    err = std::move(page).error();
  }
  // Only errors that speak of a broken tree lead to the scan; any other kind, such as an exceeded
  // recursion limit, is returned unchanged.
  switch (err.kind()) {
    case PdfErrorKind::kObjectNotFound:
    case PdfErrorKind::kInvalidObjectType:
    case PdfErrorKind::kInvalidPdf:
    case PdfErrorKind::kCircularReference: {
      report_degraded("traverse_page_tree", err);
      // When the scan finds nothing, its error is returned here and no repair is recorded.
      NURVI_PDF_ASSIGN_OR_RETURN(PdfObject page, find_page_by_scanning(doc, index));
      // A page the tree does not give. What the tree's nodes held and no
      // page does is lost with its objects, which are named where they are
      // read. One entry for the document.
      doc.damage().record(Damage(DamageKind::kPageTreeRepaired, DamageSeverity::kRepaired)
                              .because("pages read from a scan of the objects in place of the page tree"));
      // The scan hands back the object without its number, so the page has no reference.
      return cache_page(doc, index, std::move(page), std::nullopt);
    }
    default: return err;
  }
}

// Returns a copy of the page's object, which for a page from the tree includes its inherited
// attributes. The probing loops in count_pages rely on an error here for an index that no page
// answers.
PdfResult<PdfObject> get_page(PdfDocument& doc, std::uint64_t index) {
  NURVI_PDF_ASSIGN_OR_RETURN(std::shared_ptr<const Page> page, load_page(doc, index));
  return page->object;
}

}  // namespace vostrel::pdf
