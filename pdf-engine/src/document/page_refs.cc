#include <fmt/format.h>

#include "document/internal.h"

namespace vostrel::pdf {

using internal::PageList;
using internal::PageSlot;
using internal::state;
namespace {

// One walk gives both readings of the tree: the page list (every node
// without /Kids is a page) and the count of /Type /Page nodes reached
// through /Type /Pages nodes alone, which counting falls back on when
// /Count cannot be trusted.
struct SlotWalk {
  PageList pages;
  // Interior nodes entered; a page (leaf) may be met more than once.
  std::set<ObjectRef> entered;
  std::uint64_t typed_pages = 0;
  // Pages nodes counted through; one met again is a loop and counts nothing.
  std::set<ObjectRef> typed_entered;
};

using Inherited = std::shared_ptr<const PdfDictionary>;

bool is_pages_node(PdfDocument& doc, ObjectRef r) {
  auto k = load_object(doc, r);
  return k.ok() && internal::has_type(*k, "Pages");
}

PdfStatus collect_slots(PdfDocument& doc, ObjectRef node, SlotWalk& w, const Inherited& inherited,
                        std::uint32_t depth, bool typed);

// Counts a node reached through /Type /Pages nodes alone: a /Type /Page
// node is one page, whatever it holds. True when its kids are counted
// too (a /Type /Pages node met for the first time).
bool count_typed(const PdfDictionary& d, ObjectRef ref, SlotWalk& w) {
  const PdfObject* type = d.empty() ? nullptr : d.get("Type");
  if (type == nullptr) return false;
  if (type->is_name("Page")) {
    ++w.typed_pages;
    return false;
  }
  return type->is_name("Pages") && w.typed_entered.insert(ref).second;
}

// A kid of a counted Pages node that the walk does not descend into.
void count_typed_kid(PdfDocument& doc, const PdfObject& kid, std::uint32_t depth, SlotWalk& w) {
  if (const ObjectRef* r = kid.as_reference()) {
    if (depth >= kMaxPageTreeDepth) return;
    auto k = load_object(doc, *r);
    if (k.ok() && internal::has_type(*k, "Page")) ++w.typed_pages;
  } else if (internal::has_type(kid, "Page")) {
    ++w.typed_pages;
  }
}

// A node without a /Kids array is a page whatever its /Type. `ref` is null
// for a node written directly inside its parent's /Kids. `typed`: the node
// is reached through /Type /Pages nodes alone (never for a direct node,
// which its parent counts).
PdfStatus collect_node(PdfDocument& doc, const PdfDictionary& d, const ObjectRef* ref, SlotWalk& w,
                       const Inherited& inherited, std::uint32_t depth, bool typed) {
  if (depth >= kMaxPageTreeDepth) {
    NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument, "page tree depth limit exceeded while collecting page references",
              {{"object_id", std::uint64_t{ref ? ref->id : 0}}, {"max_depth", std::uint64_t{kMaxPageTreeDepth}}});
    return PdfError::recursion_limit_exceeded(kMaxPageTreeDepth);
  }
  const bool typed_kids = typed && ref && count_typed(d, *ref, w);
  const PdfObject* kids = d.empty() ? nullptr : d.get("Kids");
  if (!kids || !kids->as_array()) {
    PageSlot slot{ref ? *ref : kDirectPageRef, std::nullopt, inherited};
    if (!ref) slot.direct = PdfObject::dictionary(d);
    w.pages.push_back(std::move(slot));
    return {};
  }
  if (ref && !w.entered.insert(*ref).second) {
    NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument,
              fmt::format("Circular reference in page tree at object {}, skipping", display_ref(*ref)));
    // The node's pages were taken at its first visit.
    doc.damage().record(Damage(DamageKind::kSyntax, DamageSeverity::kRepaired)
                            .on_object(*ref)
                            .because("page tree node met a second time, skipped"));
    return {};
  }
  Inherited mine = inherited;
  PdfDictionary own = *inherited;
  internal::record_inheritable(doc, d, own, ref);
  if (own != *inherited) mine = std::make_shared<const PdfDictionary>(std::move(own));
  const PdfArray& ka = *kids->as_array();
  if (const PdfObject* c = d.get("Count"); c && c->as_integer() && *c->as_integer() >= 0 &&
                                            static_cast<std::uint64_t>(*c->as_integer()) == ka.size()) {
    // The flat-node shortcut only when no kid is itself a Pages node, so the
    // list never holds intermediate nodes.
    bool flat = true;
    for (const auto& kid : ka) {
      const ObjectRef* r = kid.as_reference();
      if (r ? is_pages_node(doc, *r) : internal::has_type(kid, "Pages")) {
        flat = false;
        break;
      }
    }
    if (flat) {
      for (const auto& kid : ka) {
        if (typed_kids) count_typed_kid(doc, kid, depth + 1, w);
        if (const ObjectRef* r = kid.as_reference()) {
          w.pages.push_back(PageSlot{*r, std::nullopt, mine});
        } else if (kid.as_dictionary()) {
          w.pages.push_back(PageSlot{kDirectPageRef, kid, mine});
        }
      }
      return {};
    }
  }
  for (const auto& kid : ka) {
    PdfStatus st;
    if (const ObjectRef* r = kid.as_reference()) {
      st = collect_slots(doc, *r, w, mine, depth + 1, typed_kids);
    } else if (const PdfDictionary* kd = kid.as_dictionary()) {
      if (typed_kids) count_typed_kid(doc, kid, depth + 1, w);
      st = collect_node(doc, *kd, nullptr, w, mine, depth + 1, false);
    }
    if (!st.ok())
      internal::log_with_error(LogLevel::kWarn, target::kDocument, "error collecting page ref from tree; skipping branch",
                               {}, st.error());
  }
  return {};
}

