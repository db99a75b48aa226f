// The span road of page text assembly on constructed pages: two columns of
// prose (the two-column block order), one column of short rows (the row
// pass), each through column order, repairs, line assembly and
// normalisation.
//   build/bench/pdf-engine/pdf_page_text_bench

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "pdf_engine/spans_text.h"
#include "pdf_engine/text_assembly.h"

namespace pdf = vostrel::pdf;

namespace {

pdf::TextSpan make_span(std::string text, float x, float y, float w) {
  pdf::TextSpan s;
  s.text = std::move(text);
  s.bbox = pdf::Rect{x, y, w, 10};
  s.font_size = 10;
  s.font_name = "F1";
  return s;
}

std::vector<pdf::TextSpan> two_columns(int lines) {
  std::vector<pdf::TextSpan> spans;
  for (int i = 0; i < lines; ++i) {
    // Row positions repeat after 60 lines. With 120 lines each column gets 60 rows, from y 780
    // down to 72; with 1,200 each position holds ten overlapping spans per column.
    const float y = 780.0f - 12.0f * static_cast<float>(i % 60);
    const std::string text = "Sentence " + std::to_string(i) + " of the flowing column text goes on.";
    spans.push_back(make_span(text, i < lines / 2 ? 56.0f : 310.0f, y, 230));
  }
  return spans;
}

std::vector<pdf::TextSpan> short_rows(int rows) {
  std::vector<pdf::TextSpan> spans;
  for (int i = 0; i < rows; ++i) {
    const float y = 780.0f - 12.0f * static_cast<float>(i % 64);
    // Cells 30 wide on an 80 pitch leave gaps of 50. Past 64 rows the same positions and texts
    // come round again, so 640 rows stack ten copies of each cell.
    for (int k = 0; k < 6; ++k) spans.push_back(make_span("cell" + std::to_string(k), 56.0f + 80 * k, y, 30));
  }
  return spans;
}

void run_road(benchmark::State& state, const std::vector<pdf::TextSpan>& page) {
  const pdf::TextAssemblyOptions options;
  for (auto _ : state) {
    // The steps change the vector in place, so each iteration needs a fresh copy; otherwise the
    // second would start from spans already ordered and repaired. The copy is part of the measured
    // time.
    std::vector<pdf::TextSpan> spans = page;
    pdf::order_page_columns(spans, {}, true);
    pdf::repair_rtl_spans(spans);
    pdf::drop_non_finite_spans(spans);
    pdf::attach_script_spans(spans);
    std::string text = pdf::normalize_page_text(pdf::assemble_page_lines(spans, {}), options);
    benchmark::DoNotOptimize(text.data());
  }
  // Counts the input spans, however many the steps leave in the copy.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
}

void BM_TwoColumnPage(benchmark::State& state) { run_road(state, two_columns(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_TwoColumnPage)->Arg(120)->Arg(1200);

void BM_ShortRowPage(benchmark::State& state) { run_road(state, short_rows(static_cast<int>(state.range(0)))); }
// The argument counts rows of six cells, which makes 384 and 3,840 spans.
BENCHMARK(BM_ShortRowPage)->Arg(64)->Arg(640);

}  // namespace

BENCHMARK_MAIN();
