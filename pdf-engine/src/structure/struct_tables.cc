// Tables of the structure tree: the cell, row and section builders, the
// walks over structure elements, and the page route of tagged documents.
#include "pdf_engine/struct_tables.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf_engine/utf8_chars.h"
#include "pdf_engine/cmap.h"
#include "pdf_engine/float_util.h"
#include "pdf_engine/log.h"
#include "pdf_engine/span_grid.h"
#include "pdf_engine/structure_order.h"
#include "pdf_engine/sync.h"
#include "structure/cell_text.h"

namespace vostrel::pdf {
namespace {

// Within this many degrees of a quarter turn a word counts as turned by it.
constexpr float kQuarterTolerance = 0.5f;
// A word whose line position is past the anchor's by more than this share of
// the smaller height (at least kMinLineHeight) starts a new line.
constexpr float kLineShare = 0.5f;
constexpr float kMinLineHeight = 1.0f;
// Gaps up to this share of the larger font size (at least kMinGapSize) join
// two words without a space.
constexpr float kTouchingGap = 0.15f;
constexpr float kMinGapSize = 1.0f;
// Weights of the cell spans: the word's bold flag, as the span records read it.
constexpr std::uint16_t kBoldWeight = 700;
constexpr std::uint16_t kRegularWeight = 400;
// Span weight from which a word is bold.
constexpr std::uint16_t kBoldFromWeight = 600;

// 0..3 quarter turns; a word not within kQuarterTolerance of one counts as
// upright, and so does a NaN or infinite rotation.
int quarter_turns(float rotation) {
  float r = std::fmod(rotation, 360.0f);
  if (r < 0) r += 360.0f;
  const int q = saturating_round<int>(r / 90.0f);
  if (std::fabs(r - 90.0f * static_cast<float>(q)) < kQuarterTolerance) return q % 4;
  return 0;
}

// Ties go to the smaller angle.
int dominant_rotation(const std::vector<const TextBlock*>& blocks) {
  std::size_t c[4] = {0, 0, 0, 0};
  for (const TextBlock* b : blocks) ++c[quarter_turns(b->rotation)];
  if (c[3] > std::max({c[0], c[1], c[2]})) return 270;
  if (c[2] > std::max(c[0], c[1])) return 180;
  if (c[1] > c[0]) return 90;
  return 0;
}

bool is_number_digit(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= 0x0660 && c <= 0x0669) || (c >= 0x06F0 && c <= 0x06F9);
}

bool is_number_separator(char32_t c) {
  return c == 0x066B || c == 0x066C || c == U'.' || c == U',';
}

bool is_numeric_word(const std::string& text) {
  bool digit = false, other = false;
  for_each_char(trim_unicode_whitespace(text), [&](char32_t c) {
    if (is_number_digit(c))
      digit = true;
    else if (!is_number_separator(c))
      other = true;
  });
  return digit && !other;
}

// Whether the character rule asks for a space between two words.
bool scripts_want_space(const std::string& prev, const std::string& next) {
  const std::optional<char32_t> a = last_char(prev), b = first_char(next);
  if (!a || !b) return true;
  if (is_cell_cjk_char(*a)) return !(is_cell_cjk_char(*b) || is_cell_joining_symbol(*b));
  if (is_cell_joining_symbol(*a)) return !is_cell_cjk_char(*b);
  return true;
}

struct Placed {
  const TextBlock* block;
  std::size_t line = 0;
  float across = 0;  // grows from line to line
  float along = 0;   // grows along a line, before the direction's sign
};

bool same_scope(const std::optional<MarkedContentScope>& block_scope, const MarkedContentRef& ref) {
  return !block_scope || *block_scope == ref.scope;
}

}  // namespace

std::vector<MarkedContentRef> collect_content_references(const StructElement& element) {
  std::vector<MarkedContentRef> out;
  std::vector<const StructChild*> stack;
  auto push_children = [&](const StructElement& e) {
    for (auto it = e.children.rbegin(); it != e.children.rend(); ++it) stack.push_back(&*it);
  };
  push_children(element);
  while (!stack.empty()) {
    const StructChild* c = stack.back();
    stack.pop_back();
    if (c->marked_content)
      out.push_back(*c->marked_content);
    else if (c->element)
      push_children(*c->element);
  }
  return out;
}

