// SQLite through libsqlite3: one connection, prepared statements kept by
// their text, WAL journal.
#include <sqlite3.h>

#include <chrono>
#include <list>
#include <thread>
#include <unordered_map>

#include "output/db/db_url.h"
#include "output/db/sql_dialect.h"

namespace vostrel::output {
namespace {

// Waits this long for another writer before a statement fails as busy (and
// the sink's retries take over).
constexpr int kBusyTimeoutMs = 5000;
// Between tries to set the journal mode: another run's switch takes about this long.
constexpr std::chrono::milliseconds kJournalRetryPause{5};
// Statements kept prepared: the few texts of a run (full groups repeat).
constexpr size_t kStatementCacheSize = 32;

bool is_transient_code(int code) {
  const int primary = code & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

class SqliteConnection final : public SqlConnection {
 public:
  explicit SqliteConnection(SqliteTarget target) : target_(std::move(target)) {}
  ~SqliteConnection() override { close(); }

  DbResult<void> open() {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                      (target_.uri ? SQLITE_OPEN_URI : 0);
    const int rc = sqlite3_open_v2(target_.path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
      std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      close();
      return db_error("open sqlite database " + target_.path + ": " + message, is_transient_code(rc));
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // Turning a new database to WAL needs it alone for a moment, and SQLite
    // reports "database is locked" then without waiting: runs that open the
    // same new file at once try again within the busy timeout.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
      auto set = exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-65536");
      if (set.ok() || !set.error().transient || std::chrono::steady_clock::now() >= deadline) return set;
      std::this_thread::sleep_for(kJournalRetryPause);
    }
  }

  int variable_limit() const { return sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, -1); }
  int length_limit() const { return sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, -1); }

  DbResult<void> exec(std::string_view sql) override {
    if (!db_) return db_error("sqlite database is closed", true);
    const std::string text(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return {};
    std::string shown = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return db_error("sqlite: " + shown, is_transient_code(rc));
  }

  DbResult<void> execute(std::string_view sql, SqlParams params) override {
    VOSTREL_ASSIGN_OR_RETURN(sqlite3_stmt * stmt, bind(sql, params));
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (rc != SQLITE_DONE) return failure(rc);
    return {};
  }

  DbResult<std::vector<SqlRow>> query(std::string_view sql, SqlParams params) override {
    VOSTREL_ASSIGN_OR_RETURN(sqlite3_stmt * stmt, bind(sql, params));
    std::vector<SqlRow> rows;
    int rc;
    const int columns = sqlite3_column_count(stmt);
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      SqlRow row(static_cast<size_t>(columns));
      for (int i = 0; i < columns; ++i) {
        if (sqlite3_column_type(stmt, i) == SQLITE_NULL) continue;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        row[static_cast<size_t>(i)] = std::string(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
      }
      rows.push_back(std::move(row));
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (rc != SQLITE_DONE) return failure(rc);
    return rows;
  }

  DbResult<void> reconnect() override {
    close();
    return open();
  }

 private:
  Unexpected<DbError> failure(int rc) {
    return db_error(std::string("sqlite: ") + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)), is_transient_code(rc));
  }

  DbResult<sqlite3_stmt*> prepared(std::string_view sql) {
    const std::string key(sql);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(db_, key.data(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT,
                                      &stmt, nullptr);
    if (rc != SQLITE_OK) return failure(rc);
    if (cache_.size() >= kStatementCacheSize) {
      sqlite3_finalize(cache_.at(order_.front()));
      cache_.erase(order_.front());
      order_.pop_front();
    }
    cache_.emplace(key, stmt);
    order_.push_back(key);
    return stmt;
  }

  DbResult<sqlite3_stmt*> bind(std::string_view sql, SqlParams params) {
    if (!db_) return db_error("sqlite database is closed", true);
    VOSTREL_ASSIGN_OR_RETURN(sqlite3_stmt * stmt, prepared(sql));
    for (size_t i = 0; i < params.size(); ++i) {
      const int index = static_cast<int>(i + 1);
      const DbValue& v = *params[i];
      int rc = SQLITE_OK;
      if (const auto* s = std::get_if<std::string>(&v)) {
        rc = sqlite3_bind_text64(stmt, index, s->data(), s->size(), SQLITE_STATIC, SQLITE_UTF8);
      } else if (const auto* n = std::get_if<int64_t>(&v)) {
        rc = sqlite3_bind_int64(stmt, index, *n);
      } else {
        rc = sqlite3_bind_null(stmt, index);
      }
      if (rc != SQLITE_OK) {
        sqlite3_clear_bindings(stmt);
        return failure(rc);
      }
    }
    return stmt;
  }

  void close() {
    for (auto& [_, stmt] : cache_) sqlite3_finalize(stmt);
    cache_.clear();
    order_.clear();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
  }

  SqliteTarget target_;
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
  std::list<std::string> order_;
};

class SqliteDialect final : public SqlDialect {
 public:
  SqliteDialect(SqlSyntax syntax, std::unique_ptr<SqlConnection> connection, uint64_t max_row_bytes)
      : SqlDialect("sqlite", syntax, std::move(connection), max_row_bytes) {}
};

}  // namespace

DbResult<std::unique_ptr<Dialect>> connect_sqlite(std::string_view url) {
  auto target = parse_sqlite_url(url);
  if (!target.ok()) return db_error(target.error().message());
  auto connection = std::make_unique<SqliteConnection>(std::move(target).value());
  VOSTREL_TRY(connection->open());
  SqlSyntax syntax;
  syntax.quote = '"';
  syntax.begin = "BEGIN IMMEDIATE";
  syntax.key_type = "TEXT";
  syntax.tag_type = "TEXT";
  syntax.text_type = "TEXT";
  syntax.integer_type = "INTEGER";
  syntax.columns_query = "SELECT name FROM pragma_table_info(?1)";
  // Up to the compiled limit, kept moderate so that one statement's text stays small.
  syntax.max_params = static_cast<size_t>(std::min(connection->variable_limit(), 9999));
  const uint64_t length = static_cast<uint64_t>(connection->length_limit());
  syntax.max_statement_bytes = 16u << 20;
  return std::unique_ptr<Dialect>(std::make_unique<SqliteDialect>(syntax, std::move(connection), length));
}

}  // namespace vostrel::output
