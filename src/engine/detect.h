#pragma once
// Names the format that bytes hold, from the bytes alone.

#include <optional>
#include <string_view>

#include "engine/zip_directory.h"

namespace vostrel::engine {

// An image format name (when the header is readable), "pdf", "hwp", "doc",
// "docx", "pptx", "xlsx", "xlsb", "hwpx", "html", "xml", "txt", or none.
// Never fails: short, damaged or unrecognised input gives none.
std::optional<std::string_view> detect_format(std::string_view bytes);
// The same, taking the ZIP directory from `zip` (over the same bytes).
std::optional<std::string_view> detect_format(std::string_view bytes, ZipDirectoryMemo& zip);

// Opening a ZIP package to look at its entry names is skipped when the
// directory's memory estimate is above this.
inline constexpr uint64_t kDetectZipOpenCostLimit = 32ull << 20;

}  // namespace vostrel::engine
