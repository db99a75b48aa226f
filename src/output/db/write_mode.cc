#include "output/db/write_mode.h"

#include "util/ascii.h"

namespace vostrel {
namespace {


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
    if (ascii_iequals(name, db_write_mode_name(m))) return m;
  }
  return std::nullopt;
}

}  // namespace vostrel
