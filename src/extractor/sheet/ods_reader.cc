// OpenDocument spreadsheets: every sheet is a table:table of content.xml,
// whose runs of like rows and cells are written once with repeat counts.
// content.xml is streamed once at open and every sheet's cells are kept,
// which the ODS estimate of the preflight has bounded; element names are
// matched whole, prefixes included, exactly as that estimate matches them.
// That estimate passes tables without a name unmeasured, so the reader holds
// the whole workbook to the bounds it sets: the cells of all sheets together
// to kMaxSheetArea (its area pricing admits no more) and their texts to
// kMaxSheetTextBytes.

#include <charconv>

#include "extractor/sheet/package_access.h"
#include "extractor/sheet/package_parts.h"
#include "extractor/sheet/preflight_io.h"
#include "extractor/sheet/sheet_limits.h"
#include "extractor/sheet/workbook.h"
#include "util/checked_math.h"
#include "util/utf8.h"

namespace vostrel::sheet {
namespace {

using xml::EventKind;

// Compared as a prefix, so the template type, which adds "-template", is accepted too.
constexpr std::string_view kMimePrefix = "application/vnd.oasis.opendocument.spreadsheet";

// An absent or unparsable count means one. A written zero stays zero, and a cell repeated zero
// times is later dropped by end_cell.
uint64_t repeat_of(std::optional<std::string_view> raw) {
  if (!raw) return 1;
  auto n = parse_unsigned(trim_ascii_space(*raw));
  return n ? *n : 1;
}

// One cell of the row being read, placed once the row's repeat is known.
struct CellDraft {
  uint32_t col = 0;
  uint32_t columns = 1;
  CellKind kind = CellKind::kEmpty;
  double number = 0;
  bool boolean = false;
  CellError error = CellError::kDiv0;
  std::string text;
};

// A table as parsed. The range is engaged until read_range hands it out, while info stays.
struct OdsSheet {
  SheetInfo info;
  std::optional<CellRange> range;
};

// Turns the XML event stream into sheets. A cell is gathered into draft_ and text_, end_cell turns
// it into an entry of row_cells_, and the end of the row places those entries through range_ as
// often as the row repeats. The counters for rows, columns and text live across these steps, so
// every path that ends a cell, row or table has to go through end_cell, place_row or end_table.
// One parser serves one pass over content.xml.
class OdsParser {
 public:
  explicit OdsParser(std::vector<OdsSheet>& out) : out_(out) {}

  // False when the XML is damaged; a limit error is kept in `limit`.
  bool parse(ByteStream& input) {
    xml::Reader reader(input, xml::ReaderOptions{}, kXmlChunk);
    for (;;) {
      auto ev = reader.next();
      // Damage returns false with limit unset; that is how callers tell it from a passed cap.
      if (!ev.ok()) return false;
      if (ev->kind == EventKind::kEof) {
        // A table left open at the end keeps what it read.
        if (in_row_ && !place_row()) return false;
        return end_table();
      }
      if (!event(*ev)) return false;
    }
  }

  bool spreadsheet_seen = false;
  std::optional<WorkbookError> limit;

