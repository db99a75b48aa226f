#pragma once
// The rule for --db-table: the name becomes part of SQL text (quoted as an
// identifier as well), and "{name}_chunks" with its constraint names must fit
// the 63-byte identifier limit of PostgreSQL.

#include <cstddef>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vostrel::output {

// 40 bytes leaves room for "_chunks" and the longest suffix of a constraint
// name ("_chunks_pkey") within PostgreSQL's 63.
inline constexpr size_t kMaxDbTableNameBytes = 40;

// Fails with the first message that applies: "--db-table must not be empty";
// "--db-table is too long (at most 40 characters so that {name}_chunks and
// its constraint and index names fit 63): {name}"; "--db-table must start
// with letter or underscore: {name}"; "--db-table contains invalid character
// '{c}': {name}". A name that passes holds only [A-Za-z0-9_] and starts with
// a letter or "_".
Result<void> check_db_table_name(std::string_view name);

// The chunks table of `table`: "{table}_chunks".
std::string chunks_table_name(std::string_view table);

}  // namespace vostrel::output
