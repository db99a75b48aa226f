/*
 * Packs text into chunks held under limits.ceiling, counted in characters or estimated tokens.
 * push_block and push_note index a block's assets and take its text apart; push_paragraph and
 * push_table pass the parts to push_piece, which closes the open chunk when the next text would
 * not fit. emit_chunk gives the closed chunk the heading path its content shares and charges its
 * size against output_limit; once that is exceeded, stopped_ turns further text away. With a sink,
 * the newest chunk is held back so that finish_unit can still attach assets to it.
 */
#include "targets/chunk_builder.h"

#include <algorithm>

#include "document/block_walk.h"
#include "targets/heading_inference.h"
#include "targets/split.h"
#include "targets/text_lines.h"
#include "targets/tidy.h"
#include "targets/tokens.h"
#include "util/blake3.h"
#include "util/checked_math.h"
#include "util/json_writer.h"
#include "util/utf8.h"

namespace vostrel::targets {
namespace {

std::string first_chars(std::string_view s, size_t n) {
  size_t pos = 0;
  for (size_t k = 0; k < n && pos < s.size(); ++k) utf8::decode_at(s, pos);
  return std::string(s.substr(0, pos));
}

size_t common_prefix(const std::vector<HeadingEntry>& a, const std::vector<HeadingEntry>& b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

uint64_t list_bytes(const std::vector<std::string>& list) {
  uint64_t total = sizeof(std::string) * list.size();
  for (const std::string& s : list) total += s.size();
  return total;
}

uint64_t optional_bytes(const std::optional<std::string>& s) { return s ? s->size() : 0; }

bool is_data_table(const Block& table) {
  for (const auto& row : table.rows) {
    size_t filled = 0;
    for (const BlockCell& cell : row) filled += utf8::is_blank(cell.text) ? 0 : 1;
    if (filled >= 2) return true;
  }
  return false;
}

}  // namespace

uint64_t piece_size_estimate(const ChunkPiece& p) {
  uint64_t total = sizeof(ChunkPiece);
  for (const std::string* s : {&p.id, &p.source_path, &p.source_hash, &p.format, &p.unit_kind,
                               &p.kind, &p.heading_source, &p.text, &p.content_hash}) {
    total += s->size();
  }
  total += optional_bytes(p.title) + optional_bytes(p.author) + optional_bytes(p.created);
  total += list_bytes(p.heading_path) + list_bytes(p.block_ids) + list_bytes(p.asset_ids);
  return total;
}

uint64_t measure_text(std::string_view text, bool token_mode) {
  return token_mode ? estimate_tokens(text) : utf8::count_scalars(text);
}

bool heading_rank_first(const Block& a, const Block& b) {
  return a.heading_level != 0 && b.heading_level == 0;
}

void ChunkBuilder::charge(uint64_t bytes) {
  // Saturation keeps a huge sum from wrapping back under the limit. The chunk that crosses the
  // limit is still delivered; only later text is refused.
  output_bytes_ = saturating_add(output_bytes_, bytes);
  if (output_bytes_ > output_limit) stopped_ = true;
}

void ChunkBuilder::add_asset(std::string id) {
  if (asset_seen_.insert(id).second) asset_ids_.push_back(std::move(id));
}

// Sorts one paragraph into body or heading. A heading builds its new stack aside, because closing
// the open chunk still needs the old headings, and only then replaces them. A given `source_line`
// is what the level is inferred from, and leading # marks in the text are then kept.
void ChunkBuilder::push_paragraph(std::string_view text, std::optional<std::string_view> source_line,
                                  uint8_t explicit_level, std::string_view block_id) {
  const std::string_view trimmed = fast_trim(text);
  if (trimmed.empty() || stopped_) return;
  const std::string_view source = source_line ? fast_trim(*source_line) : trimmed;
  uint8_t level = explicit_level;
  if (level == 0 && infer_headings) level = infer_heading_level(source);
  if (level == 0) {
    push_piece(trimmed, block_id, true);
    return;
  }
  std::string_view heading_text = trimmed;
  if (!source_line && heading_text.starts_with('#')) {
    // "## Plan" becomes "Plan". For marks alone the search finds nothing, min takes the whole
    // length, and the paragraph goes on as body below.
    heading_text.remove_prefix(std::min(heading_text.find_first_not_of('#'), heading_text.size()));
    heading_text = utf8::trim(heading_text);
  }
  const std::string title = collapse_whitespace(heading_text);
  if (title.empty()) {
    push_piece(trimmed, block_id, true);
    return;
  }
  const bool heading_only = chunk_pieces_ != 0 && !has_body_;
  // On a slide, successive headings of one document-given level are taken as one title split over
  // blocks: "Annual" and "Report" become "Annual Report" in the path.
  const bool merge = heading_only && unit_kind == "slide" && explicit_level != 0 &&
                     last_heading_explicit_ && level == last_heading_level_;

  std::vector<HeadingEntry> stack = headings;
  if (merge && !stack.empty()) {
    HeadingEntry& last = stack.back();
    last.title = first_chars(last.title + " " + title, kMaxHeadingTitleChars);
  } else {
    while (!stack.empty() && stack.back().level >= level) stack.pop_back();
    stack.push_back(
        HeadingEntry{first_chars(title, kMaxHeadingTitleChars), level, explicit_level == 0});
  }

  if (has_body_) {
    // A chunk with body goes on under a new heading only if both share an outer heading and it is
    // less than a quarter full. With a ceiling of 1000, a change from B to C, both under A,
    // continues the chunk at size 200 and closes it at 250.
    const size_t shared = heading_snapshot_ ? common_prefix(*heading_snapshot_, stack) : 0;
    if (shared == 0 || running_size_ >= limits.ceiling / 4) emit_chunk();
  } else if (heading_only && !merge && level <= last_heading_level_) {
    // When B is followed directly by its sibling C, both under A and without body, the chunk
    // covers both, so its path is cut to what they share, A.
    const std::vector<HeadingEntry>& base = heading_snapshot_ ? *heading_snapshot_ : headings;
    std::vector<HeadingEntry> prefix(base.begin(),
                                     base.begin() + static_cast<ptrdiff_t>(common_prefix(base, stack)));
    heading_snapshot_ = std::move(prefix);
  }
  headings = std::move(stack);
  push_piece(heading_text, block_id, false);
  last_heading_level_ = level;
  last_heading_explicit_ = explicit_level != 0;
}

// Too large a text closes the open chunk and is split, each part becoming a chunk of its own; a
// smaller one joins the open chunk or starts the next.
void ChunkBuilder::push_piece(std::string_view text, std::string_view block_id, bool is_body) {
  if (stopped_) return;
  const uint64_t size = measure_text(text, limits.token_mode);
  if (size == 0) return;
  if (size > limits.ceiling) {
    emit_chunk();
    for (std::string& piece : split_under_ceiling(text, limits)) {
      if (stopped_) break;
      const uint64_t piece_size = measure_text(piece, limits.token_mode);
      append_piece(piece, piece_size, block_id);
      emit_chunk();
    }
    return;
  }
  // In character mode the separator counts: 900 held, 99 new and a separator of two make 1001,
  // over a ceiling of 1000, though the texts alone would fit.
  const uint64_t join = limits.token_mode ? 0 : utf8::count_scalars(separator);
  if (chunk_pieces_ != 0 &&
      saturating_add(saturating_add(running_size_, size), join) > limits.ceiling) {
    emit_chunk();
    // The piece just closed may have used up the budget; nothing follows it.
    if (stopped_) return;
  }
  append_piece(text, size, block_id);
  if (is_body && !has_body_) {
    has_body_ = true;
    // The first body text fixes the headings it stands under. Later headings in the same chunk can
    // only shorten this path, when emit_chunk compares the two.
    const std::vector<HeadingEntry>& base = heading_snapshot_ ? *heading_snapshot_ : headings;
    std::vector<HeadingEntry> prefix(
        base.begin(), base.begin() + static_cast<ptrdiff_t>(common_prefix(base, headings)));
    heading_snapshot_ = std::move(prefix);
  }
}

// The caller has checked that the text fits. Ids waiting from picture-only blocks come first, then
// those of the current block, so each chunk that takes a part of a block lists its assets.
void ChunkBuilder::append_piece(std::string_view text, uint64_t size, std::string_view block_id) {
  for (std::string& id : pending_asset_ids) add_asset(std::move(id));
  pending_asset_ids.clear();
  const Range r = block_assets_;
  if (r.end > r.begin && !(added_range_ && added_range_->begin <= r.begin && r.end <= added_range_->end)) {
    for (size_t i = r.begin; i < r.end; ++i) add_asset(*asset_occurrences_[i]);
    added_range_ = r;
  }
  if (chunk_pieces_ != 0) {
    if (!limits.token_mode) running_size_ += utf8::count_scalars(separator);
    chunk_text_ += separator;
  }
  running_size_ += size;
  chunk_text_ += text;
  ++chunk_pieces_;
  if (!block_id.empty() && (block_ids_.empty() || block_ids_.back() != block_id))
    block_ids_.emplace_back(block_id);
}

void ChunkBuilder::emit_chunk() {
  if (chunk_pieces_ == 0) return;
  ChunkPiece p;
  p.text = std::move(chunk_text_);
  chunk_text_.clear();
  chunk_pieces_ = 0;
  // The running size is exactly the joined text's size in the ceiling's unit.
  const uint64_t chars = running_size_;
  running_size_ = 0;

  // A chunk begun under A, B and continued under A, C gets the path A; one without a snapshot
  // takes the current stack.
  const size_t depth =
      heading_snapshot_ ? common_prefix(*heading_snapshot_, headings) : headings.size();
  heading_snapshot_.reset();
  has_body_ = false;
  bool inferred = false;
  p.heading_path.reserve(depth);
  for (size_t i = 0; i < depth; ++i) {
    p.heading_path.push_back(headings[i].title);
    inferred |= headings[i].inferred;
  }
  p.heading_source = depth == 0 ? "none" : inferred ? "inferred" : "document";

  p.ordinal = ++pieces_made_;
  p.id = id_prefix + "-" + std::to_string(p.ordinal);
  if (document != nullptr) {
    p.source_path = document->source_path;
    p.source_hash = document->source_hash;
    p.format = document->format;
    if (document->metadata) {
      p.title = document->metadata->title;
      p.author = document->metadata->author;
    }
  }
  p.unit_kind = unit_kind;
  p.unit_index = unit_index;
  p.kind = kind;
  p.content_hash = blake3_hex(p.text);
  p.char_count = limits.token_mode ? utf8::count_scalars(p.text) : chars;
  // Separators are White_Space, which ends any run: the parts' estimates add up.
  if (limits.token_mode) p.tokens = chars;
  p.block_ids = std::move(block_ids_);
  block_ids_.clear();
  p.asset_ids = std::move(asset_ids_);
  asset_ids_.clear();
  asset_seen_.clear();
  added_range_.reset();
  p.created = created;

  charge(piece_size_estimate(p));
  // Sends off the previous piece before the new one is stored, so with a sink pieces_ holds at
  // most one.
  finish();
  pieces_.push_back(std::move(p));
}

// Without a sink the pieces pile up in pieces_. With one, the newest stays there until the next
// emit_chunk or another call of this.
void ChunkBuilder::finish() {
  if (!sink || pieces_.empty()) return;
  sink(std::move(pieces_.back()));
  pieces_.clear();
}

void ChunkBuilder::finish_unit() {
  if (chunk_pieces_ != 0) {
    for (std::string& id : pending_asset_ids) add_asset(std::move(id));
    pending_asset_ids.clear();
  }
  emit_chunk();
  if (!pieces_.empty() && !pending_asset_ids.empty()) {
    ChunkPiece& last = pieces_.back();
    // The last piece may come from an earlier unit or another kind of text, where these assets do
    // not belong; the ids are then dropped.
    if (last.unit_kind == unit_kind && last.unit_index == unit_index && last.kind == kind) {
      const uint64_t before = piece_size_estimate(last);
      std::unordered_set<std::string> seen(last.asset_ids.begin(), last.asset_ids.end());
      for (std::string& id : pending_asset_ids)
        if (seen.insert(id).second) last.asset_ids.push_back(std::move(id));
      // The piece was charged when emitted, so only its growth is added.
      charge(piece_size_estimate(last) - before);
    }
  }
  asset_ids_.clear();
  asset_seen_.clear();
  added_range_.reset();
  pending_asset_ids.clear();
  clear_block_assets();
}

// Returning true for each table with rows opens data tables as well, so images in their cells are
// found. Ids the list already holds are not added again.
void collect_block_asset_ids(const Block& block, std::vector<std::string>& ids) {
  std::vector<const std::string*> found;
  const auto on_block = [&](const Block& b) {
    for (const Inline& in : b.inlines)
      if (in.asset_id) found.push_back(&*in.asset_id);
    return !b.rows.empty();
  };
  flatten_layout_tables(block, on_block, [](const Block&, std::string_view) {}, [] { return false; });
  if (found.empty()) return;
  std::unordered_set<std::string> seen(ids.begin(), ids.end());
  for (const std::string* id : found)
    if (seen.insert(*id).second) ids.push_back(*id);
}

std::string table_row_line(const std::vector<BlockCell>& row) {
  std::string line;
  for (size_t i = 0; i < row.size(); ++i) {
    if (i != 0) line.push_back('\t');
    // A line feed inside a cell would look like a new row.
    for (char c : row[i].text) line.push_back(c == '\n' ? ' ' : c);
  }
  return line;
}

std::string render_table_group(const std::vector<BlockCell>& header,
                               const std::vector<const std::vector<BlockCell>*>& rows) {
  std::string text = table_row_line(header);
  for (const auto* row : rows) {
    text.push_back('\n');
    text.append(table_row_line(*row));
  }
  return text;
}

// Cuts at blank lines: the lines a, b, blank, c give a paragraph of a and b, then c. The view
// points into the text, or into joined_ when carriage returns had to go, and in that case holds
// only until the next call.
bool ParagraphCursor::next(std::string_view& paragraph) {
  const size_t n = text_.size();
  // Skip blank lines before the paragraph.
  size_t start = std::string_view::npos;
  while (pos_ < n) {
    const size_t nl = text_.find('\n', pos_);
    const size_t end = nl == std::string_view::npos ? n : nl;
    if (!utf8::is_blank(text_.substr(pos_, end - pos_))) {
      start = pos_;
      break;
    }
    pos_ = nl == std::string_view::npos ? n : nl + 1;
  }
  if (start == std::string_view::npos) return false;
  // Take lines up to the next blank one; note whether any drops a carriage return.
  size_t last_end = start;
  bool carriage_return = false;
  while (pos_ < n) {
    const size_t nl = text_.find('\n', pos_);
    const size_t end = nl == std::string_view::npos ? n : nl;
    std::string_view line = text_.substr(pos_, end - pos_);
    if (utf8::is_blank(line)) break;
    if (nl != std::string_view::npos && line.ends_with('\r')) carriage_return = true;
    last_end = end;
    pos_ = nl == std::string_view::npos ? n : nl + 1;
  }
  const std::string_view raw = text_.substr(start, last_end - start);
  if (!carriage_return) {
    paragraph = raw;
    return true;
  }
  joined_.clear();
  // With its line feed the last line drops its carriage return too.
  LineCursor lines(text_.substr(start, (last_end < n ? last_end + 1 : n) - start));
  std::string_view line;
  bool first = true;
  while (lines.next(line)) {
    if (!first) joined_.push_back('\n');
    joined_.append(line);
    first = false;
  }
  paragraph = joined_;
  return true;
}

std::vector<std::string> split_paragraphs(std::string_view text) {
  std::vector<std::string> out;
  ParagraphCursor cursor(text);
  std::string_view p;
  while (cursor.next(p)) out.emplace_back(p);
  return out;
}

// Needs at least one row; row 0 is taken as the header. A table that fits goes in whole, a larger
// one is cut into groups of rows, each a chunk with the header repeated.
void ChunkBuilder::push_table(const Block& table) {
  const std::vector<BlockCell>& header = table.rows[0];
  std::vector<const std::vector<BlockCell>*> body;
  for (size_t r = 1; r < table.rows.size(); ++r) body.push_back(&table.rows[r]);
  const std::string whole = render_table_group(header, body);
  if (body.empty() || measure_text(whole, limits.token_mode) <= limits.ceiling) {
    push_piece(whole, table.id, true);
    return;
  }
  emit_chunk();
  const std::string header_line = table_row_line(header);
  const uint64_t header_size = measure_text(header_line, limits.token_mode);
  const uint64_t line_feed = limits.token_mode ? 0 : 1;
  std::vector<const std::vector<BlockCell>*> group;
  uint64_t group_size = header_size;
  bool table_emitted = false;
  const auto flush = [&]() {
    const bool had_rows = !group.empty();
    if (had_rows) {
      push_piece(render_table_group(header, group), table.id, true);
      emit_chunk();
    }
    group.clear();
    group_size = header_size;
    return had_rows;
  };
  for (const auto* row : body) {
    if (stopped_) return;
    const std::string line = table_row_line(*row);
    // With a ceiling of 100, a header of 20 and rows of 29 characters plus line feed, two rows
    // make 80; a third would make 110 and starts the next group.
    const uint64_t cost = saturating_add(measure_text(line, limits.token_mode), line_feed);
    // The row does not fit even alone under the header, so it goes without it, and push_piece
    // splits it if needed. If nothing of the table is out yet, the header is sent first as its own
    // chunk, or it might appear nowhere.
    if (saturating_add(header_size, cost) > limits.ceiling) {
      const bool flushed = flush();
      if (!table_emitted && !flushed) {
        push_piece(header_line, table.id, true);
        emit_chunk();
      }
      table_emitted = true;
      if (!utf8::is_blank(line)) {
        push_piece(line, table.id, true);
        emit_chunk();
      }
      continue;
    }
    if (saturating_add(group_size, cost) > limits.ceiling) {
      if (flush()) table_emitted = true;
    }
    group.push_back(row);
    group_size += cost;
  }
  flush();
}

void ChunkBuilder::clear_block_assets() {
  asset_occurrences_.clear();
  asset_ranges_.clear();
  block_assets_ = Range{};
}

// Lists the asset ids of the whole tree in walk order and gives each block the range of its own
// ids and those nested in it: a root with asset x around a block with y gets 0 to 2, the inner
// block 1 to 2. The list and the map keys point into `root`, which must stay in place until
// clear_block_assets.
void ChunkBuilder::index_assets(const Block& root) {
  clear_block_assets();
  added_range_.reset();
  asset_range_starts_.clear();
  struct Indexer : BlockVisitor {
    ChunkBuilder& self;
    explicit Indexer(ChunkBuilder& s) : self(s) {}
    void enter_block(const Block& b, size_t) {
      self.asset_range_starts_.push_back(self.asset_occurrences_.size());
      for (const Inline& in : b.inlines)
        if (in.asset_id) self.asset_occurrences_.push_back(&*in.asset_id);
    }
    void leave_block(const Block& b) {
      const size_t begin = self.asset_range_starts_.back();
      self.asset_range_starts_.pop_back();
      if (self.asset_occurrences_.size() > begin) self.asset_ranges_[&b] = Range{begin, self.asset_occurrences_.size()};
    }
  };
  Indexer indexer(*this);
  walk_block(root, indexer);
}

void ChunkBuilder::enter_block_assets(const Block& block) {
  const auto it = asset_ranges_.find(&block);
  block_assets_ = it == asset_ranges_.end() ? Range{} : it->second;
}

// Steps 1 to 4 for one block; a layout table is left to the caller's walk.
void ChunkBuilder::push_block_flat(const Block& block) {
  enter_block_assets(block);
  // A block with neither text nor rows, such as a lone picture, has no text to carry its ids; they
  // wait for the next text or for finish_unit.
  if (utf8::is_blank(block.text) && block.rows.empty()) {
    // Without rows the block's range holds its own inline ids only.
    std::unordered_set<std::string_view> seen;
    for (size_t i = block_assets_.begin; i < block_assets_.end; ++i) {
      const std::string& id = *asset_occurrences_[i];
      if (seen.insert(id).second) pending_asset_ids.push_back(id);
    }
  }
  if (block.kind == "table") {
    if (!block.rows.empty() && is_data_table(block)) push_table(block);
    return;
  }
  ParagraphCursor paragraphs(block.text);
  std::string_view p;
  while (paragraphs.next(p)) push_paragraph(p, std::nullopt, block.heading_level, block.id);
}

// Returning true opens a layout table: nested blocks come back to on_block, and loose cell text
// goes line by line to push_paragraph, where a line may still be inferred as a heading. The walk
// ends early once the output limit has stopped the builder.
void ChunkBuilder::push_block(const Block& root) {
  index_assets(root);
  const auto on_block = [&](const Block& b) {
    push_block_flat(b);
    return b.kind == "table" && !b.rows.empty() && !is_data_table(b);
  };
  const auto on_cell_text = [&](const Block& table, std::string_view text) {
    LineCursor lines(text);
    std::string_view line;
    while (lines.next(line)) push_paragraph(line, std::nullopt, 0, table.id);
  };
  flatten_layout_tables(root, on_block, on_cell_text, [&] { return stopped_; });
  // No later text goes with this block's assets before the next block is entered.
  clear_block_assets();
}

// A note is one body text: it is not cut into paragraphs or searched for headings, and a table of
// whatever shape becomes tab-separated lines.
void ChunkBuilder::push_note(const Block& note) {
  if (stopped_) return;
  index_assets(note);
  enter_block_assets(note);
  if (utf8::is_blank(note.text) && note.rows.empty()) {
    std::unordered_set<std::string_view> seen;
    for (size_t i = block_assets_.begin; i < block_assets_.end; ++i) {
      const std::string& id = *asset_occurrences_[i];
      if (seen.insert(id).second) pending_asset_ids.push_back(id);
    }
  }
  std::string text;
  if (note.kind == "table") {
    for (size_t r = 0; r < note.rows.size(); ++r) {
      if (r != 0) text.push_back('\n');
      text.append(table_row_line(note.rows[r]));
    }
  } else {
    text = note.text;
  }
  const std::string_view trimmed = utf8::trim(text);
  if (!trimmed.empty()) push_piece(trimmed, note.id, true);
  clear_block_assets();
}

}  // namespace vostrel::targets
