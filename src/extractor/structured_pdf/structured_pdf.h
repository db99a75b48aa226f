#pragma once
// An opened PDF as the program's document model: one "page" unit per page
// with its text lines as paragraphs (headed from the outline), its images
// last and its annotation notes, under the document's block and byte
// budgets, and its tables as table blocks (their text not repeated as
// paragraphs).

#include "document/document.h"
#include "document/markdown.h"
#include "document/options.h"
#include "pdf_engine/document.h"

namespace vostrel::extractor::structured_pdf {

// NativeParserError "pdf_page_count_failed"; SizeLimitExceeded when the
// pages outnumber max_blocks or the blocks or text bytes pass their budget
// (no partial document). Everything else becomes a diagnostic on its page.
// The document's joined texts are built or counted as `joined` says.
DocResult<Document> extract_structured_pdf(vostrel::pdf::PdfDocument& doc, const ExtractOptions& options,
                                           bool extract_images, JoinedTexts joined = JoinedTexts::kBuilt);

// The same document with its units' texts not yet rendered (render_markdown
// fills them): a caller that closes the PDF first renders them without the
// engine's caches still held.
DocResult<Document> read_structured_pdf(vostrel::pdf::PdfDocument& doc, const ExtractOptions& options,
                                        bool extract_images);

}  // namespace vostrel::extractor::structured_pdf
