// The three databases through the sink: tables, modes, bound values, limits
// and reconciliation. SQLite always runs; PostgreSQL and MySQL/MariaDB run
// against the servers that scripts/db-servers starts, and say why when they
// are skipped.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "../output_test_support.h"
#include "db_support.h"
#include "output/db/db_sink.h"
#include "output/db/reconcile.h"
#include "output/db/schema.h"
#include "output/db/table_name.h"

namespace vostrel::output {
namespace {

using dbtest::Backend;
using dbtest::count_rows;
using dbtest::sql;
using testing::failed_record;
using testing::sample_record;

// Writes records through a DbSink into SQLite, PostgreSQL and MySQL or MariaDB, and compares the
// sink's report with the rows actually stored. run() covers a whole cycle of open, write and
// finish; tests that look between those steps call open() and drive the sink themselves. Rows are
// mostly read back over a separate connection, so only committed data is seen there. The documents
// table and the chunks table are tied by source_key, and a sample record yields two embedding
// chunks and one search chunk, hence the factor of three in the expected counts. Further fixtures
// at the end check passwords and TLS on the servers.
class DbBackendTest : public ::testing::TestWithParam<std::string_view> {
 protected:
  void SetUp() override {
    backend_ = dbtest::backend(GetParam());
    if (!backend_.skip.empty()) GTEST_SKIP() << backend_.skip;
    table_ = dbtest::test_table_name();
    tables_ = table_names(table_);
    // Drops the seven characters of "sqlite:" to get the file path. Removing the file makes the
    // test start without tables.
    if (backend_.name == "sqlite") std::filesystem::remove(backend_.url.substr(7));
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when there is no backend to clean up.
    if (!backend_.skip.empty()) return;
    if (backend_.name == "sqlite") {
      std::filesystem::remove_all(dbtest::scratch_dir());
      return;
    }
    if (auto d = connect_dialect(backend_.url); d.ok()) dbtest::drop_tables(**d, tables_);
  }

  // `mode` governs how records are written and `prepare` how the tables are made ready; without
  // the latter both are the same. Returns null after recording a test failure, so callers must
  // check the result before they use it. The short retry delay keeps failing tests quick.
  std::unique_ptr<DbSink> open(DbWriteMode mode, uint64_t batch = 100, std::optional<DbWriteMode> prepare = {}) {
    auto s = open_db_sink(backend_.url, table_, mode, batch, prepare.value_or(mode));
    // error() is only asked for when there is one, because the message is put together after the
    // check of ok().
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().message());
    if (!s.ok()) return nullptr;
    (*s)->set_retry_policy(DbRetryPolicy{2, std::chrono::milliseconds(10)});
    return std::move(s).value();
  }

  // Writes the records in one run of the sink and returns its report.
  DestinationReport run(DbWriteMode mode, std::vector<TargetRecord> records, uint64_t batch = 100) {
    // When the sink did not open, an empty report is returned and the caller's count checks fail
    // as well, instead of a null pointer being used.
    auto sink = open(mode, batch);
    if (!sink) return {};
    for (TargetRecord& r : records) EXPECT_TRUE(sink->write_record(std::move(r), std::nullopt).ok());
    // finish() writes the last, partly filled batch, so the report is read only afterwards. It is
    // returned as a copy because the sink ends with this function.
    EXPECT_TRUE(sink->finish().ok());
    return *sink->destination_report();
  }

  // `columns` and `order_by` go into the statement as they are, so they must be constants of the
  // test; only the table name is quoted. A failed query is recorded and gives no rows, so callers
  // assert the size before they index.
  std::vector<SqlRow> select(Dialect& d, std::string_view columns, const std::string& table,
                             std::string_view order_by) {
    auto rows = sql(d).query_for_testing("SELECT " + std::string(columns) + " FROM " + sql(d).quote(table) +
                                         " ORDER BY " + std::string(order_by));
    EXPECT_TRUE(rows.ok()) << (rows.ok() ? "" : rows.error().message);
    return rows.ok() ? *rows : std::vector<SqlRow>{};
  }

