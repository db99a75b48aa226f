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

// The chunk of one piece, as build_embedding_chunks makes it; the piece's
// texts move into it.
EmbeddingChunk embedding_chunk_of(ChunkPiece&& piece, std::string_view document_id,
                                  const std::optional<std::string>& title, uint64_t max_tokens);

// Makes the SearchDoc of one piece at a time, as build_search_docs does; the
// piece's texts move into it.
class SearchDocMaker {
 public:
  SearchDocMaker(std::string_view document_id, const std::optional<std::string>& title,
                 const Document& document, const std::optional<std::string>& created, uint64_t file_size);
  SearchDoc operator()(ChunkPiece&& piece) const;

 private:
  std::string_view document_id_;
  const std::optional<std::string>& title_;
  const std::optional<std::string>& created_;
  uint64_t file_size_;
  std::string file_name_;
  std::optional<int64_t> created_ts_;
  std::optional<std::string> property_title_;
  std::optional<std::string> property_author_;
};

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
