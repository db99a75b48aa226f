/*
 * Tells date and duration formats from plain ones, either by built-in id or by one left-to-right
 * scan of the format code that jumps over literal parts.
 */
#include "extractor/sheet/number_format.h"

#include "util/ascii.h"

namespace vostrel::sheet {

DateStyle builtin_format_style(uint32_t id) {
  // Tested first because 46 also lies in the range 45 to 47 below.
  if (id == 46) return DateStyle::kDuration;
  if ((id >= 14 && id <= 22) || (id >= 45 && id <= 47) || (id >= 27 && id <= 36) || (id >= 50 && id <= 58)) {
    return DateStyle::kDate;
  }
  return DateStyle::kNone;
}

DateStyle classify_format_code(std::string_view code) {
  bool date = false, elapsed = false;
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    switch (c) {
      case '"': {
        const size_t close = code.find('"', i + 1);
        // An unclosed quote swallows the rest of the code.
        i = close == std::string_view::npos ? code.size() : close;
        break;
      }
      case '\\':
      case '_':
      case '*': ++i; break;
      case '[': {
        const size_t close = code.find(']', i + 1);
        const std::string_view inside =
            code.substr(i + 1, (close == std::string_view::npos ? code.size() : close) - i - 1);
        // For [h] the inside is "h" and counts as elapsed time; [Red] contains other letters and
        // does not.
        bool all_time = !inside.empty();
        for (char t : inside) {
          const char lower = ascii_lower(t);
          if (lower != 'h' && lower != 'm' && lower != 's') all_time = false;
        }
        if (all_time) elapsed = true;
        i = close == std::string_view::npos ? code.size() : close;
        break;
      }
      default: {
        const char lower = ascii_lower(c);
        if (lower == 'd' || lower == 'm' || lower == 'y' || lower == 'h' || lower == 's') date = true;
        break;
      }
    }
  }
  // Elapsed time wins: [h]:mm:ss sets both flags.
  if (elapsed) return DateStyle::kDuration;
  return date ? DateStyle::kDate : DateStyle::kNone;
}

}  // namespace vostrel::sheet
