// Layout on crafted worst cases: a dense 20,000-span grid, 50,000 two-span
// rows of short text (the gutter votes), 100,000 narrow scattered spans, a
// staircase of distinct left edges, and a two-column page. Peak RSS: run one case under
// /usr/bin/time -v with --benchmark_filter (compare_layout.sh does).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "pdf_engine/reading_layout.h"

namespace {

using vostrel::pdf::TextSpan;

// The height doubles as the font size, so a case sets both with one number: spans of height 1 are
// also 1-unit text.
TextSpan span(std::string text, float x, float y, float w, float h) {
  TextSpan s;
  s.text = std::move(text);
  s.bbox = {x, y, w, h};
  s.font_size = h;
  return s;
}

std::vector<TextSpan> grid(int lines, int per_line) {
  std::vector<TextSpan> out;
  for (int l = 0; l < lines; ++l)
    for (int k = 0; k < per_line; ++k) {
      std::string word = "w";
      word += std::to_string(k);
      // Words 5 wide on a 5.8 pitch and 3 high on a 3.9 pitch leave gaps of 0.8 and 0.9. With 200
      // lines of 100 words the grid runs from x 20 to 599.2, and its last line sits at y 3.9.
      out.push_back(span(word, 20.0f + 5.8f * static_cast<float>(k), 780.0f - 3.9f * static_cast<float>(l), 5, 3));
    }
  return out;
}

std::vector<TextSpan> two_span_rows(int rows) {
  std::vector<TextSpan> out;
  for (int r = 0; r < rows; ++r) {
    // Rows of height 1 at a pitch of 1 touch without overlapping, and each leaves the same empty
    // band from x 150 to 300.
    const float y = 1.0f * static_cast<float>(r);
    out.push_back(span("label", 50, y, 100, 1));
    out.push_back(span("value", 300, y, 100, 1));
  }
  return out;
}

std::vector<TextSpan> scattered(int n) {
  // The fixed seed repeats the same positions in every run of one build, so its timings can be
  // compared.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> x(0, 600), y(0, 800);
  std::vector<TextSpan> out;
  for (int i = 0; i < n; ++i) out.push_back(span("ab", x(rng), y(rng), 3, 2));
  return out;
}

// One short span per row, every left edge 31 units from the last: each edge
// opens its own left-edge cluster.
std::vector<TextSpan> staircase(int rows) {
  // Whole-number coordinates stay exact in float: the last edge for 50,000 rows is 31 * 49,999 =
  // 1,549,969, below 2^24.
  std::vector<TextSpan> out;
  for (int r = 0; r < rows; ++r)
    out.push_back(span("step", 31.0f * static_cast<float>(r), static_cast<float>(r), 20, 1));
  return out;
}

std::vector<TextSpan> two_columns(int lines) {
  std::vector<TextSpan> out;
  for (int l = 0; l < lines; ++l) {
    const float y = 780.0f - 14.0f * static_cast<float>(l % 55);
    const float x = l < 55 ? 57.0f : 321.0f;
    out.push_back(span("a line of running text in one column of the page", x, y, 230, 10));
  }
  return out;
}

void run_layout(benchmark::State& state, const std::vector<TextSpan>& spans) {
  for (auto _ : state) {
    const bool columns = vostrel::pdf::detect_text_columns(spans);
    // xycut_order below takes this gutter, so it has to be found first.
    const auto gutter = vostrel::pdf::find_column_gutter(spans);
    auto front = vostrel::pdf::order_spans_by_columns(spans);
    auto ordered = vostrel::pdf::xycut_order(vostrel::pdf::XYCutConfig{}, spans, gutter);
    benchmark::DoNotOptimize(columns);
    benchmark::DoNotOptimize(front);
    benchmark::DoNotOptimize(ordered.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(spans.size()));
}

void BM_Grid20k(benchmark::State& state) { run_layout(state, grid(200, 100)); }
void BM_TwoSpanRows(benchmark::State& state) {
  run_layout(state, two_span_rows(static_cast<int>(state.range(0))));
}
void BM_Scattered(benchmark::State& state) {
  run_layout(state, scattered(static_cast<int>(state.range(0))));
}
void BM_TwoColumnPage(benchmark::State& state) { run_layout(state, two_columns(110)); }
void BM_Staircase(benchmark::State& state) {
  run_layout(state, staircase(static_cast<int>(state.range(0))));
}

BENCHMARK(BM_Grid20k)->Unit(benchmark::kMillisecond);
// The argument counts rows of two spans, so 50000 gives 100,000 spans. Each size doubles the one
// before: linear work then takes twice the time, quadratic work four times.
BENCHMARK(BM_TwoSpanRows)->Arg(12500)->Arg(25000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scattered)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoColumnPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Staircase)->Arg(25000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
