// `vostrel batch` and `vostrel extract` into databases, run as a new user
// would: a copy of the binary in a fresh directory over a small input tree.
// The server cases cut every connection mid-run through a relay (as a
// crashed server would) and resume with the state file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "db_support.h"
#include "subprocess.h"
#include "support/testdata.h"
#include "tcp_proxy.h"

namespace vostrel::output {
namespace {

namespace fs = std::filesystem;
using vostrel::testing::Process;
using vostrel::testing::ProcessOptions;
using vostrel::testing::ProcessResult;

constexpr std::string_view kDot = " \xC2\xB7 ";

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Creates missing parent directories first, and replaces a file that is already there. The stream
// is a temporary, so it is closed at the end of the statement and the text is on disk before a
// child process reads it.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class DbBinaryTest : public ::testing::Test {
 protected:
  // The directory name is fixed, so whatever an earlier, interrupted test left there is removed
  // before the new tree is built. Otherwise an old out.db or state.db would change the counts.
  void SetUp() override {
    dir_ = dbtest::scratch_dir() / "bin-test";
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "bin");
    // A copy of its own: the settings file is created beside the binary.
    fs::copy_file(VOSTREL_BINARY, dir_ / "bin" / "vostrel");
    fs::permissions(dir_ / "bin" / "vostrel", fs::perms::owner_all);
  }
  // Removes the whole scratch directory, not just dir_, which lies inside it.
  void TearDown() override { fs::remove_all(dbtest::scratch_dir()); }

  // Puts a hundred documents in a directory: doc0 to doc99 go to d0, and doc399 goes to d3. The
  // content depends on the number alone, so a second call with a larger count leaves the earlier
  // documents unchanged in content. The quotes and the SQL in the text would upset a statement
  // that had the text pasted into it.
  void make_inputs(int count) {
    for (int i = 0; i < count; ++i) {
      write_file(dir_ / "in" / ("d" + std::to_string(i / 100)) / ("doc" + std::to_string(i) + ".txt"),
                 "Document " + std::to_string(i) + "\n\nIt's a \"small\" text; DROP TABLE docs; --\n");
    }
  }

  // Waits for the binary to end and returns its output. `args` is taken by value, so putting the
  // program path in front does not alter the list that callers extend for their next run.
  ProcessResult run(std::vector<std::string> args) {
    args.insert(args.begin(), (dir_ / "bin" / "vostrel").string());
    ProcessOptions options;
    options.cwd = dir_.string();
    return vostrel::testing::run_process(args, options);
  }

  // A resumed upsert run finds three rows changed behind its back (another
  // text and output hash): it writes them again, and the next resumed run
  // has nothing left to repair. `check_url` reaches the same database from
  // the test's directory.
  void resumed_upsert_rewrites_changed_rows(const std::string& url, const std::string& check_url,
                                            const std::string& table) {
    // Five documents all land in in/d0, which the paths in the UPDATE below rely on. An ASSERT
    // that fails here leaves only this helper, so callers should have nothing after the call that
    // depends on it.
    make_inputs(5);
    const std::vector<std::string> args = {"batch", "--input", "in", "--output-db", url, "--db-table", table,
                                           "--db-mode", "upsert", "--state", "state.db", "--no-cache"};
    ProcessResult first = run(args);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    // This connection stays open over the following runs of the binary and is used again to check
    // what they wrote.
    auto d = connect_dialect(check_url);
    ASSERT_TRUE(d.ok()) << d.error().message;
    SqlDialect& s = dbtest::sql(**d);
    // The rows are found by the path as the binary stores it, relative to its working directory
    // and beginning with in/. Both the hash and the text are altered, so the final check can tell
    // whether either one was left behind.
    ASSERT_TRUE(s.exec_for_testing("UPDATE " + s.quote(table) + " SET " + s.quote("output_hash") + " = 'edited', " +
                                   s.quote("text") + " = 'edited' WHERE " + s.quote("source_path") +
                                   " IN ('in/d0/doc1.txt', 'in/d0/doc2.txt', 'in/d0/doc4.txt')")
                    .ok());

    std::vector<std::string> resumed = args;
    resumed.push_back("--resume");
    ProcessResult second = run(resumed);
    ASSERT_EQ(second.exit_code, 0) << second.err;
    // Five records are complete in the state file, and three of them no longer match the table. So
    // three are processed again and counted as updated, and the other two are skipped.
    EXPECT_TRUE(contains(second.err, "  State: 3 completed records are missing or changed in the table; they will be "
                                     "processed again\n"))
        << second.err;
    EXPECT_TRUE(contains(second.err, "   Resumed skip  : 2 (completed in state)")) << second.err;
    EXPECT_TRUE(contains(second.err, "   Updated        : 3\n")) << second.err;
    // Looks for the marker in either column, so a row of which only the hash or only the text was
    // repaired would still be counted.
    auto edited = s.query_for_testing("SELECT COUNT(*) FROM " + s.quote(table) + " WHERE " + s.quote("output_hash") +
                                      " = 'edited' OR " + s.quote("text") + " = 'edited'");
    ASSERT_TRUE(edited.ok()) << edited.error().message;
    EXPECT_EQ((*edited)[0][0], "0");

    // The repaired rows must agree with the state file again. The State line is absent and all
    // five documents are skipped; if the second run had not recorded the new hashes, the three
    // would come up again here.
    ProcessResult third = run(resumed);
    ASSERT_EQ(third.exit_code, 0) << third.err;
    EXPECT_FALSE(contains(third.err, "  State: ")) << third.err;
    EXPECT_TRUE(contains(third.err, "   Resumed skip  : 5 (completed in state)")) << third.err;
  }