 private:
  // False to stop (a limit was passed).
  bool event(const xml::Event& e) {
    const bool open = e.kind == EventKind::kStart || e.kind == EventKind::kEmpty;
    const std::string_view name = (open || e.kind == EventKind::kEnd) ? e.name() : std::string_view();
    // Tested before anything else, so a whole annotation subtree, whatever its elements, leaves
    // the table, row and cell state untouched.
    if (skip_depth_ > 0) {
      if (e.kind == EventKind::kStart) ++skip_depth_;
      if (e.kind == EventKind::kEnd) --skip_depth_;
      return true;
    }
    if (open && name == "office:spreadsheet") spreadsheet_seen = true;
    if (name == "table:table") {
      if (e.kind == EventKind::kStart) {
        // Only an outermost table becomes a sheet. A table nested in a cell just raises the depth,
        // and its contents are ignored by the depth test below.
        if (table_depth_++ == 0) begin_table(e);
      } else if (e.kind == EventKind::kEmpty) {
        if (table_depth_ == 0) {
          begin_table(e);
          return end_table();
        }
      } else if (table_depth_ > 0 && --table_depth_ == 0) {
        return end_table();
      }
      return true;
    }
    if (table_depth_ != 1 || !range_) return true;
    if (in_cell_) return cell_content(e, name);
    if (open && name == "table:table-row") {
      // Clipped to the rows that are left: with next_row_ at kMaxRows - 2, a repeat of 1000
      // becomes 2. next_row_ thus never passes kMaxRows and the subtraction cannot wrap.
      row_repeat_ = std::min<uint64_t>(kMaxRows - next_row_, repeat_of(raw_attribute(e, "table:number-rows-repeated")));
      row_start_ = next_row_;
      next_row_ += row_repeat_;
      column_ = 0;
      row_cells_.clear();
      row_text_ = 0;
      // A self-closed row has no cells and no end event, so it only advances next_row_.
      in_row_ = e.kind == EventKind::kStart;
      return true;
    }
    if (e.kind == EventKind::kEnd && name == "table:table-row") {
      in_row_ = false;
      return place_row();
    }
    if (open && in_row_ && (name == "table:table-cell" || name == "table:covered-table-cell")) {
      begin_cell(e);
      if (e.kind == EventKind::kEmpty && !end_cell()) return fail("cell texts exceed the byte budget");
      return true;
    }
    return true;
  }

  void begin_table(const xml::Event& e) {
    OdsSheet sheet;
    sheet.info.name = attribute_text(raw_attribute(e, "table:name").value_or(""));
    sheet.range.emplace();
    out_.push_back(std::move(sheet));
    // Taken after push_back, which may move the earlier sheets; the pointer stays valid because
    // out_ does not grow again before end_table clears it.
    range_ = &*out_.back().range;
    next_row_ = 0;
  }

  bool end_table() {
    if (!range_) return true;
    range_->finish();
    // The table's totals move into the workbook's before range_ becomes null; text_over adds the
    // open range on top of done_text_, so leaving it set would count this table twice.
    done_cells_ = saturating_add(done_cells_, range_->stored_cells());
    done_text_ = saturating_add(done_text_, range_->text_bytes());
    range_ = nullptr;
    if (out_.size() > kMaxSheets) return fail("too many sheets");
    return true;
  }

  void begin_cell(const xml::Event& e) {
    draft_ = CellDraft{};
    // Clipped like the rows. A cell at column 3 repeated 4 times covers 3 to 6 and leaves column_
    // at 7; past the last column the count is 0 and the cell is dropped.
    const uint64_t columns = std::min<uint64_t>(kMaxColumns - column_, repeat_of(raw_attribute(e, "table:number-columns-repeated")));
    draft_.col = static_cast<uint32_t>(column_);
    draft_.columns = static_cast<uint32_t>(columns);
    column_ += columns;
    paragraphs_ = 0;
    text_.clear();
    const std::string_view type = raw_attribute(e, "office:value-type").value_or("");
    is_error_ = raw_attribute(e, "calcext:value-type").value_or("") == "error";
    use_text_ = false;
    if (type == "float" || type == "percentage" || type == "currency") {
      double v = 0;
      const std::string_view raw = trim_ascii_space(raw_attribute(e, "office:value").value_or(""));
      auto res = std::from_chars(raw.data(), raw.data() + raw.size(), v);
      // The whole attribute has to be a number. Something like "12abc" falls back to the displayed
      // text as a string.
      if (!raw.empty() && res.ec == std::errc() && res.ptr == raw.data() + raw.size()) {
        draft_.kind = CellKind::kFloat;
        draft_.number = v;
      } else {
        draft_.kind = CellKind::kString;
        use_text_ = true;
      }
    } else if (type == "date") {
      draft_.kind = CellKind::kIsoDate;
      draft_.text = attribute_text(raw_attribute(e, "office:date-value").value_or(""));
    } else if (type == "time") {
      draft_.kind = CellKind::kIsoDuration;
      draft_.text = attribute_text(raw_attribute(e, "office:time-value").value_or(""));
    } else if (type == "boolean") {
      const std::string_view v = trim_ascii_space(raw_attribute(e, "office:boolean-value").value_or(""));
      draft_.kind = CellKind::kBool;
      draft_.boolean = v == "true" || v == "1";
    } else if (type == "string") {
      draft_.kind = CellKind::kString;
      // An error cell takes its displayed text instead, because end_cell looks for the literal,
      // such as #N/A, in text_.
      if (auto v = raw_attribute(e, "office:string-value"); v && !is_error_) {
        draft_.text = attribute_text(*v);
      } else {
        use_text_ = true;
      }
    }
    in_cell_ = e.kind == EventKind::kStart;
  }

