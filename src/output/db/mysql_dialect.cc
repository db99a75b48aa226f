// MySQL and MariaDB through MariaDB Connector/C, with server-side prepared
// statements for every statement that carries values.
#include <errmsg.h>
#include <mysql.h>

#include <cstring>
#include <memory>

#include "output/db/db_url.h"
#include "output/db/sql_dialect.h"
#include "output/db/url_label.h"
#include "util/blake3.h"

namespace vostrel::output {
namespace {

// A server that does not answer within these many seconds is taken as down;
// reads and writes get longer, since one batch statement may be large.
constexpr unsigned kConnectTimeoutSeconds = 10;
constexpr unsigned kReadWriteTimeoutSeconds = 300;
// Another run's table preparation takes well under a second; a minute
// allows for a server under load before this run gives up.
constexpr int64_t kPreparationLockSeconds = 60;
// The protocol's limit on placeholders in one prepared statement.
constexpr size_t kMaxParams = 65535;
// Room for the statement's own text and the packet headers within max_allowed_packet.
constexpr uint64_t kPacketReserve = 64u << 10;

// A false answer is final: an unlisted code gives an error with `transient` unset, so a syntax
// error or a refused login is not marked as worth another try.
bool is_transient_code(unsigned code) {
  switch (code) {
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case 1062:  // duplicate key: another writer stored the path after our lookup; the retry keeps its row
    case 1053:  // server shutdown in progress
    case 1205:  // lock wait timeout
    case 1213:  // deadlock
    case 1927:  // connection killed
    case 2055:  // lost connection at a stage
    case 4031:  // disconnected for inactivity
      return true;
    default:
      return false;
  }
}

// Closing a statement also frees its buffered result. Every Stmt is local to one call of the
// connection, so none outlives the session it belongs to.
struct StmtCloser {
  void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
using Stmt = std::unique_ptr<MYSQL_STMT, StmtCloser>;

// One session of the client library. A null `mysql_` means closed, the state before open() and
// after a failed connect; exec and run() then answer with a transient error instead of touching
// the handle.
class MysqlConnection final : public SqlConnection {
 public:
  MysqlConnection(std::string url, MysqlTarget target) : url_(std::move(url)), target_(std::move(target)) {}
  ~MysqlConnection() override { close(); }

