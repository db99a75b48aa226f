/*
 * Builds the per-byte escape tables for JSON strings, computes escaped lengths from them, and
 * turns floats into text. Both float widths go through one path: shortest scientific digits from
 * std::to_chars, then a relayout into plain or exponent form. Single-precision results are also
 * kept in a per-thread table that is consulted first. Free-form values are serialised by running a
 * writer over a string sink.
 */
#include "util/json_writer.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace vostrel::json {
namespace detail {

namespace {
constexpr auto make_escape_class() {
  struct Table {
    unsigned char cls[256]{};
    char short_escape[256]{};
  } t;
  // Must run before the short escapes: \b, \t, \n, \f and \r lie below 0x20 and are moved from
  // class 2 to class 1 afterwards. Bytes from 0x80 up stay 0, so UTF-8 passes unescaped.
  for (int c = 0; c < 0x20; ++c) t.cls[c] = 2;
  const auto set_short = [&](unsigned char c, char e) {
    t.cls[c] = 1;
    t.short_escape[c] = e;
  };
  set_short('"', '"');
  set_short('\\', '\\');
  set_short('\b', 'b');
  set_short('\t', 't');
  set_short('\n', 'n');
  set_short('\f', 'f');
  set_short('\r', 'r');
  return t;
}
constexpr auto kTable = make_escape_class();
}  // namespace

const unsigned char kEscapeClass[256] = {
#define R(i) kTable.cls[i]
#define R8(i) R(i), R(i + 1), R(i + 2), R(i + 3), R(i + 4), R(i + 5), R(i + 6), R(i + 7)
#define R64(i) R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
    R64(0), R64(64), R64(128), R64(192)
#undef R
};
// R8 and R64 expand R only where they are used, so redefining R points them at the other table.
const char kShortEscape[256] = {
#define R(i) kTable.short_escape[i]
    R64(0), R64(64), R64(128), R64(192)
#undef R
#undef R8
#undef R64
};

}  // namespace detail

uint64_t escaped_string_length(std::string_view s) {
  static constexpr unsigned char kExtra[3] = {0, 1, 5};
  uint64_t n = 2 + s.size();
  const char* p = s.data();
  const char* end = p + s.size();
  while ((p = detail::skip_clean(p, end)) != end) {
    n += kExtra[detail::kEscapeClass[static_cast<unsigned char>(*p)]];
    ++p;
  }
  return n;
}

namespace {

// Lays out the scientific text of std::to_chars ("-d.ddde+kk") in the record
// form: plain decimal for exponents -5..15, else "d.ddde+k".
size_t layout(const char* sci, size_t len, char* out) {
  const char* p = sci;
  const char* end = sci + len;
  char* o = out;
  if (*p == '-') *o++ = *p++;
  char digits[24];
  size_t n = 0;
  for (; p != end && *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  int k = 0;
  // std::from_chars accepts a minus but not a plus, so the plus is stepped over.
  std::from_chars(p + 1 + (p[1] == '+'), end, k);
  // Shortest digits carry no trailing zeros except the lone "0" of zero.
  while (n > 1 && digits[n - 1] == '0') --n;
  // Digits 15 with k = -5 give 0.000015; 123 with k = 1 gives 12.3; 12 with k = 3 gives 1200.0.
  // Zero takes the last branch as 0.0.
  if (k >= -5 && k <= 15) {
    if (k < 0) {
      *o++ = '0';
      *o++ = '.';
      for (int z = 0; z < -k - 1; ++z) *o++ = '0';
      std::memcpy(o, digits, n);
      o += n;
    } else if (static_cast<size_t>(k) + 2 <= n) {
      std::memcpy(o, digits, static_cast<size_t>(k) + 1);
      o += k + 1;
      *o++ = '.';
      std::memcpy(o, digits + k + 1, n - static_cast<size_t>(k) - 1);
      o += n - static_cast<size_t>(k) - 1;
    } else {
      std::memcpy(o, digits, n);
      o += n;
      for (size_t z = n; z < static_cast<size_t>(k) + 1; ++z) *o++ = '0';
      *o++ = '.';
      *o++ = '0';
    }
  } else {
    *o++ = digits[0];
    if (n > 1) {
      *o++ = '.';
      std::memcpy(o, digits + 1, n - 1);
      o += n - 1;
    }
    *o++ = 'e';
    *o++ = k < 0 ? '-' : '+';
    const auto r = std::to_chars(o, o + 8, k < 0 ? -k : k);
    o = r.ptr;
  }
  return static_cast<size_t>(o - out);
}

template <class F>
size_t format_float(F v, char* buf) {
  // Infinities and NaN yield length 0 and leave buf untouched.
  if (!std::isfinite(v)) return 0;
  char sci[kMaxFloatChars];
  const auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  return layout(sci, static_cast<size_t>(r.ptr - sci), buf);
}

}  // namespace

size_t format_f64(double v, char* buf) { return format_float(v, buf); }
size_t format_f32(float v, char* buf) {
  // Block boxes repeat the same few coordinates page after page, and each
  // box is written for its hash, its length and its file: a small table of
  // texts already made spares most of the conversions.
  struct Entry {
    uint32_t bits = 0;
    uint8_t len = 0;  // 0: empty
    char text[kMaxFloatChars - 1]{};
  };
  static constexpr size_t kEntries = 1024;
  static thread_local Entry memo[kEntries];
  const uint32_t bits = std::bit_cast<uint32_t>(v);
  // The top 10 bits of the product index the 1024 entries; a colliding value simply overwrites the
  // slot.
  Entry& e = memo[(bits * 0x9E3779B1u) >> 22];
  // Comparing bits rather than floats keeps 0.0 and -0.0 apart.
  if (e.len != 0 && e.bits == bits) {
    std::memcpy(buf, e.text, e.len);
    return e.len;
  }
  const size_t n = format_float(v, buf);
  // Length 0 marks an empty slot, so non-finite values are never stored.
  if (n != 0 && n <= sizeof e.text) {
    e.bits = bits;
    e.len = static_cast<uint8_t>(n);
    std::memcpy(e.text, buf, n);
  }
  return n;
}

std::string to_string(const Value& v) {
  std::string out;
  StringSink sink{out};
  Writer<StringSink> w(sink);
  w.value(v);
  return out;
}

}  // namespace vostrel::json
