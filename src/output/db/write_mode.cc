#include "output/db/write_mode.h"

namespace vostrel {
namespace {

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string_view db_write_mode_name(DbWriteMode mode) {
  switch (mode) {
    case DbWriteMode::kReplace: return "replace";
    case DbWriteMode::kAppend: return "append";
    case DbWriteMode::kUpsert: return "upsert";
  }
  return "append";
}

std::optional<DbWriteMode> parse_db_write_mode(std::string_view name) {
  for (DbWriteMode m : kDbWriteModes) {
    if (name == db_write_mode_name(m)) return m;
  }
  return std::nullopt;
}

std::optional<DbWriteMode> parse_db_write_mode_ignore_case(std::string_view name) {
  for (DbWriteMode m : kDbWriteModes) {
    if (equals_ignore_ascii_case(name, db_write_mode_name(m))) return m;
  }
  return std::nullopt;
}

}  // namespace vostrel
