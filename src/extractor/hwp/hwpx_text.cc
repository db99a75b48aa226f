/*
 * Extracts plain text from an HWPX package by joining the text of its section parts, in the order
 * they are listed, and normalizing the lines. Core properties are read when present and become the
 * metadata. A package with no section parts, or with no text left after normalizing, gives
 * kNoTextLayer, and a failed part read ends the extraction.
 */
#include "extractor/hwp/hwpx_text.h"

#include "extractor/ooxml/office_xml.h"
#include "extractor/ooxml/package.h"
#include "extractor/ooxml/relationships.h"

namespace vostrel::hwp {

DocResult<ExtractedText> extract_hwpx_text(std::string_view bytes) {
  VOSTREL_ASSIGN_OR_RETURN(ooxml::OoxmlPackage package, ooxml::open_ooxml_package(bytes));
  std::optional<Metadata> metadata;
  VOSTREL_ASSIGN_OR_RETURN(std::optional<std::string> core, ooxml::read_optional_part(package, "docProps/core.xml"));
  if (core) metadata = ooxml::parse_core_properties(*core);

  const std::vector<std::string> sections = ooxml::list_xml_parts(package, "Contents/section");
  if (sections.empty()) return doc_error(DocumentError::Kind::kNoTextLayer);
  std::string joined;
  for (const std::string& name : sections) {
    VOSTREL_ASSIGN_OR_RETURN(std::string xml, ooxml::read_required_part(package, name));
    VOSTREL_ASSIGN_OR_RETURN(std::string text, ooxml::xml_part_text(std::move(xml)));
    // Skipping empty sections avoids adding a line feed for them.
    if (text.empty()) continue;
    joined += text;
    joined += '\n';
  }
  std::string cleaned = ooxml::normalize_text_lines(joined);
  if (cleaned.empty()) return doc_error(DocumentError::Kind::kNoTextLayer);
  ExtractedText out;
  // Copied here because the next line moves the string; both fields hold the same text.
  out.markdown = cleaned;
  out.text = std::move(cleaned);
  out.metadata = std::move(metadata);
  return out;
}

}  // namespace vostrel::hwp
