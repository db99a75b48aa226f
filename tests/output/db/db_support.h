#pragma once
// Shared pieces of the database output tests: the databases to run against
// (SQLite always; PostgreSQL and MySQL/MariaDB when their test URLs are set
// and the servers answer), per-test table names, a recording state store.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "output/db/dialect.h"
#include "output/db/sql_dialect.h"
#include "output/db/url_label.h"
#include "run_interfaces/state_store.h"
#include "util/blake3.h"

namespace vostrel::output::dbtest {

namespace fs = std::filesystem;

struct Backend {
  std::string name;  // "sqlite", "postgres", "mysql"
  std::string url;
  std::string skip;  // why the tests cannot run here, or empty
};

inline fs::path scratch_dir() {
  const fs::path dir = fs::temp_directory_path() / ("vostrel-db-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

inline std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The backend `name`, connected once to see that it answers.
inline Backend backend(std::string_view name) {
  Backend b{std::string(name), {}, {}};
  if (name == "sqlite") {
    b.url = "sqlite:" + (scratch_dir() / "test.db").string();
    return b;
  }
  const char* var = name == "postgres" ? "VOSTREL_TEST_POSTGRES_URL" : "VOSTREL_TEST_MYSQL_URL";
  b.url = env_or_empty(var);
  if (b.url.empty()) {
    b.skip = std::string(var) + " is not set (scripts/db-servers start DIR prints it); " + std::string(name) +
             " tests skipped";
    return b;
  }
  auto probe = connect_dialect(b.url);
  if (!probe.ok()) {
    b.skip = std::string(name) + " server " + mask_url_password(b.url) + " cannot be reached (" +
             probe.error().message + "); " + std::string(name) + " tests skipped";
  }
  return b;
}

// A table name of this test, distinct across test processes run at once.
inline std::string test_table_name() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string full = std::string(info->test_suite_name()) + "." + info->name();
  return "t" + blake3_hex(full).substr(0, 12) + "_" + std::to_string(::getpid());
}

inline SqlDialect& sql(Dialect& d) { return dynamic_cast<SqlDialect&>(d); }

inline uint64_t count_rows(Dialect& d, const std::string& table) {
  auto rows = sql(d).query_for_testing("SELECT COUNT(*) FROM " + sql(d).quote(table));
  EXPECT_TRUE(rows.ok()) << (rows.ok() ? "" : rows.error().message);
  if (!rows.ok() || rows->empty() || !rows->front()[0]) return ~uint64_t{0};
  return std::stoull(*rows->front()[0]);
}

inline void drop_tables(Dialect& d, const TableNames& t) {
  (void)sql(d).exec_for_testing("DROP TABLE IF EXISTS " + sql(d).quote(t.chunks));
  (void)sql(d).exec_for_testing("DROP TABLE IF EXISTS " + sql(d).quote(t.documents));
}

// Remembers every record_done call; can be told to fail.
class RecordingState final : public StateStore {
 public:
  std::string_view debug_name() const override { return "RecordingState"; }
  Result<bool> is_done(std::string_view path, std::string_view hash) override {
    std::lock_guard lock(mu);
    auto it = done.find(std::string(path));
    return it != done.end() && it->second.source_hash == hash && it->second.ok;
  }
  Result<void> record_done(const std::vector<DoneRecord>& rows) override {
    std::lock_guard lock(mu);
    if (fail) return make_error("state: disk I/O error");
    calls.push_back(rows);
    for (const DoneRecord& r : rows) done[r.source_path] = r;
    return {};
  }
  Result<void> record_shard(std::string_view, std::string_view, const std::vector<DoneRecord>&) override {
    return make_error("not used");
  }
  Result<void> publish_shard(std::string_view) override { return make_error("not used"); }
  Result<std::vector<ShardRecord>> list_shards() override { return std::vector<ShardRecord>{}; }
  Result<void> forget_shard(std::string_view) override { return {}; }
  Result<uint64_t> retain_done(uint64_t, const Decide&) override { return uint64_t{0}; }
  Result<uint64_t> count_done() override { return uint64_t(done.size()); }

  std::mutex mu;
  bool fail = false;
  std::vector<std::vector<DoneRecord>> calls;
  std::map<std::string, DoneRecord> done;
};

}  // namespace vostrel::output::dbtest