  Backend backend_;
  std::string table_;
  TableNames tables_;
};

// Records made for the same path are alike from call to call. The tests rely on this when they
// write a path a second time and expect it to be kept.
std::vector<TargetRecord> records(std::initializer_list<std::string> paths) {
  std::vector<TargetRecord> out;
  for (const std::string& p : paths) out.push_back(sample_record(p));
  return out;
}

TEST_P(DbBackendTest, AppendTwiceKeepsTheFirstRows) {
  const DestinationReport first = run(DbWriteMode::kAppend, records({"a.md", "b.md", "c.md"}));
  EXPECT_EQ(first.inserted, 3u);
  EXPECT_EQ(first.kept, 0u);
  TargetRecord changed = sample_record("b.md");
  // In append mode a stored path is kept whatever the new content is, so this text must not reach
  // the table.
  changed.text->text = "other";
  std::vector<TargetRecord> second_records = records({"a.md", "d.md"});
  second_records.push_back(std::move(changed));
  const DestinationReport second = run(DbWriteMode::kAppend, std::move(second_records));
  // Of a.md, d.md and the changed b.md only d.md is new, hence 1 inserted and 2 kept.
  EXPECT_EQ(second.inserted, 1u);
  EXPECT_EQ(second.kept, 2u);
  EXPECT_EQ(second.updated, 0u);

  auto d = connect_dialect(backend_.url);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(count_rows(**d, tables_.documents), 4u);
  // Two embedding chunks and one search record each.
  EXPECT_EQ(count_rows(**d, tables_.chunks), 12u);
  const auto rows = select(**d, "source_path, text, status, embedding_count", tables_.documents, "source_path");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1][0], "b.md");
  EXPECT_EQ(rows[1][1], sample_record().text->text);  // the first run's text
  EXPECT_EQ(rows[1][2], "success");
  EXPECT_EQ(rows[1][3], "2");
  // Sorted by key and then by purpose, each document's rows come as embedding 0, embedding 1,
  // search. The order of the keys is not that of the paths, so the checks on the first three rows
  // use only what the sample records have in common.
  const auto chunks = select(**d, "purpose, ordinal, chunk_id, text, heading_path", tables_.chunks,
                             "source_key, purpose, ordinal");
  ASSERT_EQ(chunks.size(), 12u);
  EXPECT_EQ(chunks[0][0], "embedding");
  EXPECT_EQ(chunks[0][1], "0");
  EXPECT_EQ(chunks[1][3], "chunk 1");
  EXPECT_EQ(chunks[0][4], "[]");
  EXPECT_EQ(chunks[2][0], "search");
}

// The second run brings one unchanged, one new and one changed record, so that each counter of the
// report must be exactly 1.
TEST_P(DbBackendTest, UpsertUpdatesChangedRecordsAndReplacesTheirChunks) {
  run(DbWriteMode::kAppend, records({"a.md", "b.md"}));
  TargetRecord changed = sample_record("b.md");
  changed.text->text = "new text";
  // The hash has to change together with the text: it is what the table stores as output_hash and
  // what a later comparison sees.
  changed.text->text_blake3 = blake3_hex("new text");
  // One embedding chunk fewer than before. If the old chunks were merely overwritten by ordinal,
  // the second one would be left over and the count below would be 9 instead of 8.
  changed.embedding.pop_back();
  std::vector<TargetRecord> second = records({"a.md", "c.md"});
  second.push_back(std::move(changed));
  const DestinationReport r = run(DbWriteMode::kUpsert, std::move(second));
  EXPECT_EQ(r.inserted, 1u);
  EXPECT_EQ(r.updated, 1u);
  EXPECT_EQ(r.kept, 1u);

  auto d = connect_dialect(backend_.url);
  ASSERT_TRUE(d.ok());
  const auto rows = select(**d, "source_path, text, output_hash, embedding_count", tables_.documents, "source_path");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1][1], "new text");
  EXPECT_EQ(rows[1][2], blake3_hex("new text"));
  EXPECT_EQ(rows[1][3], "1");
  // b.md's chunks were replaced: 3 + 2 + 3.
  EXPECT_EQ(count_rows(**d, tables_.chunks), 8u);
}

