// Documents per second into each database through DbSink with the default
// batch size (1000 documents, 64 MiB), side by side in one run. SQLite
// writes to a scratch file; PostgreSQL and MySQL/MariaDB use the servers
// named by VOSTREL_TEST_POSTGRES_URL and VOSTREL_TEST_MYSQL_URL
// (scripts/db-servers start DIR) and are reported as skipped without them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "output/db/db_sink.h"
#include "output/db/sql_dialect.h"
#include "util/blake3.h"

namespace vostrel::output {
namespace {

// Builds a fixed set of synthetic records and times writing them through a database sink, once per
// database. For each iteration the sink is opened and the records are copied with the clock
// stopped; writing them and finishing the sink is timed, and the tables are then dropped untimed
// so that the next iteration starts without them. The process id goes into the table name and the
// SQLite file name, which keeps parallel runs apart.
constexpr uint64_t kDefaultBatchDocuments = 1000;
// Two full batches by document count, so an iteration goes through the batch limit and not just
// through finish.
constexpr int kDocumentsPerIteration = 2000;

// A typical small document: 4 KiB of text, 4 embedding chunks, 4 search records.
TargetRecord make_record(int i) {
  TargetRecord r;
  Manifest& m = r.manifest;
  // A hundred documents share a directory: i = 250 gives corpus/dir2/document-250.docx. The path
  // is the seed of the ids below, so distinct i give distinct documents and a rerun gives the same
  // ones.
  m.source_path = "corpus/dir" + std::to_string(i / 100) + "/document-" + std::to_string(i) + ".docx";
  m.document_id = blake3_hex(m.source_path).substr(0, 32);
  // The added "#" makes this hash differ from the one the document id is cut from.
  m.source_hash = blake3_hex(m.source_path + "#");
  m.options_hash = std::string(64, 'b');
  m.format = "docx";
  m.file_size = 20000;
  m.status = "success";
  for (const char* t : {"agent", "embedding", "search", "text"}) m.targets[t] = TargetState{"success", std::nullopt};
  m.property_title = "Quarterly report " + std::to_string(i);
  // The sentence is 47 bytes, so the loop stops after 88 copies at 4136 bytes. The four 1024-byte
  // slices below are therefore all full, and the last 40 bytes fall in no chunk.
  std::string text;
  while (text.size() < 4096) text += "Revenue grew in every region; costs were flat. ";
  TextOutput t{m.document_id, m.source_path, text, "# Report\n\n" + text, blake3_hex(text), text.size(), 700};
  r.text = t;
  AgentOutput a;
  a.document_id = m.document_id;
  a.source_path = m.source_path;
  a.markdown = t.markdown;
  a.agent.document_id = m.document_id;
  a.agent.source_path = m.source_path;
  a.agent.format = "docx";
  r.agent = a;
  for (uint64_t c = 0; c < 4; ++c) {
    EmbeddingChunk e;
    e.id = m.document_id + "-e" + std::to_string(c);
    e.document_id = m.document_id;
    e.source_path = m.source_path;
    e.format = "docx";
    e.ordinal = c;
    e.heading_path = {"Report", "Section " + std::to_string(c)};
    e.text = text.substr(c * 1024, 1024);
    e.embed_text = "Report > Section\n" + e.text;
    e.content_hash = blake3_hex(e.text);
    r.embedding.push_back(e);
    // The search record repeats the text and hash of the embedding chunk with the same ordinal;
    // the "-e" and "-s" infixes keep their ids distinct.
    SearchDoc s;
    s.id = m.document_id + "-s" + std::to_string(c);
    s.document_id = m.document_id;
    s.source_path = m.source_path;
    s.file_name = "document.docx";
    s.format = "docx";
    s.ordinal = c;
    s.heading = "Section " + std::to_string(c);
    s.text = e.text;
    s.content_hash = e.content_hash;
    r.search.push_back(s);
  }
  return r;
}

std::string url_for(std::string_view name) {
  if (name == "sqlite") {
    return "sqlite:" + (std::filesystem::temp_directory_path() / ("vostrel-db-bench-" + std::to_string(::getpid()) +
                                                                   ".db"))
                           .string();
  }
  // Any name other than "sqlite" and "postgres" ends up at the MySQL variable. An unset variable
  // becomes an empty string, which the caller takes as the sign to skip.
  const char* v = std::getenv(name == "postgres" ? "VOSTREL_TEST_POSTGRES_URL" : "VOSTREL_TEST_MYSQL_URL");
  return v ? v : "";
}

void BM_DbSinkDocuments(benchmark::State& state, std::string_view name) {
  const std::string url = url_for(name);
  if (url.empty()) {
    state.SkipWithError("test server URL not set (scripts/db-servers start DIR); skipped");
    return;
  }
  std::vector<TargetRecord> records;
  for (int i = 0; i < kDocumentsPerIteration; ++i) records.push_back(make_record(i));
  const std::string table = "bench_" + std::to_string(::getpid());
  uint64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // write_record is given moved records, so each iteration needs its own copy; the originals are
    // read again for the byte count after the loop.
    std::vector<TargetRecord> batch = records;
    auto sink = open_db_sink(url, table, DbWriteMode::kReplace, kDefaultBatchDocuments, DbWriteMode::kReplace);
    if (!sink.ok()) {
      state.SkipWithError(sink.error().message().c_str());
      return;
    }
    state.ResumeTiming();
    for (TargetRecord& r : batch) {
      if (!(*sink)->write_record(std::move(r), std::nullopt).ok()) {
        state.SkipWithError("write failed");
        return;
      }
    }
    // Inside the timed part, so work the sink leaves until the end is counted too.
    if (auto f = (*sink)->finish(); !f.ok()) {
      state.SkipWithError(f.error().to_string().c_str());
      return;
    }
    state.PauseTiming();
    // The cast to a reference throws std::bad_cast if the sink's dialect is not a SqlDialect.
    auto& d = dynamic_cast<SqlDialect&>((*sink)->dialect());
    (void)d.exec_for_testing("DROP TABLE IF EXISTS " + d.quote(table + "_chunks"));
    (void)d.exec_for_testing("DROP TABLE IF EXISTS " + d.quote(table));
    // The clock must be running again here, since the next PauseTiming and the end of the loop
    // both stop it.
    state.ResumeTiming();
  }
  // A nominal size, not a measurement of what the database stores: 3 x 4136 = 12408 bytes for a
  // document.
  for (const TargetRecord& r : records) bytes += r.text->text.size() * 3;
  state.SetItemsProcessed(state.iterations() * kDocumentsPerIteration);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  if (name == "sqlite") {
    // Drops the 7 characters of "sqlite:". The two suffixes are SQLite's write-ahead log and
    // shared-memory files; remove does not fail on a file that is absent.
    const std::string path = url.substr(7);
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  }
}

// Wall-clock time, because a database server works in another process whose CPU time would not
// show up here.
BENCHMARK_CAPTURE(BM_DbSinkDocuments, sqlite, "sqlite")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DbSinkDocuments, postgres, "postgres")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DbSinkDocuments, mysql, "mysql")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vostrel::output

BENCHMARK_MAIN();
