/*
 * Sorts database URLs by scheme, splits SQLite and MySQL ones into their parts, and removes
 * passwords from messages. The parsers trust the scheme, so db_kind must have accepted the URL for
 * that kind first. Parts are split on their separators before percent-decoding, so an escaped
 * separator stays data. The secret search splits the URL on its own, without needing a successful
 * parse, and so works for any kind of URL.
 */
#include "output/db/db_url.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "output/db/url_label.h"
#include "util/ascii.h"

namespace vostrel::output {
namespace {

// %XX escapes decoded; none for a broken escape.
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must be present: "%4" is refused, while "%41" gives 4 * 16 + 1 = 65, the letter
    // A. A plus sign is kept as it is.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = ascii_hex_value(s[i + 1]);
    const int lo = ascii_hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace

Result<DbKind> db_kind(std::string_view url) {
  for (std::string_view p : {"sqlite:", "file:"}) {
    if (ascii_istarts_with(url, p)) return DbKind::kSqlite;
  }
  for (std::string_view p : {"postgres://", "postgresql://"}) {
    if (ascii_istarts_with(url, p)) return DbKind::kPostgres;
  }
  for (std::string_view p : {"mysql://", "mariadb://"}) {
    if (ascii_istarts_with(url, p)) return DbKind::kMysql;
  }
  return make_error("unsupported database URL " + mask_url_password(url) +
                    " (use sqlite:PATH, postgres://... or mysql://...)");
}

Result<SqliteTarget> parse_sqlite_url(std::string_view url) {
  SqliteTarget target;
  if (ascii_istarts_with(url, "file:")) {
    // The whole URL is kept, scheme included, and `uri` marks it as such.
    target.path = std::string(url);
    target.uri = true;
    // "file:" alone names no file.
    if (url.size() == 5) return make_error("sqlite URL has no file path");
    return target;
  }
  std::string_view rest = url.substr(7);  // after "sqlite:"
  if (rest.substr(0, 2) == "//") rest.remove_prefix(2);
  if (rest.empty()) return make_error("sqlite URL has no file path");
  target.path = std::string(rest);
  return target;
}

Result<MysqlTarget> parse_mysql_url(std::string_view url) {
  // Errors show this masked form, as the raw URL may hold a password.
  const std::string shown = mask_url_password(url);
  const auto fail = [&](std::string_view what) { return make_error("mysql URL " + shown + ": " + std::string(what)); };
  std::string_view rest = url.substr(url.find("://") + 3);
  MysqlTarget t;

  std::string_view query;
  // The query goes first, because a value such as ssl-ca=/etc/ca.pem has slashes that would
  // otherwise be taken for the start of the path.
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  std::string_view path;
  if (const size_t slash = rest.find('/'); slash != std::string_view::npos) {
    path = rest.substr(slash + 1);
    rest = rest.substr(0, slash);
  }
  // The last @ ends the user part and the first colon in it ends the name: "u:p@s:s@db" gives user
  // "u", password "p@s:s" and host "db".
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = rest.substr(0, at);
    rest = rest.substr(at + 1);
    const size_t colon = userinfo.find(':');
    auto user = percent_decode(userinfo.substr(0, colon));
    if (!user) return fail("bad %-escape in the user name");
    t.user = std::move(*user);
    if (colon != std::string_view::npos) {
      auto password = percent_decode(userinfo.substr(colon + 1));
      if (!password) return fail("bad %-escape in the password");
      t.password = std::move(*password);
    }
  }
  std::string_view host = rest;
  std::string_view port;
  // Brackets keep the colons of an IPv6 address apart from the port: "[::1]:3307" gives host "::1"
  // and port "3307". Without brackets the last colon starts the port.
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return fail("unclosed [ in the host");
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':') return fail("bad host");
      port = host.substr(close + 2);
    }
    host = host.substr(1, close - 1);
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  // An empty host or port leaves the default of MysqlTarget in place, so "db:" is accepted.
  if (!host.empty()) t.host = std::string(host);
  if (!port.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The end check refuses trailing text such as "3306x", and the range check refuses 0 and 70000
    // before the cast to 16 bits could cut them.
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
      return fail("bad port " + std::string(port));
    }
    t.port = static_cast<uint16_t>(value);
  }
  auto database = percent_decode(path);
  if (!database) return fail("bad %-escape in the database name");
  t.database = std::move(*database);

  // Options are applied from left to right, so a repeated one takes its last value. Empty items,
  // as in "a=1&&b=2", are skipped, and an option without "=" has an empty value.
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    const std::string key = ascii_lower(item.substr(0, eq));
    auto value = percent_decode(eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1));
    if (!value) return fail("bad %-escape in option " + key);
    if (key == "ssl-mode" || key == "sslmode" || key == "ssl_mode") {
      const std::string mode = ascii_lower(*value);
      if (mode == "disabled" || mode == "disable") {
        t.tls = MysqlTls::kDisabled;
      } else if (mode == "preferred" || mode == "prefer") {
        t.tls = MysqlTls::kPreferred;
      } else if (mode == "required" || mode == "require" || mode == "verify_ca" || mode == "verify_identity") {
        // All four spellings give the same verified mode; "required" gets no weaker setting of its
        // own.
        t.tls = MysqlTls::kVerified;
      } else {
        return fail("unknown ssl-mode " + *value +
                    " (disabled, preferred, required, verify_ca or verify_identity)");
      }
    } else if (key == "ssl-ca" || key == "sslca") {
      t.ssl_ca = std::move(*value);
    } else if (key == "ssl-capath" || key == "sslcapath") {
      t.ssl_capath = std::move(*value);
    } else if (key == "ssl-cert" || key == "sslcert") {
      t.ssl_cert = std::move(*value);
    } else if (key == "ssl-key" || key == "sslkey") {
      t.ssl_key = std::move(*value);
    } else {
      // An unknown option is an error, so a misspelt TLS setting cannot go unnoticed.
      return fail("unknown option " + key);
    }
  }
  return t;
}

