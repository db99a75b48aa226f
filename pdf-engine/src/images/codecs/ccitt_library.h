#pragma once
// The library CCITT decoder: the data wrapped in an in-memory TIFF.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pdf_engine/error.h"

namespace vostrel::pdf::ccitt {

// Packed rows (as decode_ccitt_in_house gives them) or a DecodeError. k < 0
// decodes Group 4, padded white to `rows`; otherwise one-dimensional Group
// 3, unpadded. Decoding stops at the end of the data; an empty result means
// the decoder delivered no row.
PdfResult<std::string> decode_ccitt_with_library(std::string_view data, std::uint32_t columns,
                                                 std::optional<std::uint32_t> rows, std::int64_t k);

}  // namespace vostrel::pdf::ccitt
