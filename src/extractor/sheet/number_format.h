#pragma once
// Whether a cell's number format shows a date or time: numbers with such a
// format are date cells (serial day numbers), all others stay numbers.

#include <cstdint>
#include <string_view>

namespace vostrel::sheet {

enum class DateStyle : uint8_t {
  kNone,      // a plain number
  kDate,      // a date, a time of day or both
  kDuration,  // elapsed time ("[h]:mm:ss")
};

// The built-in formats by id (shared by XLS, XLSX and XLSB): 14-22 and
// 45-47, and the East Asian date formats 27-36 and 50-58.
DateStyle builtin_format_style(uint32_t id);

// A format code: a date when a date or time letter (d, m, y, h, s in either
// case) appears outside quoted text, escapes, fill and padding characters
// and bracketed sections; a duration when a bracketed elapsed-time section
// ([h], [mm], [ss]) appears.
DateStyle classify_format_code(std::string_view code);

}  // namespace vostrel::sheet
