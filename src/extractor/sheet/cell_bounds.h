#pragma once
// The bounding box of the cell positions a size estimate has met.

#include <algorithm>
#include <cstdint>

namespace vostrel::sheet {

struct CellBounds {
  bool any = false;
  uint64_t min_row = 0, max_row = 0, min_col = 0, max_col = 0;
  void add(uint64_t row, uint64_t col) {
    if (!any) {
      any = true;
      min_row = max_row = row;
      min_col = max_col = col;
      return;
    }
    min_row = std::min(min_row, row);
    max_row = std::max(max_row, row);
    min_col = std::min(min_col, col);
    max_col = std::max(max_col, col);
  }
  bool same(const CellBounds& o) const {
    return any == o.any && min_row == o.min_row && max_row == o.max_row && min_col == o.min_col && max_col == o.max_col;
  }
};

}  // namespace vostrel::sheet
