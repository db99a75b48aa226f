/*
 * Parses a section's XML into a small element tree and turns its tables into blocks laid out on a
 * dense grid, or converts the reader's own paragraphs and tables into the same kind of blocks.
 * Tree reading comes first; collect_hwpx_tables then walks the result and hands each outermost
 * table to build_hwpx_table, which recurses through walk_cell_content for tables inside cells. One
 * TableBudget is passed by reference through that recursion, so nested tables draw on the same
 * limits as their parents. Unresolved images and fonts are recorded on the document as partial
 * results, while malformed XML and exceeded limits end the work with an error.
 */
#include "extractor/hwp/hwpx_tables.h"

#include <algorithm>
#include <charconv>

#include "container/xml/reader.h"
#include "extractor/hwp/hwpx_package.h"
#include "extractor/hwp/pua.h"
#include "util/checked_math.h"
#include "util/utf8.h"

namespace vostrel::hwp {

namespace {

// Attributes outside this list are parsed but not stored, which keeps the tree small. A new
// attribute lookup on XmlElement finds nothing until its name is added here.
constexpr std::string_view kKeptAttributes[] = {"rowAddr", "colAddr", "rowSpan", "colSpan", "binaryItemIDRef"};
// At this many blocks or more the node limit would not fit 64 bits; it is not applied.
constexpr uint64_t kUnlimitedBlocks = uint64_t{1} << 59;

DocumentError size_exceeded() { return DocumentError(DocumentError::Kind::kSizeLimitExceeded); }

bool is_kept(std::string_view name) {
  return std::find(std::begin(kKeptAttributes), std::end(kKeptAttributes), name) != std::end(kKeptAttributes);
}

// "#N" or "#xH" to its character; the five predefined names; none for
// anything else, NUL and non-scalar values included.
std::optional<std::string> reference_text(std::string_view name) {
  if (name.starts_with('#')) {
    std::string_view digits = name.substr(1);
    int base = 10;
    if (digits.starts_with('x')) {
      digits.remove_prefix(1);
      base = 16;
    }
    if (digits.empty()) return std::nullopt;
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // from_chars stops at the first character it cannot use, so the end check rejects trailing
    // characters: "#x41" gives "A", while "#4z" gives none. An uppercase "#X41" also fails,
    // because only a lowercase x selects base 16.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    std::string out;
    utf8::append(out, static_cast<char32_t>(value));
    return out;
  }
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "amp") return "&";
  if (name == "apos") return "'";
  if (name == "quot") return "\"";
  return std::nullopt;
}

XmlElement text_node(std::string_view text) {
  XmlElement node;
  node.text.assign(text);
  return node;
}

}  // namespace

// The returned pointer refers into this element's own storage, so it lasts only while the element
// lives and its attributes stay unchanged.
const std::string* XmlElement::attribute(std::string_view key) const {
  for (const auto& [k, v] : attributes)
    if (k == key) return &v;
  return nullptr;
}

