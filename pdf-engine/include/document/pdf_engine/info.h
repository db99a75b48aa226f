#pragma once
// The document information dictionary as plain values.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_engine/document.h"

namespace vostrel::pdf {

// The entries `keys` of the trailer's indirect /Info, in the order of
// `keys`: each a string or a reference to one, decoded with
// kInfoStringReading (not trimmed); none for an entry that is missing, not a
// string, unloadable or undecodable. Every entry is none when /Info is
// missing, direct, unloadable or no dictionary. Never fails.
std::vector<std::optional<std::string>> read_info_strings(PdfDocument& doc, std::span<const std::string_view> keys);

}  // namespace vostrel::pdf