  bool cell_content(const xml::Event& e, std::string_view name) {
    switch (e.kind) {
      case EventKind::kStart:
      case EventKind::kEmpty:
        if (name == "office:annotation") {
          // The depth starts at 1 for the annotation itself, so its own end tag brings it back to
          // 0 and the cell's text resumes.
          if (e.kind == EventKind::kStart) skip_depth_ = 1;
        } else if (name == "text:p" || name == "text:h") {
          if (paragraphs_++ > 0) text_.push_back('\n');
        } else if (name == "text:s") {
          const uint64_t n = std::min<uint64_t>(repeat_of(raw_attribute(e, "text:c")), kMaxColumns);
          text_.append(n, ' ');
        } else if (name == "text:tab") {
          text_.push_back('\t');
        } else if (name == "text:line-break") {
          text_.push_back('\n');
        }
        break;
      case EventKind::kText:
      case EventKind::kCData: text_.append(e.raw); break;
      case EventKind::kGeneralRef: append_reference(text_, e.raw); break;
      case EventKind::kEnd:
        if (name == "table:table-cell" || name == "table:covered-table-cell") {
          in_cell_ = false;
          if (!end_cell()) return fail("cell texts exceed the byte budget");
        }
        break;
      default: break;
    }
    // Tested after each event, so an oversized cell stops while it is being read and not only at
    // its end.
    if (text_over(text_.size())) return fail("cell texts exceed the byte budget");
    return true;
  }

  // Whether the workbook's texts, with the row's drafts and `more` bytes,
  // pass the cap.
  bool text_over(uint64_t more) const {
    return saturating_add(saturating_add(done_text_, range_ ? range_->text_bytes() : 0),
                          saturating_add(row_text_, more)) > kMaxSheetTextBytes;
  }

  // False when the row's drafts pass the text cap.
  bool end_cell() {
    // A cell without a known value type takes up its columns but stores nothing, even if it holds
    // text.
    if (draft_.kind == CellKind::kEmpty || draft_.columns == 0) return true;
    if (use_text_) draft_.text = text_;
    if (draft_.kind == CellKind::kString && is_error_) {
      if (auto err = error_from_literal(trim_ascii_space(text_))) {
        draft_.kind = CellKind::kError;
        draft_.error = *err;
      }
    }
    utf8::make_valid(draft_.text);
    // Counted once per column now; the row's repeats count as they are placed.
    row_text_ = saturating_add(row_text_, saturating_mul(draft_.text.size(), draft_.columns));
    row_cells_.push_back(std::move(draft_));
    return !text_over(0);
  }

  // Places the row's cells once for every repeat of the row.
  bool place_row() {
    // From here the texts are counted by the range as they are placed; keeping the drafts' sum
    // would count them twice.
    row_text_ = 0;
    for (CellDraft& d : row_cells_) {
      bool pooled = false;
      uint32_t pool_index = 0;
      // Each cell runs through all row repeats before the next cell starts, so cells A and B in a
      // row repeated twice arrive as A1, A2, B1, B2. finish restores the row order.
      for (uint64_t r = 0; r < row_repeat_; ++r) {
        const uint32_t row = static_cast<uint32_t>(row_start_ + r);
        for (uint32_t k = 0; k < d.columns; ++k) {
          const uint32_t col = d.col + k;
          switch (d.kind) {
            case CellKind::kFloat: range_->add_number(row, col, d.number); break;
            case CellKind::kBool: range_->add_bool(row, col, d.boolean); break;
            case CellKind::kError: range_->add_error(row, col, d.error); break;
            default:
              if (!pooled) {
                // The first placement gives the text away and later ones refer to its pool index,
                // so a repeat costs an entry but no copy.
                range_->add_text(row, col, d.kind, std::move(d.text));
                pool_index = range_->last_text_index();
                pooled = true;
              } else {
                range_->add_pooled_text(row, col, d.kind, pool_index);
              }
              break;
          }
          // Checked after every cell, so a huge repeat count stops as soon as the cap is passed.
          if (!range_->within_caps() ||
              saturating_add(done_cells_, range_->stored_cells()) > kMaxSheetArea) {
            return fail("sheet " + out_.back().info.name + " spans too many cells");
          }
          if (text_over(0)) return fail("cell texts exceed the byte budget");
        }
      }
    }
    row_cells_.clear();
    return true;
  }

