// The sink's batching, limits, counters, retries and done rows, over a
// stand-in dialect.
#include <gtest/gtest.h>

#include <deque>
#include <set>

#include "../output_test_support.h"
#include "db_support.h"
#include "output/db/db_sink.h"
#include "output/db/schema.h"

namespace vostrel::output {
namespace {

using dbtest::RecordingState;
using testing::failed_record;
using testing::sample_record;

class FakeDialect final : public Dialect {
 public:
  std::string_view name() const override { return "fake"; }
  DbResult<void> prepare_tables(const TableNames&, DbWriteMode) override { return {}; }
  DbResult<std::vector<RowOutcome>> write_batch(const TableNames&, DbWriteMode,
                                                std::span<const DocumentRows> docs) override {
    ++write_calls;
    if (!failures.empty()) {
      DbError e = failures.front();
      failures.pop_front();
      return unexpected(e);
    }
    std::vector<std::string> paths;
    std::vector<RowOutcome> out;
    for (const DocumentRows& d : docs) {
      paths.push_back(d.source_path);
      out.push_back(stored.insert(d.source_path).second ? RowOutcome::kInserted : RowOutcome::kKept);
    }
    batches.push_back(paths);
    return out;
  }
  DbResult<std::vector<ExistingRow>> load_existing(const TableNames&, std::span<const std::string>) override {
    return std::vector<ExistingRow>{};
  }
  uint64_t max_row_bytes() const override { return row_limit; }
  DbResult<void> reconnect() override {
    ++reconnects;
    if (!reconnect_failures.empty()) {
      DbError e = reconnect_failures.front();
      reconnect_failures.pop_front();
      return unexpected(e);
    }
    return {};
  }

  std::vector<std::vector<std::string>> batches;
  std::deque<DbError> failures;
  std::deque<DbError> reconnect_failures;
  std::set<std::string> stored;
  int write_calls = 0;
  int reconnects = 0;
  uint64_t row_limit = 1ull << 30;
};

struct SinkWithFake {
  FakeDialect* fake;
  std::unique_ptr<DbSink> sink;
};

SinkWithFake make_sink(uint64_t batch_documents, DbWriteMode mode = DbWriteMode::kAppend) {
  auto dialect = std::make_unique<FakeDialect>();
  FakeDialect* fake = dialect.get();
  auto sink = std::make_unique<DbSink>(std::move(dialect), db_target_label("postgres://u:pw@h/d", "docs", mode),
                                       table_names("docs"), mode, batch_documents);
  sink->set_retry_policy(DbRetryPolicy{5, std::chrono::milliseconds(0)});
  return {fake, std::move(sink)};
}

std::string path_of(int i) { return "in/doc" + std::to_string(i) + ".txt"; }

TEST(DbSink, BatchesByDocumentCount) {
  auto [fake, sink] = make_sink(3);
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(sink->write_record(sample_record(path_of(i)), std::nullopt).ok());
  ASSERT_EQ(fake->batches.size(), 2u);
  EXPECT_EQ(fake->batches[0], (std::vector<std::string>{path_of(0), path_of(1), path_of(2)}));
  EXPECT_EQ(sink->pending_documents(), 1u);
  ASSERT_TRUE(sink->flush().ok());
  ASSERT_TRUE(sink->finish().ok());  // nothing pending: no empty transaction
  ASSERT_EQ(fake->batches.size(), 3u);
  EXPECT_EQ(fake->write_calls, 3);
  const DestinationReport r = *sink->destination_report();
  EXPECT_EQ(r.label, "postgres://u:****@h/d \xC2\xB7 table=docs \xC2\xB7 mode=append");
  EXPECT_EQ(r.inserted, 7u);
  EXPECT_EQ(r.kept, 0u);
  EXPECT_EQ(r.path_conflicts, 0u);
}

TEST(DbSink, BatchesByBytesAndFlushesBeforeALimitIsPassed) {
  const uint64_t one = document_rows(sample_record(path_of(0))).bytes;
  auto [fake, sink] = make_sink(1000);
  ASSERT_TRUE(sink->set_batch_byte_limit(one * 2 + one / 2).ok());
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(sink->write_record(sample_record(path_of(i)), std::nullopt).ok());
  // The third record would pass the limit: the first two go first.
  ASSERT_EQ(fake->batches.size(), 2u);
  EXPECT_EQ(fake->batches[0].size(), 2u);
  EXPECT_EQ(fake->batches[1].size(), 2u);
  EXPECT_EQ(sink->pending_documents(), 1u);

  // A limit reached exactly writes at once.
  auto exact = make_sink(1000);
  ASSERT_TRUE(exact.sink->set_batch_byte_limit(one * 2).ok());
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(exact.sink->write_record(sample_record(path_of(i)), std::nullopt).ok());
  EXPECT_EQ(exact.fake->batches.size(), 1u);
  EXPECT_EQ(exact.sink->pending_documents(), 0u);
}

TEST(DbSink, ByteLimitChecksAndWritesAPendingBatchAboveIt) {
  auto [fake, sink] = make_sink(1000);
  auto zero = sink->set_batch_byte_limit(0);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().message(), "DB batch byte limit must be >= 1");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sink->write_record(sample_record(path_of(i)), std::nullopt).ok());
  EXPECT_TRUE(fake->batches.empty());
  const uint64_t one = document_rows(sample_record(path_of(0))).bytes;
  ASSERT_TRUE(sink->set_batch_byte_limit(one * 3).ok());  // not above: stays pending
  EXPECT_TRUE(fake->batches.empty());
  ASSERT_TRUE(sink->set_batch_byte_limit(one).ok());
  ASSERT_EQ(fake->batches.size(), 1u);
  EXPECT_EQ(fake->batches[0].size(), 3u);
}

