/*
 * Stores the cells of a sheet as small fixed-size entries and turns them back into values. The
 * adders feed push, which widens the bounding box and notes whether positions still arrive in
 * strictly rising order; texts go to the pool or stay in the shared table, with the entry holding
 * an index. Once filling is done, finish sorts and removes duplicates, and only then can read_row
 * and row_values find a row's entries, which value_of converts.
 */
#include "extractor/sheet/cells.h"

#include <algorithm>
#include <array>
#include <utility>

#include "util/checked_math.h"

namespace vostrel::sheet {

std::optional<CellError> error_from_literal(std::string_view literal) {
  static constexpr std::array<std::pair<std::string_view, CellError>, 8> kLiterals = {{
      {"#DIV/0!", CellError::kDiv0},
      {"#N/A", CellError::kNA},
      {"#NAME?", CellError::kName},
      {"#NULL!", CellError::kNull},
      {"#NUM!", CellError::kNum},
      {"#REF!", CellError::kRef},
      {"#VALUE!", CellError::kValue},
      {"#GETTING_DATA", CellError::kGettingData},
  }};
  // The match is exact, case and spaces included, so a caller has to trim the text first.
  for (const auto& [text, kind] : kLiterals) {
    if (literal == text) return kind;
  }
  return std::nullopt;
}

std::optional<CellError> error_from_biff_code(uint8_t code) {
  switch (code) {
    case 0x00: return CellError::kNull;
    case 0x07: return CellError::kDiv0;
    case 0x0F: return CellError::kValue;
    case 0x17: return CellError::kRef;
    case 0x1D: return CellError::kName;
    case 0x24: return CellError::kNum;
    case 0x2A: return CellError::kNA;
    case 0x2B: return CellError::kGettingData;
    default: return std::nullopt;
  }
}

void CellRange::push(const Stored& cell) {
  if (cells_.empty()) {
    first_row_ = last_row_ = cell.row;
    first_col_ = last_col_ = cell.col;
  } else {
    const Stored& prev = cells_.back();
    // An equal position also counts as out of order, because finish drops duplicates only when it
    // does not return early.
    if (cell.row < prev.row || (cell.row == prev.row && cell.col <= prev.col)) sorted_ = false;
    first_row_ = std::min(first_row_, cell.row);
    last_row_ = std::max(last_row_, cell.row);
    first_col_ = std::min(first_col_, cell.col);
    last_col_ = std::max(last_col_, cell.col);
  }
  cells_.push_back(cell);
}

void CellRange::add_number(uint32_t row, uint32_t col, double value) {
  Stored c{row, col, CellKind::kFloat, 0, 0, {}};
  c.number = value;
  push(c);
}

void CellRange::add_integer(uint32_t row, uint32_t col, int64_t value) {
  Stored c{row, col, CellKind::kInt, 0, 0, {}};
  c.integer = value;
  push(c);
}

void CellRange::add_date(uint32_t row, uint32_t col, double serial, bool date_1904, bool is_duration) {
  Stored c{row, col, CellKind::kDate,
           static_cast<uint8_t>((date_1904 ? kFlag1904 : 0) | (is_duration ? kFlagDuration : 0)), 0, {}};
  c.number = serial;
  push(c);
}

void CellRange::add_bool(uint32_t row, uint32_t col, bool value) {
  Stored c{row, col, CellKind::kBool, static_cast<uint8_t>(value ? kFlagTrue : 0), 0, {}};
  c.integer = 0;
  push(c);
}

void CellRange::add_error(uint32_t row, uint32_t col, CellError error) {
  Stored c{row, col, CellKind::kError, 0, 0, {}};
  c.integer = static_cast<int64_t>(error);
  push(c);
}

void CellRange::add_text(uint32_t row, uint32_t col, CellKind kind, std::string text) {
  pool_.push_back(std::move(text));
  add_pooled_text(row, col, kind, last_text_index());
}

void CellRange::add_pooled_text(uint32_t row, uint32_t col, CellKind kind, uint32_t index) {
  // index must refer to a text already in the pool, as it is used to look up the length here.
  text_bytes_ = saturating_add(text_bytes_, pool_[index].size());
  Stored c{row, col, kind, 0, index, {}};
  c.integer = 0;
  push(c);
}

void CellRange::add_shared_string(uint32_t row, uint32_t col, uint32_t index) {
  // Returning before push also keeps the position out of the bounding box.
  if (!shared_ || index >= shared_->size()) return;
  text_bytes_ = saturating_add(text_bytes_, (*shared_)[index].size());
  Stored c{row, col, CellKind::kString, kFlagShared, index, {}};
  c.integer = 0;
  push(c);
}

void CellRange::finish() {
  if (sorted_) return;
  // Stable, so that among equal positions the value added last comes last.
  std::stable_sort(cells_.begin(), cells_.end(), [](const Stored& a, const Stored& b) {
    return a.row != b.row ? a.row < b.row : a.col < b.col;
  });
  // Compacts in place: out counts the entries kept, and an entry at the same position as the last
  // kept one overwrites it. Sorted (1,1)=7, (2,1)=5, (2,1)=9 becomes (1,1)=7, (2,1)=9. No position
  // disappears, so the bounding box stays right.
  size_t out = 0;
  for (size_t i = 0; i < cells_.size(); ++i) {
    if (out > 0 && cells_[out - 1].row == cells_[i].row && cells_[out - 1].col == cells_[i].col) {
      cells_[out - 1] = cells_[i];
    } else {
      cells_[out++] = cells_[i];
    }
  }
  cells_.resize(out);
  sorted_ = true;
}

CellValue CellRange::value_of(const Stored& cell) const {
  CellValue v;
  v.kind = cell.kind;
  switch (cell.kind) {
    case CellKind::kInt: v.integer = cell.integer; break;
    case CellKind::kFloat: v.number = cell.number; break;
    case CellKind::kDate:
      v.number = cell.number;
      v.date_1904 = (cell.flags & kFlag1904) != 0;
      v.is_duration = (cell.flags & kFlagDuration) != 0;
      break;
    case CellKind::kBool: v.boolean = (cell.flags & kFlagTrue) != 0; break;
    case CellKind::kError: v.error = static_cast<CellError>(cell.integer); break;
    case CellKind::kString:
    case CellKind::kIsoDate:
    case CellKind::kIsoDuration:
      // The view points into a string owned by the table or the pool. Adding more texts may
      // reallocate the pool, so values should be taken only after the range is filled.
      v.text = (cell.flags & kFlagShared) ? std::string_view((*shared_)[cell.text]) : std::string_view(pool_[cell.text]);
      break;
    case CellKind::kEmpty: break;
  }
  return v;
}

void CellRange::read_row(uint64_t row, std::vector<CellValue>& out) const {
  out.assign(width(), CellValue{});
  if (cells_.empty()) return;
  const uint64_t absolute = uint64_t{first_row_} + row;
  // The binary search relies on the order finish establishes; for an absent row it lands on a
  // later row's cell or the end, and out keeps its empty values.
  auto it = std::lower_bound(cells_.begin(), cells_.end(), absolute,
                             [](const Stored& c, uint64_t r) { return c.row < r; });
  for (; it != cells_.end() && it->row == absolute; ++it) out[it->col - first_col_] = value_of(*it);
}

size_t CellRange::row_values(uint64_t row, size_t cursor, std::vector<std::pair<uint32_t, CellValue>>& out) const {
  out.clear();
  const uint64_t absolute = uint64_t{first_row_} + row;
  while (cursor < cells_.size() && cells_[cursor].row < absolute) ++cursor;
  // Stops on the first cell of a later row, so a whole pass visits the entries once; a row without
  // cells leaves out empty.
  for (; cursor < cells_.size() && cells_[cursor].row == absolute; ++cursor) {
    out.emplace_back(cells_[cursor].col - first_col_, value_of(cells_[cursor]));
  }
  return cursor;
}

}  // namespace vostrel::sheet
