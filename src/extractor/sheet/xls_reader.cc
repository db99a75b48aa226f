// Legacy XLS workbooks: BIFF8 records in the workbook stream of a compound
// file. The globals (formats, cell formats, sheet list, shared strings) are
// read at open; a sheet's records are walked from its stream position when
// its range is asked for.

#include <unordered_map>

#include "container/ole2/compound_file.h"
#include "extractor/sheet/binary_records.h"
#include "extractor/sheet/number_format.h"
#include "extractor/sheet/sheet_limits.h"
#include "extractor/sheet/workbook.h"
#include "util/utf8.h"

namespace vostrel::sheet {
namespace {

constexpr uint16_t kFormula = 0x0006, kEof = 0x000A, kDateMode = 0x0022, kFilePass = 0x002F,
                   kContinue = 0x003C, kBoundSheet = 0x0085, kMulRk = 0x00BD, kRString = 0x00D6, kXf = 0x00E0,
                   kSst = 0x00FC, kLabelSst = 0x00FD, kNumber = 0x0203, kLabel = 0x0204, kBoolErr = 0x0205,
                   kString = 0x0207, kRk = 0x027E, kFormat = 0x041E, kBof = 0x0809;
constexpr uint16_t kBiff8 = 0x0600;

struct BiffRecord {
  uint16_t type = 0;
  std::vector<std::string_view> fragments;  // the record's data, then each CONTINUE's
};

// Records in stream order, each with the CONTINUE records that follow it.
class BiffWalk {
 public:
  BiffWalk(std::string_view stream, size_t pos) : s_(stream), pos_(pos) {}
  bool next(BiffRecord& r) {
    if (pos_ > s_.size() || s_.size() - pos_ < 4) return false;
    FieldCursor head(s_, pos_);
    const uint16_t type = *head.u16(), size = *head.u16();
    if (size > s_.size() - pos_ - 4) return false;
    r.type = type;
    r.fragments.clear();
    r.fragments.push_back(s_.substr(pos_ + 4, size));
    pos_ += 4 + size;
    while (s_.size() - pos_ >= 4) {
      FieldCursor c(s_, pos_);
      const uint16_t t = *c.u16(), n = *c.u16();
      if (t != kContinue || n > s_.size() - pos_ - 4) break;
      r.fragments.push_back(s_.substr(pos_ + 4, n));
      pos_ += 4 + n;
    }
    return true;
  }

 private:
  std::string_view s_;
  size_t pos_;
};

// Reads across a record's fragments. Characters of a string that continue
// in the next fragment start with a fresh flags byte giving their width.
class FragmentReader {
 public:
  explicit FragmentReader(const std::vector<std::string_view>& f, size_t skip = 0) : f_(f), pos_(skip) {}
  std::optional<uint8_t> u8() {
    if (!settle()) return std::nullopt;
    return static_cast<uint8_t>(f_[i_][pos_++]);
  }
  std::optional<uint16_t> u16() {
    auto a = u8(), b = u8();
    if (!a || !b) return std::nullopt;
    return static_cast<uint16_t>(*a | *b << 8);
  }
  std::optional<uint32_t> u32() {
    auto a = u16(), b = u16();
    if (!a || !b) return std::nullopt;
    return uint32_t{*a} | uint32_t{*b} << 16;
  }
  bool skip(uint64_t n) {
    while (n > 0) {
      if (!settle()) return false;
      const uint64_t take = std::min<uint64_t>(n, f_[i_].size() - pos_);
      pos_ += static_cast<size_t>(take);
      n -= take;
    }
    return true;
  }
  // `cch` characters, one byte (Latin-1) or two (UTF-16LE) each.
  bool chars(uint64_t cch, bool wide, std::string& out) {
    while (cch > 0) {
      if (pos_ >= f_[i_].size()) {
        if (i_ + 1 >= f_.size()) return false;
        ++i_;
        pos_ = 0;
        auto flags = u8();
        if (!flags) return false;
        wide = (*flags & 1) != 0;
        continue;
      }
      const size_t width = wide ? 2 : 1;
      const uint64_t fit = (f_[i_].size() - pos_) / width;
      if (fit == 0) return false;
      const uint64_t take = std::min(cch, fit);
      const std::string_view bytes = f_[i_].substr(pos_, static_cast<size_t>(take * width));
      if (wide) {
        utf8::append_utf16le(out, bytes);
      } else {
        append_latin1(out, bytes);
      }
      pos_ += bytes.size();
      cch -= take;
    }
    return true;
  }
  // An XLUnicodeRichExtendedString (SST entries, and the plain strings of
  // cells with `rich` false): count, flags, optional run and extension
  // sizes, characters, then runs and extension skipped.
  std::optional<std::string> unicode_string(bool count16 = true) {
    std::optional<uint32_t> cch;
    if (count16) {
      cch = u16();
    } else if (auto c8 = u8()) {
      cch = *c8;
    }
    auto flags = u8();
    if (!cch || !flags) return std::nullopt;
    uint64_t runs = 0, ext = 0;
    if (*flags & 0x08) {
      auto n = u16();
      if (!n) return std::nullopt;
      runs = *n;
    }
    if (*flags & 0x04) {
      auto n = u32();
      if (!n) return std::nullopt;
      ext = *n;
    }
    std::string out;
    if (!chars(*cch, (*flags & 1) != 0, out)) return std::nullopt;
    skip(4 * runs + ext);
    return out;
  }