// What upsert does with a stored row, by the stored and the new outcome.
TEST_P(DbBackendTest, UpsertNeverLetsAFailureReplaceAStoredSuccess) {
  // The kinds of outcome a path can have in either run. kChanged is a success with another text
  // and one chunk fewer; kOtherFailure differs from kFailed in its error text only.
  enum class Version { kSuccess, kPartial, kChanged, kFailed, kOtherFailure };
  // One path with its stored and its new outcome, and the state the row and its chunks must have
  // after the upsert.
  struct Case {
    std::string path;
    Version stored;
    Version fresh;
    std::string status_after;
    std::string error_after;  // "" for NULL
    uint64_t chunks_after;
  };
  // Builds the record for an outcome. The two failures return at once, while the others start from
  // the sample record and alter it, so kSuccess is the sample itself.
  const auto version = [](const std::string& path, Version v) {
    switch (v) {
      case Version::kFailed: return failed_record(path, "id-failed");
      case Version::kOtherFailure: {
        TargetRecord r = failed_record(path, "id-failed");
        // Another error text for the same path and id. A stored failure may be replaced by a newer
        // one, and this text shows whether it was.
        r.manifest.error = "size_limit_exceeded: too big";
        return r;
      }
      default: break;
    }
    TargetRecord r = sample_record(path);
    if (v == Version::kPartial) r.manifest.status = "partial";
    if (v == Version::kChanged) {
      r.text->text = "changed";
      r.text->text_blake3 = blake3_hex("changed");
      r.embedding.pop_back();
    }
    return r;
  };
  const std::vector<Case> cases = {
      {"success-then-failure.md", Version::kSuccess, Version::kFailed, "success", "", 3},
      {"partial-then-failure.md", Version::kPartial, Version::kFailed, "partial", "", 3},
      {"success-then-changed.md", Version::kSuccess, Version::kChanged, "success", "", 2},
      {"failure-then-success.md", Version::kFailed, Version::kSuccess, "success", "", 3},
      {"failure-then-failure.md", Version::kFailed, Version::kOtherFailure, "failed", "size_limit_exceeded: too big",
       0},
      {"success-then-same.md", Version::kSuccess, Version::kSuccess, "success", "", 3},
  };
  // The two runs are prepared once and copied for each batch size, because run() moves the records
  // into the sink.
  std::vector<TargetRecord> first;
  std::vector<TargetRecord> second;
  for (const Case& c : cases) {
    first.push_back(version(c.path, c.stored));
    second.push_back(version(c.path, c.fresh));
  }
  // Batches of one as well as one batch for all.
  for (const uint64_t batch : {uint64_t{1}, uint64_t{100}}) {
    SCOPED_TRACE("batch of " + std::to_string(batch));
    auto d = connect_dialect(backend_.url);
    ASSERT_TRUE(d.ok());
    // The tables are dropped so that the second batch size also starts from nothing; otherwise the
    // append below would insert none of the six.
    dbtest::drop_tables(**d, tables_);
    std::vector<TargetRecord> stored = first;
    EXPECT_EQ(run(DbWriteMode::kAppend, std::move(stored), batch).inserted, cases.size());
    std::vector<TargetRecord> fresh = second;
    const DestinationReport r = run(DbWriteMode::kUpsert, std::move(fresh), batch);
    // Updated are success-then-changed, failure-then-success and failure-then-failure. Kept are
    // the two in which a failure meets a stored success or partial result, and the one whose
    // content is the same.
    EXPECT_EQ(r.updated, 3u);
    EXPECT_EQ(r.kept, 3u);
    EXPECT_EQ(r.inserted, 0u);

    SqlDialect& s = sql(**d);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      const DbValue key = source_key(c.path);
      // The parameter list holds pointers, so `key` has to live until both queries below have run.
      const DbValue* params[] = {&key};
      // PostgreSQL numbers its placeholders, while the other two take a question mark. The same
      // condition serves both tables, since both have source_key.
      const std::string where = " WHERE " + s.quote("source_key") + " = " + (backend_.name == "postgres" ? "$1" : "?");
      auto rows = s.query_for_testing("SELECT " + s.quote("status") + ", " + s.quote("error") + ", " +
                                          s.quote("text") + " FROM " + s.quote(tables_.documents) + where,
                                      params);
      ASSERT_TRUE(rows.ok()) << rows.error().message;
      ASSERT_EQ(rows->size(), 1u);
      EXPECT_EQ((*rows)[0][0], c.status_after);
      // A NULL error and an empty one look the same after value_or, so this line does not tell
      // them apart.
      EXPECT_EQ((*rows)[0][1].value_or(""), c.error_after);
      if (c.status_after != "failed") {
        EXPECT_EQ((*rows)[0][2], c.fresh == Version::kChanged ? "changed" : sample_record().text->text);
      }
      auto chunks = s.query_for_testing("SELECT COUNT(*) FROM " + s.quote(tables_.chunks) + where, params);
      ASSERT_TRUE(chunks.ok()) << chunks.error().message;
      EXPECT_EQ((*chunks)[0][0], std::to_string(c.chunks_after));
    }
  }
}

