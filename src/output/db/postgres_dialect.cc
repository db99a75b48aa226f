// PostgreSQL through libpq. The URL goes to libpq as it is (its query holds
// libpq's own options, the TLS ones included), except that "sslmode=require"
// is raised to "verify-full" and a verifying mode without "sslrootcert" uses
// the system's certificate bundle.
#include <libpq-fe.h>

#include <array>
#include <cstring>
#include <filesystem>

#include "output/db/db_url.h"
#include "output/db/sql_dialect.h"
#include "output/db/url_label.h"
#include "util/blake3.h"

namespace vostrel::output {
namespace {

// A server that does not answer within this many seconds is taken as down.
constexpr std::string_view kConnectTimeoutSeconds = "10";
constexpr std::string_view kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";
// PostgreSQL's limits: 65535 bind parameters; 1 GiB a field and a message.
constexpr size_t kMaxParams = 65535;
constexpr uint64_t kMaxFieldBytes = 1ull << 30;

std::string trimmed(const char* message) {
  std::string s = message ? message : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// SQLSTATE classes worth another try: connection exceptions (08),
// serialisation failures, deadlocks, an operator's shutdown, too many
// connections, and a unique violation (another writer stored the same path
// between our lookup and our insert; the retry finds its row and keeps it).
bool is_transient_state(const char* state) {
  if (!state) return false;
  return std::strncmp(state, "08", 2) == 0 || std::strcmp(state, "40001") == 0 || std::strcmp(state, "40P01") == 0 ||
         std::strncmp(state, "57P0", 4) == 0 || std::strcmp(state, "53300") == 0 || std::strcmp(state, "23505") == 0;
}

struct ConnectParams {
  std::vector<std::string> keys;
  std::vector<std::string> values;
};

class PostgresConnection final : public SqlConnection {
 public:
  PostgresConnection(std::string url, ConnectParams params) : url_(std::move(url)), params_(std::move(params)) {}
  ~PostgresConnection() override {
    if (conn_) PQfinish(conn_);
  }

  DbResult<void> open() {
    std::vector<const char*> keys;
    std::vector<const char*> values;
    for (size_t i = 0; i < params_.keys.size(); ++i) {
      keys.push_back(params_.keys[i].c_str());
      values.push_back(params_.values[i].c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    if (conn_) PQfinish(conn_);
    conn_ = PQconnectdbParams(keys.data(), values.data(), 1);
    if (!conn_) return db_error("connect " + mask_url_password(url_) + ": out of memory", true);
    if (PQstatus(conn_) != CONNECTION_OK) {
      std::string message = trimmed(PQerrorMessage(conn_));
      PQfinish(conn_);
      conn_ = nullptr;
      // A refused or broken connection may be a server that is restarting.
      return db_error("connect " + mask_url_password(url_) + ": " + hide_url_secrets(message, url_), true);
    }
    return exec("SET client_min_messages = warning");
  }

  DbResult<void> exec(std::string_view sql) override { return run(sql, {}, nullptr); }
  DbResult<void> execute(std::string_view sql, SqlParams params) override { return run(sql, params, nullptr); }
  DbResult<std::vector<SqlRow>> query(std::string_view sql, SqlParams params) override {
    std::vector<SqlRow> rows;
    VOSTREL_TRY(run(sql, params, &rows));
    return rows;
  }
  DbResult<void> reconnect() override { return open(); }

 private:
  DbResult<void> run(std::string_view sql, SqlParams params, std::vector<SqlRow>* rows) {
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) return db_error("postgres: the connection is closed", true);
    std::vector<std::string> numbers;
    numbers.reserve(params.size());
    std::vector<const char*> values(params.size());
    std::vector<int> lengths(params.size());
    std::vector<int> formats(params.size(), 0);
    for (size_t i = 0; i < params.size(); ++i) {
      const DbValue& v = *params[i];
      if (const auto* s = std::get_if<std::string>(&v)) {
        values[i] = s->c_str();
        lengths[i] = static_cast<int>(s->size());
      } else if (const auto* n = std::get_if<int64_t>(&v)) {
        numbers.push_back(std::to_string(*n));
        values[i] = numbers.back().c_str();
      }
    }
    const std::string text(sql);
    PGresult* result = PQexecParams(conn_, text.c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                                    lengths.data(), formats.data(), 0);
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
      const bool transient = PQstatus(conn_) != CONNECTION_OK || is_transient_state(state);
      std::string message = trimmed(result ? PQresultErrorMessage(result) : PQerrorMessage(conn_));
      if (message.empty()) message = trimmed(PQerrorMessage(conn_));
      if (result) PQclear(result);
      return db_error("postgres: " + message, transient);
    }
    if (rows) {
      const int n = PQntuples(result);
      const int columns = PQnfields(result);
      rows->reserve(static_cast<size_t>(n));
      for (int r = 0; r < n; ++r) {
        SqlRow row(static_cast<size_t>(columns));
        for (int c = 0; c < columns; ++c) {
          if (PQgetisnull(result, r, c)) continue;
          row[static_cast<size_t>(c)] =
              std::string(PQgetvalue(result, r, c), static_cast<size_t>(PQgetlength(result, r, c)));
        }
        rows->push_back(std::move(row));
      }
    }
    PQclear(result);
    return {};
  }

  std::string url_;
  ConnectParams params_;
  PGconn* conn_ = nullptr;
};

class PostgresDialect final : public SqlDialect {
 public:
  PostgresDialect(SqlSyntax syntax, std::unique_ptr<SqlConnection> connection)
      : SqlDialect("postgres", syntax, std::move(connection), kMaxFieldBytes) {}

 protected:
  // CREATE TABLE IF NOT EXISTS is not safe against a concurrent create (both
  // insert the row type, one fails on pg_type's unique index), so the runs
  // queue on a transaction-scoped advisory lock. The key depends on the table
  // name only: runs into the same name in other schemas merely wait a moment.
  DbResult<void> lock_preparation(const TableNames& tables) override {
    Blake3Hasher hasher;
    hasher.update(std::string_view("vostrel table preparation\n"));
    hasher.update(tables.documents);
    const std::array<uint8_t, 32> digest = hasher.finalize();
    uint64_t bits = 0;
    std::memcpy(&bits, digest.data(), sizeof bits);
    const DbValue key = static_cast<int64_t>(bits);
    const DbValue* params[] = {&key};
    return connection().execute("SELECT pg_advisory_xact_lock($1::bigint)", params);
  }
};

}  // namespace

DbResult<std::unique_ptr<Dialect>> connect_postgres(std::string_view url) {
  const std::string text(url);
  char* parse_error = nullptr;
  PQconninfoOption* options = PQconninfoParse(text.c_str(), &parse_error);
  if (!options) {
    std::string message = trimmed(parse_error ? parse_error : "out of memory");
    PQfreemem(parse_error);
    return db_error("postgres URL " + mask_url_password(url) + ": " + hide_url_secrets(message, url));
  }
  std::optional<std::string> sslmode;
  bool has_rootcert = false;
  bool has_timeout = false;
  for (PQconninfoOption* o = options; o->keyword; ++o) {
    if (!o->val) continue;
    if (std::strcmp(o->keyword, "sslmode") == 0) sslmode = o->val;
    if (std::strcmp(o->keyword, "sslrootcert") == 0) has_rootcert = true;
    if (std::strcmp(o->keyword, "connect_timeout") == 0) has_timeout = true;
  }
  PQconninfoFree(options);

  // Later keywords override what the expanded URL says.
  ConnectParams params;
  params.keys = {"dbname", "application_name", "client_encoding"};
  params.values = {text, "vostrel", "UTF8"};
  if (!has_timeout) {
    params.keys.emplace_back("connect_timeout");
    params.values.emplace_back(kConnectTimeoutSeconds);
  }
  if (auto raised = postgres_sslmode_override(sslmode)) {
    params.keys.emplace_back("sslmode");
    params.values.push_back(*raised);
    sslmode = *raised;
  }
  const bool verifying = sslmode && (*sslmode == "verify-full" || *sslmode == "verify-ca");
  std::error_code ec;
  if (verifying && !has_rootcert && std::filesystem::exists(kSystemCaBundle, ec)) {
    const char* home = std::getenv("HOME");
    const bool user_root = home && std::filesystem::exists(std::filesystem::path(home) / ".postgresql/root.crt", ec);
    if (!user_root) {
      params.keys.emplace_back("sslrootcert");
      params.values.emplace_back(kSystemCaBundle);
    }
  }

  auto connection = std::make_unique<PostgresConnection>(text, std::move(params));
  VOSTREL_TRY(connection->open());
  SqlSyntax syntax;
  syntax.quote = '"';
  syntax.numbered_placeholders = true;
  syntax.begin = "BEGIN";
  syntax.key_type = "TEXT";
  syntax.tag_type = "TEXT";
  syntax.text_type = "TEXT";
  syntax.integer_type = "BIGINT";
  syntax.columns_query =
      "SELECT column_name::text FROM information_schema.columns WHERE table_schema = current_schema() "
      "AND table_name = $1";
  syntax.max_params = kMaxParams;
  syntax.max_statement_bytes = 64u << 20;
  return std::unique_ptr<Dialect>(std::make_unique<PostgresDialect>(syntax, std::move(connection)));
}

}  // namespace vostrel::output
