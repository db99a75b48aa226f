/*
 * Builds the agent output in two passes over the units. The first cleans each unit's blocks, drops
 * repeats and settles heading levels through one Normalizer, whose set of seen passages carries
 * over from unit to unit. render_markdown then turns the cleaned copy into text, and the second
 * pass pairs each unit's information with its rendered body. Outline line numbers come from the
 * final tidied text, while assets, notes and character counts are taken from the original
 * document. Both passes must walk the units in the same order.
 */
#include "targets/agent.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <unordered_set>

#include "document/block_walk.h"
#include "document/markdown.h"
#include "targets/chunk_builder.h"
#include "targets/chunking.h"
#include "targets/heading_inference.h"
#include "document/markdown_text.h"
#include "targets/text_lines.h"
#include "targets/tidy.h"
#include "util/utf8.h"

namespace vostrel::targets {
namespace {

// Shorter passages (labels, dates, page numbers) repeat legitimately.
constexpr uint64_t kMinDuplicateChars = 30;
// A document with fewer heading blocks gets headings inferred from its text.
constexpr size_t kFewHeadings = 3;
// Headings longer than this do not name a document.
constexpr uint64_t kMaxShortHeadingChars = 60;
// Markdown has no deeper heading.
constexpr uint8_t kMaxMarkdownLevel = 6;

// Such a unit skips normalisation and its own Markdown is used. build_agent_output asks this in
// both passes, and the second finds its place among the normalised units by the answer.
bool is_single_paragraph_unit(const Unit& u) {
  return u.kind == "document" && u.blocks.size() == 1 && u.blocks[0].kind == "paragraph" &&
         !u.markdown.empty();
}

// One row with at least two filled cells makes a table real. A grid of three rows with one filled
// cell each gives false and is treated as layout.
bool is_real_table(const Block& b) {
  for (const auto& row : b.rows) {
    size_t filled = 0;
    for (const BlockCell& c : row) filled += utf8::is_blank(c.text) ? 0 : 1;
    if (filled >= 2) return true;
  }
  return false;
}

bool shows_image(const Block& b) {
  return std::any_of(b.inlines.begin(), b.inlines.end(),
                     [](const Inline& in) { return in.asset_id.has_value(); });
}

// Leaves out the rows: copying them here would copy nested blocks by recursion, so copy_block
// builds them itself.
Block copy_fields(const Block& b) {
  Block c;
  c.id = b.id;
  c.content_hash = b.content_hash;
  c.kind = b.kind;
  c.text = b.text;
  c.heading_level = b.heading_level;
  c.inlines = b.inlines;
  c.bbox = b.bbox;
  c.coordinate_space = b.coordinate_space;
  return c;
}

// Only cell text enters the key, cells parted by tabs and rows by line feeds, so two tables that
// differ just in spans or ids count as equal.
std::string table_key(const Block& b) {
  std::string key;
  for (size_t r = 0; r < b.rows.size(); ++r) {
    if (r != 0) key.push_back('\n');
    for (size_t c = 0; c < b.rows[r].size(); ++c) {
      if (c != 0) key.push_back('\t');
      key.append(collapse_whitespace(b.rows[r][c].text));
    }
  }
  return key;
}

TableInfo table_info(const Block& b, uint64_t unit_index, const std::vector<std::string>& path) {
  TableInfo t;
  t.id = b.id;
  t.unit_index = unit_index;
  t.heading_path = path;
  t.n_rows = b.rows.size();
  for (const auto& row : b.rows) {
    t.n_cols = std::max<uint64_t>(t.n_cols, row.size());
    std::vector<TableCell> cells;
    cells.reserve(row.size());
    for (const BlockCell& c : row) cells.push_back(TableCell{c.text, c.rowspan, c.colspan});
    t.rows.push_back(std::move(cells));
  }
  return t;
}

// The state of the first pass. For each block admit runs before shape: admit decides on the block
// as the document holds it and records tables, then shape changes the kept copy and moves the
// heading path on.
struct Normalizer {
  std::set<std::string> furniture;
  bool few_headings = true;
  // Table keys and passage keys share this set, and it is not cleared between units, so a repeat
  // is found across the whole document.
  std::unordered_set<std::string> seen;
  // Inferred levels still open, strictly ascending. The depth becomes the heading level, so
  // inferred levels 2 and then 4 are written as 1 and 2.
  std::vector<uint8_t> ranks;
  std::vector<std::pair<uint8_t, std::string>> path;
  std::vector<TableInfo> tables;

  std::vector<std::string> path_titles() const {
    std::vector<std::string> out;
    out.reserve(path.size());
    for (const auto& e : path) out.push_back(e.second);
    return out;
  }

