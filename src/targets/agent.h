#pragma once
// The agent target: a normalised copy of the document (page furniture,
// table-of-contents blocks, empty blocks and repeated passages removed,
// layout tables flattened, headings inferred where the document has almost
// none), its Markdown, and the structured view of the AgentJson.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "document/document.h"
#include "document/records.h"
#include "targets/chunk_types.h"

namespace vostrel::targets {

// The AgentOutput of `document` (its `assets` member left empty: the caller
// moves the document's assets in). The document is not changed. Throws only
// on an internal inconsistency, which the target guard reports.
// `page_furniture`: the keys of find_page_furniture when the caller has them.
AgentOutput build_agent_output(const Document& document, std::string_view document_id,
                               const BlockIdSet& toc_block_ids,
                               const std::set<std::string>* page_furniture = nullptr);

// Cleaned copies of the unit's blocks in order: furniture and
// table-of-contents blocks skipped, layout tables flattened into paragraphs,
// empty blocks without an image dropped.
std::vector<Block> clean_unit_blocks(const Unit& unit, const std::set<std::string>& furniture,
                                     const BlockIdSet& toc_block_ids);

// Appends the cleaned form of one block (none, one or several blocks).
void push_clean_block(const Block& block, std::vector<Block>& out);

// Moves `cursor` past the next block of `blocks` that has a heading level, is
// not a table-of-contents block and whose collapsed text has 1 to 60
// characters, and returns that text; nothing when the list is exhausted.
std::optional<std::string> next_short_heading(const std::vector<Block>& blocks, size_t& cursor,
                                              const BlockIdSet& toc_block_ids);

// A deep copy that does not recurse, for blocks nested without a depth limit.
Block copy_block(const Block& block);

}  // namespace vostrel::targets
