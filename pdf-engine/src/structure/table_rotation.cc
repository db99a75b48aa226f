/*
 * Turns a table whose text mostly runs sideways or upside down into one that reads upright, by
 * rearranging its cells. Spans vote by their rotation, rounded to a quarter turn, and a turn needs
 * more than half of all votes; otherwise the table comes back unchanged.
 */
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "pdf_engine/float_util.h"
#include "pdf_engine/span_grid.h"

namespace vostrel::pdf {
namespace {

// A span this close to a right angle counts for it.
constexpr float kRightAngleTolerance = 0.5f;

std::size_t quarter_of(float rotation) {
  if (std::isnan(rotation)) return 0;
  float r = std::fmod(rotation, 360.0f);
  if (r < 0) r += 360.0f;
  const std::int64_t k = saturating_round<std::int64_t>(r / 90.0f);
  // 359.8 rounds to k = 4 and wraps to 0, while 45 is near no right angle and counts as upright.
  // The negated test also sends NaN, which fmod gives for infinity, to 0.
  if (!(std::fabs(r - 90.0f * static_cast<float>(k)) < kRightAngleTolerance)) return 0;
  return static_cast<std::size_t>(k % 4);
}

}  // namespace

PdfTable normalize_table_rotation(PdfTable table) {
  std::array<std::uint64_t, 4> counts{};
  for (const PdfTableRow& row : table.rows)
    for (const PdfTableCell& cell : row.cells)
      for (const TextSpan& s : cell.spans) ++counts[quarter_of(s.rotation)];
  const std::uint64_t total = counts[0] + counts[1] + counts[2] + counts[3];
  std::size_t dominant = 0;
  if (counts[1] > counts[0]) dominant = 1;
  if (counts[2] > counts[0] && counts[2] > counts[1]) dominant = 2;
  if (counts[3] > counts[0] && counts[3] > counts[1] && counts[3] > counts[2]) dominant = 3;
  if (total == 0 || dominant == 0 || 2 * counts[dominant] <= total) return table;
  if (table.rows.empty() || table.rows[0].cells.empty()) {
    table.column_count = 0;
    return table;
  }
  const std::size_t n = table.rows.size(), m = table.rows[0].cells.size();
  // The index arithmetic below needs a full n by m grid, so a ragged table is left as it is.
  for (const PdfTableRow& row : table.rows)
    if (row.cells.size() != m) return table;
  const bool swapped = dominant != 2;
  const std::size_t new_rows = swapped ? m : n, new_cols = swapped ? n : m;
  std::vector<PdfTableRow> rows(new_rows);
  for (std::size_t i = 0; i < new_rows; ++i) {
    for (std::size_t j = 0; j < new_cols; ++j) {
      // For 2 rows of 3 cells, quarter 1 makes the first new row from the first column read bottom
      // to top, quarter 3 from the last column read top to bottom.
      const auto& old = dominant == 1   ? table.rows[n - 1 - j].cells[i]
                        : dominant == 2 ? table.rows[n - 1 - i].cells[m - 1 - j]
                                        : table.rows[j].cells[m - 1 - i];
      rows[i].cells.push_back(old);
    }
  }
  PdfTable out;
  out.rows = std::move(rows);
  out.column_count = new_cols;
  out.bbox = table.bbox;
  out.has_header = table.has_header;
  return out;
}

}  // namespace vostrel::pdf
