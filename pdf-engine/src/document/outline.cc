/*
 * Reads a document's outline into a flat list of titles, levels and page indexes. `read_outline`
 * finds the first item from the catalog, and the walk then follows the /First and /Next links,
 * resolving each item's destination to a page. Named destinations are collected once, when the
 * first item needs them. Limits on items, depth and name-tree elements, together with sets of
 * visited references, keep damaged or cyclic files from running on. Whatever cannot be resolved is
 * left out without an error.
 */
#include "pdf_engine/outline.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "pdf_engine/limits.h"

namespace vostrel::pdf {
namespace {

using RefSet = std::unordered_set<ObjectRef, ObjectRefHash>;

// A wrapped sum is smaller than `a`: UINT64_MAX - 1 plus 5 wraps to 3 and is returned as
// UINT64_MAX.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }

// A reference replaced by its object; none when it cannot be loaded.
std::optional<PdfObject> resolved(PdfDocument& doc, const PdfObject& value) {
  auto r = resolve_object(doc, value);
  if (!r.ok()) return std::nullopt;
  return std::move(r).value();
}

std::optional<PdfObject> resolved_entry(PdfDocument& doc, const PdfDictionary& dict, std::string_view key) {
  const PdfObject* v = dict.get(key);
  if (v == nullptr) return std::nullopt;
  return resolved(doc, *v);
}

// An empty dictionary counts as absent.
const PdfDictionary* non_empty_dict(const std::optional<PdfObject>& value) {
  // The result points into `value`, so the optional must outlive it.
  if (!value) return nullptr;
  const PdfDictionary* d = value->dict_view();
  return d != nullptr && !d->empty() ? d : nullptr;
}

// Holds references to the document and the catalog dictionary, so a walk must not outlive either.
// The page index is built by the constructor and the name map on demand.
class OutlineWalk {
 public:
  OutlineWalk(PdfDocument& doc, const PdfDictionary& catalog, std::uint64_t max_items)
      : doc_(doc), catalog_(catalog), max_items_(max_items) {
    // If the page list cannot be read, the index stays empty and no item finds a page.
    if (auto refs = get_page_refs(doc); refs.ok()) {
      // `i` advances over skipped entries too, so the stored values remain zero-based positions in
      // the full page list.
      for (std::size_t i = 0; i < refs->size(); ++i) {
        // A page listed twice is found at its first place.
        if ((*refs)[i] != kDirectPageRef) pages_.try_emplace((*refs)[i], i);
      }
    }
  }

  // Walks depth first with an explicit stack, so long or deep outlines cannot exhaust the call
  // stack. /Next is pushed before /First, which makes the child come off first: an item A with
  // child A1 and successor B gives A, A1, B with levels 1, 2, 1.
  std::vector<OutlineItem> run(ObjectRef first) {
    struct Entry {
      ObjectRef ref;
      std::uint8_t level;
    };
    std::vector<OutlineItem> out;
    RefSet visited;
    std::vector<Entry> stack{{first, 1}};
    while (!stack.empty()) {
      const Entry e = stack.back();
      stack.pop_back();
      // The limit counts visited references, including those that yield no item. Past it the
      // remaining stack is emptied without loading anything.
      if (visited.size() >= max_items_) continue;
      // A reference is followed once, which ends loops among the links.
      if (!visited.insert(e.ref).second) continue;
      auto loaded = load_object(doc_, e.ref);
      if (!loaded.ok()) continue;
      const PdfDictionary* item = loaded->dict_view();
      if (item == nullptr) continue;
      // The links are queued before page and title are checked, so an item that is itself dropped
      // still leads to its siblings and children.
      if (const PdfObject* next = item->get("Next"); next != nullptr && next->as_reference() != nullptr) {
        stack.push_back({*next->as_reference(), e.level});
      }
      if (const PdfObject* child = item->get("First");
          e.level < kMaxOutlineDepth && child != nullptr && child->as_reference() != nullptr) {
        stack.push_back({*child->as_reference(), static_cast<std::uint8_t>(e.level + 1)});
      }
      const std::optional<std::uint64_t> page = destination_page(*item);
      if (!page) continue;
      const std::optional<PdfObject> title = resolved_entry(doc_, *item, "Title");
      const std::string* bytes = title ? title->as_string() : nullptr;
      if (bytes == nullptr) continue;
      out.push_back(OutlineItem{*bytes, e.level, *page});
    }
    return out;
  }

 private:
  // Resolves in stages: /Dest, or else the /D of a GoTo action, then a lookup if that is a name or
  // string, then the /D of a dictionary, and last the array whose first element refers to the
  // page. A /Dest that is present but unusable does not fall back to the action.
  std::optional<std::uint64_t> destination_page(const PdfDictionary& item) {
    std::optional<PdfObject> dest;
    if (item.contains("Dest")) {
      dest = resolved_entry(doc_, item, "Dest");
    } else {
      const std::optional<PdfObject> action = resolved_entry(doc_, item, "A");
      const PdfDictionary* a = action ? action->dict_view() : nullptr;
      const PdfObject* s = a == nullptr ? nullptr : a->get("S");
      if (s == nullptr || !s->is_name("GoTo")) return std::nullopt;
      dest = resolved_entry(doc_, *a, "D");
    }
    if (!dest) return std::nullopt;
    // `name` points into `dest` and must not be used once `dest` is assigned again below.
    const std::string* name = dest->as_string() != nullptr ? dest->as_string() : dest->as_name();
    if (name != nullptr) {
      const auto& named = named_destinations();
      auto it = named.find(*name);
      if (it == named.end()) return std::nullopt;
      dest = resolved(doc_, it->second);
      if (!dest) return std::nullopt;
    }
    if (const PdfDictionary* d = dest->dict_view()) {
      dest = resolved_entry(doc_, *d, "D");
      if (!dest) return std::nullopt;
    }
    const PdfArray* arr = dest->as_array();
    // A page given as a number instead of a reference is not accepted.
    if (arr == nullptr || arr->empty() || (*arr)[0].as_reference() == nullptr) return std::nullopt;
    auto it = pages_.find(*(*arr)[0].as_reference());
    if (it == pages_.end()) return std::nullopt;
    return it->second;
  }

