// Reading throughput of a large cache entry (in memory, and from a file
// through the 8 KiB buffer), beside writing the same entry.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "document/record_reader.h"
#include "document/records.h"

namespace vostrel {
namespace {

// About `docs` search documents and as many embedding chunks, an agent view
// with units and tables, and the whole text: roughly 1 KB of JSON per document.
Entry large_entry(size_t docs) {
  const std::string para =
      "Lorem ipsum dolor sit amet, \"consectetur\" adipiscing elit.\tSed do eiusmod tempor "
      "incididunt ut labore et dolore magna aliqua. 한국어 문장도 섞여 있습니다.\n";
  const std::string doc_id = "0123456789abcdef0123456789abcdef";
  const std::string hash(64, 'a');
  Entry e;
  Manifest& m = e.record.manifest;
  m.document_id = doc_id;
  m.source_path = "input/some folder/report.docx";
  m.source_hash = hash;
  m.options_hash = hash;
  m.format = "docx";
  m.file_size = 123456;
  m.status = "success";
  for (const char* t : {"agent", "embedding", "search", "text"}) m.targets[t] = TargetState{"success", std::nullopt};
  m.property_title = "Quarterly report";
  std::string all;
  // The whole text is one copy of the paragraph per document, so it grows in step with the
  // embedding and search lists.
  for (size_t i = 0; i < docs; ++i) all += para;
  e.record.text = TextOutput{doc_id, m.source_path, all, all, hash, all.size(), static_cast<uint32_t>(docs * 20)};
  AgentOutput agent{doc_id, m.source_path, all, {}, {}};
  // A reference into the local agent output. It is filled through this name and must not be used
  // once agent has been moved into the record below.
  AgentJson& a = agent.agent;
  a.document_id = doc_id;
  a.source_path = m.source_path;
  a.format = "docx";
  // One outline item, unit and table for every ten documents: 40,000 documents give 4,000 of each.
  for (size_t i = 0; i < docs / 10; ++i) {
    a.outline.push_back(OutlineItem{2, "Heading " + std::to_string(i), i * 10 + 1});
    json::Value::Object design{{"columns", json::Value(uint64_t{2})}, {"margin", json::Value(72.5)}};
    a.units.push_back(UnitInfo{i + 1, "page", para.size() * 10, para + para, para, json::Value(std::move(design))});
    // The table's name and number both use i + 1, so the table made at i = 4 is "page-5-3" and
    // belongs with unit 5.
    TableInfo t{"page-" + std::to_string(i + 1) + "-3", i + 1, {"Heading"}, 3, 3, {}};
    for (int r = 0; r < 3; ++r) {
      t.rows.emplace_back();
      for (int c = 0; c < 3; ++c) t.rows.back().push_back(TableCell{"cell " + std::to_string(r * 3 + c), 1, 1});
    }
    a.tables.push_back(std::move(t));
  }
  a.capabilities = {"text", "structure", "tables"};
  e.record.agent = std::move(agent);
  // Each pass adds one embedding chunk and one search document with the same number and paragraph.
  // The ids count from 1 while the index fields count from 0: i = 25 gives the suffixes "-e26" and
  // "-s26", index 25 and group 25 / 10 = 2.
  for (size_t i = 0; i < docs; ++i) {
    const std::string n = std::to_string(i + 1);
    e.record.embedding.push_back(EmbeddingChunk{doc_id + "-e" + n, doc_id, m.source_path, "docx", i, "page", i / 10,
                                                "paragraph", {"Heading"}, "document", "Heading\n" + para, para, 60,
                                                para.size(), hash, {"page-1-" + n}, {}});
    e.record.search.push_back(SearchDoc{doc_id + "-s" + n, doc_id, m.source_path, "report.docx", "docx", 123456, i,
                                        "page", i / 10, "paragraph", std::nullopt, "Heading", {"Heading"}, para,
                                        "Quarterly report", std::nullopt, std::nullopt, 1700000000, hash});
  }
  return e;
}

// Holds the entry in the three forms the benchmarks need: the object, its JSON text and a file
// with that text. The order of the fields matters, because members are initialised in declaration
// order and text is made from entry.
struct Fixture {
  Entry entry;
  std::string text;
  std::filesystem::path path;

  Fixture() : entry(large_entry(40000)), text(entry_json(entry)) {
    // The process id in the name keeps two benchmark processes running at once from writing to the
    // same file.
    path = std::filesystem::temp_directory_path() / ("vostrel-bench-entry-" + std::to_string(getpid()) + ".json");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a benchmark opens the file.
    std::ofstream(path, std::ios::binary) << text;
  }
  // The fixture is a function-local static, so the file is removed at normal program exit, after
  // the benchmarks have run.
  ~Fixture() { std::filesystem::remove(path); }
};

// Built by whichever benchmark runs first, before its timed loop, and reused by the others.
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_WriteEntry(benchmark::State& state) {
  const Fixture& f = fixture();
  // Each iteration returns a new string, so the time includes allocating the output as well as
  // formatting it.
  for (auto _ : state) benchmark::DoNotOptimize(entry_json(f.entry));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}
BENCHMARK(BM_WriteEntry)->Unit(benchmark::kMillisecond);

void BM_ReadEntryFromMemory(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto e = read_entry_from_string(f.text);
    if (!e.ok()) state.SkipWithError(e.error().message().c_str());
    benchmark::DoNotOptimize(e);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}
BENCHMARK(BM_ReadEntryFromMemory)->Unit(benchmark::kMillisecond);

// The disk cache's path: a file descriptor read 8 KiB at a time (the file
// sits in the page cache after the first round).
void BM_ReadEntryFromFile(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    // Opening the file again in each iteration puts the read position back at the start; the cost
    // of open and close is part of the time.
    const int fd = open(f.path.c_str(), O_RDONLY);
    auto e = read_entry(fd);
    // Closed before the result is looked at, so a failed read doesn't leave the descriptor open.
    close(fd);
    if (!e.ok()) state.SkipWithError(e.error().message().c_str());
    benchmark::DoNotOptimize(e);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}
BENCHMARK(BM_ReadEntryFromFile)->Unit(benchmark::kMillisecond);

// Syntax checking alone: the skipper over the whole entry.
void BM_SkipEntry(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    // skip_value moves the reader past what it has checked, so each iteration starts with a new
    // one. The entry is a single JSON value, and one call covers all of it.
    json::Reader r(f.text);
    auto s = r.skip_value();
    if (!s.ok()) state.SkipWithError(s.error().message.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}
BENCHMARK(BM_SkipEntry)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vostrel

BENCHMARK_MAIN();
