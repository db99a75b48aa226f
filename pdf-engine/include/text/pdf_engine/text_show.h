#pragma once
// Showing text: font selection with its width table, single strings and TJ
// arrays into span runs, and the advances that move the text matrix.

#include <cstdint>
#include <string_view>
#include <vector>

#include "pdf_engine/error.h"
#include "pdf_engine/font.h"
#include "pdf_engine/operator.h"
#include "pdf_engine/text_state.h"

namespace vostrel::pdf {

// Shown strings are cut to this many bytes.
inline constexpr std::size_t kMaxShownStringBytes = 32767;

// Selects `font` (null for none) with its 256-entry width table, computed
// once per font object and state: the font's byte widths (`glyph_width`
// of each code), zero /Widths entries repaired from the embedded program
// or the standard-14 metrics unless the code is a combining mark. Composite
// fonts get no table. Never fails.
void set_current_font(TextExtractionState& state, FontHandle font);

// The width of a space in glyph units used for fixed-pitch gaps and the
// adaptive threshold: 250 unless the font gives one of at least 50.
float space_units(const PdfFont& font);

// Appends the string's text and advances to the pending run (which must
// exist), widens it and moves the text matrix.
PdfStatus show_text_into_buffer(TextExtractionState& state, std::string_view bytes);
// Moves the text matrix by the string's advance and returns it; shows
// nothing.
float advance_text_position(TextExtractionState& state, std::string_view bytes, bool use_current_width_table);

// The span-mode TJ: flushes the pending run, then shows the array with word
// gaps as space spans.
PdfStatus process_tj_operator(TextExtractionState& state, const std::vector<TextArrayElement>& elements);
PdfStatus show_text_array(TextExtractionState& state, const std::vector<TextArrayElement>& elements);
// Character mode: one TextChar per visible character of the string, and
// the text matrix moved past it. Over-long strings are cut with a warning.
void show_text_chars(TextExtractionState& state, std::string_view bytes, bool use_current_width_table);
// Character-mode TJ: strings as show_text_chars, word-gap numbers as space
// records.
void show_text_array_chars(TextExtractionState& state, const std::vector<TextArrayElement>& elements);

// Whether the text's last character is Unicode White_Space.
bool text_ends_with_white_space(std::string_view text);

// The TJ number below which an adjustment is a word gap.
float compute_tj_threshold(TextExtractionState& state);

}  // namespace vostrel::pdf