  // Built on the first lookup, so an outline with only direct destinations never reads the name
  // tree.
  const std::unordered_map<std::string, PdfObject>& named_destinations() {
    if (!named_) {
      named_.emplace();
      fill_named_destinations(*named_);
    }
    return *named_;
  }

  // The /Dests dictionary first (its entries in byte order of their names),
  // then the name tree for names it lacks.
  void fill_named_destinations(std::unordered_map<std::string, PdfObject>& map) {
    if (const std::optional<PdfObject> dests = resolved_entry(doc_, catalog_, "Dests");
        const PdfDictionary* d = non_empty_dict(dests)) {
      std::vector<const PdfDictionary::Entry*> entries;
      for (const auto& entry : *d) entries.push_back(&entry);
      // std::string orders by unsigned bytes, as the names' byte order asks.
      std::stable_sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
      // The limit is applied after sorting, so which names survive does not depend on the
      // dictionary's own order.
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(entries.size(), max_items_));
      for (std::size_t i = 0; i < n; ++i) map.insert_or_assign(entries[i]->first, entries[i]->second);
    }
    const std::optional<PdfObject> names = resolved_entry(doc_, catalog_, "Names");
    const PdfDictionary* names_dict = non_empty_dict(names);
    if (names_dict == nullptr) return;
    const PdfObject* root = names_dict->get("Dests");
    if (root == nullptr) return;
    RefSet visited;
    std::vector<PdfObject> stack{*root};
    std::uint64_t taken = 0;
    std::uint64_t elements = 0;
    // Bounds name pairs and kids over the whole tree: with `max_items_` at 1000, more than 2000 of
    // them end the walk, and names found so far are kept.
    const std::uint64_t element_cap = saturating_add(max_items_, max_items_);
    while (!stack.empty()) {
      PdfObject node = std::move(stack.back());
      stack.pop_back();
      // Only references are remembered, since a cycle has to pass through one.
      if (const ObjectRef* r = node.as_reference()) {
        if (!visited.insert(*r).second) continue;
      }
      if (++taken > max_items_ || map.size() >= max_items_) return;
      const std::optional<PdfObject> value = resolved(doc_, node);
      const PdfDictionary* dict = non_empty_dict(value);
      if (dict == nullptr) continue;
      if (const std::optional<PdfObject> leaf = resolved_entry(doc_, *dict, "Names"); leaf && leaf->as_array()) {
        const PdfArray& pairs = *leaf->as_array();
        elements = saturating_add(elements, pairs.size() / 2);
        if (elements > element_cap) return;
        // Keys and values alternate; a last key without a value is ignored. `try_emplace` keeps
        // the first value, so /Dests entries and earlier leaves win.
        for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
          if (const std::string* key = pairs[i].as_string()) map.try_emplace(*key, pairs[i + 1]);
        }
      }
      if (const std::optional<PdfObject> kids = resolved_entry(doc_, *dict, "Kids"); kids && kids->as_array()) {
        const PdfArray& list = *kids->as_array();
        elements = saturating_add(elements, list.size());
        if (elements > element_cap) return;
        // Pushed in reverse so that the first kid is taken first, which decides who wins among
        // duplicate names.
        for (std::size_t i = list.size(); i-- > 0;) {
          const ObjectRef* r = list[i].as_reference();
          if (r != nullptr && visited.count(*r) != 0) continue;
          stack.push_back(list[i]);
        }
      }
    }
  }

  PdfDocument& doc_;
  const PdfDictionary& catalog_;
  std::uint64_t max_items_;
  std::unordered_map<ObjectRef, std::uint64_t, ObjectRefHash> pages_;
  std::optional<std::unordered_map<std::string, PdfObject>> named_;
};

}  // namespace

// Returns an empty list when the catalog, /Outlines or its /First reference is missing. `cat` owns
// the dictionary the walk refers to, so it has to stay alive until `run` returns.
std::vector<OutlineItem> read_outline(PdfDocument& doc, std::uint64_t max_items) {
  auto cat = catalog(doc);
  if (!cat.ok()) return {};
  const PdfDictionary* root = cat->dict_view();
  if (root == nullptr) return {};
  const std::optional<PdfObject> outlines = resolved_entry(doc, *root, "Outlines");
  const PdfDictionary* o = non_empty_dict(outlines);
  const PdfObject* first = o == nullptr ? nullptr : o->get("First");
  if (first == nullptr || first->as_reference() == nullptr) return {};
  return OutlineWalk(doc, *root, max_items).run(*first->as_reference());
}

}  // namespace vostrel::pdf
