#pragma once
// The span pass and the character pass interpret a page's content alike, so
// a fault in it would be reported by each: it is reported by the first.

#include <string>

#include "pdf_engine/text_state.h"

namespace vostrel::pdf::text_internal {

// True the first time `key` is reported for the page whose content `state`
// interprets, in this document; always true without a document.
bool first_content_report(const TextExtractionState& state, std::string key);

}  // namespace vostrel::pdf::text_internal
