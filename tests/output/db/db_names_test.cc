// Table names, database URLs and TLS settings.
#include <gtest/gtest.h>

#include "output/db/db_url.h"
#include "output/db/table_name.h"

namespace vostrel::output {
namespace {

TEST(DbTableName, RuleAndMessagesInOrder) {
  const std::string forty(40, 'a');
  const std::string long_digit = "1" + std::string(40, 'b');
  struct Case {
    std::string name;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"docs", ""},
      {"_x9", ""},
      {"Docs_2", ""},
      {forty, ""},
      {"", "--db-table must not be empty"},
      {forty + "a", "--db-table is too long (at most 40 characters so that " + forty + "a_chunks and its constraint "
                    "and index names fit 63): " + forty + "a"},
      // Length is checked before the characters.
      {long_digit, "--db-table is too long (at most 40 characters so that " + long_digit +
                       "_chunks and its constraint and index names fit 63): " + long_digit},
      {"1docs", "--db-table must start with letter or underscore: 1docs"},
      {"\xC3\xA9t", "--db-table must start with letter or underscore: \xC3\xA9t"},
      {"x;drop", "--db-table contains invalid character ';': x;drop"},
      {"a b", "--db-table contains invalid character ' ': a b"},
      {"a\"b", "--db-table contains invalid character '\"': a\"b"},
      {"a`b", "--db-table contains invalid character '`': a`b"},
      {"a-b", "--db-table contains invalid character '-': a-b"},
      {"tabl\xC3\xA9", "--db-table contains invalid character '\xC3\xA9': tabl\xC3\xA9"},
  };
  for (const Case& c : cases) {
    auto r = check_db_table_name(c.name);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(DbUrl, KindsBySchemeAnyCase) {
  const std::pair<std::string_view, DbKind> cases[] = {
      {"sqlite:a.db", DbKind::kSqlite},          {"sqlite://a.db", DbKind::kSqlite},
      {"file:a.db", DbKind::kSqlite},            {"SQLite:a.db", DbKind::kSqlite},
      {"postgres://h/d", DbKind::kPostgres},     {"postgresql://h/d", DbKind::kPostgres},
      {"POSTGRES://h/d", DbKind::kPostgres},     {"mysql://h/d", DbKind::kMysql},
      {"mariadb://h/d", DbKind::kMysql},         {"MariaDB://h/d", DbKind::kMysql},
  };
  for (const auto& [url, kind] : cases) {
    auto k = db_kind(url);
    ASSERT_TRUE(k.ok()) << url;
    EXPECT_EQ(*k, kind) << url;
  }
  auto bad = db_kind("redis://user:secret@host/0");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(),
            "unsupported database URL redis://user:****@host/0 (use sqlite:PATH, postgres://... or mysql://...)");
  EXPECT_FALSE(db_kind("postgres:/h").ok());
}

TEST(DbUrl, SqlitePaths) {
  const struct {
    std::string_view url;
    std::string path;
    bool uri;
  } cases[] = {
      {"sqlite:out.db", "out.db", false},
      {"sqlite://out.db", "out.db", false},
      {"sqlite:///tmp/a.db", "/tmp/a.db", false},
      {"sqlite:/tmp/a b.db", "/tmp/a b.db", false},
      {"file:x.db?mode=rwc", "file:x.db?mode=rwc", true},
  };
  for (const auto& c : cases) {
    auto t = parse_sqlite_url(c.url);
    ASSERT_TRUE(t.ok()) << c.url;
    EXPECT_EQ(t->path, c.path);
    EXPECT_EQ(t->uri, c.uri);
  }
  for (std::string_view bad : {"sqlite:", "sqlite://", "file:"}) {
    auto t = parse_sqlite_url(bad);
    ASSERT_FALSE(t.ok()) << bad;
    EXPECT_EQ(t.error().message(), "sqlite URL has no file path");
  }
}

TEST(DbUrl, MysqlParts) {
  auto t = parse_mysql_url("mysql://u%2Bx:p%40ss:w@db.example:3307/my%20db?ssl-mode=REQUIRED&ssl-ca=/ca.pem");
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_EQ(t->user, "u+x");
  EXPECT_EQ(t->password, "p@ss:w");
  EXPECT_EQ(t->host, "db.example");
  EXPECT_EQ(t->port, 3307);
  EXPECT_EQ(t->database, "my db");
  // Asked-for TLS is always verified.
  EXPECT_EQ(t->tls, MysqlTls::kVerified);
  EXPECT_EQ(t->ssl_ca, "/ca.pem");

  auto plain = parse_mysql_url("mariadb://dbhost/docs");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->host, "dbhost");
  EXPECT_EQ(plain->port, 3306);
  EXPECT_EQ(plain->user, "");
  EXPECT_FALSE(plain->password.has_value());
  EXPECT_EQ(plain->tls, MysqlTls::kPreferred);

