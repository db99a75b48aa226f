#pragma once
// The word-split pass (off unless TextExtractionConfig::split_words): a TJ
// array cut into one span per word, with URLs and e-mail addresses kept
// whole and ligatures before a gap expanded into their letters.

#include <vector>

#include "pdf_engine/error.h"
#include "pdf_engine/operator.h"
#include "pdf_engine/text_span.h"
#include "pdf_engine/text_state.h"

namespace vostrel::pdf {

// Marks the records of e-mail addresses and of URLs ("http://",
// "https://", "ftp://", "mailto:") as protected.
void detect_span_patterns(std::vector<TjCharRecord>& records);

// Ligature records (U+FB00-U+FB04) followed by a word gap (a TJ number of
// -101 or less, or more than `half_size` of space) become their letters.
std::vector<TjCharRecord> expand_ligatures(const std::vector<TjCharRecord>& records,
                                           float half_size);

// The records of one TJ array shown in the current simple font, positions
// in text space from the array's start; empty without such a font.
std::vector<TjCharRecord> tj_char_records(const TextExtractionState& state,
                                          const std::vector<TextArrayElement>& elements);

// Cuts the current array's records into word spans at the boundaries the
// word-boundary detector finds. Returns false, having emitted nothing, when
// there is none; the caller then shows the array itself.
bool split_tj_into_word_spans(TextExtractionState& state, std::vector<TjCharRecord> records);

}  // namespace vostrel::pdf