// Only the document row is deleted, so its three chunks stay behind without an owner. Writing the
// document again must clear them first.
TEST_P(DbBackendTest, ADeletedDocumentRowIsWrittenAgainWithoutItsOldChunks) {
  run(DbWriteMode::kAppend, records({"a.md", "b.md"}));
  auto d = connect_dialect(backend_.url);
  ASSERT_TRUE(d.ok());
  SqlDialect& s = sql(**d);
  ASSERT_TRUE(s.exec_for_testing("DELETE FROM " + s.quote(tables_.documents) + " WHERE " + s.quote("source_path") +
                                 " = 'a.md'")
                  .ok());
  const DestinationReport r = run(DbWriteMode::kAppend, records({"a.md", "b.md"}));
  EXPECT_EQ(r.inserted, 1u);
  EXPECT_EQ(r.kept, 1u);
  EXPECT_EQ(count_rows(**d, tables_.documents), 2u);
  // Two documents with three chunks each. If the old chunks of a.md had stayed beside the new
  // ones, there would be 9.
  EXPECT_EQ(count_rows(**d, tables_.chunks), 6u);
}

TEST_P(DbBackendTest, ReplaceDropsWhatWasThere) {
  run(DbWriteMode::kAppend, records({"a.md", "b.md"}));
  // a.md was already stored, yet it counts as inserted and not as kept, because the tables were
  // dropped before the write.
  const DestinationReport r = run(DbWriteMode::kReplace, records({"a.md"}));
  EXPECT_EQ(r.inserted, 1u);
  EXPECT_EQ(r.kept, 0u);
  auto d = connect_dialect(backend_.url);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(count_rows(**d, tables_.documents), 1u);
  EXPECT_EQ(count_rows(**d, tables_.chunks), 3u);
  // A resumed replace prepares with append: nothing is dropped.
  auto sink = open(DbWriteMode::kReplace, 100, DbWriteMode::kAppend);
  ASSERT_TRUE(sink);
  EXPECT_EQ(count_rows(**d, tables_.documents), 1u);
  // "mode=replace" has 12 characters, so this compares the end of the label. It names the mode
  // asked for, although the tables were prepared as for append.
  EXPECT_EQ(sink->destination_report()->label.substr(sink->destination_report()->label.size() - 12),
            "mode=replace");
}

TEST_P(DbBackendTest, ExistingTablesWithoutAColumnAreRefused) {
  auto d = connect_dialect(backend_.url);
  ASSERT_TRUE(d.ok());
  SqlDialect& s = sql(**d);
  // A table of the right name that has only two of the needed columns, as an unrelated program
  // might have made it.
  ASSERT_TRUE(s.exec_for_testing("CREATE TABLE " + s.quote(tables_.documents) + " (" + s.quote("source_key") +
                                 " VARCHAR(64), " + s.quote("source_path") + " VARCHAR(64))")
                  .ok());
  for (DbWriteMode mode : {DbWriteMode::kAppend, DbWriteMode::kUpsert}) {
    // Both modes that keep existing tables must refuse it on opening, before a record is written.
    // The message names document_id as the missing column.
    auto opened = open_db_sink(backend_.url, table_, mode, 1, mode);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message(),
              "table '" + table_ + "' exists without 'document_id'; drop it or choose another --db-table");
  }
  // A documents table of ours with a foreign chunks table.
  ASSERT_TRUE(s.exec_for_testing("DROP TABLE " + s.quote(tables_.documents)).ok());
  // This time the documents table is made from the dialect's own statement, so it passes the check
  // and the refusal can only come from the chunks table.
  ASSERT_TRUE(s.exec_for_testing(s.create_documents_sql(tables_)).ok());
  ASSERT_TRUE(s.exec_for_testing("CREATE TABLE " + s.quote(tables_.chunks) + " (" + s.quote("source_key") +
                                 " VARCHAR(64), " + s.quote("purpose") + " VARCHAR(16), " + s.quote("x") + " BIGINT)")
                  .ok());
  auto opened = open_db_sink(backend_.url, table_, DbWriteMode::kAppend, 1, DbWriteMode::kAppend);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message(),
            "table '" + tables_.chunks + "' exists without 'ordinal'; drop it or choose another --db-table");
  // A missing chunks table is created.
  ASSERT_TRUE(s.exec_for_testing("DROP TABLE " + s.quote(tables_.chunks)).ok());
  // With a sound documents table and no chunks table, opening succeeds and adds the one that is
  // missing.
  ASSERT_TRUE(open(DbWriteMode::kAppend));
  EXPECT_EQ(count_rows(**d, tables_.chunks), 0u);
}

