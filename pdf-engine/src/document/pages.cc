#include <fmt/format.h>

#include <algorithm>

#include "document/internal.h"

namespace vostrel::pdf {

using internal::state;
namespace {

// The bulk fill runs once this many pages have been cached one by one.
constexpr std::size_t kBulkFillThreshold = 64;
constexpr const char* kInheritable[] = {"Resources", "MediaBox", "CropBox", "Rotate"};

// Present: not a Reference, or a Reference that loads to something other
// than Null or another Reference.
bool present(PdfDocument& doc, const PdfObject* v) {
  if (!v) return false;
  const ObjectRef* r = v->as_reference();
  if (!r) return true;
  auto loaded = load_object(doc, *r);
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

void log_collected(std::uint64_t index, const PdfDictionary& page) {
  if (!log_enabled(LogLevel::kDebug, target::kDocument)) return;
  log_write(LogLevel::kDebug, target::kDocument, fmt::format("Collected page {}, keys: {}", index, keys_debug(page)));
  if (const PdfObject* c = page.get("Contents"))
    log_write(LogLevel::kDebug, target::kDocument, "  -> /Contents: " + debug_format_pdf_object(*c));
  if (const PdfObject* r = page.get("Rotate"))
    log_write(LogLevel::kDebug, target::kDocument, "  -> /Rotate: " + debug_format_pdf_object(*r));
}

void depth_warning(const char* msg, ObjectRef node) {
  NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument, msg,
            {{"object_id", std::uint64_t{node.id}}, {"max_depth", std::uint64_t{kMaxPageTreeDepth}}});
}

void record_inheritable(PdfDocument& doc, const PdfDictionary& node, PdfDictionary& inherited, const ObjectRef* log_node) {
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

struct Walk {
  std::uint64_t counter = 0;
  std::set<ObjectRef> visited;
};

PdfStatus collect_pages(PdfDocument& doc, ObjectRef node, Walk& w, PdfDictionary& inherited, std::uint32_t depth) {
  if (depth >= kMaxPageTreeDepth) {
    depth_warning("page tree depth limit exceeded while collecting pages", node);
    return PdfError::recursion_limit_exceeded(kMaxPageTreeDepth);
  }
  if (!w.visited.insert(node).second) return PdfError::circular_reference(node);
  NURVI_PDF_ASSIGN_OR_RETURN(const PdfObject obj, load_object(doc, node));
  const PdfDictionary* d = obj.dict_view();
  if (!d || d->empty()) return {};
  const PdfObject* type = d->get("Type");
  if (!type || !type->as_name()) return {};
  if (type->is_name("Page")) {
    PdfDictionary page = apply_inheritance(doc, *d, inherited, w.counter, true);
    log_collected(w.counter, page);
    auto lk = lock_or_recover(state(doc).page_cache.mu);
    state(doc).page_cache.value[w.counter] = PdfObject::dictionary(std::move(page));
    ++w.counter;
    return {};
  }
  if (!type->is_name("Pages")) return {};
  const PdfDictionary saved = inherited;
  record_inheritable(doc, *d, inherited, &node);
  if (const PdfObject* kids = d->get("Kids"); kids && kids->as_array()) {
    for (const auto& kid : *kids->as_array()) {
      const ObjectRef* r = kid.as_reference();
      if (!r) continue;
      auto st = collect_pages(doc, *r, w, inherited, depth + 1);
      if (!st.ok()) {
        internal::log_with_error(LogLevel::kWarn, target::kDocument, "error collecting page from tree; skipping branch", {},
                                 st.error());
      }
    }
  }
  inherited = saved;
  return {};
}

PdfResult<std::optional<PdfObject>> walk_to_page(PdfDocument& doc, ObjectRef node, std::uint64_t wanted, Walk& w,
                                                 const PdfDictionary& inherited_in, std::uint32_t depth) {
  if (depth >= kMaxPageTreeDepth) {
    depth_warning("page tree depth limit exceeded while resolving a page", node);
    return PdfError::recursion_limit_exceeded(kMaxPageTreeDepth);
  }
  if (!w.visited.insert(node).second) return PdfError::circular_reference(node);
  NURVI_PDF_ASSIGN_OR_RETURN(const PdfObject obj, load_object(doc, node));
  const PdfDictionary* d = obj.dict_view();
  if (!d) {
    NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument,
              fmt::format("Page tree node {} is {} (expected Dictionary), skipping", node.id, obj.type_name()));
    return PdfError::invalid_pdf(fmt::format("Page tree node {} is not a dictionary", node.id));
  }
  const PdfObject* type = d->empty() ? nullptr : d->get("Type");
  if (!type || !type->as_name()) return PdfError::invalid_pdf("Page tree node missing /Type");
  if (type->is_name("Pages")) {
    if (const PdfObject* c = d->get("Count"); c && c->as_integer()) {
      const std::int64_t count = *c->as_integer();
      if (w.counter < wanted && count > 0 && w.counter + static_cast<std::uint64_t>(count) <= wanted) {
        w.counter += static_cast<std::uint64_t>(count);
        return std::optional<PdfObject>();
      }
    }
    PdfDictionary inherited = inherited_in;
    record_inheritable(doc, *d, inherited, nullptr);
    const PdfObject* kids = d->get("Kids");
    if (!kids || !kids->as_array()) {
      NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument, "Malformed PDF: Pages node missing /Kids array");
      return PdfError::invalid_pdf("Pages node missing /Kids array - try fallback method");
    }
    for (const auto& kid : *kids->as_array()) {
      const ObjectRef* r = kid.as_reference();
      if (!r) return PdfError::invalid_pdf("Kid in /Kids array is not a reference");
      auto res = walk_to_page(doc, *r, wanted, w, inherited, depth + 1);
      if (res.ok()) {
        if (res->has_value()) return res;
        continue;
      }
      if (res.error().kind() == PdfErrorKind::kCircularReference) {
        NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument,
                  fmt::format("Circular reference in page tree at object {}, skipping", display_ref(*r)));
      } else {
        internal::log_with_error(LogLevel::kWarn, target::kDocument, "error walking to page in tree; skipping branch",
                                 {}, res.error());
      }
    }
    return std::optional<PdfObject>();
  }
  if (type->is_name("Page")) {
    if (w.counter == wanted) {
      return std::optional<PdfObject>(PdfObject::dictionary(apply_inheritance(doc, *d, inherited_in, wanted, false)));
    }
    ++w.counter;
    return std::optional<PdfObject>();
  }
  return PdfError::invalid_pdf("Unknown page tree node type: " + *type->as_name());
}

