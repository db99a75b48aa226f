#pragma once
// Database URLs: which database a URL names and, for SQLite and MySQL, what
// it says. PostgreSQL URLs go to libpq as they are, apart from the TLS rule
// below.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vostrel::output {

enum class DbKind : uint8_t { kSqlite, kPostgres, kMysql };

// By scheme, ASCII case ignored: "sqlite:", "sqlite://", "file:" → SQLite;
// "postgres://", "postgresql://" → PostgreSQL; "mysql://", "mariadb://" →
// MySQL. Anything else fails with "unsupported database URL {masked url}
// (use sqlite:PATH, postgres://... or mysql://...)".
Result<DbKind> db_kind(std::string_view url);

struct SqliteTarget {
  std::string path;  // a file name, or a SQLite "file:" URI when `uri`
  bool uri = false;
};
// "sqlite://PATH" and "sqlite:PATH" name the file PATH as written (so
// "sqlite:///tmp/a.db" is "/tmp/a.db"); "file:..." is passed on as a SQLite
// URI. An empty path fails with "sqlite URL has no file path".
Result<SqliteTarget> parse_sqlite_url(std::string_view url);

enum class MysqlTls : uint8_t { kDisabled, kPreferred, kVerified };

struct MysqlTarget {
  std::string host = "localhost";
  uint16_t port = 3306;
  std::string user;
  std::optional<std::string> password;
  std::string database;
  MysqlTls tls = MysqlTls::kPreferred;
  std::optional<std::string> ssl_ca;
  std::optional<std::string> ssl_capath;
  std::optional<std::string> ssl_cert;
  std::optional<std::string> ssl_key;
};
// "mysql://[user[:password]@]host[:port][/database][?options]" (also
// "mariadb://"), with %XX escapes decoded in the user, password and
// database. Options: "ssl-mode" (disabled, preferred, required, verify_ca,
// verify_identity; any case; "sslmode" also), "ssl-ca", "ssl-capath",
// "ssl-cert", "ssl-key". "required" verifies the server's certificate and
// name just as "verify_identity" does: TLS that is asked for is never
// accepted from an unverified peer. An unknown option, a bad port or a bad
// escape fails, with the password never shown.
Result<MysqlTarget> parse_mysql_url(std::string_view url);

// `message` with the passwords of `url` (the user information's and those of
// password-like query options, as written and %-decoded) shown as "****":
// client libraries may quote a token of the URL in their errors. Secrets of
// fewer than 4 bytes are replaced only where quoted, so that short ones do
// not garble the text.
std::string hide_url_secrets(std::string_view message, std::string_view url);

// The libpq "sslmode" to use instead of the URL's own, if any: "require"
// (encryption without a certificate check in libpq) becomes "verify-full".
std::optional<std::string> postgres_sslmode_override(std::optional<std::string_view> sslmode);

}  // namespace vostrel::output
