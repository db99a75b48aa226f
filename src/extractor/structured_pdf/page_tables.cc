#include "extractor/structured_pdf/page_tables.h"

#include <algorithm>
#include <cmath>

#include "extractor/pdf_tables/ruled_tables.h"
#include "extractor/pdf_tables/spatial_paths.h"
#include "extractor/pdf_tables/table_checks.h"
#include "extractor/structured_pdf/text_values.h"
#include "pdf_engine/float_util.h"
#include "pdf_engine/interpreter.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/page_paths.h"
#include "pdf_engine/span_grid.h"
#include "pdf_engine/spatial_tables.h"
#include "platform/log.h"
#include "util/utf8.h"

namespace vostrel::extractor::structured_pdf {
namespace {

namespace pdf = vostrel::pdf;
namespace tables = pdf_tables;

constexpr std::string_view kLogTarget = "vostrel::extractor::structured_pdf::ruled_tables";

std::uint64_t cells_of(const std::vector<pdf::PdfTable>& list) {
  std::uint64_t n = 0;
  for (const pdf::PdfTable& t : list) {
    std::uint64_t cells = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(t.rows.size()), t.column_count, &cells) ||
        __builtin_add_overflow(n, cells, &n)) {
      return UINT64_MAX;
    }
  }
  return n;
}

void append_boxes(std::vector<pdf::Rect>& out, const std::vector<pdf::PdfTable>& list) {
  for (const pdf::PdfTable& t : list) {
    if (t.bbox) out.push_back(*t.bbox);
  }
}

template <class T>
void append_all(std::vector<T>& to, std::vector<T>& from) {
  for (T& v : from) to.push_back(std::move(v));
}