TEST(DbSink, OversizeRecordsAreSkippedAndCounted) {
  const uint64_t one = document_rows(sample_record(path_of(0))).bytes;
  auto [fake, sink] = make_sink(1);
  ASSERT_TRUE(sink->set_batch_byte_limit(one - 1).ok());
  ASSERT_TRUE(sink->write_record(sample_record(path_of(0)), std::nullopt).ok());
  EXPECT_TRUE(fake->batches.empty());
  EXPECT_EQ(sink->pending_documents(), 0u);
  ASSERT_TRUE(sink->set_batch_byte_limit(one).ok());
  ASSERT_TRUE(sink->write_record(sample_record(path_of(1)), std::nullopt).ok());
  // The database's own row limit counts as well.
  fake->row_limit = 10;
  ASSERT_TRUE(sink->write_record(sample_record(path_of(2)), std::nullopt).ok());
  ASSERT_EQ(fake->batches.size(), 1u);
  EXPECT_EQ(fake->batches[0], std::vector<std::string>{path_of(1)});
  const DestinationReport r = *sink->destination_report();
  EXPECT_EQ(r.inserted, 1u);
  EXPECT_EQ(r.oversize_skipped, 2u);
}

TEST(DbSink, DoneRowsOnlyAfterTheCommitAndOnlyWithASourceHash) {
  auto [fake, sink] = make_sink(3);
  auto state = std::make_shared<RecordingState>();
  sink->attach_state(state);
  TargetRecord failed = failed_record(path_of(1), "id1");
  TargetRecord target_error = sample_record(path_of(2));
  target_error.manifest.targets["search"] = TargetState{"failed", "too big"};
  ASSERT_TRUE(sink->write_record(sample_record(path_of(0)), std::string("h0")).ok());
  ASSERT_TRUE(sink->write_record(std::move(failed), std::string("h1")).ok());
  EXPECT_TRUE(state->calls.empty());
  ASSERT_TRUE(sink->write_record(std::move(target_error), std::string("h2")).ok());
  ASSERT_EQ(state->calls.size(), 1u);
  const std::vector<DoneRecord>& rows = state->calls[0];
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (DoneRecord{path_of(0), "h0", sample_record().text->text_blake3, true}));
  EXPECT_EQ(rows[1], (DoneRecord{path_of(1), "h1", "", false}));
  EXPECT_FALSE(rows[2].ok);

  ASSERT_TRUE(sink->write_record(sample_record(path_of(3)), std::nullopt).ok());
  ASSERT_TRUE(sink->flush().ok());
  EXPECT_EQ(state->calls.size(), 1u);  // no hash, no row
  EXPECT_EQ(fake->batches.size(), 2u);

  // A failed batch records nothing.
  fake->failures.push_back(DbError{"constraint", false});
  ASSERT_TRUE(sink->write_record(sample_record(path_of(4)), std::string("h4")).ok());
  ASSERT_TRUE(sink->write_record(sample_record(path_of(5)), std::string("h5")).ok());
  EXPECT_FALSE(sink->write_record(sample_record(path_of(6)), std::string("h6")).ok());
  EXPECT_EQ(state->calls.size(), 1u);
}

TEST(DbSink, StateFailureEndsTheFlush) {
  auto [fake, sink] = make_sink(1);
  auto state = std::make_shared<RecordingState>();
  state->fail = true;
  sink->attach_state(state);
  auto w = sink->write_record(sample_record(path_of(0)), std::string("h"));
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().to_string(), "state: disk I/O error");
}

