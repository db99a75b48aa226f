/*
 * Tries one notation after another on a date text, each parser filling a DateTime that is then
 * written in a canonical form or turned into seconds. The small readers share a position that
 * moves forward only over what they matched, and the strict parsers succeed only when they reach
 * the end of the text, so a failed attempt leaves the text to the next one. The zone offset
 * travels beside the DateTime and is never applied to it: formatting prints it, and only
 * created_timestamp subtracts it. Every path checks ranges before formatting, because the
 * formatters check nothing.
 */
#include "targets/created_date.h"

#include <limits>

#include "targets/text_lines.h"
#include "util/checked_math.h"
#include "util/utf8.h"

namespace vostrel::targets {
namespace {

// Four-digit years only: every canonical form must read back as RFC 3339.
constexpr int64_t kMinYear = 0;
constexpr int64_t kMaxYear = 9999;
// A PDF zone offset of a day or more is not a real offset and is ignored.
constexpr int64_t kMaxOffsetSeconds = 86400;

// A local calendar time without a zone. The defaults matter: a date-only text leaves the time at
// midnight.
struct DateTime {
  int64_t year = 0;
  unsigned month = 1, day = 1;
  unsigned hour = 0, minute = 0, second = 0;
};

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be 1 to 12, since it indexes the table.
unsigned days_in_month(int64_t y, unsigned m) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// The order of the tests matters: the month is checked before days_in_month uses it, and before
// the cast could cut a large value down to a plausible one.
bool valid_date(int64_t y, uint64_t m, uint64_t d) {
  return y >= kMinYear && y <= kMaxYear && m >= 1 && m <= 12 && d >= 1 &&
         d <= days_in_month(y, static_cast<unsigned>(m));
}

// Refuses 24:00 and a leap second written as 60.
bool valid_time(uint64_t h, uint64_t mi, uint64_t s) { return h <= 23 && mi <= 59 && s <= 59; }

// Writes the last two decimal digits, so larger values would lose their front; format_date
// therefore splits 2024 into 20 and 24.
void put2(std::string& out, unsigned v) {
  out.push_back(static_cast<char>('0' + v / 10 % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

std::string format_date(const DateTime& t) {
  std::string out;
  const auto y = static_cast<unsigned>(t.year);
  put2(out, y / 100);
  put2(out, y % 100);
  out.push_back('-');
  put2(out, t.month);
  out.push_back('-');
  put2(out, t.day);
  return out;
}

std::string format_datetime(const DateTime& t) {
  std::string out = format_date(t);
  out.push_back('T');
  put2(out, t.hour);
  out.push_back(':');
  put2(out, t.minute);
  out.push_back(':');
  put2(out, t.second);
  return out;
}

std::string format_with_offset(const DateTime& t, int64_t offset) {
  std::string out = format_datetime(t);
  // An offset written as "+00:00" or "-00:00" also ends up as "Z".
  if (offset == 0) {
    out.push_back('Z');
    return out;
  }
  out.push_back(offset < 0 ? '-' : '+');
  // The sign is already written, so the division works on the magnitude: -34200 gives 9 hours and
  // 1800 seconds left, hence "-09:30". Callers pass less than a day, which keeps the hour within
  // two digits.
  const uint64_t a = offset < 0 ? static_cast<uint64_t>(-offset) : static_cast<uint64_t>(offset);
  put2(out, static_cast<unsigned>(a / 3600));
  out.push_back(':');
  put2(out, static_cast<unsigned>(a % 3600 / 60));
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `width` ASCII digits at s[pos].
bool fixed_digits(std::string_view s, size_t& pos, size_t width, unsigned& value) {
  // On failure neither pos nor value changes. Callers ask for two or four digits, far from
  // overflowing the sum.
  if (pos + width > s.size()) return false;
  unsigned v = 0;
  for (size_t k = 0; k < width; ++k) {
    const char c = s[pos + k];
    if (!is_digit(c)) return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  value = v;
  pos += width;
  return true;
}

bool expect(std::string_view s, size_t& pos, char c) {
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

bool parse_date(std::string_view s, size_t& pos, DateTime& t) {
  unsigned y, m, d;
  // pos may have moved part of the way when this fails, so callers give up or start again from 0.
  // `t` is written only once the whole date is valid.
  if (!fixed_digits(s, pos, 4, y) || !expect(s, pos, '-') || !fixed_digits(s, pos, 2, m) ||
      !expect(s, pos, '-') || !fixed_digits(s, pos, 2, d)) {
    return false;
  }
  if (!valid_date(y, m, d)) return false;
  t.year = y;
  t.month = m;
  t.day = d;
  return true;
}

bool parse_time(std::string_view s, size_t& pos, DateTime& t) {
  unsigned h, mi, sec;
  if (!fixed_digits(s, pos, 2, h) || !expect(s, pos, ':') || !fixed_digits(s, pos, 2, mi) ||
      !expect(s, pos, ':') || !fixed_digits(s, pos, 2, sec)) {
    return false;
  }
  if (!valid_time(h, mi, sec)) return false;
  t.hour = h;
  t.minute = mi;
  t.second = sec;
  return true;
}

void skip_fraction(std::string_view s, size_t& pos) {
  // A dot counts only with a digit after it. In "12:00:00." the dot stays unread and the caller's
  // end-of-text check refuses the text.
  if (pos + 1 < s.size() && s[pos] == '.' && is_digit(s[pos + 1])) {
    ++pos;
    while (pos < s.size() && is_digit(s[pos])) ++pos;
  }
}

// RFC 3339: date, "T"/"t"/" ", time, optional fraction, "Z"/"z" or ±HH:MM.
bool parse_rfc3339(std::string_view s, DateTime& t, int64_t& offset) {
  size_t pos = 0;
  if (!parse_date(s, pos, t)) return false;
  if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ')) return false;
  ++pos;
  if (!parse_time(s, pos, t)) return false;
  skip_fraction(s, pos);
  // The zone is required here; the same text without one is left to parse_local.
  if (pos >= s.size()) return false;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    offset = 0;
    return pos + 1 == s.size();
  }
  if (s[pos] != '+' && s[pos] != '-') return false;
  const bool negative = s[pos] == '-';
  ++pos;
  unsigned oh, om;
  if (!fixed_digits(s, pos, 2, oh) || !expect(s, pos, ':') || !fixed_digits(s, pos, 2, om))
    return false;
  if (oh > 23 || om > 59 || pos != s.size()) return false;
  // "-09:30" gives (9 * 3600 + 30 * 60) * -1 = -34200. With hours up to 23 and minutes up to 59
  // the result stays below a day.
  offset = (static_cast<int64_t>(oh) * 3600 + om * 60) * (negative ? -1 : 1);
  return true;
}

// "%Y-%m-%d" + separator + "%H:%M:%S" (+ "%.f" when `fraction`), the whole text.
bool parse_local(std::string_view s, char separator, bool fraction, DateTime& t) {
  size_t pos = 0;
  if (!parse_date(s, pos, t) || !expect(s, pos, separator) || !parse_time(s, pos, t)) return false;
  if (fraction) skip_fraction(s, pos);
  return pos == s.size();
}

bool parse_date_only(std::string_view s, DateTime& t) {
  size_t pos = 0;
  return parse_date(s, pos, t) && pos == s.size();
}

// An unsigned whole number with an optional "+"; false when empty or too large.
bool parse_unsigned(std::string_view s, uint64_t max, uint64_t& value) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (!is_digit(c)) return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checked after every digit, so v never exceeds max before the next multiplication. The
    // callers' limits fit in 32 bits, which rules out overflow in 64 bits however long the text
    // is.
    if (v > max) return false;
  }
  value = v;
  return true;
}

bool parse_signed32(std::string_view s, int64_t& value) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // One sign is already gone and parse_unsigned would accept another "+", so "-+5" has to be
  // refused here.
  if (s.empty() || s[0] == '+') return false;
  uint64_t v;
  // The negative side reaches one further, as in a signed 32-bit integer: 2147483648 against
  // 2147483647.
  const uint64_t max = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  if (!parse_unsigned(s, max, v)) return false;
  value = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return true;
}

std::optional<std::string> normalize_pdf(std::string_view q) {
  if (q.empty()) return std::nullopt;
  // The length of the leading digit run decides how many fields are present; two digits are needed
  // for each field after the year, and a lone digit is ignored.
  size_t digits = 0;
  while (digits < q.size() && is_digit(q[digits])) ++digits;
  if (digits < 4) return std::nullopt;
  // A "-" after a date only is an ISO date behind the prefix; after a time it
  // is the sign of a zone west of UTC, which the zone rules below read.
  if (digits < 9 && digits < q.size() && q[digits] == '-') return normalize_created_date(q);
  // Callers must make sure that from + width lies within the counted digits, as nothing is checked
  // here.
  const auto num = [&](size_t from, size_t width) {
    unsigned v = 0;
    for (size_t k = 0; k < width; ++k) v = v * 10 + static_cast<unsigned>(q[from + k] - '0');
    return v;
  };
  DateTime t;
  t.year = num(0, 4);
  // Missing fields fall back to the first month or day: "D:202405" becomes "2024-05-01".
  t.month = digits >= 6 ? num(4, 2) : 1;
  t.day = digits >= 8 ? num(6, 2) : 1;
  if (!valid_date(t.year, t.month, t.day)) return std::nullopt;
  if (digits < 9) return format_date(t);
  t.hour = digits >= 10 ? num(8, 2) : 0;
  t.minute = digits >= 12 ? num(10, 2) : 0;
  t.second = digits >= 14 ? num(12, 2) : 0;
  if (!valid_time(t.hour, t.minute, t.second)) return std::nullopt;

  const std::string_view zone = q.substr(digits);
  // Text after the digits that doesn't start a zone is ignored, and the time is returned without
  // an offset.
  if (zone.empty() || (zone[0] != 'Z' && zone[0] != '+' && zone[0] != '-')) {
    return format_datetime(t);
  }
  // Whatever follows the "Z" is not read.
  if (zone[0] == 'Z') return format_with_offset(t, 0);
  const bool negative = zone[0] == '-';
  const std::string_view rest = zone.substr(1);
  uint64_t hours = 0, minutes = 0;
  // The compact form "+0930" has no apostrophe to split at, so it is cut by position; the other
  // branch would read it as 930 hours.
  if (rest.size() == 4 && is_digit(rest[0]) && is_digit(rest[1]) && is_digit(rest[2]) &&
      is_digit(rest[3])) {
    hours = static_cast<uint64_t>((rest[0] - '0') * 10 + (rest[1] - '0'));
    minutes = static_cast<uint64_t>((rest[2] - '0') * 10 + (rest[3] - '0'));
  } else {
    size_t found = 0;
    size_t start = 0;
    // Splits at apostrophes: "09'30'" gives "09", "30" and an empty piece, which is skipped. A
    // missing minute piece leaves 0. Pieces after the second must still be numbers but are not
    // used. Without a further apostrophe, start passes the end and the loop stops.
    while (start <= rest.size()) {
      size_t end = rest.find('\'', start);
      if (end == std::string_view::npos) end = rest.size();
      const std::string_view piece = rest.substr(start, end - start);
      start = end + 1;
      if (piece.empty()) continue;
      uint64_t v;
      // Larger pieces cannot give an offset inside the signed 32-bit range.
      if (!parse_unsigned(piece, std::numeric_limits<uint32_t>::max(), v)) return std::nullopt;
      if (found == 0) hours = v;
      if (found == 1) minutes = v;
      ++found;
    }
  }
  // Minutes above 59 carry over: "+0090" gives 5400 seconds and is printed as "+01:30".
  const int64_t magnitude = static_cast<int64_t>(hours) * 3600 + static_cast<int64_t>(minutes) * 60;
  const int64_t offset = negative ? -magnitude : magnitude;
  if (!fits<int32_t>(offset)) return std::nullopt;
  // Three outcomes: an offset beyond 32 bits has already rejected the date, one of a day or more
  // is dropped and the local time kept, and a smaller one is printed. "+2400" is 86400 seconds and
  // so falls in the middle case.
  if (offset > -kMaxOffsetSeconds && offset < kMaxOffsetSeconds) return format_with_offset(t, offset);
  return format_datetime(t);
}

constexpr std::string_view kYear = "\xEB\x85\x84";      // 년
constexpr std::string_view kMonth = "\xEC\x9B\x94";     // 월
constexpr std::string_view kDay = "\xEC\x9D\xBC";       // 일
constexpr std::string_view kAfternoon = "\xEC\x98\xA4\xED\x9B\x84";  // 오후
constexpr std::string_view kMorning = "\xEC\x98\xA4\xEC\xA0\x84";    // 오전

std::optional<std::string> normalize_korean(std::string_view s) {
  // Each mark is searched for after the previous one, so they must come in the order year, month,
  // day. The numbers are what lies between them, and any other word before the year makes the
  // parse fail.
  const size_t y = s.find(kYear);
  if (y == std::string_view::npos) return std::nullopt;
  const size_t m = s.find(kMonth, y + kYear.size());
  if (m == std::string_view::npos) return std::nullopt;
  const size_t d = s.find(kDay, m + kMonth.size());
  if (d == std::string_view::npos) return std::nullopt;
  const std::string_view year_text = utf8::trim(s.substr(0, y));
  const std::string_view month_text =
      utf8::trim(s.substr(y + kYear.size(), m - y - kYear.size()));
  const std::string_view day_text = utf8::trim(s.substr(m + kMonth.size(), d - m - kMonth.size()));
  const std::string_view rest = s.substr(d + kDay.size());

  int64_t year;
  uint64_t month, day;
  // The year is read as signed, so "-5" parses as a number and is then refused by valid_date.
  if (!parse_signed32(year_text, year) ||
      !parse_unsigned(month_text, std::numeric_limits<uint32_t>::max(), month) ||
      !parse_unsigned(day_text, std::numeric_limits<uint32_t>::max(), day) ||
      !valid_date(year, month, day)) {
    return std::nullopt;
  }
  DateTime t;
  t.year = year;
  t.month = static_cast<unsigned>(month);
  t.day = static_cast<unsigned>(day);

  std::string_view piece;
  bool found = false;
  WordCursor words(rest);
  while (words.next(piece)) {
    // The first word with a colon is taken as the time; words before it, such as a weekday, are
    // passed over.
    if (piece.find(':') != std::string_view::npos) {
      found = true;
      break;
    }
  }
  if (!found) return format_date(t);
  // Drops a morning or afternoon mark written directly against the hour. The mark is still found
  // later, because that search uses `rest`, not `piece`.
  size_t first_digit = 0;
  while (first_digit < piece.size() && !is_digit(piece[first_digit])) ++first_digit;
  piece.remove_prefix(first_digit);

  uint64_t parts[3] = {0, 0, 0};
  size_t count = 0;
  size_t start = 0;
  // Reads at most three parts, and absent seconds stay 0. A part that isn't a whole number rejects
  // the entire text, date included.
  while (count < 3) {
    size_t end = piece.find(':', start);
    const bool last = end == std::string_view::npos;
    if (last) end = piece.size();
    if (!parse_unsigned(piece.substr(start, end - start), std::numeric_limits<uint32_t>::max(),
                        parts[count])) {
      return std::nullopt;
    }
    ++count;
    if (last) break;
    start = end + 1;
  }
  // Possible although the word had a colon: "x:5" loses its first two characters above and leaves
  // only "5".
  if (count < 2) return std::nullopt;
  uint64_t hour = parts[0];
  // 3 in the afternoon becomes 15, while 12 stays noon and an hour already in 24-hour form is
  // unchanged. In the morning only 12 changes, to 0.
  if (rest.find(kAfternoon) != std::string_view::npos) {
    if (hour < 12) hour += 12;
  } else if (rest.find(kMorning) != std::string_view::npos && hour == 12) {
    hour = 0;
  }
  if (!valid_time(hour, parts[1], parts[2])) return std::nullopt;
  t.hour = static_cast<unsigned>(hour);
  t.minute = static_cast<unsigned>(parts[1]);
  t.second = static_cast<unsigned>(parts[2]);
  return format_datetime(t);
}

int64_t epoch_seconds(const DateTime& t) {
  return days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

}  // namespace

int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
  // Counts in 400-year eras of 146097 days, with years starting on 1 March so
  // that the leap day falls at the end.
  const int64_t y = month <= 2 ? year - 1 : year;
  // Division rounds toward zero, so negative years are shifted to round down: y = -1 gives era -1
  // and year 399 within it.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = month > 2 ? month - 3 : month + 9;
  // March is month 0. Five months from March hold 153 days, and the rounding yields the month
  // starts: 0 for March, 31 for April, 61 for May.
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day number of 1970-01-01 counted from 0000-03-01. For that date era is 4 and doe
  // 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

std::optional<std::string> normalize_created_date(std::string_view text) {
  const std::string_view s = utf8::trim(text);
  DateTime t;
  int64_t offset = 0;
  // Tried first because it alone keeps an offset. A failed attempt may leave fields in `t`, but
  // the later parsers overwrite all the fields that their formatter reads.
  if (parse_rfc3339(s, t, offset)) return format_with_offset(t, offset);
  if (parse_local(s, 'T', true, t) || parse_local(s, ' ', true, t)) return format_datetime(t);
  if (parse_date_only(s, t)) return format_date(t);
  // normalize_pdf may call back into this function, but only with text that starts with a digit,
  // so this branch isn't taken again.
  if (s.starts_with("D:")) return normalize_pdf(s.substr(2));
  return normalize_korean(s);
}

std::optional<int64_t> created_timestamp(std::string_view text) {
  DateTime t;
  int64_t offset = 0;
  // Local time minus offset gives UTC: 09:00 at "+09:00" is 32400 seconds less, midnight. The text
  // isn't trimmed here, so surrounding blanks give no result.
  if (parse_rfc3339(text, t, offset)) return epoch_seconds(t) - offset;
  if (parse_local(text, 'T', false, t)) return epoch_seconds(t);
  // For a text that is just a date, both attempts above stop before parse_time, so the time in `t`
  // is still midnight.
  if (parse_date_only(text, t)) return epoch_seconds(t);
  return std::nullopt;
}

}  // namespace vostrel::targets