DocResult<XmlElement> read_section_tree(std::string_view text, const ExtractOptions& options) {
  const uint64_t max_blocks = options.limits.max_blocks;
  const bool limited = max_blocks < kUnlimitedBlocks;
  // The product cannot wrap: the largest limited value, 2^59 - 1, times 32 is 2^64 - 32. The 0 for
  // the unlimited case is never compared, since count() returns before using it.
  const uint64_t node_limit = limited ? max_blocks * kSectionNodesPerBlock : 0;
  uint64_t nodes = 0;
  auto count = [&]() -> bool { return !limited || ++nodes <= node_limit; };

  xml::ReaderOptions reader_options;
  // The loop below builds nodes from start and end events alone, so it needs a self-closing
  // element such as an empty cellAddr to arrive as such a pair.
  reader_options.expand_empty = true;
  xml::Reader reader(text, reader_options);
  // The first entry is the synthetic root and the others are the currently open elements,
  // outermost first. A size of 1 therefore means that nothing is open.
  std::vector<XmlElement> stack(1);
  // Tracked deletions open here: their text (and tab and line-break marks)
  // stays out of the tree, as the section reader leaves it out.
  uint64_t open_deletions = 0;
  for (;;) {
    auto event = reader.next();
    if (!event.ok()) return unexpected(hwpx_structure_invalid());
    switch (event->kind) {
      case xml::EventKind::kStart: {
        // The root takes one entry, so with 128 elements open the size is 129 and the next start
        // tag is refused. This bound also limits the recursion of the functions that later walk
        // the tree.
        if (!count() || stack.size() > kMaxSectionTreeDepth) return unexpected(size_exceeded());
        XmlElement element;
        element.name.assign(xml::local_name(event->name()));
        if (element.name == "deleteBegin") ++open_deletions;
        // The check keeps an unmatched deleteEnd from wrapping the unsigned counter, which would
        // suppress the rest of the section's text.
        if (element.name == "deleteEnd" && open_deletions > 0) --open_deletions;
        auto attrs = event->attributes(true);
        while (auto attr = attrs.next()) {
          if (!attr->ok()) return unexpected(hwpx_structure_invalid());
          auto value = xml::unescape((*attr)->value);
          // Unescaping comes before the is_kept test, so a bad reference in an attribute that
          // would be dropped still fails the whole section.
          if (!value.ok()) return unexpected(hwpx_structure_invalid());
          const std::string_view key = xml::local_name((*attr)->key);
          if (!is_kept(key)) continue;
          auto existing = std::find_if(element.attributes.begin(), element.attributes.end(),
                                       [&](const auto& kv) { return kv.first == key; });
          // Keys are compared without their prefix, so two attributes can share a local name. The
          // later value replaces the earlier one, leaving one entry per key.
          if (existing != element.attributes.end()) {
            existing->second = std::move(*value);
          } else {
            element.attributes.emplace_back(std::string(key), std::move(*value));
          }
        }
        stack.push_back(std::move(element));
        break;
      }
      case xml::EventKind::kEnd: {
        if (stack.size() <= 1) return unexpected(hwpx_structure_invalid());
        XmlElement done = std::move(stack.back());
        stack.pop_back();
        // Dropping the finished element here keeps deleted tabs and line breaks out of
        // element_text. Other elements inside a deletion stay in the tree without their text, so
        // table structure survives.
        if (open_deletions > 0 && (done.name == "tab" || done.name == "lineBreak")) break;
        // An element joins its parent only when it closes. Its next sibling cannot start before
        // that, so children remain in document order even when mixed with text nodes.
        stack.back().children.push_back(std::move(done));
        break;
      }
      case xml::EventKind::kText:
      case xml::EventKind::kCData:
        // Text is counted before the deletion test, so deleted text uses up the node limit too.
        if (!count()) return unexpected(size_exceeded());
        if (open_deletions == 0) stack.back().children.push_back(text_node(event->raw));
        break;
      case xml::EventKind::kGeneralRef: {
        if (!count()) return unexpected(size_exceeded());
        auto ch = reference_text(event->raw);
        // An unknown reference is an error even inside a deletion, where its character would have
        // been discarded.
        if (!ch) return unexpected(hwpx_structure_invalid());
        if (open_deletions == 0) stack.back().children.push_back(text_node(*ch));
        break;
      }
      case xml::EventKind::kEof:
        if (stack.size() > 1) return unexpected(hwpx_structure_invalid());
        return std::move(stack.front());
      default:
        break;
    }
  }
}

uint64_t number_attribute(const XmlElement& element, std::string_view name, uint64_t fallback) {
  const std::string* value = element.attribute(name);
  if (value == nullptr) return fallback;
  std::string_view digits = *value;
  // from_chars accepts no leading plus, so one is removed first: "+3" gives 3, while "++3" gives
  // the fallback.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return fallback;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return fallback;
  return n;
}

// A node's own text comes first, then its children's, then the mark for a tab or line break. Text
// found inside a `tab` element therefore precedes the tab character.
std::string element_text(const XmlElement& node) {
  std::string out = node.text;
  for (const XmlElement& child : node.children) out += element_text(child);
  if (node.name == "tab") out += '\t';
  if (node.name == "lineBreak") out += '\n';
  return out;
}

std::optional<std::string> resolve_asset_id(std::string_view ref, const BinaryItemAssets& assets, vostrel::Document& doc) {
  auto it = assets.find(ref);
  if (it == assets.end()) {
    mark_partial(doc, "missing_image_resource", std::string(ref));
    return std::nullopt;
  }
  // An entry with an empty id list takes this path as well and is reported as ambiguous, not as
  // missing.
  if (it->second.size() != 1) {
    mark_partial(doc, "ambiguous_image_reference", std::string(ref));
    return std::nullopt;
  }
  return it->second.front();
}

