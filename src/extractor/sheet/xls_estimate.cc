// The XLS workbook size estimate: one pass over the BIFF8 globals (shared
// string sizes, sheet positions) and one per distinct sheet position, read
// from record headers, cell positions and string lengths only.

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "extractor/sheet/cell_bounds.h"
#include "extractor/sheet/preflight.h"
#include "extractor/sheet/preflight_io.h"
#include "util/bytes.h"
#include "util/checked_math.h"

namespace vostrel::sheet {
namespace {

constexpr uint16_t kFormula = 0x0006, kEof = 0x000A, kFilePass = 0x002F, kContinue = 0x003C, kBoundSheet = 0x0085,
                   kMulRk = 0x00BD, kRString = 0x00D6, kSst = 0x00FC, kLabelSst = 0x00FD, kDimension = 0x0200,
                   kNumber = 0x0203, kLabel = 0x0204, kBoolErr = 0x0205, kString = 0x0207, kRk = 0x027E;

// A record and the CONTINUE records that directly follow it.
struct Record {
  uint16_t type = 0;
  std::string_view data;
  std::vector<std::string_view> continues;
  uint64_t bytes = 0;  // headers and data of the record and its CONTINUEs
};

class RecordWalk {
 public:
  RecordWalk(std::string_view stream, uint64_t pos) : s_(stream), pos_(pos) {}
  // False at the end of the stream or at a truncated record or CONTINUE.
  bool next(Record& r) {
    // The position is compared first because the subtraction is unsigned and would wrap for a
    // start past the end.
    if (pos_ > s_.size() || s_.size() - pos_ < 4) return false;
    const uint16_t type = *le16(s_, pos_);
    const uint16_t size = *le16(s_, pos_ + 2);
    if (size > s_.size() - pos_ - 4) return false;
    r.type = type;
    r.data = s_.substr(pos_ + 4, size);
    r.bytes = 4 + uint64_t{size};
    r.continues.clear();
    pos_ += 4 + uint64_t{size};
    // Five bytes are needed, so an empty CONTINUE that ends the stream is not attached here; the
    // next call returns it as a record of its own.
    while (s_.size() - pos_ >= 5 && *le16(s_, pos_) == kContinue) {
      const uint16_t more = *le16(s_, pos_ + 2);
      // The record before a truncated CONTINUE is lost with it: `r` is already partly filled, but
      // callers may use it only after true.
      if (more > s_.size() - pos_ - 4) return false;
      r.continues.push_back(s_.substr(pos_ + 4, more));
      r.bytes += 4 + uint64_t{more};
      pos_ += 4 + uint64_t{more};
    }
    return true;
  }

 private:
  std::string_view s_;
  uint64_t pos_;
};

// Reads the SST's string lengths across its fragments.
class FragmentCursor {
 public:
  explicit FragmentCursor(std::vector<std::string_view> fragments) : f_(std::move(fragments)) {}
  bool done() const { return i_ >= f_.size(); }
  // Valid only while a current fragment exists, that is, after settle() has returned true.
  size_t left() const { return f_[i_].size() - pos_; }
  // Moves past fully read fragments; false when none is left.
  bool settle() {
    while (i_ < f_.size() && pos_ >= f_[i_].size()) {
      ++i_;
      pos_ = 0;
    }
    return i_ < f_.size();
  }
  // The three readers do not check bounds or cross into the next fragment, so the caller compares
  // left() with the bytes it needs first.
  uint8_t u8() { return static_cast<uint8_t>(f_[i_][pos_++]); }
  uint16_t u16() {
    const uint16_t v = *le16(f_[i_], pos_);
    pos_ += 2;
    return v;
  }
  uint32_t u32() {
    const uint32_t v = *le32(f_[i_], pos_);
    pos_ += 4;
    return v;
  }
  // Skips `chars` characters; a fragment boundary inside them brings a new
  // flags byte that sets the width of what follows. False when the
  // fragments run out.
  bool skip_chars(uint64_t chars, bool wide) {
    // For example, 10 wide characters with 6 bytes left take 3 here; if the next fragment's flags
    // byte is 0, the other 7 take one byte each.
    while (chars > 0) {
      if (pos_ >= f_[i_].size()) {
        ++i_;
        pos_ = 0;
        if (i_ >= f_.size()) return false;
        // An empty fragment has no flags byte to read; the next turn steps past it and the width
        // stays as it was.
        if (f_[i_].empty()) continue;
        wide = (u8() & 1) != 0;
        continue;
      }
      const uint64_t width = wide ? 2 : 1;
      const uint64_t fit = (f_[i_].size() - pos_) / width;
      if (fit == 0) {
        pos_ = f_[i_].size();  // half a character: the rest belongs to the next fragment
        continue;
      }
      const uint64_t take = std::min(chars, fit);
      pos_ += static_cast<size_t>(take * width);
      chars -= take;
    }
    return true;
  }
  // Unlike characters, these bytes continue across a fragment boundary without a new flags byte,
  // so every byte counts towards `n`.
  bool skip_bytes(uint64_t n) {
    while (n > 0) {
      if (pos_ >= f_[i_].size()) {
        ++i_;
        pos_ = 0;
        if (i_ >= f_.size()) return false;
        continue;
      }
      const uint64_t take = std::min<uint64_t>(n, f_[i_].size() - pos_);
      pos_ += static_cast<size_t>(take);
      n -= take;
    }
    return true;
  }

