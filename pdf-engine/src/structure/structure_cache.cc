// The document's structure cache: the tree, every page's structure order and
// the ActualText index, each filled once on first use. Locks are held only
// to test or store a slot, never while parsing or walking. When two threads
// race, the first store is kept and both get it, so every caller of one
// document sees one tree.

#include <algorithm>
#include <memory>
#include <utility>

#include "pdf_engine/page_resources.h"
#include "pdf_engine/structure_tree.h"
#include "pdf_engine/sync.h"

namespace vostrel::pdf {
namespace {

// Three independent slots, each with its own mutex. No function here holds two of them at once, so
// there is no lock order to keep.
struct StructureCache {
  PoisonMutex tree_mu;
  // Tells "looked and found no tree" from "not looked yet". Without it a document with no tree, or
  // one that fails to parse, would be parsed again on every call.
  bool tree_computed = false;
  std::shared_ptr<const StructTree> tree;

  PoisonMutex items_mu;
  // Needs no flag: once built the map is non-null, even when it has no pages.
  std::shared_ptr<const PageStructureItems> page_items;

  PoisonMutex index_mu;
  bool index_computed = false;
  std::shared_ptr<const ActualTextIndex> index;
};

StructureCache& cache_of(PdfDocument& doc) { return document_slot<StructureCache>(doc); }

// Mark information that cannot be had reads as a default MarkInfo.
MarkInfo read_mark_info(PdfDocument& doc) {
  auto info = mark_info(doc);
  return info ? *info : MarkInfo{};
}

// The one decide-parse-store road to the tree slot: parse when the catalog
// has /StructTreeRoot or /MarkInfo says /Marked; errors count as no tree.
std::shared_ptr<const StructTree> tree_slot(PdfDocument& doc) {
  StructureCache& cache = cache_of(doc);
  {
    auto guard = lock_or_recover(cache.tree_mu);
    if (cache.tree_computed) return cache.tree;
  }
  bool parse = read_mark_info(doc).marked;
  if (auto cat = catalog(doc)) {
    if (const PdfDictionary* d = cat->as_dictionary();
        d != nullptr && d->contains("StructTreeRoot"))
      parse = true;
  }
  std::shared_ptr<const StructTree> result;
  if (parse) {
    // Both layers are tested: the parse may fail, or succeed without yielding a tree.
    if (auto parsed = parse_structure_tree(doc); parsed && *parsed)
      result = std::make_shared<const StructTree>(std::move(**parsed));
  }
  auto guard = lock_or_recover(cache.tree_mu);
  // Another thread may have stored its tree while this one parsed. Returning that one matters
  // because callers keep pointers into the tree they were given.
  if (cache.tree_computed) return cache.tree;
  cache.tree_computed = true;
  cache.tree = result;
  return result;
}

bool is_table_type(StructType t) {
  switch (t) {
    case StructType::kTable:
    case StructType::kTR:
    case StructType::kTH:
    case StructType::kTD:
    case StructType::kTHead:
    case StructType::kTBody:
    case StructType::kTFoot:
      return true;
    default:
      return false;
  }
}

// Lists pages depth first with repeats. The caller sorts and removes duplicates.
void collect_element_pages(const StructElement& e, std::vector<std::uint32_t>& pages) {
  if (e.page) pages.push_back(*e.page);
  for (const StructChild& c : e.children) {
    if (c.marked_content)
      pages.push_back(c.marked_content->page);
    else if (c.element)
      collect_element_pages(*c.element, pages);
  }
}

// Elements of these types stay in the block of their parent. Any other type opens a new block.
bool is_inline_type(StructType t) {
  switch (t) {
    case StructType::kSpan:
    case StructType::kQuote:
    case StructType::kNote:
    case StructType::kReference:
    case StructType::kBibEntry:
    case StructType::kCode:
    case StructType::kLink:
    case StructType::kAnnot:
    case StructType::kWB:
      return true;
    default:
      return false;
  }
}

struct OrderWalk {
  PageStructureItems map;
  // Raised before use, so the first block is 1. The 0 passed in for roots stays with inline
  // content that has no block around it.
  std::uint64_t next_block = 0;
};

// Recursion depth is bounded by the parser's nesting limit.
void walk_structure_element(const StructElement& e, bool inherited_in_table,
                            std::uint64_t inherited_block, OrderWalk& walk) {
  PageStructureItems& map = walk.map;
  const bool in_table = inherited_in_table || is_table_type(e.struct_type);
  // The number is local to this call, so content after a nested block returns to its parent's
  // number. If a paragraph gets 1 and a block inside it 2, text of the paragraph that follows is 1
  // again.
  const std::uint64_t block = is_inline_type(e.struct_type) ? inherited_block : ++walk.next_block;
  for (const StructChild& c : e.children) {
    if (c.marked_content) {
      map[c.marked_content->page].push_back(PageStructureItem{
          c.marked_content->mcid, c.marked_content->scope, false, in_table, block});
      continue;
    }
    if (!c.element) continue;
    // A marker without id or scope goes in ahead of each child element's own content, once for
    // every page the child touches. A child with content on pages 4, 4 and 5 gives one marker on 4
    // and one on 5. It has to come before the recursive call to precede that content.
    if (e.struct_type == StructType::kWB) {
      std::vector<std::uint32_t> pages;
      collect_element_pages(*c.element, pages);
      std::sort(pages.begin(), pages.end());
      pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
      for (std::uint32_t p : pages)
        map[p].push_back(PageStructureItem{std::nullopt, std::nullopt, true, in_table, block});
    }
    walk_structure_element(*c.element, in_table, block, walk);
  }
}

// The tree is read only when the slot is empty. Later calls get the stored map whatever tree they
// pass, so callers should pass the document's cached tree.
std::shared_ptr<const PageStructureItems> page_items_slot(PdfDocument& doc,
                                                          const StructTree& tree) {
  StructureCache& cache = cache_of(doc);
  {
    auto guard = lock_or_recover(cache.items_mu);
    if (cache.page_items) return cache.page_items;
  }
  auto built =
      std::make_shared<const PageStructureItems>(collect_structure_order(tree.root_elements));
  auto guard = lock_or_recover(cache.items_mu);
  if (!cache.page_items) cache.page_items = built;
  return cache.page_items;
}

bool has_marked_content(const StructElement& e) {
  for (const StructChild& c : e.children)
    if (c.marked_content || (c.element && has_marked_content(*c.element))) return true;
  return false;
}

// References whose scope is not a page are passed over, and the search goes on in document order.
// The result is empty when no page-scoped content exists below the element.
std::optional<std::uint32_t> first_marked_content_page(const StructElement& e) {
  for (const StructChild& c : e.children) {
    if (c.marked_content) {
      if (c.marked_content->scope.kind == MarkedContentKey::Scope::kPage)
        return c.marked_content->page;
    } else if (c.element) {
      if (auto p = first_marked_content_page(*c.element)) return p;
    }
  }
  return std::nullopt;
}

// The text points into the tree, which must therefore outlive the walk. build_index copies the
// string when it stores it.
struct EffectiveText {
  const std::string* text = nullptr;
  std::optional<std::uint32_t> anchor_page;
};

void build_index(const StructElement& e, EffectiveText inherited, ActualTextIndex& index) {
  EffectiveText effective = inherited;
  // The nearest element with its own text replaces what was inherited, together with the anchor
  // page. Text on an element without content below it has nothing to stand for and is ignored.
  if (e.actual_text && has_marked_content(e))
    effective = {&*e.actual_text, first_marked_content_page(e)};
  for (const StructChild& c : e.children) {
    if (c.element) {
      build_index(*c.element, effective, index);
      continue;
    }
    if (!c.marked_content || effective.text == nullptr) continue;
    const MarkedContentKey key = c.marked_content->key();
    index.actual_text_covered.insert(key);
    // The replacement belongs to the anchor page, so it is not repeated where an element runs on.
    // With content on pages 2 and 3, the page 2 keys get the text and the page 3 keys are
    // suppressed, while both are covered. Content with another kind of scope gets the text
    // whatever its page.
    if (c.marked_content->scope.kind != MarkedContentKey::Scope::kPage ||
        effective.anchor_page == c.marked_content->page)
      index.actual_text_by_key[key] = *effective.text;
    else
      index.actual_text_suppressed.insert(key);
  }
}

}  // namespace

// One walk serves all roots, so block numbers go on from root to root and do not repeat.
PageStructureItems collect_structure_order(const std::vector<StructElement>& roots) {
  OrderWalk walk;
  for (const StructElement& e : roots) walk_structure_element(e, false, 0, walk);
  return std::move(walk.map);
}

std::optional<ActualTextIndex> build_actual_text_index(const StructTree& tree) {
  ActualTextIndex index;
  for (const StructElement& e : tree.root_elements) build_index(e, {}, index);
  // Nothing covered means no replacement text applies anywhere, which callers see as no index.
  if (index.actual_text_covered.empty()) return std::nullopt;
  return index;
}

std::shared_ptr<const StructTree> cached_structure_tree(PdfDocument& doc) {
  // Suspect marking hides the tree from this caller only. The slot is left alone, so
  // cached_structure_tree_for_actual_text can still return it.
  if (auto info = mark_info(doc); info && info->suspects) return nullptr;
  return tree_slot(doc);
}

std::shared_ptr<const StructTree> cached_structure_tree_for_actual_text(PdfDocument& doc) {
  return tree_slot(doc);
}

std::shared_ptr<const ActualTextIndex> cached_actual_text_index(PdfDocument& doc) {
  StructureCache& cache = cache_of(doc);
  {
    auto guard = lock_or_recover(cache.index_mu);
    if (cache.index_computed) return cache.index;
  }
  std::shared_ptr<const ActualTextIndex> result;
  // The tree is fetched before index_mu is taken, so a slow parse does not block readers of the
  // index. A missing tree is stored as a null index and not tried again.
  if (auto tree = cached_structure_tree_for_actual_text(doc)) {
    if (auto index = build_actual_text_index(*tree))
      result = std::make_shared<const ActualTextIndex>(std::move(*index));
  }
  auto guard = lock_or_recover(cache.index_mu);
  if (cache.index_computed) return cache.index;
  cache.index_computed = true;
  cache.index = result;
  return result;
}

void ensure_structure_order_cached(PdfDocument& doc, const StructTree& tree) {
  (void)page_items_slot(doc, tree);
}

std::vector<PageStructureItem> structure_items_for_page(PdfDocument& doc, const StructTree& tree,
                                                        std::uint64_t page_index) {
  const auto items = page_items_slot(doc, tree);
  // Tested before the cast, which would otherwise wrap 4294967296 to page 0 and return that page's
  // items.
  if (page_index > UINT32_MAX) return {};
  const auto it = items->find(static_cast<std::uint32_t>(page_index));
  return it == items->end() ? std::vector<PageStructureItem>{} : it->second;
}

std::vector<MarkedContentKey> structure_content_for_page(PdfDocument& doc, const StructTree& tree,
                                                         std::uint64_t page_index) {
  std::vector<MarkedContentKey> out;
  for (const PageStructureItem& item : structure_items_for_page(doc, tree, page_index)) {
    // Markers placed by the walk carry no id and have no key, so they are dropped here.
    if (!item.mcid) continue;
    const MarkedContentScope scope = item.scope.value_or(MarkedContentScope{});
    out.push_back(
        MarkedContentRef{*item.mcid, static_cast<std::uint32_t>(page_index), scope}.key());
  }
  return out;
}

}  // namespace vostrel::pdf
