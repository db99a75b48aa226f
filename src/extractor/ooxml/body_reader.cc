/*
 * Streams the XML of an Office part into a flat list of blocks: paragraphs, images, and tables
 * whose cells hold blocks of their own. run pulls the events and hands element starts and ends to
 * on_start and on_end, while text goes to the innermost open paragraph. Elements are matched by
 * local name, so WordprocessingML and DrawingML share one state machine. Finished paragraphs and
 * images pass through place, which puts them in the open cell or, without one, in the output. Cell
 * counts, the expansion budget and image results live in the context, so they carry over between
 * readers given the same one.
 */
#include "extractor/ooxml/body_reader.h"

#include <algorithm>
#include <limits>

#include "container/xml/reader.h"
#include "engine/image.h"
#include "extractor/ooxml/heading_styles.h"
#include "extractor/ooxml/office_xml.h"
#include "extractor/ooxml/package.h"
#include "util/ascii.h"
#include "util/checked_math.h"
#include "util/utf8.h"

namespace vostrel::ooxml {
namespace {

using Kind = DocumentError::Kind;
using xml::EventKind;

struct OpenParagraph {
  std::string text;
  uint8_t level = 0;
};

// What a WordprocessingML cell says about its place in the grid.
enum class VerticalMerge : uint8_t { kNone, kRestart, kContinue };

// Where the first cell of an open vertical merge sits in the table.
struct MergeAnchor {
  // Indices and not pointers, since the table's rows can be reallocated while the merge is open.
  size_t row = 0;
  size_t cell = 0;
};

// Reads a decimal number with an optional "+" and at most `max`; none otherwise.
std::optional<uint64_t> parse_unsigned(std::string_view s, uint64_t max) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Testing max after each digit keeps v small: with max up to 2^32 - 1, v * 10 + 9 fits in 64
    // bits.
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > max) return std::nullopt;
  }
  return v;
}

class BodyReader {
 public:
  BodyReader(const BodyContext& ctx, HeadingStyles* styles)
      : ctx_(ctx), styles_(styles), max_blocks_(ctx.options.limits.max_blocks) {}

  DocResult<std::vector<Block>> run(std::string_view text);

 private:
  DocResult<void> on_start(const xml::Event& ev);
  DocResult<void> on_end(std::string_view local);
  DocResult<void> on_image(const xml::Event& ev);
  // Resolves relationship `id` to an asset id, recording what went wrong.
  DocResult<std::optional<std::string>> take_image(const std::string& id);
  // Moves the open cell into the current row at its grid column.
  DocResult<void> close_cell();
  // Compares the running count times kTableCellCharge with the output limit. Saturating arithmetic
  // makes a huge count fail instead of wrapping to a small one.
  DocResult<void> charge_cells(uint64_t count) {
    ctx_.table_cell_count = saturating_add(ctx_.table_cell_count, count);
    if (saturating_mul(ctx_.table_cell_count, kTableCellCharge) > ctx_.options.limits.max_output_bytes)
      return doc_error(Kind::kSizeLimitExceeded);
    return {};
  }

  // Emits the text gathered so far but keeps the paragraph's level, so one paragraph can give
  // several blocks: text, an image, then more text at the same heading level. Empty text gives no
  // block.
  void flush(OpenParagraph& para) {
    if (para.text.empty()) return;
    Block block("paragraph", std::move(para.text));
    block.heading_level = para.level;
    para.text.clear();
    place(std::move(block), /*join_cell_text=*/true);
  }
  void flush_innermost() {
    if (!paragraphs_.empty()) flush(paragraphs_.back());
  }
  void place(Block block, bool join_cell_text) {
    if (cell_) {
      if (join_cell_text) {
        if (!cell_->text.empty()) cell_->text.push_back('\n');
        cell_->text.append(block.text);
      }
      cell_->blocks.push_back(std::move(block));
      // A block in a cell does not make out_ grow, so it is counted here for the max_blocks check
      // in run.
      ++nested_;
    } else {
      out_.push_back(std::move(block));
    }
  }