  // Serves both the first connect and reconnect(): the old session is closed first, and everything
  // set here is set anew, since options and session variables end with the handle. The options
  // must come between mysql_init and mysql_real_connect, because they shape the handshake.
  DbResult<void> open() {
    close();
    mysql_ = mysql_init(nullptr);
    if (!mysql_) return db_error("connect " + mask_url_password(url_) + ": out of memory", true);
    const unsigned connect_timeout = kConnectTimeoutSeconds;
    const unsigned io_timeout = kReadWriteTimeoutSeconds;
    mysql_optionsv(mysql_, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
    mysql_optionsv(mysql_, MYSQL_OPT_READ_TIMEOUT, &io_timeout);
    mysql_optionsv(mysql_, MYSQL_OPT_WRITE_TIMEOUT, &io_timeout);
    mysql_optionsv(mysql_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // Only this mode passes on the CA, certificate and key settings; kPreferred enters neither
    // branch and keeps the library's defaults. An unset path goes in as null, which leaves that
    // setting alone.
    if (target_.tls == MysqlTls::kVerified) {
      const my_bool on = 1;
      mysql_optionsv(mysql_, MYSQL_OPT_SSL_ENFORCE, &on);
      mysql_optionsv(mysql_, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
      mysql_ssl_set(mysql_, target_.ssl_key ? target_.ssl_key->c_str() : nullptr,
                    target_.ssl_cert ? target_.ssl_cert->c_str() : nullptr,
                    target_.ssl_ca ? target_.ssl_ca->c_str() : nullptr,
                    target_.ssl_capath ? target_.ssl_capath->c_str() : nullptr, nullptr);
    } else if (target_.tls == MysqlTls::kDisabled) {
      const my_bool off = 0;
      mysql_optionsv(mysql_, MYSQL_OPT_SSL_ENFORCE, &off);
    }
    if (!mysql_real_connect(mysql_, target_.host.c_str(), target_.user.empty() ? nullptr : target_.user.c_str(),
                            target_.password ? target_.password->c_str() : nullptr, target_.database.c_str(),
                            target_.port, nullptr, 0)) {
      // Code and text are read before close(), since both live in the handle that close() frees.
      const unsigned code = mysql_errno(mysql_);
      std::string message = mysql_error(mysql_);
      close();
      return db_error("connect " + mask_url_password(url_) + ": " + hide_url_secrets(message, url_),
                      is_transient_code(code) || code == CR_CONN_HOST_ERROR || code == CR_CONNECTION_ERROR);
    }
    // In strict mode a value that does not fit its column fails the statement; otherwise the
    // server could cut it short and report just a warning. The mode is appended so that the
    // server's other modes stay in force.
    VOSTREL_TRY(exec("SET SESSION sql_mode = CONCAT(@@sql_mode, ',STRICT_ALL_TABLES')"));
    return {};
  }

  // max_allowed_packet of the session, or 0 when it cannot be read.
  uint64_t max_packet() {
    // Fetched as text like every other column, for example "16777216", and parsed below. Any
    // failure becomes 0, which connect_mysql turns into its smallest statement size.
    auto rows = query("SELECT @@max_allowed_packet", {});
    if (!rows.ok() || rows->empty() || rows->front().empty() || !rows->front()[0]) return 0;
    return std::strtoull(rows->front()[0]->c_str(), nullptr, 10);
  }

  // Sends the text directly, without preparing it, so it suits only statements that carry no
  // values. A result set left unread would make the next command fail as out of sync.
  DbResult<void> exec(std::string_view sql) override {
    if (!mysql_) return db_error("mysql: the connection is closed", true);
    if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) return failure();
    // DDL and transaction control return no rows; drain anything that came.
    if (MYSQL_RES* res = mysql_store_result(mysql_)) mysql_free_result(res);
    return {};
  }

  DbResult<void> execute(std::string_view sql, SqlParams params) override {
    VOSTREL_ASSIGN_OR_RETURN(Stmt stmt, run(sql, params));
    return {};
  }

  // Rows are read in two steps: the fetch runs with zero-length buffers and reports just each
  // column's length and NULL flag, then each value is fetched into a string of exactly that size.
  // No column needs a guessed maximum, even for LONGTEXT.
  DbResult<std::vector<SqlRow>> query(std::string_view sql, SqlParams params) override {
    VOSTREL_ASSIGN_OR_RETURN(Stmt stmt, run(sql, params));
    MYSQL_STMT* st = stmt.get();
    std::vector<SqlRow> rows;
    MYSQL_RES* meta = mysql_stmt_result_metadata(st);
    // A statement that yields no result set has no metadata; that counts as zero rows, not as an
    // error.
    if (!meta) return rows;
    const unsigned columns = mysql_num_fields(meta);
    mysql_free_result(meta);
    // Buffers the whole result on the client, which frees the connection for other commands while
    // the rows are read.
    if (mysql_stmt_store_result(st) != 0) return stmt_failure(st);
    std::vector<MYSQL_BIND> binds(columns);
    std::vector<unsigned long> lengths(columns);
    std::vector<my_bool> nulls(columns);
    for (unsigned c = 0; c < columns; ++c) {
      std::memset(&binds[c], 0, sizeof(MYSQL_BIND));
      // Asking for a string makes the library convert other types, so a BIGINT 42 arrives as "42".
      binds[c].buffer_type = MYSQL_TYPE_STRING;
      // The library keeps these addresses and writes through them on each fetch, so `lengths` and
      // `nulls` must not be resized after the bind.
      binds[c].length = &lengths[c];
      binds[c].is_null = &nulls[c];
    }
    if (mysql_stmt_bind_result(st, binds.data()) != 0) return stmt_failure(st);
    for (;;) {
      const int rc = mysql_stmt_fetch(st);
      if (rc == MYSQL_NO_DATA) break;
      // Only 1 is an error. A truncation code is expected for any non-empty value, as the bound
      // buffers have no room, and falls through to the column fetch.
      if (rc == 1) return stmt_failure(st);
      SqlRow row(columns);
      for (unsigned c = 0; c < columns; ++c) {
        // NULL leaves the slot without a value, while an empty text is stored as "", so callers
        // can tell the two apart.
        if (nulls[c]) continue;
        std::string value(lengths[c], '\0');
        if (lengths[c] > 0) {
          MYSQL_BIND one;
          std::memset(&one, 0, sizeof one);
          one.buffer_type = MYSQL_TYPE_STRING;
          one.buffer = value.data();
          one.buffer_length = lengths[c];
          if (mysql_stmt_fetch_column(st, &one, c, 0) != 0) return stmt_failure(st);
        }
        row[c] = std::move(value);
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  DbResult<void> reconnect() override { return open(); }

 private:
  Unexpected<DbError> failure() {
    return db_error(std::string("mysql: ") + mysql_error(mysql_), is_transient_code(mysql_errno(mysql_)));
  }
  // Errors of prepared statements are kept on the statement handle, hence the separate reader
  // beside failure().
  Unexpected<DbError> stmt_failure(MYSQL_STMT* st) {
    return db_error(std::string("mysql: ") + mysql_stmt_error(st), is_transient_code(mysql_stmt_errno(st)));
  }

  // Prepares, binds and executes in one go; on an early return the Stmt closes itself. The binds
  // point straight into the caller's values without copying, so these must live until execute
  // returns, and the returned statement is only for reading results, not for executing again.
  DbResult<Stmt> run(std::string_view sql, SqlParams params) {
    if (!mysql_) return db_error("mysql: the connection is closed", true);
    Stmt stmt(mysql_stmt_init(mysql_));
    if (!stmt) return failure();
    MYSQL_STMT* st = stmt.get();
    if (mysql_stmt_prepare(st, sql.data(), sql.size()) != 0) return stmt_failure(st);
    std::vector<MYSQL_BIND> binds(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      MYSQL_BIND& b = binds[i];
      std::memset(&b, 0, sizeof b);
      const DbValue& v = *params[i];
      if (const auto* s = std::get_if<std::string>(&v)) {
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = const_cast<char*>(s->data());
        // With no separate length pointer the library takes the size from here, so texts may hold
        // NUL bytes.
        b.buffer_length = s->size();
      } else if (const auto* n = std::get_if<int64_t>(&v)) {
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = const_cast<int64_t*>(n);
      } else {
        b.buffer_type = MYSQL_TYPE_NULL;
      }
    }
    if (!binds.empty() && mysql_stmt_bind_param(st, binds.data()) != 0) return stmt_failure(st);
    if (mysql_stmt_execute(st) != 0) return stmt_failure(st);
    return stmt;
  }

  // Resetting the pointer makes repeated calls harmless: a failed open() closes, and the
  // destructor closes again.
  void close() {
    if (mysql_) mysql_close(mysql_);
    mysql_ = nullptr;
  }

  std::string url_;
  MysqlTarget target_;
  MYSQL* mysql_ = nullptr;
};

class MysqlDialect final : public SqlDialect {
 public:
  MysqlDialect(SqlSyntax syntax, std::unique_ptr<SqlConnection> connection, uint64_t max_row_bytes,
               std::string database)
      : SqlDialect("mysql", syntax, std::move(connection), max_row_bytes), database_(std::move(database)) {}

 protected:
  // DDL commits at once here, so the check and the create of concurrent runs
  // are kept apart by a named lock of the session (freed with the connection
  // should the run die). Lock names are server-wide and at most 64
  // characters: the name is a digest of the database and the table.
  DbResult<void> lock_preparation(const TableNames& tables) override {
    const DbValue name = lock_name(tables);
    const DbValue seconds = int64_t{kPreparationLockSeconds};
    const DbValue* params[] = {&name, &seconds};
    // GET_LOCK waits up to the given seconds and yields 1 when the lock is taken, 0 on timeout and
    // NULL on an error. Anything but "1" is reported as transient, so the caller may try again.
    VOSTREL_ASSIGN_OR_RETURN(const std::vector<SqlRow> rows, connection().query("SELECT GET_LOCK(?, ?)", params));
    if (!rows.empty() && !rows.front().empty() && rows.front()[0] == "1") return {};
    return db_error("mysql: another run kept preparing table '" + tables.documents + "' for more than " +
                        std::to_string(kPreparationLockSeconds) + " seconds",
                    true);
  }
  // The result is dropped because nothing depends on it: a lock that could not be released ends
  // with the session.
  void unlock_preparation(const TableNames& tables) override {
    const DbValue name = lock_name(tables);
    const DbValue* params[] = {&name};
    (void)connection().query("SELECT RELEASE_LOCK(?)", params);
  }

 private:
  std::string lock_name(const TableNames& tables) const {
    // 8 characters of prefix and 32 hex digits make 40, within the limit of 64. The newline keeps
    // the pairs "a" + "bc" and "ab" + "c" from giving the same digest input.
    return "vostrel:" + blake3_hex(database_ + "\n" + tables.documents).substr(0, 32);
  }

  std::string database_;
};

}  // namespace

DbResult<std::unique_ptr<Dialect>> connect_mysql(std::string_view url) {
  auto target = parse_mysql_url(url);
  if (!target.ok()) return db_error(target.error().message());
  // Without a database DATABASE() would be NULL, and the columns query below would match no table.
  if (target->database.empty()) {
    return db_error("mysql URL " + mask_url_password(url) + " names no database (mysql://user@host/DATABASE)");
  }
  // Copied out first, because the next statement moves the whole target into the connection.
  std::string database = target->database;
  auto connection = std::make_unique<MysqlConnection>(std::string(url), std::move(target).value());
  VOSTREL_TRY(connection->open());
  const uint64_t packet = connection->max_packet();
  // A 16 MiB packet (16777216) leaves 16711680 bytes for a statement. A packet of 131072 or less,
  // or an unreadable one (0), gives 65536, which also keeps the subtraction from wrapping below
  // zero.
  const uint64_t statement_bytes = packet > 2 * kPacketReserve ? packet - kPacketReserve : kPacketReserve;
  SqlSyntax syntax;
  syntax.quote = '`';
  syntax.transactional_ddl = false;
  syntax.begin = "START TRANSACTION";
  // A key needs a bounded type, as MySQL cannot index a whole LONGTEXT. A BLAKE3 digest in hex is
  // exactly 64 ASCII characters, at one byte each.
  syntax.key_type = "VARCHAR(64) CHARACTER SET ascii COLLATE ascii_bin";
  syntax.tag_type = "VARCHAR(16) CHARACTER SET ascii COLLATE ascii_bin";
  syntax.text_type = "LONGTEXT";
  syntax.integer_type = "BIGINT";
  // InnoDB is required for write_batch to roll back; an engine without transactions would keep
  // half a batch. The binary collation keeps texts that differ only in case or accent distinct.
  syntax.table_suffix = " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin";
  syntax.columns_query =
      "SELECT column_name FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = ?";
  syntax.max_params = kMaxParams;
  syntax.max_statement_bytes = statement_bytes;
  // The statement limit doubles as the largest row, since a row has to fit into a single
  // statement.
  return std::unique_ptr<Dialect>(
      std::make_unique<MysqlDialect>(syntax, std::move(connection), statement_bytes, std::move(database)));
}

}  // namespace vostrel::output
