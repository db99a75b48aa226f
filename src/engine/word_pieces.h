#pragma once
// The piece table of a legacy Word (Word 97 format) document, read from its
// compound file: what the document probe needs to bound the text size
// before a back-end expands it.

#include <cstdint>
#include <vector>

#include "container/ole2/compound_file.h"
#include "util/result.h"

namespace vostrel::engine {

struct WordPiece {
  uint32_t start = 0;  // character positions, as stored
  uint32_t end = 0;
};

// Reads the file information block of "WordDocument" and the piece table
// (CLX) from the table stream it names. Fails, with the byte offset, for a
// missing or short stream, a bad FIB signature, an encrypted document, or a
// CLX that lies outside its stream or does not parse.
Result<std::vector<WordPiece>> read_word_piece_table(const ole2::CompoundFile& cf);

}  // namespace vostrel::engine
