/*
 * Resolves the id lists of a presentation to part names and gathers the names and texts of layouts
 * and masters in a LayoutCatalog. build_layout_catalog follows the masters' own lists,
 * load_slide_layouts adds what slides reach through their relationships, and slide_layout_name
 * answers from the result. The build has to come first: it reads no name for a layout whose text
 * is already held, so one loaded through a slide beforehand would be listed under an empty name.
 * Both fill the caller's catalogue in place, and an error leaves in it whatever was stored up to
 * then.
 */
#include "extractor/pptx/layouts.h"

#include <limits>
#include <unordered_set>

#include "extractor/ooxml/office_xml.h"
#include "util/checked_math.h"

namespace vostrel::pptx {
namespace {

using Kind = DocumentError::Kind;

// The empty view for an unknown entry makes read_id_list return an empty list without searching
// the tree.
std::string_view list_element_for(std::string_view entry) {
  if (entry == "sldId") return "sldIdLst";
  if (entry == "sldMasterId") return "sldMasterIdLst";
  if (entry == "sldLayoutId") return "sldLayoutIdLst";
  return {};
}

DocResult<std::string> csld_name(const PartTree& tree) {
  const std::optional<NodeId> csld = find_csld(tree);
  if (!csld) return std::string();
  VOSTREL_ASSIGN_OR_RETURN(std::optional<std::string> name, read_node_attribute(tree, *csld, "name"));
  return name.value_or(std::string());
}

}  // namespace

DocResult<std::vector<std::string>> read_id_list(const PartTree& tree, std::string_view entry,
                                                 const ooxml::RelationshipMap& relationships, uint64_t limit) {
  std::vector<std::string> out;
  // Views into `out` would not do: growing the vector moves its strings, and the characters of a
  // short string move with it.
  std::unordered_set<std::string_view> seen;  // views into the relationships' targets
  const std::string_view list_name = list_element_for(entry);
  if (list_name.empty()) return out;
  const std::optional<NodeId> list = child_by_local_name(tree, tree.document_element(), list_name);
  if (!list) return out;
  for (NodeId c = tree.first_child(*list); c != kNoNode; c = tree.next_sibling(c)) {
    if (tree.local_name(c) != entry) continue;
    // In PresentationML a sldId carries a plain numeric id beside r:id, so the prefixed one has to
    // be asked for as the relationship key.
    VOSTREL_ASSIGN_OR_RETURN(const std::optional<std::string> id, read_node_attribute(tree, c, "id", true));
    if (!id) return unexpected(DocumentError::native_parser_error("missing_slide_reference"));
    const ooxml::Relationship* rel = relationships.find(*id);
    if (!rel || rel->external) return unexpected(DocumentError::native_parser_error("missing_slide_relationship"));
    // Repeats are judged by target part, not by id, and are skipped ahead of the limit check. With
    // a limit of 2, the targets A, B, A give two parts, while A, B, C fail.
    if (seen.contains(rel->target)) continue;
    if (out.size() >= limit) return doc_error(Kind::kSizeLimitExceeded);
    out.push_back(rel->target);
    seen.insert(rel->target);
  }
  return out;
}

// Comparing the end of the type accepts the transitional and the strict OOXML forms alike, since
// both share the last segment. The result points into `relationships`, which must outlive it.
const ooxml::Relationship* find_relationship_by_type(const ooxml::RelationshipMap& relationships,
                                                     std::string_view suffix) {
  for (const auto& [id, rel] : relationships.entries()) {
    if (!rel.external && rel.type.ends_with(suffix)) return &rel;
  }
  return nullptr;
}

DocResult<void> build_layout_catalog(const zip::Archive& archive, const std::vector<std::string>& masters,
                                     const ExtractOptions& options, uint64_t& read_budget, uint64_t& design_bytes,
                                     LayoutCatalog& catalog) {
  const Limits& limits = options.limits;
  for (const std::string& master : masters) {
    VOSTREL_ASSIGN_OR_RETURN(std::string master_text, ooxml::read_xml_part(archive, master, read_budget));
    VOSTREL_ASSIGN_OR_RETURN(PartTree master_tree, parse_part_tree(std::move(master_text), limits.max_output_bytes));
    VOSTREL_ASSIGN_OR_RETURN(const ooxml::RelationshipMap rels,
                             ooxml::read_relationships(archive, master, read_budget));
    VOSTREL_ASSIGN_OR_RETURN(const std::vector<std::string> layout_list,
                             read_id_list(master_tree, "sldLayoutId", rels, limits.max_blocks));
    for (const std::string& layout : layout_list) {
      // A layout listed by two masters is read and parsed once; the second listing goes straight
      // to the stored name.
      if (!catalog.layout_texts.contains(layout)) {
        VOSTREL_ASSIGN_OR_RETURN(std::string text, ooxml::read_xml_part(archive, layout, read_budget));
        VOSTREL_ASSIGN_OR_RETURN(PartTree tree, parse_part_tree(std::move(text), limits.max_output_bytes));
        VOSTREL_ASSIGN_OR_RETURN(std::string name, csld_name(tree));
        // The name is charged here for the stored copy and again below for its list entry. A new
        // layout named "Title" costs 5 + 5 + 24 = 34 bytes, and a second master listing it adds
        // 29.
        design_bytes = saturating_add(design_bytes, name.size());
        catalog.layout_names.insert_or_assign(layout, std::move(name));
        // take_text empties the tree, so it has to wait until csld_name has copied the name out.
        catalog.layout_texts.insert_or_assign(layout, std::move(tree).take_text());
      }
      auto it = catalog.layout_names.find(layout);
      const std::string name = it == catalog.layout_names.end() ? std::string() : it->second;
      design_bytes = saturating_add(design_bytes, saturating_add(name.size(), kLayoutEntryCharge));
      if (design_bytes > limits.max_output_bytes || catalog.layouts.size() >= limits.max_blocks) {
        return doc_error(Kind::kSizeLimitExceeded);
      }
      catalog.layouts.push_back(name);
    }
    catalog.master_texts.insert_or_assign(master, std::move(master_tree).take_text());
  }
  return {};
}

DocResult<void> load_slide_layouts(const zip::Archive& archive, const std::vector<std::string>& slides,
                                   uint64_t& read_budget, LayoutCatalog& catalog) {
  for (const std::string& slide : slides) {
    VOSTREL_ASSIGN_OR_RETURN(const ooxml::RelationshipMap rels, ooxml::read_relationships(archive, slide, read_budget));
    const ooxml::Relationship* layout = find_relationship_by_type(rels, "slideLayout");
    if (!layout) continue;
    const std::string& name = layout->target;
    if (!catalog.layout_texts.contains(name)) {
      VOSTREL_ASSIGN_OR_RETURN(std::string text, ooxml::read_xml_part(archive, name, read_budget));
      catalog.layout_texts.emplace(name, std::move(text));
    }
    // An entry in layout_masters marks the layout as resolved, including the nullopt stored for
    // one without a master, so its relationships are read once however many slides share it.
    if (catalog.layout_masters.contains(name)) continue;
    VOSTREL_ASSIGN_OR_RETURN(const ooxml::RelationshipMap layout_rels,
                             ooxml::read_relationships(archive, name, read_budget));
    const ooxml::Relationship* master = find_relationship_by_type(layout_rels, "slideMaster");
    if (!master) {
      catalog.layout_masters.emplace(name, std::nullopt);
      continue;
    }
    if (!catalog.master_texts.contains(master->target)) {
      VOSTREL_ASSIGN_OR_RETURN(std::string text, ooxml::read_xml_part(archive, master->target, read_budget));
      catalog.master_texts.emplace(master->target, std::move(text));
    }
    catalog.layout_masters.emplace(name, master->target);
  }
  return {};
}

// A listed layout without a name answers with its stored empty string; the tree is not consulted
// for it.
DocResult<std::string> slide_layout_name(const LayoutCatalog& catalog, const std::optional<std::string>& layout,
                                         const PartTree* layout_tree) {
  if (!layout) return std::string();
  if (auto it = catalog.layout_names.find(*layout); it != catalog.layout_names.end()) return it->second;
  if (layout_tree) return csld_name(*layout_tree);
  return std::string();
}

}  // namespace vostrel::pptx