TEST_P(DbBackendTest, ValuesAreBoundAsTheyAre) {
  // Paths that would break a statement if they were pasted into it: quotes, a comment start, a
  // backslash, and the placeholder forms of several database interfaces. The third has characters
  // of three and four bytes in UTF-8, which a column limited to three bytes could not store.
  const std::vector<std::string> paths = {
      "it's; DROP TABLE x; --.txt", "q\"uote`tick\\back.md", "\xED\x95\x9C\xEA\xB8\x80 \xF0\x9F\x98\x80.md",
      "$1 ? ?1 :name %s.txt"};
  std::vector<TargetRecord> recs;
  for (const std::string& p : paths) {
    TargetRecord r = sample_record(p);
    // The text adds a line break, both quotes, a backslash and a tab at its end, so trimming or
    // escaping would show in the comparison.
    r.text->text = "text of " + p + "\n'\"\\\t";
    r.manifest.error = "e'rr";
    recs.push_back(std::move(r));
  }
  EXPECT_EQ(run(DbWriteMode::kAppend, std::move(recs)).inserted, paths.size());
  auto d = connect_dialect(backend_.url);
  ASSERT_TRUE(d.ok());
  auto existing = (*d)->load_existing(tables_, paths);
  ASSERT_TRUE(existing.ok()) << existing.error().message;
  // Looking up by the original paths must find every row, so the reading side has to bind the
  // paths as faithfully as the writing side.
  ASSERT_EQ(existing->size(), paths.size());
  for (const std::string& p : paths) {
    const DbValue key = source_key(p);
    const DbValue* params[] = {&key};
    SqlDialect& s = sql(**d);
    auto rows = s.query_for_testing("SELECT " + s.quote("source_path") + ", " + s.quote("text") + ", " +
                                        s.quote("error") + ", " + s.quote("title") + ", " + s.quote("word_count") +
                                        " FROM " + s.quote(tables_.documents) + " WHERE " + s.quote("source_key") +
                                        " = " + (backend_.name == "postgres" ? "$1" : "?"),
                                    params);
    ASSERT_TRUE(rows.ok()) << rows.error().message;
    ASSERT_EQ(rows->size(), 1u) << p;
    EXPECT_EQ((*rows)[0][0], p);
    EXPECT_EQ((*rows)[0][1], "text of " + p + "\n'\"\\\t");
    EXPECT_EQ((*rows)[0][2], "e'rr");
    EXPECT_EQ((*rows)[0][3], "A");
    // Values are read back as text, even from a number column.
    EXPECT_EQ((*rows)[0][4], "4");
  }
}

TEST_P(DbBackendTest, NulAndBrokenUtf8BecomeReplacementCharacters) {
  // The length is given because the path contains a zero byte, at which a string made from the
  // literal alone would end: 3 + 1 + 4 + 1 + 4 = 13 bytes.
  const std::string path = std::string("bad\xFFname\0.txt", 13);
  TargetRecord r = sample_record(path);
  // 0xC3 opens a two-byte UTF-8 sequence, but the parenthesis cannot continue it. Only the broken
  // byte is to be replaced, and the parenthesis must survive.
  r.text->text = std::string("a\0b\xC3(", 5);
  std::vector<TargetRecord> recs;
  recs.push_back(std::move(r));
  EXPECT_EQ(run(DbWriteMode::kAppend, std::move(recs)).inserted, 1u);
  auto d = connect_dialect(backend_.url);
  ASSERT_TRUE(d.ok());
  const auto rows = select(**d, "source_path, text", tables_.documents, "source_path");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "bad\xEF\xBF\xBDname\xEF\xBF\xBD.txt");
  // The literal is split before the b, which is a hexadecimal digit and would otherwise be read as
  // part of the escape in front of it.
  EXPECT_EQ(rows[0][1], "a\xEF\xBF\xBD" "b\xEF\xBF\xBD(");
  // The state's raw path still finds its row.
  auto stale = stale_done_paths(**d, tables_, DbWriteMode::kAppend, {{path, ""}});
  ASSERT_TRUE(stale.ok());
  // The path is looked up with its broken bytes and must get the same replacements before its key
  // is made; otherwise the stored row would seem to be missing. The empty hash does not matter,
  // since append mode looks only for missing rows.
  EXPECT_TRUE(stale->empty());
}

