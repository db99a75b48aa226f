/*
 * Keeps a batch's progress in a SQLite file, so that a later run can tell which documents are
 * finished and which output shards exist. open_state_store opens the file, creates the tables,
 * checks that it belongs to the same work and prepares the statements that are used again and
 * again. After that the public methods take the connection's mutex and then work on its one
 * database handle, with changes of several rows wrapped in a transaction. A shard is first
 * recorded together with its documents as unpublished, and later either marked published or
 * forgotten along with those documents.
 */
#include "pipeline/sqlite_state.h"

#include <sqlite3.h>

#include <limits>
#include <mutex>
#include <optional>

namespace vostrel {
namespace {

// The schema. Identifiers are quoted throughout although they are all the
// program's own, so that no keyword of a later SQLite can change a statement.
constexpr const char* kSetUpSql =
    "PRAGMA locking_mode = EXCLUSIVE;"
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = FULL;";
// IF NOT EXISTS lets the same script run on a new file and on an existing one without touching its
// rows. In "done" the shard stays NULL for documents recorded without one.
constexpr const char* kCreateSql =
    "BEGIN EXCLUSIVE;"
    "CREATE TABLE IF NOT EXISTS \"meta\" (\"key\" TEXT PRIMARY KEY, \"value\" TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS \"done\" (\n"
    "  \"source_path\" TEXT PRIMARY KEY, \"source_hash\" TEXT NOT NULL,\n"
    "  \"plain_hash\" TEXT NOT NULL, \"ok\" INTEGER NOT NULL, \"shard\" TEXT);"
    "CREATE TABLE IF NOT EXISTS \"shards\" (\n"
    "  \"name\" TEXT PRIMARY KEY, \"file_hash\" TEXT NOT NULL, \"published\" INTEGER NOT NULL);"
    "COMMIT;";
constexpr const char* kReadIdentitySql = "SELECT \"value\" FROM \"meta\" WHERE \"key\" = 'identity'";
// Both rows go in with one statement, so a file never holds the version without the identity.
constexpr const char* kWriteMetaSql =
    "INSERT INTO \"meta\" (\"key\", \"value\") VALUES ('version', '1'), ('identity', ?1)";
// Counts each row of the table, whatever its "ok" value.
constexpr const char* kCountDoneSql = "SELECT COUNT(*) FROM \"done\"";
// The hash is part of the condition, so a document whose content changed is no longer done;
// neither is one recorded with ok = 0.
constexpr const char* kIsDoneSql =
    "SELECT 1 FROM \"done\" WHERE \"source_path\" = ?1 AND \"source_hash\" = ?2 AND \"ok\" = 1";
// The path is the primary key, so recording a document again replaces its earlier row, including
// the hash and the shard it belonged to.
constexpr const char* kInsertDoneSql =
    "INSERT OR REPLACE INTO \"done\" (\"source_path\", \"source_hash\", \"plain_hash\", \"ok\", \"shard\")"
    " VALUES (?1, ?2, ?3, ?4, ?5)";
// Recording a name again also sets "published" back to 0.
constexpr const char* kInsertShardSql =
    "INSERT OR REPLACE INTO \"shards\" (\"name\", \"file_hash\", \"published\") VALUES (?1, ?2, 0)";
constexpr const char* kPublishShardSql = "UPDATE \"shards\" SET \"published\" = 1 WHERE \"name\" = ?1";
constexpr const char* kListShardsSql =
    "SELECT \"name\", \"file_hash\", \"published\" FROM \"shards\" ORDER BY \"name\"";
constexpr const char* kForgetDoneSql = "DELETE FROM \"done\" WHERE \"shard\" = ?1";
constexpr const char* kForgetShardSql = "DELETE FROM \"shards\" WHERE \"name\" = ?1";
// Pages by the last path seen rather than by an offset, so rows deleted between two pages cannot
// make the next page skip others.
constexpr const char* kDonePageSql =
    "SELECT \"source_path\", \"plain_hash\" FROM \"done\""
    " WHERE \"ok\" = 1 AND \"source_path\" > ?1 ORDER BY \"source_path\" LIMIT ?2";
constexpr const char* kDeleteDoneSql = "DELETE FROM \"done\" WHERE \"source_path\" = ?1";

Error sqlite_error(sqlite3* db) { return Error(sqlite3_errmsg(db)); }
// For use outside Connection::transaction, which adds the "state" context itself. The helpers
// below return bare errors, so that the context is added once, by the outermost caller.
Unexpected<Error> state_error(sqlite3* db) { return unexpected(sqlite_error(db).context("state")); }

// A prepared statement, finalised when dropped.
class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* s) : s_(s) {}
  Statement(Statement&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
  // Swapping hands the old handle to the source, whose destructor finalises it. Assigning a
  // temporary Statement() therefore releases the current statement at once.
  Statement& operator=(Statement&& o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Statement() { sqlite3_finalize(s_); }
  sqlite3_stmt* get() const { return s_; }

 private:
  sqlite3_stmt* s_ = nullptr;
};

// Compiles only the first statement of `sql`; texts with several go through run_script.
Result<Statement> prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
    sqlite3_finalize(s);
    return unexpected(sqlite_error(db));
  }
  return Statement(s);
}