namespace {

bool is_secret_option(std::string_view name) {
  const std::string n = ascii_lower(name);
  return n == "password" || n == "pass" || n == "passwd" || n == "pwd" || n == "sslpassword";
}

std::vector<std::string> url_secrets(std::string_view url) {
  std::vector<std::string> raw;
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  // The user part is looked for only before the first slash, question mark or hash, so an @
  // further on is not taken for its end.
  const size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const std::string_view authority = url.substr(start, end - start);
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    if (const size_t colon = userinfo.find(':'); colon != std::string_view::npos) {
      raw.emplace_back(userinfo.substr(colon + 1));
    }
  }
  if (const size_t q = url.find('?'); q != std::string_view::npos) {
    std::string_view query = url.substr(q + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
      const size_t amp = query.find('&');
      const std::string_view item = query.substr(0, amp);
      query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
      const size_t eq = item.find('=');
      if (eq != std::string_view::npos && is_secret_option(item.substr(0, eq))) raw.emplace_back(item.substr(eq + 1));
    }
  }
  std::vector<std::string> out;
  for (const std::string& r : raw) {
    if (r.empty()) continue;
    out.push_back(r);
    // A message may quote the password as written or decoded, so "p%40ss" also yields "p@ss". A
    // broken escape leaves just the raw form.
    if (auto decoded = percent_decode(r); decoded && !decoded->empty() && *decoded != r) out.push_back(*decoded);
  }
  // Longest first, so that a secret inside another is not replaced halfway.
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // `from` must not be empty, as it would match at every position; url_secrets leaves out empty
  // secrets. The search resumes after the inserted text, so a `from` made of asterisks still ends.
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

}  // namespace

std::string hide_url_secrets(std::string_view message, std::string_view url) {
  std::string out(message);
  for (const std::string& secret : url_secrets(url)) {
    // Short secrets are hidden only between matching quotes: replacing a password "db" everywhere
    // would garble each word that contains it.
    if (secret.size() >= 4) {
      replace_all(out, secret, "****");
    } else {
      for (std::string_view q : {"\"", "'"}) {
        replace_all(out, std::string(q) + secret + std::string(q), std::string(q) + "****" + std::string(q));
      }
    }
  }
  return out;
}

std::optional<std::string> postgres_sslmode_override(std::optional<std::string_view> sslmode) {
  // In libpq, "require" encrypts but does not check the host name, whereas "verify-full" checks
  // both certificate and host name. For other values, or none, there is no override.
  if (sslmode && ascii_lower(*sslmode) == "require") return "verify-full";
  return std::nullopt;
}

}  // namespace vostrel::output
