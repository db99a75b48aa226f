/*
 * Walks a document's units in order and feeds their blocks, then their notes, to one ChunkBuilder,
 * which carries the state shared by the whole run, such as the open headings, the kind, the
 * separator and the output limit. Unless the limits bring their own set, repeated page-edge lines
 * are worked out first over all units, because one page alone can't show repetition. Furniture and
 * table-of-contents blocks are then dropped before they reach the builder. A unit that carries its
 * text as one Markdown string is split into paragraphs here instead. The entry points wrap this
 * walk in a catch-all, so a throw comes back as an error value.
 */
#include "targets/chunking.h"

#include "platform/panic_hook.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <utility>

#include "targets/chunk_builder.h"
#include "targets/created_date.h"
#include "document/markdown_text.h"
#include "targets/text_lines.h"
#include "util/utf8.h"

namespace vostrel::targets {
namespace {

// Furniture needs enough pages to tell a running header from a coincidence.
constexpr size_t kMinFurniturePages = 3;

// Looks at body blocks only, not notes; build_chunk_pieces turns heading inference on when fewer
// than three blocks carry a level.
size_t count_heading_blocks(const Document& doc) {
  size_t n = 0;
  for (const Unit& u : doc.units)
    for (const Block& b : u.blocks) n += b.heading_level != 0 ? 1 : 0;
  return n;
}

bool is_text_document_unit(const Unit& u) {
  return u.kind == "document" && u.blocks.size() == 1 && u.blocks[0].kind == "paragraph" &&
         !u.markdown.empty();
}

bool is_separator_row(std::string_view t) {
  // Without this test a row of empty cells such as "| | |" would pass the check below and be
  // dropped as a separator.
  if (t.find('-') == std::string_view::npos) return false;
  return std::all_of(t.begin(), t.end(),
                     [](char c) { return c == '|' || c == '-' || c == ':' || c == ' '; });
}

// Appends the cells of a pipe row, trimmed and joined by tabs; `cell` is
// scratch reused across rows so that a sheet of millions of rows allocates
// nothing per row.
void append_pipe_row_text(std::string_view t, std::string& cell, std::string& out) {
  // Needs a row of at least two characters, which markdown_chunk_text checks first. Only the outer
  // pipes go: "|a\|b| c |" leaves "a\|b| c ", which comes out as "a|b", a tab and "c".
  const std::string_view inner = t.substr(1, t.size() - 2);
  cell.clear();
  for (size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    if (c == '\\' && i + 1 < inner.size() && inner[i + 1] == '|') {
      cell.push_back('|');
      ++i;
    } else if (c == '|') {
      out.append(fast_trim(cell));
      out.push_back('\t');
      cell.clear();
    } else {
      cell.push_back(c);
    }
  }
  // With the closing pipe cut off, nothing in the loop ends the last cell, so it is added here and
  // gets no tab after it.
  out.append(fast_trim(cell));
}

void feed_markdown(ChunkBuilder& b, const Unit& unit, const std::string& block_id) {
  // Declared outside the loop because a fenced block can run over several sections; open_before
  // tells whether this section began inside one.
  FenceState fence;
  ParagraphCursor sections(unit.markdown);
  std::string_view section;
  while (sections.next(section)) {
    const bool open_before = fence.open();
    bool starts_with_fence = false;
    std::string code;
    bool first = true, any = false;
    LineCursor lines(section);
    std::string_view line;
    // Only a fenced section needs its code copied; the fence state still
    // follows every line.
    while (lines.next(line)) {
      if (update_code_fence(fence, line)) {
        if (first) starts_with_fence = true;
      } else if (open_before || starts_with_fence) {
        // The flag, not code.empty(), decides on the line break, so an empty first code line is
        // kept.
        if (any) code.push_back('\n');
        code.append(line);
        any = true;
      }
      first = false;
    }
    // A section counts as code as a whole, by its start alone. A fence that first appears further
    // down leaves its own section as ordinary text, but the state it sets makes the next section
    // code if it is still open.
    if (open_before || starts_with_fence) {
      b.push_piece(code, block_id, true);
      continue;
    }
    const size_t nl = section.find('\n');
    // A heading line with text directly under it becomes two paragraphs. infer_heading_level gives
    // 0 for any text with a line break inside, so the two must not stay joined if the heading is
    // to be seen as one.
    if (section[0] == '#' && nl != std::string_view::npos) {
      const std::string_view s = section;
      const std::string_view head = s.substr(0, nl);
      const std::string_view rest = s.substr(nl + 1);
      b.push_paragraph(markdown_chunk_text(head), head, 0, block_id);
      b.push_paragraph(markdown_chunk_text(rest), rest, 0, block_id);
      continue;
    }
    b.push_paragraph(markdown_chunk_text(section), section, 0, block_id);
  }
}

void feed_text_document(ChunkBuilder& b, const Unit& unit) {
  const std::string& id = unit.blocks[0].id;
  // Equal strings mean there is no markup to convert, so each paragraph serves as both text and
  // source.
  if (unit.markdown == unit.plain_text) {
    ParagraphCursor paragraphs(unit.markdown);
    std::string_view p;
    while (paragraphs.next(p)) b.push_paragraph(p, p, 0, id);
    return;
  }
  feed_markdown(b, unit, id);
}

DocResult<std::vector<ChunkPiece>> build_chunk_pieces(const Document& doc, const ChunkLimits& limits,
                                                      std::string_view id_prefix, uint64_t budget,
                                                      std::function<void(ChunkPiece&&)> sink = {}) {
  ChunkBuilder b;
  b.sink = std::move(sink);
  b.id_prefix = std::string(id_prefix);
  b.document = &doc;
  b.limits = limits;
  if (doc.metadata && doc.metadata->created) b.created = normalize_created_date(*doc.metadata->created);
  b.infer_headings = count_heading_blocks(doc) < 3;
  b.output_limit = budget;
  std::set<std::string> found;
  if (limits.page_furniture == nullptr) found = find_page_furniture(doc.units);
  // Refers either to the caller's set or to the local one, which is why `found` is declared
  // outside the branch. A caller's set that is present but empty switches furniture removal off
  // without any search.
  const std::set<std::string>& furniture = limits.page_furniture != nullptr ? *limits.page_furniture : found;
  const bool skip_toc = limits.toc_block_ids != nullptr && !limits.toc_block_ids->empty();

  std::vector<char> marked;
  std::vector<size_t> order;
  for (const Unit& unit : doc.units) {
    b.unit_kind = unit.kind;
    b.unit_index = unit.index;
    const bool slide = unit.kind == "slide";
    if (slide) {
      b.headings.clear();
      b.infer_headings = true;
    }
    // Flags are indexed by a block's position in the unit and are reset for each unit, while the
    // buffer itself is reused.
    marked.assign(unit.blocks.size(), 0);
    if (!furniture.empty()) {
      // Only edge paragraphs are compared, so the same text in the middle of a page stays in the
      // output.
      for (size_t i : page_edge_blocks(unit)) {
        const auto key = furniture_key(unit.blocks[i].text);
        if (key && furniture.count(*key) != 0) marked[i] = 1;
      }
    }
    b.kind = "body";
    b.separator = unit.kind == "page" ? "\n" : "\n\n";

    if (is_text_document_unit(unit)) {
      feed_text_document(b, unit);
    } else {
      order.resize(unit.blocks.size());
      std::iota(order.begin(), order.end(), size_t{0});
      if (slide && order.size() > 1) {
        // Sorts positions, not blocks, so `marked` still matches and the document stays untouched.
        // Stability keeps blocks of equal rank in their document order.
        std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
          return heading_rank_first(unit.blocks[x], unit.blocks[y]);
        });
      }
      for (size_t i : order) {
        if (b.stopped()) break;
        const Block& block = unit.blocks[i];
        if (marked[i] != 0) continue;
        if (skip_toc && limits.toc_block_ids->count(block.id) != 0) continue;
        b.push_block(block);
      }
    }
    // Must come before kind and separator change, so that the body is finished under its own
    // settings rather than those of the notes.
    b.finish_unit();