namespace {

// Depth-first search in document order. An `img` without the reference ends its own branch, but
// the search goes on with the siblings that follow. The result points into the tree passed in.
const XmlElement* find_image(const XmlElement& node) {
  if (node.name == "img") {
    if (node.attribute("binaryItemIDRef")) return &node;
    return nullptr;
  }
  for (const XmlElement& child : node.children)
    if (const XmlElement* found = find_image(child)) return found;
  return nullptr;
}

// Looks at direct children only, so a cell does not pick up the address or span of a cell in a
// table nested inside it.
const XmlElement* first_child(const XmlElement& node, std::string_view name) {
  for (const XmlElement& child : node.children)
    if (child.name == name) return &child;
  return nullptr;
}

}  // namespace

std::optional<Inline> resolve_image_reference(const XmlElement& pic, const BinaryItemAssets& assets,
                                              vostrel::Document& doc) {
  const XmlElement* img = find_image(pic);
  if (img == nullptr) return std::nullopt;
  // The dereference relies on find_image returning only elements that carry this attribute.
  const std::string& ref = *img->attribute("binaryItemIDRef");
  Inline inline_item;
  inline_item.kind = "image";
  inline_item.target = ref;
  // When the lookup fails the inline is still returned, with no asset id but with the reference
  // kept in target.
  inline_item.asset_id = resolve_asset_id(ref, assets, doc);
  return inline_item;
}

Block paragraph_block(Paragraph paragraph, const BinaryItemAssets& assets, vostrel::Document& doc) {
  // The text is taken from the whole paragraph before the loop below moves strings out of its
  // items.
  Block block(paragraph.list_marker ? "list_item" : "paragraph", paragraph_text(paragraph));
  block.heading_level = paragraph.heading_level;
  block.inlines.reserve(paragraph.items.size());
  for (InlineItem& item : paragraph.items) {
    Inline out;
    if (auto* run = std::get_if<TextRun>(&item)) {
      out.kind = "text";
      out.text = std::move(run->text);
    } else if (std::holds_alternative<LineBreak>(item)) {
      out.kind = "line_break";
      out.text = "\n";
    } else if (auto* image = std::get_if<ImageRef>(&item)) {
      out.kind = "image";
      out.text = image->description.value_or("");
      // The lookup must precede the next line, which moves the reference away.
      out.asset_id = resolve_asset_id(image->ref, assets, doc);
      out.target = std::move(image->ref);
    } else if (auto* eq = std::get_if<Equation>(&item)) {
      out.kind = "equation";
      out.text = std::move(eq->script);
    } else if (auto* note = std::get_if<FootnoteRef>(&item)) {
      out.kind = "footnote";
      out.text = std::move(note->text);
    } else if (auto* link = std::get_if<Link>(&item)) {
      out.kind = "link";
      out.text = std::move(link->text);
      out.target = std::move(link->target);
    }
    block.inlines.push_back(std::move(out));
  }
  return block;
}

namespace {

// A reader cell's content as blocks: paragraphs, and nested tables.
std::vector<Block> content_blocks(std::vector<ContentBlock> content, const BinaryItemAssets& assets, vostrel::Document& doc) {
  // Works with reader_table_block in mutual recursion: a cell's content may hold tables, whose
  // cells come back here. Block order follows content order.
  std::vector<Block> blocks;
  blocks.reserve(content.size());
  for (ContentBlock& c : content) {
    if (c.is_table()) {
      blocks.push_back(reader_table_block(std::move(c.table()), assets, doc));
    } else {
      blocks.push_back(paragraph_block(std::move(c.paragraph()), assets, doc));
    }
  }
  return blocks;
}

}  // namespace

Block reader_table_block(Table table, const BinaryItemAssets& assets, vostrel::Document& doc) {
  Block block("table", "");
  block.rows.reserve(table.rows.size());
  for (auto& row : table.rows) {
    std::vector<BlockCell> cells;
    cells.reserve(row.size());
    for (Cell& cell : row) {
      BlockCell out;
      // cell_text needs the cell's blocks intact, so it runs before they are moved into
      // content_blocks.
      out.text = cell_text(cell);
      out.rowspan = cell.row_span;
      out.colspan = cell.col_span;
      out.blocks = content_blocks(std::move(cell.blocks), assets, doc);
      cells.push_back(std::move(out));
    }
    block.rows.push_back(std::move(cells));
  }
  return block;
}

