#pragma once
// The structures of a legacy Word binary document that its text reader
// needs: the file information block (FIB) of the "WordDocument" stream, the
// piece table (CLX) that maps character positions to stored text, the
// paragraph properties of the formatted disk pages (FKP), and the heading
// styles of the style sheet. Word 97 to 2003 files and, for their text only,
// Word 6 and Word 95 files. Every offset and length from the file is checked
// before use; errors name the byte offset of the bad structure.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vostrel::doc {

// Story lengths in character positions, in FIB order: main text, footnotes,
// headers and footers, macros, comments, endnotes, text boxes, header text boxes.
enum Story : size_t { kMain, kFootnotes, kHeaders, kMacros, kComments, kEndnotes, kTextBoxes, kHeaderTextBoxes };
inline constexpr size_t kStoryCount = 8;

struct FcLcb {
  uint32_t fc = 0;
  uint32_t lcb = 0;
};

struct Fib {
  // Word 97 and later keep their tables in a table stream and store text in
  // UTF-16 or compressed pieces; Word 6 and 95 keep everything in the main
  // stream, 8 bits per character.
  bool word97 = true;
  uint16_t n_fib = 0;
  bool complex = false;
  // Word 95: pieces may be stored as in Word 97 (UTF-16 unless flagged compressed).
  bool extended_chars = false;
  bool use_table1 = false;
  // The language the document was saved with (LCID).
  uint16_t lid = 0;
  // Saved by Word for the Macintosh: the environment byte, or (Word 6 and
  // 95) the Macintosh character set for the text.
  bool mac = false;
  std::array<uint32_t, kStoryCount> ccp{};
  FcLcb clx, stshf, plcf_bte_papx, sttbf_ffn;
  uint32_t fc_min = 0;  // Word 6 and 95: where unpieced text starts
};

// Reads the FIB at the start of `word_document`. Fails for a stream too
// short for its FIB, an unknown identifier or version, and an encrypted or
// obfuscated document.
Result<Fib> parse_fib(std::string_view word_document);

// The code page of the document's 8-bit text. Word 97 and later store it
// as 1252 on every platform. For Word 6 and 95: a Macintosh document is read
// in the Macintosh code page of its language; otherwise the code page of the
// FIB's language when that is not Western, else the one non-Western code
// page that the fonts of the font table (in `word_document`) declare, else
// 1252. Never fails: a damaged font table counts as none.
uint16_t text_code_page(const Fib& fib, std::string_view word_document);

// One run of text: character positions [cp_start, cp_end) stored from byte
// `offset` of the WordDocument stream, one byte (in the code page of
// `text_code_page`) or two (UTF-16LE) per character.
struct Piece {
  uint32_t cp_start = 0;
  uint32_t cp_end = 0;
  uint64_t offset = 0;
  bool compressed = false;
};

// The pieces of the text: from the CLX (`clx_stream` holds it at `fib.clx`),
// or one piece from fc_min for a Word 6 file saved without pieces. Fails for
// a CLX outside its stream or one that does not parse; pieces are not yet
// checked against the WordDocument stream (see `piece_in_stream`).
Result<std::vector<Piece>> read_pieces(const Fib& fib, std::string_view clx_stream);

// True when the bytes of the piece lie inside a stream of `stream_size` bytes.
bool piece_in_stream(const Piece& piece, uint64_t stream_size);

// What the text reader needs of one paragraph's properties.
struct ParagraphInfo {
  uint16_t istd = 0;
  // Table nesting depth: 0 outside tables.
  uint32_t table_depth = 0;
  // The paragraph is the end mark of a table row (at its depth).
  bool row_end = false;
  // Outline level 0 to 8 from direct formatting; none for body text.
  std::optional<uint8_t> outline_level;
};

// Paragraph properties by the stream offset of the paragraph's end mark,
// from the PAPX formatted disk pages (Word 97 and later).
class ParagraphTable {
 public:
  // An empty table (every lookup unknown) when the file has none or it is
  // damaged: paragraph properties only refine the rendering.
  static ParagraphTable load(const Fib& fib, std::string_view word_document, std::string_view table_stream);
  // The properties of the paragraph whose end mark is at `fc`; none when the
  // pages do not cover it.
  std::optional<ParagraphInfo> at(uint64_t fc) const;
  bool empty() const { return bins_.empty(); }

 private:
  std::string_view word_document_;
  // Bin table: stream offsets (one more than pages) and page numbers.
  std::vector<uint32_t> bin_fc_;
  std::vector<uint32_t> bins_;
};

// Heading level of each style: 1 to 9 for the built-in "heading 1" to
// "heading 9"; for other styles the level `heading_level_from_style` gives
// their name, else that of the first style up their based-on chain that has
// one (at most kMaxBasedOnSteps styles); 0 for the rest. Empty when the
// style sheet cannot be read; entries after a damaged one are missing.
std::vector<uint8_t> read_heading_styles(const Fib& fib, std::string_view table_stream);

}  // namespace vostrel::doc
