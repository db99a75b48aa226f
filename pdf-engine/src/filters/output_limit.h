#pragma once
// The output-limit failure shared by the expanding filters that take the
// chain's limit, worded alike so logs read the same whichever filter stopped.

#include <fmt/format.h>

#include <cstdint>

#include "pdf_engine/error.h"

namespace vostrel::pdf {

inline PdfError output_limit_error(const char* filter, std::uint64_t size, std::uint64_t limit) {
  return PdfError::decode_error(fmt::format(
      "{}: output size {} bytes exceeds the {} byte safety limit; stream may be a decompression bomb", filter, size,
      limit));
}

}  // namespace vostrel::pdf
