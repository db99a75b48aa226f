#pragma once
// Cell values and cell ranges as the spreadsheet reader hands them out, the
// same for XLS, XLSX, XLSB and ODS workbooks.
//
// A range is the bounding box of the cells that hold a value. It keeps only
// those cells (sorted by row, then column) and fills the gaps with empty
// values when a row is read, so a sparse sheet costs what it holds, not its
// area. Texts stay in the workbook's shared-string table or the range's own
// pool; values hand out views into them.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extractor/sheet/sheet_limits.h"
#include "util/checked_math.h"

namespace vostrel::sheet {

enum class CellKind : uint8_t {
  kEmpty,
  kInt,
  kFloat,
  kString,
  kBool,
  kDate,         // a serial day number with the workbook's date system
  kIsoDate,      // ISO 8601 date or date-time text (ODS, XLSX "d" cells)
  kIsoDuration,  // ISO 8601 duration text (ODS)
  kError,
};

enum class CellError : uint8_t { kDiv0, kNA, kName, kNull, kNum, kRef, kValue, kGettingData };

// One cell. Texts are borrowed from the range (or table) that made the value.
struct CellValue {
  CellKind kind = CellKind::kEmpty;
  bool date_1904 = false;    // kDate: the workbook counts days from 1904
  bool is_duration = false;  // kDate: the number format shows elapsed time
  bool boolean = false;
  CellError error = CellError::kDiv0;
  int64_t integer = 0;
  double number = 0;  // kFloat and the serial of kDate
  std::string_view text;
};

// The error kind of a spreadsheet error literal ("#DIV/0!", "#N/A", ...);
// none for any other text.
std::optional<CellError> error_from_literal(std::string_view literal);
// The error kind of a BIFF error code (0x07 = #DIV/0! ...); none for others.
std::optional<CellError> error_from_biff_code(uint8_t code);

// Built by a format reader, then read row by row by the renderer.
class CellRange {
 public:
  CellRange() = default;
  // `shared` is the workbook's shared-string table, kept alive with the range.
  explicit CellRange(std::shared_ptr<const std::vector<std::string>> shared) : shared_(std::move(shared)) {}

  bool empty() const { return cells_.empty(); }
  uint32_t first_row() const { return first_row_; }
  uint32_t first_column() const { return first_col_; }
  uint32_t last_row() const { return last_row_; }
  uint32_t last_column() const { return last_col_; }
  uint64_t width() const { return empty() ? 0 : uint64_t{last_col_} - first_col_ + 1; }
  uint64_t height() const { return empty() ? 0 : uint64_t{last_row_} - first_row_ + 1; }
  // width × height (saturating), 0 for an empty range.
  uint64_t area() const { return saturating_mul(width(), height()); }
  size_t stored_cells() const { return cells_.size(); }
  // Bytes of the texts the stored cells show, a shared or pooled text once
  // per cell that refers to it (saturating). A value later replaced at the
  // same position still counts: its text is held all the same.
  uint64_t text_bytes() const { return text_bytes_; }
  // Whether the range keeps within the reader's caps: an area of at most
  // kMaxSheetArea cells and at most kMaxSheetTextBytes of text.
  bool within_caps() const { return area() <= kMaxSheetArea && text_bytes_ <= kMaxSheetTextBytes; }

  // Adders for the readers. A value of kind kEmpty is not stored; a later
  // value at a position replaces an earlier one once `finish` has run.
  void add_number(uint32_t row, uint32_t col, double value);
  void add_integer(uint32_t row, uint32_t col, int64_t value);
  void add_date(uint32_t row, uint32_t col, double serial, bool date_1904, bool is_duration);
  void add_bool(uint32_t row, uint32_t col, bool value);
  void add_error(uint32_t row, uint32_t col, CellError error);
  // A text kept in the range's own pool (kString, kIsoDate, kIsoDuration).
  void add_text(uint32_t row, uint32_t col, CellKind kind, std::string text);
  // The same text again at another position, without a copy: the pool index
  // that `add_text` gave (returned by `last_text_index`).
  void add_pooled_text(uint32_t row, uint32_t col, CellKind kind, uint32_t index);
  uint32_t last_text_index() const { return static_cast<uint32_t>(pool_.size() - 1); }
  // Entry `index` of the shared-string table; an index outside the table
  // stores nothing.
  void add_shared_string(uint32_t row, uint32_t col, uint32_t index);

  // Sorts the cells and drops all but the last value at each position. Must
  // run before rows are read.
  void finish();

  // Fills `out` with the row's `width()` values, empty ones included.
  // `row` counts from first_row(); requires finish().
  void read_row(uint64_t row, std::vector<CellValue>& out) const;

  // Sequential reading for the renderer: replaces `out` with the stored
  // values of `row` (counted from first_row()) in column order, each with
  // its column counted from first_column(), and returns the cursor for the
  // next row. Rows must come in increasing order, starting with cursor 0.
  // A wide sparse row costs what it holds, not its width.
  size_t row_values(uint64_t row, size_t cursor, std::vector<std::pair<uint32_t, CellValue>>& out) const;

 private:
  struct Stored {
    uint32_t row;
    uint32_t col;
    CellKind kind;
    uint8_t flags;
    uint32_t text;  // pool or shared-table index
    union {
      int64_t integer;
      double number;
    };
  };
  static constexpr uint8_t kFlag1904 = 1, kFlagDuration = 2, kFlagShared = 4, kFlagTrue = 8;

  void push(const Stored& cell);
  CellValue value_of(const Stored& cell) const;

  std::shared_ptr<const std::vector<std::string>> shared_;
  std::vector<std::string> pool_;
  std::vector<Stored> cells_;
  uint32_t first_row_ = 0, first_col_ = 0, last_row_ = 0, last_col_ = 0;
  uint64_t text_bytes_ = 0;
  bool sorted_ = true;
};

}  // namespace vostrel::sheet
