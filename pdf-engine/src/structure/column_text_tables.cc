#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "pdf_engine/float_median.h"
#include "pdf_engine/float_util.h"
#include "pdf_engine/log.h"
#include "pdf_engine/object.h"
#include "pdf_engine/spatial_tables.h"

namespace vostrel::pdf {
namespace {

constexpr std::string_view kTarget = "nurvi_native_pdf::structure::spatial_table_detector";
// Spans this far from the median centre are strays that must not widen the
// histogram.
constexpr float kOutlierDistance = 5000.0f;
// Wider than any real page; bounds the histogram at 5001 bins.
constexpr float kMaxPageWidth = 10000.0f;
constexpr float kBinWidth = 2.0f;
// A gutter is at least 20 units of empty bins.
constexpr std::size_t kMinGapBins = 10;
// A line of running text; only such lines make a gap a column gutter.
constexpr float kWideSpan = 80.0f;

// Rows further apart than this many times the taller one's text are no
// rows of one table: a drawing frame's zone labels, a page's furniture.
constexpr float kFarRowGap = 5.0f;

struct Gap {
  std::size_t first;
  std::size_t length;
};

bool has_wide_span_in(const std::vector<TextSpan>& spans, float lo, float hi) {
  return std::any_of(spans.begin(), spans.end(), [&](const TextSpan& s) {
    const float c = s.bbox.x + 0.5f * s.bbox.width;
    return s.bbox.width >= kWideSpan && lo <= c && c <= hi;
  });
}

// Each span's run of rows, a run ending where the next row lies far below
// the last; the run count.
std::size_t near_row_runs(const std::vector<TextSpan>& spans, float tolerance, std::vector<std::size_t>& run_of) {
  const std::vector<GridBand> rows = cluster_span_rows(spans, tolerance);
  run_of.assign(spans.size(), 0);
  std::size_t run = 0;
  float above_centre = 0, above_height = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    float height = 0;
    for (std::uint64_t i : rows[r].spans) height = std::fmax(height, std::fabs(spans[i].bbox.height));
    if (r > 0 && above_centre - rows[r].centre > kFarRowGap * std::fmax(height, above_height)) ++run;
    for (std::uint64_t i : rows[r].spans) run_of[i] = run;
    above_centre = rows[r].centre;
    above_height = height;
  }
  return rows.empty() ? 0 : run + 1;
}

// The spans' text table; when its rows lie far apart, the tables of each
// run of near rows instead, top run first. A run is only searched inside a
// table found whole: the runs of a column that reads as no table are such
// short pieces as a form's rows of labels, which read as tables alone.
void append_run_tables(const std::vector<TextSpan>& spans, const TableDetectionConfig& config,
                       std::vector<PdfTable>& out) {
  std::vector<PdfTable> whole = detect_text_table(spans, config);
  if (whole.empty()) return;
  std::vector<std::size_t> run_of;
  const std::size_t runs = near_row_runs(spans, config.row_tolerance, run_of);
  if (runs < 2) {
    for (PdfTable& t : whole) out.push_back(std::move(t));
    return;
  }
  for (std::size_t run = 0; run < runs; ++run) {
    std::vector<TextSpan> in_run;
    for (std::size_t i = 0; i < spans.size(); ++i)
      if (run_of[i] == run) in_run.push_back(spans[i]);
    for (PdfTable& t : detect_text_table(in_run, config)) out.push_back(std::move(t));
  }
}

}  // namespace

