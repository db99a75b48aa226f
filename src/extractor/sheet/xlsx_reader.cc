// XLSX workbooks: the workbook part found through the package relationships,
// its sheet list and relationships, shared strings and cell formats read at
// open; each worksheet part streamed when its range is asked for.

#include <charconv>
#include <unordered_map>

#include "extractor/sheet/number_format.h"
#include "extractor/sheet/package_access.h"
#include "extractor/sheet/package_parts.h"
#include "extractor/sheet/preflight_io.h"
#include "extractor/sheet/preflight_scans.h"
#include "extractor/sheet/sheet_limits.h"
#include "extractor/sheet/sheet_parts.h"
#include "extractor/sheet/workbook.h"
#include "platform/log.h"
#include "util/checked_math.h"
#include "util/utf8.h"

namespace vostrel::sheet {
namespace {

using xml::EventKind;

// Worksheet parts up to this size are inflated whole before parsing: 64 MiB,
// four times the XML of a 100,000-row sheet, a transient cost well within
// the reader's budgets.
constexpr uint64_t kWholeSheetPartBytes = uint64_t{64} << 20;

// An empty element opens without a kEnd event to follow. Flags that are cleared by an end tag are
// therefore set from kStart alone in the code below.
bool is_open(const xml::Event& e) { return e.kind == EventKind::kStart || e.kind == EventKind::kEmpty; }

// Column and row (0-based) of an "A1" reference; false for anything else.
// References past the applications' grid are kept (the range's area cap,
// like the preflight's, bounds what they cost), up to 32 bits.
bool parse_a1(std::string_view ref, uint32_t& row, uint32_t& col) {
  // Letters count as digits worth 1 to 26, with no zero, which is why 1 is taken off at the end.
  // "AB12" gives c = 1 * 26 + 2 = 28 and r = 12, so col 27 and row 11. row and col are written
  // only on success.
  size_t i = 0;
  uint64_t c = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    c = c * 26 + static_cast<uint64_t>((ref[i] | 0x20) - 'a' + 1);
    // Testing at each letter keeps c below 2^32 before the next multiplication, so the 64-bit sum
    // cannot wrap however long the reference is. The row digits are bounded the same way.
    if (c > UINT32_MAX) return false;
    ++i;
  }
  // Both halves are needed: "7" has no letters and "B" has no digits.
  if (i == 0 || i == ref.size()) return false;
  uint64_t r = 0;
  for (; i < ref.size(); ++i) {
    if (ref[i] < '0' || ref[i] > '9') return false;
    r = r * 10 + static_cast<uint64_t>(ref[i] - '0');
    if (r > UINT32_MAX) return false;
  }
  // Rows are counted from 1 in the text, so "A0" names no row, and taking 1 from it would wrap
  // around.
  if (r == 0) return false;
  row = static_cast<uint32_t>(r - 1);
  col = static_cast<uint32_t>(c - 1);
  return true;
}

std::optional<double> parse_double(std::string_view text) {
  text = trim_ascii_space(text);
  // std::from_chars does not accept a leading plus sign, so it is taken off first.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  // Up to 15 digits are an integer a double holds exactly, as from_chars
  // would read it; most numbers in sheets are such.
  if (!text.empty() && text.size() <= 15) {
    // The largest such value, 999999999999999, lies below 2^53, so the cast is exact. Any
    // character that is no digit leaves i short of the end: "12.5" stops at i = 2 and goes on to
    // from_chars.
    uint64_t n = 0;
    size_t i = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') n = n * 10 + static_cast<uint64_t>(text[i++] - '0');
    if (i == text.size()) return static_cast<double>(n);
  }
  double v = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be a number, so "12abc" is refused, and so is a value out of range such as
  // "1e999". finish_cell then keeps the cell as text.
  if (res.ec != std::errc() || res.ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// Keeps the tables that open_xlsx fills and streams or inflates a worksheet when it is asked for.
// The three sheet vectors share one index, which must be below sheets().size() in the methods that
// take it. Styles and strings are looked up by position, so neither table may be reordered.
class XlsxReader final : public FormatReader {
 public:
  WorkbookFormat format() const override { return WorkbookFormat::kXlsx; }
  const std::vector<SheetInfo>& sheets() const override { return sheets_; }
  // The same parse as the metered one, without the size checks of a meter.
  WorkbookResult<CellRange> read_range(size_t index) override { return read_range_metered(index, nullptr); }
  WorkbookResult<CellRange> read_range_metered(size_t index, XmlSheetMeter* meter) override;
  std::optional<uint64_t> source_of(size_t index) const override { return xml_sheet_member(index); }
  std::optional<size_t> xml_sheet_member(size_t index) const override {
    const SheetKind kind = sheets_[index].kind;
    // Chart and dialog sheets and sheets without a part have no member to name, just as
    // read_range_metered reads nothing for them. A part missing from the package gives nullopt
    // through part_entries.
    if (kind == SheetKind::kChartsheet || kind == SheetKind::kDialogsheet || parts[index].empty()) return std::nullopt;
    return part_entries[index];
  }

  SheetArchive archive;
  std::vector<SheetInfo> sheets_;
  std::vector<std::string> parts;
  std::vector<std::optional<size_t>> part_entries;  // the member of each part, when present
  std::shared_ptr<std::vector<std::string>> strings = std::make_shared<std::vector<std::string>>();
  std::vector<DateStyle> xf_styles;
  bool date_1904 = false;
};

// The text of one si item: its t elements outside phonetic runs.
WorkbookResult<bool> read_shared_strings(const zip::Archive& archive, std::string_view part,
                                         std::vector<std::string>& out) {
  std::unique_ptr<zip::EntryReader> entry = open_sheet_entry(archive, part);
  // False stands for a part that cannot be opened or is not well-formed, and open_xlsx answers it
  // with a null reader. Only the byte budget gives an error.
  if (!entry) return false;
  zip::EntryInput input(*entry);
  xml::Reader reader(input, xml::ReaderOptions{}, kXmlChunk);
  std::string item;
  bool in_item = false, in_text = false;
  // Depth of open rPh elements. Text inside them is a reading aid for the characters and not part
  // of the string, so t elements count only at depth 0.
  uint64_t phonetic = 0;
  uint64_t total = 0;
  for (;;) {
    auto ev = reader.next();
    if (!ev.ok()) return false;
    const xml::Event& e = *ev;
    switch (e.kind) {
      case EventKind::kEof: return true;
      case EventKind::kStart: {
        const std::string_view local = xml::local_name(e.name());
        if (local == "si") {
          item.clear();
          in_item = true;
        } else if (local == "t") {
          // item is not cleared here, so the t elements of several formatted runs join up: runs
          // holding "Ab" and "cd" give "Abcd".
          in_text = in_item && phonetic == 0;
        } else if (local == "rPh") {
          ++phonetic;
        }
        break;
      }
      case EventKind::kEmpty:
        if (xml::local_name(e.name()) == "si") {
          total += kStringOverhead;
          // An empty si still takes a place in the table, since cells refer to strings by
          // position. Its overhead is tested against the budget after the switch.
          out.emplace_back();
        }
        break;
      case EventKind::kText:
      case EventKind::kCData:
        if (in_text) item.append(e.raw);
        break;
      case EventKind::kGeneralRef:
        // References such as &amp; arrive as events of their own between the pieces of text, so
        // they are added in sequence.
        if (in_text) append_reference(item, e.raw);
        break;
      case EventKind::kEnd: {
        const std::string_view local = xml::local_name(e.name());
        if (local == "t") {
          in_text = false;
        } else if (local == "rPh") {
          if (phonetic > 0) --phonetic;
        } else if (local == "si" && in_item) {
          // Escapes are decoded on the whole item, as one may be split between events. make_valid
          // runs after that so it also covers the decoded characters, and the size is taken last
          // so that the budget counts the bytes that are stored.
          decode_ooxml_escapes(item);
          utf8::make_valid(item);
          total += kStringOverhead + item.size();
          if (total > kSheetByteBudget) return unexpected(limit_error("shared strings exceed the byte budget"));
          out.push_back(std::move(item));
          // The string was moved from, so it is cleared to a known state. Otherwise the test after
          // the switch could count its bytes a second time.
          item.clear();
          in_item = false;
        }
        break;
      }
      default: break;
    }
    // The item being collected counts too: one huge item must not grow
    // unchecked until its end tag.
    if (saturating_add(total, item.size()) > kSheetByteBudget) {
      return unexpected(limit_error("shared strings exceed the byte budget"));
    }
  }
}

// Number formats and the cell formats (cellXfs) that use them. Damage ends
// the reading with what was read before it.
std::vector<DateStyle> read_cell_styles(const zip::Archive& archive, std::string_view part) {
  std::vector<DateStyle> out;
  std::unique_ptr<zip::EntryReader> entry = open_sheet_entry(archive, part);
  if (!entry) return out;
  zip::EntryInput input(*entry);
  xml::Reader reader(input, xml::ReaderOptions{}, kXmlChunk);
  std::unordered_map<uint32_t, DateStyle> custom;
  bool in_cell_xfs = false;
  for (;;) {
    auto ev = reader.next();
    if (!ev.ok() || ev->kind == EventKind::kEof) break;
    const xml::Event& e = *ev;
    if (is_open(e)) {
      const std::string_view local = xml::local_name(e.name());
      if (local == "numFmt") {
        auto id = parse_unsigned(trim_ascii_space(raw_attribute(e, "numFmtId").value_or("")));
        auto code = raw_attribute(e, "formatCode");
        // An entry without a usable id or without a code is ignored. The formats must come before
        // the cellXfs that use them, because each xf is resolved as it is read.
        if (id && fits<uint32_t>(*id) && code && custom.size() < kMaxCellFormats) {
          custom[static_cast<uint32_t>(*id)] = classify_format_code(attribute_text(*code));
        }
      } else if (local == "cellXfs") {
        // A self-closed cellXfs has no end tag to clear the flag, so it must not set it; xf
        // elements elsewhere in the part would then be taken for cell formats.
        in_cell_xfs = e.kind == EventKind::kStart;
      } else if (local == "xf" && in_cell_xfs && out.size() < kMaxCellFormats) {
        // A missing numFmtId counts as 0, the general format.
        auto id = parse_unsigned(trim_ascii_space(raw_attribute(e, "numFmtId").value_or("0")));
        DateStyle style = DateStyle::kNone;
        if (id && fits<uint32_t>(*id)) {
          auto it = custom.find(static_cast<uint32_t>(*id));
          style = it != custom.end() ? it->second : builtin_format_style(static_cast<uint32_t>(*id));
        }
        // Pushed even when the id is unusable, because a cell's s attribute is a position in this
        // list: s="2" means the third xf.
        out.push_back(style);
      }
    } else if (e.kind == EventKind::kEnd && xml::local_name(e.name()) == "cellXfs") {
      in_cell_xfs = false;
    }
  }
  return out;
}

// Walks the events of one worksheet as a state machine: a c start tag fixes position, type and
// style, v or is gathers the text, and the c end tag hands the cell to finish_cell. The meter,
// when given, sees each event before the cell logic does and can stop the read.
WorkbookResult<CellRange> XlsxReader::read_range_metered(size_t index, XmlSheetMeter* meter) {
  const SheetInfo& info = sheets_[index];
  if (info.kind == SheetKind::kChartsheet || info.kind == SheetKind::kDialogsheet) {
    log::emit(log::Level::kWarn, log::kSpreadsheetTarget, "sheet holds no cells", {{"sheet", info.name}});
    return CellRange(strings);
  }
  if (parts[index].empty()) {
    // Listed without a relationship to a part: there is nothing to read.
    log::emit(log::Level::kWarn, log::kSpreadsheetTarget, "sheet has no part", {{"sheet", info.name}});
    return CellRange(strings);
  }
  if (!part_entries[index]) return unexpected(damaged("worksheet part missing: " + info.name));
  std::unique_ptr<zip::EntryReader> entry = open_sheet_entry(*archive, *part_entries[index]);
  if (!entry) return unexpected(damaged("worksheet part missing: " + info.name));
  // A part of a few tens of MiB is parsed from memory, a third faster than
  // streamed; a larger one (or one that grows past its declared size) streams.
  std::string text;
  // These stay outside the branches below because the reader in use draws on text or on input
  // until the function returns. They are declared ahead of the readers so that they are destroyed
  // after them.
  std::optional<zip::EntryInput> input;
  std::optional<xml::Reader> streamed, in_memory;
  // The declared size chooses the way, but the inflated size is tested again, since the two can
  // differ.
  if (archive->entry(*part_entries[index]).uncompressed_size <= kWholeSheetPartBytes) {
    auto whole = zip::read_to_string(*entry, kWholeSheetPartBytes);
    if (!whole.ok()) return unexpected(damaged("worksheet " + info.name + ": " + whole.error().message()));
    if (whole->size() <= kWholeSheetPartBytes) {
      text = std::move(whole).value();
      in_memory.emplace(text);
    } else {
      // The first reader has already been drawn from, so the entry is opened again to stream from
      // its first byte. input is built only after this, so it refers to the new reader.
      entry = open_sheet_entry(*archive, *part_entries[index]);
      if (!entry) return unexpected(damaged("worksheet part missing: " + info.name));
    }
  }
  if (!in_memory) {
    input.emplace(*entry);
    streamed.emplace(*input, xml::ReaderOptions{}, kXmlChunk);
  }
  xml::Reader& reader = in_memory ? *in_memory : *streamed;
  CellRange range(strings);

  // -1 means before the first row or column, so that adding 1 gives 0. The 64-bit type also lets a
  // position step past UINT32_MAX and be noticed instead of wrapping.
  int64_t row = -1, col = -1;
  bool in_cell = false, in_value = false, in_inline = false, in_text = false, has_value = false, has_inline = false;
  uint64_t phonetic = 0;
  // The cell's t attribute.
  enum class Type : uint8_t { kNumber, kShared, kInline, kBool, kError, kDate, kText } type = Type::kNumber;
  std::string value, inline_text;
  uint32_t style = 0;
  uint32_t cell_row = 0, cell_col = 0;

  // Runs at the c end tag and turns the gathered text into a cell of the range. It returns false
  // only when the range is over its caps; a cell without a value adds nothing and returns true.
  auto finish_cell = [&]() -> bool {
    if (type == Type::kNumber) {
      if (!has_value) return true;
      // A number that does not parse is kept as text, so the content of the cell is not lost.
      if (auto number = parse_double(value)) {
        const DateStyle ds = style < xf_styles.size() ? xf_styles[style] : DateStyle::kNone;
        if (ds != DateStyle::kNone) {
          range.add_date(cell_row, cell_col, *number, date_1904, ds == DateStyle::kDuration);
        } else {
          range.add_number(cell_row, cell_col, *number);
        }
      } else {
        utf8::make_valid(value);
        range.add_text(cell_row, cell_col, CellKind::kString, std::move(value));
      }
    } else if (type == Type::kShared) {
      if (!has_value) return true;
      // Text that is no index adds no cell, as the bare index would mean nothing to a reader of
      // the sheet.
      if (auto i = parse_unsigned(trim_ascii_space(value)); i && fits<uint32_t>(*i)) {
        range.add_shared_string(cell_row, cell_col, static_cast<uint32_t>(*i));
      }
    } else if (type == Type::kInline) {
      if (!has_inline && !has_value) return true;
      // The text of is comes first; v serves only when the cell has no is element.
      std::string& text = has_inline ? inline_text : value;
      decode_ooxml_escapes(text);
      utf8::make_valid(text);
      range.add_text(cell_row, cell_col, CellKind::kString, std::move(text));
    } else if (type == Type::kBool) {
      if (!has_value) return true;
      const std::string_view v = trim_ascii_space(value);
      if (v == "1" || v == "true") range.add_bool(cell_row, cell_col, true);
      else if (v == "0" || v == "false") range.add_bool(cell_row, cell_col, false);
    } else if (type == Type::kError) {
      if (!has_value) return true;
      // An error literal that is not recognised is kept as text.
      if (auto err = error_from_literal(trim_ascii_space(value))) {
        range.add_error(cell_row, cell_col, *err);
      } else {
        utf8::make_valid(value);
        range.add_text(cell_row, cell_col, CellKind::kString, std::move(value));
      }
    } else if (type == Type::kDate) {
      if (!has_value) return true;
      utf8::make_valid(value);
      // ISO dates stay as text under their own cell kind and are not turned into serial numbers,
      // so neither the style nor date_1904 applies to them.
      range.add_text(cell_row, cell_col, CellKind::kIsoDate, std::string(trim_ascii_space(value)));
    } else {
      // "str" (a formula's text) and unknown types keep their value as text.
      if (!has_value) return true;
      decode_ooxml_escapes(value);
      utf8::make_valid(value);
      range.add_text(cell_row, cell_col, CellKind::kString, std::move(value));
    }
    return range.within_caps();
  };

  for (;;) {
    auto ev = reader.next();
    if (!ev.ok()) {
      return unexpected(damaged("worksheet " + info.name + ": " + ev.error().message + " at byte " +
                                std::to_string(ev.error().position)));
    }
    const xml::Event& e = *ev;
    const bool open = is_open(e);
    const std::string_view local = open || e.kind == EventKind::kEnd ? xml::local_name(e.name()) : std::string_view();
    // One walk of a c tag's attributes serves the meter and the cell alike
    // when the tag is clean; otherwise each walks it its own way.
    static constexpr std::string_view kCellKeys[] = {"r", "t", "s"};
    // Filled in the order of kCellKeys: 0 is r, 1 is t and 2 is s. take_cell below gets the first
    // two by position, so the key list and these indexes must change together.
    std::optional<std::string_view> cell_keys[3];
    const bool clean_cell = open && local == "c" && find_attributes_until_error(e, kCellKeys, cell_keys, true);
    // The meter comes before the switch, so a sheet over its limits stops before the current event
    // adds anything to the range.
    if (meter && !(clean_cell ? meter->take_cell(e, cell_keys[0], cell_keys[1]) : meter->take(e, local))) {
      return unexpected(limit_error("worksheet " + info.name + " fails the size preflight"));
    }
    switch (e.kind) {
      case EventKind::kEof:
        if (meter) meter->finish();
        range.finish();
        return range;
      case EventKind::kStart:
      case EventKind::kEmpty: {
        if (local == "row") {
          auto r = raw_attribute(e, "r");
          auto n = r ? parse_unsigned(trim_ascii_space(*r)) : std::nullopt;
          // r="5" gives row 4. A missing or unusable number means the row after the last one, and
          // from the starting -1 that is row 0. The column goes back to -1 so that the first cell
          // without a reference lands in column 0.
          row = (n && *n >= 1 && fits<uint32_t>(*n)) ? static_cast<int64_t>(*n - 1) : row + 1;
          col = -1;
        } else if (local == "c") {
          // Both are reset for each cell, because an absent attribute does not reach take and
          // would leave the previous cell's setting in place.
          type = Type::kNumber;
          style = 0;
          bool positioned = false;
          // Each key sets its own state, so the result does not depend on whether the keys come in
          // kCellKeys order or in the order of the tag.
          auto take = [&](std::string_view key, std::string_view v) {
            if (key == "r") {
              uint32_t rr, cc;
              // A good reference moves the row as well, even away from the enclosing row element,
              // and later cells without a reference go on from there. A bad one leaves positioned
              // false, and the cell takes the next column.
              if (parse_a1(v, rr, cc)) {
                row = rr;
                col = cc;
                positioned = true;
              }
            } else if (key == "t") {
              type = v.empty() || v == "n" ? Type::kNumber
                     : v == "s"            ? Type::kShared
                     : v == "inlineStr"    ? Type::kInline
                     : v == "b"            ? Type::kBool
                     : v == "e"            ? Type::kError
                     : v == "d"            ? Type::kDate
                                           : Type::kText;
            } else if (key == "s") {
              auto n = parse_unsigned(v);
              style = n && fits<uint32_t>(*n) ? static_cast<uint32_t>(*n) : 0;
            }
          };
          if (clean_cell) {
            for (size_t k = 0; k < std::size(kCellKeys); ++k) {
              if (cell_keys[k]) take(kCellKeys[k], *cell_keys[k]);
            }
          } else {
            xml::AttributeIterator it = e.attributes(false);
            while (auto item = it.next()) {
              if (item->ok()) take((*item)->key, (*item)->value);
            }
          }
          // In row 3, a cell without a reference, one at D3 and another without give columns 0, 3
          // and 4. A cell outside any row is placed in row 0.
          if (!positioned) {
            if (row < 0) row = 0;
            ++col;
          }
          if (row > static_cast<int64_t>(UINT32_MAX) || col > static_cast<int64_t>(UINT32_MAX)) {
            in_cell = false;  // past what a position holds: nothing to place
            break;
          }
          cell_row = static_cast<uint32_t>(row);
          cell_col = static_cast<uint32_t>(col);
          // Cleared here for each new cell, since finish_cell may have moved the strings away and
          // left their content unspecified.
          value.clear();
          inline_text.clear();
          has_value = has_inline = in_value = in_inline = in_text = false;
          phonetic = 0;
          in_cell = e.kind == EventKind::kStart;  // an empty element holds no value
        } else if (in_cell && local == "v") {
          // Set for an empty v as well, which tells a cell with an empty value from one with no
          // value: with t="str" the first passes an empty text to the range and the second adds
          // nothing.
          has_value = true;
          in_value = e.kind == EventKind::kStart;
        } else if (in_cell && local == "is") {
          has_inline = true;
          in_inline = e.kind == EventKind::kStart;
        } else if (in_inline && local == "t") {
          in_text = e.kind == EventKind::kStart && phonetic == 0;
        } else if (in_inline && local == "rPh" && e.kind == EventKind::kStart) {
          ++phonetic;
        }
        break;
      }
      case EventKind::kText:
      case EventKind::kCData:
      case EventKind::kGeneralRef: {
        // Text elsewhere in a cell, such as the formula in an f element, has no target and is
        // dropped.
        std::string* into = in_value ? &value : in_text ? &inline_text : nullptr;
        if (!into) break;
        if (e.kind == EventKind::kGeneralRef) {
          append_reference(*into, e.raw);
        } else {
          into->append(e.raw);
        }
        // A cell's text joins the range's: past the cap it cannot be shown.
        if (saturating_add(range.text_bytes(), value.size() + inline_text.size()) >
            kMaxSheetTextBytes) {
          return unexpected(limit_error("worksheet " + info.name + " holds too much text"));
        }
        break;
      }
      case EventKind::kEnd: {
        if (local == "c" && in_cell) {
          in_cell = false;
          if (!finish_cell()) {
            return unexpected(limit_error("worksheet " + info.name + " spans too many cells or too much text"));
          }
        } else if (local == "v") {
          in_value = false;
        } else if (local == "t") {
          in_text = false;
        } else if (local == "rPh") {
          // The guard keeps a stray end tag from wrapping the unsigned depth, which would shut out
          // all later inline text of the cell.
          if (phonetic > 0) --phonetic;
        } else if (local == "is") {
          in_inline = false;
        }
        break;
      }
      default: break;
    }
  }
}

}  // namespace

WorkbookResult<std::unique_ptr<FormatReader>> open_xlsx(const SheetArchive& package) {
  if (!package) return std::unique_ptr<FormatReader>();
  auto reader = std::make_unique<XlsxReader>();
  reader->archive = package;
  const zip::Archive& archive = *reader->archive;

  std::string main_part;
  const std::vector<PackageRelationship> root = read_package_relationships(archive, "");
  if (const PackageRelationship* doc = find_relationship_type(root, "officeDocument")) main_part = doc->target;
  if (main_part.empty() || !find_sheet_entry(archive, main_part)) main_part = "xl/workbook.xml";
  // A package whose workbook part is binary ends here with a null reader, which open_xlsb handles.
  if (!main_part.ends_with(".xml") || !find_sheet_entry(archive, main_part)) return std::unique_ptr<FormatReader>();

  // The workbook part: its root must be a workbook element.
  using Listed = ListedSheet;
  std::vector<Listed> listed;
  {
    std::unique_ptr<zip::EntryReader> entry = open_sheet_entry(archive, main_part);
    if (!entry) return std::unique_ptr<FormatReader>();
    zip::EntryInput input(*entry);
    xml::Reader xml_reader(input);
    bool root_seen = false;
    for (;;) {
      auto ev = xml_reader.next();
      // Damage anywhere in the workbook part makes the reader null, even if some sheets were
      // already listed.
      if (!ev.ok()) return std::unique_ptr<FormatReader>();
      const xml::Event& e = *ev;
      if (e.kind == EventKind::kEof) break;
      if (!is_open(e)) continue;
      const std::string_view local = xml::local_name(e.name());
      if (!root_seen) {
        // Only the first element is tested, so another kind of XML document under the expected
        // name is turned away.
        if (local != "workbook") return std::unique_ptr<FormatReader>();
        root_seen = true;
        continue;
      }
      if (local == "workbookPr") {
        auto v = raw_attribute(e, "date1904");
        reader->date_1904 = v && (*v == "1" || *v == "true");
      } else if (local == "sheet") {
        Listed s;
        s.name = attribute_text(raw_attribute(e, "name").value_or(""));
        // The relationship id is the id attribute with a namespace prefix, usually written r:id;
        // resolve_sheet_parts uses it to tie the sheet to its part.
        s.rel_id = attribute_text(raw_prefixed_attribute(e, "id").value_or(""));
        const std::string_view state = raw_attribute(e, "state").value_or("");
        s.visibility = state == "hidden"       ? SheetVisibility::kHidden
                       : state == "veryHidden" ? SheetVisibility::kVeryHidden
                                               : SheetVisibility::kVisible;
        if (listed.size() >= kMaxSheets) return unexpected(limit_error("too many sheets"));
        listed.push_back(std::move(s));
      }
    }
    if (!root_seen) return std::unique_ptr<FormatReader>();
  }

  // Sheets, strings and styles are related to the workbook part and not to the package root, so
  // this second set of relationships is read.
  const std::vector<PackageRelationship> rels = read_package_relationships(archive, main_part);
  SheetParts resolved = resolve_sheet_parts(archive, rels, listed);
  reader->sheets_ = std::move(resolved.sheets);
  reader->parts = std::move(resolved.parts);
  reader->part_entries = std::move(resolved.part_entries);

  std::string strings_part;
  if (const PackageRelationship* r = find_relationship_type(rels, "sharedStrings")) strings_part = r->target;
  if (strings_part.empty() && find_sheet_entry(archive, "xl/sharedStrings.xml")) strings_part = "xl/sharedStrings.xml";
  // A named strings part that is not in the package leaves the table empty; one that is there but
  // damaged makes the reader null, since shared string cells depend on it.
  if (!strings_part.empty() && find_sheet_entry(archive, strings_part)) {
    auto ok = read_shared_strings(archive, strings_part, *reader->strings);
    if (!ok.ok()) return unexpected(std::move(ok).error());
    if (!*ok) return std::unique_ptr<FormatReader>();
  }
  std::string styles_part;
  if (const PackageRelationship* r = find_relationship_type(rels, "styles")) styles_part = r->target;
  if (styles_part.empty()) styles_part = "xl/styles.xml";
  // No check for the entry is needed: without the part the style list is empty, and numbers are
  // read without date formats.
  reader->xf_styles = read_cell_styles(archive, styles_part);
  return std::unique_ptr<FormatReader>(std::move(reader));
}

}  // namespace vostrel::sheet
