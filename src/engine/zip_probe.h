#pragma once
// Measuring a ZIP package (DOCX, PPTX, XLSX, HWPX, ...) before any back-end
// opens it: entry count, refused compression methods, declared and actual
// expansion against the budget, nesting of section parts, and the HWPX
// reading order. Every entry is expanded once and its bytes are dropped.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "document/document.h"
#include "document/options.h"
#include "engine/zip_directory.h"

namespace vostrel::engine {

// Element nesting a section part may have.
inline constexpr uint64_t kSectionMaxDepth = 128;
// The HWPX manifest is read whole, up to this size.
inline constexpr uint64_t kHwpxManifestMaxBytes = 16ull << 20;
// Bookkeeping bytes charged per manifest spine item beside its href.
inline constexpr uint64_t kManifestItemOverhead = 24;

// Passes, or SizeLimitExceeded, or NativeParserError "invalid_zip" when no
// central directory can be found or read. Through the random-access reader;
// falls back to probe_zip_package_fallback when that reader cannot open the
// archive for another reason than the directory read bound.
DocResult<void> probe_zip_package(std::string_view bytes, const ExtractOptions& options);
// The same, taking the directory from `zip` (over `bytes`).
DocResult<void> probe_zip_package(ZipDirectoryMemo& zip, const ExtractOptions& options);

// The same measurements through the lenient reader, which parses the whole
// buffer itself; "invalid_zip" when it cannot.
DocResult<void> probe_zip_package_fallback(std::string_view bytes, uint64_t max_expanded_bytes,
                                           uint64_t max_blocks);

// The name, lower-cased in ASCII, ends in ".xml" and contains "section".
bool is_section_part_name(std::string_view name);

// The section hrefs of an HWPX manifest's spine, in order, exactly as
// written. Malformed XML ends the reading quietly with what was collected.
// Fails with SizeLimitExceeded when the resolved spine items cost more than
// `byte_budget` (href bytes plus 24 each) or number more than `count_budget`.
DocResult<std::vector<std::string>> read_hwpx_manifest(std::string_view manifest,
                                                       uint64_t byte_budget, uint64_t count_budget);

}  // namespace vostrel::engine
