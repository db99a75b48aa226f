// The page-level entry of table detection: the structure tree's tables, or
// else the spatial route over the page's words and rules.
#include "pdf_engine/page_tables.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pdf_engine/cmap.h"
#include "pdf_engine/float_util.h"
#include "pdf_engine/interpreter.h"
#include "pdf_engine/log.h"
#include "pdf_engine/ruling_grids.h"
#include "pdf_engine/spatial_tables.h"
#include "pdf_engine/span_grid.h"
#include "pdf_engine/struct_tables.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/page_words.h"
#include "pdf_engine/text_assembly_options.h"

namespace vostrel::pdf {

namespace {

// Beyond this many rules and boxes a page is a drawing, not a table, and the
// sweep would only cost time.
constexpr std::size_t kMaxSweepPaths = 1500;
// A box this share of the media box in both directions frames the page.
constexpr float kPageFrameShare = 0.9f;
// The largest gap between stacked pieces of one table.
constexpr float kStackedGap = 3.0f;

bool keeps_as_ruling(const PathObject& p) {
  const bool rect = is_rectangle_path(p.segments);
  const bool shape = rect || is_straight_line_path(p.segments);
  const Rect s = path_stroke_bounds(p);
  if (shape && std::fabs(p.bbox.height) < 2.0f && std::fabs(s.width) >= std::fabs(s.height)) return true;
  if (shape && std::fabs(p.bbox.width) < 2.0f && std::fabs(s.height) >= std::fabs(s.width)) return true;
  return rect;
}

bool frames_page(const PathObject& p, const std::array<float, 4>& media) {
  const float w = media[2] - media[0], h = media[3] - media[1];
  if (w == 0 || h == 0 || !std::isfinite(w) || !std::isfinite(h)) return false;
  const float bw = std::fabs(p.bbox.width), bh = std::fabs(p.bbox.height);
  return std::isfinite(bw) && std::isfinite(bh) && bw >= kPageFrameShare * std::fabs(w) &&
         bh >= kPageFrameShare * std::fabs(h);
}

}  // namespace

std::optional<SpatialTableInputs> spatial_table_inputs(PdfDocument& doc, std::uint64_t page_index,
                                                       const std::vector<TextSpan>& spans,
                                                       const TextAssemblyOptions& options) {
  SpatialTableInputs in;
  in.config = options.table_detection.value_or(TableDetectionConfig{});
  in.config.merge_text_tables = false;
  PdfResult<std::vector<PathObject>> paths = extract_page_paths(doc, page_index);
  const PdfResult<std::array<float, 4>> media = page_media_box(doc, page_index);
  if (paths) {
    for (PathObject& p : *paths) {
      if (!keeps_as_ruling(p)) continue;
      if (media && is_rectangle_path(p.segments) && frames_page(p, *media)) continue;
      in.paths.push_back(std::move(p));
    }
  }
  if (in.paths.size() > kMaxSweepPaths) {
    NURVI_PDF_LOG(LogLevel::kDebug, target::kDocument,
                  "Page " + std::to_string(page_index) + " has " + std::to_string(in.paths.size()) +
                      " line/rect paths (> " + std::to_string(kMaxSweepPaths) + ") \u2014 skipping spatial table sweep");
    return std::nullopt;
  }
  if (in.paths.empty() &&
      !(in.config.strategy_a == TableStrategy::kText && in.config.strategy_b == TableStrategy::kText))
    return std::nullopt;
  // A page whose text runs turned is searched in its upright frame, its
  // rules turned with its words.
  PdfResult<PageWords> page = extract_frame_page_words(doc, page_index);
  if (page && page->frame_rotation) {
    UprightFrame frame;
    frame.turn = *page->frame_rotation;
    if (media) frame.media = *media;
    frame.turn_paths(in.paths);
  }
  std::vector<TextSpan> words;
  if (page) words = table_words_from_page_words(std::move(*page));
  if (!words.empty())
    in.words = std::move(words);
  else
    in.words = spans;
  return in;
}

std::vector<PdfTable> spatial_route_tables(std::uint64_t page_index, const SpatialTableInputs& in) {
  std::vector<PdfTable> candidates =
      merge_stacked_tables(detect_spatial_tables(in.words, in.paths, in.config), kStackedGap);
  const std::size_t before = candidates.size();
  std::erase_if(candidates, [](const PdfTable& t) { return !is_real_grid(t) || is_text_like_table(t.rows); });
  if (candidates.size() < before) {
    NURVI_PDF_LOG(LogLevel::kDebug, target::kDocument,
                  "Spatial table detection: filtered " + std::to_string(before - candidates.size()) +
                      " non-real-grid candidates on page " + std::to_string(page_index) + " (" +
                      std::to_string(candidates.size()) + " kept)");
  } else if (!candidates.empty()) {
    NURVI_PDF_LOG(LogLevel::kDebug, target::kDocument,
                  "Found " + std::to_string(candidates.size()) + " table(s) via hybrid spatial detection for page " +
                      std::to_string(page_index));
  }
  return candidates;
}

// The structure tree names a tagged document's tables; only a page without
// any is searched by position.
std::vector<PdfTable> detect_page_tables(PdfDocument& doc, std::uint64_t page_index,
                                         const std::vector<TextSpan>& spans, const TextAssemblyOptions& options) {
  std::vector<PdfTable> tagged = structure_route_tables(doc, page_index, spans);
  if (!tagged.empty()) return tagged;
  const std::optional<SpatialTableInputs> in = spatial_table_inputs(doc, page_index, spans, options);
  if (!in) return {};
  return spatial_route_tables(page_index, *in);
}

}  // namespace vostrel::pdf