  const BodyContext& ctx_;
  // Null selects the name-based heading_level_from_style.
  HeadingStyles* styles_;
  const uint64_t max_blocks_;
  std::vector<Block> out_;
  // A stack, since a text box can open a paragraph inside another one; the innermost is at the
  // back.
  std::vector<OpenParagraph> paragraphs_;
  bool in_text_ = false;
  // Above 0 inside a tab-stop list, where a tab element defines a stop and is not a character.
  uint64_t tab_list_depth_ = 0;
  // Heading level for paragraphs opened in the current shape; 0 without a title or subtitle
  // placeholder.
  uint8_t placeholder_level_ = 0;
  std::optional<Block> table_;
  std::vector<BlockCell> row_;
  std::optional<BlockCell> cell_;
  uint64_t nested_ = 0;
  // WordprocessingML grid of the open table: its declared columns (0 when
  // none), the next column of the current row, the open cell's w:gridSpan
  // and w:vMerge, and the open vertical merges by their column.
  uint64_t grid_columns_ = 0;
  uint64_t row_column_ = 0;
  std::optional<uint32_t> grid_span_;
  VerticalMerge merge_ = VerticalMerge::kNone;
  std::unordered_map<uint64_t, MergeAnchor> merges_;
  std::vector<uint64_t> row_merges_;  // columns of the merges the current row opened
};

DocResult<std::vector<Block>> BodyReader::run(std::string_view text) {
  xml::ReaderOptions options;
  // A self-closing element must deliver an end too: otherwise an empty w:p would stay on the stack
  // and an empty w:tabs would leave the tab depth raised.
  options.expand_empty = true;
  xml::Reader reader(text, options);
  for (;;) {
    auto next = reader.next();
    if (!next.ok()) return unexpected(DocumentError::native_parser_error("invalid_document_xml"));
    const xml::Event& ev = *next;
    switch (ev.kind) {
      case EventKind::kEof:
        return std::move(out_);
      case EventKind::kStart:
        VOSTREL_TRY(on_start(ev));
        break;
      case EventKind::kEnd:
        VOSTREL_TRY(on_end(xml::local_name(ev.name())));
        break;
      case EventKind::kText:
      case EventKind::kCData:
        // The raw text can be appended as it is, because references arrive as events of their own.
        if (in_text_ && !paragraphs_.empty()) paragraphs_.back().text.append(ev.raw);
        break;
      case EventKind::kGeneralRef:
        if (in_text_ && !paragraphs_.empty()) {
          if (auto c = xml::resolve_reference(ev.raw)) {
            paragraphs_.back().text.append(*c);
          } else {
            mark_partial(ctx_.document, "unresolved_xml_entity");
          }
        }
        break;
      default:
        break;
    }
    if (saturating_add(out_.size(), nested_) > max_blocks_) return doc_error(Kind::kSizeLimitExceeded);
  }
}

// The element names the reader acts on, by length: most elements of a part
// are passed over after one length test.
bool is_interesting(std::string_view local) {
  // A name handled in on_start or on_end must be listed here too, or both return before they reach
  // its branch.
  switch (local.size()) {
    case 1: return local[0] == 'p' || local[0] == 't';
    case 2: return local == "br" || local == "ph" || local == "sp" || local == "tr" || local == "tc";
    case 3: return local == "tab" || local == "tbl";
    case 4: return local == "tabs" || local == "blip";
    case 5: return local == "grpSp";
    case 6: return local == "tabLst" || local == "pStyle" || local == "vMerge";
    case 7: return local == "gridCol";
    case 8: return local == "gridSpan";
    default: return false;
  }
}

