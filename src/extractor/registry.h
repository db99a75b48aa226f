#pragma once
// The twelve back-ends in their fixed order. The order decides which
// reader a document meets first and which is its fallback: a structured
// back-end comes before the plain-text one of the same format.

#include "engine/extractor.h"

namespace vostrel::extractor {

// One instance of each back-end, in registry order, with the PDF preflight.
// Cannot fail. Built once per command and shared read-only by all workers.
engine::ExtractorRegistry build_extractor_registry();

}  // namespace vostrel::extractor