TEST_P(DbBackendTest, FailedDocumentsAreRowsWithoutOutputs) {
  std::vector<TargetRecord> recs;
  recs.push_back(failed_record("bad.pdf", "id-bad"));
  EXPECT_EQ(run(DbWriteMode::kAppend, std::move(recs)).inserted, 1u);
  auto d = connect_dialect(backend_.url);
  ASSERT_TRUE(d.ok());
  const auto rows = select(**d, "status, error, text, agent_json, output_hash", tables_.documents, "source_path");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "failed");
  EXPECT_EQ(rows[0][1], "native_parser_error: broken");
  // The outputs of a failed document are NULL, whereas its output_hash is an empty string. Queries
  // have to treat the two differently.
  EXPECT_FALSE(rows[0][2].has_value());
  EXPECT_FALSE(rows[0][3].has_value());
  EXPECT_EQ(rows[0][4], "");
}

TEST_P(DbBackendTest, ManyDocumentsInOneBatchSpanSeveralStatements) {
  std::vector<TargetRecord> recs;
  for (int i = 0; i < 1500; ++i) recs.push_back(sample_record("many/" + std::to_string(i) + ".md"));
  // The limit of 2000 records is above the 1500 written, so the record count alone never ends the
  // batch before finish().
  const DestinationReport r = run(DbWriteMode::kAppend, std::move(recs), 2000);
  EXPECT_EQ(r.inserted, 1500u);
  auto d = connect_dialect(backend_.url);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(count_rows(**d, tables_.documents), 1500u);
  EXPECT_EQ(count_rows(**d, tables_.chunks), 4500u);
}

TEST_P(DbBackendTest, OversizeRecordIsNotWritten) {
  auto sink = open(DbWriteMode::kAppend, 10);
  ASSERT_TRUE(sink);
  // The limit is derived from the size of the small record, so it fits with 100 bytes to spare
  // even if the row layout changes, while the text of 100000 bytes cannot fit.
  ASSERT_TRUE(sink->set_batch_byte_limit(document_rows(sample_record("a.md")).bytes + 100).ok());
  TargetRecord big = sample_record("big.md");
  big.text->text = std::string(100000, 'x');
  ASSERT_TRUE(sink->write_record(sample_record("a.md"), std::nullopt).ok());
  // A record too large for a batch is not an error for the writer: the call succeeds, and the
  // record shows up only in the oversize count.
  ASSERT_TRUE(sink->write_record(std::move(big), std::nullopt).ok());
  ASSERT_TRUE(sink->finish().ok());
  EXPECT_EQ(sink->destination_report()->inserted, 1u);
  EXPECT_EQ(sink->destination_report()->oversize_skipped, 1u);
  EXPECT_EQ(count_rows(sink->dialect(), tables_.documents), 1u);
}

TEST_P(DbBackendTest, StalePathsForAResumedRun) {
  std::vector<TargetRecord> recs = records({"a.md", "b.md"});
  // Copied now, because the records are moved away in the next statement.
  const std::string hash = recs[0].text->text_blake3;
  run(DbWriteMode::kAppend, std::move(recs));
  auto d = connect_dialect(backend_.url);
  ASSERT_TRUE(d.ok());
  // What a state file might claim: a.md as stored, b.md with another hash, and gone.md, which was
  // never written.
  const StateStore::DonePage page = {{"a.md", hash}, {"b.md", "changed"}, {"gone.md", hash}};
  auto append = stale_done_paths(**d, tables_, DbWriteMode::kAppend, page);
  ASSERT_TRUE(append.ok()) << append.error().message();
  // Append mode never rewrites a row, so a differing hash is of no use to it and only the missing
  // path is returned. Upsert can repair the row and so also returns b.md.
  EXPECT_EQ(*append, std::vector<std::string>{"gone.md"});
  auto upsert = stale_done_paths(**d, tables_, DbWriteMode::kUpsert, page);
  ASSERT_TRUE(upsert.ok());
  EXPECT_EQ(*upsert, (std::vector<std::string>{"b.md", "gone.md"}));

  auto rows = (*d)->load_existing(tables_, std::vector<std::string>{"b.md", "nope"});
  ASSERT_TRUE(rows.ok());
  // A path without a row is simply left out of the result, so the size can be smaller than the
  // number of paths asked for.
  ASSERT_EQ(rows->size(), 1u);
  // The hash taken from a.md serves for b.md too, because the sample records share their text.
  EXPECT_EQ((*rows)[0], (ExistingRow{"b.md", "0123456789abcdef0123456789abcdef", "success", hash}));
}

