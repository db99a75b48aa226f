#pragma once
// extract_text_spans around any body: the log span, the thread's tally
// slot and the failure report. Tests pass a failing body; nothing in the
// interpreter fails on real input today.

#include <string_view>
#include <vector>

#include "pdf_engine/error.h"
#include "pdf_engine/text_span.h"
#include "pdf_engine/text_state.h"

namespace vostrel::pdf::internal {

using SpanPipelineBody = PdfResult<std::vector<TextSpan>> (*)(TextExtractionState&,
                                                              std::string_view);
PdfResult<std::vector<TextSpan>> run_span_extraction(TextExtractionState& state,
                                                     std::string_view content,
                                                     SpanPipelineBody body);

}  // namespace vostrel::pdf::internal
