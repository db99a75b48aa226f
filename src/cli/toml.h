#pragma once
// A TOML 1.1 reader for the settings file. It reads the whole syntax (so a
// valid file with constructs the settings do not use fails where the
// settings mapping says, not as a syntax error) and keeps the byte offset of
// every key and value. Integers are kept as sign and 64-bit magnitude, so
// the whole unsigned 64-bit range reads back exactly.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vostrel::toml {

// Nested arrays and inline tables deeper than this are refused, so the
// recursive value reader cannot exhaust the stack; settings never nest.
inline constexpr int kMaxNesting = 128;

struct ParseError {
  uint64_t offset = 0;  // from the start of the text, where the fault was found
  std::string reason;   // for tests and debugging; never shown to users
};

enum class Kind { kString, kInteger, kFloat, kBoolean, kDateTime, kArray, kTable };

struct Table;

struct Value {
  Kind kind = Kind::kString;
  uint64_t offset = 0;  // where the value begins (for a header table: its name)
  std::string string;
  bool negative = false;   // kInteger: sign ("-0" is not negative)
  uint64_t magnitude = 0;  // kInteger
  bool boolean = false;
  std::vector<Value> array;
  bool array_of_tables = false;  // made by [[header]]; may be extended
  std::unique_ptr<Table> table;
};

struct Entry {
  std::string key;
  uint64_t key_offset = 0;  // where the key (its first dotted part) begins
  Value value;
};

struct Table {
  enum class Origin { kImplicit, kHeader, kDotted, kInline, kRoot };
  Origin origin = Origin::kRoot;
  std::vector<Entry> entries;  // in order of first appearance

  Entry* find(std::string_view key);
  const Entry* find(std::string_view key) const;
};

// Parses a whole document (valid UTF-8 expected; a leading byte-order mark
// is skipped). Fails at the first fault with its offset: syntax errors,
// invalid escapes, dates and numbers, duplicate keys and redefined tables.
Result<Table, ParseError> parse(std::string_view text);

}  // namespace vostrel::toml
