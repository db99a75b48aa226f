// Post-processed spans, page characters and page lines (the words clustered
// into lines) over every page of one document,
// opened afresh for each iteration (so the span, character and content caches
// and the running-text index start empty), with the pages shared out among
// 1 or 8 threads on the one document.
//   VOSTREL_PAGE_BENCH_PDF=FILE build/bench/pdf-engine/pdf_page_bench
// bench/pdf-engine/page_bench.sh makes the inputs and times the reference.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pdf_engine/page_access.h"
#include "pdf_engine/page_lines.h"

namespace {

namespace pdf = vostrel::pdf;

const std::string& input() {
  static const std::string bytes = [] {
    const char* path = std::getenv("VOSTREL_PAGE_BENCH_PDF");
    if (path == nullptr) return std::string();
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }();
  return bytes;
}

enum class Road { kSpans, kChars, kLines };

template <Road kRoad>
void run_document(benchmark::State& state) {
  if (input().empty()) {
    state.SkipWithError("set VOSTREL_PAGE_BENCH_PDF to a PDF file");
    return;
  }
  const auto threads = static_cast<unsigned>(state.range(0));
  std::uint64_t pages = 0;
  for (auto _ : state) {
    auto doc = pdf::from_bytes(input());
    if (!doc.ok()) {
      state.SkipWithError("the file does not open");
      return;
    }
    auto count = pdf::count_pages(**doc);
    pages = count.ok() ? *count : 0;
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::uint64_t> items{0};
    auto work = [&] {
      for (std::uint64_t p = next++; p < pages; p = next++) {
        if constexpr (kRoad == Road::kChars) {
          auto chars = pdf::extract_page_chars(**doc, p);
          if (chars.ok()) items += (*chars)->size();
        } else if constexpr (kRoad == Road::kLines) {
          auto lines = pdf::extract_page_lines(**doc, p);
          if (lines.ok()) items += lines->size();
        } else {
          auto spans = pdf::extract_page_spans(**doc, p);
          if (spans.ok()) items += spans->size();
        }
      }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    benchmark::DoNotOptimize(items.load());
  }
  state.counters["pages"] = static_cast<double>(pages);
  state.counters["pages/s"] =
      benchmark::Counter(static_cast<double>(pages) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SpansPost(benchmark::State& state) { run_document<Road::kSpans>(state); }
void BM_CharsPost(benchmark::State& state) { run_document<Road::kChars>(state); }
void BM_PageLines(benchmark::State& state) { run_document<Road::kLines>(state); }

BENCHMARK(BM_SpansPost)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CharsPost)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PageLines)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
