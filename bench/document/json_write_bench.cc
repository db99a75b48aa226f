// Throughput of the compact JSON writer, the exact-length counter and the
// block hasher on a large generated document.
#include <benchmark/benchmark.h>

#include "document/document_json.h"
#include "document/finalize.h"
#include "document/records.h"

namespace vostrel {
namespace {

// About `blocks` paragraphs and small tables with mixed text, escapes included.
Document large_document(size_t blocks) {
  Document d = new_document();
  Unit u;
  u.id = "document-1";
  u.kind = "document";
  u.index = 1;
  const std::string para =
      "Lorem ipsum dolor sit amet, \"consectetur\" adipiscing elit.\tSed do eiusmod tempor "
      "incididunt ut labore et dolore magna aliqua. 한국어 문장도 섞여 있습니다.\n";
  for (size_t i = 0; i < blocks; ++i) {
    // One block in twenty is a table: the 100,000 blocks of the fixture give 5,000 tables and
    // 95,000 paragraphs.
    if (i % 20 == 0) {
      Block t("table", "");
      for (int r = 0; r < 4; ++r) {
        t.rows.emplace_back();
        for (int c = 0; c < 4; ++c) t.rows.back().push_back(BlockCell{"cell " + std::to_string(r * 4 + c), 1, 1, {}});
      }
      t.bbox = std::array<float, 4>{72.5f, 100.25f, 400.0f, 120.125f};
      u.blocks.push_back(std::move(t));
    } else {
      u.blocks.push_back(Block("paragraph", para + para));
    }
  }
  d.units.push_back(std::move(u));
  return d;
}

// Built on the first call and then shared by the three benchmarks. Each of them calls this before
// its timed loop, so building the document isn't measured.
const Document& fixture() {
  static const Document d = large_document(100000);
  return d;
}

void BM_WriteDocument(benchmark::State& state) {
  const Document& d = fixture();
  std::string out;
  // Reserving the exact length up front keeps reallocation of the output string out of the timed
  // loop.
  out.reserve(document_json_len(d));
  for (auto _ : state) {
    // Without this the documents would pile up in the string, and out.size() below would no longer
    // be the length of one document.
    out.clear();
    json::StringSink sink{out};
    json::Writer<json::StringSink> w(sink);
    docjson::write_document(w, d);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_WriteDocument)->Unit(benchmark::kMillisecond);

void BM_CountDocument(benchmark::State& state) {
  const Document& d = fixture();
  uint64_t len = 0;
  for (auto _ : state) {
    len = document_json_len(d);
    benchmark::DoNotOptimize(len);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}
BENCHMARK(BM_CountDocument)->Unit(benchmark::kMillisecond);

void BM_HashBlocks(benchmark::State& state) {
  const Document& d = fixture();
  // The rate is stated in bytes of the whole document's JSON, the same measure as in the write and
  // count benchmarks, although the hash takes one block at a time.
  const uint64_t len = document_json_len(d);
  for (auto _ : state) {
    // large_document makes a single unit, so units[0] holds all the blocks.
    for (const Block& b : d.units[0].blocks) benchmark::DoNotOptimize(block_content_hash(b));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}
BENCHMARK(BM_HashBlocks)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vostrel

BENCHMARK_MAIN();
