#pragma once
// The phases of page span post-processing (postprocess_page_spans runs them
// in order), each on a span list it edits in place. Geometry is f32 and
// every phase accepts NaN, infinite and huge boxes: such spans are dropped,
// sorted to a named end or left alone, never read out of bounds.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_engine/document.h"
#include "pdf_engine/error.h"
#include "pdf_engine/page_cache.h"
#include "pdf_engine/text_span.h"

namespace vostrel::pdf {

// Spans whose box does not meet the box (x0, y0, x1, y1, any corner order)
// grown by 2 on every side are removed; NaN boxes too.
void clip_spans_to_box(std::vector<TextSpan>& spans, const std::array<float, 4>& media_box);

// A negative font size turns the glyphs by half a turn: such an upright span
// becomes a span rotated by 180 degrees with a positive size, its box
// reaching right and up from its origin in its own frame as for any turned
// span, and its advances positive.
void turn_negative_size_spans(std::vector<TextSpan>& spans);

// U+00AC between digits becomes "." in spans of symbol and cm* fonts.
void repair_symbol_decimal_points(std::vector<TextSpan>& spans);
// A large single capital joins the word it starts.
void merge_drop_capitals(std::vector<TextSpan>& spans);
// Tiers top down (split_vertical_tiers), in each the columns right to
// left, each top to bottom.
void order_vertical_spans(std::vector<TextSpan>& spans);

// U+2000-U+200A, U+202F and U+205F become spaces; U+200B goes.
void normalize_special_spaces(std::vector<TextSpan>& spans);
// The byte offset where a space belongs between two runs glued into one
// span (the advance list covers only the first), if one does.
std::optional<std::size_t> glued_boundary_offset(const TextSpan& span);
// Small raised or lowered digits inside a line of words become superscript
// or subscript characters.
void convert_script_spans(std::vector<TextSpan>& spans);
// A spacing accent drawn over a letter composes with it; the accent's span
// is left empty.
void compose_lone_accents(std::vector<TextSpan>& spans);

// Digit runs become "#", white-space runs one space, the result trimmed.
std::string normalize_margin_text(std::string_view text);
// The running-text index of a document from each page's raw spans and media
// box (none for an unreadable page).
struct MarginPage {
  std::optional<std::vector<TextSpan>> spans;
  std::optional<std::array<float, 4>> media_box;
};
MarginTextIndex build_margin_text_index(const std::vector<MarginPage>& pages);
// What the index takes of one page's raw spans.
MarginPageSummary summarize_margin_page(const std::vector<TextSpan>& spans, const std::array<float, 4>& media_box);
// Keeps the summary of the page's raw spans (made with the default
// configuration) for the index, which then does not read the page again.
void note_margin_summary(PdfDocument& doc, std::uint64_t page_index, const std::vector<TextSpan>& raw);
// Marks the page's page numbers and running texts (already-marked spans
// keep their kind).
void mark_margin_spans(std::vector<TextSpan>& spans, std::uint64_t page_index, const std::array<float, 4>& media_box,
                       const MarginTextIndex& index);

// The running-text phase on one page: reads the page's media box and the
// document's index (built on first use). Fails only when the page count
// cannot be read.
PdfStatus mark_page_margin_text(PdfDocument& doc, std::uint64_t page_index, std::vector<TextSpan>& spans);

// Replaces the pieces of each line whose letters are mostly right-to-left by
// one span holding the line's text in logical order, read from the page's
// characters; a line whose characters do not match its spans is left alone.
void rebuild_rtl_lines(std::vector<TextSpan>& spans, const std::vector<TextChar>& chars);
// Whether any span holds a strong right-to-left letter; rebuild_rtl_lines
// leaves a list without one as it is.
bool spans_have_rtl_letters(const std::vector<TextSpan>& spans);

// Rebuilds each upright span's char_positions from the page's characters.
void assign_char_positions(std::vector<TextSpan>& spans, const std::vector<TextChar>& chars);

}  // namespace vostrel::pdf