namespace {

// A finished cell waiting for its place. The grid's size is known only after the last row, so
// cells are gathered first and placed afterwards.
struct CellEntry {
  uint64_t row = 0;
  uint64_t col = 0;
  std::string text;
  std::vector<Block> blocks;
  uint32_t rowspan = 1;
  uint32_t colspan = 1;
};

// Inlines are checked too, so a paragraph holding just a picture is kept although its text is
// empty.
bool has_content(const Block& paragraph) { return !paragraph.text.empty() || !paragraph.inlines.empty(); }

struct Walk {
  const BinaryItemAssets& assets;
  vostrel::Document& doc;
  const ExtractOptions& options;
  TableBudget& budget;
};

// Fills `paragraph` with text and images and puts finished blocks into `pending`. The caller must
// append whatever remains in `paragraph` afterwards: for "A", a table, then "B", `pending` ends
// with A and the table while B is still in `paragraph`.
DocResult<void> walk_cell_content(const XmlElement& node, Block& paragraph, std::vector<Block>& pending, Walk& w) {
  if (node.name == "t") {
    std::string text = element_text(node);
    paragraph.text += text;
    Inline run;
    run.kind = "text";
    run.text = std::move(text);
    paragraph.inlines.push_back(std::move(run));
    return {};
  }
  if (node.name == "tbl") {
    // Text before the table is flushed first to preserve reading order, and a new paragraph is
    // started because the old one has been moved from.
    if (has_content(paragraph)) {
      pending.push_back(std::move(paragraph));
      paragraph = Block("paragraph", "");
    }
    // No reader table is paired with a nested one, so private-use characters in its cells can only
    // be reported as unresolved.
    VOSTREL_ASSIGN_OR_RETURN(Block nested, build_hwpx_table(node, w.assets, w.doc, w.options, w.budget, nullptr));
    pending.push_back(std::move(nested));
    return {};
  }
  if (node.name == "pic") {
    if (auto image = resolve_image_reference(node, w.assets, w.doc)) paragraph.inlines.push_back(std::move(*image));
    return {};
  }
  // Controls and section properties are skipped with their whole subtree, so text inside them does
  // not reach the cell.
  if (node.name == "ctrl" || node.name == "secPr") return {};
  for (const XmlElement& child : node.children) VOSTREL_TRY(walk_cell_content(child, paragraph, pending, w));
  return {};
}

// Blocks and table rows are separated by line feeds and cells by " / ". A paragraph "a" followed
// by a table with rows 1, 2 and 3, 4 gives "a", "1 / 2" and "3 / 4" on three lines.
std::string blocks_text(const std::vector<Block>& blocks) {
  std::string out;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) out += '\n';
    const Block& b = blocks[i];
    if (b.kind != "table") {
      out += b.text;
      continue;
    }
    for (size_t r = 0; r < b.rows.size(); ++r) {
      if (r > 0) out += '\n';
      for (size_t c = 0; c < b.rows[r].size(); ++c) {
        if (c > 0) out += " / ";
        out += b.rows[r][c].text;
      }
    }
  }
  return out;
}

}  // namespace