StructTableWords::StructTableWords(std::vector<TextBlock> word_blocks)
    : blocks(std::move(word_blocks)) {
  for (std::size_t i = 0; i < blocks.size(); ++i)
    if (blocks[i].mcid) by_mcid[*blocks[i].mcid].push_back(i);
}

std::vector<const TextBlock*> matching_word_blocks(const StructTableWords& words,
                                                   const std::vector<MarkedContentRef>& refs) {
  std::unordered_map<std::uint32_t, std::vector<const MarkedContentRef*>> by_id;
  for (const MarkedContentRef& r : refs) by_id[r.mcid].push_back(&r);
  // Each block has one id, so no block is found twice.
  std::vector<std::size_t> found;
  for (const auto& [id, same_id] : by_id) {
    const auto it = words.by_mcid.find(id);
    if (it == words.by_mcid.end()) continue;
    for (std::size_t i : it->second) {
      const TextBlock& b = words.blocks[i];
      if (std::any_of(same_id.begin(), same_id.end(),
                      [&](const MarkedContentRef* r) { return same_scope(b.mcid_scope, *r); }))
        found.push_back(i);
    }
  }
  std::sort(found.begin(), found.end());
  std::vector<const TextBlock*> out;
  out.reserve(found.size());
  for (std::size_t i : found) out.push_back(&words.blocks[i]);
  return out;
}

void struct_element_pages(const StructElement& element, std::set<std::uint32_t>& pages) {
  std::vector<const StructElement*> stack{&element};
  while (!stack.empty()) {
    const StructElement* e = stack.back();
    stack.pop_back();
    if (e->page) pages.insert(*e->page);
    for (const StructChild& c : e->children) {
      if (c.marked_content)
        pages.insert(c.marked_content->page);
      else if (c.element)
        stack.push_back(c.element.get());
    }
  }
}

PdfTableCell build_struct_table_cell(const StructElement& element, const StructTableWords& words,
                                     bool is_header) {
  PdfTableCell cell;
  cell.is_header = is_header;
  const std::vector<MarkedContentRef> refs = collect_content_references(element);
  for (const MarkedContentRef& r : refs) cell.mcids.push_back(r.mcid);
  const std::vector<const TextBlock*> matched = matching_word_blocks(words, refs);
  if (matched.empty()) return cell;

  const int theta = dominant_rotation(matched);
  const float rad = static_cast<float>(theta) * (std::numbers::pi_v<float> / 180.0f);
  const float s = std::sin(rad), c = std::cos(rad);
  const bool rtl = std::any_of(matched.begin(), matched.end(),
                               [](const TextBlock* b) { return has_rtl_char(b->text); });
  const float dir = rtl ? -1.0f : 1.0f;

  // Across lines: top to bottom in the turned frame.
  std::vector<Placed> placed;
  placed.reserve(matched.size());
  for (const TextBlock* b : matched)
    placed.push_back({b, 0, b->bbox.x * s - b->bbox.y * c, b->bbox.x * c + b->bbox.y * s});
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    return compare_f32(a.across, b.across) < 0;
  });
  // Lines are measured from their first word, so a slowly drifting run of
  // words cannot chain into one line.
  std::size_t line = 0;
  const Placed* anchor = &placed.front();
  for (Placed& p : placed) {
    const float limit =
        kLineShare *
        std::fmax(std::fmin(anchor->block->bbox.height, p.block->bbox.height), kMinLineHeight);
    if (p.across - anchor->across > limit) {
      ++line;
      anchor = &p;
    }
    p.line = line;
  }
  std::stable_sort(placed.begin(), placed.end(), [&](const Placed& a, const Placed& b) {
    if (a.line != b.line) return a.line < b.line;
    return compare_f32(dir * a.along, dir * b.along) < 0;
  });

  // Numbers read left to right inside right-to-left text.
  if (rtl) {
    for (std::size_t i = 0; i < placed.size();) {
      if (!is_numeric_word(placed[i].block->text)) {
        ++i;
        continue;
      }
      std::size_t j = i + 1;
      while (j < placed.size() && placed[j].line == placed[i].line &&
             is_numeric_word(placed[j].block->text))
        ++j;
      std::reverse(placed.begin() + static_cast<std::ptrdiff_t>(i),
                   placed.begin() + static_cast<std::ptrdiff_t>(j));
      i = j;
    }
  }

  std::string text;
  for (std::size_t k = 0; k < placed.size(); ++k) {
    const TextBlock& b = *placed[k].block;
    bool space = false;
    if (!text.empty()) {
      const Placed& prev = placed[k - 1];
      if (prev.line != placed[k].line) {
        space = true;
      } else {
        const TextBlock& a = *prev.block;
        // Left to right this is the distance from the previous word's end.
        // Right to left the words come in either direction (numbers keep
        // theirs), so it is the room between the two boxes, whichever side
        // the previous one is on: measuring from the previous word's end
        // would split touching words of unequal width and join spaced
        // numbers.
        const float gap = rtl ? std::fmax(placed[k].along - (prev.along + a.bbox.width),
                                          prev.along - (placed[k].along + b.bbox.width))
                              : placed[k].along - (prev.along + a.bbox.width);
        const float size = std::fmax(std::fmax(a.avg_font_size, b.avg_font_size), kMinGapSize);
        space = !(gap <= kTouchingGap * size) && scripts_want_space(a.text, b.text);
      }
    }
    if (space) text += ' ';
    text += b.text;

    TextSpan span;
    span.text = space ? " " + b.text : b.text;
    span.font_name = b.font_name.view();
    span.bbox = b.bbox;
    span.font_size = b.avg_font_size;
    span.rotation = b.rotation;
    span.mcid = b.mcid;
    span.font_weight = b.is_bold ? kBoldWeight : kRegularWeight;
    span.italic = b.is_italic;
    span.sequence = 0;
    cell.spans.push_back(std::move(span));
  }
  cell.text = std::string(trim_unicode_whitespace(text));
  return cell;
}

