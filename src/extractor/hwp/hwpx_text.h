#pragma once
// The plain-text reading of HWPX packages, the fallback after the structured
// back-end: the text of every "Contents/section*.xml" part in natural order.

#include <string_view>

#include "document/document.h"

namespace vostrel::hwp {

// The cleaned text (also as the Markdown) and the core properties of
// "docProps/core.xml" when that part exists. Package, part and XML errors
// pass through unchanged; NoTextLayer without section parts or text.
DocResult<ExtractedText> extract_hwpx_text(std::string_view bytes);

}  // namespace vostrel::hwp
