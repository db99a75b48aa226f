#pragma once
// The chunking driver: one document becomes its ordered list of chunk pieces,
// with running page headers and footers and table-of-contents blocks left out,
// slide titles first, and every unit's notes after its body.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "document/document.h"
#include "targets/chunk_types.h"

namespace vostrel::targets {

// Chunks `document` under `limits`. Fails with SizeLimitExceeded when the
// pieces' estimated bytes pass `budget` (no partial list), and with
// NativeParserError "chunk panic" when anything inside throws; nothing
// escapes. Ids are "{id_prefix}-{ordinal}".
DocResult<std::vector<ChunkPiece>> chunk_document(const Document& document, const ChunkLimits& limits,
                                                  std::string_view id_prefix, uint64_t budget);

// Test hook: `inject` runs inside the guard before any work, so a test can
// make the run throw.
DocResult<std::vector<ChunkPiece>> chunk_document_for_testing(const Document& document,
                                                              const ChunkLimits& limits,
                                                              std::string_view id_prefix,
                                                              uint64_t budget,
                                                              const std::function<void()>& inject);

// The pieces chunk_document makes, handed to `sink` one at a time as they
// are made and not held; on a failure some may have gone to it already.
// `inject` as above; a throw from `sink` fails the run the same way.
DocResult<void> chunk_document_to(const Document& document, const ChunkLimits& limits,
                                  std::string_view id_prefix, uint64_t budget,
                                  const std::function<void()>& inject,
                                  const std::function<void(ChunkPiece&&)>& sink);

// The furniture keys that repeat on the edge paragraphs of enough page units
// (at least 3 pages, and on at least max(3, ceil(pages / 2)) of them).
std::set<std::string> find_page_furniture(const std::vector<Unit>& units);

// The first, second, last and second-last non-blank paragraph blocks of a
// page unit, without repeats; empty for other units.
std::vector<size_t> page_edge_blocks(const Unit& unit);

// The comparison key of a furniture line: White_Space dropped, every run of
// ASCII digits (blanks inside it included) written as one "#"; nothing when
// no character is left.
std::optional<std::string> furniture_key(std::string_view text);

// The plain text of one Markdown section for chunking: pipe-table rows as
// tab-separated cells, separator rows dropped, other lines converted by the
// Markdown converter.
std::string markdown_chunk_text(std::string_view text);

}  // namespace vostrel::targets