PdfStatus bulk_fill(PdfDocument& doc) {
  NURVI_PDF_ASSIGN_OR_RETURN(const ObjectRef root, internal::page_tree_root(doc));
  Walk w;
  PdfDictionary inherited;
  NURVI_PDF_TRY(collect_pages(doc, root, w, inherited, 0));
  NURVI_PDF_LOG(LogLevel::kDebug, target::kDocument, fmt::format("Populated page cache with {} pages", w.counter));
  return {};
}

std::optional<PdfObject> cached_page(PdfDocument& doc, std::uint64_t index) {
  auto lk = lock_or_recover(state(doc).page_cache.mu);
  auto it = state(doc).page_cache.value.find(index);
  if (it == state(doc).page_cache.value.end()) return std::nullopt;
  return it->second;
}

void cache_page(PdfDocument& doc, std::uint64_t index, PdfObject page) {
  auto lk = lock_or_recover(state(doc).page_cache.mu);
  state(doc).page_cache.value[index] = std::move(page);
}

// Phases 1 and 2 (and 3 when they find nothing) computed once per document:
// the candidates only grow through seeding and the sweep, both done first,
// so the ordered list answers every index without rescanning the file.
std::shared_ptr<const std::vector<PdfObject>> heuristic_pages(PdfDocument& doc) {
  {
    auto lk = lock_or_recover(state(doc).heuristic_pages.mu);
    if (state(doc).heuristic_pages.value) return state(doc).heuristic_pages.value;
  }
  recover_object_stream(doc);
  std::vector<std::uint32_t> candidates;
  candidates.reserve(doc.xref().entries.size());
  for (const auto& [n, e] : doc.xref().entries) candidates.push_back(n);
  {
    auto lk = lock_or_recover(state(doc).object_cache.mu);
    for (std::uint32_t n : state(doc).object_cache.value.object_numbers()) candidates.push_back(n);
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  auto pages = std::make_shared<std::vector<PdfObject>>();
  std::vector<std::pair<std::uint32_t, PdfObject>> untyped;
  for (std::uint32_t n : candidates) {
    auto o = load_object(doc, n, 0);
    if (!o.ok()) continue;
    const PdfDictionary* d = o->dict_view();
    if (!d || d->empty()) continue;
    const PdfObject* t = d->get("Type");
    if (t && t->is_name("Page")) {
      pages->push_back(std::move(o).value());
    } else if ((!t || t->is_null()) &&
               (d->contains("MediaBox") || d->contains("Contents") || (d->contains("Resources") && d->contains("Parent")))) {
      untyped.emplace_back(n, std::move(o).value());
    }
  }
  for (auto& [n, o] : untyped) {
    NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument,
              fmt::format("Heuristic page candidate: object {} (page-like keys without valid /Type)", n));
    pages->push_back(std::move(o));
  }
  auto lk = lock_or_recover(state(doc).heuristic_pages.mu);
  state(doc).heuristic_pages.value = pages;
  return pages;
}

}  // namespace

