#pragma once
// How database output treats an existing table.

#include <array>
#include <optional>
#include <string_view>

namespace vostrel {

// Fixed order (ordinals 0, 1, 2): the order in which names are matched,
// listed as possible values and compared.
enum class DbWriteMode { kReplace = 0, kAppend = 1, kUpsert = 2 };

inline constexpr std::array<DbWriteMode, 3> kDbWriteModes = {DbWriteMode::kReplace, DbWriteMode::kAppend,
                                                             DbWriteMode::kUpsert};

// "replace", "append", "upsert".
std::string_view db_write_mode_name(DbWriteMode mode);
// Exact, case-sensitive match; none for any other text.
std::optional<DbWriteMode> parse_db_write_mode(std::string_view name);
// The same names with ASCII case ignored (the settings file's rule).
std::optional<DbWriteMode> parse_db_write_mode_ignore_case(std::string_view name);

}  // namespace vostrel
