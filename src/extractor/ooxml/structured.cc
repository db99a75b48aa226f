/*
 * Builds the structured document of an office package: opens the archive, reads the core
 * properties, then hands over to the presentation branch or assembles the DOCX itself. For DOCX,
 * the body and its note parts pass through the same block reader, sharing one `DocxState` for
 * heading styles, image results and running counts, and one expansion budget that part reads draw
 * down. Parse failures travel up as NativeParserError, and `structured_or_plain` is where they
 * turn into a plain-text document; limit errors pass through it untouched.
 */
#include "extractor/ooxml/structured.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <unordered_set>

#include "document/markdown.h"
#include "extractor/ooxml/body_reader.h"
#include "extractor/ooxml/heading_styles.h"
#include "extractor/ooxml/office_xml.h"
#include "util/checked_math.h"

namespace vostrel::ooxml {
namespace {

using Kind = DocumentError::Kind;

constexpr std::string_view kCorePropertiesPart = "docProps/core.xml";
constexpr std::string_view kStylesPart = "word/styles.xml";
constexpr std::array<std::string_view, 1> kRootParts = {"word/document.xml"};
// Matched against the end of the Type attribute, so the namespace in front of the last word does
// not matter.
constexpr std::array<std::string_view, 5> kNoteTypeSuffixes = {"notesSlide", "footnotes", "endnotes", "header",
                                                               "footer"};

// State shared by every part of one DOCX document.
struct DocxState {
  HeadingStyles styles;
  // Targets of note parts already taken, so a header that several relationships name is read once.
  std::unordered_set<std::string> visited_parts;
  ImageResults image_results;
  uint64_t table_cell_count = 0;
  // Running sum over the body and the note parts, checked against `max_blocks` after each part.
  uint64_t block_total = 0;
};

DocResult<std::vector<Block>> read_part_blocks(const zip::Archive& archive, std::string text,
                                               const RelationshipMap& rels, Document& doc, DocxState& state,
                                               const ExtractOptions& options, uint64_t& budget) {
  const BodyContext ctx{rels, archive, doc, state.image_results, options, state.table_cell_count, budget};
  VOSTREL_ASSIGN_OR_RETURN(std::vector<Block> blocks, read_body_blocks(std::move(text), ctx, &state.styles));
  // A failed styles load is kept in the styles object, so it is collected here after the body
  // read. Without this check an exhausted budget in the styles part could pass for a successful
  // read.
  if (state.styles.load_error()) return unexpected(*state.styles.load_error());
  // Saturating, so that a huge sum cannot wrap round to a value under the limit. With `max_blocks`
  // 100, a body of 70 blocks and a header of 30 still pass; one more block in a footer fails the
  // document.
  state.block_total = saturating_add(state.block_total, blocks.size());
  if (state.block_total > options.limits.max_blocks) return doc_error(Kind::kSizeLimitExceeded);
  return blocks;
}

DocResult<Document> build_docx(const zip::Archive& archive, Document doc, const ExtractOptions& options,
                               uint64_t& budget) {
  DocxState state;
  // The loader holds `archive` and `budget` by reference. It lives in `state`, which ends with
  // this call, so both outlive it. The styles part is charged to the same budget as the other
  // parts.
  state.styles = HeadingStyles([&archive, &budget]() -> DocResult<std::optional<std::string>> {
    if (!archive.find(kStylesPart)) return std::optional<std::string>();
    // Styles only refine heading levels: a damaged part leaves them to the
    // style identifiers, but its expansion still counts.
    auto text = read_xml_part(archive, kStylesPart, budget);
    if (text.ok()) return std::optional<std::string>(std::move(*text));
    if (text.error().kind() == Kind::kSizeLimitExceeded) return unexpected(std::move(text).error());
    return std::optional<std::string>();
  });
  uint64_t unit_number = 0;
  for (std::string_view root : kRootParts) {
    ++unit_number;
    VOSTREL_ASSIGN_OR_RETURN(const RelationshipMap rels, read_relationships(archive, root, budget));
    VOSTREL_ASSIGN_OR_RETURN(std::string text, read_xml_part(archive, root, budget));
    VOSTREL_ASSIGN_OR_RETURN(std::vector<Block> body,
                             read_part_blocks(archive, std::move(text), rels, doc, state, options, budget));
    std::vector<Block> notes;
    std::vector<const Relationship*> kept;
    // Duplicates are removed in the sorted order of `note_part_relationships`. The kept pointers
    // refer into `rels`, which must stay alive and unmodified until the notes are read.
    for (const Relationship* rel : note_part_relationships(rels)) {
      if (state.visited_parts.insert(rel->target).second) kept.push_back(rel);
    }
    for (const Relationship* rel : kept) {
      VOSTREL_ASSIGN_OR_RETURN(std::string part, read_xml_part(archive, rel->target, budget));
      // Relationship identifiers are local to a part: rId1 in a header may name another target
      // than rId1 in the body, so a note part is read with its own map. An error in one note part
      // fails the whole structured reading.
      VOSTREL_ASSIGN_OR_RETURN(const RelationshipMap part_rels, read_relationships(archive, rel->target, budget));
      VOSTREL_ASSIGN_OR_RETURN(std::vector<Block> blocks,
                               read_part_blocks(archive, std::move(part), part_rels, doc, state, options, budget));
      std::move(blocks.begin(), blocks.end(), std::back_inserter(notes));
    }
    Unit unit;
    unit.id = "document-" + std::to_string(unit_number);
    unit.kind = "document";
    unit.index = unit_number;
    unit.blocks = std::move(body);
    unit.notes = std::move(notes);
    doc.units.push_back(std::move(unit));
  }
  render_markdown(doc);
  return doc;
}

}  // namespace

// Returns pointers into `relationships`, which must outlive them. Order is by target bytes, not by
// number: "word/footer1.xml" comes before "word/header10.xml", and that before "word/header2.xml".
std::vector<const Relationship*> note_part_relationships(const RelationshipMap& relationships) {
  std::vector<const Relationship*> out;
  for (const auto& entry : relationships.entries()) {
    const Relationship& rel = entry.second;
    if (rel.external) continue;
    const bool wanted = std::any_of(kNoteTypeSuffixes.begin(), kNoteTypeSuffixes.end(),
                                    [&](std::string_view s) { return rel.type.ends_with(s); });
    if (wanted) out.push_back(&rel);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Relationship* a, const Relationship* b) { return a->target < b->target; });
  return out;
}

