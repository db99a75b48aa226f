#pragma once
// The legacy Word (DOC) text reader: the stories of a Word binary document
// rendered as Markdown. Paragraph marks separate paragraphs, fields keep
// their results and lose their instructions, built-in heading styles become
// headings and tables become pipe tables (Word 97 and later).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vostrel::doc {

// Characters one document may hold in all its stories: four bytes each once
// expanded, the default expansion limit of a document.
inline constexpr uint64_t kMaxDocumentChars = 64ull << 20;

struct WordText {
  // The main text.
  std::string body;
  // The other stories that hold text, in this order: footnotes, endnotes,
  // headers and footers, text boxes, header text boxes. Comments and macro
  // text are left out.
  std::vector<std::string> further;
};

// Reads the Word document in `bytes`. Fails, with a message naming the byte
// offset where it applies, for bytes that are not a compound file, a missing
// or short "WordDocument" stream, an unknown version, an encrypted document,
// a missing table stream, a piece table that does not parse, text pieces
// outside their stream, and more than kMaxDocumentChars characters.
Result<WordText> read_word_document(std::string_view bytes);

}  // namespace vostrel::doc