DocResult<Block> build_hwpx_table(const XmlElement& tbl, const BinaryItemAssets& assets, vostrel::Document& doc,
                                  const ExtractOptions& options, TableBudget& budget, const Table* reader_table) {
  const uint64_t max_blocks = options.limits.max_blocks;
  // The reader's cells are flattened row by row so that they can be matched by running count,
  // whatever addresses the XML gives.
  std::vector<const Cell*> reader_cells;
  if (reader_table)
    for (const auto& row : reader_table->rows)
      for (const Cell& cell : row) reader_cells.push_back(&cell);
  size_t reader_cursor = 0;

  Walk walk{assets, doc, options, budget};
  std::vector<CellEntry> entries;
  uint64_t row_index = 0, height = 0, width = 0;
  for (const XmlElement& tr : tbl.children) {
    if (tr.name != "tr") continue;
    uint64_t col_cursor = 0;
    for (const XmlElement& tc : tr.children) {
      if (tc.name != "tc") continue;
      const Cell* reader_cell = reader_cursor < reader_cells.size() ? reader_cells[reader_cursor] : nullptr;
      // Advances for each `tc`, even past the end of the reader's cells, to keep later cells
      // paired by position.
      ++reader_cursor;

      CellEntry entry;
      entry.row = row_index;
      entry.col = col_cursor;
      if (const XmlElement* addr = first_child(tc, "cellAddr")) {
        entry.row = number_attribute(*addr, "rowAddr", row_index);
        entry.col = number_attribute(*addr, "colAddr", col_cursor);
      }
      uint64_t rowspan = 1, colspan = 1;
      if (const XmlElement* span = first_child(tc, "cellSpan")) {
        // A span of 0 is raised to 1, so a cell covers at least its own position.
        rowspan = std::max<uint64_t>(number_attribute(*span, "rowSpan", 1), 1);
        colspan = std::max<uint64_t>(number_attribute(*span, "colSpan", 1), 1);
      }
      // The next cell without an address continues after this one: column 2 with a span of 2 puts
      // it at column 4.
      col_cursor = saturating_add(entry.col, colspan);
      height = std::max(height, saturating_add(entry.row, rowspan));
      width = std::max(width, saturating_add(entry.col, colspan));
      // Tested per cell, before its content is walked, so a huge address fails early. With
      // max_blocks 1000, row 99 and column 9 with spans of 1 need 100 x 10 positions and pass;
      // column 10 needs 1100 and fails.
      if (saturating_mul(height, width) > max_blocks) return unexpected(size_exceeded());

      if (const XmlElement* sub = first_child(tc, "subList")) {
        for (const XmlElement& p : sub->children) {
          if (p.name != "p") continue;
          Block paragraph("paragraph", "");
          std::vector<Block> pending;
          VOSTREL_TRY(walk_cell_content(p, paragraph, pending, walk));
          if (has_content(paragraph)) pending.push_back(std::move(paragraph));
          for (Block& b : pending) entry.blocks.push_back(std::move(b));
        }
      }
      entry.text = blocks_text(entry.blocks);

      if (has_private_use(entry.text)) {
        const bool nested = std::any_of(entry.blocks.begin(), entry.blocks.end(),
                                        [](const Block& b) { return b.kind == "table"; });
        // The reader's cell replaces both text and blocks, so the two stay consistent. A cell
        // containing a table keeps the blocks built here and is marked partial instead.
        if (reader_cell != nullptr && !nested) {
          entry.text = cell_text(*reader_cell);
          entry.blocks = content_blocks(reader_cell->blocks, assets, doc);
        } else {
          mark_partial(doc, "hwpx_cell_font_mapping_unresolved");
        }
      }
      // Measured after any replacement, so the final text counts. Text of a nested table counts in
      // its own cells and again in the enclosing cell, whose text includes it.
      const uint64_t text_total = saturating_add(budget.text_bytes, entry.text.size());
      if (text_total > options.limits.max_output_bytes) return unexpected(size_exceeded());
      budget.text_bytes = text_total;
      entry.rowspan = saturating_cast<uint32_t>(rowspan);
      entry.colspan = saturating_cast<uint32_t>(colspan);
      entries.push_back(std::move(entry));
    }
    ++row_index;
  }
  // Nested tables added their positions to the budget while the rows were walked, so this sum
  // covers them as well as earlier tables. It is checked before the grid is allocated.
  const uint64_t cells = saturating_add(budget.cells, saturating_mul(height, width));
  if (cells > max_blocks) return unexpected(size_exceeded());
  budget.cells = cells;

  Block table("table", "");
  // Positions that a span covers keep default cells: one cell with a column span of 2 yields a row
  // of two entries, the second left empty.
  table.rows.assign(static_cast<size_t>(height), std::vector<BlockCell>(static_cast<size_t>(width)));
  for (CellEntry& e : entries) {
    // If two cells give the same address, the one later in the XML overwrites the earlier.
    BlockCell& cell = table.rows[static_cast<size_t>(e.row)][static_cast<size_t>(e.col)];
    cell.text = std::move(e.text);
    cell.rowspan = e.rowspan;
    cell.colspan = e.colspan;
    cell.blocks = std::move(e.blocks);
  }
  return table;
}

DocResult<void> collect_hwpx_tables(const XmlElement& node, std::vector<Block>& out, const BinaryItemAssets& assets,
                                    vostrel::Document& doc, const ExtractOptions& options, TableBudget& budget,
                                    const std::vector<const Table*>& reader_tables, size_t& cursor) {
  if (node.name == "tbl") {
    const Table* reader = cursor < reader_tables.size() ? reader_tables[cursor] : nullptr;
    // Advances once per outermost table. The return below keeps the walk from descending into it,
    // so nested tables do not shift the pairing with the reader's list.
    ++cursor;
    VOSTREL_ASSIGN_OR_RETURN(Block block, build_hwpx_table(node, assets, doc, options, budget, reader));
    out.push_back(std::move(block));
    return {};
  }
  for (const XmlElement& child : node.children)
    VOSTREL_TRY(collect_hwpx_tables(child, out, assets, doc, options, budget, reader_tables, cursor));
  return {};
}

}  // namespace vostrel::hwp
