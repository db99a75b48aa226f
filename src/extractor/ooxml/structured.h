#pragma once
// The structured reading shared by the DOCX and PPTX back-ends: the package
// opened with the strict ZIP reader, a Document with the parser name
// "ooxml_relationships", the six office capabilities and the core
// properties; then either the presentation branch or the DOCX document (one
// unit: the body of word/document.xml, with its headers, footers, footnotes
// and endnotes as notes). And the fallback wrapper both back-ends put around
// it.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "container/zip/archive.h"
#include "document/document.h"
#include "document/options.h"
#include "extractor/ooxml/relationships.h"

namespace vostrel::ooxml {

inline constexpr std::string_view kStructuredParser = "ooxml_relationships";

// The presentation reading of an opened package: receives the archive, the
// document already holding parser, capabilities and metadata, and the
// options; returns the finished document.
using PresentationBranch =
    std::function<DocResult<Document>(const zip::Archive& archive, Document document,
                                      const ExtractOptions& options)>;

// The structured document of an office package. With `presentation` the
// reading after the common start is the branch's; without it the package is
// read as DOCX. Part reads together may expand max_expanded_bytes. Fails with
// NativeParserError "invalid_ooxml" when the strict ZIP reader refuses the
// bytes, the NativeParserErrors of the part readers (all of which the
// fallback wrapper turns into the plain-text document), and
// SizeLimitExceeded when blocks, cells or expanded bytes pass their limits.
DocResult<Document> extract_structured_ooxml(std::string_view bytes, const PresentationBranch* presentation,
                                             const ExtractOptions& options);

// The relationships of a part whose targets are read as notes: internal,
// and of a type ending in "notesSlide", "footnotes", "endnotes", "header" or
// "footer"; sorted by target bytes (stable).
std::vector<const Relationship*> note_part_relationships(const RelationshipMap& relationships);

// `structured` unchanged when it is a document or fails with anything but
// NativeParserError. A NativeParserError (its detail dropped) runs `plain`
// instead, whose error is returned; its texts become a one-unit document
// under `max_output_bytes`, marked with "ooxml_structure_fallback".
DocResult<Document> structured_or_plain(DocResult<Document> structured,
                                        const std::function<DocResult<ExtractedText>()>& plain,
                                        uint64_t max_output_bytes);

}  // namespace vostrel::ooxml
