// Throughput of the HWP back-ends on the shared samples: the structured
// extraction and the text path on the largest HWP 5 and HWPX documents
// (paragraphs per second), and a batch over every sample (documents and
// bytes per second). Samples come from ../shared/testdata, read from the
// repository root.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "extractor/hwp/structured.h"
#include "extractor/hwp/text_path.h"

namespace {

namespace fs = std::filesystem;

// The name is the path as found, not just the file name: it serves as the sort key and for the
// test of the extension.
struct Sample {
  std::string name;
  std::string bytes;
};

std::vector<Sample> load_samples() {
  std::vector<Sample> out;
  for (const char* dir : {"../shared/testdata/hwp", "../shared/testdata/hwpx"}) {
    // A missing folder is passed over, since the directory iterator would throw on it. With both
    // missing the list is empty, and the benchmarks report that the data was not found.
    if (!fs::exists(dir)) continue;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      out.push_back({e.path().string(), ss.str()});
    }
  }
  // Directory iteration has no specified order. Sorting by path fixes the batch order and decides
  // which of two equally large files is chosen.
  std::sort(out.begin(), out.end(), [](const Sample& a, const Sample& b) { return a.name < b.name; });
  return out;
}

const std::vector<Sample>& samples() {
  static const std::vector<Sample> all = load_samples();
  return all;
}

// Returns null when no sample has the extension. The strict comparison keeps the first of equals:
// sizes 300, 500, 500 give the second file. ".hwp" doesn't match "a.hwpx", because ends_with looks
// at the last characters. The pointer stays valid because the sample list is static and const.
const Sample* largest(std::string_view extension) {
  const Sample* best = nullptr;
  for (const Sample& s : samples())
    if (s.name.ends_with(extension) && (!best || s.bytes.size() > best->bytes.size())) best = &s;
  return best;
}

// Counts each block whose kind isn't "table", including blocks inside table cells at any depth.
// The list of pending blocks replaces recursion, so deep nesting doesn't use up the call stack.
// One paragraph plus a table with two cells of one paragraph each counts as 3.
uint64_t paragraphs(const vostrel::Document& doc) {
  uint64_t n = 0;
  std::vector<const vostrel::Block*> todo;
  for (const auto& u : doc.units)
    for (const auto& b : u.blocks) todo.push_back(&b);
  while (!todo.empty()) {
    const vostrel::Block* b = todo.back();
    todo.pop_back();
    if (b->kind != "table") ++n;
    for (const auto& row : b->rows)
      for (const auto& cell : row)
        for (const auto& inner : cell.blocks) todo.push_back(&inner);
  }
  return n;
}

void structured_largest(benchmark::State& state, std::string_view extension) {
  const Sample* s = largest(extension);
  if (!s) {
    state.SkipWithError("shared test data not found");
    return;
  }
  uint64_t count = 0;
  for (auto _ : state) {
    auto doc = vostrel::hwp::extract_hwp_structured(s->bytes, s->name, vostrel::ExtractOptions{});
    if (!doc.ok()) {
      state.SkipWithError(doc.error().to_string().c_str());
      // The return is needed: SkipWithError doesn't leave a range-based loop by itself, and the
      // result must not be dereferenced after an error.
      return;
    }
    // Overwritten on each pass, not added up, so it holds the count for one document. The walk is
    // inside the timed loop and part of the result.
    count = paragraphs(*doc);
    benchmark::DoNotOptimize(doc);
  }
  state.SetLabel(fs::path(s->name).filename().string());
  // This kind of counter is multiplied by the iterations and divided by the time: 1,000
  // paragraphs, 20 iterations and 2 seconds give 10,000 per second.
  state.counters["paragraphs/s"] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s->bytes.size()));
}

void text_largest(benchmark::State& state, std::string_view extension) {
  const Sample* s = largest(extension);
  if (!s) {
    state.SkipWithError("shared test data not found");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(vostrel::hwp::extract_hwp_text(s->bytes));
  state.SetLabel(fs::path(s->name).filename().string());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s->bytes.size()));
}

// BENCHMARK registers functions that take only the state, so these four wrappers supply the
// extension.
void BM_StructuredLargestHwp5(benchmark::State& state) { structured_largest(state, ".hwp"); }
void BM_StructuredLargestHwpx(benchmark::State& state) { structured_largest(state, ".hwpx"); }
void BM_TextLargestHwp5(benchmark::State& state) { text_largest(state, ".hwp"); }
void BM_TextLargestHwpx(benchmark::State& state) { text_largest(state, ".hwpx"); }

void BM_BatchAllSamples(benchmark::State& state) {
  // This first call also loads the samples if no earlier benchmark has, which keeps file reading
  // out of the timed loop.
  if (samples().empty()) {
    state.SkipWithError("shared test data not found");
    return;
  }
  // The size of one pass over the samples, multiplied by the iterations at the end.
  uint64_t bytes = 0;
  for (const Sample& s : samples()) bytes += s.bytes.size();
  for (auto _ : state) {
    for (const Sample& s : samples()) {
      auto doc = vostrel::hwp::extract_hwp_structured(s.bytes, s.name, vostrel::ExtractOptions{});
      benchmark::DoNotOptimize(doc);
    }
  }
  state.counters["documents/s"] =
      benchmark::Counter(static_cast<double>(samples().size()), benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

BENCHMARK(BM_StructuredLargestHwp5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StructuredLargestHwpx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextLargestHwp5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextLargestHwpx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchAllSamples)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
