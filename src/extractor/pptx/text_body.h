#pragma once
// The plain text of a shape's text body (txBody), and the two helpers of the
// notes step: a slide's notes-slide relationships in a fixed order, and the
// blocks that carry inline runs.

#include <string>
#include <vector>

#include "document/document.h"
#include "extractor/ooxml/relationships.h"
#include "extractor/pptx/part_tree.h"

namespace vostrel::pptx {

// The text of the shape's txBody: per p child the text of its t elements
// (runs and fields) with a line feed per br, the paragraphs joined by line
// feeds. With `trim` each paragraph's lines are trimmed of white space and
// empty ones dropped; without it every paragraph stays as it is, empty ones
// included. Empty when the shape has no txBody. Fails with NativeParserError
// "invalid_pptx_entity" for a reference inside t other than the five
// predefined entities and character references to scalars other than zero,
// and "invalid_pptx_text" when a paragraph cannot be read again.
DocResult<std::string> read_text_body(const PartTree& tree, NodeId shape, bool trim);

// The internal relationships whose type ends in "notesSlide", sorted stably
// by target bytes.
std::vector<const ooxml::Relationship*> notes_slide_relationships(const ooxml::RelationshipMap& relationships);

// Removes, keeping the order of the rest, every block without inline runs.
void retain_inline_blocks(std::vector<Block>& blocks);

}  // namespace vostrel::pptx
