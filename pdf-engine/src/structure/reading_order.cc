/*
 * Puts the text spans of a page into reading order and tags each with the rule that placed it. A
 * page with enough vertical runs is ordered by columns; any other goes to the structure tree
 * strategy. That strategy follows the marked-content order when there is one and it looks
 * plausible, and otherwise falls back to article beads or to an XY-cut. Whichever path ran, the
 * result is sorted by its order numbers and then scanned for right-to-left runs, which are flipped
 * in place and renumbered.
 */
#include "pdf_engine/float_median.h"
#include "pdf_engine/reading_order.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "pdf_engine/byte_text.h"
#include "pdf_engine/float_util.h"
#include "pdf_engine/log.h"
#include "pdf_engine/page_words.h"
#include "pdf_engine/vertical_tiers.h"

namespace vostrel::pdf {
namespace {

constexpr std::string_view kPipelineTarget = "nurvi_native_pdf::pipeline";
constexpr std::string_view kStructureStrategyTarget =
    "nurvi_native_pdf::pipeline::reading_order::structure_tree";

float centre_x(const TextSpan& s) { return s.bbox.x + 0.5f * s.bbox.width; }

std::vector<OrderedSpan> with_source(std::vector<TextSpan> spans, OrderSource source) {
  std::vector<OrderedSpan> out;
  out.reserve(spans.size());
  // The size before the push is the span's index, so order runs 0, 1, 2 and so on.
  for (auto& s : spans) out.push_back(OrderedSpan{std::move(s), source, out.size()});
  return out;
}

// Numbering continues from what is already in the list, so appended spans sort after it. Without a
// source, each span keeps the one xycut_order gave it.
void append_xycut(std::vector<OrderedSpan>& out, const XYCutConfig& config,
                  std::vector<TextSpan> spans, std::optional<float> gutter,
                  std::optional<OrderSource> source) {
  for (auto& o : xycut_order(config, std::move(spans), gutter)) {
    if (source) o.source = *source;
    o.order = out.size();
    out.push_back(std::move(o));
  }
}

// A vertical-writing run's box width holds its advance down the column and
// its x the column's line, so its extent across is the font size.
float across_width(const TextSpan& s) { return s.vertical ? s.font_size : s.bbox.width; }
float column_centre(const TextSpan& s) { return s.vertical ? s.bbox.x : centre_x(s); }

// Columns right to left, each top to bottom.
void order_columns(std::vector<TextSpan>& spans) {
  const std::size_t n = spans.size();
  if (n <= 1) return;
  std::vector<float> widths;
  // The floor of 1 keeps spans of zero extent from pulling the column threshold down to nothing.
  for (const auto& s : spans) widths.push_back(std::max(across_width(s), 1.0f));
  const float m = upper_median_f32(std::move(widths));
  std::vector<std::size_t> idx(n);
  for (std::size_t i = 0; i < n; ++i) idx[i] = i;
  std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
    return compare_f32(column_centre(spans[b]), column_centre(spans[a])) < 0;
  });
  std::vector<std::size_t> column(n, 0);
  // Each centre is compared with its neighbour to the right, not with the column's first. With a
  // median of 12, centres 300, 298 and 280 give steps 2 and 18, hence columns 0, 0 and 1. A NaN
  // step opens a new column.
  for (std::size_t k = 1; k < n; ++k) {
    const float step = column_centre(spans[idx[k - 1]]) - column_centre(spans[idx[k]]);
    column[idx[k]] = column[idx[k - 1]] + ((step > m || std::isnan(step)) ? 1 : 0);
  }
  // Larger y is higher on the page, so it comes first. Equal heights keep the right-to-left order
  // of the first sort.
  std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
    if (column[a] != column[b]) return column[a] < column[b];
    return compare_f32(spans[b].bbox.y, spans[a].bbox.y) < 0;
  });
  std::vector<TextSpan> ordered;
  ordered.reserve(n);
  for (std::size_t i : idx) ordered.push_back(std::move(spans[i]));
  spans = std::move(ordered);
}

std::vector<OrderedSpan> vertical_order(std::vector<TextSpan> spans) {
  order_in_vertical_tiers(spans, order_columns);
  return with_source(std::move(spans), OrderSource::kVertical);
}

