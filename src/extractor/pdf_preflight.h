#pragma once
// The PDF measurement the document probe runs before any PDF back-end.

#include <cstdint>
#include <string_view>

#include "document/document.h"

namespace vostrel::extractor {

// Measures what the PDF would expand to before any back-end trusts it, and
// passes or fails with the error that ends the document: SizeLimitExceeded
// when an estimate passes `max_expanded_bytes` (or the pages `max_blocks`),
// NativeParserError "pdf_page_tree_cycle" or "pdf_form_cycle" for loops,
// "pdf_unmeasurable" when only the plain load reads the file. A file that
// does not load at all passes: the engine's own limits apply to it. Logs
// nothing; keeps no state between calls.
DocResult<void> preflight_pdf(std::string_view bytes, uint64_t max_expanded_bytes, uint64_t max_blocks);

}  // namespace vostrel::extractor
