#pragma once
// The value conversions of the command line. Each returns the converted
// value or the reason for refusing it (see Converter).

#include <cstdint>
#include <string_view>

#include "cli/arg_parser.h"
#include "util/result.h"

namespace vostrel::cli {

// Decimal digits with one optional leading "+", 0 to 2^64 - 1. Refuses signs
// other than one "+", blanks, fractions, prefixes, suffixes and the empty
// text with the usual integer-parsing reasons ("cannot parse integer from
// empty string", "invalid digit found in string", "number too large to fit in
// target type").
Result<uint64_t> parse_unsigned(std::string_view text);

// Any non-empty bytes, unchanged.
Result<Value> convert_path(std::string_view raw);
// Valid UTF-8, the empty text included.
Result<Value> convert_text(std::string_view raw);
Result<Value> convert_unsigned(std::string_view raw);
// Exactly "true" or "false".
Result<Value> convert_bool(std::string_view raw);
// Pieces split at every ","; each converted as unsigned (an empty piece is refused).
Result<Value> convert_unsigned_list(std::string_view raw);
// An unsigned number that is at most `max` ("must be at most {max}").
Converter unsigned_at_most(uint64_t max);
// One of `names`, exactly (case-sensitive) or with ASCII case ignored; the
// value is the text as written.
Converter one_of(std::vector<std::string> names, bool ignore_case);

}  // namespace vostrel::cli
