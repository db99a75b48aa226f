#include "extractor/structured_pdf/structured_pdf.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <utility>

#include "document/markdown.h"
#include "extractor/structured_pdf/annotation_notes.h"
#include "extractor/structured_pdf/damage_diagnostics.h"
#include "pdf_engine/field_lines.h"
#include "extractor/structured_pdf/outline.h"
#include "extractor/structured_pdf/page_image_blocks.h"
#include "extractor/structured_pdf/page_tables.h"
#include "pdf_engine/damage.h"
#include "pdf_engine/document.h"
#include "pdf_engine/memory_meter.h"
#include "pdf_engine/page.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/page_lines.h"
#include "pdf_engine/spatial_tables.h"
#include "pdf_engine/text_state.h"
#include "util/checked_math.h"
#include "util/utf8.h"

namespace vostrel::extractor::structured_pdf {
namespace {

namespace pdf = vostrel::pdf;

bool inside(const pdf::Rect& box, float x, float y) {
  return x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height;
}

// The line's words with the characters whose centre lies in a table box
// removed; words left blank drop out; one space between words.
std::string line_text_outside_tables(const pdf::TextLine& line, const std::vector<pdf::Rect>& tables) {
  std::string out;
  out.reserve(line.text.size());
  for (const pdf::TextBlock& word : line.words) {
    // The word is written in place and taken back if nothing but blanks
    // of it is kept.
    const std::size_t before = out.size();
    if (!out.empty()) out += ' ';
    const std::size_t start = out.size();
    for (const pdf::TextChar& c : word.chars) {
      const float cx = c.bbox.x + c.bbox.width / 2;
      const float cy = c.bbox.y + c.bbox.height / 2;
      // A turned character's box lies along its own baseline, not where the
      // page shows it: no table took it (the detectors leave turned text
      // out), so it stays.
      bool covered = false;
      if (c.rotation == 0.0f)
        for (const pdf::Rect& t : tables) covered = covered || inside(t, cx, cy);
      if (!covered) utf8::append(out, c.character);
    }
    if (utf8::trim(std::string_view(out).substr(start)).empty()) out.resize(before);
  }
  return out;
}

// Lines in this share of the page height at its top or bottom may be page
// furniture (running headers, page numbers): a narrower band than the
// engine's margin test, which also asks the text to repeat on other pages;
// a chapter title a little lower is the page's first line of text.
constexpr float kMarginShare = 0.08f;

// Per block: whether it is page furniture, a line in the margin band with
// no other block between it and that edge of the page (a heading set right
// under a running header is not).
std::vector<bool> page_furniture(const std::vector<Block>& blocks,
                                 const std::optional<std::array<float, 4>>& media) {
  std::vector<bool> out(blocks.size(), false);
  if (!media) return out;
  const float bottom = (*media)[1], top = (*media)[3];
  const float band = kMarginShare * (top - bottom);
  if (!(band > 0)) return out;
  // The two highest bottom edges and the two lowest top edges, so each
  // block is compared with the others without a pass per block.
  float high[2] = {-INFINITY, -INFINITY}, low[2] = {INFINITY, INFINITY};
  std::size_t high_at = blocks.size(), low_at = blocks.size();
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (!blocks[i].bbox) continue;
    const float y = (*blocks[i].bbox)[1], t = y + (*blocks[i].bbox)[3];
    if (y > high[0]) {
      high[1] = high[0];
      high[0] = y;
      high_at = i;
    } else if (y > high[1]) {
      high[1] = y;
    }
    if (t < low[0]) {
      low[1] = low[0];
      low[0] = t;
      low_at = i;
    } else if (t < low[1]) {
      low[1] = t;
    }
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (!blocks[i].bbox) continue;
    const float y = (*blocks[i].bbox)[1], t = y + (*blocks[i].bbox)[3];
    const float above = i == high_at ? high[1] : high[0];
    const float below = i == low_at ? low[1] : low[0];
    out[i] = (t > top - band && !(above >= t)) || (y < bottom + band && !(below <= y));
  }
  return out;
}

// The next line set right under this one: a title broken over two lines.
bool continues_below(const Block& upper, const Block& lower) {
  if (!upper.bbox || !lower.bbox) return false;
  const float height = std::max((*upper.bbox)[3], (*lower.bbox)[3]);
  const float gap = (*upper.bbox)[1] - ((*lower.bbox)[1] + (*lower.bbox)[3]);
  return gap > -0.5f * height && gap < height;
}

// Each outline entry marks the first paragraph with its key that no
// earlier entry marked, so a title repeated on one page ("Foo" twice)
// marks both of its paragraphs in order. Body lines are tried before page
// furniture, so a running header that repeats the section's title leaves
// it to the heading in the text; a title set over two lines matches the
// pair, which becomes one heading.
void apply_headings(const std::vector<OutlineHeading>& headings, std::vector<Block>& blocks,
                    const std::optional<std::array<float, 4>>& media) {
  struct Candidate {
    std::size_t first;
    bool pair;
  };
  std::unordered_map<std::string, std::vector<Candidate>> by_key[2];
  std::vector<std::string> keys(blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i].kind == "paragraph") keys[i] = heading_match_key(blocks[i].text);
  }
  const std::vector<bool> margin = page_furniture(blocks, media);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i].kind != "paragraph") continue;
    const int furniture = margin[i] ? 1 : 0;
    by_key[furniture][keys[i]].push_back({i, false});
    if (i + 1 < blocks.size() && blocks[i + 1].kind == "paragraph" && !keys[i].empty() &&
        !keys[i + 1].empty() && continues_below(blocks[i], blocks[i + 1])) {
      by_key[furniture][keys[i] + keys[i + 1]].push_back({i, true});
    }
  }
  std::vector<bool> marked(blocks.size(), false);
  std::vector<std::size_t> joined;
  for (const OutlineHeading& h : headings) {
    const std::string key = heading_match_key(h.title);
    if (key.empty()) continue;
    std::optional<Candidate> found;
    for (int furniture = 0; furniture < 2 && !found; ++furniture) {
      auto it = by_key[furniture].find(key);
      if (it == by_key[furniture].end()) continue;
      for (const Candidate& c : it->second) {
        if (marked[c.first] || (c.pair && marked[c.first + 1])) continue;
        if (blocks[c.first].heading_level != 0) continue;
        found = c;
        break;
      }
    }
    if (!found) continue;
    marked[found->first] = true;
    blocks[found->first].heading_level = h.level;
    if (found->pair) {
      marked[found->first + 1] = true;
      joined.push_back(found->first);
    }
  }
  std::sort(joined.begin(), joined.end());
  for (std::size_t k = joined.size(); k-- > 0;) {
    Block& upper = blocks[joined[k]];
    Block& lower = blocks[joined[k] + 1];
    upper.text += ' ';
    upper.text += lower.text;
    const auto [x0, y0, w0, h0] = *upper.bbox;
    const auto [x1, y1, w1, h1] = *lower.bbox;
    const float left = std::min(x0, x1), bottom = std::min(y0, y1);
    const float right = std::max(x0 + w0, x1 + w1), top = std::max(y0 + h0, y1 + h1);
    upper.bbox = std::array<float, 4>{left, bottom, right - left, top - bottom};
    blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(joined[k]) + 1);
  }
}

