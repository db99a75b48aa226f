// The SQLite state file: schema, identity and resume rules, each operation's
// atomicity, paging of completed rows, and the exclusive hold on the file.
#include "pipeline/sqlite_state.h"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/files.h"

namespace vostrel {
namespace {

namespace fs = std::filesystem;

// Gives each test its own directory and state file. The tests work through the store and use query
// to look at the file directly; as an open store holds the file exclusively, they reset it before
// they query.
class StateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = platform::make_unique_directory(fs::temp_directory_path(), "vostrel-state-").value();
    path_ = dir_ / "state.db";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Opens the store, or records a test failure and returns null. It uses EXPECT because the ASSERT
  // macros cannot be used in a function that returns a value.
  std::unique_ptr<SqliteState> open(std::string_view identity = "id-1", bool resume = false) {
    auto s = open_state_store(path_, identity, resume);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().message());
    return s.ok() ? std::move(*s) : nullptr;
  }
  // Returns the refusal's message. A store that does open is closed again on return, so the file
  // is free for the next call.
  std::string open_error(std::string_view identity, bool resume) {
    auto s = open_state_store(path_, identity, resume);
    return s.ok() ? "(opened)" : s.error().message();
  }
  // Runs `sql` on the closed state file and returns its rows as "a|b" texts.
  std::vector<std::string> query(const std::string& sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    std::vector<std::string> rows;
    sqlite3_exec(
        db, sql.c_str(),
        [](void* out, int n, char** values, char**) {
          std::string row;
          // NULL columns are spelled out, which keeps them apart from empty strings.
          for (int i = 0; i < n; ++i) row += (i ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
          static_cast<std::vector<std::string>*>(out)->push_back(row);
          return 0;
        },
        &rows, nullptr);
    sqlite3_close(db);
    return rows;
  }

  static DoneRecord row(std::string path, std::string hash = "h", bool ok = true) {
    // Built before path is moved from on the next line. The fixed "plain-" pattern lets the paging
    // test check that a path and its hash stay together.
    std::string plain = "plain-" + path;
    return DoneRecord{std::move(path), std::move(hash), std::move(plain), ok};
  }

  fs::path dir_, path_;
};

TEST_F(StateTest, NewFileHasTheThreeTablesAndBothMetaRows) {
  auto s = open("vostrel-state-v1|input=/in|notation=in|output=files:/o|settings=x");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->debug_name(), "SqliteState");
  EXPECT_EQ(s->count_done().value(), 0u);
  // Closes the store so that the queries below can read the file.
  s.reset();
  EXPECT_EQ(query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (std::vector<std::string>{"done", "meta", "shards"}));
  // The identity itself contains "|", the separator query uses, so only the first bar in that row
  // divides the columns.
  EXPECT_EQ(query("SELECT key, value FROM meta ORDER BY key"),
            (std::vector<std::string>{"identity|vostrel-state-v1|input=/in|notation=in|output=files:/o|settings=x",
                                      "version|1"}));
  // WAL mode is stored in the file, so this separate connection sees what the store chose.
  EXPECT_EQ(query("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
}

// Reopening with the same identity needs no resume flag until a row exists. A different identity
// is refused with or without the flag.
TEST_F(StateTest, IdentityAndResumeRules) {
  open().reset();
  EXPECT_NE(open("id-1", false), nullptr);  // same identity, nothing done yet
  {
    auto s = open();
    // The row is not ok, yet it counts as a completed record in the message below.
    ASSERT_TRUE(s->record_done({row("a", "h", false)}).ok());
  }
  EXPECT_EQ(open_error("id-1", false),
            "state file " + path_.string() + " already has 1 completed records; pass --resume to continue");
  EXPECT_NE(open("id-1", true), nullptr);
  for (bool resume : {false, true}) {
    EXPECT_EQ(open_error("id-2", resume),
              "state file " + path_.string() +
                  " was created for a different input, output or extraction settings; use a new state file");
  }
  // The refused attempts must not have added or changed rows; two is what a new file has.
  EXPECT_EQ(query("SELECT COUNT(*) FROM meta"), std::vector<std::string>{"2"});
}

// A path has one row, and recording it again replaces that row. count_done counts rows whether ok
// or not, while is_done also needs ok and the same hash.
TEST_F(StateTest, DoneRowsAreReplacedByPathAndCountOnlyWhenOkAndTheHashMatches) {
  auto s = open();
  ASSERT_TRUE(s->record_done({row("a", "h1"), row("b", "h1", false)}).ok());
  EXPECT_TRUE(s->is_done("a", "h1").value());
  EXPECT_FALSE(s->is_done("a", "h2").value());  // the document changed
  EXPECT_FALSE(s->is_done("b", "h1").value());
  EXPECT_FALSE(s->is_done("c", "h1").value());
  EXPECT_EQ(s->count_done().value(), 2u);
  // Replaces the good row of "a" with a failed one: the count stays 2 and the old hash no longer
  // counts as done.
  ASSERT_TRUE(s->record_done({row("a", "h2", false)}).ok());
  EXPECT_FALSE(s->is_done("a", "h1").value());
  EXPECT_EQ(s->count_done().value(), 2u);
  s.reset();
  EXPECT_EQ(query("SELECT source_path, source_hash, plain_hash, ok, shard FROM done ORDER BY source_path"),
            (std::vector<std::string>{"a|h2|plain-a|0|NULL", "b|h1|plain-b|0|NULL"}));
}

TEST_F(StateTest, ShardsAreRecordedPublishedListedAndForgottenWithTheirDocuments) {
  auto s = open();
  // Recorded before the manifest shard although it sorts after it, so the listing below shows
  // order by name, not by insertion. It has no documents.
  ASSERT_TRUE(s->record_shard("text_000001.jsonl", "f1", {}).ok());
  ASSERT_TRUE(s->record_shard("manifest_000000.jsonl", "f0", {row("a"), row("b")}).ok());
  ASSERT_TRUE(s->publish_shard("manifest_000000.jsonl").ok());
  // Publishing an unknown name succeeds and adds no shard, as the listing shows.
  ASSERT_TRUE(s->publish_shard("unknown").ok());
  EXPECT_EQ(s->list_shards().value(), (std::vector<ShardRecord>{{"manifest_000000.jsonl", "f0", true},
                                                               {"text_000001.jsonl", "f1", false}}));
  EXPECT_TRUE(s->is_done("a", "h").value());

  ASSERT_TRUE(s->forget_shard("nothing_000000.jsonl").ok());
  EXPECT_EQ(s->count_done().value(), 2u);
  // Recorded without a shard, so forgetting the manifest shard must leave "c" alone while "a" and
  // "b" go.
  ASSERT_TRUE(s->record_done({row("c")}).ok());
  ASSERT_TRUE(s->forget_shard("manifest_000000.jsonl").ok());
  EXPECT_FALSE(s->is_done("a", "h").value());
  EXPECT_TRUE(s->is_done("c", "h").value());
  EXPECT_EQ(s->list_shards().value().size(), 1u);
}

TEST_F(StateTest, AFailedDocumentInsertLeavesNeitherTheShardNorAnyOfItsRows) {
  open().reset();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  // The trigger is part of the schema, so it also fires for the store's own connection. ABORT
  // undoes just the statement that raised it; earlier statements of the transaction, such as the
  // insert of "a", go only if the store rolls back.
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TRIGGER refuse BEFORE INSERT ON done WHEN NEW.source_path = 'boom' "
                         "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  auto s = open("id-1", true);
  auto r = s->record_shard("manifest_000000.jsonl", "f", {row("a"), row("boom"), row("c")});
  ASSERT_FALSE(r.ok());
  // SQLite's own message, with the store's prefix in front.
  EXPECT_EQ(r.error().message(), "state: refused by the test");
  EXPECT_TRUE(s->list_shards().value().empty());
  EXPECT_EQ(s->count_done().value(), 0u);
  auto done = s->record_done({row("x"), row("boom")});
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(s->count_done().value(), 0u);
  // The connection is usable after the rollback.
  ASSERT_TRUE(s->record_done({row("x")}).ok());
  EXPECT_EQ(s->count_done().value(), 1u);
}

// Each page is deleted in full, and the page sizes show that no rows are skipped as the table
// shrinks under the paging: 2500 rows in pages of 1000 give 1000, 1000 and 500.
TEST_F(StateTest, RetainDonePagesInPathOrderAndDeletesWhatTheDecisionReturns) {
  auto s = open();
  std::vector<DoneRecord> rows;
  for (int i = 0; i < 2500; ++i) {
    char name[16];
    // Zero padding makes text order equal to numeric order.
    std::snprintf(name, sizeof name, "p%05d", i);
    rows.push_back(row(name));
  }
  // Sorts before the "p" names, so it would turn up on the first page if rows that are not ok were
  // offered.
  rows.push_back(row("not-ok", "h", false));
  ASSERT_TRUE(s->record_done(rows).ok());

  std::vector<size_t> pages;
  std::string last;
  bool ordered = true;
  auto total = s->retain_done(1000, [&](const StateStore::DonePage& page) -> Result<std::vector<std::string>> {
    pages.push_back(page.size());
    std::vector<std::string> all;
    for (const auto& [path, plain] : page) {
      // The strict comparison runs on across page borders, so a row offered twice would fail it
      // too.
      ordered = ordered && path > last && plain == "plain-" + path;
      last = path;
      all.push_back(path);
    }
    return all;
  });
  ASSERT_TRUE(total.ok());
  EXPECT_EQ(*total, 2500u);
  EXPECT_EQ(pages, (std::vector<size_t>{1000, 1000, 500}));
  EXPECT_TRUE(ordered);
  EXPECT_EQ(s->count_done().value(), 1u);  // rows that are not ok are never offered
}

// With a page size of 1, the first call deletes "a" and the second, for "b", fails. The error
// comes back unchanged, "a" stays deleted, and "b" is kept. Returning a path that has no row does
// no harm.
TEST_F(StateTest, RetainDoneStopsAtTheDecisionsErrorKeepingEarlierPagesDeleted) {
  auto s = open();
  ASSERT_TRUE(s->record_done({row("a"), row("b"), row("c")}).ok());
  int calls = 0;
  auto r = s->retain_done(1, [&](const StateStore::DonePage& page) -> Result<std::vector<std::string>> {
    if (++calls == 2) return make_error("table lookup failed");
    return std::vector<std::string>{page[0].first, "no-such-path"};
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "table lookup failed");
  EXPECT_FALSE(s->is_done("a", "h").value());
  EXPECT_TRUE(s->is_done("b", "h").value());
  auto kept = s->retain_done(10, [](const StateStore::DonePage&) -> Result<std::vector<std::string>> {
    return std::vector<std::string>{};
  });
  // The total counts deleted rows, not offered ones: "b" and "c" were offered and kept.
  EXPECT_EQ(kept.value(), 0u);
}

TEST_F(StateTest, ASecondOpenerIsRefusedAtOnceInThisAndInAnotherProcess) {
  auto held = open();
  ASSERT_NE(held, nullptr);
  ASSERT_TRUE(held->record_done({row("a")}).ok());
  const auto started = std::chrono::steady_clock::now();
  const std::string here = open_error("id-1", true);
  // Two seconds leave room for a slow machine but would expose a long wait for the lock.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  // Either wording is accepted, as the refusal can surface at different steps of opening.
  EXPECT_TRUE(here.rfind("state: ", 0) == 0 || here.rfind("state file " + path_.string() + " is in use", 0) == 0)
      << here;

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child reports through its exit status, 0 meaning refused. It leaves with _exit so that
  // destructors and exit handlers do not run on its copies of the test runner and the open store.
  if (pid == 0) {
    auto other = open_state_store(path_, "id-1", true);
    ::_exit(other.ok() ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The refused attempts must not have disturbed the holder.
  EXPECT_TRUE(held->is_done("a", "h").value());
}

// Calling rfind with position 0 tests for a prefix, so the detail SQLite adds after it is left
// open.
TEST_F(StateTest, AFileThatIsNoDatabaseIsRefused) {
  std::ofstream(path_, std::ios::binary) << std::string(4096, 'x');
  const std::string e = open_error("id-1", false);
  EXPECT_TRUE(e.rfind("state: file is not a database", 0) == 0 ||
              e.rfind("state file " + path_.string() + " is in use or unreadable: ", 0) == 0)
      << e;
  // The parent directory does not exist, and opening reports that as an error.
  EXPECT_EQ(open_state_store(dir_ / "missing" / "s.db", "id", false).error().message().rfind("state: ", 0), 0u);
}

// Paths are distinct across threads, so 4 x 25 = 100 rows must remain, and each thread must find
// its own row right after recording it.
TEST_F(StateTest, WorkersAndTheWriterMayShareTheStore) {
  auto s = open();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        const std::string p = "t" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(s->record_done({row(p)}).ok());
        EXPECT_TRUE(s->is_done(p, "h").value());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(s->count_done().value(), 100u);
}

}  // namespace
}  // namespace vostrel
