/*
 * Builds the plain text, Markdown and metadata of a presentation from XML events, without an
 * element tree. The slide order comes from the presentation part and its relationships; when these
 * give no slides, parts found by name prefix take over. Slides go to both text and Markdown, notes
 * to the text alone. XML errors in the presentation list are absorbed, errors in a slide part fail
 * the extraction, and notes whose XML cannot be converted are left out.
 */
#include "extractor/pptx/pptx_text.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "container/xml/reader.h"
#include "extractor/ooxml/office_xml.h"
#include "extractor/ooxml/relationships.h"
#include "util/utf8.h"

namespace vostrel::pptx {
namespace {

using Kind = DocumentError::Kind;
using xml::EventKind;

constexpr std::string_view kPresentationPart = "ppt/presentation.xml";
constexpr std::string_view kPresentationRels = "ppt/_rels/presentation.xml.rels";
constexpr std::string_view kSlidePrefix = "ppt/slides/slide";
constexpr std::string_view kNotesPrefix = "ppt/notesSlides/notesSlide";

// The first attribute whose local name (after the first colon) is `local`,
// prefixed or unprefixed as asked, and whose value unescapes.
std::optional<std::string> attribute(const xml::Event& tag, std::string_view local, bool prefixed) {
  auto it = tag.attributes(true);
  while (auto item = it.next()) {
    if (!item->ok()) continue;
    const xml::Attribute& a = **item;
    const bool has_prefix = a.key.find(':') != std::string_view::npos;
    // For a sldId with id 256 and r:id rId2, asking for a prefixed "id" gives rId2, and asking for
    // an unprefixed one gives 256.
    if (has_prefix != prefixed || xml::local_name(a.key) != local) continue;
    auto value = xml::unescape(a.value);
    if (value.ok()) return std::move(*value);
  }
  return std::nullopt;
}

bool is_element(const xml::Event& ev) { return ev.kind == EventKind::kStart || ev.kind == EventKind::kEmpty; }

// Relationship id to part name; the walk stops at the first XML error.
std::unordered_map<std::string, std::string> presentation_targets(std::string_view rels_text) {
  std::unordered_map<std::string, std::string> out;
  xml::Reader reader(rels_text);
  for (;;) {
    auto next = reader.next();
    if (!next.ok() || next->kind == EventKind::kEof) break;
    if (!is_element(*next) || xml::local_name(next->name()) != "Relationship") continue;
    std::optional<std::string> id = attribute(*next, "Id", false);
    std::optional<std::string> target = attribute(*next, "Target", false);
    if (!id || !target) continue;
    // A leading slash is dropped and other targets are taken relative to ppt/, so
    // "/ppt/slides/slide1.xml" and "slides/slide1.xml" both become "ppt/slides/slide1.xml", the
    // form archive entry names have.
    std::string part = target->starts_with('/') ? target->substr(1) : "ppt/" + *target;
    // When an id is repeated, the last target wins.
    out.insert_or_assign(std::move(*id), std::move(part));
  }
  return out;
}

// The names come from the archive when the package has one, otherwise from its preloaded parts.
// listed_slides compares them with the targets byte for byte.
std::vector<std::string> entry_names(const ooxml::OoxmlPackage& package) {
  std::vector<std::string> names;
  if (const zip::Archive* archive = package.archive()) {
    for (const zip::Entry& e : archive->entries()) names.push_back(e.raw_name);
  } else {
    for (const auto& [name, text] : package.preloaded()) names.push_back(name);
  }
  return names;
}

// The slides in presentation order; empty when the list is abandoned.
std::vector<std::string> listed_slides(std::string_view presentation,
                                       const std::unordered_map<std::string, std::string>& targets,
                                       const std::unordered_set<std::string>& parts) {
  std::vector<std::string> slides;
  std::unordered_set<std::string> seen;
  xml::Reader reader(presentation);
  for (;;) {
    auto next = reader.next();
    // An XML error ends the walk but keeps the slides found so far, unlike a bad reference below,
    // which discards them.
    if (!next.ok() || next->kind == EventKind::kEof) break;
    if (!is_element(*next) || xml::local_name(next->name()) != "sldId") continue;
    const std::optional<std::string> id = attribute(*next, "id", true);
    auto target = id ? targets.find(*id) : targets.end();
    // One sldId without a prefixed id, with an unknown id or with a target absent from the package
    // voids the whole list. The caller then falls back to the slide name prefix instead of losing
    // a single slide unnoticed.
    if (target == targets.end() || !parts.contains(target->second)) return {};
    if (seen.insert(target->second).second) slides.push_back(target->second);
  }
  return slides;
}

}  // namespace

DocResult<ExtractedText> extract_pptx_text(std::string_view bytes, uint64_t read_budget) {
  VOSTREL_ASSIGN_OR_RETURN(ooxml::OoxmlPackage package, ooxml::open_ooxml_package(bytes, read_budget));
  ExtractedText out;
  VOSTREL_ASSIGN_OR_RETURN(const std::optional<std::string> core,
                           ooxml::read_optional_part(package, "docProps/core.xml"));
  if (core) out.metadata = ooxml::parse_core_properties(*core);

  std::vector<std::string> slides;
  VOSTREL_ASSIGN_OR_RETURN(const std::optional<std::string> presentation,
                           ooxml::read_optional_part(package, kPresentationPart));
  if (presentation) {
    VOSTREL_ASSIGN_OR_RETURN(const std::optional<std::string> rels,
                             ooxml::read_optional_part(package, kPresentationRels));
    if (rels) {
      const auto targets = presentation_targets(*rels);
      const std::vector<std::string> names = entry_names(package);
      const std::unordered_set<std::string> parts(names.begin(), names.end());
      slides = listed_slides(*presentation, targets, parts);
    }
  }
  // Reached with no slides when the presentation part or its relationships are missing, as well as
  // when the list is empty or abandoned.
  if (slides.empty()) slides = ooxml::list_xml_parts(package, kSlidePrefix);
  if (slides.empty()) return doc_error(Kind::kNoTextLayer);

  std::string text, markdown;
  uint64_t number = 0;
  for (const std::string& slide : slides) {
    // Counted before empty slides are skipped, so headings keep the slide's position: if the
    // second of three has no text, the headings are 1 and 3.
    ++number;
    VOSTREL_ASSIGN_OR_RETURN(std::string xml, ooxml::read_required_part(package, slide));
    VOSTREL_ASSIGN_OR_RETURN(const std::string raw, ooxml::xml_part_text(std::move(xml)));
    const std::string slide_text = ooxml::normalize_text_lines(raw);
    if (slide_text.empty()) continue;
    if (!text.empty()) text.append("\n\n");
    text.append(slide_text);
    markdown.append("## Slide ").append(std::to_string(number)).append("\n\n");
    markdown.append(slide_text).append("\n\n");
  }
  for (const std::string& part : ooxml::list_xml_parts(package, kNotesPrefix)) {
    VOSTREL_ASSIGN_OR_RETURN(std::string xml, ooxml::read_required_part(package, part));
    auto raw = ooxml::xml_part_text(std::move(xml));
    // A failed conversion drops just this notes part, while a failed read on the line above it
    // still ends the extraction.
    if (!raw.ok()) continue;
    const std::string notes = ooxml::normalize_text_lines(*raw);
    if (notes.empty()) continue;
    text.append("\n\n").append(notes);
  }
  out.text = ooxml::normalize_text_lines(text);
  // Tested after the notes are joined, so a presentation with text in its notes alone succeeds,
  // with empty Markdown.
  if (out.text.empty()) return doc_error(Kind::kNoTextLayer);
  // Trimming at the end leaves a prefix of the string, so its size is the place to cut and no copy
  // is needed.
  markdown.resize(utf8::trim_end(markdown).size());
  out.markdown = std::move(markdown);
  return out;
}

}  // namespace vostrel::pptx