// Tells whether the marked-content order keeps jumping across the widest horizontal gap between
// span centres, a sign that it does not follow the columns.
bool zigzags(const std::vector<TextSpan>& spans, const std::vector<std::uint32_t>& mcid_order) {
  std::unordered_map<std::uint32_t, std::size_t> span_of;
  // When several spans share an id, the last one stands for it.
  for (std::size_t i = 0; i < spans.size(); ++i)
    if (spans[i].mcid) span_of[*spans[i].mcid] = i;
  std::vector<float> c;
  for (std::uint32_t id : mcid_order)
    if (const auto it = span_of.find(id); it != span_of.end())
      c.push_back(centre_x(spans[it->second]));
  if (c.size() < 10) return false;
  std::vector<float> sorted = c;
  std::sort(sorted.begin(), sorted.end(), [](float a, float b) { return compare_f32(a, b) < 0; });
  const float range = sorted.back() - sorted.front();
  if (range < 50.0f) return false;
  float best = 0.0f, split = 0.0f;
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    const float gap = sorted[i] - sorted[i - 1];
    if (gap > best) {
      best = gap;
      split = 0.5f * (sorted[i] + sorted[i - 1]);
    }
  }
  // Both limits must hold: over a range of 400 the gap needs 40, while over a range of 200 the
  // fixed 30 decides.
  if (best < 0.1f * range || best < 30.0f) return false;
  std::size_t transitions = 0;
  for (std::size_t i = 1; i < c.size(); ++i) {
    const bool a = !(c[i - 1] < split), b = !(c[i] < split);
    if (a != b) ++transitions;
  }
  // Reading one column and then the other crosses once; left, right, left, right, left crosses
  // four times and counts as a zigzag.
  return transitions >= 4;
}

bool has_ascii_letter(std::string_view t) {
  return std::any_of(t.begin(), t.end(),
                     [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); });
}

// Spans placed by the structure tree keep their order, and a single ASCII letter is enough to keep
// a span out of a flip.
bool is_rtl_element(const OrderedSpan& o) {
  return o.source != OrderSource::kStructureTree && !o.span.text.empty() &&
         !has_ascii_letter(o.span.text) && has_rtl_char(o.span.text);
}

bool is_blank(const OrderedSpan& o) { return text::trim_unicode_ws(o.span.text).empty(); }

void reverse_rtl_runs(std::vector<OrderedSpan>& list) {
  bool reversed = false;
  std::size_t i = 0;
  while (i < list.size()) {
    if (!is_rtl_element(list[i])) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    // Height is measured against the run's first span, so a slowly drifting line cannot stretch
    // the run. The source is tested here too because a blank passes without is_rtl_element.
    while (end < list.size() && std::fabs(list[end].span.bbox.y - list[i].span.bbox.y) < 2.0f &&
           list[end].source != OrderSource::kStructureTree &&
           (is_rtl_element(list[end]) || is_blank(list[end])))
      ++end;
    // Trailing blanks stay behind the run instead of moving to its front: A, blank, B, blank
    // becomes B, blank, A, blank.
    std::size_t kept = end;
    while (kept > i + 1 && is_blank(list[kept - 1])) --kept;
    if (kept - i >= 2) {
      std::reverse(list.begin() + static_cast<std::ptrdiff_t>(i),
                   list.begin() + static_cast<std::ptrdiff_t>(kept));
      reversed = true;
    }
    i = end;
  }
  if (reversed)
    for (std::size_t k = 0; k < list.size(); ++k) list[k].order = k;
}

}  // namespace

// Emits the spans bead by bead in the given bead order, each bead top to bottom and then left to
// right. Spans whose centre lies in no bead follow at the end, ordered by XY-cut.
std::vector<OrderedSpan> order_by_article_threads(const XYCutConfig& config,
                                                  std::vector<TextSpan> spans,
                                                  const ReadingOrderContext& context) {
  if (!context.article_beads || context.article_beads->empty())
    return xycut_order(config, std::move(spans), context.column_gutter);
  const auto& beads = *context.article_beads;
  std::vector<std::vector<std::size_t>> in_bead(beads.size());
  std::vector<TextSpan> rest;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const float cx = spans[i].bbox.x + 0.5f * spans[i].bbox.width;
    const float cy = spans[i].bbox.y + 0.5f * spans[i].bbox.height;
    bool placed = false;
    // Where beads overlap, the first one holding the centre takes the span, so no span is emitted
    // twice.
    for (std::size_t b = 0; b < beads.size() && !placed; ++b) {
      const Rect& r = beads[b];
      if (cx >= r.x && cx <= r.x + r.width && cy >= r.y && cy <= r.y + r.height) {
        in_bead[b].push_back(i);
        placed = true;
      }
    }
    if (!placed) rest.push_back(spans[i]);
  }
  std::vector<OrderedSpan> out;
  for (auto& list : in_bead) {
    std::stable_sort(list.begin(), list.end(), [&](std::size_t a, std::size_t b) {
      if (const auto c = compare_f32(spans[b].bbox.y, spans[a].bbox.y); c != 0) return c < 0;
      return compare_f32(spans[a].bbox.x, spans[b].bbox.x) < 0;
    });
    for (std::size_t i : list)
      out.push_back(OrderedSpan{std::move(spans[i]), OrderSource::kArticleThread, out.size()});
  }
  if (!rest.empty())
    append_xycut(out, config, std::move(rest), context.column_gutter, std::nullopt);
  return out;
}