  auto v6 = parse_mysql_url("mysql://[::1]:3310/d?sslmode=disabled");
  ASSERT_TRUE(v6.ok());
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->port, 3310);
  EXPECT_EQ(v6->tls, MysqlTls::kDisabled);

  for (std::string_view mode : {"verify_ca", "VERIFY_IDENTITY", "required"}) {
    auto m = parse_mysql_url("mysql://h/d?ssl-mode=" + std::string(mode));
    ASSERT_TRUE(m.ok()) << mode;
    EXPECT_EQ(m->tls, MysqlTls::kVerified) << mode;
  }
}

TEST(DbUrl, MysqlErrorsNeverShowThePassword) {
  const struct {
    std::string_view url;
    std::string_view error;
  } cases[] = {
      {"mysql://u:secret@h:99999/d", "mysql URL mysql://u:****@h:99999/d: bad port 99999"},
      {"mysql://u:secret@h:x/d", "mysql URL mysql://u:****@h:x/d: bad port x"},
      {"mysql://u:secret@h/d?ssl-mode=bogus",
       "mysql URL mysql://u:****@h/d?ssl-mode=bogus: unknown ssl-mode bogus (disabled, preferred, required, "
       "verify_ca or verify_identity)"},
      {"mysql://u:secret@h/d?ssl=true", "mysql URL mysql://u:****@h/d?ssl=true: unknown option ssl"},
      {"mysql://u:se%zzcret@h/d", "mysql URL mysql://u:****@h/d: bad %-escape in the password"},
      {"mysql://u:secret@[::1/d", "mysql URL mysql://u:****@[::1/d: unclosed [ in the host"},
  };
  for (const auto& c : cases) {
    auto t = parse_mysql_url(c.url);
    ASSERT_FALSE(t.ok()) << c.url;
    EXPECT_EQ(t.error().message(), c.error);
    EXPECT_EQ(t.error().message().find("secret"), std::string::npos);
  }
}

TEST(DbUrl, SecretsQuotedByClientLibrariesAreHidden) {
  const struct {
    std::string_view message;
    std::string_view url;
    std::string_view shown;
  } cases[] = {
      {"invalid percent-encoded token: \"se%zzcret\"", "postgres://u:se%zzcret@h/d",
       "invalid percent-encoded token: \"****\""},
      {"bad p@ss and p%40ss", "postgres://u:p%40ss@h/d", "bad **** and ****"},
      {"token \"hunter22\"", "postgres://h/d?sslmode=require&password=hunter22", "token \"****\""},
      {"key \"k3y!\" refused", "postgres://h/d?SSLPassword=k3y!", "key \"****\" refused"},
      // Short secrets only where quoted.
      {"a \"ab\" at 'ab' abc", "mysql://u:ab@h/d", "a \"****\" at '****' abc"},
      {"nothing to hide", "postgres://u@h/d", "nothing to hide"},
      {"user u", "sqlite:x.db", "user u"},
  };
  for (const auto& c : cases) EXPECT_EQ(hide_url_secrets(c.message, c.url), c.shown) << c.url;
}

TEST(DbUrl, PostgresRequireBecomesVerifyFull) {
  EXPECT_EQ(postgres_sslmode_override("require"), "verify-full");
  EXPECT_EQ(postgres_sslmode_override("REQUIRE"), "verify-full");
  for (std::string_view kept : {"disable", "allow", "prefer", "verify-ca", "verify-full"}) {
    EXPECT_FALSE(postgres_sslmode_override(kept).has_value()) << kept;
  }
  EXPECT_FALSE(postgres_sslmode_override(std::nullopt).has_value());
}

}  // namespace
}  // namespace vostrel::output
