#pragma once
// The library CCITT decoder: the data wrapped in an in-memory TIFF.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pdf_engine/error.h"
#include "pdf_engine/image_codecs.h"

namespace vostrel::pdf::ccitt {

// Packed rows (as decode_ccitt_in_house gives them) or a DecodeError. k < 0
// decodes Group 4, padded white to `rows`; otherwise one-dimensional Group
// 3, unpadded. Decoding stops at the end of the data or at a row that does
// not decode (after the first), and the image is then marked damaged; an
// empty result means the decoder delivered no row.
PdfResult<CcittImage> decode_ccitt_with_library(std::string_view data, std::uint32_t columns,
                                                std::optional<std::uint32_t> rows, std::int64_t k);

}  // namespace vostrel::pdf::ccitt
