#pragma once
// Page text assembly: the text of one page from its spans and the back-end's
// options, by the encrypted, annotation, structure or span road, then
// normalised. Safe to call for several pages of one document at once.

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "pdf_engine/document.h"
#include "pdf_engine/error.h"
#include "pdf_engine/page_text_passes.h"
#include "pdf_engine/structure_order.h"
#include "pdf_engine/text_assembly_options.h"
#include "pdf_engine/text_span.h"

namespace vostrel::pdf {

// The page text. Errors: the page lookup of a page without spans, "Page is
// not a dictionary", and a structure-order failure; an encrypted document
// without a key gives "" with a warning.
PdfResult<std::string> extract_page_text(PdfDocument& doc, std::uint64_t page_index, std::vector<TextSpan> spans,
                                         const TextAssemblyOptions& options);

// ActualText of the structure elements applied to the page's spans: one span
// of each covered run takes the text, the others leave. Does nothing without
// an index.
void apply_structure_actual_text(PdfDocument& doc, std::uint64_t page_index, std::vector<TextSpan>& spans);
// The same on a given index, the page's keys in structure order and the
// MCIDs whose ActualText the content already applied.
void apply_actual_text_index(std::vector<TextSpan>& spans, std::uint64_t page_index, const ActualTextIndex& index,
                             const std::vector<MarkedContentKey>& page_keys,
                             const std::unordered_set<std::uint32_t>& content_actual_text_mcids);

}  // namespace vostrel::pdf