  // The block rules of the pass, on the block as the unit holds it: false
  // when it is dropped (a repeat). `inferred` gets the level inferred for it.
  bool admit(const Block& b, bool infer, uint64_t unit_index, uint8_t& inferred) {
    inferred = 0;
    if (b.kind == "table") {
      // A table of fewer than two rows is kept however often it occurs and leaves no key behind.
      if (b.rows.size() >= 2 && !seen.insert(table_key(b)).second) return false;
      tables.push_back(table_info(b, unit_index, path_titles()));
      return true;
    }
    inferred = b.heading_level == 0 && infer ? infer_heading_level(b.text) : 0;
    std::string key = collapse_whitespace(b.text);
    // Headings and short texts are neither dropped as repeats nor entered in the set: a label of
    // 29 characters stays each time, a passage of 30 only the first time.
    const bool takes_part = b.heading_level == 0 && inferred == 0 &&
                            utf8::count_scalars(key) >= kMinDuplicateChars;
    return !takes_part || seen.insert(std::move(key)).second;
  }

  // The rest of the rules, on the kept copy of an admitted block.
  void shape(Block& b, bool infer, uint8_t inferred) {
    if (b.kind == "table") return;
    uint8_t level = b.heading_level;
    if (level == 0 && infer) {
      const uint8_t r = inferred;
      if (r != 0) {
        while (!ranks.empty() && ranks.back() >= r) ranks.pop_back();
        ranks.push_back(r);
        level = static_cast<uint8_t>(std::min<size_t>(ranks.size(), kMaxMarkdownLevel));
        b.heading_level = level;
      }
    }
    if (level != 0) {
      b.text = std::string(utf8::trim(b.text));
      if (!b.inlines.empty()) {
        std::string& first = b.inlines.front().text;
        first = std::string(utf8::trim_start(first));
        std::string& last = b.inlines.back().text;
        last = std::string(utf8::trim_end(last));
      }
      while (!path.empty() && path.back().first >= level) path.pop_back();
      // With levels 1, 2 and 3 open, a new level 2 has closed 2 and 3 above and leaves 1 and
      // itself.
      path.emplace_back(level, collapse_whitespace(b.text));
    }
  }
};

void collect_list_assets(const std::vector<Block>& blocks, std::vector<std::string>& ids) {
  for (const Block& b : blocks) collect_block_asset_ids(b, ids);
}

// Reads the headings back from finished Markdown, so that each item's number is the line, counted
// from 1, where it stands in that text.
std::vector<OutlineItem> outline_of(std::string_view markdown) {
  std::vector<OutlineItem> out;
  FenceState fence;
  uint64_t number = 0;
  size_t pos = 0;
  while (pos <= markdown.size()) {
    const size_t nl = markdown.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? markdown.size() : nl;
    std::string_view line = markdown.substr(pos, end - pos);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    ++number;
    // Every line has to pass through here, blank ones too, to keep the fence state right; a #
    // inside a code block is then no heading.
    const bool fence_line = update_code_fence(fence, line);
    if (!fence_line && !fence.open() && !line.empty()) {
      size_t marks = 0;
      while (marks < line.size() && line[marks] == '#') ++marks;
      // One to six marks and a space are needed: "## Plan" is level 2, while "#tag" and a line
      // with seven marks are plain text.
      if (marks >= 1 && marks <= 6 && marks < line.size() && line[marks] == ' ') {
        const std::string_view title = utf8::trim(line.substr(marks));
        if (!title.empty())
          out.push_back(OutlineItem{static_cast<uint8_t>(marks), std::string(title), number});
      }
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

}  // namespace

// Follows the walk with two stacks: `blocks` holds the copies of the blocks entered and not yet
// left, `lists` the cell lists open in them. An empty `lists` means that the block is the root.
Block copy_block(const Block& block) {
  // Each block's rows are shaped on entry, so the cells' block lists never
  // grow past what they reserved and the pointers held here stay valid.
  struct Copier : BlockVisitor {
    Block root;
    std::vector<Block*> blocks;               // the copies being filled
    std::vector<std::vector<Block>*> lists;   // where the next block goes
    void enter_block(const Block& b, size_t) {
      Block* to = &root;
      if (lists.empty()) {
        root = copy_fields(b);
      } else {
        lists.back()->push_back(copy_fields(b));
        to = &lists.back()->back();
      }
      to->rows.resize(b.rows.size());
      for (size_t r = 0; r < b.rows.size(); ++r) {
        to->rows[r].resize(b.rows[r].size());
        for (size_t c = 0; c < b.rows[r].size(); ++c) {
          const BlockCell& from = b.rows[r][c];
          BlockCell& cell = to->rows[r][c];
          cell.text = from.text;
          cell.rowspan = from.rowspan;
          cell.colspan = from.colspan;
          cell.blocks.reserve(from.blocks.size());
        }
      }
      blocks.push_back(to);
    }
    void leave_block(const Block&) { blocks.pop_back(); }
    void enter_cell(const BlockCell&, size_t row, size_t column) {
      lists.push_back(&blocks.back()->rows[row - 1][column - 1].blocks);
    }
    void leave_cell(const BlockCell&) { lists.pop_back(); }
  };
  Copier copier;
  walk_block(block, copier);
  // A member is not moved implicitly on return, so without the move the tree would be copied.
  return std::move(copier.root);
}

namespace {

// The blocks of push_clean_block, each handed over as it comes: `kept` gets a
// block of the document (to be copied), `made` one built from a cell's line.
template <class Kept, class Made>
void walk_clean_block(const Block& block, const Kept& kept, const Made& made) {
  // Returning true opens a layout table, whose cell text then arrives in on_cell_text; false ends
  // with this block. A table without rows is kept, not opened.
  const auto on_block = [&](const Block& b) {
    if (b.kind == "table") {
      if (!b.rows.empty() && !is_real_table(b)) return true;
      kept(b);
      return false;
    }
    if (!utf8::is_blank(b.text) || shows_image(b)) kept(b);
    return false;
  };
  const auto on_cell_text = [&](const Block& table, std::string_view text) {
    LineCursor lines(text);
    std::string_view line;
    while (lines.next(line)) {
      const std::string_view t = utf8::trim(line);
      if (t.empty()) continue;
      Block p("paragraph", std::string(t));
      p.id = table.id;
      made(std::move(p));
    }
  };
  flatten_layout_tables(block, on_block, on_cell_text, [] { return false; });
}

template <class Kept, class Made>
void walk_clean_unit_blocks(const Unit& unit, const std::set<std::string>& furniture,
                            const BlockIdSet& toc_block_ids, const Kept& kept, const Made& made) {
  // Furniture is looked for only among the blocks at the page edges; the same text in the middle
  // of a page stays.
  std::vector<char> marked(unit.blocks.size(), 0);
  if (!furniture.empty()) {
    for (size_t i : page_edge_blocks(unit)) {
      const auto key = furniture_key(unit.blocks[i].text);
      if (key && furniture.count(*key) != 0) marked[i] = 1;
    }
  }
  for (size_t i = 0; i < unit.blocks.size(); ++i) {
    const Block& b = unit.blocks[i];
    if (marked[i] != 0) continue;
    if (!toc_block_ids.empty() && toc_block_ids.count(b.id) != 0) continue;
    walk_clean_block(b, kept, made);
  }
}

}  // namespace

void push_clean_block(const Block& block, std::vector<Block>& out) {
  walk_clean_block(
      block, [&](const Block& b) { out.push_back(copy_block(b)); },
      [&](Block&& b) { out.push_back(std::move(b)); });
}

std::vector<Block> clean_unit_blocks(const Unit& unit, const std::set<std::string>& furniture,
                                     const BlockIdSet& toc_block_ids) {
  std::vector<Block> out;
  walk_clean_unit_blocks(
      unit, furniture, toc_block_ids, [&](const Block& b) { out.push_back(copy_block(b)); },
      [&](Block&& b) { out.push_back(std::move(b)); });
  return out;
}

std::optional<std::string> next_short_heading(const std::vector<Block>& blocks, size_t& cursor,
                                              const BlockIdSet& toc_block_ids) {
  while (cursor < blocks.size()) {
    // The cursor moves before the tests, so rejected blocks are used up too and a later call goes
    // on behind the returned heading.
    const Block& b = blocks[cursor++];
    if (b.heading_level == 0) continue;
    if (!toc_block_ids.empty() && toc_block_ids.count(b.id) != 0) continue;
    std::string text = collapse_whitespace(b.text);
    const uint64_t n = utf8::count_scalars(text);
    if (n == 0 || n > kMaxShortHeadingChars) continue;
    return text;
  }
  return std::nullopt;
}

AgentOutput build_agent_output(const Document& doc, std::string_view document_id,
                               const BlockIdSet& toc_block_ids,
                               const std::set<std::string>* page_furniture) {
  Normalizer norm;
  norm.furniture = page_furniture != nullptr ? *page_furniture : find_page_furniture(doc.units);
  size_t heading_blocks = 0;
  for (const Unit& u : doc.units)
    for (const Block& b : u.blocks) heading_blocks += b.heading_level != 0 ? 1 : 0;
  // Two heading blocks still turn inference on; three turn it off except on slides.
  norm.few_headings = heading_blocks < kFewHeadings;

  Document normalized = new_document();
  normalized.format = doc.format;
  std::optional<std::string> saved_markdown;
  for (const Unit& unit : doc.units) {
    if (is_single_paragraph_unit(unit)) {
      saved_markdown = unit.markdown;
      continue;
    }
    const bool slide = unit.kind == "slide";
    const bool infer = norm.few_headings || slide;
    if (slide) {
      // Each slide starts a heading hierarchy of its own. The seen passages stay, so text repeated
      // on later slides is still dropped.
      norm.ranks.clear();
      norm.path.clear();
    }
    Unit out;
    out.id = unit.id;
    out.kind = unit.kind;
    out.index = unit.index;
    // Repeats are dropped before they are copied: in a long document most
    // of the cleaned blocks may be.
    uint8_t inferred = 0;
    walk_clean_unit_blocks(
        unit, norm.furniture, toc_block_ids,
        [&](const Block& b) {
          if (!norm.admit(b, infer, unit.index, inferred)) return;
          out.blocks.push_back(copy_block(b));
          norm.shape(out.blocks.back(), infer, inferred);
        },
        [&](Block&& b) {
          if (!norm.admit(b, infer, unit.index, inferred)) return;
          out.blocks.push_back(std::move(b));
          norm.shape(out.blocks.back(), infer, inferred);
        });
    normalized.units.push_back(std::move(out));
  }
  // Must follow the last shape call, since the levels set there decide the headings written. The
  // unit loop below reads the unit texts of this copy.
  render_markdown(normalized);

  AgentOutput result;
  result.document_id = std::string(document_id);
  result.source_path = doc.source_path;
  // The case where no unit went through normalisation, as in a document that is one paragraph with
  // Markdown of its own.
  if (normalized.units.empty() && saved_markdown) {
    result.markdown = tidy_text(*saved_markdown, true);
  } else {
    result.markdown = tidy_text(normalized.markdown, true);
  }

  AgentJson& a = result.agent;
  a.document_id = result.document_id;
  a.source_path = doc.source_path;
  a.format = doc.format;
  // Taken after tidying, so that the line numbers fit the text handed out.
  a.outline = outline_of(result.markdown);

  size_t next_normalized = 0;
  for (const Unit& unit : doc.units) {
    const Unit* source = &unit;
    // Units that skipped the first pass have no normalised counterpart, so the counter moves only
    // for the others.
    if (!is_single_paragraph_unit(unit)) {
      if (next_normalized >= normalized.units.size())
        throw std::logic_error("정규화 단위는 원본 순서를 유지한다");
      source = &normalized.units[next_normalized++];
    }
    UnitInfo info;
    info.index = unit.index;
    info.kind = unit.kind;
    // Counts the original text, so it can exceed the length of the cleaned body.
    info.char_count = utf8::count_scalars(unit.plain_text);
    info.body_markdown = tidy_text(source->markdown, true);
    info.body_text = tidy_text(source->plain_text, false);
    info.design = unit.design;
    a.units.push_back(std::move(info));
  }
  a.tables = std::move(norm.tables);

  std::map<std::string, uint64_t, std::less<>> first_unit;
  std::map<std::string, std::vector<uint64_t>, std::less<>> body_units, note_units;
  std::vector<std::string> ids;
  // Assets are looked up in the original blocks, so one whose block was dropped as a repeat or as
  // furniture still gets its units.
  for (const Unit& unit : doc.units) {
    for (int list = 0; list < 2; ++list) {
      ids.clear();
      collect_list_assets(list == 0 ? unit.blocks : unit.notes, ids);
      for (const std::string& id : ids) {
        // emplace keeps an existing entry, so the earliest unit wins, be it through the body or
        // the notes.
        first_unit.emplace(id, unit.index);
        (list == 0 ? body_units : note_units)[id].push_back(unit.index);
      }
    }
  }
  for (const Asset& asset : doc.assets) {
    AssetInfo info;
    info.id = asset.id;
    info.filename = asset.filename;
    info.mime_type = asset.mime_type;
    info.size = asset.size;
    info.width = asset.width;
    info.height = asset.height;
    info.derived = asset.derived;
    info.ocr = asset.ocr;
    if (auto it = first_unit.find(asset.id); it != first_unit.end()) info.unit_index = it->second;
    if (auto it = body_units.find(asset.id); it != body_units.end()) info.body_unit_indices = it->second;
    if (auto it = note_units.find(asset.id); it != note_units.end()) info.note_unit_indices = it->second;
    a.assets.push_back(std::move(info));
  }
  for (const Unit& unit : doc.units) {
    for (const Block& note : unit.notes) {
      std::string text = block_plain_text(note);
      if (utf8::is_blank(text)) continue;
      a.notes.push_back(NoteInfo{unit.index, note.kind, std::move(text)});
    }
  }
  a.capabilities = doc.capabilities;
  a.design = doc.design;
  return result;
}

}  // namespace vostrel::targets