DocResult<void> BodyReader::on_start(const xml::Event& ev) {
  const std::string_view local = xml::local_name(ev.name());
  if (!is_interesting(local)) return {};
  if (local == "p") {
    // Bounds the nesting of open paragraphs, which the check in run does not see because they are
    // not blocks yet.
    if (paragraphs_.size() >= max_blocks_) return doc_error(Kind::kSizeLimitExceeded);
    // The outer paragraph's text so far goes out first, which keeps document order.
    flush_innermost();
    paragraphs_.push_back({std::string(), placeholder_level_});
  } else if (local == "t") {
    in_text_ = true;
  } else if (local == "br") {
    if (!paragraphs_.empty()) paragraphs_.back().text.push_back('\n');
  } else if (local == "tab") {
    if (!paragraphs_.empty() && tab_list_depth_ == 0) paragraphs_.back().text.push_back('\t');
  } else if (local == "tabs" || local == "tabLst") {
    ++tab_list_depth_;
  } else if (local == "ph") {
    VOSTREL_ASSIGN_OR_RETURN(const std::optional<std::string> type, find_xml_attribute(ev, "type", false));
    placeholder_level_ = !type                                        ? 0
                         : (*type == "ctrTitle" || *type == "title") ? 1
                         : *type == "subTitle"                       ? 2
                                                                     : 0;
  } else if (local == "sp") {
    placeholder_level_ = 0;
  } else if (local == "pStyle") {
    if (!paragraphs_.empty()) {
      VOSTREL_ASSIGN_OR_RETURN(const std::optional<std::string> val, find_xml_attribute(ev, "val", false));
      std::optional<uint8_t> level = !val   ? std::nullopt
                                     : styles_ ? styles_->level(*val)
                                               : heading_level_from_style(*val);
      // The style replaces the placeholder's level, even when it resolves to no heading and so
      // gives 0.
      paragraphs_.back().level = level.value_or(0);
    }
  } else if (local == "tbl") {
    flush_innermost();
    // There is a single set of row, cell and merge state, so a table inside an open one fails the
    // part.
    if (table_) return unexpected(DocumentError::native_parser_error("nested_table_structure_unavailable"));
    table_.emplace("table", "");
    grid_columns_ = 0;
    merges_.clear();
    row_merges_.clear();
  } else if (local == "gridCol") {
    if (table_ && !cell_) grid_columns_ = saturating_add(grid_columns_, 1);
  } else if (local == "tr") {
    // Merges opened in a row that never closed point at nothing.
    for (uint64_t column : row_merges_) {
      auto it = merges_.find(column);
      if (it != merges_.end() && table_ && it->second.row >= table_->rows.size()) merges_.erase(it);
    }
    row_merges_.clear();
    row_.clear();
    row_column_ = 0;
  } else if (local == "tc") {
    // Charges the cell itself; close_cell charges the rest of its span.
    VOSTREL_TRY(charge_cells(1));
    VOSTREL_ASSIGN_OR_RETURN(const std::optional<std::string> row_span, find_xml_attribute(ev, "rowSpan", false));
    VOSTREL_ASSIGN_OR_RETURN(const std::optional<std::string> grid_span, find_xml_attribute(ev, "gridSpan", false));
    cell_.emplace();
    // DrawingML gives spans as attributes of the cell. WordprocessingML uses child elements,
    // handled below, which arrive after this and overwrite the column span.
    cell_->rowspan = parse_span(row_span);
    cell_->colspan = parse_span(grid_span);
    grid_span_.reset();
    merge_ = VerticalMerge::kNone;
  } else if (local == "gridSpan") {
    if (cell_) {
      VOSTREL_ASSIGN_OR_RETURN(const std::optional<std::string> val, find_xml_attribute(ev, "val", false));
      grid_span_ = parse_span(val);
      cell_->colspan = *grid_span_;
    }
  } else if (local == "vMerge") {
    if (cell_) {
      VOSTREL_ASSIGN_OR_RETURN(const std::optional<std::string> val, find_xml_attribute(ev, "val", false));
      // A vMerge without a val attribute means continue.
      merge_ = val && *val == "restart" ? VerticalMerge::kRestart : VerticalMerge::kContinue;
    }
  } else if (local == "grpSp") {
    mark_partial(ctx_.document, "group_transform_unavailable");
  } else if (local == "blip") {
    return on_image(ev);
  }
  return {};
}

