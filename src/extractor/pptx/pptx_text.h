#pragma once
// The plain reading of a PPTX package: the text of the slides in
// presentation order and of the notes slides, a Markdown with one level-2
// heading per slide that has text, and the core properties as metadata.

#include <cstdint>
#include <string_view>

#include "document/document.h"
#include "extractor/ooxml/package.h"

namespace vostrel::pptx {

// The text, Markdown and metadata of the presentation in `bytes`; part reads
// together may produce `read_budget` bytes. Slides follow ppt/presentation.xml
// when every listed slide resolves to a part of the package, else the
// numeric order of the ppt/slides/slide*.xml parts. Fails with the package
// errors (a listed slide that cannot be read, or a slide whose XML is
// malformed, ends the reading with the reader's error), SizeLimitExceeded
// past the budget, and NoTextLayer when there is no slide or no text.
// Damage in presentation.xml or its relationships only changes the slide
// order; a notes part with malformed XML is left out.
DocResult<ExtractedText> extract_pptx_text(std::string_view bytes,
                                           uint64_t read_budget = ooxml::kPackageReadBudget);

}  // namespace vostrel::pptx
