/*
 * Turns raw option text into the Value variant that the parser stores. The single, bounded and
 * list conversions of numbers go through parse_unsigned, so they accept the same digits and give
 * the same reasons for a bad one. unsigned_at_most and one_of build converters that own their
 * limit or names. An empty error text leaves the explanation to the list of possible values.
 */
#include "cli/arg_values.h"

#include "util/ascii.h"
#include "util/utf8.h"

namespace vostrel::cli {

Result<uint64_t> parse_unsigned(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) {
    // A lone "+" also arrives here, but since `text` is not empty it is reported as an invalid
    // digit.
    return make_error(text.empty() ? "cannot parse integer from empty string" : "invalid digit found in string");
  }
  uint64_t value = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return make_error("invalid digit found in string");
    const auto d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so the sum cannot wrap: after 1844674407370955161 a final 5
    // passes and a final 6 does not. Overflow is only noted, because a bad character further on
    // must still win as "invalid digit".
    if (value > (UINT64_MAX - d) / 10) overflow = true;
    if (!overflow) value = value * 10 + d;
  }
  if (overflow) return make_error("number too large to fit in target type");
  return value;
}

Result<Value> convert_path(std::string_view raw) {
  if (raw.empty()) return make_error("a path must not be empty");
  return Value(std::string(raw));
}

Result<Value> convert_text(std::string_view raw) {
  if (!utf8::is_valid(raw)) return make_error("invalid UTF-8");
  return Value(std::string(raw));
}

Result<Value> convert_unsigned(std::string_view raw) {
  VOSTREL_ASSIGN_OR_RETURN(const uint64_t value, parse_unsigned(raw));
  return Value(value);
}

Result<Value> convert_bool(std::string_view raw) {
  if (raw == "true") return Value(true);
  if (raw == "false") return Value(false);
  return make_error("");
}

Result<Value> convert_unsigned_list(std::string_view raw) {
  std::vector<uint64_t> out;
  size_t start = 0;
  // `<=` gives a trailing comma its own empty piece, which parse_unsigned refuses. For "3,5" start
  // goes 0, 2, 4 and stops, as 4 exceeds the size 3.
  while (start <= raw.size()) {
    const size_t comma = std::min(raw.find(',', start), raw.size());
    VOSTREL_ASSIGN_OR_RETURN(const uint64_t n, parse_unsigned(raw.substr(start, comma - start)));
    out.push_back(n);
    start = comma + 1;
  }
  return Value(std::move(out));
}

Converter unsigned_at_most(uint64_t max) {
  return [max](std::string_view raw) -> Result<Value> {
    if (!utf8::is_valid(raw)) return make_error("invalid UTF-8");
    VOSTREL_ASSIGN_OR_RETURN(const uint64_t value, parse_unsigned(raw));
    if (value > max) return make_error("must be at most " + std::to_string(max));
    return Value(value);
  };
}

Converter one_of(std::vector<std::string> names, bool ignore_case) {
  return [names = std::move(names), ignore_case](std::string_view raw) -> Result<Value> {
    for (const std::string& name : names) {
      // Equal sizes are what makes name[i] valid in the loop below.
      if (name.size() != raw.size()) continue;
      bool equal = true;
      for (size_t i = 0; i < raw.size() && equal; ++i) {
        equal = ignore_case ? ascii_lower(raw[i]) == ascii_lower(name[i]) : raw[i] == name[i];
      }
      if (equal) return Value(std::string(raw));
    }
    return make_error("");
  };
}

}  // namespace vostrel::cli
