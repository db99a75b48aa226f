// XLSB workbooks: the OOXML package structure with BIFF12 record parts for
// the workbook, shared strings, styles and sheets.

#include <unordered_map>

#include "extractor/sheet/binary_records.h"
#include "extractor/sheet/number_format.h"
#include "extractor/sheet/package_access.h"
#include "extractor/sheet/package_parts.h"
#include "extractor/sheet/sheet_limits.h"
#include "extractor/sheet/sheet_parts.h"
#include "extractor/sheet/workbook.h"
#include "platform/log.h"
#include "util/utf8.h"

namespace vostrel::sheet {
namespace {

// BIFF12 record types.
constexpr uint16_t kBrtRowHdr = 0, kBrtCellBlank = 1, kBrtCellRk = 2, kBrtCellError = 3, kBrtCellBool = 4,
                   kBrtCellReal = 5, kBrtCellSt = 6, kBrtCellIsst = 7, kBrtFmlaString = 8, kBrtFmlaNum = 9,
                   kBrtFmlaBool = 10, kBrtFmlaError = 11, kBrtSstItem = 19, kBrtFmt = 44, kBrtXf = 47,
                   kBrtCellRString = 62, kBrtBeginBook = 131, kBrtBeginSheetData = 145, kBrtEndSheetData = 146,
                   kBrtWbProp = 153, kBrtBundleSh = 156, kBrtBeginCellXfs = 617, kBrtEndCellXfs = 618;

// An XLWideString: a 32-bit count of UTF-16 units, then the units.
std::optional<std::string> wide_string(FieldCursor& c) {
  auto n = c.u32();
  // The count is compared with half the bytes left instead of being doubled first, so a huge count
  // cannot overflow, and the bytes() call below asks for no more than the payload holds. With 10
  // bytes left a count of 5 passes and 6 gives nullopt.
  if (!n || *n > c.left() / 2) return std::nullopt;
  std::string out;
  utf8::append_utf16le(out, *c.bytes(size_t{*n} * 2));
  return out;
}

using Listed = ListedSheet;

// A BrtBundleSh: the visibility, the tab id, the relationship id (a
// nullable wide string) and the name. Some early writers put four more
// bytes before the tab id; the layout whose strings fill the record exactly
// is taken.
std::optional<Listed> parse_bundle_sheet(std::string_view payload) {
  // The layout without extra bytes is tried first, each pass starting again from the head of the
  // record. A record too short for the fixed fields of the first layout is too short for the
  // second as well, so those failures return at once; only strings that do not fit move on to the
  // next pass.
  for (size_t extra : {size_t{0}, size_t{4}}) {
    FieldCursor c(payload);
    auto state = c.u32();
    if (!state || !c.skip(extra) || !c.u32()) return std::nullopt;
    Listed s;
    auto rel_count = c.u32();
    if (!rel_count) return std::nullopt;
    // This count marks the null string and has no units after it, so rel_id stays empty and the
    // name is read next.
    if (*rel_count != 0xFFFFFFFF) {
      if (*rel_count > c.left() / 2) continue;
      utf8::append_utf16le(s.rel_id, *c.bytes(size_t{*rel_count} * 2));
    }
    auto name = wide_string(c);
    // Bytes left over show that the wrong layout was assumed. When the four extra bytes are
    // present, the first pass takes them for the tab id and the real tab id for the relationship
    // count, so its strings do not end where the record does.
    if (!name || c.left() != 0) continue;
    s.name = std::move(*name);
    s.visibility = *state == 1 ? SheetVisibility::kHidden
                   : *state == 2 ? SheetVisibility::kVeryHidden
                                 : SheetVisibility::kVisible;
    return s;
  }
  return std::nullopt;
}

// Holds what open_xlsb gathers from the workbook, strings and styles parts, and reads a sheet's
// cells only when read_range is called. sheets_, parts and part_entries run in parallel under one
// index, and the methods use that index directly, so it must be below sheets().size().
class XlsbReader final : public FormatReader {
 public:
  WorkbookFormat format() const override { return WorkbookFormat::kXlsb; }
  const std::vector<SheetInfo>& sheets() const override { return sheets_; }
  WorkbookResult<CellRange> read_range(size_t index) override;
  std::optional<uint64_t> source_of(size_t index) const override {
    const SheetKind kind = sheets_[index].kind;
    if (kind == SheetKind::kChartsheet || kind == SheetKind::kDialogsheet || parts[index].empty()) return std::nullopt;
    return part_entries[index];
  }

