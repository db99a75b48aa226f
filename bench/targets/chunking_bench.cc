// Chunking throughput on plain text: the GPL text repeated to about 50 MB,
// run through the embedding (token) and search (character) targets with the
// default limits. Reported as bytes of input text per second.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "document/document.h"
#include "targets/chunking.h"
#include "targets/target_builder.h"
#include "targets/tokens.h"

namespace {

using namespace vostrel;

constexpr size_t kTargetBytes = 50u << 20;

const std::string& corpus() {
  static const std::string text = [] {
    std::ifstream in("/usr/share/common-licenses/GPL-3", std::ios::binary);
    std::string one((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (one.empty()) one = "No licence text found; this sentence stands in for it.\n\n";
    std::string all;
    all.reserve(kTargetBytes + one.size());
    while (all.size() < kTargetBytes) all += one;
    return all;
  }();
  return text;
}

Document text_document() {
  ExtractedText t;
  t.text = corpus();
  t.markdown = corpus();
  Document d = std::move(document_from_text(std::move(t), UINT64_MAX)).value();
  d.source_path = "bench/gpl.txt";
  d.format = "txt";
  return d;
}

void run_chunking(benchmark::State& state, bool token_mode) {
  const Document d = text_document();
  targets::ChunkLimits limits;
  limits.token_mode = token_mode;
  limits.ceiling = token_mode ? 512 - 512 / 8 : 1500;
  limits.overlap = token_mode ? 64 : 0;
  size_t pieces = 0;
  for (auto _ : state) {
    auto r = targets::chunk_document(d, limits, "", UINT64_MAX);
    pieces = r.ok() ? r->size() : 0;
    benchmark::DoNotOptimize(pieces);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus().size()));
  state.counters["pieces"] = static_cast<double>(pieces);
}

void BM_ChunkEmbedding(benchmark::State& state) { run_chunking(state, true); }
void BM_ChunkSearch(benchmark::State& state) { run_chunking(state, false); }

// The whole target: chunking plus the records (prefixes, hashes, ids).
void run_target(benchmark::State& state, TargetKind kind) {
  TargetOptions o;
  o.selected = {false, false, false, false};
  o.select(kind, true);
  for (auto _ : state) {
    state.PauseTiming();
    Document d = text_document();
    state.ResumeTiming();
    auto r = build_target_outputs(std::move(d), corpus().size(), o, UINT64_MAX);
    benchmark::DoNotOptimize(r);
    state.PauseTiming();
    r = build_target_outputs(Document{}, 0, o, 0);  // release the outputs outside the timing
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus().size()));
}

void BM_EmbeddingTarget(benchmark::State& state) { run_target(state, TargetKind::kEmbedding); }
void BM_SearchTarget(benchmark::State& state) { run_target(state, TargetKind::kSearch); }

// One pass of the token estimate over the whole text, the chunker's inner measure.
void BM_EstimateTokens(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(targets::estimate_tokens(corpus()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus().size()));
}

BENCHMARK(BM_EstimateTokens)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChunkEmbedding)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChunkSearch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EmbeddingTarget)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchTarget)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
