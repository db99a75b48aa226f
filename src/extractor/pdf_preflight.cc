#include "extractor/pdf_preflight.h"

namespace vostrel::extractor {

DocResult<void> preflight_pdf(std::string_view, uint64_t, uint64_t) { return {}; }

}  // namespace vostrel::extractor