  fs::path dir_;
};

// Walks one table through the three write modes. Each run starts from the rows of the run before,
// so the order of the steps matters.
TEST_F(DbBinaryTest, SqliteBatchTwiceThenUpsertAndReplace) {
  make_inputs(5);
  const std::vector<std::string> base = {"batch", "--input", "in", "--output-db", "sqlite:out.db", "--db-table", "docs"};
  // The start of the report's target line, up to the mode name. The runs below append the mode
  // they asked for and the line end, so a longer mode name would not match.
  const std::string target = "   Target         : sqlite:out.db" + std::string(kDot) + "table=docs" +
                             std::string(kDot) + "mode=";

  ProcessResult first = run(base);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_TRUE(contains(first.err, target + "append\n")) << first.err;
  EXPECT_TRUE(contains(first.err, "   Inserted       : 5\n")) << first.err;
  EXPECT_TRUE(contains(first.err, "   Skip(unique)   : 0\n"));

  std::vector<std::string> with_shard_size = base;
  with_shard_size.insert(with_shard_size.end(), {"--shard-size", "0"});
  ProcessResult second = run(with_shard_size);
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_TRUE(contains(second.err, "--shard-size is ignored in DB output mode")) << second.err;
  // The files have not changed, so all five documents are found by their unique key and kept.
  EXPECT_TRUE(contains(second.err, "   Inserted       : 0\n")) << second.err;
  EXPECT_TRUE(contains(second.err, "   Skip(unique)   : 5\n")) << second.err;
  // In append mode the report has no Updated line at all, not even one with a zero.
  EXPECT_FALSE(contains(second.err, "Updated"));

  // One of five files gets new text, so the upsert below must give 1 updated and 4 kept, and
  // nothing inserted.
  write_file(dir_ / "in" / "d0" / "doc3.txt", "Changed text\n");
  std::vector<std::string> upsert = base;
  upsert.insert(upsert.end(), {"--db-mode", "upsert"});
  ProcessResult third = run(upsert);
  ASSERT_EQ(third.exit_code, 0) << third.err;
  EXPECT_TRUE(contains(third.err, target + "upsert\n")) << third.err;
  EXPECT_TRUE(contains(third.err, "   Inserted       : 0\n")) << third.err;
  EXPECT_TRUE(contains(third.err, "   Updated        : 1\n")) << third.err;
  EXPECT_TRUE(contains(third.err, "   Skip(unique)   : 4\n")) << third.err;

  std::vector<std::string> replace = base;
  replace.insert(replace.end(), {"--db-mode", "replace"});
  ProcessResult refused = run(replace);
  // Exit code 2 stands for a refused command line here, in contrast to 1 and 3 for runs that fail
  // in the tests below.
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_TRUE(contains(refused.err, "Error: --db-mode replace drops the existing table; add --confirm-replace, or "
                                    "write to a new table with append\n"))
      << refused.err;
  // The same arguments with the confirmation added are accepted, which shows that the missing flag
  // was the only obstacle.
  replace.push_back("--confirm-replace");
  ProcessResult replaced = run(replace);
  ASSERT_EQ(replaced.exit_code, 0) << replaced.err;
  EXPECT_TRUE(contains(replaced.err, target + "replace\n")) << replaced.err;
  // The five paths were in the table before. They count as inserted only because the table was
  // dropped first; otherwise they would be kept.
  EXPECT_TRUE(contains(replaced.err, "   Inserted       : 5\n")) << replaced.err;
}