// Runs every statement of `sql` in turn, each prepared and stepped to its end.
Result<void> run_script(sqlite3* db, const char* sql) {
  // Stops at the first failure and leaves the effect of earlier statements in place. After a
  // failed script a transaction it opened may still be open, and the caller has to roll it back.
  const char* rest = sql;
  while (rest != nullptr && *rest != '\0') {
    sqlite3_stmt* s = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, rest, -1, &s, &tail) != SQLITE_OK) {
      sqlite3_finalize(s);
      return unexpected(sqlite_error(db));
    }
    rest = tail;
    if (s == nullptr) continue;  // white space or a comment
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    }
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) return unexpected(sqlite_error(db));
  }
  return {};
}

// Binds a text by position; SQLite copies it.
bool bind_text(sqlite3_stmt* s, int index, std::string_view text) {
  // Passing the length means the view needs no terminating NUL. Parameter positions count from 1,
  // while the columns in column_text count from 0.
  return sqlite3_bind_text64(s, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK;
}

// Steps a statement that yields no row, then resets it for the next use.
Result<void> step_done(sqlite3* db, sqlite3_stmt* s) {
  // The result is kept before the reset. A reset does not remove bound values, so they are cleared
  // separately and cannot leak into the next use. A statement that yields a row counts as failed
  // here.
  const int rc = sqlite3_step(s);
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  if (rc != SQLITE_DONE) return unexpected(sqlite_error(db));
  return {};
}

std::string column_text(sqlite3_stmt* s, int column) {
  // The text is fetched before its length, since fetching may convert the value and the length has
  // to be that of the converted text. It is copied because the pointer ends with the next step or
  // reset. NULL becomes an empty string.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
  const int n = sqlite3_column_bytes(s, column);
  return p == nullptr ? std::string() : std::string(p, static_cast<size_t>(n));
}

// A plain cast of 2^63 or more would turn negative, and SQLite reads a negative LIMIT as no limit
// at all.
int64_t clamp_to_int64(uint64_t v) {
  return v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                        : static_cast<int64_t>(v);
}

}  // namespace

// Owns the database handle and the statements prepared on it. Its methods do not lock: the caller
// must hold `mutex`, which covers the handle and the statements alike.
struct SqliteState::Connection {
  sqlite3* db = nullptr;
  std::mutex mutex;
  // Kept for the connection's life: the per-document lookup and insert, and the page query.
  Statement is_done;
  Statement insert_done;
  Statement done_page;

  ~Connection() {
    // Members are destroyed only after this body, so the statements are released here by hand to
    // have them finalised before the handle closes. Both SQLite calls accept null, which covers a
    // connection that was never fully opened.
    is_done = Statement();
    insert_done = Statement();
    done_page = Statement();
    sqlite3_close_v2(db);
  }

