#pragma once
// The column questions one step at a time: the gutter strategies that
// find_column_gutter tries in turn, and the tests behind
// detect_text_columns. Page text assembly calls the strategies one by one;
// the inspection tool shows each answer.

#include <cstddef>
#include <optional>
#include <vector>

#include "pdf_engine/text_span.h"

namespace vostrel::pdf::layout {

using Region = std::vector<std::size_t>;

std::optional<float> find_gutter_by_gap_histogram(const std::vector<TextSpan>& spans);
std::optional<float> find_gutter_by_projection(const std::vector<TextSpan>& spans);
std::optional<float> find_gutter_by_projection_relaxed(const std::vector<TextSpan>& spans);
// The row-interval fallback of find_column_gutter.
std::optional<float> find_gutter_by_row_intervals(const std::vector<TextSpan>& spans);
// Measurable spans with centre < x (left_side) or not (a NaN centre is
// right), in list order.
Region spans_on_side_of(const std::vector<TextSpan>& spans, float x, bool left_side);
bool gutter_rows_balanced(const std::vector<TextSpan>& spans, float gutter);

bool detect_columns_by_line_gaps(const std::vector<TextSpan>& spans, float median);
float dominant_font_size(const std::vector<TextSpan>& spans);
// The column tests one by one, for the inspection tool; detect_text_columns
// is the first of them that answers yes. The centre-peak test ends in the
// line-gap test.
bool columns_by_narrow_boxes(const std::vector<TextSpan>& spans);
bool columns_by_line_starts(const std::vector<TextSpan>& spans);
bool columns_by_centre_peaks(const std::vector<TextSpan>& spans);

// Spans whose centre is below `bound` and within 5000 units of
// `reference`; a NaN centre never counts.
std::size_t count_spans_left_of(const std::vector<TextSpan>& spans, float reference, float bound);

}  // namespace vostrel::pdf::layout
