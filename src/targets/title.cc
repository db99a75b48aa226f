/*
 * Picks a short title from a document's content, or none. A document whose first unit is a single
 * paragraph with Markdown is read line by line from that Markdown; others are searched block by
 * block, headings of all units first and then the opening paragraph of the first unit. In both
 * fallbacks the first real candidate decides: when it is unfit the result is empty, and later text
 * is not tried.
 */
#include "targets/title.h"

#include "targets/agent.h"
#include "targets/heading_inference.h"
#include "targets/text_lines.h"
#include "targets/tidy.h"
#include "targets/unicode.h"
#include "util/utf8.h"

namespace vostrel::targets {
namespace {

constexpr uint64_t kMaxTitleChars = 60;

bool is_single_paragraph_unit(const Unit& u) {
  return u.kind == "document" && u.blocks.size() == 1 && u.blocks[0].kind == "paragraph" &&
         !u.markdown.empty();
}

bool has_alphanumeric(std::string_view s) {
  for (size_t pos = 0; pos < s.size();)
    if (is_alphanumeric(utf8::decode_at(s, pos))) return true;
  return false;
}

// Whether text follows the first colon, ASCII or full-width. "Date: 2024" has a value and
// "Summary:" has none. npos is the largest value, so the minimum picks whichever colon is present
// or comes first.
bool has_label_value(std::string_view t) {
  const size_t ascii = t.find(':');
  const size_t wide = t.find("\xEF\xBC\x9A");  // U+FF1A
  const size_t colon = std::min(ascii, wide);
  if (colon == std::string_view::npos) return false;
  const size_t width = colon == ascii ? 1 : 3;
  return !utf8::is_blank(t.substr(colon + width));
}

// Reads units[0] without a check, so the document must have a unit; infer_document_title sees to
// that.
std::optional<std::string> structured_title(const Document& doc, const BlockIdSet& toc) {
  for (const Unit& u : doc.units) {
    size_t cursor = 0;
    if (auto h = next_short_heading(u.blocks, cursor, toc)) return h;
  }
  const std::vector<Block> cleaned = clean_unit_blocks(doc.units[0], {}, toc);
  for (const Block& b : cleaned) {
    if (b.kind == "table" || b.heading_level != 0) continue;
    const std::string_view t = utf8::trim(b.text);
    if (t.empty()) continue;
    // A line that rates as an inferred heading or reads like a form field ends the search, so body
    // text further down never becomes the title.
    if (infer_heading_level(t) != 0 || has_label_value(t)) return std::nullopt;
    std::string title = collapse_whitespace(t);
    if (utf8::count_scalars(title) > kMaxTitleChars) return std::nullopt;
    return title;
  }
  return std::nullopt;
}

std::optional<std::string> markdown_title(std::string_view markdown) {
  LineCursor lines(markdown);
  std::string_view raw;
  bool in_front_matter = false;
  while (lines.next(raw)) {
    const std::string_view line = utf8::trim(raw);
    if (line.empty()) continue;
    if (in_front_matter) {
      if (line == "---" || line == "...") in_front_matter = false;
      continue;
    }
    // A "---" met before the first text line opens a block that is skipped up to the next "---" or
    // "..."; if none follows, there is no title.
    if (line == "---") {
      in_front_matter = true;
      continue;
    }
    if (line.starts_with("```") || line.starts_with("~~~")) continue;
    std::string_view candidate = line;
    while (candidate.starts_with('#')) candidate.remove_prefix(1);
    std::string title = collapse_whitespace(candidate);
    // The limit applies after the marks and extra blanks are gone: "##  My   Report" is measured
    // as "My Report". A line of marks only, such as "###", has no letter or digit and yields
    // nothing.
    if (utf8::count_scalars(title) > kMaxTitleChars || !has_alphanumeric(title)) return std::nullopt;
    return title;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> infer_document_title(const Document& document,
                                                const BlockIdSet& toc_block_ids) {
  if (document.units.empty()) return std::nullopt;
  if (is_single_paragraph_unit(document.units[0])) return markdown_title(document.units[0].markdown);
  return structured_title(document, toc_block_ids);
}

}  // namespace vostrel::targets
