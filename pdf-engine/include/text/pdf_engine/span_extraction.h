#pragma once
// Span extraction: one decoded content stream run through the interpreter
// and returned as text spans in reading order.

#include <string_view>
#include <vector>

#include "pdf_engine/error.h"
#include "pdf_engine/text_span.h"
#include "pdf_engine/text_state.h"

namespace vostrel::pdf {

// Runs `content` into `state` (prepared by the caller: resources, fonts,
// document, bottom content source) and returns its spans ordered,
// deduplicated and merged. While it runs, the document's recovery tally is
// installed in the calling thread's slot; the slot holds what it held
// before on every return. An error is logged as "PDF operation failed"
// (operation extract_text_spans) and returned without spans. On success the
// state's span list is left empty.
PdfResult<std::vector<TextSpan>> extract_text_spans(TextExtractionState& state, std::string_view content);

// The body of extract_text_spans, without the log span, the tally and the
// failure report.
PdfResult<std::vector<TextSpan>> extract_text_spans_inner(TextExtractionState& state, std::string_view content);

}  // namespace vostrel::pdf
