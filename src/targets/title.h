#pragma once
// A short title read from a document's content.

#include <optional>
#include <string>

#include "document/document.h"
#include "targets/chunk_types.h"

namespace vostrel::targets {

// The first short heading outside the table of contents, else an opening
// paragraph that reads like a title, or for a plain-text or Markdown document
// its first text line; at most 60 characters, whitespace collapsed. Nothing
// when no candidate qualifies. Never fails.
std::optional<std::string> infer_document_title(const Document& document,
                                                const BlockIdSet& toc_block_ids);

}  // namespace vostrel::targets
