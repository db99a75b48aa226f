/*
 * Parses a content stream into runs of text, then orders, de-duplicates and joins them into
 * finished spans. The steps share state.spans: parsing and the flush fill it, ordering and
 * de-duplication rework it, and the merge reads it and writes its joined spans back. Their order
 * matters, since the merge compares neighbours in the list and so needs reading order first.
 */
#include "pdf_engine/span_extraction.h"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "pdf_engine/document.h"
#include "pdf_engine/interpreter.h"
#include "pdf_engine/log.h"
#include "pdf_engine/placed_pdf.h"
#include "pdf_engine/span_dedupe.h"
#include "pdf_engine/span_merge.h"
#include "pdf_engine/span_order.h"
#include "text/span_entry.h"

namespace vostrel::pdf {
namespace {

constexpr std::string_view kRunTarget = "nurvi_native_pdf::extractors::text::run";
constexpr std::string_view kTextTarget = "nurvi_native_pdf::extractors::text";

}  // namespace

PdfResult<std::vector<TextSpan>> extract_text_spans_inner(TextExtractionState& state, std::string_view content) {
  state.span_mode = true;
  // Spans of an earlier run on the same state, including one that failed midway, must not leak
  // into this result; the numbering restarts with them.
  state.spans.clear();
  state.span_sequence = 0;
  state.keep_placed_pdf_text = check_placed_pdf_duplicates(content);
  NURVI_PDF_LOG(LogLevel::kDebug, kRunTarget, "Parsing content stream for text extraction");
  if (auto st = process_content_stream(state, content); !st) return std::move(st).error();
  // A run still open at the end of the stream sits in the buffer, not in spans; without this flush
  // the last text would be missing.
  if (auto st = flush_tj_span_buffer(state); !st) return std::move(st).error();
  std::vector<TextSpan>& spans = state.spans;
  mark_rtl_logical_order(spans);
  if (log_enabled(LogLevel::kDebug, kTextTarget)) {
    std::size_t offset_semantic = 0;
    for (const TextSpan& s : spans) offset_semantic += s.offset_semantic ? 1u : 0u;
    log_write(LogLevel::kDebug, kTextTarget,
              fmt::format("Before sort_spans_by_reading_order(): {} spans total, {} space-only, {} "
                          "offset_semantic=true",
                          spans.size(), count_whitespace_only_spans(spans), offset_semantic));
  }
  if (spans.size() >= 2) align_raised_spans(spans);
  if (!spans.empty()) {
    sort_spans_by_reading_order(spans);
    if (spans.size() >= 2) spans = dedupe_stroke_fill_spans(std::move(spans));
    spans = dedupe_spans(std::move(spans));
  }
  merge_adjacent_spans(state);
  // A label drawn twice a point apart overlaps its copy only as whole words;
  // glyph by glyph the copies are too far apart to be found above.
  if (state.spans.size() >= 2) state.spans = dedupe_stroke_fill_spans(std::move(state.spans));
  finalize_span_fonts(state.spans);
  // The spans move to the caller and the state is left with an empty list, not a moved-from one.
  return std::exchange(state.spans, {});
}

namespace internal {

PdfResult<std::vector<TextSpan>> run_span_extraction(TextExtractionState& state, std::string_view content,
                                                     SpanPipelineBody body) {
  const LogSpan span("pdf.extract_spans", kRunTarget, {{"bytes", std::uint64_t{content.size()}}});
  auto result = body(state, content);
  if (!result) report_failure("extract_text_spans", result.error());
  return result;
}

}  // namespace internal

PdfResult<std::vector<TextSpan>> extract_text_spans(TextExtractionState& state, std::string_view content) {
  return internal::run_span_extraction(state, content, extract_text_spans_inner);
}

}  // namespace vostrel::pdf