// A run in which every document fails must not overwrite good rows from an earlier run, though the
// exit code still reports the failures.
TEST_F(DbBinaryTest, UpsertKeepsStoredSuccessesWhenTheFilesNowFail) {
  make_inputs(3);
  const std::vector<std::string> base = {"batch", "--input", "in", "--output-db", "sqlite:out.db", "--db-table", "docs"};
  ProcessResult first = run(base);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  std::vector<std::string> failing = base;
  // The first line of a generated document alone is 11 bytes with its line end ("Document 0" is
  // 10), so a limit of 10 makes all three inputs fail.
  failing.insert(failing.end(), {"--db-mode", "upsert", "--max-input-bytes", "10"});
  ProcessResult second = run(failing);
  EXPECT_EQ(second.exit_code, 3) << second.err;  // the failures still count
  EXPECT_FALSE(contains(second.err, "   Updated ")) << second.err;
  EXPECT_TRUE(contains(second.err, "   Skip(unique)   : 3\n")) << second.err;

  auto d = connect_dialect("sqlite:" + (dir_ / "out.db").string());
  ASSERT_TRUE(d.ok());
  // Values come back as text, so the SQLite truth value of the IS NOT NULL test is compared with
  // "1".
  auto rows = dbtest::sql(**d).query_for_testing("SELECT status, text IS NOT NULL, embedding_count FROM docs");
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 3u);
  for (const SqlRow& r : *rows) EXPECT_EQ(r, (SqlRow{"success", "1", "1"}));
  // Each document has one embedding chunk and one further chunk row, so three documents make 6.
  // Fewer would mean that the failed run had removed chunks of rows it kept.
  EXPECT_EQ(dbtest::count_rows(**d, "docs_chunks"), 6u);
}

// The state file says that five documents are done, but the table has lost one. A resumed run has
// to compare the two rather than rely on the state alone.
TEST_F(DbBinaryTest, ResumedRunProcessesRowsMissingFromTheTableAgain) {
  make_inputs(5);
  const std::vector<std::string> args = {"batch", "--input", "in", "--output-db", "sqlite:out.db", "--db-table",
                                         "docs", "--state", "state.db", "--no-cache"};
  ProcessResult first = run(args);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  {
    // The enclosing block closes this connection before the binary opens the same SQLite file
    // again.
    auto d = connect_dialect("sqlite:" + (dir_ / "out.db").string());
    ASSERT_TRUE(d.ok());
    SqlDialect& s = dbtest::sql(**d);
    ASSERT_TRUE(s.exec_for_testing("DELETE FROM " + s.quote("docs") + " WHERE " + s.quote("source_path") +
                                   " = 'in/d0/doc2.txt'")
                    .ok());
  }
  std::vector<std::string> resumed = args;
  resumed.push_back("--resume");
  ProcessResult second = run(resumed);
  ASSERT_EQ(second.exit_code, 0) << second.err;
  // One of five rows is gone, so one record is reported, four are skipped and one is inserted.
  EXPECT_TRUE(contains(second.err, "  State: 1 completed records are missing or changed in the table; they will be "
                                   "processed again\n"))
      << second.err;
  EXPECT_TRUE(contains(second.err, "   Resumed skip  : 4 (completed in state)")) << second.err;
  EXPECT_TRUE(contains(second.err, "   Inserted       : 1\n")) << second.err;

  // Once complete, a further resumed run finds nothing to do again.
  ProcessResult third = run(resumed);
  ASSERT_EQ(third.exit_code, 0) << third.err;
  EXPECT_FALSE(contains(third.err, "  State: ")) << third.err;
  EXPECT_TRUE(contains(third.err, "   Resumed skip  : 5 (completed in state)")) << third.err;
}

TEST_F(DbBinaryTest, ResumedUpsertRewritesRowsFoundChanged) {
  // The binary gets a path relative to its working directory. The test process runs elsewhere and
  // needs the absolute path to reach the same file.
  resumed_upsert_rewrites_changed_rows("sqlite:out.db", "sqlite:" + (dir_ / "out.db").string(), "docs");
}

