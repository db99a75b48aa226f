/*
 * Rebuilds a shape's text by going from the part tree back to the XML source of each paragraph.
 * read_text_body finds the p children of txBody and has paragraph_text read each one with a fresh
 * reader, which gathers text, breaks and references in document order. When trimming, it splits
 * that text into lines again. Two helpers for the notes pick and order relationships and drop
 * blocks without inline runs.
 */
#include "extractor/pptx/text_body.h"

#include <algorithm>

#include "container/xml/reader.h"
#include "util/utf8.h"

namespace vostrel::pptx {
namespace {

using xml::EventKind;

// The text of one paragraph, read again from its own source.
DocResult<std::string> paragraph_text(std::string_view source) {
  xml::Reader reader(source);
  std::string text;
  // Set only between the start and end of a t, so indentation between elements stays out. A run
  // "A", a br and a run "B" give "A\nB".
  bool in_text = false;
  for (;;) {
    auto next = reader.next();
    if (!next.ok()) return unexpected(DocumentError::native_parser_error("invalid_pptx_text"));
    const xml::Event& ev = *next;
    switch (ev.kind) {
      case EventKind::kEof:
        return text;
      case EventKind::kStart: {
        const std::string_view local = xml::local_name_after_last_colon(ev.name());
        if (local == "br") {
          text.push_back('\n');
        } else if (local == "t") {
          in_text = true;
        }
        break;
      }
      case EventKind::kEnd:
        if (xml::local_name_after_last_colon(ev.name()) == "t") in_text = false;
        break;
      // An empty t is ignored here on purpose: no end event follows that would clear in_text
      // again.
      case EventKind::kEmpty:
        if (xml::local_name_after_last_colon(ev.name()) == "br") text.push_back('\n');
        break;
      case EventKind::kText:
      case EventKind::kCData:
        if (in_text) text.append(ev.raw);
        break;
      case EventKind::kGeneralRef:
        // A reference outside t is skipped even if it cannot be resolved; inside t that fails the
        // whole read.
        if (in_text) {
          // Predefined entities and character references to scalars other than zero.
          std::optional<std::string> c = xml::resolve_reference(ev.raw);
          if (!c) return unexpected(DocumentError::native_parser_error("invalid_pptx_entity"));
          text.append(*c);
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace

DocResult<std::string> read_text_body(const PartTree& tree, NodeId shape, bool trim) {
  const std::optional<NodeId> body = child_by_local_name(tree, shape, "txBody");
  if (!body) return std::string();
  std::string out;
  bool first = true;
  // The separator depends on `first`, not on whether `out` is empty. Untrimmed paragraphs "" and
  // "A" therefore give "\nA", keeping the empty first line.
  auto add_piece = [&](std::string_view piece) {
    if (!first) out.push_back('\n');
    out.append(piece);
    first = false;
  };
  for (NodeId p = tree.first_child(*body); p != kNoNode; p = tree.next_sibling(p)) {
    if (tree.local_name(p) != "p") continue;
    VOSTREL_ASSIGN_OR_RETURN(const std::string text, paragraph_text(tree.source(p)));
    if (!trim) {
      add_piece(text);
      continue;
    }
    // Splits at line feeds: "  Title \n\n x" adds "Title" and "x". The last line, which has no
    // line feed, is handled before the loop ends, and a blank paragraph adds nothing.
    std::string_view rest(text);
    for (;;) {
      const size_t lf = rest.find('\n');
      std::string_view line = rest.substr(0, lf);
      if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      line = utf8::trim(line);
      if (!line.empty()) add_piece(line);
      if (lf == std::string_view::npos) break;
      rest.remove_prefix(lf + 1);
    }
  }
  return out;
}

// The pointers refer to entries of `relationships`, which must outlive the result.
std::vector<const ooxml::Relationship*> notes_slide_relationships(const ooxml::RelationshipMap& relationships) {
  std::vector<const ooxml::Relationship*> out;
  for (const auto& [id, rel] : relationships.entries()) {
    if (!rel.external && rel.type.ends_with("notesSlide")) out.push_back(&rel);
  }
  std::stable_sort(out.begin(), out.end(), [](const ooxml::Relationship* a, const ooxml::Relationship* b) {
    return a->target < b->target;
  });
  return out;
}

// The remaining blocks move up within the vector, so earlier pointers or references into it must
// not be used afterwards.
void retain_inline_blocks(std::vector<Block>& blocks) {
  std::erase_if(blocks, [](const Block& b) { return b.inlines.empty(); });
}

}  // namespace vostrel::pptx