    b.kind = "note";
    b.separator = "\n\n";
    std::vector<HeadingEntry> set_aside;
    // Outside slides the notes start with no headings and cannot alter those of the body, which
    // are put back afterwards and carry on into the next unit. On a slide the notes keep the
    // slide's headings; the next slide clears them.
    if (!slide) set_aside = std::exchange(b.headings, {});
    for (const Block& note : unit.notes) {
      if (b.stopped()) break;
      b.push_note(note);
    }
    b.finish_unit();
    if (!slide) b.headings = std::move(set_aside);
    // Both loops above merely break when the builder stops; this check turns that into the error.
    if (b.stopped()) return doc_error(DocumentError::Kind::kSizeLimitExceeded);
  }
  b.finish();
  return b.take_pieces();
}

}  // namespace

DocResult<std::vector<ChunkPiece>> chunk_document_for_testing(const Document& document,
                                                              const ChunkLimits& limits,
                                                              std::string_view id_prefix,
                                                              uint64_t budget,
                                                              const std::function<void()>& inject) {
  // A failure inside chunking stays inside: it becomes this document's error.
  try {
    // Built inside the try block, so on a throw it is already destroyed when the handler runs.
    platform::BackendCallScope scope;
    if (inject) inject();
    return build_chunk_pieces(document, limits, id_prefix, budget);
  } catch (...) {
    return unexpected(DocumentError::native_parser_error("chunk panic"));
  }
}

