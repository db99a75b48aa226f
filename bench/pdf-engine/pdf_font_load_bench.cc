// Every page's fonts of one PDF through the page font caches, on a fresh
// document, by 1 and by 8 threads that split the pages.
//   VOSTREL_BENCH_FONTS_PDF=file.pdf build/bench/pdf-engine/pdf_font_load_bench
// bench/pdf-engine/compare_font_load.sh makes a 300-page LibreOffice CJK
// document and a 500-page pdflatex book and times pdffonts beside it. One
// iteration: a second would find the process cache filled.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench_files.h"
#include "pdf_engine/document.h"
#include "pdf_engine/font_cache.h"

namespace pdf = vostrel::pdf;

namespace {

using vostrel::bench::read_file;

void BM_LoadPageFonts(benchmark::State& state) {
  const char* path = std::getenv("VOSTREL_BENCH_FONTS_PDF");
  if (!path) {
    state.SkipWithError("set VOSTREL_BENCH_FONTS_PDF to a PDF file");
    return;
  }
  const std::string bytes = read_file(path);
  const int threads = static_cast<int>(state.range(0));
  std::atomic<std::size_t> fonts{0};
  for (auto _ : state) {
    auto doc = pdf::from_bytes(bytes);
    if (!doc.ok()) {
      state.SkipWithError("the file does not open");
      return;
    }
    pdf::PdfDocument& d = **doc;
    const auto pages = pdf::count_pages(d);
    const std::uint64_t n = pages.ok() ? *pages : 0;
    std::atomic<std::uint64_t> next{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&] {
        for (std::uint64_t i = next++; i < n; i = next++) {
          auto page = pdf::get_page(d, i);
          if (!page.ok() || !page->dict_view()) continue;
          const pdf::PdfObject* res = page->dict_view()->get("Resources");
          if (!res) continue;
          pdf::FontMap map;
          (void)pdf::load_font_resource(d, *res, map);
          fonts += map.size();
        }
      });
    for (auto& w : workers) w.join();
    state.counters["pages"] = static_cast<double>(n);
  }
  state.counters["page_fonts"] = static_cast<double>(fonts.load());
}
BENCHMARK(BM_LoadPageFonts)
    ->Arg(1)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
