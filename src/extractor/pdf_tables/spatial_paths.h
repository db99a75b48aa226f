#pragma once
// Which of a page's vector paths the table detectors see: rules and
// cell-sized boxes, never page frames or specks.

#include <array>
#include <optional>

#include "pdf_engine/page_paths.h"

namespace vostrel::extractor::pdf_tables {

// A rectangle covering at least 90% of the media box both ways: a page's
// background or border, whose edges are the page's and never a table's.
// `media_box` is (x0, y0, x1, y1), absent when it could not be read; an
// absent or degenerate box makes no path a page frame.
bool frames_page(const vostrel::pdf::PathObject& path, const std::optional<std::array<float, 4>>& media_box);

// Rules and boxes that are no page frame (see `frames_page`).
bool table_path_filter(const vostrel::pdf::PathObject& path, const std::optional<std::array<float, 4>>& media_box);

}  // namespace vostrel::extractor::pdf_tables