DocResult<Document> extract_structured_ooxml(std::string_view bytes, const PresentationBranch* presentation,
                                             const ExtractOptions& options) {
  auto archive = zip::Archive::open_memory(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  // The reader's own reason is dropped. The error kind is what counts, since NativeParserError
  // lets `structured_or_plain` try the plain reading.
  if (!archive.ok()) return unexpected(DocumentError::native_parser_error("invalid_ooxml"));
  uint64_t budget = options.limits.max_expanded_bytes;

  Document doc = new_document();
  doc.parser = std::string(kStructuredParser);
  doc.capabilities = {"text", "markdown", "table_cells", "images", "image_references", "notes"};
  // A package without core properties simply has no metadata, but a part that is present and
  // cannot be read fails the structured reading.
  if (archive->find(kCorePropertiesPart)) {
    VOSTREL_ASSIGN_OR_RETURN(const std::string core, read_xml_part(*archive, kCorePropertiesPart, budget));
    doc.metadata = parse_core_properties(core);
  }
  if (presentation) return (*presentation)(*archive, std::move(doc), options);
  return build_docx(*archive, std::move(doc), options, budget);
}

// `plain` is a callback so that its work is done just when the structured reading failed to parse.
// An exceeded limit is returned as it stands, so a document that was too large is not read a
// second time by the other route.
DocResult<Document> structured_or_plain(DocResult<Document> structured,
                                        const std::function<DocResult<ExtractedText>()>& plain,
                                        uint64_t max_output_bytes) {
  if (structured.ok() || structured.error().kind() != Kind::kNativeParserError) return structured;
  VOSTREL_ASSIGN_OR_RETURN(ExtractedText text, plain());
  VOSTREL_ASSIGN_OR_RETURN(Document doc, document_from_text(std::move(text), max_output_bytes));
  mark_partial(doc, "ooxml_structure_fallback");
  return doc;
}

}  // namespace vostrel::ooxml
