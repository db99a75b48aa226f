// The path-only table stages: ruling segments, cell grids and ruled regions.
// Synthetic pages of 100,000 short rules (a map or CAD drawing) show that no
// stage scans all pairs of rules; with a file, pages per second over every
// page, e.g. the Calc export with all borders that
//   tests/fixtures/pdf-engine/paths/make_path_fixtures.py --pages 200 --out DIR
// writes:
//   PDF_RULING_BENCH_FILE=DIR/calc-borders-200p.pdf build/bench/pdf-engine/pdf_ruling_bench

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "pdf_engine/page_paths.h"
#include "pdf_engine/ruling_grids.h"

namespace pdf = vostrel::pdf;

namespace {

constexpr int kShortRules = 100000;

// Short horizontal and vertical strokes scattered over a large drawing.
std::vector<pdf::PathObject> short_rules() {
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> pos(0, 5000), len(6, 12);
  std::vector<pdf::PathObject> out;
  for (int i = 0; i < kShortRules; ++i) {
    pdf::PathObject p;
    const float x = pos(rng), y = pos(rng), l = len(rng);
    const bool horizontal = i % 2 == 0;
    const float x1 = horizontal ? x + l : x, y1 = horizontal ? y : y + l;
    p.segments = {{pdf::PathSegmentKind::kMoveTo, x, y}, {pdf::PathSegmentKind::kLineTo, x1, y1}};
    p.stroke_color = pdf::RgbFloat{};
    p.line_width = 0.5f;
    p.bbox = {x, y, x1 - x, y1 - y};
    out.push_back(p);
  }
  return out;
}

// Long rules stacked 4 units apart over the same extent, with short ticks
// crossing each: a hatch or a lined form.
std::vector<pdf::PathObject> stacked_rules() {
  std::vector<pdf::PathObject> out;
  for (int i = 0; i < kShortRules / 2; ++i) {
    for (int v = 0; v < 2; ++v) {
      pdf::PathObject p;
      const float y = 4.0f * static_cast<float>(i);
      const float x0 = v ? 250.0f : 0.0f, x1 = v ? 250.0f : 500.0f, y1 = v ? y + 2 : y;
      p.segments = {{pdf::PathSegmentKind::kMoveTo, x0, y}, {pdf::PathSegmentKind::kLineTo, x1, y1}};
      p.stroke_color = pdf::RgbFloat{};
      p.line_width = 0.5f;
      p.bbox = {x0, y, x1 - x0, y1 - y};
      out.push_back(p);
    }
  }
  return out;
}

void BM_CellGridsStackedRules(benchmark::State& state) {
  const auto paths = stacked_rules();
  for (auto _ : state) benchmark::DoNotOptimize(pdf::find_cell_grids(paths, pdf::TableDetectionConfig{}));
}
BENCHMARK(BM_CellGridsStackedRules)->Unit(benchmark::kMillisecond);

void BM_RuledRegionsStackedRules(benchmark::State& state) {
  const auto paths = stacked_rules();
  for (auto _ : state) benchmark::DoNotOptimize(pdf::cluster_ruled_regions(paths, 20));
}
BENCHMARK(BM_RuledRegionsStackedRules)->Unit(benchmark::kMillisecond);

void BM_CellGridsShortRules(benchmark::State& state) {
  const auto paths = short_rules();
  for (auto _ : state) benchmark::DoNotOptimize(pdf::find_cell_grids(paths, pdf::TableDetectionConfig{}));
}
BENCHMARK(BM_CellGridsShortRules)->Unit(benchmark::kMillisecond);

void BM_RuledRegionsShortRules(benchmark::State& state) {
  const auto paths = short_rules();
  for (auto _ : state) benchmark::DoNotOptimize(pdf::cluster_ruled_regions(paths, 20));
}
BENCHMARK(BM_RuledRegionsShortRules)->Unit(benchmark::kMillisecond);

void BM_RulingStagesOfFile(benchmark::State& state) {
  const char* file = std::getenv("PDF_RULING_BENCH_FILE");
  if (file == nullptr) {
    state.SkipWithError("PDF_RULING_BENCH_FILE is not set");
    return;
  }
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto doc = pdf::from_bytes(bytes);
  if (!doc.ok()) {
    state.SkipWithError("the file does not open");
    return;
  }
  auto count = pdf::count_pages(**doc);
  std::vector<std::vector<pdf::PathObject>> pages;
  for (std::uint64_t i = 0; count.ok() && i < *count; ++i) {
    auto p = pdf::extract_page_paths(**doc, i);
    pages.push_back(p.ok() ? std::move(*p) : std::vector<pdf::PathObject>{});
  }
  std::uint64_t grids = 0;
  for (auto _ : state) {
    for (const auto& paths : pages) {
      grids += pdf::find_cell_grids(paths, pdf::TableDetectionConfig{}).grids.size();
      benchmark::DoNotOptimize(pdf::cluster_ruled_regions(paths, 20));
    }
  }
  state.counters["pages/s"] =
      benchmark::Counter(static_cast<double>(pages.size()), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["grids"] = static_cast<double>(grids) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RulingStagesOfFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