// Trims the span to the declared grid, resolves the vertical merge and pads the row with empty
// cells, so that an index in row_ equals the grid column. With 4 declared columns, a gridSpan of 3
// at column 2 becomes 2: the cell and one filler.
DocResult<void> BodyReader::close_cell() {
  BlockCell cell = std::move(*cell_);
  cell_.reset();
  const uint64_t column = row_column_;
  uint64_t span = 1;
  // Only a gridSpan element leads to fillers; a span given as an attribute leaves span at 1.
  if (grid_span_) {
    span = std::clamp<uint64_t>(*grid_span_, 1, kMaxCellSpan);
    if (grid_columns_ > 0) span = column < grid_columns_ ? std::min(span, grid_columns_ - column) : 1;
    cell.colspan = static_cast<uint32_t>(span);
  }
  const size_t row_index = table_ ? table_->rows.size() : 0;
  if (merge_ == VerticalMerge::kContinue) {
    auto it = merges_.find(column);
    BlockCell* first = nullptr;
    // The anchor has to lie in a finished row, since the current one is still in row_ and not in
    // the table.
    if (table_ && it != merges_.end() && it->second.row < row_index &&
        it->second.cell < table_->rows[it->second.row].size())
      first = &table_->rows[it->second.row][it->second.cell];
    if (first) {
      // A restart in row 0 with continuing cells in rows 1 and 2 ends at a rowspan of 3. The
      // emptied cell still joins its row, so that later indices stay aligned.
      first->rowspan = first->rowspan == std::numeric_limits<uint32_t>::max() ? first->rowspan : first->rowspan + 1;
      cell.text.clear();
      cell.blocks.clear();
    } else {
      // Without an anchor the cell keeps its own content.
      mark_partial(ctx_.document, "vertical_merge_coordinates_unavailable");
    }
  } else {
    // A cell that does not continue a merge ends the open ones in the columns it covers: a span of
    // 2 at column 1 ends those of columns 1 and 2.
    for (uint64_t c = column; c < column + span; ++c) merges_.erase(c);
    if (merge_ == VerticalMerge::kRestart) {
      merges_[column] = MergeAnchor{row_index, row_.size()};
      row_merges_.push_back(column);
    }
  }
  // Charged before the resize, so that a wide span meets the limit before its fillers are
  // allocated.
  if (span > 1) VOSTREL_TRY(charge_cells(span - 1));
  row_.push_back(std::move(cell));
  row_.resize(row_.size() + (span - 1));
  row_column_ = saturating_add(column, span);
  return {};
}

DocResult<void> BodyReader::on_end(std::string_view local) {
  if (!is_interesting(local)) return {};
  if (local == "p") {
    if (!paragraphs_.empty()) {
      OpenParagraph para = std::move(paragraphs_.back());
      paragraphs_.pop_back();
      flush(para);
    }
  } else if (local == "t") {
    in_text_ = false;
  } else if (local == "tabs" || local == "tabLst") {
    if (tab_list_depth_ > 0) --tab_list_depth_;
  } else if (local == "sp") {
    placeholder_level_ = 0;
  } else if (local == "tc") {
    if (cell_) return close_cell();
  } else if (local == "tr") {
    if (table_) {
      table_->rows.push_back(std::move(row_));
      row_.clear();
      // The row is in the table now, so the merges it opened stay in merges_ for the rows below.
      row_merges_.clear();
    }
  } else if (local == "tbl") {
    if (table_) {
      out_.push_back(std::move(*table_));
      table_.reset();
    }
  }
  return {};
}

DocResult<void> BodyReader::on_image(const xml::Event& ev) {
  // Text before the image becomes its own block, so the image keeps its place in the order.
  flush_innermost();
  VOSTREL_ASSIGN_OR_RETURN(const std::optional<std::string> embed, find_xml_attribute(ev, "embed", true));
  VOSTREL_ASSIGN_OR_RETURN(const std::optional<std::string> link, find_xml_attribute(ev, "link", true));
  const std::optional<std::string>& id = embed ? embed : link;
  if (!id) return {};
  VOSTREL_ASSIGN_OR_RETURN(std::optional<std::string> asset_id, take_image(*id));
  Inline image;
  image.kind = "image";
  image.asset_id = std::move(asset_id);
  image.target = *id;
  Block block("image", "");
  block.inlines.push_back(std::move(image));
  // Placed even without an asset, with the relationship id as target. Joining its empty text would
  // add a stray newline to the cell.
  place(std::move(block), /*join_cell_text=*/false);
  return {};
}