  bool fail(std::string message) {
    limit = limit_error(std::move(message));
    return false;
  }

  std::vector<OdsSheet>& out_;
  CellRange* range_ = nullptr;
  uint64_t table_depth_ = 0;
  uint64_t skip_depth_ = 0;
  uint64_t next_row_ = 0, row_start_ = 0, row_repeat_ = 0, column_ = 0;
  bool in_row_ = false, in_cell_ = false, is_error_ = false, use_text_ = false;
  uint64_t paragraphs_ = 0;
  // Cells and text bytes of the tables already read; text of the drafts of
  // the current row element, once per column.
  uint64_t done_cells_ = 0, done_text_ = 0, row_text_ = 0;
  std::string text_;
  CellDraft draft_;
  std::vector<CellDraft> row_cells_;
};

// Keeps the archive next to the parsed tables so that content.xml can be read again.
class OdsReader final : public FormatReader {
 public:
  WorkbookFormat format() const override { return WorkbookFormat::kOds; }
  const std::vector<SheetInfo>& sheets() const override { return infos_; }
  WorkbookResult<CellRange> read_range(size_t index) override {
    if (tables[index].range) {
      // Moved out, so the cells are not held twice; index must be below tables.size(), whose order
      // matches infos_.
      CellRange out = std::move(*tables[index].range);
      tables[index].range.reset();
      return out;
    }
    // Asked again (sheets sharing a name): read that table once more.
    std::vector<OdsSheet> again;
    OdsParser parser(again);
    std::unique_ptr<zip::EntryReader> entry = open_sheet_entry(*archive, "content.xml");
    if (!entry) return unexpected(damaged("content.xml unreadable"));
    zip::EntryInput input(*entry);
    if (!parser.parse(input)) {
      if (parser.limit) return unexpected(std::move(*parser.limit));
      return unexpected(damaged("content.xml damaged"));
    }
    if (index >= again.size() || !again[index].range) return unexpected(damaged("sheet vanished"));
    return std::move(*again[index].range);
  }

  SheetArchive archive;
  std::vector<OdsSheet> tables;
  std::vector<SheetInfo> infos_;
};

}  // namespace

// A null reader means the package was not taken for a readable ODS workbook; an error is returned
// only when a limit was passed.
WorkbookResult<std::unique_ptr<FormatReader>> open_ods(const SheetArchive& package) {
  if (!package) return std::unique_ptr<FormatReader>();
  auto reader = std::make_unique<OdsReader>();
  reader->archive = package;
  // The mimetype entry may be absent, but one that is unreadable or differs rules the package out.
  if (find_sheet_entry(*reader->archive, "mimetype")) {
    std::optional<std::string> mime = read_whole_part(*reader->archive, "mimetype", 256);
    if (!mime || !trim_ascii_space(*mime).starts_with(kMimePrefix)) return std::unique_ptr<FormatReader>();
  }
  std::unique_ptr<zip::EntryReader> entry = open_sheet_entry(*reader->archive, "content.xml");
  if (!entry) return std::unique_ptr<FormatReader>();
  zip::EntryInput input(*entry);
  OdsParser parser(reader->tables);
  const bool ok = parser.parse(input);
  // Tested before ok, since a passed limit also makes parse return false and must not look like a
  // foreign file.
  if (parser.limit) return unexpected(std::move(*parser.limit));
  if (!ok || !parser.spreadsheet_seen) return std::unique_ptr<FormatReader>();
  for (const OdsSheet& s : reader->tables) reader->infos_.push_back(s.info);
  return std::unique_ptr<FormatReader>(std::move(reader));
}

}  // namespace vostrel::sheet
