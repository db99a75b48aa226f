#pragma once
// Private to the filters library: how decode_flate reports its size limit.

#include <cstdint>

#include "pdf_engine/error.h"

namespace vostrel::pdf::internal {

// Whether `e` is the error decode_flate(…, limit) gives for output that
// reached `limit`, as opposed to damaged data.
bool is_flate_size_limit(const PdfError& e, std::uint64_t limit);

}  // namespace vostrel::pdf::internal