std::uint64_t text_bytes(const std::vector<Block>& blocks) {
  std::uint64_t n = 0;
  for (const Block& b : blocks) {
    n = saturating_add(n, b.text.size());
    for (const auto& row : b.rows) {
      for (const BlockCell& cell : row) n = saturating_add(n, cell.text.size());
    }
  }
  return n;
}

// What a kept page holds until the document is built: its record, its
// blocks and their texts (cells' strings and boxes are in the block size).
std::uint64_t kept_unit_bytes(const Unit& unit, std::uint64_t unit_text_bytes) {
  const std::uint64_t blocks = unit.blocks.capacity() + unit.notes.capacity();
  return saturating_add(sizeof(Unit) + unit.id.capacity(),
                        saturating_add(saturating_mul(blocks, sizeof(Block)), unit_text_bytes));
}

// The vertical extent of the text of a table's first row, if it has any.
std::optional<std::pair<float, float>> first_row_text(const pdf::PdfTable& t) {
  if (t.rows.empty()) return std::nullopt;
  float lo = INFINITY, hi = -INFINITY;
  for (const pdf::PdfTableCell& c : t.rows.front().cells)
    for (const pdf::TextSpan& s : c.spans) {
      lo = std::fmin(lo, s.bbox.y);
      hi = std::fmax(hi, s.bbox.y + s.bbox.height);
    }
  if (!(lo <= hi)) return std::nullopt;
  return std::pair{lo, hi};
}

// A boxed list's entries, a paragraph a line.
std::vector<Block> entry_blocks(const pdf::PdfTable& list) {
  std::vector<Block> out;
  for (const pdf::PdfTableRow& row : list.rows) {
    for (const pdf::PdfTableCell& cell : row.cells) {
      std::string_view rest = cell.text;
      while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = utf8::trim(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (line.empty()) continue;
        Block& b = out.emplace_back("paragraph", std::string(line));
        const pdf::Rect r = cell.bbox.value_or(list.bbox.value_or(pdf::Rect{}));
        b.bbox = std::array<float, 4>{r.x, r.y, r.width, r.height};
        b.coordinate_space = "pdf_velto_points";
      }
    }
  }
  return out;
}

