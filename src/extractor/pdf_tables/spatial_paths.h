#pragma once
// Which of a page's vector paths the spatial table detector sees: rules and
// cell-sized boxes, never page frames or specks.

#include <array>
#include <optional>

#include "pdf_engine/page_paths.h"

namespace vostrel::extractor::pdf_tables {

// `media_box` is (x0, y0, x1, y1), absent when it could not be read; an
// absent or degenerate box drops no path as a page frame.
bool table_path_filter(const vostrel::pdf::PathObject& path, const std::optional<std::array<float, 4>>& media_box);

}  // namespace vostrel::extractor::pdf_tables
