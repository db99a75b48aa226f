/*
 * Writes cell values as text and lays a sheet out twice at once, as tab-separated lines and as a
 * Markdown table. render_sheet asks the range for one row's values at a time, turns each into text
 * through append_cell_text and adds it to both outputs. A date goes from serial number to
 * milliseconds to calendar fields, and falls back to a plain number when out of range. Both
 * outputs are extended, not replaced, so several sheets can share them.
 */
#include "extractor/sheet/render.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vostrel::sheet {
namespace {

constexpr int64_t kMillisPerDay = 86'400'000;
constexpr int64_t kMinYear = 0;
constexpr int64_t kMaxYear = 9999;

// Days since 1970-01-01 of a proleptic Gregorian date, and back (the
// era-based civil calendar arithmetic; exact for the whole int64 day range
// used here).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Years run from March here, so a leap day is the last day of its year, and January and February
  // belong to the year before. 1970-01-01 becomes year 1969 with era 4, yoe 369, doy 306 and doe
  // 135080; 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February move on to the next calendar year; this reads m, so it must follow the
  // line that sets it.
  y = yoe + era * 400 + (m <= 2);
}

// Milliseconds of 1899-12-30 00:00:00 and of the ends of the range, from 1970.
const int64_t kEpochMillis = days_from_civil(1899, 12, 30) * kMillisPerDay;
const int64_t kFirstMillis = days_from_civil(kMinYear, 1, 1) * kMillisPerDay;
const int64_t kEndMillis = days_from_civil(kMaxYear + 1, 1, 1) * kMillisPerDay;

// Floor division for negative counts.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Copies the stretches between special characters whole. Each line break character becomes one
// space, so a row stays on one line, and a pipe gets a backslash so that it does not open a new
// column.
void append_markdown_cell(std::string& out, std::string_view text) {
  size_t from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\n' && c != '\r' && c != '|') continue;
    out.append(text.substr(from, i - from));
    out.append(c == '|' ? "\\|" : " ");
    from = i + 1;
  }
  out.append(text.substr(from));
}

// Appends " | " `count` times.
void append_separators(std::string& out, uint64_t count) {
  for (; count > 0; --count) out.append(" | ");
}

std::string_view error_name(CellError e) {
  switch (e) {
    case CellError::kDiv0: return "Div0";
    case CellError::kNA: return "NA";
    case CellError::kName: return "Name";
    case CellError::kNull: return "Null";
    case CellError::kNum: return "Num";
    case CellError::kRef: return "Ref";
    case CellError::kValue: return "Value";
    case CellError::kGettingData: return "GettingData";
  }
  return "Value";
}

}  // namespace

