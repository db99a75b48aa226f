// Untrusted database URLs and table names → kinds, parsed parts, masked
// labels and name checks. Must never crash; a password never survives
// masking or an error message, and an accepted table name is a plain
// identifier.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "output/db/db_url.h"
#include "output/db/table_name.h"
#include "output/db/url_label.h"

namespace {

constexpr std::string_view kSecret = "S3cr3tXYZ";

void check(bool ok) {
  if (!ok) std::abort();
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

void parse(std::string_view url) {
  auto kind = vostrel::output::db_kind(url);
  (void)vostrel::mask_url_password(url);
  if (!kind.ok()) return;
  if (*kind == vostrel::output::DbKind::kSqlite) {
    (void)vostrel::output::parse_sqlite_url(url);
  } else if (*kind == vostrel::output::DbKind::kMysql) {
    auto t = vostrel::output::parse_mysql_url(url);
    if (!t.ok()) (void)t.error().message();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  parse(input);

  // The secret in the user information of a server URL whose tail is the input.
  if (!contains(input, kSecret)) {
    const std::string tail(input.substr(0, input.find_first_of("@")));
    for (std::string_view scheme : {"mysql://", "postgres://"}) {
      const std::string url = std::string(scheme) + "user:" + std::string(kSecret) + "@" + tail;
      check(!contains(vostrel::mask_url_password(url), kSecret));
      check(!contains(vostrel::db_target_label(url, "t", vostrel::DbWriteMode::kAppend), kSecret));
      if (scheme == "mysql://") {
        auto t = vostrel::output::parse_mysql_url(url);
        if (t.ok()) {
          check(t->password == std::string(kSecret));
        } else {
          check(!contains(t.error().message(), kSecret));
        }
      }
    }
  }

  auto name = vostrel::output::check_db_table_name(input);
  if (name.ok()) {
    check(!input.empty() && input.size() <= vostrel::output::kMaxDbTableNameBytes);
    for (char c : input) {
      check((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
    }
  }
  return 0;
}