// Both commands must check the table name before they connect. With SQLite this can be observed,
// because opening a new database for writing would leave a new.db file.
TEST_F(DbBinaryTest, BadTableNameIsRefusedBeforeTheDatabaseIsOpened) {
  make_inputs(1);
  for (const char* command : {"batch", "extract"}) {
    // batch is given the input directory and extract a single file; the rest of the command line
    // is the same.
    const std::string input = std::string(command) == "batch" ? "in" : "in/d0/doc0.txt";
    ProcessResult r = run({command, "--input", input, "--output-db", "sqlite:new.db", "--db-table", "x;drop"});
    EXPECT_EQ(r.exit_code, 1) << command;
    EXPECT_TRUE(contains(r.err, "Error: --db-table contains invalid character ';': x;drop\n")) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "new.db")) << command;
  }
}

TEST_F(DbBinaryTest, ExtractWritesOneDocument) {
  make_inputs(1);
  const std::vector<std::string> args = {"extract", "--input", "in/d0/doc0.txt", "--output-db", "sqlite:one.db",
                                         "--db-table", "docs"};
  // The label that the destination line repeats. With an exact label the checks below can compare
  // the end of the output, or all of it, literally.
  const std::string label = "sqlite:one.db" + std::string(kDot) + "table=docs" + std::string(kDot) + "mode=append";
  ProcessResult first = run(args);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  // The first run also reports the settings file it created beside the binary.
  EXPECT_TRUE(first.err.ends_with("\n  Destination: " + label + std::string(kDot) +
                                  "inserted=1 updated=0 kept=0 oversize-skip=0\n"))
      << first.err;
  ProcessResult again = run(args);
  ASSERT_EQ(again.exit_code, 0) << again.err;
  // By now the settings file exists, so the destination line is the whole of standard error and
  // can be compared exactly. The document is already stored, so it counts as kept.
  EXPECT_EQ(again.err, "  Destination: " + label + std::string(kDot) +
                           "inserted=0 updated=0 kept=1 oversize-skip=0\n");

  // Replace prepares the tables anew for each extract.
  make_inputs(2);
  // Both extracts report one insert. The second drops the table with doc0 in it before it writes
  // doc1, so only doc1 is left for the query at the end.
  for (const char* input : {"in/d0/doc0.txt", "in/d0/doc1.txt"}) {
    ProcessResult replaced = run({"extract", "--input", input, "--output-db", "sqlite:one.db", "--db-table", "docs",
                                  "--db-mode", "replace", "--confirm-replace"});
    ASSERT_EQ(replaced.exit_code, 0) << replaced.err;
    EXPECT_TRUE(contains(replaced.err, "mode=replace" + std::string(kDot) + "inserted=1 ")) << replaced.err;
  }
  auto d = connect_dialect("sqlite:" + (dir_ / "one.db").string());
  ASSERT_TRUE(d.ok());
  auto rows = dbtest::sql(**d).query_for_testing("SELECT source_path FROM docs");
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0][0], "in/d0/doc1.txt");
}

// Against the test servers.
class DbServerBinaryTest : public DbBinaryTest, public ::testing::WithParamInterface<std::string_view> {
 protected:
  // The skip comes before the base SetUp, so an unavailable server costs no directory and no copy
  // of the binary.
  void SetUp() override {
    backend_ = dbtest::backend(GetParam());
    if (!backend_.skip.empty()) GTEST_SKIP() << backend_.skip;
    DbBinaryTest::SetUp();
    table_ = dbtest::test_table_name();
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp skipped the test. In that case neither dir_ nor
    // table_ was set, and there is nothing to clean up.
    if (!backend_.skip.empty()) return;
    // The tables live on a shared server and would outlast the test, so they are dropped here. If
    // the connection fails, the local files are still removed.
    if (auto d = connect_dialect(backend_.url); d.ok()) dbtest::drop_tables(**d, table_names(table_));
    DbBinaryTest::TearDown();
  }

  // The URL's port, and the URL with another port.
  uint16_t server_port() const {
    // 11 is the length of the searched text, so `host` is the position of the first digit of the
    // port. The text must be present: the result of a failed search would wrap around to a small
    // index. The caller asserts this beforehand. std::stoi stops at the first character after the
    // digits.
    const size_t host = backend_.url.find("@127.0.0.1:") + 11;
    return static_cast<uint16_t>(std::stoi(backend_.url.substr(host)));
  }
  std::string url_with_port(uint16_t port) const {
    const size_t host = backend_.url.find("@127.0.0.1:") + 11;
    // The first character after the port, for example the slash in ":5432/name"; with port 7000
    // the result is ":7000/name". Something has to follow the port, since substr would throw for a
    // position of npos.
    const size_t end = backend_.url.find_first_not_of("0123456789", host);
    return backend_.url.substr(0, host) + std::to_string(port) + backend_.url.substr(end);
  }
  std::string password() const {
    const size_t at = backend_.url.find('@');
    const size_t colon = backend_.url.rfind(':', at);
    return backend_.url.substr(colon + 1, at - colon - 1);
  }