// Tables with a box are placed before the first paragraph whose top lies
// below theirs; those without one go last. A box drawn taller than its
// text tops the label at its left on its first line: the label is read
// first. A boxed list's lines follow its label, wherever the label's top
// lies.
std::vector<Block>::iterator table_place(const pdf::PdfTable& t, std::vector<Block>& blocks, bool list) {
  if (!t.bbox) return blocks.end();
  const auto first = first_row_text(t);
  // A paragraph on the first row's line, starting left of the box: ending
  // left of it (`whole`) or not.
  const auto beside = [&](const Block& b, bool whole) {
    if (!first || b.kind != "paragraph" || !b.bbox) return false;
    const auto& r = *b.bbox;
    const float middle = r[1] + r[3] / 2;
    const bool left = whole ? r[0] + r[2] <= t.bbox->x : r[0] < t.bbox->x;
    return left && middle >= first->first && middle <= first->second;
  };
  // A line that ran into the list keeps its box, the label's part left of it.
  if (list) {
    const auto l = std::find_if(blocks.begin(), blocks.end(), [&](const Block& b) { return beside(b, false); });
    if (l != blocks.end()) return l + 1;
  }
  const float top = t.bbox->y + t.bbox->height;
  auto at = std::find_if(blocks.begin(), blocks.end(), [&](const Block& b) {
    return b.kind == "paragraph" && b.bbox && (*b.bbox)[1] + (*b.bbox)[3] < top;
  });
  while (at != blocks.end() && beside(*at, true)) ++at;
  return at;
}

void merge_table_blocks(const std::vector<pdf::PdfTable>& tables, const std::vector<pdf::PdfTable>& entry_lists,
                        std::vector<Block>& blocks) {
  for (const pdf::PdfTable& t : tables) blocks.insert(table_place(t, blocks, false), table_block(t));
  for (const pdf::PdfTable& t : entry_lists) {
    std::vector<Block> lines = entry_blocks(t);
    blocks.insert(table_place(t, blocks, true), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
  }
}

}  // namespace

