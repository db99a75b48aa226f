#pragma once
// HWPX packages: the check that lists their section parts in reading order,
// the nested-table probe of the text path, and the ZIP glue both use.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "container/xml/reader.h"
#include "container/zip/archive.h"
#include "document/document.h"

namespace vostrel::hwp {

// The one error the package check and the structure checks of the HWPX
// extraction raise: NativeParserError "hwpx_structure_invalid".
DocumentError hwpx_structure_invalid();

// The package manifest is read whole up to this size; the document probe
// refuses larger ones before any back-end runs.
inline constexpr uint64_t kHwpxManifestLimit = 16ull << 20;

// The section part names of an HWPX package in reading order: the manifest's
// spine, or without a usable manifest every "Contents/section*.xml" member in
// byte order. "hwpx_structure_invalid" when the bytes are no readable ZIP
// archive; SizeLimitExceeded for a manifest over kHwpxManifestLimit. The list
// may be empty.
DocResult<std::vector<std::string>> check_hwpx_package(std::string_view bytes);

// The same list from an archive already open.
DocResult<std::vector<std::string>> hwpx_section_names(const zip::Archive& archive);

// True when some section part holds a `tbl` inside a `tc`. Every failure
// (no ZIP, unreadable members, malformed XML) reads as no nested table.
bool hwpx_has_nested_table(std::string_view bytes);

// Opens the archive over borrowed bytes.
zip::ZipResult<zip::Archive> open_package(std::string_view bytes);

enum class MemberReadError : uint8_t { kMissing, kUnreadable, kTooLarge };

// A member's bytes, at most `limit` of them (kTooLarge beyond), CRC checked.
Result<std::string, MemberReadError> read_member(const zip::Archive& archive, std::string_view name,
                                                 uint64_t limit);

}  // namespace vostrel::hwp