TEST(DbSink, TransientFailuresAreRetriedOnANewConnection) {
  auto [fake, sink] = make_sink(1);
  fake->failures = {DbError{"server closed the connection", true}, DbError{"deadlock", true}};
  ASSERT_TRUE(sink->write_record(sample_record(path_of(0)), std::nullopt).ok());
  EXPECT_EQ(fake->write_calls, 3);
  EXPECT_EQ(fake->reconnects, 2);
  EXPECT_EQ(sink->destination_report()->inserted, 1u);

  // A reconnect that fails uses up a try of its own.
  fake->failures = {DbError{"lost", true}};
  fake->reconnect_failures = {DbError{"refused", true}, DbError{"refused", true}};
  ASSERT_TRUE(sink->write_record(sample_record(path_of(1)), std::nullopt).ok());
  EXPECT_EQ(fake->reconnects, 5);
  EXPECT_EQ(sink->destination_report()->inserted, 2u);
}

TEST(DbSink, FailureThatRemainsEndsWithTheCommittedCounts) {
  struct Case {
    std::deque<DbError> failures;
    std::deque<DbError> reconnect_failures;
    int write_calls;  // after the first, successful batch
    std::string cause;
  };
  const Case cases[] = {
      {{DbError{"syntax error", false}}, {}, 1, "syntax error"},
      {{DbError{"gone", true}, DbError{"gone", true}, DbError{"gone again", true}}, {}, 3, "gone again"},
      {{DbError{"gone", true}}, {DbError{"refused", true}, DbError{"still refused", true}}, 1, "still refused"},
      {{DbError{"gone", true}}, {DbError{"password authentication failed", false}}, 1,
       "password authentication failed"},
  };
  for (const Case& c : cases) {
    auto [fake, sink] = make_sink(1);
    sink->set_retry_policy(DbRetryPolicy{3, std::chrono::milliseconds(0)});
    ASSERT_TRUE(sink->write_record(sample_record(path_of(0)), std::nullopt).ok());
    ASSERT_TRUE(sink->write_record(sample_record(path_of(0)), std::nullopt).ok());  // kept
    fake->write_calls = 0;
    fake->failures = c.failures;
    fake->reconnect_failures = c.reconnect_failures;
    auto w = sink->write_record(sample_record(path_of(1)), std::nullopt);
    ASSERT_FALSE(w.ok()) << c.cause;
    EXPECT_EQ(w.error().to_string(),
              "batch write failed after 1 inserted / 0 updated / 1 kept documents were committed: " + c.cause);
    EXPECT_EQ(fake->write_calls, c.write_calls) << c.cause;
    // Still pending, not counted.
    EXPECT_EQ(sink->pending_documents(), 1u);
    EXPECT_EQ(sink->destination_report()->inserted, 1u);
  }
}

TEST(DbSink, OpenChecksTheTableNameBeforeConnecting) {
  // Port 1 on the loopback refuses at once; the name's error must come first.
  auto opened = open_db_sink("postgres://u:secret@127.0.0.1:1/db", "x;drop", DbWriteMode::kAppend, 1,
                             DbWriteMode::kAppend);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message(), "--db-table contains invalid character ';': x;drop");

  auto refused = open_db_sink("postgres://u:secret@127.0.0.1:1/db", "docs", DbWriteMode::kAppend, 1,
                              DbWriteMode::kAppend);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find("connect postgres://u:****@127.0.0.1:1/db: "), std::string::npos)
      << refused.error().message();
  EXPECT_EQ(refused.error().message().find("secret"), std::string::npos);

  // libpq quotes the bad token of the password in its message.
  auto bad_escape = open_db_sink("postgres://u:se%zzcret@127.0.0.1:1/db", "docs", DbWriteMode::kAppend, 1,
                                 DbWriteMode::kAppend);
  ASSERT_FALSE(bad_escape.ok());
  EXPECT_EQ(bad_escape.error().message(),
            "postgres URL postgres://u:****@127.0.0.1:1/db: invalid percent-encoded token: \"****\"");

  auto mysql = open_db_sink("mysql://u:secret@127.0.0.1:1/db", "docs", DbWriteMode::kAppend, 1,
                            DbWriteMode::kAppend);
  ASSERT_FALSE(mysql.ok());
  EXPECT_NE(mysql.error().message().find("connect mysql://u:****@127.0.0.1:1/db: "), std::string::npos)
      << mysql.error().message();
  EXPECT_EQ(mysql.error().message().find("secret"), std::string::npos);
}

}  // namespace
}  // namespace vostrel::output
