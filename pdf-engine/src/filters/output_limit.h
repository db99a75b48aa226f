#pragma once
// The output-limit failure shared by the expanding filters that take the
// chain's limit, worded alike so logs read the same whichever filter stopped.

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "pdf_engine/error.h"

namespace vostrel::pdf {

inline PdfError output_limit_error(const char* filter, std::uint64_t size, std::uint64_t limit) {
  return PdfError::decode_error(fmt::format(
      "{}: output size {} bytes exceeds the {} byte safety limit; stream may be a decompression bomb", filter, size,
      limit));
}

// Whether `e` is what output_limit_error gives for `filter`, as opposed to
// damaged data.
inline bool is_output_limit_error(const PdfError& e, const char* filter) {
  const std::string head = fmt::format("{}: output size ", filter);
  constexpr std::string_view kTail = " byte safety limit; stream may be a decompression bomb";
  return e.kind() == PdfErrorKind::kDecodeError && e.text().starts_with(head) && e.text().ends_with(kTail);
}

}  // namespace vostrel::pdf