 private:
  bool settle() {
    while (i_ < f_.size() && pos_ >= f_[i_].size()) {
      if (i_ + 1 >= f_.size()) return false;
      ++i_;
      pos_ = 0;
    }
    return i_ < f_.size() && pos_ < f_[i_].size();
  }
  const std::vector<std::string_view>& f_;
  size_t i_ = 0;
  size_t pos_;
};

class XlsReader final : public FormatReader {
 public:
  WorkbookFormat format() const override { return WorkbookFormat::kXls; }
  const std::vector<SheetInfo>& sheets() const override { return sheets_; }
  WorkbookResult<CellRange> read_range(size_t index) override;
  std::optional<uint64_t> source_of(size_t index) const override {
    const SheetKind kind = sheets_[index].kind;
    if (kind != SheetKind::kWorksheet && kind != SheetKind::kMacrosheet) return std::nullopt;
    return positions[index];
  }

  std::string stream;
  std::vector<SheetInfo> sheets_;
  std::vector<uint32_t> positions;
  std::shared_ptr<std::vector<std::string>> strings = std::make_shared<std::vector<std::string>>();
  std::vector<DateStyle> xf_styles;
  bool date_1904 = false;
};

WorkbookResult<CellRange> XlsReader::read_range(size_t index) {
  const SheetInfo& info = sheets_[index];
  CellRange range(strings);
  if (info.kind != SheetKind::kWorksheet && info.kind != SheetKind::kMacrosheet) return range;
  BiffWalk walk(stream, positions[index]);
  BiffRecord r;
  if (!walk.next(r) || r.type != kBof) return unexpected(damaged("sheet " + info.name + " has no BOF record"));
  int depth = 1;
  bool formula_pending = false;
  uint32_t formula_row = 0, formula_col = 0;
  auto style_of = [&](uint16_t ixfe) { return ixfe < xf_styles.size() ? xf_styles[ixfe] : DateStyle::kNone; };
  auto add_number = [&](uint32_t row, uint32_t col, uint16_t ixfe, double v) {
    const DateStyle ds = style_of(ixfe);
    if (ds != DateStyle::kNone) {
      range.add_date(row, col, v, date_1904, ds == DateStyle::kDuration);
    } else {
      range.add_number(row, col, v);
    }
  };
  auto add_rk = [&](uint32_t row, uint32_t col, uint16_t ixfe, uint32_t rk) {
    const RkValue v = decode_rk(rk);
    if (v.is_integer && style_of(ixfe) == DateStyle::kNone) {
      range.add_integer(row, col, v.integer);
    } else {
      add_number(row, col, ixfe, v.number);
    }
  };
  while (walk.next(r)) {
    if (r.type == kBof) {
      ++depth;
      continue;
    }
    if (r.type == kEof) {
      if (--depth == 0) break;
      continue;
    }
    if (depth != 1) continue;
    FieldCursor c(r.fragments[0]);
    switch (r.type) {
      case kNumber: {
        auto row = c.u16(), col = c.u16(), ixfe = c.u16();
        auto v = c.f64();
        if (v) add_number(*row, *col, *ixfe, *v);
        break;
      }
      case kRk: {
        auto row = c.u16(), col = c.u16(), ixfe = c.u16();
        auto v = c.u32();
        if (v) add_rk(*row, *col, *ixfe, *v);
        break;
      }
      case kMulRk: {
        auto row = c.u16(), first = c.u16();
        if (!first || r.fragments[0].size() < 6) break;
        const size_t n = (r.fragments[0].size() - 6) / 6;
        for (size_t i = 0; i < n; ++i) {
          auto ixfe = c.u16();
          auto v = c.u32();
          if (!v) break;
          add_rk(*row, static_cast<uint32_t>(*first + i), *ixfe, *v);
        }
        break;
      }
      case kLabelSst: {
        auto row = c.u16(), col = c.u16(), ixfe = c.u16();
        auto isst = c.u32();
        (void)ixfe;
        if (isst) range.add_shared_string(*row, *col, *isst);
        break;
      }
      case kLabel:
      case kRString: {
        auto row = c.u16(), col = c.u16(), ixfe = c.u16();
        if (!ixfe) break;
        FragmentReader fr(r.fragments, 6);
        if (auto s = fr.unicode_string()) {
          // Rich strings of the RSTRING kind store their runs after the text.
          range.add_text(*row, *col, CellKind::kString, std::move(*s));
        }
        break;
      }
      case kBoolErr: {
        auto row = c.u16(), col = c.u16(), ixfe = c.u16();
        auto value = c.u8(), is_error = c.u8();
        (void)ixfe;
        if (!is_error) break;
        if (*is_error) {
          if (auto e = error_from_biff_code(*value)) range.add_error(*row, *col, *e);
        } else {
          range.add_bool(*row, *col, *value != 0);
        }
        break;
      }
      case kFormula: {
        auto row = c.u16(), col = c.u16(), ixfe = c.u16();
        auto value = c.bytes(8);
        if (!value) break;
        formula_pending = false;
        const auto* v = reinterpret_cast<const unsigned char*>(value->data());
        if (v[6] == 0xFF && v[7] == 0xFF) {
          switch (v[0]) {
            case 0:
              formula_pending = true;
              formula_row = *row;
              formula_col = *col;
              break;
            case 1: range.add_bool(*row, *col, v[2] != 0); break;
            case 2:
              if (auto e = error_from_biff_code(v[2])) range.add_error(*row, *col, *e);
              break;
            case 3: range.add_text(*row, *col, CellKind::kString, std::string()); break;
            default: break;
          }
        } else {
          FieldCursor num(*value);
          add_number(*row, *col, *ixfe, *num.f64());
        }
        break;
      }
      case kString: {
        if (!formula_pending) break;
        formula_pending = false;
        FragmentReader fr(r.fragments);
        if (auto s = fr.unicode_string()) range.add_text(formula_row, formula_col, CellKind::kString, std::move(*s));
        break;
      }
      default: break;
    }
    if (!range.within_caps()) {
      return unexpected(limit_error("sheet " + info.name + " spans too many cells or too much text"));
    }
  }
  range.finish();
  return range;
}

}  // namespace

WorkbookResult<std::unique_ptr<FormatReader>> open_xls(std::string_view bytes) {
  static constexpr std::string_view kSignature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  if (!bytes.starts_with(kSignature)) return std::unique_ptr<FormatReader>();
  auto cf = ole2::CompoundFile::open(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (!cf.ok()) return std::unique_ptr<FormatReader>();
  // The stream names the size preflight looks for, in its order, at the root.
  const ole2::DirectoryEntry* workbook = nullptr;
  for (std::string_view name : {"Workbook", "Book", "WORKBOOK", "BOOK"}) {
    for (const ole2::DirectoryEntry& e : cf->entries()) {
      if (e.type == ole2::EntryType::kStream && e.name == name && e.path.size() == name.size() + 1) {
        workbook = &e;
        break;
      }
    }
    if (workbook) break;
  }
  if (!workbook) return std::unique_ptr<FormatReader>();
  auto stream = cf->read_stream(*workbook);
  if (!stream.ok()) return std::unique_ptr<FormatReader>();

  auto reader = std::make_unique<XlsReader>();
  reader->stream = std::move(stream).value();
  const std::string_view s = reader->stream;
  BiffWalk walk(s, 0);
  BiffRecord r;
  if (!walk.next(r) || r.type != kBof) return std::unique_ptr<FormatReader>();
  {
    FieldCursor c(r.fragments[0]);
    auto version = c.u16();
    if (!version || *version != kBiff8) return std::unique_ptr<FormatReader>();
  }
  std::unordered_map<uint16_t, DateStyle> formats;
  std::vector<uint16_t> xf_formats;
  uint64_t string_total = 0;
  bool eof = false;
  while (!eof && walk.next(r)) {
    FieldCursor c(r.fragments[0]);
    switch (r.type) {
      case kEof: eof = true; break;
      case kFilePass: return std::unique_ptr<FormatReader>();  // encrypted: not readable
      case kDateMode:
        if (auto v = c.u16()) reader->date_1904 = *v == 1;
        break;
      case kFormat: {
        auto id = c.u16();
        FragmentReader fr(r.fragments, 2);
        auto code = fr.unicode_string();
        if (id && code && formats.size() < kMaxCellFormats) formats[*id] = classify_format_code(*code);
        break;
      }
      case kXf: {
        c.u16();
        if (auto fmt = c.u16(); fmt && xf_formats.size() < kMaxCellFormats) xf_formats.push_back(*fmt);
        break;
      }
      case kBoundSheet: {
        auto pos = c.u32();
        auto state = c.u8(), kind = c.u8();
        if (!kind) break;
        FragmentReader fr(r.fragments, 6);
        auto name = fr.unicode_string(/*count16=*/false);
        if (!name) break;
        SheetInfo info;
        info.name = std::move(*name);
        const uint8_t visibility = *state & 3;
        info.visibility = visibility == 1   ? SheetVisibility::kHidden
                          : visibility == 2 ? SheetVisibility::kVeryHidden
                                            : SheetVisibility::kVisible;
        info.kind = *kind == 0   ? SheetKind::kWorksheet
                    : *kind == 1 ? SheetKind::kMacrosheet
                    : *kind == 2 ? SheetKind::kChartsheet
                                 : SheetKind::kOther;
        if (reader->sheets_.size() >= kMaxSheets) return unexpected(limit_error("too many sheets"));
        reader->sheets_.push_back(std::move(info));
        reader->positions.push_back(*pos);
        break;
      }
      case kSst: {
        FragmentReader fr(r.fragments, 4);
        auto unique = fr.u32();
        if (!unique) break;
        for (uint32_t i = 0; i < *unique; ++i) {
          auto text = fr.unicode_string();
          if (!text) break;
          string_total += kStringOverhead + text->size();
          if (string_total > kSheetByteBudget) return unexpected(limit_error("shared strings exceed the byte budget"));
          reader->strings->push_back(std::move(*text));
        }
        break;
      }
      default: break;
    }
  }
  reader->xf_styles.reserve(xf_formats.size());
  for (uint16_t f : xf_formats) {
    auto it = formats.find(f);
    reader->xf_styles.push_back(it != formats.end() ? it->second : builtin_format_style(f));
  }
  return std::unique_ptr<FormatReader>(std::move(reader));
}

}  // namespace vostrel::sheet