PdfStatus collect_slots(PdfDocument& doc, ObjectRef node, SlotWalk& w, const Inherited& inherited,
                        std::uint32_t depth, bool typed) {
  NURVI_PDF_ASSIGN_OR_RETURN(const PdfObject obj, load_object(doc, node));
  const PdfDictionary* d = obj.dict_view();
  if (!d) return {};
  return collect_node(doc, *d, &node, w, inherited, depth, typed);
}

internal::PageTree walk_page_tree(PdfDocument& doc) {
  auto root = [&]() -> PdfResult<ObjectRef> {
    NURVI_PDF_ASSIGN_OR_RETURN(const PdfObject cat, catalog(doc));
    const PdfDictionary* cd = cat.dict_view();
    // The same page tree that counting and page loading find.
    if (!cd) return internal::page_tree_root(doc);
    const PdfObject* pages = cd->get("Pages");
    if (!pages || !pages->as_reference()) return PdfError::invalid_pdf("Catalog missing /Pages entry");
    return *pages->as_reference();
  }();
  if (!root.ok()) {
    // Counting reads the root as page loading does, with its errors.
    auto counted_root = internal::page_tree_root(doc);
    PdfError count_error = counted_root.ok() ? root.error() : std::move(counted_root).error();
    return internal::PageTree{root.error(), std::move(count_error)};
  }
  state(doc).pages.count_walk();
  SlotWalk w;
  PdfStatus walked = collect_slots(doc, *root, w, std::make_shared<const PdfDictionary>(), 0, true);
  // A root that does not load has no typed pages; the list needs it.
  if (!walked.ok()) return internal::PageTree{std::move(walked).error(), w.typed_pages};
  return internal::PageTree{std::move(w.pages), w.typed_pages};
}

}  // namespace

const internal::PageTree& internal::page_tree(PdfDocument& doc) {
  return state(doc).pages.tree([&] { return walk_page_tree(doc); });
}

const PdfResult<internal::PageList>& internal::page_list(PdfDocument& doc) { return page_tree(doc).pages; }

PdfResult<std::vector<ObjectRef>> get_page_refs(PdfDocument& doc) {
  const auto& list = internal::page_list(doc);
  if (!list.ok()) return list.error();
  std::vector<ObjectRef> refs;
  refs.reserve(list->size());
  for (const PageSlot& p : *list) refs.push_back(p.ref);
  return refs;
}

namespace {

// `counter` holds the pages passed so far; nothing returned means the wanted
// page is not under `node` and the counter has been advanced past its pages.
PdfResult<std::optional<ObjectRef>> find_page_node_from(PdfDocument& doc, ObjectRef node, std::uint64_t index,
                                                        std::uint64_t& counter, std::set<ObjectRef>& visited,
                                                        std::uint32_t depth) {
  if (depth >= kMaxPageTreeDepth) {
    NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument, "page tree depth limit exceeded while resolving a page reference",
              {{"object_id", std::uint64_t{node.id}}, {"max_depth", std::uint64_t{kMaxPageTreeDepth}}});
    return PdfError::recursion_limit_exceeded(kMaxPageTreeDepth);
  }
  NURVI_PDF_ASSIGN_OR_RETURN(const PdfObject obj, load_object(doc, node));
  const PdfDictionary* d = obj.dict_view();
  if (!d) {
    NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument,
              fmt::format("Page tree node {} is {} (expected Dictionary), skipping", node.id, obj.type_name()));
    return PdfError::invalid_pdf(fmt::format("Page tree node {} is not a dictionary", node.id));
  }
  const PdfObject* type = d->empty() ? nullptr : d->get("Type");
  if (!type || !type->as_name()) return PdfError::invalid_pdf("Node missing Type");
  // A page listed twice counts at both places, as in get_page_refs; only a
  // Pages node met again is a loop.
  if (type->is_name("Page")) {
    if (counter == index) return std::optional<ObjectRef>(node);
    ++counter;
    return std::optional<ObjectRef>();
  }
  if (type->is_name("Pages")) {
    if (!visited.insert(node).second) return PdfError::circular_reference(node);
    const PdfObject* kids = d->get("Kids");
    if (!kids || !kids->as_array()) return PdfError::invalid_pdf("Pages node missing Kids");
    for (const auto& kid : *kids->as_array()) {
      const ObjectRef* r = kid.as_reference();
      if (!r) {
        if (!internal::has_type(kid, "Page")) continue;
        if (counter == index) return std::optional<ObjectRef>(kDirectPageRef);
        ++counter;
        continue;
      }
      auto res = find_page_node_from(doc, *r, index, counter, visited, depth + 1);
      if (res.ok() && res->has_value()) return res;
    }
    return std::optional<ObjectRef>();
  }
  return PdfError::invalid_pdf("Unknown node type: " + *type->as_name());
}

}  // namespace

PdfResult<std::optional<ObjectRef>> find_page_node(PdfDocument& doc, ObjectRef node, std::uint64_t index) {
  std::uint64_t counter = 0;
  std::set<ObjectRef> visited;
  return find_page_node_from(doc, node, index, counter, visited, 0);
}

}  // namespace vostrel::pdf
