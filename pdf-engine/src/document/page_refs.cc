#include <fmt/format.h>

#include "document/internal.h"

namespace vostrel::pdf {

using internal::state;
namespace {

PdfStatus collect_page_refs(PdfDocument& doc, ObjectRef node, std::vector<ObjectRef>& out,
                            std::set<ObjectRef>& visited, std::uint32_t depth) {
  if (depth >= kMaxPageTreeDepth) {
    NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument, "page tree depth limit exceeded while collecting page references",
              {{"object_id", std::uint64_t{node.id}}, {"max_depth", std::uint64_t{kMaxPageTreeDepth}}});
    return PdfError::recursion_limit_exceeded(kMaxPageTreeDepth);
  }
  if (!visited.insert(node).second) return {};
  NURVI_PDF_ASSIGN_OR_RETURN(const PdfObject obj, load_object(doc, node));
  const PdfDictionary* d = obj.dict_view();
  if (!d) return {};
  const PdfObject* kids = d->empty() ? nullptr : d->get("Kids");
  if (!kids || !kids->as_array()) {
    out.push_back(node);
    return {};
  }
  const PdfArray& ka = *kids->as_array();
  if (const PdfObject* c = d->get("Count"); c && c->as_integer() && *c->as_integer() >= 0 &&
                                            static_cast<std::uint64_t>(*c->as_integer()) == ka.size()) {
    // The flat-node shortcut only when no kid is itself a Pages node, so the
    // list never holds intermediate nodes.
    bool flat = true;
    for (const auto& kid : ka) {
      const ObjectRef* r = kid.as_reference();
      if (!r) continue;
      auto k = load_object(doc, *r);
      if (k.ok() && internal::has_type(*k, "Pages")) {
        flat = false;
        break;
      }
    }
    if (flat) {
      for (const auto& kid : ka)
        if (const ObjectRef* r = kid.as_reference()) out.push_back(*r);
      return {};
    }
  }
  for (const auto& kid : ka) {
    const ObjectRef* r = kid.as_reference();
    if (!r) continue;
    auto st = collect_page_refs(doc, *r, out, visited, depth + 1);
    if (!st.ok())
      internal::log_with_error(LogLevel::kWarn, target::kDocument, "error collecting page ref from tree; skipping branch",
                               {}, st.error());
  }
  return {};
}

PdfResult<std::vector<ObjectRef>> compute_page_refs(PdfDocument& doc) {
  NURVI_PDF_ASSIGN_OR_RETURN(const PdfObject cat, catalog(doc));
  const PdfDictionary* cd = cat.dict_view();
  ObjectRef root;
  if (!cd) {
    // The same page tree that counting and page loading find.
    NURVI_PDF_ASSIGN_OR_RETURN(root, internal::page_tree_root(doc));
  } else {
    const PdfObject* pages = cd->get("Pages");
    if (!pages || !pages->as_reference()) return PdfError::invalid_pdf("Catalog missing /Pages entry");
    root = *pages->as_reference();
  }
  std::vector<ObjectRef> out;
  std::set<ObjectRef> visited;
  NURVI_PDF_TRY(collect_page_refs(doc, root, out, visited, 0));
  return out;
}

}  // namespace

PdfResult<std::vector<ObjectRef>> get_page_refs(PdfDocument& doc) {
  {
    auto lk = lock_or_recover(state(doc).page_refs_memo.mu);
    if (state(doc).page_refs_memo.value) return *state(doc).page_refs_memo.value;
  }
  auto computed = std::make_shared<const PdfResult<std::vector<ObjectRef>>>(compute_page_refs(doc));
  auto lk = lock_or_recover(state(doc).page_refs_memo.mu);
  state(doc).page_refs_memo.value = computed;
  return *computed;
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
  if (!visited.insert(node).second) return PdfError::circular_reference(node);
  NURVI_PDF_ASSIGN_OR_RETURN(const PdfObject obj, load_object(doc, node));
  const PdfDictionary* d = obj.dict_view();
  if (!d) {
    NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument,
              fmt::format("Page tree node {} is {} (expected Dictionary), skipping", node.id, obj.type_name()));
    return PdfError::invalid_pdf(fmt::format("Page tree node {} is not a dictionary", node.id));
  }
  const PdfObject* type = d->empty() ? nullptr : d->get("Type");
  if (!type || !type->as_name()) return PdfError::invalid_pdf("Node missing Type");
  if (type->is_name("Page")) {
    if (counter == index) return std::optional<ObjectRef>(node);
    ++counter;
    return std::optional<ObjectRef>();
  }
  if (type->is_name("Pages")) {
    const PdfObject* kids = d->get("Kids");
    if (!kids || !kids->as_array()) return PdfError::invalid_pdf("Pages node missing Kids");
    for (const auto& kid : *kids->as_array()) {
      const ObjectRef* r = kid.as_reference();
      if (!r) continue;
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
