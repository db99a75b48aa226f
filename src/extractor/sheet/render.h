#pragma once
// Sheet rendering: cell values become text, a sheet's range becomes rows of
// the plain text and a heading plus a pipe table of the Markdown text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "document/document.h"
#include "extractor/sheet/cells.h"
#include "extractor/sheet/sheet_limits.h"

namespace vostrel::sheet {

// A date-time without time zone, to the millisecond.
struct CivilDateTime {
  int64_t year = 0;
  unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// The date of a serial day number: +1462 days in the 1904 system, +1 below
// serial 60 (the 1900 system's fictitious 29 February), milliseconds rounded
// half away from zero (a NaN serial gives 0), counted from 1899-12-30. None
// outside the representable range, years 0 to 9999: the four-digit years of
// the "%Y-%m-%d %H:%M:%S" form.
std::optional<CivilDateTime> date_from_serial(double serial, bool date_1904);

// Appends "%Y-%m-%d %H:%M:%S" of `when` (milliseconds dropped).
void append_date_time(std::string& out, const CivilDateTime& when);

// The shortest decimal text that reads back as `x`, in positional notation
// without an exponent ("0.00000025", "10000000000000000"); "NaN", "inf",
// "-inf" for the non-finite values.
void append_shortest_float(std::string& out, double x);

// The text of one cell value, appended to `out`. Never fails.
void append_cell_text(std::string& out, const CellValue& value);
std::string cell_text(const CellValue& value);

// Appends the sheet's rows to `plain` and its heading and pipe table to
// `markdown`. `range` must hold at least one cell. Fails with
// SizeLimitExceeded when the two texts pass kSheetByteBudget after a row;
// the texts are then incomplete and the caller drops them.
DocResult<void> render_sheet(std::string_view sheet_name, const CellRange& range, std::string& plain,
                             std::string& markdown);

// Bytes render_sheet appends after its last budget check: the separator row
// of a one-row range, none otherwise.
uint64_t bytes_after_last_check(const CellRange& range);

}  // namespace vostrel::sheet