DocResult<void> chunk_document_to(const Document& document, const ChunkLimits& limits,
                                  std::string_view id_prefix, uint64_t budget,
                                  const std::function<void()>& inject,
                                  const std::function<void(ChunkPiece&&)>& sink) {
  try {
    platform::BackendCallScope scope;
    if (inject) inject();
    // The sink is copied into the builder. One that keeps state inside itself would change only
    // the copy, so state the caller wants back must be captured by reference.
    DocResult<std::vector<ChunkPiece>> rest = build_chunk_pieces(document, limits, id_prefix, budget, sink);
    if (!rest.ok()) return unexpected(std::move(rest).error());
    return {};
  } catch (...) {
    return unexpected(DocumentError::native_parser_error("chunk panic"));
  }
}

DocResult<std::vector<ChunkPiece>> chunk_document(const Document& document, const ChunkLimits& limits,
                                                  std::string_view id_prefix, uint64_t budget) {
  return chunk_document_for_testing(document, limits, id_prefix, budget, nullptr);
}

std::vector<size_t> page_edge_blocks(const Unit& unit) {
  if (unit.kind != "page") return {};
  std::vector<size_t> paras;
  for (size_t i = 0; i < unit.blocks.size(); ++i) {
    const Block& b = unit.blocks[i];
    if (b.kind == "paragraph" && !utf8::is_blank(b.text)) paras.push_back(i);
  }
  std::vector<size_t> out;
  // Short pages name the same block twice: with two paragraphs the calls below ask for 0, 1, 1, 0
  // and the result is 0, 1. Results are positions in unit.blocks and need not ascend; five
  // paragraphs give the 1st, 2nd, 5th and 4th.
  const auto add = [&](size_t i) {
    if (std::find(out.begin(), out.end(), i) == out.end()) out.push_back(i);
  };
  if (paras.empty()) return out;
  add(paras[0]);
  if (paras.size() >= 2) add(paras[1]);
  add(paras.back());
  if (paras.size() >= 2) add(paras[paras.size() - 2]);
  return out;
}

std::optional<std::string> furniture_key(std::string_view text) {
  std::string key;
  bool in_digits = false;
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    const char32_t c = utf8::decode_at(text, pos);
    // Leaves in_digits alone, so blanks don't split a number: "Page 1 2 of 30" and "Page 3 of 30"
    // both become "Page#of#".
    if (utf8::is_unicode_whitespace(c)) continue;
    if (c >= '0' && c <= '9') {
      if (!in_digits) key.push_back('#');
      in_digits = true;
      continue;
    }
    key.append(text.substr(start, pos - start));
    in_digits = false;
  }
  if (key.empty()) return std::nullopt;
  return key;
}

std::set<std::string> find_page_furniture(const std::vector<Unit>& units) {
  std::vector<const Unit*> pages;
  for (const Unit& u : units)
    if (u.kind == "page") pages.push_back(&u);
  if (pages.size() < kMinFurniturePages) return {};
  std::map<std::string, size_t> counts;
  for (const Unit* page : pages) {
    // A set per page, so a line found at both top and bottom counts once and the totals are
    // numbers of pages.
    std::set<std::string> keys;
    for (size_t i : page_edge_blocks(*page)) {
      auto key = furniture_key(page->blocks[i].text);
      if (key) keys.insert(std::move(*key));
    }
    for (const std::string& k : keys) ++counts[k];
  }
  // Half the pages rounded up, but at least 3: 4 pages need 3, 7 need 4, 10 need 5.
  const size_t threshold = std::max<size_t>(3, pages.size() / 2 + pages.size() % 2);
  std::set<std::string> out;
  for (const auto& [key, count] : counts)
    if (count >= threshold) out.insert(key);
  return out;
}

std::string markdown_chunk_text(std::string_view text) {
  std::vector<std::string_view> pending;
  std::vector<std::string> paragraph;
  std::string joined, cell;
  bool any = false;
  const auto separate = [&] {
    if (any) joined.push_back('\n');
    any = true;
  };
  // Turns the lines gathered so far into text. Clearing `paragraph` keeps them from being appended
  // again by the next flush.
  const auto flush = [&] {
    flush_markdown_paragraph(pending, paragraph);
    for (const std::string& p : paragraph) {
      separate();
      joined.append(p);
    }
    paragraph.clear();
  };
  LineCursor lines(text);
  std::string_view line;
  while (lines.next(line)) {
    const std::string_view t = fast_trim(line);
    // The size test keeps out a lone "|", where front and back are the same character.
    if (t.size() > 1 && t.front() == '|' && t.back() == '|') {
      // Lines gathered before the row have to be written first, or they would end up after it.
      flush();
      if (!is_separator_row(t)) {
        separate();
        append_pipe_row_text(t, cell, joined);
      }
      continue;
    }
    pending.push_back(line);
  }
  // Writes the lines that follow the last table row, or the whole text when it has no table.
  flush();
  return joined;
}

}  // namespace vostrel::targets
