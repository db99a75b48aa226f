// The structured PDF back-end over one document, opened afresh each
// iteration: pages per second, and the interpreter runs each page costs
// (one span run and one character run per page when nothing is read
// twice). pages_per_second.py times the whole command beside the peers.
//   build/bench/extractor/pdf/extractor_pdf_structured_bench FILE.pdf
// (bench/pdf-backend/make_text_export.sh makes a 1,000-page text export.)

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "extractor/structured_pdf/structured_pdf.h"
#include "pdf_engine/page_access.h"

namespace {

std::string g_path;

void BM_StructuredPages(benchmark::State& state) {
  std::ifstream in(g_path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) {
    state.SkipWithError("no PDF read; pass its path as the first argument");
    return;
  }
  std::uint64_t pages = 0;
  vostrel::pdf::TextRunCounts runs;
  for (auto _ : state) {
    auto doc = vostrel::pdf::from_bytes(bytes);
    if (!doc.ok()) {
      state.SkipWithError("the PDF does not open");
      return;
    }
    auto out = vostrel::extractor::structured_pdf::extract_structured_pdf(**doc, vostrel::ExtractOptions{}, true);
    if (!out.ok()) {
      state.SkipWithError("the back-end failed on the PDF");
      return;
    }
    pages = out->units.size();
    runs = vostrel::pdf::text_run_counts(**doc);
    benchmark::DoNotOptimize(out->units.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pages));
  state.counters["pages"] = static_cast<double>(pages);
  if (pages > 0) {
    state.counters["span_runs_per_page"] = static_cast<double>(runs.span_runs) / static_cast<double>(pages);
    state.counters["char_runs_per_page"] = static_cast<double>(runs.char_runs) / static_cast<double>(pages);
  }
}
BENCHMARK(BM_StructuredPages)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 1) g_path = argv[1];
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
