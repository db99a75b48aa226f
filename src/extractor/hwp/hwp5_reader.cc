// The HWP 5 parse: body sections are record trees (a paragraph header with
// its text, character shapes and controls one level below; tables, shapes
// and notes nest further), read here by recursive descent with depth caps.

#include <algorithm>
#include <span>

#include "container/ole2/compound_file.h"
#include "extractor/hwp/hwp5_format.h"
#include "extractor/hwp/reader.h"
#include "extractor/hwp/reader_common.h"
#include "util/ascii.h"
#include "util/utf8.h"

namespace vostrel::hwp {

namespace {

using namespace hwp5;

// Controls nested deeper than this (shapes in groups in cells in ...) are
// skipped whole; real documents stay far below it.
constexpr uint32_t kMaxControlDepth = 64;
// Field offsets inside records, as the format lays them out.
constexpr size_t kShapeDescriptionOffset = 44;  // control header of a drawing object
constexpr size_t kCellAddressOffset = 8;        // list header of a table cell
constexpr size_t kPictureItemOffset = 71;       // picture record: its binary item id

// The blanks in the shorter names belong to the four-character id. Without them the constants
// would not equal the u32 that control() reads from a control header.
constexpr uint32_t kTable = ctrl_id("tbl ");
constexpr uint32_t kShape = ctrl_id("gso ");
constexpr uint32_t kEquation = ctrl_id("eqed");
constexpr uint32_t kHeader = ctrl_id("head");
constexpr uint32_t kFooter = ctrl_id("foot");
constexpr uint32_t kFootnote = ctrl_id("fn  ");
constexpr uint32_t kEndnote = ctrl_id("en  ");
constexpr uint32_t kHyperlink = ctrl_id("%hlk");
constexpr uint32_t kAutoNumber = ctrl_id("atno");

// Text of paragraph text records is UTF-16; code units below 32 are controls
// of three sizes. These are the one-unit ones; of the eight-unit ones, those
// listed here carry no object, all others refer to the next control record.
bool is_char_control(uint16_t c) { return c == 0 || c == 10 || c == 13 || (c >= 24 && c <= 31); }
// Code 9 is a tab and 4 ends a field; the codes listed here consume no entry of the controls list
// in build(). A code wrongly added or left out would pair the later markers of the paragraph with
// the wrong control records.
bool is_inline_control(uint16_t c) { return (c >= 4 && c <= 9) || c == 19 || c == 20; }

// What one control record (with its children) contributes to its paragraph.
struct Control {
  uint32_t id = 0;
  // Stays empty for a table nested past kMaxTableNesting; its content then arrives through
  // deferred.
  std::optional<Table> table;
  std::vector<ContentBlock> deferred;  // captions, text-box contents
  std::vector<ImageRef> images;
  std::optional<Equation> equation;
  std::vector<Paragraph> notes;  // header, footer, footnote paragraphs
  // Kept apart from notes, so that a footnote without paragraphs still leaves its reference in the
  // text.
  bool has_notes = false;
  std::optional<std::string> link_target;
  std::string number;  // auto numbers
};

// The link target of a hyperlink field command: backslash escapes undone,
// cut at the first unescaped ";" (the field's options follow).
std::optional<std::string> hyperlink_target(std::string_view command) {
  // The command a\;b;1;0 gives "a;b": the first semicolon is escaped and kept, the second ends the
  // target.
  std::string out;
  for (size_t i = 0; i < command.size(); ++i) {
    const char ch = command[i];
    // A backslash that is the last character has nothing to escape and is copied like ordinary
    // text.
    if (ch == '\\' && i + 1 < command.size()) {
      out += command[++i];
      continue;
    }
    if (ch == ';') break;
    out += ch;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// One forward pass over a shared RecordReader. A method that handles a record also consumes what
// lies deeper, so its caller resumes at a record it can judge by level alone. The references must
// outlive the parser; budget and numbering may be shared by several parsers, while the section
// belongs to one.
class SectionParser {
 public:
  SectionParser(RecordReader& records, const DocInfo& info, ItemBudget& budget, NumberingState& numbering,
                Section& section)
      : records_(records), info_(info), budget_(budget), numbering_(numbering), section_(section) {}

  // Records outside a level 0 paragraph are stepped over one at a time. On an error the blocks
  // built so far stay in the section, and the caller decides whether to use them.
  ReaderResult<void> top_level() {
    for (;;) {
      auto next = records_.peek();
      if (!next.ok()) return unexpected(std::move(next).error());
      if (*next == nullptr) return {};
      const Record& rec = **next;
      if (rec.tag == kTagParaHeader && rec.level == 0) {
        VOSTREL_TRY(paragraph(0, 0, section_.blocks));
      } else {
        records_.advance();
      }
    }
  }

 private:
  // The paragraphs at `level` from here to the next other record of that level.
  ReaderResult<void> paragraphs(uint16_t level, uint32_t depth, std::vector<ContentBlock>& out) {
    for (;;) {
      auto next = records_.peek();
      if (!next.ok()) return unexpected(std::move(next).error());
      if (*next == nullptr || (*next)->level < level) break;
      // Deeper records here have no parent that claimed them. Stepping over them keeps the loop
      // moving without ending the list.
      if ((*next)->level > level) {
        records_.advance();
        continue;
      }
      // Left unconsumed on purpose: in a table this is typically the list header of the next cell,
      // which the caller has to see.
      if ((*next)->tag != kTagParaHeader) break;
      VOSTREL_TRY(paragraph(level, depth, out));
    }
    return {};
  }

  // The reader must stand on a paragraph header, as the peeked record is used without a null
  // check. Text, shapes and controls are gathered first and joined in build() afterwards, because
  // the text refers to its controls only by their order.
  ReaderResult<void> paragraph(uint16_t level, uint32_t depth, std::vector<ContentBlock>& out) {
    auto head_rec = records_.peek();
    if (!head_rec.ok()) return unexpected(std::move(head_rec).error());
    Cursor head((*head_rec)->data);
    records_.advance();
    // One item is charged per paragraph, nested ones included, before its content is read.
    VOSTREL_TRY(budget_.take());
    head.u32();  // character count
    head.u32();  // control mask
    const uint16_t para_shape = head.u16();

    std::string_view text;
    std::vector<std::pair<uint32_t, uint32_t>> shapes;  // position, character shape
    std::vector<Control> controls;
    for (;;) {
      auto next = records_.peek();
      if (!next.ok()) return unexpected(std::move(next).error());
      if (*next == nullptr || (*next)->level <= level) break;
      const Record rec = **next;
      // Only direct children count. A deeper record that shows up here was not consumed by a
      // control and is dropped.
      if (rec.level != level + 1) {
        records_.advance();
        continue;
      }
      if (rec.tag == kTagParaText) {
        // This view is used after the reader has moved on, so the bytes behind the records must
        // stay in place until build() returns. A second text record would replace the first.
        text = rec.data;
        records_.advance();
      } else if (rec.tag == kTagParaCharShape) {
        Cursor c(rec.data);
        // Entries are eight bytes, a position and a shape id; a shorter rest is ignored, so 20
        // bytes give two entries. The position is read into a variable first because C++ does not
        // fix the order in which call arguments are evaluated.
        while (c.remaining() >= 8) {
          const uint32_t pos = c.u32();
          shapes.emplace_back(pos, c.u32());
        }
        records_.advance();
      } else if (rec.tag == kTagCtrlHeader) {
        // control() consumes the header and its whole subtree, so the next peek is a sibling or
        // the end of this paragraph.
        VOSTREL_ASSIGN_OR_RETURN(Control control, this->control(rec.level, depth + 1));
        controls.push_back(std::move(control));
      } else {
        records_.advance();
      }
    }
    // build() walks the shapes with an index that only moves forward, so positions must ascend.
    // The stable sort keeps entries of equal position in record order, and the last of them wins
    // there.
    std::stable_sort(shapes.begin(), shapes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    build(text, shapes, controls, para_shape, out);
    return {};
  }

  // Merges text, shape changes and controls into blocks. The index i counts UTF-16 units, with the
  // eight units of a long control included, and shape positions are compared on that same scale:
  // in "A", tab, "B" the B stands at 9, not at 2.
  void build(std::string_view text, const std::vector<std::pair<uint32_t, uint32_t>>& shapes,
             std::vector<Control>& controls, uint16_t para_shape, std::vector<ContentBlock>& out) {
    uint8_t heading = 0;
    std::optional<ListMarker> marker;
    // An index outside the table, as when the document information could not be read, gives a
    // plain paragraph with neither heading nor marker.
    if (para_shape < info_.para_shapes.size()) {
      const ParaShape& ps = info_.para_shapes[para_shape];
      if (ps.head == HeadType::kOutline) {
        // Shape levels start at 0 and headings at 1, so outline level 0 becomes heading 1.
        heading = static_cast<uint8_t>(ps.level + 1);
      } else if (ps.head == HeadType::kBullet) {
        std::string bullet;
        // Bullet and numbering ids start at 1. An id of 0 or past the end keeps the paragraph a
        // list item, only with an empty bullet.
        if (ps.numbering_id >= 1 && ps.numbering_id <= info_.bullets.size())
          bullet = info_.bullets[ps.numbering_id - 1];
        marker = ListMarker{ListKind::kBullet, bullet, ps.level};
      } else if (ps.head == HeadType::kNumber) {
        NumberingDef def;
        if (ps.numbering_id >= 1 && ps.numbering_id <= info_.numberings.size()) {
          const Numbering& n = info_.numberings[ps.numbering_id - 1];
          def.formats = n.formats;
          for (size_t i = 0; i < 7; ++i) {
            // The kind is a raw byte from the file, so it is checked before the cast; values above
            // the last known kind count as plain digits.
            def.kinds[i] = n.number_kinds[i] <= static_cast<uint8_t>(NumberKind::kIdeograph)
                               ? static_cast<NumberKind>(n.number_kinds[i])
                               : NumberKind::kDigit;
            def.starts[i] = n.starts[i];
          }
        }
        // next() works on state shared with the other paragraphs, so it has to be called just once
        // for a numbered paragraph. An id without a definition passes the default def.
        marker = ListMarker{ListKind::kNumber, numbering_.next(ps.numbering_id, ps.level, def), ps.level};
      }
    }

    ParagraphBuilder builder(out, heading, std::move(marker));
    size_t next_control = 0;
    size_t shape_at = 0;
    // Text ahead of the first listed position already takes the first shape. With no shapes at
    // all, character shape 0 applies.
    RunStyle style = run_style(shapes.empty() ? 0 : shapes[0].second);
    const size_t units = text.size() / 2;
    std::string buffer;
    auto flush_text = [&] {
      builder.text(buffer, style);
      buffer.clear();
    };
    std::vector<bool> fields;  // open fields: true for hyperlinks
    for (size_t i = 0; i < units;) {
      // The jump over a long control can pass several positions at once. With shapes at 3 and 5
      // and i going from 0 to 8, the inner loop moves on to the one at 5, the last that has begun.
      if (shape_at < shapes.size() && shapes[shape_at].first <= i) {
        while (shape_at + 1 < shapes.size() && shapes[shape_at + 1].first <= i) ++shape_at;
        // The buffered text belongs to the old style and must go out before style changes.
        flush_text();
        style = run_style(shapes[shape_at].second);
        ++shape_at;
      }
      // Units are little-endian. The casts to uint8_t keep bytes of 0x80 and above from being
      // sign-extended into the other half.
      const auto c = static_cast<uint16_t>(static_cast<uint8_t>(text[2 * i]) |
                                           (static_cast<uint8_t>(text[2 * i + 1]) << 8));
      if (c >= 32) {
        size_t take = 1;
        // A high surrogate is handed over together with the unit after it, so that the pair
        // decodes as one character; at the very end of the text it goes alone.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) take = 2;
        utf8::append_utf16le(buffer, text.substr(2 * i, 2 * take));
        i += take;
        continue;
      }
      if (is_char_control(c)) {
        if (c == 10) {
          flush_text();
          builder.line_break();
        } else if (c == 24) {
          buffer += '-';
        } else if (c == 30 || c == 31) {
          buffer += ' ';
        }
        ++i;
        continue;
      }
      // Advanced before the branches below, so each of their continue statements already stands
      // behind the control. If the text ends inside the eight units, i passes units and the loop
      // stops after this control.
      i += 8;
      if (is_inline_control(c)) {
        if (c == 9) {
          buffer += '\t';
        } else if (c == 4 && !fields.empty()) {
          // Code 4 closes the field opened last. Text still in the buffer belongs inside the link
          // and is flushed before the link ends.
          flush_text();
          if (fields.back()) builder.end_link();
          fields.pop_back();
        }
        continue;
      }
      // A marker with no control record left is dropped; the text after it is still read.
      if (next_control >= controls.size()) continue;
      // Markers and records are matched purely by order, which is why control() returns a Control
      // even for ids it does not know.
      Control& control = controls[next_control++];
      if (c == 3) {
        flush_text();
        const bool link = control.id == kHyperlink;
        if (link) builder.begin_link(std::move(control.link_target));
        // Other fields are pushed too, as false. Otherwise the end code of a field inside a link
        // would close the link itself.
        fields.push_back(link);
        continue;
      }
      flush_text();
      apply(control, builder, buffer, style);
    }
    flush_text();
    // Control records that no marker in the text claimed are placed at the end of the paragraph,
    // so their tables, pictures and notes are not lost.
    for (; next_control < controls.size(); ++next_control) apply(controls[next_control], builder, buffer, style);
    flush_text();
    builder.finish();
  }

  void apply(Control& control, ParagraphBuilder& builder, std::string& buffer, const RunStyle& style) {
    if (control.has_notes) {
      // Headers and footers leave the paragraph and collect in the section, where several of one
      // kind are joined in reading order. Footnotes and endnotes both become a reference at this
      // point of the text.
      if (control.id == kHeader || control.id == kFooter) {
        auto& list = control.id == kHeader ? section_.header : section_.footer;
        if (!list) list.emplace();
        for (Paragraph& p : control.notes) list->push_back(std::move(p));
      } else {
        builder.item(FootnoteRef{paragraphs_text(control.notes)});
      }
    }
    for (ImageRef& image : control.images) builder.item(std::move(image));
    if (control.equation) builder.item(std::move(*control.equation));
    if (!control.number.empty()) {
      // Both callers flush first, so the buffer is empty here and serves only to carry the number
      // out in the current style.
      buffer += control.number;
      builder.text(buffer, style);
      buffer.clear();
    }
    if (control.table) builder.table(std::move(*control.table));
    if (!control.deferred.empty()) builder.defer(std::move(control.deferred));
    const uint32_t id = control.id;
    // Drops what was moved from and keeps only the id.
    control = Control();
    control.id = id;
  }

  RunStyle run_style(uint32_t shape_id) const {
    RunStyle style;
    style.id = shape_id;
    // With an unknown shape id the style carries the id alone, without faces or size.
    if (shape_id < info_.char_shapes.size()) {
      const CharShape& shape = info_.char_shapes[shape_id];
      for (size_t slot = 0; slot < kFontSlots; ++slot)
        style.faces[slot] = info_.face(shape, static_cast<FontSlot>(slot));
      // Sizes are stored in hundredths: 1000 becomes 10.0. Zero or less leaves the size unset.
      if (shape.base_size > 0) style.size = static_cast<float>(shape.base_size) / 100.0f;
    }
    return style;
  }

  // A LIST_HEADER at `level` and the paragraphs after it. The header's own
  // paragraph count is not trusted: the list ends at the next record of its
  // level that is not a paragraph.
  ReaderResult<void> list(uint16_t level, uint32_t depth, std::vector<ContentBlock>& out) {
    // The paragraphs of a list sit at the level of its header, not below it, hence the same level
    // is passed on.
    records_.advance();
    return paragraphs(level, depth, out);
  }

  // The reader must stand on a control header. On success it has passed the whole subtree and
  // stands on the next record at this level or above, or at the end.
  ReaderResult<Control> control(uint16_t level, uint32_t depth) {
    auto rec = records_.peek();
    if (!rec.ok()) return unexpected(std::move(rec).error());
    Control control;
    // Taken before advance(), since the drawing object case reads the header again from another
    // offset.
    const std::string_view data = (*rec)->data;
    Cursor c(data);
    control.id = c.u32();
    records_.advance();
    if (depth > kMaxControlDepth) {
      // The control comes back empty but with its id, so the later markers in the text still meet
      // their own records.
      VOSTREL_TRY(records_.skip_deeper(level));
      return control;
    }
    switch (control.id) {
      case kTable:
        VOSTREL_TRY(table(level, depth, control));
        return control;
      case kShape: {
        // The description follows the common placement fields of the header.
        Cursor d(data, kShapeDescriptionOffset);
        std::string description = d.wide_string();
        // The children are read before the description is used, because the images it applies to
        // are found only there. All pictures of a group get the same description.
        VOSTREL_TRY(shape_children(level, depth, control));
        if (d.ok() && !description.empty())
          for (ImageRef& image : control.images) image.description = description;
        return control;
      }
      case kHeader:
      case kFooter:
      case kFootnote:
      case kEndnote: {
        std::vector<ContentBlock> blocks;
        VOSTREL_TRY(lists(level, depth, blocks));
        control.notes = flatten_blocks(std::move(blocks));
        control.has_notes = true;
        return control;
      }
      case kHyperlink: {
        c.u32();  // properties
        c.u8();   // more properties
        const std::string command = c.wide_string();
        // One check covers all the reads above. After a short record the target stays unset, yet
        // build() still opens the link field, so its end code finds a partner.
        if (c.ok()) control.link_target = hyperlink_target(command);
        break;
      }
      case kAutoNumber: {
        const uint32_t props = c.u32();
        const uint16_t number = c.u16();
        const uint32_t kind = props & 0x0F;  // 0 page, 1 footnote, 2 endnote, 3 picture, 4 table, 5 equation
        // Page numbers and unknown kinds leave the string empty, and apply() then adds nothing.
        // With props 0x13 the kind is 3, so number 2 becomes the text "2".
        if (c.ok() && kind >= 1 && kind <= 5) control.number = std::to_string(number);
        break;
      }
      case kEquation:
        VOSTREL_TRY(equation(level, control));
        return control;
      default:
        break;
    }
    // Reached by the cases that ended in break and have not touched their children. The cases that
    // return have consumed theirs already.
    VOSTREL_TRY(records_.skip_deeper(level));
    return control;
  }

  // Every LIST_HEADER directly below `level`, with its paragraphs.
  ReaderResult<void> lists(uint16_t level, uint32_t depth, std::vector<ContentBlock>& out) {
    for (;;) {
      auto next = records_.peek();
      if (!next.ok()) return unexpected(std::move(next).error());
      if (*next == nullptr || (*next)->level <= level) return {};
      if ((*next)->level == level + 1 && (*next)->tag == kTagListHeader) {
        // list() stops at the next list header of the same level, so this loop picks up each list
        // in turn.
        VOSTREL_TRY(list(level + 1, depth, out));
      } else {
        records_.advance();
      }
    }
  }

  ReaderResult<void> equation(uint16_t level, Control& control) {
    for (;;) {
      auto next = records_.peek();
      if (!next.ok()) return unexpected(std::move(next).error());
      if (*next == nullptr || (*next)->level <= level) return {};
      // The first equation record counts at whatever depth it lies below the control; later ones
      // are passed over.
      if ((*next)->tag == kTagEqEdit && !control.equation) {
        Cursor c((*next)->data);
        c.u32();  // properties
        Equation eq;
        eq.script = c.wide_string();
        c.u32();  // base size
        c.u32();  // colour
        c.u16();  // baseline
        std::string version = c.wide_string();
        // A record that ends after the script still gives an equation, only without a version.
        if (c.ok() && !version.empty()) eq.version = std::move(version);
        control.equation = std::move(eq);
      }
      records_.advance();
    }
  }

  ReaderResult<void> table(uint16_t level, uint32_t depth, Control& control) {
    // Counts the tables now open, this one included, through all the recursion between them. Leave
    // lowers the count on each way out, also when a VOSTREL_TRY returns early.
    ++table_depth_;
    struct Leave {
      uint32_t& depth;
      ~Leave() { --depth; }
    } leave{table_depth_};
    Table table;
    bool seen_table_record = false;
    std::vector<ContentBlock> caption;
    for (;;) {
      auto next = records_.peek();
      if (!next.ok()) return unexpected(std::move(next).error());
      if (*next == nullptr || (*next)->level <= level) break;
      // A copy, as rec.level is still needed after advance() has moved the reader on.
      const Record rec = **next;
      if (rec.level != level + 1) {
        records_.advance();
        continue;
      }
      if (rec.tag == kTagTable) {
        Cursor c(rec.data);
        c.u32();
        const uint16_t rows = c.u16();
        // Rows are filled as cells name them; the declared count is a hint only.
        table.rows.resize(std::min<size_t>(rows, 1));
        // The table record divides the list headers: those before it are the caption, those after
        // it are cells.
        seen_table_record = true;
        records_.advance();
      } else if (rec.tag == kTagListHeader && !seen_table_record) {
        VOSTREL_TRY(list(rec.level, depth, caption));
      } else if (rec.tag == kTagListHeader) {
        VOSTREL_TRY(budget_.take());
        Cursor c(rec.data, kCellAddressOffset);
        Cell cell;
        const uint16_t col = c.u16(), row = c.u16(), col_span = c.u16(), row_span = c.u16();
        // The address is used only if all four numbers could be read. Otherwise the row stays
        // unset and place_cell() adds the cell to the last row. A span of 0 is taken as 1.
        if (c.ok()) {
          cell.col = col;
          cell.row = row;
          cell.col_span = col_span == 0 ? 1 : col_span;
          cell.row_span = row_span == 0 ? 1 : row_span;
        }
        records_.advance();
        VOSTREL_TRY(paragraphs(rec.level, depth, cell.blocks));
        place_cell(table, std::move(cell));
      } else {
        records_.advance();
      }
    }
    // Too deep a table is turned into plain blocks after it has been parsed, so its cell text
    // survives.
    if (table_depth_ > kMaxTableNesting) {
      control.deferred = table_as_blocks(std::move(table));
    } else {
      control.table = std::move(table);
    }
    // Appended last, so the caption follows the table or the blocks that stand in for it.
    for (ContentBlock& block : caption) control.deferred.push_back(std::move(block));
    return {};
  }

  // Cells come row by row; each goes to the row its address names (rows
  // that no cell starts in stay empty). Without an address, to the last row.
  static void place_cell(Table& table, Cell cell) {
    size_t row = table.rows.empty() ? 0 : table.rows.size() - 1;
    if (cell.row) {
      // A cell can only open the next row, never jump ahead: damaged
      // addresses then cost nothing.
      row = std::min<size_t>(*cell.row, table.rows.size());
    }
    // Adds one row at most. With rows 0 and 1 present, address 7 is cut to 2 and opens row 2,
    // while address 0 still goes back to row 0.
    if (row >= table.rows.size()) table.rows.resize(row + 1);
    table.rows[row].push_back(std::move(cell));
  }

  // Children of a drawing object: pictures, text boxes, grouped shapes; a
  // LIST_HEADER right under the control is its caption.
  ReaderResult<void> shape_children(uint16_t level, uint32_t depth, Control& control) {
    for (;;) {
      auto next = records_.peek();
      if (!next.ok()) return unexpected(std::move(next).error());
      if (*next == nullptr || (*next)->level <= level) return {};
      const Record rec = **next;
      if (rec.level != level + 1) {
        records_.advance();
        continue;
      }
      if (rec.tag == kTagListHeader) {
        // A caption, or the text of a text box.
        VOSTREL_TRY(list(rec.level, depth, control.deferred));
      } else if (rec.tag == kTagShapePicture) {
        Cursor c(rec.data, kPictureItemOffset);
        const uint16_t bin = c.u16();
        records_.advance();
        // The id fills bytes 71 and 72, so a record of fewer than 73 bytes yields no image.
        if (c.ok()) control.images.push_back(image(bin));
      } else if (rec.tag == kTagShapeComponent || rec.tag == kTagShapeContainer) {
        records_.advance();
        // Groups recurse here without passing through control(), so the depth cap has to be
        // checked again. What they hold lands in the same Control as the outer shape.
        if (depth + 1 > kMaxControlDepth) {
          VOSTREL_TRY(records_.skip_deeper(rec.level));
        } else {
          VOSTREL_TRY(shape_children(rec.level, depth + 1, control));
        }
      } else {
        records_.advance();
      }
    }
  }

  ImageRef image(uint16_t bin_id) const {
    ImageRef ref;
    BinItem item;
    item.id = bin_id;
    // Item ids start at 1. For an id outside the table the name is made from an item that holds
    // only the id.
    if (bin_id >= 1 && bin_id <= info_.bin_items.size()) item = info_.bin_items[bin_id - 1];
    ref.ref = bin_item_name(item);
    ref.file_name = ref.ref;
    return ref;
  }

  RecordReader& records_;
  const DocInfo& info_;
  ItemBudget& budget_;
  NumberingState& numbering_;
  Section& section_;
  uint32_t table_depth_ = 0;
};

// A stream that cannot be read is skipped and one that does not fit sets resources_truncated;
// neither fails the document.
ReaderResult<void> load_bin_data(const ole2::CompoundFile& cf, const FileHeader& header, const ParseLimits& limits,
                                 ReaderDocument& doc) {
  uint64_t total = 0;
  for (const ole2::DirectoryEntry& entry : cf.entries()) {
    if (entry.type != ole2::EntryType::kStream) continue;
    // The lowered copy serves only to compare the prefix; the resource name keeps the spelling of
    // the entry.
    std::string lowered = entry.path;
    for (char& ch : lowered) {
      ch = ch == '\\' ? '/' : ascii_lower(ch);
    }
    if (!lowered.starts_with("/bindata/")) continue;
    auto raw = cf.read_stream(entry);
    if (!raw.ok()) continue;
    std::string bytes = std::move(*raw);
    if (header.compressed()) {
      // What is left of the shared limit bounds the inflation: with a limit of 100 and 70 stored,
      // 30 remain. The min keeps the unsigned subtraction from wrapping.
      const uint64_t left = limits.max_resource_bytes - std::min(total, limits.max_resource_bytes);
      auto inflated = inflate_bounded(bytes, left);
      // Data that does not inflate is kept as it was read.
      if (inflated.ok()) bytes = std::move(*inflated);
    }
    if (bytes.size() > limits.max_resource_bytes - std::min(total, limits.max_resource_bytes)) {
      doc.resources_truncated = true;
      // Goes on instead of stopping, as a smaller stream later may still fit.
      continue;
    }
    // Must come before the move, which leaves bytes without a reliable size.
    total += bytes.size();
    doc.resources.emplace(entry.path.substr(9), std::move(bytes));
  }
  return {};
}

}  // namespace

// Parses one section from record bytes that are already unpacked. The empty DocInfo means no
// headings, list markers, faces or sizes, and both budget and numbering start fresh on each call.
ReaderResult<Section> parse_hwp5_section(std::string_view records, uint32_t index, const ParseLimits& limits) {
  const DocInfo info;
  ItemBudget budget(limits.max_items);
  NumberingState numbering;
  Section section;
  section.index = index;
  RecordReader reader(records);
  SectionParser parser(reader, info, budget, numbering, section);
  VOSTREL_TRY(parser.top_level());
  return section;
}

// Container, file header and a missing DocInfo stream are fatal, and so is a limit error wherever
// it occurs. Other damage in a section costs that section only and is noted in section_errors.
ReaderResult<ReaderDocument> parse_hwp5(std::string_view bytes, bool load_resources, const ParseLimits& limits) {
  auto cf = ole2::CompoundFile::open(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (!cf.ok()) return reader_error(ReaderErrorKind::kOle, cf.error().message());
  VOSTREL_ASSIGN_OR_RETURN(const FileHeader header, read_file_header(*cf));
  if (header.password()) return reader_error(ReaderErrorKind::kEncrypted);
  if (!cf->exists("/DocInfo")) return reader_error(ReaderErrorKind::kMissingComponent, "DocInfo");
  DocInfo info;
  {
    auto stream = read_record_stream(*cf, "/DocInfo", header, false, limits.max_stream_bytes);
    if (!stream.ok() && stream.error().kind == ReaderErrorKind::kLimit) return unexpected(std::move(stream).error());
    // Damaged document information costs styles and faces, not the text.
    if (stream.ok()) info = parse_doc_info(*stream);
  }
  const bool distribution = header.distribution();
  if (distribution && !cf->exists(section_path(0, true)))
    return reader_error(ReaderErrorKind::kDistribution);

  ReaderDocument doc;
  // Declared outside the loop, so the item limit covers all sections together and list numbers can
  // run on from one section to the next.
  ItemBudget budget(limits.max_items);
  NumberingState numbering;
  bool decrypt_failed = false;
  for (uint32_t index = 0;; ++index) {
    const std::string path = section_path(index, distribution);
    // Sections are numbered without gaps; the first missing index ends the body.
    if (!cf->exists(path)) break;
    auto stream = read_record_stream(*cf, path, header, true, limits.max_stream_bytes);
    if (!stream.ok()) {
      if (stream.error().kind == ReaderErrorKind::kLimit) return unexpected(std::move(stream).error());
      if (stream.error().kind == ReaderErrorKind::kDistribution) decrypt_failed = true;
      doc.section_errors.push_back("section " + std::to_string(index) + ": " + stream.error().display());
      continue;
    }
    Section section;
    section.index = index;
    RecordReader records(*stream);
    SectionParser parser(records, info, budget, numbering, section);
    auto parsed = parser.top_level();
    if (!parsed.ok()) {
      if (parsed.error().kind == ReaderErrorKind::kLimit) return unexpected(std::move(parsed).error());
      doc.section_errors.push_back("section " + std::to_string(index) + ": " + parsed.error().display());
      // The half-built section is dropped, but the items it took and the list numbers it used stay
      // counted.
      continue;
    }
    doc.sections.push_back(std::move(section));
  }
  // Reported only if no section came through. With at least one parsed, the failures remain
  // visible in section_errors alone.
  if (distribution && doc.sections.empty() && decrypt_failed) return reader_error(ReaderErrorKind::kDistribution);

  if (auto summary = read_summary_info(*cf)) {
    doc.title = std::move(summary->title);
    doc.author = std::move(summary->author);
    if (summary->created_filetime) doc.created = filetime_text(*summary->created_filetime);
  }
  if (load_resources) VOSTREL_TRY(load_bin_data(*cf, header, limits, doc));
  return doc;
}

}  // namespace vostrel::hwp
