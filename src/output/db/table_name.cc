#include "output/db/table_name.h"

namespace vostrel::output {
namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Result<void> check_db_table_name(std::string_view name) {
  const std::string shown(name);
  if (name.empty()) return make_error("--db-table must not be empty");
  if (name.size() > kMaxDbTableNameBytes) {
    const std::string limit = std::to_string(kMaxDbTableNameBytes);
    return make_error("--db-table is too long (at most " + limit + " characters so that " + shown +
                      "_chunks and its constraint and index names fit 63): " + shown);
  }
  if (!is_ascii_letter(name[0]) && name[0] != '_') {
    return make_error("--db-table must start with letter or underscore: " + shown);
  }
  for (size_t i = 1; i < name.size(); ++i) {
    const char c = name[i];
    if (is_ascii_letter(c) || is_ascii_digit(c) || c == '_') continue;
    // A byte of a multi-byte character is shown as the whole character.
    size_t end = i + 1;
    if (static_cast<unsigned char>(c) >= 0x80) {
      while (end < name.size() && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) ++end;
    }
    return make_error("--db-table contains invalid character '" + std::string(name.substr(i, end - i)) + "': " + shown);
  }
  return {};
}

std::string chunks_table_name(std::string_view table) { return std::string(table) + "_chunks"; }

}  // namespace vostrel::output