DocResult<Document> read_structured_pdf(pdf::PdfDocument& doc, const ExtractOptions& options,
                                        bool extract_images) {
  auto pages = pdf::count_pages(doc);
  if (!pages.ok()) return unexpected(DocumentError::native_parser_error("pdf_page_count_failed"));
  const Limits& limits = options.limits;
  if (limits.max_blocks < *pages) return doc_error(DocumentError::Kind::kSizeLimitExceeded);
  // A batch reserves the output limit for each document while it is read:
  // a page's text stays inside that reservation.
  pdf::set_page_text_ceiling(doc, pdf::page_text_ceiling_for(limits.max_output_bytes));
  Document document = new_document();
  document.parser = "pdf_velto";
  document.capabilities = {"text",   "markdown",         "pages",      "table_cells", "table_spans",
                           "images", "image_references", "annotations"};
  const OutlineHeadings outline = read_pdf_outline(doc, limits.max_blocks);
  AnnotationNotes notes(limits);
  std::uint64_t total_blocks = 0;
  std::uint64_t total_bytes = 0;
  // The pages read so far are charged to the document's meter while the
  // document is built; a page past its ceiling is kept empty.
  const std::shared_ptr<pdf::MemoryMeter>& meter = pdf::memory_meter(doc);
  pdf::MeterCharge kept_pages;
  ImageAssetMemo image_memo;
  for (std::uint64_t p = 0; p < *pages; ++p) {
    Unit unit;
    unit.id = "page-" + std::to_string(p + 1);
    unit.kind = "page";
    unit.index = p + 1;
    std::vector<pdf::PdfTable> tables, entry_lists;
    // A page whose text runs turned is read in its upright frame, its
    // boxes turned back onto the page once its blocks are placed.
    // Field values are read with the page's text where they show; the
    // notes then leave them out.
    pdf::ShownFields fields = pdf::shown_field_spans(doc, p);
    bool fields_joined = false;
    auto words = fields.spans.empty()
                     ? pdf::extract_frame_page_words(doc, p)
                     : pdf::extract_frame_page_words(doc, p, std::move(fields.spans), fields_joined);
    if (!fields_joined || !words.ok()) {
      fields.positions.clear();
    } else {
      // Values at another angle than the page's text were left out: they
      // stay notes.
      const std::optional<int> r = words->frame_rotation;
      const float along = !r ? 0.0f : *r == 270 ? -90.0f : static_cast<float>(*r);
      const std::unordered_map<std::size_t, float> turned(fields.turned.begin(), fields.turned.end());
      std::erase_if(fields.positions, [&](std::size_t position) {
        const auto t = turned.find(position);
        return (t == turned.end() ? 0.0f : t->second) != along;
      });
    }
    std::optional<pdf::UprightFrame> frame;
    if (!words.ok()) {
      mark_partial(document, "pdf_text_extraction_failed", unit.id);
    } else {
      const std::optional<int> frame_rotation = words->frame_rotation;
      if (frame_rotation) {
        frame.emplace();
        frame->turn = *frame_rotation;
        if (auto box = pdf::page_media_box(doc, p); box.ok()) frame->media = *box;
      }
      const std::vector<pdf::TextSpan> table_words = pdf::table_words_of(*words, true);
      const std::vector<pdf::TextLine> lines = pdf::lines_from_words(std::move(*words));
      tables = page_tables(PageTableScope{doc, p, unit.id, limits, document, frame_rotation, table_words}, lines,
                           &entry_lists);
      // Paragraphs leave out what the tables and boxed lists show.
      std::vector<pdf::Rect> table_boxes;
      for (const auto* list : {&tables, &entry_lists}) {
        for (const pdf::PdfTable& t : *list) {
          if (t.bbox) table_boxes.push_back(*t.bbox);
        }
      }
      for (const pdf::TextLine& line : lines) {
        std::string text = line_text_outside_tables(line, table_boxes);
        if (text.empty()) continue;
        Block block("paragraph", std::move(text));
        block.bbox = std::array<float, 4>{line.bbox.x, line.bbox.y, line.bbox.width, line.bbox.height};
        block.coordinate_space = "pdf_velto_points";
        unit.blocks.push_back(std::move(block));
      }
    }
    std::vector<Block> images;
    if (extract_images) {
      append_page_image_blocks(doc, p, document, options, unit.blocks.size(), unit.id, image_memo, images);
      if (!images.empty()) mark_partial(document, "pdf_image_reading_order_unresolved", unit.id);
    }
    merge_table_blocks(tables, entry_lists, unit.blocks);
    if (auto it = outline.find(p); it != outline.end()) {
      std::optional<std::array<float, 4>> media;
      if (frame) media = frame->frame_media();
      else if (auto box = pdf::page_media_box(doc, p); box.ok()) media = *box;
      apply_headings(it->second, unit.blocks, media);
    }
    if (frame) {
      for (Block& b : unit.blocks) {
        if (!b.bbox) continue;
        const auto [x, y, w, h] = *b.bbox;
        const pdf::Rect r = frame->to_page(pdf::Rect{x, y, w, h});
        b.bbox = std::array<float, 4>{r.x, r.y, r.width, r.height};
      }
    }
    for (Block& image : images) unit.blocks.push_back(std::move(image));
    notes.add_page_notes(doc, p, unit, document, fields.positions);
    const std::uint64_t unit_text = saturating_add(text_bytes(unit.blocks), text_bytes(unit.notes));
    if (meter && !kept_pages.try_grow(meter, kept_unit_bytes(unit, unit_text))) {
      doc.damage().record(pdf::Damage(pdf::DamageKind::kLimitReached, pdf::DamageSeverity::kLost)
                              .on_page(p)
                              .under_limit("document_memory_ceiling")
                              .because(fmt::format("the page's {} blocks pass the document's memory ceiling of {} "
                                                   "bytes ({} held)",
                                                   unit.blocks.size() + unit.notes.size(), meter->ceiling(),
                                                   meter->held())));
      std::vector<Block>().swap(unit.blocks);
      std::vector<Block>().swap(unit.notes);
    }
    total_blocks = saturating_add(total_blocks, unit.blocks.size() + unit.notes.size());
    total_bytes = saturating_add(total_bytes, saturating_add(text_bytes(unit.blocks), text_bytes(unit.notes)));
    if (total_blocks > limits.max_blocks || total_bytes > limits.max_output_bytes) {
      return doc_error(DocumentError::Kind::kSizeLimitExceeded);
    }
    document.units.push_back(std::move(unit));
  }
  add_damage_diagnostics(doc.damage(), document);
  return document;
}

DocResult<Document> extract_structured_pdf(pdf::PdfDocument& doc, const ExtractOptions& options, bool extract_images,
                                           JoinedTexts joined) {
  DocResult<Document> document = read_structured_pdf(doc, options, extract_images);
  if (document.ok()) render_markdown(*document, joined);
  return document;
}

}  // namespace vostrel::extractor::structured_pdf
