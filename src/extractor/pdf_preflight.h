#pragma once
// The PDF measurement the document probe runs before any PDF back-end.

#include <cstdint>
#include <string_view>

#include "document/document.h"

namespace vostrel::extractor {

// Passes, or fails with the error that ends the document.
// TODO(PDF document extraction issue): the measurements themselves; until
// then every PDF passes and is left to the PDF back-ends.
DocResult<void> preflight_pdf(std::string_view bytes, uint64_t max_expanded_bytes, uint64_t max_blocks);

}  // namespace vostrel::extractor
