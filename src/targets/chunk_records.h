#pragma once
// Chunk pieces as published records: embedding chunks with their title and
// heading prefix, search documents with the file's name and properties.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/document.h"
#include "document/records.h"
#include "targets/chunk_types.h"

namespace vostrel::targets {

// One EmbeddingChunk per piece, in order; `embed_text` carries as much of the
// title and heading path as fits `max_tokens` beside the text. Never fails.
std::vector<EmbeddingChunk> build_embedding_chunks(std::vector<ChunkPiece> pieces,
                                                   std::string_view document_id,
                                                   const std::optional<std::string>& title,
                                                   uint64_t max_tokens);

// One SearchDoc per piece, in order. Never fails.
std::vector<SearchDoc> build_search_docs(std::vector<ChunkPiece> pieces, std::string_view document_id,
                                         const std::optional<std::string>& title,
                                         const Document& document,
                                         const std::optional<std::string>& created,
                                         uint64_t file_size);

// The title (whitespace collapsed) and the heading path joined by " > ",
// outer headings dropped and then the last part cut until the estimate fits
// `allowance`; a first heading with the title's words is not repeated.
std::string embed_prefix(const std::optional<std::string>& title,
                         const std::vector<std::string>& heading_path, uint64_t allowance);

}  // namespace vostrel::targets
