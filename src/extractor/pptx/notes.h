#pragma once
// A slide's speaker notes from its notes slides: the text of the notes body
// placeholder as one paragraph, then the blocks of the notes part that carry
// inline runs (all of them when the part has neither a body placeholder nor
// a shape tree). Each notes part goes to the first slide that names it.

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "container/zip/archive.h"
#include "document/document.h"
#include "document/options.h"
#include "extractor/ooxml/body_reader.h"
#include "extractor/ooxml/relationships.h"

namespace vostrel::pptx {

// What the notes of all slides of one extraction share.
struct NotesContext {
  const zip::Archive& archive;
  Document& document;
  ooxml::ImageResults& image_results;
  const ExtractOptions& options;
  uint64_t& table_cell_count;
  uint64_t& read_budget;
  // Notes parts already taken, by any slide.
  std::unordered_set<std::string>& notes_seen;
};

// The notes blocks of the slide whose relationships are `slide_relationships`.
// Fails with the part, relationship and tree readers' errors, attribute read
// errors and those of read_text_body and read_body_blocks.
DocResult<std::vector<Block>> collect_notes(const ooxml::RelationshipMap& slide_relationships,
                                            const NotesContext& context);

}  // namespace vostrel::pptx