PdfResult<PdfObject> find_page_by_scanning(PdfDocument& doc, std::uint64_t index) {
  const auto pages = heuristic_pages(doc);
  if (index < pages->size()) return (*pages)[index];
  if (!pages->empty()) return PdfError::invalid_pdf(fmt::format("Page index {} not found by scanning", index));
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
          if (!r || *r == root) continue;
          auto k = load_object(doc, *r);
          if (!k.ok() || !k->dict_view()) continue;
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

PdfResult<PdfObject> get_page(PdfDocument& doc, std::uint64_t index) {
  if (auto p = cached_page(doc, index)) return std::move(*p);
  std::size_t cached = 0;
  {
    auto lk = lock_or_recover(state(doc).page_cache.mu);
    cached = state(doc).page_cache.value.size();
  }
  if (cached >= kBulkFillThreshold && !state(doc).page_cache_populated.load()) {
    state(doc).page_cache_populated.store(true);
    if (auto st = bulk_fill(doc); !st.ok()) report_degraded("populate_page_cache", st.error());
    if (auto p = cached_page(doc, index)) return std::move(*p);
  }
  NURVI_PDF_ASSIGN_OR_RETURN(const ObjectRef root, internal::page_tree_root(doc));
  Walk w;
  auto res = walk_to_page(doc, root, index, w, PdfDictionary(), 0);
  PdfError err = PdfError::invalid_xref();
  if (res.ok()) {
    if (res->has_value()) {
      PdfObject page = std::move(**res);
      log_collected(index, *page.dict_view());
      cache_page(doc, index, page);
      return page;
    }
    err = PdfError::invalid_pdf(fmt::format("Page index {} not found in tree", index));
  } else {
    err = std::move(res).error();
  }
  switch (err.kind()) {
    case PdfErrorKind::kObjectNotFound:
    case PdfErrorKind::kInvalidObjectType:
    case PdfErrorKind::kInvalidPdf:
    case PdfErrorKind::kCircularReference: {
      report_degraded("traverse_page_tree", err);
      NURVI_PDF_ASSIGN_OR_RETURN(PdfObject page, find_page_by_scanning(doc, index));
      cache_page(doc, index, page);
      return page;
    }
    default: return err;
  }
}

}  // namespace vostrel::pdf