std::optional<std::vector<std::pair<float, float>>> detect_page_columns(const std::vector<TextSpan>& spans) {
  if (spans.empty()) return std::nullopt;
  std::vector<float> centres;
  centres.reserve(spans.size());
  for (const TextSpan& s : spans) centres.push_back(s.bbox.x + 0.5f * s.bbox.width);
  const float median = upper_median_f32(centres);
  std::vector<const TextSpan*> kept;
  for (std::size_t i = 0; i < spans.size(); ++i)
    if (!(std::fabs(centres[i] - median) > kOutlierDistance)) kept.push_back(&spans[i]);

  float left = std::numeric_limits<float>::max();
  float right = -std::numeric_limits<float>::max();
  for (const TextSpan* s : kept) {
    if (s->bbox.x < left) left = s->bbox.x;
    if (s->bbox.x + s->bbox.width > right) right = s->bbox.x + s->bbox.width;
  }
  if (!(left < right)) return std::nullopt;
  const float page_width = right - left;
  if (page_width > kMaxPageWidth) {
    log_write(LogLevel::kWarn, kTarget,
              "detect_page_columns: page width still exceeds safe limit after outlier filtering, falling back to "
              "single column",
              {LogField{"page_width", debug_float(page_width)}});
    return std::nullopt;
  }
  const std::size_t bins = saturating_cast<std::size_t>(std::ceil(page_width * 0.5f)) + 1;
  // Each span adds one to its bins [b0, b1): marked at both ends and
  // summed once (unsigned, so the counts wrap as counting bin by bin would).
  std::vector<std::uint32_t> hist(bins + 1, 0);
  for (const TextSpan* s : kept) {
    const std::size_t b0 = saturating_cast<std::size_t>(std::floor((s->bbox.x - left) * 0.5f));
    const std::size_t b1 =
        std::min(bins, saturating_cast<std::size_t>(std::ceil((s->bbox.x + s->bbox.width - left) * 0.5f)));
    if (b0 >= b1) continue;
    ++hist[b0];
    --hist[b1];
  }
  for (std::size_t b = 1; b < bins; ++b) hist[b] += hist[b - 1];
  hist.pop_back();

  std::vector<Gap> gaps;
  std::size_t run_start = 0, run = 0;
  for (std::size_t b = 0; b < bins; ++b) {
    if (hist[b] == 0) {
      if (run == 0) run_start = b;
      ++run;
      continue;
    }
    if (run >= kMinGapBins) gaps.push_back({run_start, run});
    run = 0;
  }
  auto at = [&](std::size_t bin) { return left + kBinWidth * static_cast<float>(bin); };
  std::vector<Gap> kept_gaps;
  for (std::size_t j = 0; j < gaps.size(); ++j) {
    const float lo_left = j == 0 ? left : at(gaps[j - 1].first + gaps[j - 1].length);
    const float hi_right = j + 1 == gaps.size() ? right : at(gaps[j + 1].first);
    if (has_wide_span_in(spans, lo_left, at(gaps[j].first)) ||
        has_wide_span_in(spans, at(gaps[j].first + gaps[j].length), hi_right))
      kept_gaps.push_back(gaps[j]);
  }
  if (kept_gaps.empty()) return std::nullopt;
  const auto first = std::find_if(hist.begin(), hist.end(), [](std::uint32_t v) { return v != 0; });
  if (first == hist.end()) return std::nullopt;
  std::size_t cursor = static_cast<std::size_t>(first - hist.begin());
  std::vector<std::pair<float, float>> columns;
  for (const Gap& g : kept_gaps) {
    if (g.first > cursor) columns.emplace_back(at(cursor), at(g.first));
    cursor = g.first + g.length;
  }
  std::size_t last = bins - 1;
  while (hist[last] == 0) --last;
  if (cursor <= last) columns.emplace_back(at(cursor), at(last + 1));
  if (columns.size() < 2) return std::nullopt;
  return columns;
}

std::vector<PdfTable> detect_column_text_tables(const std::vector<TextSpan>& spans,
                                                const TableDetectionConfig& config) {
  if (spans.empty() || !config.enabled) return {};
  const std::optional<std::vector<std::pair<float, float>>> columns = detect_page_columns(spans);
  std::vector<PdfTable> out;
  if (!columns) {
    append_run_tables(spans, config, out);
    return out;
  }
  for (const auto& [l, r] : *columns) {
    std::vector<TextSpan> in_column;
    for (const TextSpan& s : spans) {
      const float c = s.bbox.x + 0.5f * s.bbox.width;
      if (l <= c && c <= r) in_column.push_back(s);
    }
    if (in_column.empty()) continue;
    append_run_tables(in_column, config, out);
  }
  return out;
}

}  // namespace vostrel::pdf
