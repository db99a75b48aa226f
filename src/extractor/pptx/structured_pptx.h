#pragma once
// The structured reading of a presentation package: one "slide" unit per
// slide in presentation order, with the slide's shapes as blocks (the title
// first, as a level-1 heading), its speaker notes as notes and a slide design
// record; and the document design record with the slide size, the slide
// count, the theme, the layouts and how often each is used.

#include <cstdint>

#include "container/zip/archive.h"
#include "document/document.h"
#include "document/options.h"
#include "util/json_value.h"

namespace vostrel::pptx {

// {height_emu, height_mm, orientation, width_emu, width_mm} of a slide size.
json::Value slide_size_record(int64_t width_emu, int64_t height_emu);

// Fills `document` (already holding parser, capabilities and metadata) from
// the presentation in `archive` and renders its Markdown and plain text.
// Part reads together may expand max_expanded_bytes. Fails with
// NativeParserError for damaged content ("invalid_pptx_xml",
// "missing_slide_reference", "missing_slide_relationship", "invalid_theme",
// "invalid_pptx_text", "invalid_pptx_entity", "invalid_table_style" and the
// shared part readers' details), and with SizeLimitExceeded when blocks,
// shapes, trees, design texts, parsed layout bytes or expanded bytes pass
// their limits. The document is dropped on an error.
DocResult<Document> extract_structured_pptx(const zip::Archive& archive, Document document,
                                            const ExtractOptions& options);

}  // namespace vostrel::pptx
