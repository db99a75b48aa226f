/*
 * Reads a notes part in two ways: as a generic body, which gives candidate blocks, and as an
 * element tree, which gives the text of the body placeholder. What the tree contains decides
 * whether the candidates are filtered. The context's references carry the counters, the image
 * results and the set of seen parts from slide to slide, so the outcome depends on the order in
 * which slides are processed.
 */
#include "extractor/pptx/notes.h"

#include <iterator>

#include "extractor/ooxml/office_xml.h"
#include "extractor/pptx/part_tree.h"
#include "extractor/pptx/text_body.h"
#include "util/utf8.h"

namespace vostrel::pptx {
namespace {

// The first sp whose placeholder type is exactly "body".
DocResult<std::optional<NodeId>> body_placeholder(const PartTree& tree) {
  for (NodeId sp : descendants_by_local_name(tree, 0, "sp")) {
    const std::optional<NodeId> ph = placeholder_of(tree, sp);
    if (!ph) continue;
    VOSTREL_ASSIGN_OR_RETURN(const std::optional<std::string> type, read_node_attribute(tree, *ph, "type"));
    // A placeholder without a type attribute has no value here, compares unequal and is passed
    // over.
    if (type == "body") return std::optional<NodeId>(sp);
  }
  return std::optional<NodeId>();
}

}  // namespace

DocResult<std::vector<Block>> collect_notes(const ooxml::RelationshipMap& slide_relationships,
                                            const NotesContext& ctx) {
  std::vector<Block> notes;
  for (const ooxml::Relationship* rel : notes_slide_relationships(slide_relationships)) {
    // Marked before reading: a part named twice, by this slide or another, is taken once, and a
    // failed read leaves it marked.
    if (!ctx.notes_seen.insert(rel->target).second) continue;
    VOSTREL_ASSIGN_OR_RETURN(std::string text, ooxml::read_xml_part(ctx.archive, rel->target, ctx.read_budget));
    VOSTREL_ASSIGN_OR_RETURN(const PartTree tree, parse_part_tree(std::move(text), ctx.options.limits.max_output_bytes));
    VOSTREL_ASSIGN_OR_RETURN(const ooxml::RelationshipMap rels,
                             ooxml::read_relationships(ctx.archive, rel->target, ctx.read_budget));
    const ooxml::BodyContext body{rels,
                                  ctx.archive,
                                  ctx.document,
                                  ctx.image_results,
                                  ctx.options,
                                  ctx.table_cell_count,
                                  ctx.read_budget};
    // The text is copied because the tree still needs its own for the placeholder lookup below.
    VOSTREL_ASSIGN_OR_RETURN(std::vector<Block> candidates,
                             ooxml::read_body_blocks(std::string(tree.text()), body));
    VOSTREL_ASSIGN_OR_RETURN(const std::optional<NodeId> body_shape, body_placeholder(tree));
    if (body_shape) {
      VOSTREL_ASSIGN_OR_RETURN(const std::string body_text, read_text_body(tree, *body_shape, false));
      retain_inline_blocks(candidates);
      const std::string_view trimmed = utf8::trim(body_text);
      // Placed ahead of the candidates. A body of whitespace adds no paragraph, yet the candidates
      // have been filtered all the same.
      if (!trimmed.empty()) notes.emplace_back("paragraph", std::string(trimmed));
    } else if (first_descendant_by_local_name(tree, 0, "spTree")) {
      retain_inline_blocks(candidates);
    }
    std::move(candidates.begin(), candidates.end(), std::back_inserter(notes));
  }
  return notes;
}

}  // namespace vostrel::pptx
