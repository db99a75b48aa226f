#pragma once
// What page text assembly uses of the document's structure tree: the tree
// handle, the ActualText index over marked-content keys and structure-order
// text. Until the tree reader lands every document answers "no tree, no
// index", so every page takes the span road.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pdf_engine/document.h"
#include "pdf_engine/error.h"
#include "pdf_engine/object.h"
#include "pdf_engine/text_span.h"

namespace vostrel::pdf {

// One marked-content sequence: its scope (a page, or a form XObject or
// pattern stream) and its MCID.
struct MarkedContentKey {
  enum class Scope : std::uint8_t { kPage = 0, kFormXObject = 1, kPattern = 2 };
  Scope scope = Scope::kPage;
  std::uint64_t page_index = 0;  // page scope only
  ObjectRef stream;              // stream scopes only
  std::uint32_t mcid = 0;

  static MarkedContentKey page(std::uint64_t page_index, std::uint32_t mcid) {
    return {Scope::kPage, page_index, {}, mcid};
  }
  static MarkedContentKey form(ObjectRef stream, std::uint32_t mcid) { return {Scope::kFormXObject, 0, stream, mcid}; }
  friend bool operator==(const MarkedContentKey& a, const MarkedContentKey& b) {
    if (a.scope != b.scope || a.mcid != b.mcid) return false;
    return a.scope == Scope::kPage ? a.page_index == b.page_index : a.stream == b.stream;
  }
};

struct MarkedContentKeyHash {
  std::size_t operator()(const MarkedContentKey& k) const noexcept {
    const std::uint64_t scope_part =
        k.scope == MarkedContentKey::Scope::kPage ? k.page_index : ObjectRefHash{}(k.stream);
    return std::hash<std::uint64_t>{}(scope_part * 0x9E3779B97F4A7C15ull ^ (std::uint64_t{k.mcid} << 2) ^
                                      static_cast<std::uint64_t>(k.scope));
  }
};

// The ActualText of structure elements over the marked content they cover.
struct ActualTextIndex {
  std::unordered_map<MarkedContentKey, std::string, MarkedContentKeyHash> actual_text_by_key;
  std::unordered_set<MarkedContentKey, MarkedContentKeyHash> actual_text_covered;
  std::unordered_set<MarkedContentKey, MarkedContentKeyHash> actual_text_suppressed;
};

// Whether applying `actual_text` would lose content: the spans' text holds a
// letter or digit and the ActualText none.
bool actual_text_drops_content(std::string_view span_text, std::string_view actual_text);

// Per key: the /ActualText to write, or none to write nothing; keys not in
// the map are written from their spans.
using PageActualText =
    std::unordered_map<MarkedContentKey, std::optional<std::string>, MarkedContentKeyHash>;
using KeyText = std::unordered_map<MarkedContentKey, std::string, MarkedContentKeyHash>;

// The decisions for a page's keys in structure order: runs of covered keys
// with one text go to their first drawn key (a key of `drawn_text`), the
// rest of the run is dropped. `content_mcids` are the page's MCIDs whose
// content applied its own /ActualText: those keys keep their spans, unless
// the run is drawn partly outside them, where the element's text is written
// once instead. Covered keys the index suppresses stay suppressed even when
// no key of the page receives their text.
PageActualText decide_actual_text(const std::vector<MarkedContentKey>& keys, const KeyText& drawn_text,
                                  const ActualTextIndex& index,
                                  const std::unordered_set<std::uint32_t>& content_mcids);

// The parsed structure tree; opaque here.
struct StructTree;

// The tree for structure-order text; none for a document without usable
// structure or whose /MarkInfo has /Suspects true.
std::shared_ptr<const StructTree> cached_structure_tree(PdfDocument& doc);
// The same tree without the /Suspects test, as the ActualText index reads it.
std::shared_ptr<const StructTree> cached_structure_tree_for_actual_text(PdfDocument& doc);
std::shared_ptr<const ActualTextIndex> cached_actual_text_index(PdfDocument& doc);
// The page's marked-content keys in structure-tree order.
std::vector<MarkedContentKey> structure_content_for_page(PdfDocument& doc, const StructTree& tree,
                                                         std::uint64_t page_index);
// Fills the document's structure-order cache from the tree, once.
void ensure_structure_order_cached(PdfDocument& doc, const StructTree& tree);
PdfResult<std::string> extract_text_by_structure_order(PdfDocument& doc, std::uint64_t page_index,
                                                       const std::vector<TextSpan>& spans, bool include_artifacts);

}  // namespace vostrel::pdf
