#pragma once
// The fixed limits of the spreadsheet back-end. They are built in and do not
// follow the configurable per-document limits.

#include <cstdint>

namespace vostrel::sheet {

// Bytes the rendered texts of one workbook may hold together, and the
// expansion budget of the preflights: 256 MiB, the default expansion limit
// of a document. Equal passes; one byte more fails.
inline constexpr uint64_t kSheetByteBudget = uint64_t{1} << 28;
// Cells a worksheet's bounding box may span: 2^23. A box of that many cells
// already prices at 256 MiB at 32 bytes a cell, the cost of a cell slot in
// the reader's range.
inline constexpr uint64_t kMaxSheetArea = uint64_t{1} << 23;
// Text bytes one sheet's range may show, every cell's text counted where it
// stands (a shared or repeated text once per cell): half the byte budget.
// Each such text is rendered once in the plain text and at least once in
// the Markdown, so a sheet past this could not be rendered within the budget
// anyway; the reader stops there instead of building the texts first.
inline constexpr uint64_t kMaxSheetTextBytes = kSheetByteBudget / 2;
// Shared strings a part may declare: the largest count whose 24-byte
// per-string overhead stays within the byte budget.
inline constexpr uint64_t kMaxDeclaredStrings = 11'184'810;
// What a shared string costs beyond its bytes, in the preflight's and the
// reader's accounting alike.
inline constexpr uint64_t kStringOverhead = 24;

// The grid of the largest sheets the formats allow.
inline constexpr uint64_t kMaxRows = 1'048'576;
inline constexpr uint64_t kMaxColumns = 16'384;
// Sheets one workbook may list: far above the few thousand any application
// writes, low enough that a hostile list stays small.
inline constexpr uint64_t kMaxSheets = 65'536;
// Cell formats (and number formats) kept per workbook; later ones read as
// plain numbers. Applications cap unique cell formats near 64,000.
inline constexpr uint64_t kMaxCellFormats = uint64_t{1} << 20;

}  // namespace vostrel::sheet
