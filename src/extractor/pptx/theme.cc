/*
 * Builds the theme record by following a slide master's relationships to its theme part and
 * parsing that part into a tree. Colour slots are turned into text by the same colour_key that the
 * slide summaries use, and the major and minor fonts go through font_group. Missing pieces become
 * null or are left out, whereas read and parse errors end the extraction. One budget is handed
 * from the relationship read on to the theme read, so the two share it.
 */
#include "extractor/pptx/theme.h"

#include "extractor/ooxml/office_xml.h"
#include "extractor/ooxml/relationships.h"
#include "extractor/pptx/part_tree.h"
#include "extractor/pptx/style.h"
#include "util/gcc_diagnostics.h"
#include "util/utf8.h"

namespace vostrel::pptx {
namespace {

// A typeface attribute; null when absent or empty.
DocResult<json::Value> typeface(const PartTree& tree, std::optional<NodeId> font) {
  if (!font) return json::Value();
  VOSTREL_ASSIGN_OR_RETURN(std::optional<std::string> face, read_node_attribute(tree, *font, "typeface"));
  if (!face || face->empty()) return json::Value();
  return json::Value(std::move(*face));
}

// The search stops at the first font whose script is "Hang", even if its typeface is empty, in
// which case hang is null. All three keys are present in the result, whatever the group contains.
DocResult<json::Value> font_group(const PartTree& tree, NodeId group) {
  json::Value hang;
  for (NodeId c = tree.first_child(group); c != kNoNode; c = tree.next_sibling(c)) {
    if (tree.local_name(c) != "font") continue;
    VOSTREL_ASSIGN_OR_RETURN(const std::optional<std::string> script, read_node_attribute(tree, c, "script"));
    if (script && *script == "Hang") {
      VOSTREL_ASSIGN_OR_RETURN(hang, typeface(tree, c));
      break;
    }
  }
  VOSTREL_ASSIGN_OR_RETURN(json::Value latin, typeface(tree, child_by_local_name(tree, group, "latin")));
  VOSTREL_ASSIGN_OR_RETURN(json::Value east_asian, typeface(tree, child_by_local_name(tree, group, "ea")));
  json::Value::Object out;
  out.emplace("ea", std::move(east_asian));
  out.emplace("hang", std::move(hang));
  out.emplace("latin", std::move(latin));
  VOSTREL_GCC12_FALSE_WARNING_BEGIN("-Wmaybe-uninitialized")
  return json::Value(std::move(out));
  VOSTREL_GCC12_FALSE_WARNING_END
}

// Only an absent value becomes null here; an empty text stays an empty text, unlike in typeface.
json::Value optional_text(std::optional<std::string> s) { return s ? json::Value(std::move(*s)) : json::Value(); }

}  // namespace

DocResult<json::Value> extract_theme(const zip::Archive& archive, const std::optional<std::string>& master,
                                     uint64_t& budget, uint64_t tree_budget) {
  if (!master) return json::Value();
  VOSTREL_ASSIGN_OR_RETURN(const ooxml::RelationshipMap rels, ooxml::read_relationships(archive, *master, budget));
  // The first match in the part's own order, so the choice is repeatable.
  const ooxml::Relationship* theme = nullptr;
  for (const auto& [id, rel] : rels.entries()) {
    // External targets are passed over because they do not name a part of this archive. The suffix
    // test accepts a type ending in "theme" but not one ending in "themeOverride".
    if (!rel.external && rel.type.size() >= 5 && rel.type.ends_with("theme")) {
      theme = &rel;
      break;
    }
  }
  if (!theme) return json::Value();
  // `theme` points into `rels`, so the map has to stay alive until this read is done.
  VOSTREL_ASSIGN_OR_RETURN(std::string text, ooxml::read_xml_part(archive, theme->target, budget));
  VOSTREL_ASSIGN_OR_RETURN(const PartTree tree, parse_part_tree(std::move(text), tree_budget));

  json::Value::Object colours;
  const std::optional<NodeId> scheme = first_descendant_by_local_name(tree, 0, "clrScheme");
  if (scheme) {
    for (NodeId c = tree.first_child(*scheme); c != kNoNode; c = tree.next_sibling(c)) {
      const std::string_view key = tree.local_name(c);
      // The element name becomes a JSON key, so it must be valid UTF-8. It is checked before the
      // colour is read, and one bad name fails the whole theme.
      if (!utf8::is_valid(key)) return unexpected(DocumentError::native_parser_error("invalid_theme"));
      json::Value value;
      // Only the slot's first child is read: an accent1 holding an srgbClr of "4472c4" gives
      // "#4472C4". An empty slot, or a first child that colour_key does not know, keeps its key
      // with a null value.
      if (NodeId first = tree.first_child(c); first != kNoNode) {
        VOSTREL_ASSIGN_OR_RETURN(const std::optional<std::string> colour, colour_key(tree, first));
        value = optional_text(colour);
      }
      // With a repeated slot name the later one wins; emplace would keep the earlier one.
      colours.insert_or_assign(std::string(key), std::move(value));
    }
  }

  json::Value::Object fonts;
  for (auto [element, key] : {std::pair<std::string_view, std::string_view>{"majorFont", "major"}, {"minorFont", "minor"}}) {
    const std::optional<NodeId> group = first_descendant_by_local_name(tree, 0, element);
    // A missing group leaves its key out of `fonts` instead of setting it to null.
    if (!group) continue;
    VOSTREL_ASSIGN_OR_RETURN(json::Value value, font_group(tree, *group));
    fonts.emplace(std::string(key), std::move(value));
  }

  // Two different names are recorded: the one on the document element goes to "name", the one on
  // clrScheme to "color_scheme".
  VOSTREL_ASSIGN_OR_RETURN(std::optional<std::string> name, read_node_attribute(tree, tree.document_element(), "name"));
  json::Value scheme_name;
  if (scheme) {
    VOSTREL_ASSIGN_OR_RETURN(std::optional<std::string> value, read_node_attribute(tree, *scheme, "name"));
    scheme_name = optional_text(std::move(value));
  }
  json::Value::Object out;
  out.emplace("color_scheme", std::move(scheme_name));
  out.emplace("colors", std::move(colours));
  out.emplace("fonts", std::move(fonts));
  out.emplace("name", optional_text(std::move(name)));
  return json::Value(std::move(out));
}

}  // namespace vostrel::pptx
