// Throughput of the Word back-ends over real documents: the structured DOCX
// reading (what the driver runs), the plain DOCX reading, and the DOC
// reader. Documents: the files named in VOSTREL_DOCX_FILES and
// VOSTREL_DOC_FILES (separated by ':'), else the Word test fixtures.
// compare_word.sh runs this beside pandoc, docx2txt, antiword and catdoc.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "extractor/doc/word97_extractor.h"
#include "extractor/docx/docx_extractor.h"

namespace {

// Loads the Word documents into memory and times a back-end reading the whole set once per
// iteration. The set comes from an environment variable or a fixture directory, and the loaded
// bytes stay in function-local statics, so the two DOCX cases work on one shared copy. Each case
// hands its set and a callable to run, which does the looping and the counting.
std::vector<std::string> load(const char* env, const char* fixture_dir, const char* extension) {
  std::vector<std::string> paths;
  // A variable that is set but empty still counts as set: the list is then empty, the fixtures are
  // not tried, and run skips the case.
  if (const char* list = std::getenv(env)) {
    std::stringstream s(list);
    for (std::string p; std::getline(s, p, ':');)
      if (!p.empty()) paths.push_back(p);
  } else {
    const std::filesystem::path dir = std::filesystem::path(VOSTREL_SOURCE_DIR) / fixture_dir;
    if (std::filesystem::is_directory(dir)) {
      for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == extension) paths.push_back(e.path().string());
    }
  }
  std::vector<std::string> out;
  for (const std::string& p : paths) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    out.push_back(s.str());
  }
  return out;
}

const std::vector<std::string>& docx_files() {
  // Filled on the first call, while the arguments of run are evaluated, so reading the files stays
  // outside the timed loop.
  static const auto files = load("VOSTREL_DOCX_FILES", "tests/fixtures/extractor/docx", ".docx");
  return files;
}
const std::vector<std::string>& doc_files() {
  static const auto files = load("VOSTREL_DOC_FILES", "tests/fixtures/extractor/doc", ".doc");
  return files;
}

template <class F>
void run(benchmark::State& state, const std::vector<std::string>& files, F&& f) {
  if (files.empty()) {
    state.SkipWithError("no documents found");
    return;
  }
  // Summed over all iterations, because SetBytesProcessed expects the total of the run: files of
  // 10 and 30 KB over 5 iterations give 200 KB.
  uint64_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& file : files) {
      f(file);
      bytes += file.size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  // The reported time is for this many documents together, so divide by it for a per-document
  // figure.
  state.counters["documents"] = static_cast<double>(files.size());
}

void BM_DocxStructured(benchmark::State& state) {
  const vostrel::docx::DocxExtractor backend;
  const vostrel::ExtractOptions options;
  run(state, docx_files(), [&](const std::string& file) {
    auto doc = backend.extract_structured(file, "bench.docx", options);
    benchmark::DoNotOptimize(doc);
  });
}
BENCHMARK(BM_DocxStructured)->Unit(benchmark::kMillisecond);

void BM_DocxPlain(benchmark::State& state) {
  const vostrel::docx::DocxExtractor backend;
  run(state, docx_files(), [&](const std::string& file) {
    auto text = backend.extract(file, "bench.docx");
    benchmark::DoNotOptimize(text);
  });
}
BENCHMARK(BM_DocxPlain)->Unit(benchmark::kMillisecond);

void BM_Doc(benchmark::State& state) {
  const vostrel::doc::Word97Extractor backend;
  run(state, doc_files(), [&](const std::string& file) {
    auto text = backend.extract(file, "bench.doc");
    benchmark::DoNotOptimize(text);
  });
}
BENCHMARK(BM_Doc)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
