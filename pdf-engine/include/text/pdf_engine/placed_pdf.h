#pragma once
// Whether text inside PlacedPDF marked-content sections is kept: when the
// stream shows no words outside them, or when there is enough of it and it
// does not largely repeat the stream's other text.

#include <string_view>

namespace vostrel::pdf {

// At least this many string bytes inside the sections before they are kept.
inline constexpr std::size_t kMinPlacedPdfBytes = 800;

// True keeps the sections' text. False (without parsing) when the bytes
// "PlacedPDF" occur nowhere. Never fails.
bool check_placed_pdf_duplicates(std::string_view content);

}  // namespace vostrel::pdf
