// PDF preflight throughput (MB/s of file bytes) over the shared PDFs, one
// pass over all of them per iteration. compare_qpdf.py runs it beside
// `qpdf --check` on the same files.
//   build/bench/extractor/pdf/extractor_pdf_preflight_bench [DIR]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "extractor/pdf_preflight.h"

namespace {

// Read once, when files() is first called. A change after that has no effect.
std::filesystem::path g_dir = "../shared/testdata/pdf";

const std::vector<std::string>& files() {
  static const std::vector<std::string> all = [] {
    std::vector<std::filesystem::path> paths;
    if (std::filesystem::is_directory(g_dir)) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(g_dir)) {
        if (e.is_regular_file() && e.path().extension() == ".pdf") paths.push_back(e.path());
      }
    }
    // Directory order isn't specified; sorting makes each run visit the files in the same order.
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> out;
    for (const auto& p : paths) {
      std::ifstream in(p, std::ios::binary);
      // The whole file goes into memory here, so the benchmark times the preflight and not the
      // disk.
      out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
  }();
  return all;
}

void BM_PreflightCorpus(benchmark::State& state) {
  const std::vector<std::string>& all = files();
  if (all.empty()) {
    state.SkipWithError("no PDFs found; pass the folder as the first argument");
    return;
  }
  std::int64_t bytes = 0;
  for (const std::string& f : all) bytes += static_cast<std::int64_t>(f.size());
  std::int64_t refused = 0;
  for (auto _ : state) {
    // Reset for each pass, so the counter shows the refusals of one pass: 3 refused files stay 3
    // after 50 iterations.
    refused = 0;
    for (const std::string& f : all) refused += !vostrel::extractor::preflight_pdf(f, 268435456, 100000).ok();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["files"] = static_cast<double>(all.size());
  state.counters["refused"] = static_cast<double>(refused);
}
BENCHMARK(BM_PreflightCorpus)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Initialize takes the benchmark flags it knows out of argv, so a folder given beside them is
  // left as argv[1]. It must run before argc is tested.
  benchmark::Initialize(&argc, argv);
  if (argc > 1) g_dir = argv[1];
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