 private:
  std::vector<std::string_view> f_;
  size_t i_ = 0;
  size_t pos_ = 0;
};

// False when the shared-string total passes the budget.
bool walk_sst(const Record& r, uint64_t& total, std::vector<uint32_t>& sizes) {
  // substr(8) throws on a shorter record. Exactly eight bytes leave an empty first fragment, which
  // settle() steps over to reach the CONTINUEs.
  if (r.data.size() <= 7) return true;
  std::vector<std::string_view> fragments;
  fragments.push_back(r.data.substr(8));
  for (std::string_view c : r.continues) fragments.push_back(c);
  FragmentCursor cur(std::move(fragments));
  for (;;) {
    if (!cur.settle()) return true;
    // A string header cut short ends the walk without failing; the strings counted up to there
    // keep their place in the total and in `sizes`.
    if (cur.left() < 3) return true;
    const uint16_t cch = cur.u16();
    const uint8_t flags = cur.u8();
    uint64_t runs = 0, ext = 0;
    if (flags & 0x08) {
      if (cur.left() < 2) return true;
      runs = cur.u16();
    }
    if (flags & 0x04) {
      if (cur.left() < 4) return true;
      ext = cur.u32();
    }
    // Three bytes is the most one UTF-16 unit takes in UTF-8, so 100 characters count 24 + 300 =
    // 324 bytes. The fixed 24 also bounds `sizes`: even empty strings reach the budget after about
    // 11 million entries.
    total = saturating_add(total, 24 + 3 * uint64_t{cch});
    if (total > kSheetByteBudget) return false;
    // Pushed before the characters are skipped, so position in `sizes` equals the string's index
    // in the table even when its text is cut off.
    sizes.push_back(3 * uint32_t{cch});
    if (!cur.skip_chars(cch, (flags & 0x01) != 0)) return true;
    if (!cur.skip_bytes(4 * runs + ext)) return true;
  }
}

struct CellBox : CellBounds {
  // The bounds are inclusive, hence the + 1: a single cell has area 1. Without `any`, a box with
  // no cells would be priced as if it had some.
  uint64_t area() const { return any ? (max_row - min_row + 1) * (max_col - min_col + 1) : 0; }
};

// `grid_bytes` is already part of `estimate`; it is kept separately because the largest one is
// added once more in the final sum.
struct SheetEstimate {
  uint64_t estimate = 0;
  uint64_t grid_bytes = 0;
  uint64_t record_bytes = 0;
};

// The declared cell count of one DIMENSION record.
uint64_t dimension_count(std::string_view d) {
  uint64_t first_row, row_after, first_col, col_after;
  // The payload size selects the layout: 14 bytes hold 32-bit rows, 10 bytes 16-bit rows. Any
  // other size gives 0, which cannot raise the maximum the caller keeps.
  if (d.size() == 14) {
    first_row = *le32(d, 0);
    row_after = *le32(d, 4);
    first_col = *le16(d, 8);
    col_after = *le16(d, 10);
  } else if (d.size() == 10) {
    first_row = *le16(d, 0);
    row_after = *le16(d, 2);
    first_col = *le16(d, 4);
    col_after = *le16(d, 6);
  } else {
    return 0;
  }
  // Columns 2 to 5 (end exclusive) give 3. A first column of 256 or more, or past the end, is
  // ignored and the end alone counts, which also keeps the subtraction from wrapping.
  const uint64_t columns = (first_col <= col_after && first_col < 256) ? col_after - first_col : col_after;
  // An inverted row span is a damaged hint, not a huge sheet: it counts nothing.
  const uint64_t rows = row_after >= first_row ? row_after - first_row : 0;
  // A zero end counts as one cell, whatever the spans above gave.
  if (col_after == 0 || row_after == 0) return 1;
  return saturating_mul(rows, columns);
}

SheetEstimate walk_sheet(std::string_view stream, uint64_t pos, const std::vector<uint32_t>& sst_sizes) {
  RecordWalk walk(stream, pos);
  Record r;
  uint64_t record_bytes = 0, cells = 0, formulas = 0, dimension = 0, string_bytes = 0;
  CellBox box, formula_box;
  uint64_t formula_row = 0, formula_col = 0;
  auto cell = [&](uint64_t row, uint64_t col) {
    box.add(row, col);
    ++cells;
  };
  while (walk.next(r)) {
    // Added before the kEof test, so the closing record is counted as well.
    record_bytes = saturating_add(record_bytes, r.bytes);
    const std::string_view d = r.data;
    if (r.type == kEof) break;
    switch (r.type) {
      case kFormula:
        if (d.size() >= 4) {
          formula_row = *le16(d, 0);
          formula_col = *le16(d, 2);
          cell(formula_row, formula_col);
          ++formulas;
          formula_box.add(formula_row, formula_col);
        }
        break;
      case kMulRk:
        if (d.size() >= 12) {
          // Six bytes frame the record (row, first column, last column) and each cell takes six:
          // 18 bytes give n = 2, at columns first and first + 1. The size check ensures n is at
          // least 1, so first + n - 1 cannot fall below first.
          const uint64_t n = (d.size() - 6) / 6;
          const uint64_t row = *le16(d, 0), first = *le16(d, 2);
          box.add(row, first);
          box.add(row, first + n - 1);
          cells += n;
        }
        break;
      case kLabelSst:
        if (d.size() >= 4) cell(*le16(d, 0), *le16(d, 2));
        if (d.size() >= 10) {
          const uint32_t index = *le32(d, 6);
          // A text is charged for each cell that shows it, so one 300-byte string in 1,000 cells
          // adds 300,000. An index outside the table adds nothing, but its cell still counts.
          if (index < sst_sizes.size())
            string_bytes = saturating_add(string_bytes, sst_sizes[index]);
        }
        break;
      case kRString:
      case kNumber:
      case kLabel:
      case kBoolErr:
      case kRk:
        if (d.size() >= 4) cell(*le16(d, 0), *le16(d, 2));
        break;
      // This record carries no position, so it goes to the last formula's cell: the count grows,
      // the box does not. Before any formula that is row 0, column 0.
      case kString: cell(formula_row, formula_col); break;
      case kDimension: dimension = std::max(dimension, dimension_count(d)); break;
      default: break;
    }
  }
  SheetEstimate out;
  // The whole bounding box is priced, gaps included: two cells at (0, 0) and (999, 9) span 10,000
  // slots, or 320,000 bytes.
  const uint64_t grid = saturating_mul(box.area(), 32);
  out.grid_bytes = saturating_add(grid, string_bytes);
  const uint64_t formula_grid = saturating_mul(formula_box.area(), 24);
  // The larger of found and declared cells is used, so neither an understated DIMENSION nor a
  // sparse sheet lowers the price. A full 10 by 10 block of numbers with no larger DIMENSION costs
  // 100 * 40 + 100 * 32 = 7,200.
  out.estimate = saturating_add(
      saturating_add(saturating_mul(std::max(cells, dimension), 40), saturating_mul(formulas, 32)),
      saturating_add(out.grid_bytes, formula_grid));
  out.record_bytes = record_bytes;
  return out;
}

}  // namespace

DocResult<void> estimate_xls_workbook(std::string_view stream) {
  auto too_large = [] { return doc_error(DocumentError::Kind::kSizeLimitExceeded); };
  std::vector<uint64_t> positions;
  std::vector<uint32_t> sst_sizes;
  uint64_t sst_total = 0;
  {
    // The globals are read to their end before any sheet, because pricing a shared-string cell
    // needs the finished size list.
    RecordWalk walk(stream, 0);
    Record r;
    while (walk.next(r)) {
      if (r.type == kEof) break;
      // The records after FILEPASS are encrypted: their numbers are noise,
      // and the reader refuses encrypted workbooks unread.
      if (r.type == kFilePass) return {};
      if (r.type == kBoundSheet && r.data.size() >= 4) {
        positions.push_back(*le32(r.data, 0));
      } else if (r.type == kSst) {
        if (!walk_sst(r, sst_total, sst_sizes)) return too_large();
      }
    }
  }

  // Sheets lying side by side cannot pass the stream's length together; only repeated or
  // overlapping ones can. A sheet filling 90% of the stream passes when listed twice (1.8) and
  // fails when listed three times (2.7).
  const uint64_t record_limit = saturating_mul(stream.size(), 2);
  uint64_t record_total = 0, estimate_sum = 0, largest_grid = 0;
  std::unordered_map<uint64_t, SheetEstimate> cache;
  for (uint64_t pos : positions) {
    if (pos > stream.size()) continue;
    auto it = cache.find(pos);
    // A position listed again is not walked again, but its bytes and estimate are still added
    // below for each listing.
    if (it == cache.end()) it = cache.emplace(pos, walk_sheet(stream, pos, sst_sizes)).first;
    const SheetEstimate& e = it->second;
    record_total = saturating_add(record_total, e.record_bytes);
    if (record_total > record_limit) return too_large();
    estimate_sum = saturating_add(estimate_sum, e.estimate);
    largest_grid = std::max(largest_grid, e.grid_bytes);
  }
  // Equal to the budget passes. Two sheets of 100 MiB each, the larger grid being 60 MiB, come to
  // 260 MiB and fail even without shared strings.
  if (saturating_add(saturating_add(estimate_sum, largest_grid), sst_total) > kSheetByteBudget)
    return too_large();
  return {};
}

}  // namespace vostrel::sheet
