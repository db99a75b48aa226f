#pragma once
// Table-of-contents blocks among the first blocks of a document.

#include <string_view>

#include "document/document.h"
#include "targets/chunk_types.h"

namespace vostrel::targets {

// Ids of the top-level blocks that form a table of contents (a title line such
// as "목차" or "contents", entry lines ending in leaders and a page number).
// Only the first 15 % of blocks and the first three units are read. Never
// changes the document; never fails.
BlockIdSet detect_toc_blocks(const Document& document);

// A line (already trimmed) that, without White_Space and lower-cased, is one
// of the table-of-contents titles.
bool is_toc_title_line(std::string_view line);

// A line (already trimmed) that ends in a page number of 1 to 4 digits after
// leaders (a tab, two spaces, or two leader marks), or is only such a number.
bool is_toc_entry_line(std::string_view line);

}  // namespace vostrel::targets