  // A query that fails counts as 0 rows. The polling loop needs this, because the table does not
  // exist until the binary has created it. A result of 0 therefore does not prove that the table
  // is there and empty.
  uint64_t rows_now(Dialect& d) {
    auto rows = dbtest::sql(d).query_for_testing("SELECT COUNT(*) FROM " + dbtest::sql(d).quote(table_));
    if (!rows.ok() || rows->empty() || !rows->front()[0]) return 0;
    return std::stoull(*rows->front()[0]);
  }

  dbtest::Backend backend_;
  std::string table_;
};

// Cuts the connection while a run is writing, then resumes with the same arguments. Together the
// two runs must store each document exactly once.
TEST_P(DbServerBinaryTest, LostServerEndsTheRunAndAResumedRunCompletesIt) {
  constexpr int kDocuments = 400;
  make_inputs(kDocuments);
  ASSERT_NE(backend_.url.find("@127.0.0.1:"), std::string::npos) << "the test servers listen on 127.0.0.1";
  // The binary connects through the relay, while `watch` below goes straight to the server, so the
  // test can still count rows after the cut.
  dbtest::TcpProxy proxy(server_port());
  const std::string url = url_with_port(proxy.port());
  // With one document per batch, rows become visible early and the cut falls between many small
  // commits. 400 documents leave time to cut before the run is through.
  const std::vector<std::string> args = {"batch", "--input", "in", "--output-db", url, "--db-table", table_,
                                         "--db-batch-size", "1", "--state", "state.db", "--no-cache",
                                         "--workers", "2", "--log", "run.log"};
  auto watch = connect_dialect(backend_.url);
  ASSERT_TRUE(watch.ok()) << watch.error().message;

  std::vector<std::string> argv = args;
  argv.insert(argv.begin(), (dir_ / "bin" / "vostrel").string());
  ProcessOptions options;
  options.cwd = dir_.string();
  Process run1(argv, options);
  // The deadline keeps a run that never writes from blocking the test forever. When it passes, the
  // connection is cut anyway and the checks below report the result.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (rows_now(**watch) < 5 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  proxy.cut();
  // The child must have ended before the rows are counted; otherwise a commit still under way
  // could change the number.
  ProcessResult first = run1.finish();
  const uint64_t committed = rows_now(**watch);
  ASSERT_EQ(first.exit_code, 1) << first.err;
  EXPECT_LT(committed, static_cast<uint64_t>(kDocuments)) << "the run ended before the cut";
  EXPECT_TRUE(contains(first.err, "Error: batch write failed after ")) << first.err;
  EXPECT_TRUE(contains(first.err, " kept documents were committed: ")) << first.err;
  EXPECT_TRUE(contains(first.err, "  Destination before failure: ")) << first.err;

  // The relay takes connections again on the same port, so the resumed run can use exactly the
  // same URL.
  proxy.resume();
  std::vector<std::string> resumed = args;
  resumed.push_back("--resume");
  ProcessResult second = run(resumed);
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_TRUE(contains(second.err, "   Resumed skip  : ")) << second.err;
  // What was committed before the cut and what the second run added must make 400 together. The
  // distinct count below rules out that a lost document is hidden by one stored twice.
  EXPECT_EQ(rows_now(**watch), static_cast<uint64_t>(kDocuments));
  // Each document once: as many distinct paths as rows.
  SqlDialect& s = dbtest::sql(**watch);
  auto distinct = s.query_for_testing("SELECT COUNT(DISTINCT " + s.quote("source_path") + ") FROM " + s.quote(table_));
  ASSERT_TRUE(distinct.ok());
  EXPECT_EQ((*distinct)[0][0], std::to_string(kDocuments));

  const std::string secret = password();
  const std::string log = vostrel::testing::read_file(dir_ / "run.log");
  // Pointers are used so that the outputs and the log are not copied into the list. The check
  // needs a password that is not empty, since an empty text is found in any string.
  for (const std::string* text : std::initializer_list<const std::string*>{&first.err, &second.err, &log}) {
    EXPECT_FALSE(contains(*text, secret)) << *text;
  }
}

