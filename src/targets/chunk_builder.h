#pragma once
// The chunk builder: paragraphs, headings and blocks fed in reading order
// become chunks under a ceiling, each with its heading path, block ids and
// asset ids, until the output budget runs out.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "document/document.h"
#include "targets/chunk_types.h"

namespace vostrel::targets {

// Heading titles in a path are cut to this many characters (the chunk text
// keeps the whole heading).
inline constexpr size_t kMaxHeadingTitleChars = 100;

struct HeadingEntry {
  std::string title;  // whitespace collapsed, at most 100 characters
  uint8_t level = 0;  // 1 outermost
  bool inferred = false;

  friend bool operator==(const HeadingEntry&, const HeadingEntry&) = default;
};

// The size of `text` in the unit of a ceiling: estimated tokens in token
// mode, Unicode scalar values otherwise.
uint64_t measure_text(std::string_view text, bool token_mode);

class ChunkBuilder {
 public:
  // Set by the driver before feeding.
  std::string id_prefix;
  const Document* document = nullptr;
  ChunkLimits limits;
  std::optional<std::string> created;
  bool infer_headings = false;
  std::string unit_kind;
  uint64_t unit_index = 0;
  std::string kind = "body";
  std::string separator = "\n\n";
  uint64_t output_limit = 0;

  // With a sink, each piece goes to it once nothing can change it any more
  // (the next piece is made, or finish runs): pieces() then holds at most
  // the last one, and the run never holds them all.
  std::function<void(ChunkPiece&&)> sink;

  std::vector<HeadingEntry> headings;
  // Asset ids of text-less blocks waiting for the next text.
  std::vector<std::string> pending_asset_ids;

  // Feeds one paragraph: a heading (explicit level, or inferred from
  // `source_line` or the text when `infer_headings`) updates the heading
  // stack and may close the open chunk; other text goes to `push_piece`.
  void push_paragraph(std::string_view text, std::optional<std::string_view> source_line,
                      uint8_t explicit_level, std::string_view block_id);
  // Adds one text to the open chunk under the ceiling, cutting it into chunks
  // of its own when it alone is larger. `is_body` is false for heading text.
  void push_piece(std::string_view text, std::string_view block_id, bool is_body);
  // Closes the open chunk into a piece; nothing when no chunk is open.
  void emit_chunk();
  // Closes the open chunk at the end of a unit's body or notes and places
  // left-over asset ids on the unit's last piece of the same kind.
  void finish_unit();
  // Feeds one block: text split into paragraphs, layout tables unfolded, data
  // tables as tab-separated rows in header-repeating groups. Nesting depth is
  // not limited by the thread stack.
  void push_block(const Block& block);
  // Feeds one note: its text (a table's rows as tab-separated lines) as one
  // body text, neither split into paragraphs nor tested for headings.
  void push_note(const Block& note);

  // Hands the piece still held to the sink, at the end of a run.
  void finish();

  bool stopped() const { return stopped_; }
  const std::vector<ChunkPiece>& pieces() const { return pieces_; }
  std::vector<ChunkPiece> take_pieces() { return std::move(pieces_); }
  uint64_t output_bytes() const { return output_bytes_; }

 private:
  void append_piece(std::string_view text, uint64_t size, std::string_view block_id);
  void add_asset(std::string id);
  void push_table(const Block& table);
  void push_block_flat(const Block& block);
  void charge(uint64_t bytes);
  // Makes `block` the block entered last: its asset ids (nested blocks
  // included) go with every text appended until another block is entered.
  void enter_block_assets(const Block& block);
  void index_assets(const Block& root);
  void clear_block_assets();

  // The asset ids of the blocks under the block being fed, in depth-first
  // order, and each block's range in that list. A nested block's range lies
  // inside its parent's, which is what keeps deep nesting linear.
  struct Range {
    size_t begin = 0, end = 0;
  };
  std::vector<const std::string*> asset_occurrences_;
  // Blocks whose range is empty have no entry.
  std::unordered_map<const Block*, Range> asset_ranges_;
  std::vector<size_t> asset_range_starts_;  // of the blocks open in the walk
  Range block_assets_;
  // The widest range already added to the open chunk.
  std::optional<Range> added_range_;

  std::optional<std::vector<HeadingEntry>> heading_snapshot_;
  bool has_body_ = false;
  uint8_t last_heading_level_ = 0;
  bool last_heading_explicit_ = false;
  // The open chunk's pieces joined by the separator, and how many there are.
  std::string chunk_text_;
  size_t chunk_pieces_ = 0;
  uint64_t running_size_ = 0;
  std::vector<std::string> block_ids_;
  std::vector<std::string> asset_ids_;
  std::unordered_set<std::string> asset_seen_;
  std::vector<ChunkPiece> pieces_;
  uint64_t pieces_made_ = 0;
  uint64_t output_bytes_ = 0;
  bool stopped_ = false;
};

// The slide block order: a block with a heading level sorts before one without.
bool heading_rank_first(const Block& a, const Block& b);

// Appends the asset ids of the block's inline runs, then of the blocks nested
// in its cells (depth first), skipping ids already in `ids`.
void collect_block_asset_ids(const Block& block, std::vector<std::string>& ids);

// The header line followed by the lines of `rows`, joined by line feeds; a
// row line is its cells' texts (line feeds as spaces) joined by tabs.
std::string render_table_group(const std::vector<BlockCell>& header,
                               const std::vector<const std::vector<BlockCell>*>& rows);
std::string table_row_line(const std::vector<BlockCell>& row);

// The paragraphs of `text`, cut at blank lines; lines keep their own
// White_Space. Never holds an empty text.
std::vector<std::string> split_paragraphs(std::string_view text);

// The paragraphs of `split_paragraphs` one at a time, without copying those
// that stand in the text as they are (no carriage return to drop).
class ParagraphCursor {
 public:
  explicit ParagraphCursor(std::string_view text) : text_(text) {}
  // The next paragraph, valid until the next call; false at the end.
  bool next(std::string_view& paragraph);

 private:
  std::string_view text_;
  size_t pos_ = 0;
  std::string joined_;
};

}  // namespace vostrel::targets