PdfTableRow build_struct_table_row(const std::vector<StructChild>& children,
                                   const StructTableWords& words, bool is_header) {
  PdfTableRow row;
  row.is_header = is_header;
  for (const StructChild& child : children) {
    if (!child.element) continue;
    const StructElement& e = *child.element;
    if (e.struct_type == StructType::kTH)
      row.cells.push_back(build_struct_table_cell(e, words, true));
    else if (e.struct_type == StructType::kTD)
      row.cells.push_back(build_struct_table_cell(e, words, false));
  }
  return row;
}

void append_struct_section_rows(const std::vector<StructChild>& children,
                                const StructTableWords& words, bool is_header, PdfTable& table) {
  for (const StructChild& child : children) {
    if (!child.element || child.element->struct_type != StructType::kTR) continue;
    PdfTableRow row = build_struct_table_row(child.element->children, words, is_header);
    if (table.column_count == 0 && !row.cells.empty()) table.column_count = row.cells.size();
    table.rows.push_back(std::move(row));
  }
}

void collect_table_elements(const StructElement& element, StructTableIndex& index) {
  std::vector<const StructElement*> stack{&element};
  while (!stack.empty()) {
    const StructElement* e = stack.back();
    stack.pop_back();
    if (e->struct_type == StructType::kTable) {
      std::set<std::uint32_t> pages;
      struct_element_pages(*e, pages);
      for (std::uint32_t p : pages) index.by_page[p].push_back(e);
      continue;
    }
    for (auto it = e->children.rbegin(); it != e->children.rend(); ++it)
      if (it->element) stack.push_back(it->element.get());
  }
}

StructTableIndex build_struct_table_index(std::shared_ptr<const StructTree> tree) {
  StructTableIndex index;
  index.tree = std::move(tree);
  if (index.tree)
    for (const StructElement& root : index.tree->root_elements) collect_table_elements(root, index);
  return index;
}

StructTableWords struct_table_word_blocks(const std::vector<TextSpan>& spans) {
  std::vector<TextBlock> blocks;
  for (const TextSpan& s : spans) {
    if (!s.mcid) continue;
    TextBlock b;
    b.text = split_dotted_number_text(s);
    b.font_name = s.font_name;
    b.bbox = s.bbox;
    b.mcid = s.mcid;
    b.sequence = s.sequence;
    b.avg_font_size = s.font_size;
    b.rotation = s.rotation;
    b.is_bold = s.font_weight >= kBoldFromWeight;
    b.is_italic = s.italic;
    blocks.push_back(std::move(b));
  }
  return StructTableWords(std::move(blocks));
}