  // BEGIN DEFERRED, `body`, COMMIT; ROLLBACK when anything fails inside the
  // transaction. The first error is returned with the context "state".
  template <class Body>
  Result<void> transaction(Body body) {
    if (auto begun = run_script(db, "BEGIN DEFERRED"); !begun.ok())
      return unexpected(std::move(begun).error().context("state"));
    // The body must neither start another transaction, as SQLite does not nest BEGIN, nor lock the
    // mutex again, as the caller already holds it.
    Result<void> result = body();
    // COMMIT can fail as well, for instance on a full disk, and then takes the same way out as a
    // failed body.
    if (result.ok()) result = run_script(db, "COMMIT");
    if (result.ok()) return result;
    // SQLite ends the transaction on its own after some errors. Autocommit is 0 only while one is
    // still open, so ROLLBACK runs only when there is something to undo; its own result is dropped
    // to keep the first error.
    if (sqlite3_get_autocommit(db) == 0) (void)run_script(db, "ROLLBACK");
    return unexpected(std::move(result).error().context("state"));
  }

  Result<void> insert_done_row(const DoneRecord& row, std::optional<std::string_view> shard) {
    sqlite3_stmt* s = insert_done.get();
    bool bound = bind_text(s, 1, row.source_path) && bind_text(s, 2, row.source_hash) &&
                 bind_text(s, 3, row.plain_hash) && sqlite3_bind_int(s, 4, row.ok ? 1 : 0) == SQLITE_OK;
    bound = bound && (shard ? bind_text(s, 5, *shard) : sqlite3_bind_null(s, 5) == SQLITE_OK);
    // The statement is shared by later calls, so a half-bound row is cleared before returning.
    if (!bound) {
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
      return unexpected(sqlite_error(db));
    }
    return step_done(db, s);
  }

  // One statement with one text parameter, prepared for this use.
  Result<void> run_with_name(const char* sql, std::string_view name) {
    VOSTREL_ASSIGN_OR_RETURN(Statement s, prepare(db, sql));
    if (!bind_text(s.get(), 1, name)) return unexpected(sqlite_error(db));
    return step_done(db, s.get());
  }
};

SqliteState::SqliteState(std::unique_ptr<Connection> connection) : db_(std::move(connection)) {}
SqliteState::~SqliteState() = default;

Result<bool> SqliteState::is_done(std::string_view source_path, std::string_view source_hash) {
  std::lock_guard lock(db_->mutex);
  sqlite3_stmt* s = db_->is_done.get();
  if (!bind_text(s, 1, source_path) || !bind_text(s, 2, source_hash)) {
    sqlite3_reset(s);
    return state_error(db_->db);
  }
  // The path is the primary key, so there is at most one match and a single step decides. The
  // reset also ends the read that the step began.
  const int rc = sqlite3_step(s);
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return state_error(db_->db);
}

// Either all rows are stored or none. If a path occurs twice in `rows`, the later entry stays.
Result<void> SqliteState::record_done(const std::vector<DoneRecord>& rows) {
  std::lock_guard lock(db_->mutex);
  return db_->transaction([&]() -> Result<void> {
    for (const DoneRecord& row : rows) VOSTREL_TRY(db_->insert_done_row(row, std::nullopt));
    return {};
  });
}

// The shard and its documents go in with one commit, so a crash cannot leave documents marked done
// under a shard the store does not know.
Result<void> SqliteState::record_shard(std::string_view name, std::string_view file_hash,
                                       const std::vector<DoneRecord>& rows) {
  std::lock_guard lock(db_->mutex);
  return db_->transaction([&]() -> Result<void> {
    VOSTREL_ASSIGN_OR_RETURN(Statement s, prepare(db_->db, kInsertShardSql));
    if (!bind_text(s.get(), 1, name) || !bind_text(s.get(), 2, file_hash)) return unexpected(sqlite_error(db_->db));
    VOSTREL_TRY(step_done(db_->db, s.get()));
    for (const DoneRecord& row : rows) VOSTREL_TRY(db_->insert_done_row(row, name));
    return {};
  });
}

