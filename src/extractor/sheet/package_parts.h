#pragma once
// Reading the parts of XLSX, XLSB and ODS packages for the spreadsheet
// reader: relationship parts, small whole parts, XML attribute lookups and
// text with its references resolved.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "container/xml/reader.h"
#include "container/zip/archive.h"

namespace vostrel::sheet {

// Bytes a part read whole may hold (relationship parts, the ODS mimetype):
// 64 MiB, far above any real relationship list.
inline constexpr uint64_t kMaxWholePartBytes = uint64_t{64} << 20;

// The whole entry, none when absent, unopenable, damaged or over `limit`.
std::optional<std::string> read_whole_part(const zip::Archive& archive, std::string_view name,
                                           uint64_t limit = kMaxWholePartBytes);

struct PackageRelationship {
  std::string id;
  std::string type;
  std::string target;  // resolved part name; empty for external targets
};

// The relationships of `source_part` ("" for the package's own "_rels/.rels"),
// in document order. Empty when the part is absent or unreadable; entries
// whose target climbs above the package root are left out.
std::vector<PackageRelationship> read_package_relationships(const zip::Archive& archive,
                                                            std::string_view source_part);
// The first relationship whose type ends in "/" + `suffix`.
const PackageRelationship* find_relationship_type(const std::vector<PackageRelationship>& rels,
                                                  std::string_view suffix);

// The raw value of the first attribute whose key is `key` (exact); attribute
// checks off, as the readers only pick known keys.
std::optional<std::string_view> raw_attribute(const xml::Event& tag, std::string_view key);
// The first prefixed attribute whose local name is `local` ("r:id" for "id").
std::optional<std::string_view> raw_prefixed_attribute(const xml::Event& tag, std::string_view local);
// An attribute value with references resolved and made valid UTF-8; a value
// that cannot be unescaped is kept raw.
std::string attribute_text(std::string_view raw);

// Appends the text of a reference event: its character, or the reference as
// written ("&name;") when it names no predefined entity.
void append_reference(std::string& out, std::string_view name);

// Decodes the "_xHHHH_" escapes of OOXML strings in place ("_x000D_" is a
// carriage return, "_x005F_" an underscore); other text is kept.
void decode_ooxml_escapes(std::string& text);

}  // namespace vostrel::sheet
