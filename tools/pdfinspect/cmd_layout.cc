// pdfinspect layout: what the layout code decides about each page's spans,
// step by step, so a wrong reading order can be traced to its test.

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "number_args.h"
#include "commands.h"
#include "pdf_engine/column_layout.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/reading_layout.h"
#include "pdf_engine/text_state.h"

namespace vostrel::pdf::inspect {

namespace {

const char* yes_no(bool v) { return v ? "yes" : "no"; }

// An absent gutter prints as "none", which keeps it distinct from a gutter at 0.00.
std::string gutter_text(std::optional<float> g) {
  if (!g) return "none";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(*g));
  return buf;
}

// The index is whatever the caller counts by: the list position for "front" lines, the span's own
// order value for "xycut" lines.
void print_span(const char* prefix, std::size_t i, const TextSpan& s) {
  std::printf("%s %zu %.2f %.2f %.2f %.2f \"%s\"\n", prefix, i, static_cast<double>(s.bbox.x),
              static_cast<double>(s.bbox.y), static_cast<double>(s.bbox.width),
              static_cast<double>(s.bbox.height), s.text.c_str());
}

int layout_of_page(PdfDocument& d, std::uint64_t page_index) {
  auto spans = extract_raw_page_spans(d, page_index, TextExtractionConfig{});
  if (!spans.ok()) {
    std::printf("%s\n", spans.error().message().c_str());
    return 1;
  }
  const std::vector<TextSpan>& s = *spans;
  std::printf("page %" PRIu64 " spans=%zu\n", page_index, s.size());
  // The three single tests are printed beside the answer of detect_text_columns, so a wrong
  // verdict can be matched with the test that agrees with it.
  std::printf("column-test narrow-boxes=%s line-starts=%s centre-peaks=%s columns=%s\n",
              yes_no(layout::columns_by_narrow_boxes(s)), yes_no(layout::columns_by_line_starts(s)),
              yes_no(layout::columns_by_centre_peaks(s)), yes_no(detect_text_columns(s)));
  // Computed once and used twice: printed below as "chosen" and passed to xycut_order, so the
  // printed value is the one the ordering ran with.
  const std::optional<float> gutter = find_column_gutter(s);
  std::printf("gutter gap-histogram=%s projection=%s relaxed=%s row-intervals=%s chosen=%s\n",
              gutter_text(layout::find_gutter_by_gap_histogram(s)).c_str(),
              gutter_text(layout::find_gutter_by_projection(s)).c_str(),
              gutter_text(layout::find_gutter_by_projection_relaxed(s)).c_str(),
              gutter_text(layout::find_gutter_by_row_intervals(s)).c_str(),
              gutter_text(gutter).c_str());
  // An empty result means no front-matter order applies. The XY-cut order below is printed in both
  // cases, so a page may list its spans twice under different prefixes.
  if (auto front = order_spans_by_columns(s)) {
    std::printf("front-matter=yes\n");
    for (std::size_t i = 0; i < front->size(); ++i) print_span("front", i, (*front)[i]);
  } else {
    std::printf("front-matter=no\n");
  }
  const std::vector<OrderedSpan> ordered = xycut_order(XYCutConfig{}, *spans, gutter);
  for (const OrderedSpan& o : ordered) print_span("xycut", o.order, o.span);
  return 0;
}

}  // namespace

int cmd_layout(PdfDocument& d, const std::vector<std::string>& args) {
  // Optional rather than a plain number, since page 0 is a valid request and must differ from no
  // request at all.
  std::optional<std::uint64_t> only_page;
  // A trailing --page without a value is ignored, other words are skipped, and a repeated --page
  // overrides the earlier one.
  for (std::size_t i = 2; i < args.size(); ++i)
    if (args[i] == "--page" && i + 1 < args.size()) only_page = count_arg(args[++i]);
  if (only_page) return layout_of_page(d, *only_page);
  auto count = count_pages(d);
  if (!count.ok()) {
    std::printf("%s\n", count.error().message().c_str());
    return 1;
  }
  for (std::uint64_t p = 0; p < *count; ++p)
    if (int rc = layout_of_page(d, p); rc != 0) return rc;
  return 0;
}

}  // namespace vostrel::pdf::inspect
