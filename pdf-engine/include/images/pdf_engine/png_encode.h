#pragma once
// The engine's one PNG encoder. Deterministic: fixed compression settings
// and no time, text or colour chunks, so equal pixels always give equal
// bytes (callers key assets on them).

#include <cstdint>
#include <span>
#include <string>

#include "pdf_engine/error.h"

namespace vostrel::pdf {

enum class PngColor : std::uint8_t { kGray, kRgb, kRgba };

// `pixels` holds width × height pixels of 1, 3 or 4 bytes (straight alpha),
// rows contiguous. EncodeError when the size does not match or compression
// fails.
PdfResult<std::string> encode_png(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                                  PngColor color);

}  // namespace vostrel::pdf