// An empty optional lets the extraction go on without the asset, while an error ends it. Outcomes
// of a read are cached by target, so two ids for one part read and charge it once.
DocResult<std::optional<std::string>> BodyReader::take_image(const std::string& id) {
  Document& doc = ctx_.document;
  const Relationship* rel = ctx_.relationships.find(id);
  if (!rel) {
    mark_partial(doc, "missing_image_relationship", id);
    return std::optional<std::string>();
  }
  if (rel->external) {
    mark_partial(doc, "external_image_not_fetched", id);
    return std::optional<std::string>();
  }
  if (auto it = ctx_.image_results.find(rel->target); it != ctx_.image_results.end()) {
    if (const std::string* asset = std::get_if<std::string>(&it->second)) return std::optional<std::string>(*asset);
    const Diagnostic& stored = std::get<Diagnostic>(it->second);
    // A missing part is reported under the id in use now; other outcomes repeat the stored
    // location.
    if (stored.code == "missing_image_resource") {
      mark_partial(doc, stored.code, id);
    } else {
      mark_partial(doc, stored.code, stored.location);
    }
    return std::optional<std::string>();
  }

  // An image larger than all asset bytes together could never be taken in,
  // so its read stops there; the document's expansion budget still applies.
  const uint64_t asset_cap = ctx_.options.limits.max_asset_bytes;
  uint64_t limit = std::min(asset_cap, ctx_.expansion_budget);
  auto bytes = read_package_part(ctx_.archive, rel->target, limit);
  if (!bytes.ok()) {
    if (bytes.error().kind() == Kind::kSizeLimitExceeded) {
      // If the expansion budget was the tighter limit, the whole extraction fails. Otherwise only
      // this image is dropped: with a cap of 10 and a budget of 25, 15 remain for later parts.
      if (asset_cap > ctx_.expansion_budget) return unexpected(std::move(bytes).error());
      // The refused read still inflated that much.
      ctx_.expansion_budget -= asset_cap;
      mark_partial(doc, "asset_budget_exceeded");
      ctx_.image_results.emplace(rel->target, Diagnostic{"asset_budget_exceeded", std::nullopt});
      return std::optional<std::string>();
    }
    mark_partial(doc, "missing_image_resource", id);
    ctx_.image_results.emplace(rel->target, Diagnostic{"missing_image_resource", std::nullopt});
    return std::optional<std::string>();
  }
  // Has to come before the bytes are moved into the asset below.
  ctx_.expansion_budget -= bytes->size();
  const size_t before = doc.diagnostics.size();
  std::optional<std::string> asset = engine::add_image_asset(doc, std::move(*bytes), false, ctx_.options);
  if (asset) {
    ctx_.image_results.emplace(rel->target, *asset);
  } else if (doc.diagnostics.size() > before) {
    ctx_.image_results.emplace(rel->target, doc.diagnostics.back());
  } else {
    // A refusal that added no diagnostic is cached as well, so that the next reference does not
    // read and charge the part again.
    ctx_.image_results.emplace(rel->target, Diagnostic{"diagnostics_truncated", std::nullopt});
  }
  return asset;
}

}  // namespace

// A missing, malformed or larger than 32-bit value counts as 1, but "0" comes back as 0;
// close_cell raises that to 1 for a gridSpan element.
uint32_t parse_span(const std::optional<std::string>& value) {
  if (!value) return 1;
  const std::optional<uint64_t> v = parse_unsigned(*value, std::numeric_limits<uint32_t>::max());
  return v ? static_cast<uint32_t>(*v) : 1;
}

// Case is ignored and the number must be the whole rest of the name: "Heading 2" gives 2, while
// "Heading 7" and "Heading1Char" give none.
std::optional<uint8_t> heading_level_from_style(std::string_view style_id) {
  const std::string lower = ascii_lower(style_id);
  constexpr std::string_view kHeading = "heading";
  if (std::string_view(lower).starts_with(kHeading)) {
    const std::string_view rest = utf8::trim(std::string_view(lower).substr(kHeading.size()));
    const std::optional<uint64_t> n = parse_unsigned(rest, 255);
    if (n && *n >= 1 && *n <= 6) return static_cast<uint8_t>(*n);
  }
  if (lower == "title") return 1;
  if (lower == "subtitle") return 2;
  return std::nullopt;
}

DocResult<std::vector<Block>> read_body_blocks(std::string part_text, const BodyContext& context,
                                               HeadingStyles* styles) {
  // The reader works on a view, so the resolved text is held here until run returns.
  VOSTREL_ASSIGN_OR_RETURN(const std::string text, resolve_alternate_content(std::move(part_text)));
  BodyReader reader(context, styles);
  return reader.run(text);
}

}  // namespace vostrel::ooxml
