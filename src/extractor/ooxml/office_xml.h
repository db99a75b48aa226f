#pragma once
// The shared readers of office XML parts: Markup Compatibility resolution,
// the plain text of a part, attribute lookup, the structured readers' part
// reader, and line clean-up for the plain-text back-ends.
//
// Elements and attributes are matched by local name (after the first colon,
// bytes, case-sensitive); namespaces are ignored except where
// `prefixes_understood` resolves prefixes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "container/xml/namespaces.h"
#include "container/xml/reader.h"
#include "container/zip/archive.h"
#include "document/document.h"

namespace vostrel::ooxml {

// Keeps one branch of every mc:AlternateContent: the first Choice whose
// Requires prefixes are all understood (or that has no Requires), else the
// Fallback; the wrappers vanish. Kept markup is copied byte for byte. A text
// without the bytes "AlternateContent" comes back unchanged, unparsed.
// Fails with NativeParserError "invalid_document_xml" when the XML (or a
// namespace declaration) is malformed, and with the errors of
// `find_xml_attribute` for a Choice's Requires attribute.
DocResult<std::string> resolve_alternate_content(std::string text);

// True when every white-space separated prefix of `requires_value` is
// understood: bound (innermost declaration) to one of the nine office
// namespace URIs, or unbound (or bound to "") and one of a, p, v, w, wps, wpg.
bool prefixes_understood(std::string_view requires_value, const xml::NamespaceResolver& scope);

// The plain text of a part: text inside elements named t; a line feed at the
// end of p, tr and br and for an empty br; a tab for an empty tab. Markup
// Compatibility is resolved first (its errors are returned). Fails with
// NativeParserError "xml parse error at {position}: {reason}".
DocResult<std::string> xml_part_text(std::string text);

// The unescaped value of the first attribute of start or empty tag `tag`
// whose local name is `local` (and whose name has a prefix when
// `prefixed_only`); none when there is none. Fails with NativeParserError
// "invalid_xml_attribute" when the attribute list is malformed before the
// match, and "invalid_xml_entity" when the value holds an unknown reference.
DocResult<std::optional<std::string>> find_xml_attribute(const xml::Event& tag, std::string_view local,
                                                         bool prefixed_only);

// The text of a part for the structured readers, Markup Compatibility
// resolved, its bytes charged to `budget`. Fails with the errors of
// `read_package_part`, NativeParserError "invalid_xml_utf8" for bytes that
// are not UTF-8, and those of `resolve_alternate_content`.
DocResult<std::string> read_xml_part(const zip::Archive& archive, std::string_view name, uint64_t& budget);

// Lines without trailing white space, no blank lines at either end and at
// most one blank line in a row, the whole trimmed. A carriage return before a
// line feed belongs to the line break.
std::string normalize_text_lines(std::string_view text);

}  // namespace vostrel::ooxml