// A document may be marked done only after its row is committed. Otherwise a crash in between
// would make a resumed run skip a document that was never stored.
TEST_P(DbBackendTest, DoneRowsFollowTheCommits) {
  auto sink = open(DbWriteMode::kAppend, 2);
  ASSERT_TRUE(sink);
  auto state = std::make_shared<dbtest::RecordingState>();
  sink->attach_state(state);
  ASSERT_TRUE(sink->write_record(sample_record("a.md"), std::string("ha")).ok());
  // With a batch size of two, the first record waits in memory: no row, and no entry in the state.
  EXPECT_EQ(count_rows(sink->dialect(), tables_.documents), 0u);
  EXPECT_TRUE(state->done.empty());
  ASSERT_TRUE(sink->write_record(sample_record("b.md"), std::string("hb")).ok());
  // The second record fills the batch, which is committed within write_record. finish() is not
  // needed for a full batch.
  EXPECT_EQ(count_rows(sink->dialect(), tables_.documents), 2u);
  EXPECT_EQ(state->done.size(), 2u);
}

// Several runs that start at once into a table pair that does not exist yet
// (partitions of one tree from several machines): every run prepares the
// tables and writes, and no document is stored twice.
TEST_P(DbBackendTest, ConcurrentFirstRunsIntoANewTablePairAllStart) {
  constexpr int kRuns = 6;
  constexpr int kRounds = 4;  // each round a new table pair: the race is at creation
  constexpr int kDocumentsPerRun = 5;
  for (int round = 0; round < kRounds; ++round) {
    const std::string table = table_ + "_r" + std::to_string(round);
    // Holds the threads back until all six have arrived, so that they try to create the same
    // tables at nearly the same moment.
    std::latch start(kRuns);
    // One slot for each thread, so no lock is needed. The threads store their errors as text, and
    // the main thread checks them after the join.
    std::vector<std::string> errors(kRuns);
    std::vector<std::thread> runs;
    for (int run = 0; run < kRuns; ++run) {
      // The run number is captured by value because the loop goes on changing it. The rest is
      // captured by reference and stays valid, since the threads are joined within the round.
      runs.emplace_back([&, run] {
        start.arrive_and_wait();
        // Each thread has its own sink and so its own connection. It is also given more retries
        // than open() sets, as six writers compete for the same tables.
        auto sink = open_db_sink(backend_.url, table, DbWriteMode::kUpsert, 2, DbWriteMode::kUpsert);
        if (!sink.ok()) {
          errors[run] = "open: " + sink.error().message();
          return;
        }
        (*sink)->set_retry_policy(DbRetryPolicy{5, std::chrono::milliseconds(10)});
        // Its own partition, and one path that every run also writes.
        for (int i = 0; i < kDocumentsPerRun; ++i) {
          const std::string path = "run" + std::to_string(run) + "/" + std::to_string(i) + ".md";
          if (auto w = (*sink)->write_record(sample_record(path), std::nullopt); !w.ok()) {
            errors[run] = "write: " + w.error().to_string();
            return;
          }
        }
        // All six runs write this path, so the unique key has to settle who inserts it while the
        // others find it stored.
        if (auto w = (*sink)->write_record(sample_record("shared.md"), std::nullopt); !w.ok()) {
          errors[run] = "write: " + w.error().to_string();
          return;
        }
        if (auto f = (*sink)->finish(); !f.ok()) errors[run] = "finish: " + f.error().to_string();
      });
    }
    for (std::thread& t : runs) t.join();
    for (int run = 0; run < kRuns; ++run) EXPECT_EQ(errors[run], "") << "round " << round << ", run " << run;
    auto d = connect_dialect(backend_.url);
    ASSERT_TRUE(d.ok());
    const TableNames names = table_names(table);
    // 6 runs of 5 documents and the shared one make 31 rows and 93 chunks. Were the shared
    // document stored by every run, there would be 36.
    EXPECT_EQ(count_rows(**d, names.documents), uint64_t{kRuns * kDocumentsPerRun + 1}) << "round " << round;
    EXPECT_EQ(count_rows(**d, names.chunks), uint64_t{3 * (kRuns * kDocumentsPerRun + 1)}) << "round " << round;
    // TearDown knows only the tables named after table_, so those of the round have to be dropped
    // here.
    dbtest::drop_tables(**d, names);
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, DbBackendTest, ::testing::Values("sqlite", "postgres", "mysql"),
                         [](const auto& info) { return std::string(info.param); });

// Against a server only: a wrong password is refused without being shown.
class DbServerTest : public ::testing::TestWithParam<std::string_view> {};

// Nothing is stored, because the login fails while the sink is being opened. The test therefore
// needs no table of its own and no cleanup.
TEST_P(DbServerTest, WrongPasswordIsNeverShown) {
  const Backend b = dbtest::backend(GetParam());
  if (!b.skip.empty()) GTEST_SKIP() << b.skip;
  const size_t at = b.url.find('@');
  const size_t colon = b.url.rfind(':', at);
  ASSERT_NE(at, std::string::npos);
  // Replaces only what stands between the colon and the '@', so user, host and database stay valid
  // and the password is the sole reason for the refusal.
  const std::string url = b.url.substr(0, colon + 1) + "Wr0ngSecret" + b.url.substr(at);
  auto opened = open_db_sink(url, "docs", DbWriteMode::kAppend, 1, DbWriteMode::kAppend);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message().find("Wr0ngSecret"), std::string::npos) << opened.error().message();
  // The masked URL must appear, which shows that the message does name the target and that the
  // password was hidden in it.
  EXPECT_NE(opened.error().message().find(":****@"), std::string::npos) << opened.error().message();
}