// A single UPDATE commits by itself and needs no transaction. A name that is not in the table
// changes nothing and still returns success.
Result<void> SqliteState::publish_shard(std::string_view name) {
  std::lock_guard lock(db_->mutex);
  if (auto r = db_->run_with_name(kPublishShardSql, name); !r.ok())
    return unexpected(std::move(r).error().context("state"));
  return {};
}

Result<std::vector<ShardRecord>> SqliteState::list_shards() {
  std::lock_guard lock(db_->mutex);
  // Declared after the lock, so it is finalised while the mutex is still held, on the error paths
  // too.
  auto s = prepare(db_->db, kListShardsSql);
  if (!s.ok()) return unexpected(std::move(s).error().context("state"));
  std::vector<ShardRecord> out;
  int rc;
  while ((rc = sqlite3_step(s->get())) == SQLITE_ROW) {
    out.push_back(ShardRecord{column_text(s->get(), 0), column_text(s->get(), 1),
                              sqlite3_column_int64(s->get(), 2) != 0});
  }
  if (rc != SQLITE_DONE) return state_error(db_->db);
  return out;
}

Result<void> SqliteState::forget_shard(std::string_view name) {
  std::lock_guard lock(db_->mutex);
  // Both deletions commit together. Dropping only the shard would leave its documents counted as
  // done; after this, is_done answers false for them.
  return db_->transaction([&]() -> Result<void> {
    VOSTREL_TRY(db_->run_with_name(kForgetDoneSql, name));
    return db_->run_with_name(kForgetShardSql, name);
  });
}

// With paths a, b, c and a page size of 2, the rounds see a and b, then c, then an empty page that
// ends the loop. Each page's deletions commit separately, so those of earlier pages stay if a
// later one fails. The result adds up the paths `decide` returned.
Result<uint64_t> SqliteState::retain_done(uint64_t page_size, const Decide& decide) {
  std::string cursor;
  uint64_t total = 0;
  for (;;) {
    DonePage page;
    {
      std::lock_guard lock(db_->mutex);
      sqlite3_stmt* s = db_->done_page.get();
      if (!bind_text(s, 1, cursor) || sqlite3_bind_int64(s, 2, clamp_to_int64(page_size)) != SQLITE_OK) {
        sqlite3_reset(s);
        return state_error(db_->db);
      }
      int rc;
      while ((rc = sqlite3_step(s)) == SQLITE_ROW) page.emplace_back(column_text(s, 0), column_text(s, 1));
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
      if (rc != SQLITE_DONE) return state_error(db_->db);
    }
    if (page.empty()) return total;
    // Taken before any deletion. The next query compares with the value only, so it works even if
    // that row is removed.
    cursor = page.back().first;
    // The decision may take long (it may ask a database); other users of the store go on meanwhile.
    VOSTREL_ASSIGN_OR_RETURN(std::vector<std::string> doomed, decide(page));
    {
      std::lock_guard lock(db_->mutex);
      // One transaction per page costs one synced commit instead of one for each path.
      VOSTREL_TRY(db_->transaction([&]() -> Result<void> {
        VOSTREL_ASSIGN_OR_RETURN(Statement del, prepare(db_->db, kDeleteDoneSql));
        for (const std::string& path : doomed) {
          if (!bind_text(del.get(), 1, path)) return unexpected(sqlite_error(db_->db));
          VOSTREL_TRY(step_done(db_->db, del.get()));
        }
        return {};
      }));
    }
    total += doomed.size();
  }
}