std::optional<CivilDateTime> date_from_serial(double serial, bool date_1904) {
  double v = serial;
  // Day 0 of the 1904 system is day 1462 of the other, so this comes before the test against 60.
  if (date_1904) v += 1462;
  // Spreadsheet serials count a 29 February 1900 that did not exist, as day 60. Counting from
  // 1899-12-30 is right after it; smaller serials need one day more: 1 becomes 2, which is
  // 1900-01-01.
  if (!(v >= 60)) v += 1;  // below 60, or NaN
  double scaled = v * static_cast<double>(kMillisPerDay);
  // Rounded half away from zero; NaN counts as 0.
  scaled = std::isnan(scaled) ? 0.0 : std::round(scaled);
  // 2^63 is exact as a double; anything at or past it does not fit.
  if (!(scaled > -9223372036854775808.0 && scaled < 9223372036854775808.0)) return std::nullopt;
  const int64_t ms = static_cast<int64_t>(scaled);
  // Tested before the epoch is added, so the sum on the next line stays within the years 0 to
  // 9999.
  if (ms < kFirstMillis - kEpochMillis || ms >= kEndMillis - kEpochMillis) return std::nullopt;
  const int64_t total = kEpochMillis + ms;
  // Rounding down keeps `rest` between 0 and a day before 1970 too: a total of -1 gives day -1 and
  // 86,399,999 ms.
  const int64_t days = floor_div(total, kMillisPerDay);
  int64_t rest = total - days * kMillisPerDay;
  CivilDateTime out;
  civil_from_days(days, out.year, out.month, out.day);
  out.hour = static_cast<unsigned>(rest / 3'600'000);
  rest %= 3'600'000;
  out.minute = static_cast<unsigned>(rest / 60'000);
  rest %= 60'000;
  out.second = static_cast<unsigned>(rest / 1000);
  out.millisecond = static_cast<unsigned>(rest % 1000);
  return out;
}

void append_date_time(std::string& out, const CivilDateTime& when) {
  // Exactly "YYYY-MM-DD HH:MM:SS", without a terminator. Milliseconds are dropped, not rounded,
  // and the year must fit four digits, as date_from_serial ensures.
  char buf[19];
  const unsigned y = static_cast<unsigned>(when.year);
  const unsigned fields[] = {when.month, when.day, when.hour, when.minute, when.second};
  buf[0] = static_cast<char>('0' + y / 1000 % 10);
  buf[1] = static_cast<char>('0' + y / 100 % 10);
  buf[2] = static_cast<char>('0' + y / 10 % 10);
  buf[3] = static_cast<char>('0' + y % 10);
  static constexpr char kSeparators[] = {'-', '-', ' ', ':', ':'};
  for (int i = 0; i < 5; ++i) {
    buf[4 + 3 * i] = kSeparators[i];
    buf[5 + 3 * i] = static_cast<char>('0' + fields[i] / 10 % 10);
    buf[6 + 3 * i] = static_cast<char>('0' + fields[i] % 10);
  }
  out.append(buf, sizeof buf);
}

void append_shortest_float(std::string& out, double x) {
  if (std::isnan(x)) {
    out.append("NaN");
    return;
  }
  if (std::isinf(x)) {
    out.append(x < 0 ? "-inf" : "inf");
    return;
  }
  // The shortest round-trip digits come from the scientific form
  // ("d.dddde±x"); they are then laid out positionally, padded with zeros,
  // never as the exact binary expansion that a fixed format would print.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  bool negative = false;
  if (!sci.empty() && sci[0] == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  const size_t e_at = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_at);
  int exponent = 0;
  // from_chars takes a minus sign but no plus, so a plus is stepped over.
  std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+'), sci.data() + sci.size(), exponent);
  char digit_buf[32];
  size_t digit_count = 0;
  for (char c : mantissa) {
    if (c != '.' && digit_count < sizeof digit_buf) digit_buf[digit_count++] = c;
  }
  const std::string_view digits(digit_buf, digit_count);
  if (negative) out.push_back('-');
  // The value is 0.d1d2d3... × 10^(exponent + 1).
  const int point = exponent + 1;
  const int n = static_cast<int>(digits.size());
  if (point <= 0) {
    // 1.5e-07 has digits 15 and point -6, so six zeros come first: 0.00000015.
    out.append("0.");
    out.append(static_cast<size_t>(-point), '0');
    out.append(digits);
  } else if (point >= n) {
    out.append(digits);
    // 1e+21 has one digit and point 22, so 21 zeros follow.
    out.append(static_cast<size_t>(point - n), '0');
  } else {
    // 1.25e+01 has point 2 and becomes 12.5.
    out.append(digits.substr(0, static_cast<size_t>(point)));
    out.push_back('.');
    out.append(digits.substr(static_cast<size_t>(point)));
  }
}

void append_cell_text(std::string& out, const CellValue& value) {
  switch (value.kind) {
    case CellKind::kEmpty: return;
    case CellKind::kInt: {
      char buf[24];
      auto res = std::to_chars(buf, buf + sizeof buf, value.integer);
      out.append(buf, res.ptr);
      return;
    }
    case CellKind::kFloat: {
      const double x = value.number;
      // Whole numbers print without a decimal point. The bound keeps the cast within int64, and
      // NaN and infinities fail it and take the other branch.
      if (std::fabs(x) < 1e16 && x == std::trunc(x)) {
        char buf[24];
        auto res = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(x));
        out.append(buf, res.ptr);
      } else {
        append_shortest_float(out, x);
      }
      return;
    }
    case CellKind::kString:
    case CellKind::kIsoDate:
    case CellKind::kIsoDuration: out.append(value.text); return;
    case CellKind::kBool: out.append(value.boolean ? "true" : "false"); return;
    case CellKind::kDate: {
      if (auto when = date_from_serial(value.number, value.date_1904)) {
        append_date_time(out, *when);
      } else {
        append_shortest_float(out, value.number);
      }
      return;
    }
    case CellKind::kError:
      out.append("#ERR(");
      out.append(error_name(value.error));
      out.push_back(')');
      return;
  }
}