bool right_to_left_letter(char32_t c) {
  return (c >= 0x0590 && c <= 0x05FF) || (c >= 0x0600 && c <= 0x06FF) ||
         (c >= 0x0750 && c <= 0x077F) || (c >= 0x08A0 && c <= 0x08FF) ||
         (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

bool has_right_to_left_text(const pdf::PdfTable& t) {
  for (const pdf::PdfTableRow& row : t.rows) {
    for (const pdf::PdfTableCell& cell : row.cells) {
      for (const pdf::TextSpan& s : cell.spans) {
        for (std::size_t pos = 0; pos < s.text.size();) {
          if (right_to_left_letter(utf8::decode_at(s.text, pos))) return true;
        }
      }
    }
  }
  return false;
}

bool contains(const pdf::Rect& outer, const pdf::Rect& inner) {
  return outer.x <= inner.x && inner.x + inner.width <= outer.x + outer.width &&
         outer.y <= inner.y && inner.y + inner.height <= outer.y + outer.height;
}

// A recovered sub-grid is trusted only as a real grid of readable
// left-to-right text whose rows do not run on past it inside its region.
bool keep_subgrid_table(const pdf::PdfTable& t, const std::vector<pdf::Rect>& regions,
                        const std::vector<pdf::TextSpan>& pieces) {
  if (t.rows.size() < 2 || t.column_count < 2 || !t.bbox || has_right_to_left_text(t)) return false;
  const pdf::Rect& b = *t.bbox;
  for (const pdf::Rect& r : regions) {
    if (!contains(r, b)) continue;
    for (const pdf::TextSpan& p : pieces) {
      if (utf8::is_blank(p.text)) continue;
      const float cx = p.bbox.x + p.bbox.width / 2;
      const float cy = p.bbox.y + p.bbox.height / 2;
      const bool in_region = cx >= r.x && cx <= r.x + r.width && cy >= r.y && cy <= r.y + r.height;
      if (in_region && cy >= b.y && cy < b.y + b.height && (cx < b.x || cx >= b.x + b.width))
        return false;
    }
  }
  return true;
}

bool overlaps(const pdf::Rect& a, const pdf::Rect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Top edge higher first, then further left.
void sort_reading_order(std::vector<pdf::PdfTable>& list) {
  std::stable_sort(list.begin(), list.end(), [](const pdf::PdfTable& a, const pdf::PdfTable& b) {
    const pdf::Rect ra = a.bbox.value_or(pdf::Rect{});
    const pdf::Rect rb = b.bbox.value_or(pdf::Rect{});
    const auto top = pdf::total_order_f32(ra.y + ra.height, rb.y + rb.height);
    if (top != 0) return top > 0;
    return pdf::total_order_f32(ra.x, rb.x) < 0;
  });
}

// The engine's spatial detector on the page's words and its rules and
// boxes without page frames, keeping real grids that do not read as prose.
std::vector<pdf::PdfTable> spatial_tables(
    const PageTableScope& scope, const pdf::PdfResult<std::vector<pdf::PathObject>>& paths,
    const std::optional<std::array<float, 4>>& media) {
  if (!paths.ok()) {
    mark_partial(scope.document, "pdf_table_extraction_failed", scope.unit_id);
    return {};
  }
  std::vector<pdf::PathObject> kept;
  for (const pdf::PathObject& p : *paths) {
    if (tables::table_path_filter(p, media)) kept.push_back(p);
  }
  pdf::TableDetectionConfig config;
  config.merge_text_tables = true;
  std::vector<pdf::PdfTable> out;
  for (pdf::PdfTable& t : pdf::detect_spatial_tables(scope.table_words, kept, config)) {
    if (pdf::is_real_grid(t) && !pdf::is_text_like_table(t.rows)) out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

std::vector<pdf::PdfTable> page_tables(const PageTableScope& scope,
                                       const std::vector<pdf::TextLine>& lines,
                                       std::vector<pdf::PdfTable>* entry_lists) {
  auto paths = pdf::extract_page_paths(scope.doc, scope.page);
  std::optional<std::array<float, 4>> media;
  if (auto box = pdf::page_media_box(scope.doc, scope.page); box.ok()) media = *box;
  // The lines of a page read turned lie in its upright frame: so must its rules.
  if (scope.frame_rotation) {
    pdf::UprightFrame frame;
    frame.turn = *scope.frame_rotation;
    if (media) frame.media = *media;
    if (paths.ok()) frame.turn_paths(*paths);
    if (media) media = frame.frame_media();
  }
  // A page's background fill or border would close every panel and column
  // rule on it into a grid of the page's prose. The spatial route drops
  // the same frames.
  if (paths.ok()) {
    std::erase_if(*paths, [&](const pdf::PathObject& p) { return tables::frames_page(p, media); });
  }
  // The ruled routes alone read the pieces, and find nothing without a
  // path: a page of plain text does not build them.
  std::vector<pdf::TextSpan> pieces;
  if (paths.ok() && !paths->empty()) {
    // Turned words lie along their own baselines, not where the page shows
    // them: they fill no cell.
    const auto turned = [](const pdf::TextBlock& w) { return w.rotation != 0.0f; };
    const bool any_turned = std::any_of(lines.begin(), lines.end(), [&](const pdf::TextLine& l) {
      return std::any_of(l.words.begin(), l.words.end(), turned);
    });
    if (any_turned) {
      std::vector<pdf::TextLine> upright_lines = lines;
      for (pdf::TextLine& l : upright_lines) std::erase_if(l.words, turned);
      pieces = char_spans(upright_lines);
    } else {
      pieces = char_spans(lines);
    }
  }
  std::vector<pdf::PdfTable> main, subgrids, lists;
  std::vector<pdf::Rect> regions;
  // A failed ruled pass leaves the page without tables from any route.
  bool unresolved = false;
  if (!paths.ok()) {
    mark_partial(scope.document, "pdf_table_extraction_failed", scope.unit_id);
  } else {
    tables::RuledTableRequest first;
    first.cell_budget = scope.limits.max_blocks;
    auto found = tables::detect_ruled_tables(*paths, pieces, first);
    if (!found.ok()) {
      unresolved = true;
    } else {
      main = std::move(found->tables);
      subgrids = std::move(found->subgrid_tables);
      regions = std::move(found->undecided_regions);
      lists = std::move(found->entry_lists);
    }
  }
  if (!unresolved && !regions.empty()) {
    const auto request = [&](bool recovery) {
      tables::RuledTableRequest r;
      const std::uint64_t used = cells_of(main) + cells_of(subgrids);
      r.cell_budget = scope.limits.max_blocks > used ? scope.limits.max_blocks - used : 0;
      r.painted_only = !recovery;
      r.recovery_mode = recovery;
      append_boxes(r.exclusions, main);
      append_boxes(r.exclusions, subgrids);
      return r;
    };
    if (!std::all_of(paths->begin(), paths->end(), vostrel::pdf::painted_as_rule)) {
      auto found = tables::detect_ruled_tables(*paths, pieces, request(false));
      if (found.ok()) {
        append_all(main, found->tables);
        append_all(subgrids, found->subgrid_tables);
      } else {
        VOSTREL_LOG(log::Level::kDebug, kLogTarget,
                    "PDF 표 재탐지 한도 초과: 먼저 검증한 표와 미결정 영역을 보존합니다");
      }
    }
    auto found = tables::detect_ruled_tables(*paths, pieces, request(true));
    if (found.ok()) {
      append_all(subgrids, found->tables);
      append_all(subgrids, found->subgrid_tables);
    } else {
      VOSTREL_LOG(log::Level::kDebug, kLogTarget,
                  "PDF 소격자 복구 한도 초과: 기존 표와 미결정 영역을 보존합니다");
    }
  }
  if (unresolved) {
    mark_partial(scope.document, "pdf_table_text_unresolved", scope.unit_id);
    return {};
  }
  std::erase_if(subgrids,
                [&](const pdf::PdfTable& t) { return !keep_subgrid_table(t, regions, pieces); });
  sort_reading_order(main);
  sort_reading_order(subgrids);
  const pdf::DamageList& noted = scope.doc.damage();
  if (!subgrids.empty() && (noted.has(pdf::DamageKind::kGlyphOrderUnresolved, scope.page) ||
                            noted.has(pdf::DamageKind::kClipVisibilityUnresolved, scope.page))) {
    subgrids.clear();
  }
  // Cell text spaces words by gaps; tight fonts run words together that
  // the page's own characters and words keep apart, so the ruled tables
  // get the sub-grids' spacing repair too (it only ever adds such spaces).
  const bool ruled = !main.empty();
  if (main.empty())
    main = spatial_tables(scope, paths, media);
  std::optional<pdf::PdfResult<std::shared_ptr<const std::vector<pdf::TextChar>>>> read;
  // The page's characters lie on the page; a page read turned has its own,
  // those of its lines' words.
  std::vector<pdf::TextChar> frame_chars;
  if (scope.frame_rotation) {
    for (const pdf::TextLine& l : lines)
      for (const pdf::TextBlock& w : l.words) frame_chars.insert(frame_chars.end(), w.chars.begin(), w.chars.end());
  }
  const tables::PageCharsSource page_chars = [&]() -> const std::vector<pdf::TextChar>* {
    if (scope.frame_rotation) return &frame_chars;
    if (!read) read = pdf::extract_page_chars(scope.doc, scope.page);
    return read->ok() ? read->value().get() : nullptr;
  };
  if (ruled) {
    for (pdf::PdfTable& t : main) tables::restore_table_spaces(t, lines, page_chars);
  }
  if (!subgrids.empty()) {
    if (const std::vector<pdf::TextChar>* chars = page_chars()) {
      tables::append_subgrid_tables(main, std::move(subgrids), lines, *chars);
    } else {
      mark_partial(scope.document, "pdf_text_extraction_failed", scope.unit_id);
    }
  }
  tables::VerifiedTables verified = tables::verify_page_tables(std::move(main), lines);
  if (verified.dropped || !regions.empty())
    mark_partial(scope.document, "pdf_table_text_unresolved", scope.unit_id);
  if (entry_lists != nullptr) {
    std::erase_if(lists, [&](const pdf::PdfTable& l) {
      return !l.bbox || std::any_of(verified.tables.begin(), verified.tables.end(), [&](const pdf::PdfTable& t) {
               return t.bbox && overlaps(*t.bbox, *l.bbox);
             });
    });
    sort_reading_order(lists);
    *entry_lists = std::move(lists);
  }
  return std::move(verified.tables);
}

Block table_block(const pdf::PdfTable& table) {
  Block block("table", "");
  block.rows.reserve(table.rows.size());
  for (const pdf::PdfTableRow& row : table.rows) {
    std::vector<BlockCell>& cells = block.rows.emplace_back();
    cells.reserve(row.cells.size());
    for (const pdf::PdfTableCell& c : row.cells) {
      BlockCell& cell = cells.emplace_back();
      cell.text = c.text;
      cell.rowspan = c.rowspan;
      cell.colspan = c.colspan;
    }
  }
  if (table.bbox)
    block.bbox =
        std::array<float, 4>{table.bbox->x, table.bbox->y, table.bbox->width, table.bbox->height};
  block.coordinate_space = "pdf_velto_points";
  return block;
}

}  // namespace vostrel::extractor::structured_pdf