Result<uint64_t> SqliteState::count_done() {
  std::lock_guard lock(db_->mutex);
  auto s = prepare(db_->db, kCountDoneSql);
  if (!s.ok()) return unexpected(std::move(s).error().context("state"));
  if (sqlite3_step(s->get()) != SQLITE_ROW) return state_error(db_->db);
  return static_cast<uint64_t>(sqlite3_column_int64(s->get(), 0));
}

Result<std::unique_ptr<SqliteState>> open_state_store(const std::filesystem::path& path,
                                                      std::string_view identity, bool resume) {
  auto conn = std::make_unique<SqliteState::Connection>();
  // On failure SQLite usually still returns a handle that carries the message; it is null only
  // when there was no memory for it. Either way the destructor of `conn` closes it.
  const int opened = sqlite3_open_v2(path.c_str(), &conn->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (opened != SQLITE_OK) {
    if (conn->db == nullptr) return make_error(std::string("state: ") + sqlite3_errstr(opened));
    return state_error(conn->db);
  }
  sqlite3* db = conn->db;
  // A file held by another batch fails at once instead of waiting.
  if (sqlite3_busy_timeout(db, 0) != SQLITE_OK) return state_error(db);
  // Runs outside any transaction, as the journal mode cannot change inside one. Exclusive locking
  // comes first, so that a lock once taken is kept until the connection closes.
  if (auto r = run_script(db, kSetUpSql); !r.ok()) return unexpected(std::move(r).error().context("state"));
  if (auto r = run_script(db, kCreateSql); !r.ok()) {
    // The script may have failed after its BEGIN, which leaves the transaction open. `r` already
    // holds the error, so the rollback does not replace it.
    if (sqlite3_get_autocommit(db) == 0) (void)run_script(db, "ROLLBACK");
    return make_error("state file " + path.string() + " is in use or unreadable: " + r.error().message());
  }

  {
    auto read = prepare(db, kReadIdentitySql);
    if (!read.ok()) return unexpected(std::move(read).error().context("state"));
    const int rc = sqlite3_step(read->get());
    // No identity row means a new file. It is claimed for this identity, and `resume` is not
    // looked at, so resuming with a fresh file simply starts from nothing.
    if (rc == SQLITE_DONE) {
      auto write = prepare(db, kWriteMetaSql);
      if (!write.ok()) return unexpected(std::move(write).error().context("state"));
      if (!bind_text(write->get(), 1, identity)) return state_error(db);
      if (auto w = step_done(db, write->get()); !w.ok()) return unexpected(std::move(w).error().context("state"));
    } else if (rc == SQLITE_ROW) {
      // Checked before `resume`, which cannot override it: records made for other settings would
      // mark documents as done that this run has yet to produce.
      if (column_text(read->get(), 0) != identity) {
        return make_error("state file " + path.string() +
                          " was created for a different input, output or extraction settings; use a new state file");
      }
      auto count = prepare(db, kCountDoneSql);
      if (!count.ok()) return unexpected(std::move(count).error().context("state"));
      if (sqlite3_step(count->get()) != SQLITE_ROW) return state_error(db);
      const int64_t done = sqlite3_column_int64(count->get(), 0);
      // A file with 12 rows is refused without `resume`, so finished work is not continued by
      // accident. With 0 rows it opens either way.
      if (done >= 1 && !resume) {
        return make_error("state file " + path.string() + " already has " + std::to_string(done) +
                          " completed records; pass --resume to continue");
      }
    } else {
      return state_error(db);
    }
  }

  // Preparing needs the tables to exist, so this comes after the schema script. If one fails, the
  // destructor of `conn` releases those already stored.
  for (auto [slot, sql] : {std::pair{&conn->is_done, kIsDoneSql}, std::pair{&conn->insert_done, kInsertDoneSql},
                           std::pair{&conn->done_page, kDonePageSql}}) {
    auto s = prepare(db, sql);
    if (!s.ok()) return unexpected(std::move(s).error().context("state"));
    *slot = std::move(*s);
  }
  return std::make_unique<SqliteState>(std::move(conn));
}

}  // namespace vostrel