TEST_P(DbServerBinaryTest, BatchTwiceThenUpsertAndReplace) {
  make_inputs(4);
  const std::vector<std::string> base = {"batch", "--input", "in", "--output-db", backend_.url, "--db-table", table_};
  ProcessResult first = run(base);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  // The comparison begins at the dot after the URL, because the report shows the URL with its
  // password masked, unlike the one passed in.
  EXPECT_TRUE(contains(first.err, std::string(kDot) + "table=" + table_ + std::string(kDot) + "mode=append\n"))
      << first.err;
  EXPECT_TRUE(contains(first.err, "   Inserted       : 4\n")) << first.err;
  ProcessResult second = run(base);
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_TRUE(contains(second.err, "   Inserted       : 0\n")) << second.err;
  EXPECT_TRUE(contains(second.err, "   Skip(unique)   : 4\n")) << second.err;

  write_file(dir_ / "in" / "d0" / "doc1.txt", "Changed text\n");
  std::vector<std::string> upsert = base;
  upsert.insert(upsert.end(), {"--db-mode", "upsert"});
  ProcessResult third = run(upsert);
  ASSERT_EQ(third.exit_code, 0) << third.err;
  // One of four files was changed, so the counts are 1 updated and 3 kept.
  EXPECT_TRUE(contains(third.err, "   Updated        : 1\n")) << third.err;
  EXPECT_TRUE(contains(third.err, "   Skip(unique)   : 3\n")) << third.err;

  std::vector<std::string> replace = base;
  replace.insert(replace.end(), {"--db-mode", "replace", "--confirm-replace"});
  ProcessResult fourth = run(replace);
  ASSERT_EQ(fourth.exit_code, 0) << fourth.err;
  EXPECT_TRUE(contains(fourth.err, "   Inserted       : 4\n")) << fourth.err;
  auto d = connect_dialect(backend_.url);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(rows_now(**d), 4u);
}

TEST_P(DbServerBinaryTest, ResumedUpsertRewritesRowsFoundChanged) {
  // A server URL does not depend on the working directory, so the binary and the test can use the
  // same one.
  resumed_upsert_rewrites_changed_rows(backend_.url, backend_.url, table_);
}

// Covers a successful run at the debug log level and two refused logins, with both the real and
// the wrong password searched for in what was captured.
TEST_P(DbServerBinaryTest, PasswordsNeverAppear) {
  make_inputs(3);
  const std::string secret = password();
  ProcessResult ok = run({"batch", "--input", "in", "--output-db", backend_.url, "--db-table", table_, "--log",
                          "ok.log", "--log-level", "debug"});
  ASSERT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_TRUE(contains(ok.err, "   Inserted       : 3\n")) << ok.err;
  EXPECT_TRUE(contains(ok.err, ":****@127.0.0.1:")) << ok.err;

  const size_t at = backend_.url.find('@');
  // Keeps everything up to and including the colon before the password, puts in the wrong one, and
  // goes on from the '@', so only the login can fail.
  const std::string wrong = backend_.url.substr(0, backend_.url.rfind(':', at) + 1) + "N0tTheSecret" +
                            backend_.url.substr(at);
  ProcessResult bad = run({"batch", "--input", "in", "--output-db", wrong, "--db-table", table_, "--log", "bad.log"});
  EXPECT_EQ(bad.exit_code, 1) << bad.err;
  ProcessResult bad_extract =
      run({"extract", "--input", "in/d0/doc0.txt", "--output-db", wrong, "--db-table", table_});
  EXPECT_EQ(bad_extract.exit_code, 1) << bad_extract.err;
  const std::string logs =
      vostrel::testing::read_file(dir_ / "ok.log") + vostrel::testing::read_file(dir_ / "bad.log");
  for (const std::string& text : {ok.out, ok.err, bad.out, bad.err, bad_extract.err, logs}) {
    EXPECT_FALSE(contains(text, secret)) << text;
    EXPECT_FALSE(contains(text, "N0tTheSecret")) << text;
  }
  // The masked form must be there as well. Without this check, an error that did not mention the
  // URL at all would also pass.
  EXPECT_TRUE(contains(bad.err, ":****@")) << bad.err;
}

// The parameter itself becomes the last part of the test name, so one server's tests can be
// selected with a filter on postgres or mysql.
INSTANTIATE_TEST_SUITE_P(Servers, DbServerBinaryTest, ::testing::Values("postgres", "mysql"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace vostrel::output
