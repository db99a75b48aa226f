#pragma once
// Finalisation: the last step before a document leaves the extraction engine.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/document.h"

namespace vostrel {

// Cleans texts (valid UTF-8, no NUL), normalises metadata, sets has_text and
// has_images, assigns block ids and content hashes, and holds the document to
// `max_blocks` (all blocks, nested ones included) and `max_output_bytes`
// (asset bytes plus JSON length). Fails with SizeLimitExceeded; the document is
// then partly finished and the caller drops it.
DocResult<void> finalize_document(Document& doc, uint64_t max_blocks, uint64_t max_output_bytes);

// Gives the blocks of one list (and, depth first, those in their cells) ids
// "{prefix}-{n}" and content hashes, counting each against `max_blocks`.
DocResult<void> assign_block_ids(std::vector<Block>& blocks, std::string_view prefix,
                                 uint64_t& block_count, uint64_t max_blocks);

// BLAKE3 (64 lower-case hex digits) of the block's compact JSON form as it is now.
std::string block_content_hash(const Block& block);

inline constexpr size_t kMaxTitleBytes = 4000;
inline constexpr size_t kMaxAuthorBytes = 4000;
inline constexpr size_t kMaxCreatedBytes = 100;

std::optional<Metadata> normalize_metadata(std::optional<Metadata> metadata);
std::optional<std::string> normalize_metadata_field(std::optional<std::string> value, size_t limit);

void remove_nul_chars_in_blocks(std::vector<Block>& blocks);

// Replaces ill-formed UTF-8 with U+FFFD in every text of the document.
void make_document_utf8(Document& doc);

}  // namespace vostrel