INSTANTIATE_TEST_SUITE_P(Servers, DbServerTest, ::testing::Values("postgres", "mysql"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace vostrel::output

namespace vostrel::output {
namespace {

// TLS that a URL asks for is verified: the test servers' self-signed
// certificate is refused until its CA is named.
class DbTlsTest : public ::testing::TestWithParam<std::string_view> {
 protected:
  // Skips for either of two reasons: no server at all, or a server whose CA file is not named in
  // the environment, in which case there is nothing to verify against.
  void SetUp() override {
    backend_ = dbtest::backend(GetParam());
    if (!backend_.skip.empty()) GTEST_SKIP() << backend_.skip;
    ca_ = dbtest::env_or_empty("VOSTREL_TEST_DB_CA");
    if (ca_.empty()) GTEST_SKIP() << "VOSTREL_TEST_DB_CA is not set (the test servers run without TLS); skipped";
  }
  // The test URL with its query replaced by `query`.
  std::string with_query(const std::string& query) const {
    // Without a question mark, find gives npos and the whole URL is kept. An empty `query` leaves
    // no trailing question mark.
    return backend_.url.substr(0, backend_.url.find('?')) + (query.empty() ? "" : "?" + query);
  }
  // Asks the server whether this very connection is encrypted, rather than inferring it from the
  // URL. PostgreSQL is asked for the row of its own backend process. MySQL answers with a name and
  // a value, and the value is empty when no cipher is in use.
  bool connection_uses_tls(Dialect& d) {
    const bool pg = backend_.name == "postgres";
    auto rows = sql(d).query_for_testing(pg ? "SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()"
                                            : "SHOW SESSION STATUS LIKE 'Ssl_cipher'");
    EXPECT_TRUE(rows.ok());
    if (!rows.ok() || rows->empty()) return false;
    const SqlRow& r = rows->front();
    return pg ? r[0] == "true" : (r.size() > 1 && r[1] && !r[1]->empty());
  }

  Backend backend_;
  std::string ca_;
};

TEST_P(DbTlsTest, AskedForTlsIsVerified) {
  const bool pg = backend_.name == "postgres";
  const std::string require = pg ? "sslmode=require" : "ssl-mode=REQUIRED";
  // The same request with the CA file added. That is the only difference between the connection
  // that must be refused and the one that must succeed.
  const std::string with_ca = pg ? "sslmode=require&sslrootcert=" + ca_ : "ssl-mode=REQUIRED&ssl-ca=" + ca_;

  auto unverified = connect_dialect(with_query(require));
  // The server does offer TLS, so the refusal has to come from checking its certificate.
  ASSERT_FALSE(unverified.ok()) << "a self-signed server was accepted with " << require;
  EXPECT_EQ(unverified.error().message.find("vostrel-test-pw"), std::string::npos);

  auto verified = connect_dialect(with_query(with_ca));
  ASSERT_TRUE(verified.ok()) << verified.error().message;
  // A connection that succeeds is not enough: one that silently went on without encryption would
  // pass the check before this one.
  EXPECT_TRUE(connection_uses_tls(**verified));

  // Without TLS asked for, nothing changes.
  auto plain = connect_dialect(pg ? with_query("sslmode=disable") : with_query(""));
  ASSERT_TRUE(plain.ok()) << plain.error().message;
  // PostgreSQL is told to disable TLS, while the MySQL URL simply has no query. Both must connect
  // without encryption.
  EXPECT_FALSE(connection_uses_tls(**plain));
}

INSTANTIATE_TEST_SUITE_P(Servers, DbTlsTest, ::testing::Values("postgres", "mysql"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace vostrel::output
