#include "extractor/structured_pdf/structured_pdf.h"

#include <algorithm>
#include <unordered_map>

#include "document/markdown.h"
#include "extractor/structured_pdf/annotation_notes.h"
#include "extractor/structured_pdf/outline.h"
#include "extractor/structured_pdf/page_image_blocks.h"
#include "extractor/structured_pdf/page_tables.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/page_lines.h"
#include "util/utf8.h"

namespace vostrel::extractor::structured_pdf {
namespace {

namespace pdf = vostrel::pdf;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }

bool inside(const pdf::Rect& box, float x, float y) {
  return x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height;
}

// The line's words with the characters whose centre lies in a table box
// removed; words left blank drop out; one space between words.
std::string line_text_outside_tables(const pdf::TextLine& line, const std::vector<pdf::Rect>& tables) {
  std::string out;
  for (const pdf::TextBlock& word : line.words) {
    std::string kept;
    for (const pdf::TextChar& c : word.chars) {
      const float cx = c.bbox.x + c.bbox.width / 2;
      const float cy = c.bbox.y + c.bbox.height / 2;
      // A turned character's box lies along its own baseline, not where the
      // page shows it: no table took it (the detectors leave turned text
      // out), so it stays.
      bool covered = false;
      if (c.rotation == 0.0f)
        for (const pdf::Rect& t : tables) covered = covered || inside(t, cx, cy);
      if (!covered) utf8::append(kept, c.character);
    }
    if (utf8::trim(kept).empty()) continue;
    if (!out.empty()) out += ' ';
    out += kept;
  }
  return out;
}

// Each outline entry marks the first paragraph with its key that no earlier
// entry marked, so a title repeated on one page ("Foo" twice) marks both
// of its paragraphs in order; an entry never overrides an earlier one.
void apply_headings(const std::vector<OutlineHeading>& headings, std::vector<Block>& blocks) {
  std::unordered_map<std::string, std::vector<std::size_t>> by_key;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i].kind == "paragraph") by_key[heading_match_key(blocks[i].text)].push_back(i);
  }
  std::unordered_map<std::string, std::size_t> used;
  for (const OutlineHeading& h : headings) {
    const std::string key = heading_match_key(h.title);
    if (key.empty()) continue;
    auto it = by_key.find(key);
    if (it == by_key.end()) continue;
    std::size_t& next = used[key];
    if (next < it->second.size()) blocks[it->second[next++]].heading_level = h.level;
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

// Tables with a box are placed before the first paragraph whose top lies
// below theirs; those without one go last.
void merge_table_blocks(const std::vector<pdf::PdfTable>& tables, std::vector<Block>& blocks) {
  for (const pdf::PdfTable& t : tables) {
    auto at = blocks.end();
    if (t.bbox) {
      const float top = t.bbox->y + t.bbox->height;
      at = std::find_if(blocks.begin(), blocks.end(), [&](const Block& b) {
        return b.kind == "paragraph" && b.bbox && (*b.bbox)[1] + (*b.bbox)[3] < top;
      });
    }
    blocks.insert(at, table_block(t));
  }
}

}  // namespace

DocResult<Document> extract_structured_pdf(pdf::PdfDocument& doc, const ExtractOptions& options, bool extract_images) {
  auto pages = pdf::count_pages(doc);
  if (!pages.ok()) return unexpected(DocumentError::native_parser_error("pdf_page_count_failed"));
  const Limits& limits = options.limits;
  if (limits.max_blocks < *pages) return doc_error(DocumentError::Kind::kSizeLimitExceeded);
  Document document = new_document();
  document.parser = "pdf_velto";
  document.capabilities = {"text",   "markdown",         "pages",      "table_cells", "table_spans",
                           "images", "image_references", "annotations"};
  const PageIndexMap page_map = build_page_index_map(doc, *pages);
  const OutlineHeadings outline = read_pdf_outline(doc, page_map, limits.max_blocks);
  AnnotationNotes notes(limits);
  std::uint64_t total_blocks = 0;
  std::uint64_t total_bytes = 0;
  TakenIssues issues;
  for (std::uint64_t p = 0; p < *pages; ++p) {
    Unit unit;
    unit.id = "page-" + std::to_string(p + 1);
    unit.kind = "page";
    unit.index = p + 1;
    std::vector<pdf::PdfTable> tables;
    auto words = pdf::extract_page_words(doc, p);
    if (!words.ok()) {
      mark_partial(document, "pdf_text_extraction_failed", unit.id);
    } else {
      const std::vector<pdf::TextLine> lines = pdf::lines_from_words(*words);
      tables = page_tables(PageTableScope{doc, p, unit.id, limits, document, issues, *words}, lines);
      // Paragraphs leave out what the tables show.
      std::vector<pdf::Rect> table_boxes;
      for (const pdf::PdfTable& t : tables) {
        if (t.bbox) table_boxes.push_back(*t.bbox);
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
    issues.take(doc);
    if (issues.has(p, "page content stream decode failed")) {
      mark_partial(document, "pdf_text_extraction_failed", unit.id);
    }
    std::vector<Block> images;
    if (extract_images) {
      append_page_image_blocks(doc, p, document, options, unit.blocks.size(), unit.id, images);
      if (!images.empty()) mark_partial(document, "pdf_image_reading_order_unresolved", unit.id);
    }
    merge_table_blocks(tables, unit.blocks);
    if (auto it = outline.find(p); it != outline.end()) apply_headings(it->second, unit.blocks);
    for (Block& image : images) unit.blocks.push_back(std::move(image));
    notes.add_page_notes(doc, p, unit, document);
    total_blocks = saturating_add(total_blocks, unit.blocks.size() + unit.notes.size());
    total_bytes = saturating_add(total_bytes, saturating_add(text_bytes(unit.blocks), text_bytes(unit.notes)));
    if (total_blocks > limits.max_blocks || total_bytes > limits.max_output_bytes) {
      return doc_error(DocumentError::Kind::kSizeLimitExceeded);
    }
    document.units.push_back(std::move(unit));
  }
  render_markdown(document);
  return document;
}

}  // namespace vostrel::extractor::structured_pdf