  SheetArchive archive;
  std::vector<SheetInfo> sheets_;
  std::vector<std::string> parts;
  std::vector<std::optional<size_t>> part_entries;  // the member of each part, when present
  // One table for the whole workbook, filled at open and handed to each CellRange, so that a
  // shared string cell needs to add only its index.
  std::shared_ptr<std::vector<std::string>> strings = std::make_shared<std::vector<std::string>>();
  // One entry for each BrtXf inside cellXfs, in file order; the style number of a cell is an index
  // into it.
  std::vector<DateStyle> xf_styles;
  bool date_1904 = false;
};

WorkbookResult<CellRange> XlsbReader::read_range(size_t index) {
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
  // A sheet without a part gives an empty range above, but a sheet whose part is named and not in
  // the package is an error.
  if (!part_entries[index]) return unexpected(damaged("worksheet part missing: " + info.name));
  std::unique_ptr<zip::EntryReader> entry = open_sheet_entry(*archive, *part_entries[index]);
  if (!entry) return unexpected(damaged("worksheet part missing: " + info.name));
  EntryByteStream stream(*entry);
  CellRange range(strings);
  Biff12Record rec;
  bool in_data = false;
  // Cells that come before the first row header land on row 0.
  uint32_t row = 0;
  while (read_biff12(stream, rec)) {
    const uint16_t type = rec.type;
    if (type == kBrtBeginSheetData) {
      in_data = true;
      continue;
    }
    if (type == kBrtEndSheetData) {
      in_data = false;
      continue;
    }
    if (!in_data) continue;
    FieldCursor c(rec.payload);
    if (type == kBrtRowHdr) {
      // The preflight's rule: a row index past the grid leaves the cells on the previous row.
      if (auto r = c.u32(); r && *r <= kMaxRows) row = *r;
      continue;
    }
    // The cell types from kBrtCellBlank to kBrtFmlaError are consecutive numbers, 1 to 11, with
    // the rich string at 62 apart from them. A blank cell passes this test but has no case in the
    // switch, so it adds nothing.
    if (!((type >= kBrtCellBlank && type <= kBrtFmlaError) || type == kBrtCellRString)) continue;
    auto col = c.u32();
    auto style_bits = c.u32();
    if (!col || !style_bits) continue;
    // The style index is the low 24 bits of the field: 0x01000005 gives style 5. An index past
    // xf_styles, as when the styles part could not be read, falls back to kNone and the value
    // stays a plain number.
    const uint32_t style = *style_bits & 0xFFFFFF;
    const DateStyle ds = style < xf_styles.size() ? xf_styles[style] : DateStyle::kNone;
    auto number = [&](double v) {
      if (ds != DateStyle::kNone) {
        range.add_date(row, *col, v, date_1904, ds == DateStyle::kDuration);
      } else {
        range.add_number(row, *col, v);
      }
    };
    switch (type) {
      case kBrtCellRk:
        if (auto v = c.u32()) {
          const RkValue rk = decode_rk(*v);
          // An RK integer is added as an integer only when its style is no date. Under a date
          // style it goes through number(), which needs the value as a double for add_date.
          if (rk.is_integer && ds == DateStyle::kNone) {
            range.add_integer(row, *col, rk.integer);
          } else {
            number(rk.number);
          }
        }
        break;
      case kBrtCellReal:
      // A formula record holds its last result where the constant record holds its value, so the
      // two share a case here and below. The formula itself follows the result and is left unread.
      case kBrtFmlaNum:
        if (auto v = c.f64()) number(*v);
        break;
      case kBrtCellError:
      case kBrtFmlaError:
        if (auto v = c.u8()) {
          if (auto e = error_from_biff_code(*v)) range.add_error(row, *col, *e);
        }
        break;
      case kBrtCellBool:
      case kBrtFmlaBool:
        if (auto v = c.u8()) range.add_bool(row, *col, *v != 0);
        break;
      case kBrtCellSt:
      case kBrtFmlaString:
        if (auto s = wide_string(c)) range.add_text(row, *col, CellKind::kString, std::move(*s));
        break;
      case kBrtCellRString:
        // This tests that the flag byte is there, not its value, so a zero flag passes too. Only
        // the text after it is taken; formatting runs behind the text are left unread.
        if (c.u8()) {
          if (auto s = wide_string(c)) range.add_text(row, *col, CellKind::kString, std::move(*s));
        }
        break;
      case kBrtCellIsst:
        if (auto i = c.u32()) range.add_shared_string(row, *col, *i);
        break;
      default: break;
    }
    // Checked after each cell, so a sheet over the caps stops at the first cell that crosses them
    // and not after the whole part.
    if (!range.within_caps()) {
      return unexpected(limit_error("worksheet " + info.name + " spans too many cells or too much text"));
    }
  }
  // read_biff12 returns false both at the end of the part and on damage; failed() tells them
  // apart. On damage the cells already read are dropped with the range.
  if (stream.failed()) return unexpected(damaged("worksheet " + info.name + ": damaged part"));
  range.finish();
  return range;
}

// False when the part is damaged; strings read before the damage are kept
// out of the table only when the part is unusable as a whole.
WorkbookResult<bool> read_binary_strings(const zip::Archive& archive, std::string_view part,
                                         std::vector<std::string>& out) {
  // A part that cannot be opened or is damaged gives false, which open_xlsb turns into a null
  // reader. Going over the byte budget gives an error instead.
  std::unique_ptr<zip::EntryReader> entry = open_sheet_entry(archive, part);
  if (!entry) return false;
  EntryByteStream stream(*entry);
  Biff12Record rec;
  uint64_t total = 0;
  while (read_biff12(stream, rec)) {
    if (rec.type != kBrtSstItem) continue;
    FieldCursor c(rec.payload);
    std::string text;
    // An item whose text cannot be read is still added, as an empty string. Cells refer to strings
    // by position, so leaving one out would shift each later index by one.
    if (c.u8()) {
      if (auto s = wide_string(c)) text = std::move(*s);
    }
    // The fixed overhead is charged for each item, so a long run of empty strings also uses up the
    // budget.
    total += kStringOverhead + text.size();
    if (total > kSheetByteBudget) return unexpected(limit_error("shared strings exceed the byte budget"));
    out.push_back(std::move(text));
  }
  return !stream.failed();
}

std::vector<DateStyle> read_binary_styles(const zip::Archive& archive, std::string_view part) {
  // Nothing here fails the open: a missing part gives an empty table and a damaged one the styles
  // read so far.
  std::vector<DateStyle> out;
  std::unique_ptr<zip::EntryReader> entry = open_sheet_entry(archive, part);
  if (!entry) return out;
  EntryByteStream stream(*entry);
  Biff12Record rec;
  std::unordered_map<uint32_t, DateStyle> custom;
  bool in_cell_xfs = false;
  while (read_biff12(stream, rec)) {
    FieldCursor c(rec.payload);
    // Custom formats are looked up as each xf is read, so a BrtFmt record has effect only on the
    // BrtXf records that follow it.
    if (rec.type == kBrtFmt) {
      auto id = c.u16();
      auto code = wide_string(c);
      if (id && code && custom.size() < kMaxCellFormats) custom[*id] = classify_format_code(*code);
    } else if (rec.type == kBrtBeginCellXfs) {
      in_cell_xfs = true;
    } else if (rec.type == kBrtEndCellXfs) {
      in_cell_xfs = false;
    } else if (rec.type == kBrtXf && in_cell_xfs && out.size() < kMaxCellFormats) {
      // Steps over the first 16-bit field; the number format id is the second. A custom format
      // takes precedence over a builtin one with the same id, and an xf without a readable id is
      // still pushed to keep the positions right.
      c.u16();
      auto fmt = c.u16();
      DateStyle style = DateStyle::kNone;
      if (fmt) {
        auto it = custom.find(*fmt);
        style = it != custom.end() ? it->second : builtin_format_style(*fmt);
      }
      out.push_back(style);
    }
  }
  return out;
}

}  // namespace

WorkbookResult<std::unique_ptr<FormatReader>> open_xlsb(const SheetArchive& package) {
  // A null reader means that the package does not open as XLSB; errors from this function report
  // exceeded limits.
  if (!package) return std::unique_ptr<FormatReader>();
  auto reader = std::make_unique<XlsbReader>();
  reader->archive = package;
  const zip::Archive& archive = *reader->archive;

  std::string main_part;
  const std::vector<PackageRelationship> root = read_package_relationships(archive, "");
  if (const PackageRelationship* doc = find_relationship_type(root, "officeDocument")) main_part = doc->target;
  if (main_part.empty() || !find_sheet_entry(archive, main_part)) main_part = "xl/workbook.bin";
  // Turns away packages whose workbook part is XML, which open_xlsx handles.
  if (!main_part.ends_with(".bin")) return std::unique_ptr<FormatReader>();
  std::unique_ptr<zip::EntryReader> entry = open_sheet_entry(archive, main_part);
  if (!entry) return std::unique_ptr<FormatReader>();

  std::vector<Listed> listed;
  {
    EntryByteStream stream(*entry);
    Biff12Record rec;
    bool first = true;
    while (read_biff12(stream, rec)) {
      // The first record decides whether this is a workbook part at all. If first is still true
      // after the loop, the part held no readable record.
      if (first && rec.type != kBrtBeginBook) return std::unique_ptr<FormatReader>();
      first = false;
      FieldCursor c(rec.payload);
      if (rec.type == kBrtWbProp) {
        if (auto flags = c.u32()) reader->date_1904 = (*flags & 1) != 0;
      } else if (rec.type == kBrtBundleSh) {
        auto parsed = parse_bundle_sheet(rec.payload);
        // A sheet record that fits neither layout is skipped, and the sheets around it are still
        // listed.
        if (!parsed) continue;
        Listed s = std::move(*parsed);
        if (listed.size() >= kMaxSheets) return unexpected(limit_error("too many sheets"));
        listed.push_back(std::move(s));
      }
    }
    if (first) return std::unique_ptr<FormatReader>();
  }

  const std::vector<PackageRelationship> rels = read_package_relationships(archive, main_part);
  SheetParts resolved = resolve_sheet_parts(archive, rels, listed);
  reader->sheets_ = std::move(resolved.sheets);
  reader->parts = std::move(resolved.parts);
  reader->part_entries = std::move(resolved.part_entries);

  std::string strings_part;
  if (const PackageRelationship* r = find_relationship_type(rels, "sharedStrings")) strings_part = r->target;
  if (strings_part.empty() && find_sheet_entry(archive, "xl/sharedStrings.bin")) strings_part = "xl/sharedStrings.bin";
  // A strings part that is named but absent leaves the table empty and the open goes on, while one
  // that is present but damaged makes the reader null.
  if (!strings_part.empty() && find_sheet_entry(archive, strings_part)) {
    auto ok = read_binary_strings(archive, strings_part, *reader->strings);
    if (!ok.ok()) return unexpected(std::move(ok).error());
    if (!*ok) return std::unique_ptr<FormatReader>();
  }
  std::string styles_part;
  if (const PackageRelationship* r = find_relationship_type(rels, "styles")) styles_part = r->target;
  if (styles_part.empty()) styles_part = "xl/styles.bin";
  reader->xf_styles = read_binary_styles(archive, styles_part);
  return std::unique_ptr<FormatReader>(std::move(reader));
}

}  // namespace vostrel::sheet
