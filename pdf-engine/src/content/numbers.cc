#include <charconv>
#include <cstdint>
#include <iterator>
#include <cmath>
#include <limits>
#include <system_error>

#include "pdf_engine/content_numbers.h"

namespace vostrel::pdf {

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// For a text that from_chars found out of range: whether it overflows
// (rather than underflows), judged by its decimal exponent.
bool overflows(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
  long long exp10 = 0;
  bool seen_nonzero = false;
  for (; i < t.size() && is_digit(t[i]); ++i) {
    if (t[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++exp10;
  }
  if (i < t.size() && t[i] == '.') {
    for (++i; i < t.size() && is_digit(t[i]); ++i) {
      if (seen_nonzero) continue;
      --exp10;
      if (t[i] != '0') seen_nonzero = true;
    }
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
    long long e = 0;
    for (; i < t.size() && is_digit(t[i]); ++i) e = e < 100000000 ? e * 10 + (t[i] - '0') : e;
    exp10 += neg ? -e : e;
  }
  return exp10 > 0;
}
// Powers of ten a float holds exactly (5^10 < 2^24).
constexpr float kExactTens[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// Content streams are mostly short decimals: digits with at most one point.
// When the digits make an integer below 2^24 and at most ten of them follow
// the point, both are exact floats and one division rounds once, to the
// value from_chars gives. Anything else (exponents, long digit runs, words)
// is left to from_chars.
std::optional<float> short_decimal(std::string_view t) {
  std::size_t i = 0;
  const bool negative = !t.empty() && t[0] == '-';
  if (negative) ++i;
  std::uint32_t mantissa = 0;
  std::size_t digits = 0, fraction = 0;
  bool point = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (is_digit(c)) {
      mantissa = mantissa * 10 + static_cast<std::uint32_t>(c - '0');
      if (mantissa >= (1u << 24)) return std::nullopt;
      ++digits;
      if (point) ++fraction;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0 || fraction >= std::size(kExactTens)) return std::nullopt;
  const float v = static_cast<float>(mantissa) / kExactTens[fraction];
  return negative ? -v : v;
}
}  // namespace

std::optional<float> parse_decimal_float(std::string_view text) {
  if (const std::optional<float> v = short_decimal(text)) return v;
  std::string_view t = text;
  // from_chars refuses a leading "+", but "+-1" must stay refused.
  if (!t.empty() && t.front() == '+') {
    t.remove_prefix(1);
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) return std::nullopt;
  }
  if (t.empty() || t.find('(') != std::string_view::npos) return std::nullopt;
  float v = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  if (r.ptr != t.data() + t.size()) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range) {
    const bool negative = t.front() == '-';
    if (overflows(t)) return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    return negative ? -0.0f : 0.0f;
  }
  if (r.ec != std::errc()) return std::nullopt;
  return v;
}

}  // namespace vostrel::pdf
