#pragma once
// The slide, master and layout lists of a presentation, and the catalogue of
// layouts: their names, the layout and master texts that slides parse for
// placeholder inheritance, which master each layout uses, the layouts list
// and the layout usage of the document design record.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "container/zip/archive.h"
#include "document/document.h"
#include "document/options.h"
#include "extractor/ooxml/relationships.h"
#include "extractor/pptx/part_tree.h"

namespace vostrel::pptx {

// Bytes charged to the design texts for each entry of the layouts list, on
// top of the name itself.
inline constexpr uint64_t kLayoutEntryCharge = 24;

struct LayoutCatalog {
  // Layout part to its cSld name (empty when none); layouts that a master lists.
  std::unordered_map<std::string, std::string> layout_names;
  std::unordered_map<std::string, std::string> layout_texts;
  std::unordered_map<std::string, std::string> master_texts;
  // Layout part to the target of its own slideMaster relationship, if any.
  std::unordered_map<std::string, std::optional<std::string>> layout_masters;
  // One name per entry of the masters' layout lists, repeats kept.
  std::vector<std::string> layouts;
  // Layout name to the number of slides using it; "" for none.
  std::map<std::string, uint64_t> layout_usage;
};

// The part names behind the entries of a list under the document element:
// sldId (in sldIdLst), sldMasterId (sldMasterIdLst) or sldLayoutId
// (sldLayoutIdLst), by their prefixed id attribute, in document order,
// repeats dropped; empty for another entry name or without the list. Fails
// with NativeParserError "missing_slide_reference" for an entry without
// r:id, "missing_slide_relationship" when it names no internal relationship,
// attribute read errors, and SizeLimitExceeded past `limit` parts.
DocResult<std::vector<std::string>> read_id_list(const PartTree& tree, std::string_view entry,
                                                 const ooxml::RelationshipMap& relationships, uint64_t limit);

// The first internal relationship, in the part's order, whose type ends
// with `suffix`; null when there is none.
const ooxml::Relationship* find_relationship_by_type(const ooxml::RelationshipMap& relationships,
                                                     std::string_view suffix);

// Reads every master of `masters` and every layout they list: names, texts
// and the layouts list. Part reads are charged to `read_budget`; name bytes
// go to `design_bytes`. Fails with the readers' errors, and with
// SizeLimitExceeded when the design bytes pass max_output_bytes or the list
// would pass max_blocks names.
DocResult<void> build_layout_catalog(const zip::Archive& archive, const std::vector<std::string>& masters,
                                     const ExtractOptions& options, uint64_t& read_budget, uint64_t& design_bytes,
                                     LayoutCatalog& catalog);

// Reads the texts of the layouts the slides use and the masters of those
// layouts that the catalogue does not hold yet, and which master each layout
// uses. Fails with the readers' errors.
DocResult<void> load_slide_layouts(const zip::Archive& archive, const std::vector<std::string>& slides,
                                   uint64_t& read_budget, LayoutCatalog& catalog);

// The name of a slide's layout: empty without one; the catalogue's name of a
// listed layout; else the cSld name of `layout_tree` when there is one; else
// empty. Fails only with an attribute read error.
DocResult<std::string> slide_layout_name(const LayoutCatalog& catalog, const std::optional<std::string>& layout,
                                         const PartTree* layout_tree);

}  // namespace vostrel::pptx
