#pragma once
// Joining a page's ordered spans into text: the spacing predicates shared
// with structure-order text, span text emission, line and paragraph
// assembly, and the span repairs that run just before it. None of these
// fails; spans with NaN or infinite geometry never trigger a space, break or
// merge by themselves.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_engine/text_span.h"

namespace vostrel::pdf {

struct PdfTable;

// Whether one space belongs between two spans of one line; false when they
// join directly or lie on different lines.
bool cjk_spans_join_without_space(const TextSpan& previous, const TextSpan& next);
// A short digit group set small or raised right after a number.
bool is_raised_digit_suffix(const TextSpan& previous, const TextSpan& next);
// Whether two texts meet at Hangul syllables (no line break between them);
// false when `output` ends with U+0020.
bool hangul_syllable_boundary(std::string_view output, std::string_view previous, std::string_view next);
bool contains_rtl_char(std::string_view text);
// Whether `next` overlaps `previous` as another fragment of one word; gap is
// next.x minus previous's right edge.
bool is_same_word_fragment(const TextSpan& previous, const TextSpan& next, float gap);

void push_without_soft_hyphens(std::string& output, std::string_view text);
// The single way a span's text enters page text: line-feed-only spans
// collapse, wide "digits.digits" spans split, glued words part, soft hyphens
// go.
void append_span_text(std::string& output, const TextSpan& span);
// append_span_text after the right-to-left repairs of the structure road.
void spans_to_text(std::string& output, const TextSpan& span, bool rtl_context);
// Characters in reverse order; combining marks are not kept with their base.
std::string reverse_chars(std::string_view text);

// Right-to-left spans into reading order: reversal inside a span, of a run
// of spans, and the merge of letter-sized spans.
void repair_rtl_spans(std::vector<TextSpan>& spans);
// Keeps the spans whose box and font size are all finite.
void drop_non_finite_spans(std::vector<TextSpan>& spans);
// Appends small or raised spans to the short span they follow on the line.
void attach_script_spans(std::vector<TextSpan>& spans);
bool is_grouped_number(std::string_view text);

// The page text of ordered spans, with the boxed tables placed where their
// top edges fall in the flow.
std::string assemble_page_lines(const std::vector<TextSpan>& spans, const std::vector<PdfTable>& tables);

}  // namespace vostrel::pdf
