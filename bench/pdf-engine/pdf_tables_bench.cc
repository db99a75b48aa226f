// Page table detection over every page of a file, pages per second: the
// spans are extracted beforehand on a freshly opened document, so the time
// is that of detect_page_tables alone (its path extraction, word extraction
// and the spatial detectors). With the inputs of make_table_bench_pdfs.py:
//   PDF_TABLES_BENCH_FILE=DIR/calc-borders-100p.pdf build/bench/pdf-engine/pdf_tables_bench
// compare_tables.sh runs it beside pdftotext -layout.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "pdf_engine/page_access.h"
#include "pdf_engine/page_tables.h"
#include "pdf_engine/text_assembly_options.h"

namespace pdf = vostrel::pdf;

namespace {

void run_file(benchmark::State& state, pdf::TableStrategy strategy) {
  const char* file = std::getenv("PDF_TABLES_BENCH_FILE");
  if (file == nullptr) {
    state.SkipWithError("PDF_TABLES_BENCH_FILE is not set");
    return;
  }
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  pdf::TextAssemblyOptions options;
  options.detect_tables = true;
  pdf::TableDetectionConfig config;
  config.strategy_a = config.strategy_b = strategy;
  options.table_detection = config;
  std::uint64_t pages = 0, tables = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto doc = pdf::from_bytes(bytes);
    if (!doc.ok()) {
      state.SkipWithError("the file does not open");
      return;
    }
    auto count = pdf::count_pages(**doc);
    std::vector<std::vector<pdf::TextSpan>> spans;
    for (std::uint64_t i = 0; count.ok() && i < *count; ++i) {
      auto s = pdf::extract_page_spans(**doc, i);
      spans.push_back(s.ok() ? std::move(*s) : std::vector<pdf::TextSpan>{});
    }
    pages = spans.size();
    state.ResumeTiming();
    for (std::uint64_t i = 0; i < pages; ++i)
      tables += pdf::detect_page_tables(**doc, i, spans[i], options).size();
  }
  state.counters["pages/s"] =
      benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["tables"] = static_cast<double>(tables) / static_cast<double>(state.iterations());
}

void BM_PageTablesOfFile(benchmark::State& state) { run_file(state, pdf::TableStrategy::kHybrid); }
BENCHMARK(BM_PageTablesOfFile)->Unit(benchmark::kMillisecond);

// Both strategies Text: the column text detector on every page.
void BM_PageTablesOfFileTextOnly(benchmark::State& state) {
  run_file(state, pdf::TableStrategy::kText);
}
BENCHMARK(BM_PageTablesOfFileTextOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
