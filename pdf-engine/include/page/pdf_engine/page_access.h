#pragma once
// A page's text as the rest of the engine sees it: its decoded content, its
// positioned spans and characters behind per-document caches, its boxes and
// rotation, and the text of annotation strings and appearance streams.
//
// Every operation may run on any thread for a shared document. The caches
// lock only around one lookup or store; two threads missing the same page
// both compute it and the later store wins.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "pdf_engine/annotations.h"
#include "pdf_engine/document.h"
#include "pdf_engine/error.h"
#include "pdf_engine/interpreter.h"
#include "pdf_engine/object.h"
#include "pdf_engine/page_cache.h"
#include "pdf_engine/page.h"
#include "pdf_engine/rect.h"
#include "pdf_engine/text_span.h"
#include "pdf_engine/text_state.h"

namespace vostrel::pdf {

// The page's content through the document's content cache (page_content).
PdfResult<std::shared_ptr<const std::string>> page_content_bytes(PdfDocument& doc, std::uint64_t page_index);

// The Page value's rotation and geometry, for callers that hold an index.
PdfResult<std::int32_t> page_rotation(PdfDocument& doc, std::uint64_t page_index);
PdfResult<PageGeometry> page_geometry(PdfDocument& doc, std::uint64_t page_index);
// page_media_box (strict about the array's form) is declared with the
// interpreter, which clips forms with it.

// The page's spans as the content interpreter emits them, with
// `config`; no cache. Pages that cannot show text give an empty list.
PdfResult<std::vector<TextSpan>> extract_raw_page_spans(PdfDocument& doc, std::uint64_t page_index,
                                                        const TextExtractionConfig& config);

// The page's post-processed spans from the document's span cache; the
// caller owns the copy it gets. Errors are not cached.
PdfResult<std::vector<TextSpan>> extract_page_spans(PdfDocument& doc, std::uint64_t page_index);
// The same spans without the running-text marks (no artifact kind from the
// margin pass) and without character positions taken from the page's
// characters, for readers that look at neither, such as words: the page is
// read on its own turn, no other page is read for it, and its characters
// are read only for right-to-left lines. The span cache's copy when it
// holds the page; not cached.
PdfResult<std::vector<TextSpan>> extract_page_spans_unmarked(PdfDocument& doc, std::uint64_t page_index);

// The interpreter runs the document's pages have had so far.
TextRunCounts text_run_counts(PdfDocument& doc);

// The page's characters in reading order, doubly painted ones removed,
// shared with the document's character cache.
PdfResult<std::shared_ptr<const std::vector<TextChar>>> extract_page_chars(PdfDocument& doc,
                                                                           std::uint64_t page_index);
// The page-character order: line order (rounded y from the top, then x),
// characters painted twice at almost the same place removed, then y from
// the top (NaN first) and x (NaN last). Stable throughout.
void order_page_chars(std::vector<TextChar>& chars);

// Repairs, reading order, annotation spans, running margin text and
// character positions (both left out when unmarked) of one page's raw
// spans. Only the page count error of the margin index leaves it.
enum class RunningText { kMarked, kUnmarked };
PdfResult<std::vector<TextSpan>> postprocess_page_spans(PdfDocument& doc, std::uint64_t page_index,
                                                        std::vector<TextSpan> spans,
                                                        RunningText running = RunningText::kMarked);

// Stable: 3-unit rows from the top, left to right within a row; NaN x
// last, a NaN y before every number.
void sort_spans_row_aware(std::vector<TextSpan>& spans);

// The annotation's normal appearance entry (/AP /N) as written: a stream
// reference, or a dictionary of them by appearance state.
std::optional<PdfObject> normal_appearance_entry(PdfDocument& doc, const PdfDictionary& annotation);

// The text shown by the annotation's normal appearance stream, its spans
// joined by one space; none when it shows no text or anything on the way
// cannot be read.
std::optional<std::string> appearance_stream_spans(PdfDocument& doc, const PdfDictionary& annotation,
                                                   const std::unordered_set<std::string>& ocg_names);

// The text of the normal appearance the annotation draws in `state` (a
// check box's "Yes"), when its normal appearance is a dictionary of states.
std::optional<std::string> appearance_state_text(PdfDocument& doc, const PdfDictionary& annotation,
                                                 std::string_view state);

// A row of text an appearance stream shows, and where its baseline stands
// in the form's box: 0 at its bottom edge, 1 at its top; NaN without a box.
struct AppearanceRow {
  std::string text;
  float height_share = 0;
  bool clipped = false;  // its baseline outside the box: not shown
};

// The rows of text the annotation's normal appearance stream shows, top
// row first, a row's spans joined by one space; empty when it shows none.
std::vector<AppearanceRow> appearance_text_rows(PdfDocument& doc, const PdfDictionary& annotation);

// appearance_stream_spans of a page annotation read by
// read_page_annotations (no optional-content names hidden).
std::optional<std::string> annotation_appearance_text(PdfDocument& doc, const PageAnnotation& annotation);

}  // namespace vostrel::pdf
