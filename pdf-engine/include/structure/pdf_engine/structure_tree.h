#pragma once
// The logical structure of a tagged PDF: the parsed tree, the per-page
// structure order derived from it, and the document's structure cache.
//
// The tree is built once per document and shared read-only; nothing in it
// changes after parsing.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pdf_engine/document.h"
#include "pdf_engine/error.h"
#include "pdf_engine/object.h"
#include "pdf_engine/structure_order.h"

namespace vostrel::pdf {

// Hostile trees (deep chains, arrays shared by reference at every level)
// would otherwise exhaust the stack or take exponential time; well-formed
// files stay far below both. Beyond either bound a node gives nothing and
// the tree built so far is kept.
inline constexpr std::size_t kMaxStructureNesting = 256;
inline constexpr std::size_t kMaxStructureElementCalls = 1'000'000;

struct StructureWalkLimits {
  std::size_t max_nesting = kMaxStructureNesting;
  std::size_t max_element_calls = kMaxStructureElementCalls;
};

// The 36 standard structure types in their fixed order, then kCustom.
enum class StructType : std::uint8_t {
  kDocument,
  kPart,
  kArt,
  kSect,
  kDiv,
  kP,
  kH,
  kH1,
  kH2,
  kH3,
  kH4,
  kH5,
  kH6,
  kL,
  kLI,
  kLbl,
  kLBody,
  kTable,
  kTR,
  kTH,
  kTD,
  kTHead,
  kTBody,
  kTFoot,
  kSpan,
  kQuote,
  kNote,
  kReference,
  kBibEntry,
  kCode,
  kLink,
  kAnnot,
  kWB,
  kFigure,
  kFormula,
  kForm,
  kCustom,
};

// An exact, case-sensitive match selects a standard type; any other name
// (the empty one included) is custom.
StructType struct_type_from_name(std::string_view name);
// The standard name; "Custom" for kCustom.
std::string_view struct_type_name(StructType type);

// Where a marked-content sequence lives: the page's own content, or the
// Form XObject or tiling pattern stream `stream`.
struct MarkedContentScope {
  MarkedContentKey::Scope kind = MarkedContentKey::Scope::kPage;
  ObjectRef stream;  // stream scopes only
  friend bool operator==(const MarkedContentScope&, const MarkedContentScope&) = default;
};

struct MarkedContentRef {
  std::uint32_t mcid = 0;
  std::uint32_t page = 0;  // 0 also when no page is known
  MarkedContentScope scope;
  MarkedContentKey key() const;
};

struct StructElement;

struct StructChild {
  // Exactly one is set.
  std::unique_ptr<StructElement> element;
  std::optional<MarkedContentRef> marked_content;
};

struct StructElement {
  StructType struct_type = StructType::kCustom;
  std::string custom_name;               // the type's name when kCustom
  std::optional<std::string> role_name;  // the /S name a role-map entry replaced
  std::optional<std::uint32_t> page;
  std::optional<std::string> actual_text;  // never empty
  std::vector<StructChild> children;       // /K order
  // The type's name as shown: the custom name or the standard one.
  std::string_view type_name() const;
};

struct StructTree {
  std::vector<StructElement> root_elements;
  std::unordered_map<std::string, std::string> role_map;
};

// The document's tree. None when the catalog has no /StructTreeRoot or it
// does not resolve to a dictionary. Errors are the loader's, or InvalidPdf
// "Catalog is not a dictionary". Damage below the root costs the element or
// child concerned, with a warning naming the object.
PdfResult<std::optional<StructTree>> parse_structure_tree(PdfDocument& doc);
// The same under other bounds (tests reach them with small trees).
PdfResult<std::optional<StructTree>> parse_structure_tree(PdfDocument& doc,
                                                          const StructureWalkLimits& limits);

// One entry of a page's structure order: marked content, or a word-break
// marker before the content of the element it was made for.
struct PageStructureItem {
  std::optional<std::uint32_t> mcid;
  std::optional<MarkedContentScope> scope;
  bool word_break = false;
  bool in_table = false;
  // Numbers the nearest enclosing element that is not an inline one (Span,
  // Link, ...): content of two blocks never shares a line of text.
  std::uint64_t block = 0;
};

using PageStructureItems = std::unordered_map<std::uint32_t, std::vector<PageStructureItem>>;

// Every page's items in document order (depth first, children in /K order).
PageStructureItems collect_structure_order(const std::vector<StructElement>& roots);

// The page's items from the document's cache, building the cache from
// `tree` when it is still empty; an empty list for a page without any.
std::vector<PageStructureItem> structure_items_for_page(PdfDocument& doc, const StructTree& tree,
                                                        std::uint64_t page_index);

// The ActualText index of a parsed tree; none when no key is covered.
std::optional<ActualTextIndex> build_actual_text_index(const StructTree& tree);

}  // namespace vostrel::pdf