std::vector<OrderedSpan> StructureTreeStrategy::apply(std::vector<TextSpan> spans,
                                                      const ReadingOrderContext& context) const {
  auto geometric = [&](std::vector<TextSpan> all) {
    if (context.article_beads && !context.article_beads->empty())
      return order_by_article_threads(config_, std::move(all), context);
    return xycut_order(config_, std::move(all), context.column_gutter);
  };
  if (!context.mcid_order || context.mcid_order->empty()) return geometric(std::move(spans));
  const auto& order = *context.mcid_order;
  // This check reads the spans, so it has to run before any of them is moved out below.
  if (zigzags(spans, order)) {
    NURVI_PDF_LOG(LogLevel::kDebug, kStructureStrategyTarget,
                  "MCID order zigzags across columns, falling back to geometric ordering");
    return geometric(std::move(spans));
  }
  std::unordered_map<std::uint32_t, std::size_t> position;
  // A repeated id keeps its last position: 5, 7, 5 puts 7 at 1 and 5 at 2.
  for (std::size_t i = 0; i < order.size(); ++i) position[order[i]] = i;
  std::vector<std::pair<std::size_t, std::size_t>> matched;  // key, span index
  std::vector<TextSpan> rest;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const auto it = spans[i].mcid ? position.find(*spans[i].mcid) : position.end();
    if (it != position.end())
      matched.emplace_back(it->second, i);
    else
      rest.push_back(std::move(spans[i]));
  }
  // Stability matters here, since spans sharing an id have equal keys and must keep their incoming
  // order.
  std::stable_sort(matched.begin(), matched.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<OrderedSpan> out;
  out.reserve(spans.size());
  for (const auto& [key, i] : matched)
    out.push_back(OrderedSpan{std::move(spans[i]), OrderSource::kStructureTree, out.size()});
  // Spans with no id, or with one the order lacks, come after all matched ones. Their separate
  // source leaves them open to the right-to-left flip.
  if (!rest.empty())
    append_xycut(out, config_, std::move(rest), context.column_gutter,
                 OrderSource::kStructureRemainder);
  return out;
}

std::vector<OrderedSpan> apply_reading_order(const StructureTreeStrategy& strategy,
                                             std::vector<TextSpan> spans,
                                             ReadingOrderContext context) {
  const auto vertical_count = static_cast<std::size_t>(
      std::count_if(spans.begin(), spans.end(), [](const TextSpan& s) { return s.vertical; }));
  std::vector<OrderedSpan> out;
  // Exactly half is enough: 3 vertical spans of 6 take this branch, 2 of 5 do not. An empty page
  // goes to the strategy.
  if (!spans.empty() && 2 * vertical_count >= spans.size()) {
    NURVI_PDF_LOG(LogLevel::kDebug, kPipelineTarget,
                  "vertical-majority page detected — routing through TategakiStrategy regardless "
                  "of configured "
                  "strategy",
                  {{"vertical_count", LogValue(std::uint64_t{vertical_count})},
                   {"count", LogValue(std::uint64_t{spans.size()})}});
    out = vertical_order(std::move(spans));
  } else {
    out = strategy.apply(std::move(spans), context);
  }
  // The strategies mostly number their spans in place: sorting a sorted
  // list would still move every span through the merge buffer.
  const auto by_order = [](const OrderedSpan& a, const OrderedSpan& b) { return a.order < b.order; };
  if (!std::is_sorted(out.begin(), out.end(), by_order)) std::stable_sort(out.begin(), out.end(), by_order);
  // Has to follow the sort, because runs are found among neighbours in the list and a flip
  // renumbers by list position.
  reverse_rtl_runs(out);
  return out;
}

}  // namespace vostrel::pdf
