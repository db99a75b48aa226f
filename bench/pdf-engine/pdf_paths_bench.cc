// extract_page_paths over every page of one file, e.g. the 200-page Calc
// export with all borders that
//   tests/fixtures/pdf-engine/paths/make_path_fixtures.py --pages 200 --out DIR
// writes. Reports pages per second; compare with paths_vs_trace.sh.
//   PDF_PATHS_BENCH_FILE=DIR/calc-borders-200p.pdf build/bench/pdf-engine/pdf_paths_bench

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "pdf_engine/page_paths.h"

namespace pdf = vostrel::pdf;

namespace {

void BM_ExtractPagePaths(benchmark::State& state) {
  const char* file = std::getenv("PDF_PATHS_BENCH_FILE");
  if (file == nullptr) {
    state.SkipWithError("PDF_PATHS_BENCH_FILE is not set");
    return;
  }
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::uint64_t pages = 0, paths = 0;
  for (auto _ : state) {
    // A fresh document each time: nothing cached from the previous round.
    auto doc = pdf::from_bytes(bytes);
    if (!doc.ok()) {
      state.SkipWithError("the file does not open");
      return;
    }
    auto count = pdf::count_pages(**doc);
    const std::uint64_t n = count.ok() ? *count : 0;
    for (std::uint64_t i = 0; i < n; ++i) {
      auto p = pdf::extract_page_paths(**doc, i);
      if (p.ok()) paths += p->size();
    }
    pages += n;
  }
  state.counters["pages_per_s"] =
      benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
  state.counters["paths_per_page"] =
      pages ? static_cast<double>(paths) / static_cast<double>(pages) : 0;
}
BENCHMARK(BM_ExtractPagePaths)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