std::string cell_text(const CellValue& value) {
  std::string out;
  append_cell_text(out, value);
  return out;
}

DocResult<void> render_sheet(std::string_view sheet_name, const CellRange& range, std::string& plain,
                             std::string& markdown) {
  if (!markdown.empty()) markdown.append("\n\n");
  markdown.append("## ");
  markdown.append(sheet_name);
  markdown.push_back('\n');

  const uint64_t width = range.width();
  std::vector<std::pair<uint32_t, CellValue>> cells;
  // The Markdown row of a row without values, made at the first one: "| " +
  // " | " × (width - 1) + " |\n".
  std::string empty_row;
  std::string text;
  size_t cursor = 0;
  const uint64_t height = range.height();
  for (uint64_t r = 0; r < height; ++r) {
    cursor = range.row_values(r, cursor, cells);
    if (cells.empty()) {
      // Nothing for the plain text, not even a line feed.
      if (empty_row.empty()) {
        empty_row = "| ";
        append_separators(empty_row, width - 1);
        empty_row.append(" |\n");
      }
      markdown.append(empty_row);
    } else {
      // Taken before the line feed, so that the resize below removes that too when the row has no
      // text.
      const size_t plain_start = plain.size();
      if (plain_start > 0) plain.push_back('\n');
      bool any = false;
      markdown.append("| ");
      // Columns [0, written) are in the row already; every column after the
      // first is preceded by " | ", empty ones included.
      uint64_t written = 0;
      for (const auto& [col, value] : cells) {
        // Column 2 as the first value gets 2 separators; column 4 after it, with `written` at 3,
        // gets 4 - 3 + 1 = 2. Columns must ascend, or the unsigned difference wraps.
        append_separators(markdown, col - written + 1 - (written == 0 ? 1 : 0));
        text.clear();
        append_cell_text(text, value);
        append_markdown_cell(markdown, text);
        written = uint64_t{col} + 1;
        if (!text.empty()) {
          // A tab goes only between texts that are there; empty columns leave no gap, so plain
          // columns need not line up.
          if (any) plain.push_back('\t');
          plain.append(text);
          any = true;
        }
      }
      if (width > written) append_separators(markdown, width - written - (written == 0 ? 1 : 0));
      markdown.append(" |\n");
      // Values whose text is empty (an empty string) leave no trace either.
      if (!any) plain.resize(plain_start);
    }
    // Checked after each row, so the outputs can pass the budget by one row before the error, and
    // they keep what was written.
    if (plain.size() + markdown.size() > kSheetByteBudget) return doc_error(DocumentError::Kind::kSizeLimitExceeded);
    // The first row serves as the table head, which Markdown wants followed by a line of dashes.
    if (r == 0) {
      markdown.push_back('|');
      for (uint64_t i = 0; i < std::max<uint64_t>(width, 1); ++i) markdown.append(" --- |");
      markdown.push_back('\n');
    }
  }
  return {};
}

// With a single row the line of dashes is written after the only check. It has 6 bytes a column
// plus a pipe and a line feed: 3 columns give 20. With more rows the next check covers it.
uint64_t bytes_after_last_check(const CellRange& range) {
  return range.height() == 1 ? 6 * std::max<uint64_t>(range.width(), 1) + 2 : 0;
}

}  // namespace vostrel::sheet