std::optional<PdfTable> struct_table_from_element(const StructElement& table_element,
                                                  const StructTableWords& words,
                                                  const std::vector<TextSpan>& spans) {
  PdfTable table;
  for (const StructChild& child : table_element.children)
    if (child.element && child.element->struct_type == StructType::kTHead) table.has_header = true;
  for (const StructChild& child : table_element.children) {
    if (!child.element) continue;
    const StructElement& e = *child.element;
    switch (e.struct_type) {
      case StructType::kTR: {
        PdfTableRow row = build_struct_table_row(e.children, words, false);
        if (table.column_count == 0 && !row.cells.empty()) table.column_count = row.cells.size();
        table.rows.push_back(std::move(row));
        break;
      }
      case StructType::kTHead:
        append_struct_section_rows(e.children, words, true, table);
        break;
      case StructType::kTBody:
      case StructType::kTFoot:
        append_struct_section_rows(e.children, words, false, table);
        break;
      default:
        break;
    }
  }
  if (table.rows.empty()) return std::nullopt;

  std::unordered_set<std::uint32_t> ids;
  for (const PdfTableRow& row : table.rows)
    for (const PdfTableCell& cell : row.cells) ids.insert(cell.mcids.begin(), cell.mcids.end());
  if (!ids.empty() && !spans.empty()) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    float x0 = kInf, y0 = kInf, x1 = -kInf, y1 = -kInf;
    for (const TextSpan& s : spans) {
      if (!s.mcid || !ids.count(*s.mcid)) continue;
      // fmin and fmax keep the running value against a NaN edge.
      x0 = std::fmin(x0, s.bbox.x);
      y0 = std::fmin(y0, s.bbox.y);
      x1 = std::fmax(x1, s.bbox.x + s.bbox.width);
      y1 = std::fmax(y1, s.bbox.y + s.bbox.height);
    }
    if (x1 > x0 && y1 > y0) table.bbox = Rect{x0, y0, x1 - x0, y1 - y0};
  }
  return table;
}

namespace {

// The document's index, built from its structure tree on first use. Two
// threads that find it empty may both build one; either serves.
struct StructTableSlot {
  PoisonMutex mu;
  std::shared_ptr<const StructTableIndex> index;
};

std::shared_ptr<const StructTableIndex> struct_table_index(PdfDocument& doc,
                                                           std::shared_ptr<const StructTree> tree) {
  StructTableSlot& slot = document_slot<StructTableSlot>(doc);
  {
    auto guard = lock_or_recover(slot.mu);
    if (slot.index) return slot.index;
  }
  auto built = std::make_shared<const StructTableIndex>(build_struct_table_index(std::move(tree)));
  auto guard = lock_or_recover(slot.mu);
  slot.index = built;
  return built;
}

}  // namespace

std::vector<PdfTable> structure_route_tables(PdfDocument& doc, std::uint64_t page_index,
                                             const std::vector<TextSpan>& spans) {
  std::shared_ptr<const StructTree> tree = cached_structure_tree_for_actual_text(doc);
  if (!tree || page_index > std::numeric_limits<std::uint32_t>::max()) return {};
  const std::shared_ptr<const StructTableIndex> index = struct_table_index(doc, std::move(tree));
  const auto it = index->by_page.find(static_cast<std::uint32_t>(page_index));
  if (it == index->by_page.end()) return {};
  // The same words serve every table of the page.
  const StructTableWords words = struct_table_word_blocks(spans);
  std::vector<PdfTable> tables;
  for (const StructElement* e : it->second)
    if (std::optional<PdfTable> t = struct_table_from_element(*e, words, spans))
      tables.push_back(std::move(*t));
  if (!tables.empty())
    NURVI_PDF_LOG(LogLevel::kDebug, target::kDocument,
                  "Found " + std::to_string(tables.size()) +
                      " table(s) via structure tree for page " + std::to_string(page_index));
  return tables;
}

}  // namespace vostrel::pdf
