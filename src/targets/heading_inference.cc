#include "targets/heading_inference.h"

#include <array>
#include <string>
#include <string_view>

#include "targets/text_lines.h"
#include "util/utf8.h"

namespace vostrel::targets {
namespace {

// Longer lines read as prose rather than headings.
constexpr size_t kMaxHeadingChars = 60;
// A box bullet opens a heading only on a short line; longer ones are list items.
constexpr size_t kMaxBoxBulletChars = 40;

bool is_list_letter(char32_t c) {
  static constexpr std::array<char32_t, 14> kLetters = {
      U'가', U'나', U'다', U'라', U'마', U'바', U'사', U'아', U'자', U'차', U'카', U'타', U'파', U'하'};
  for (char32_t l : kLetters)
    if (c == l) return true;
  return false;
}

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ws(char32_t c) { return utf8::is_unicode_whitespace(c); }

struct Marker {
  uint8_t level = 0;
  size_t title = 0;  // index of the title's first character
};

// Characters of T as scalars; T has at most 60 of them here.
Marker match_marker(std::u32string_view c) {
  const size_t n = c.size();
  const auto at = [&](size_t i) -> char32_t { return i < n ? c[i] : 0; };
  const char32_t first = c[0];

  if (first >= 0x2160 && first <= 0x216B) {
    size_t i = 1;
    while (i < n && (c[i] == ' ' || c[i] == ')' || c[i] == '.')) ++i;
    return {1, i};
  }
  if (first == 0x25A0 || first == 0x25A1) return {6, 1};
  if (first >= 0x2460 && first <= 0x2473) return {11, 1};

  static constexpr std::array<std::u32string_view, 10> kRoman = {
      U"VIII", U"VII", U"III", U"II", U"IV", U"VI", U"IX", U"X", U"V", U"I"};
  for (std::u32string_view r : kRoman) {
    if (n >= r.size() + 2 && c.substr(0, r.size()) == r &&
        c[r.size()] == '.' && c[r.size() + 1] == ' ') {
      return {1, r.size() + 2};
    }
  }

  if (first == U'제') {
    size_t i = 1;
    while (i < n && is_ws(c[i])) ++i;
    const size_t digits_start = i;
    while (i < n && is_digit(c[i])) ++i;
    if (i > digits_start) {
      while (i < n && is_ws(c[i])) ++i;
      if (at(i) == U'장' || at(i) == U'편') return {1, i + 1};
      if (at(i) == U'절') return {2, i + 1};
    }
  }

  if (is_digit(first)) {
    size_t d = 1;
    if (is_digit(at(1))) d = 2;
    if (!is_digit(at(d))) {
      if (at(d) == ')') return {7, d + 1};
      if (at(d) == '.') {
        const size_t p = d + 1;
        if (p >= n) return {0, 0};
        if (!is_digit(c[p])) return {3, p};
        size_t e = p;
        while (e < n && is_digit(c[e])) ++e;
        if (e >= n) return {0, 0};
        if (c[e] == ' ') return {4, e};
        if (c[e] == '.') {
          const size_t q = e + 1;
          if (q >= n) return {0, 0};
          if (!is_digit(c[q])) return {4, q};
          size_t f = q;
          while (f < n && is_digit(c[f])) ++f;
          if (f >= n || (c[f] != '.' && c[f] != ' ')) return {0, 0};
          size_t t = f;
          while (t < n && c[t] == '.') ++t;
          return {5, t};
        }
        return {0, 0};
      }
      // Any other character after the digits: try the remaining markers.
    }
  }

  if (first == '(') {
    size_t i = 1;
    while (i < n && i < 3 && is_digit(c[i])) ++i;
    if (i > 1 && at(i) == ')') return {9, i + 1};
    if (is_list_letter(at(1)) && at(2) == ')' && is_ws(at(3))) return {10, 3};
  }

  if (is_list_letter(first)) {
    if (at(1) == '.' && is_ws(at(2))) return {6, 2};
    if (at(1) == ')' && is_ws(at(2))) return {8, 2};
    return {0, 0};
  }
  return {0, 0};
}

// Whether `c` can begin a text that gets a level: the '#' marks or the
// first character of a marker that match_marker knows.
bool may_open_heading(char32_t c) {
  return c == '#' || is_digit(c) || c == '(' || c == 'I' || c == 'V' || c == 'X' ||
         (c >= 0x2160 && c <= 0x216B) || c == 0x25A0 || c == 0x25A1 ||
         (c >= 0x2460 && c <= 0x2473) || c == U'제' || is_list_letter(c);
}

}  // namespace

uint8_t infer_heading_level(std::string_view text) {
  const std::string_view t = fast_trim(text);
  // A scalar takes at most four bytes: a longer text is past the limit
  // without being read, which spares it for every prose paragraph.
  if (t.empty() || t.size() > 4 * kMaxHeadingChars || t.find('\n') != std::string_view::npos) return 0;

  // Every line of a document is asked, and most begin with no marker's
  // first character: they are answered before the rest is decoded.
  {
    size_t pos = 0;
    if (!may_open_heading(utf8::decode_at(t, pos))) return 0;
  }
  // A fixed buffer spares each line an allocation.
  std::array<char32_t, kMaxHeadingChars + 1> scalars;
  size_t n = 0;
  for (size_t pos = 0; pos < t.size();) {
    if (n > kMaxHeadingChars) return 0;
    const auto b = static_cast<unsigned char>(t[pos]);
    if (b < 0x80) {
      scalars[n++] = b;
      ++pos;
    } else {
      scalars[n++] = utf8::decode_at(t, pos);
    }
  }
  const std::u32string_view c(scalars.data(), n);
  if (c.size() < 2 || c.size() > kMaxHeadingChars) return 0;

  size_t marks = 0;
  while (marks < c.size() && c[marks] == '#') ++marks;
  if (marks >= 1 && marks <= 6 && c.size() > marks && c[marks] == ' ') {
    const std::string_view rest = utf8::trim(t.substr(marks));
    return rest.empty() ? 0 : static_cast<uint8_t>(marks);
  }

  const size_t colon = [&] {
    for (size_t i = 0; i < c.size(); ++i)
      if (c[i] == ':' || c[i] == 0xFF1A) return i;
    return c.size();
  }();
  if (colon < c.size()) {
    bool value = false;
    for (size_t i = colon + 1; i < c.size(); ++i) value |= !is_ws(c[i]);
    if (value) return 0;
  }

  if (t.find("\xE2\x80\xA6") != std::string_view::npos ||        // …
      t.find("\xC2\xB7\xC2\xB7\xC2\xB7") != std::string_view::npos ||  // ···
      t.find("....") != std::string_view::npos ||
      t.find("\xE2\x80\xA5") != std::string_view::npos) {  // ‥
    return 0;
  }

  const char32_t last = c.back();
  if (last == ',' || last == '.' || last == U'다' || last == U'됨' || last == U'음' ||
      last == U'임' || last == U'함') {
    return 0;
  }

  const Marker m = match_marker(c);
  if (m.level == 0) return 0;
  bool title = false;
  for (size_t i = m.title; i < c.size(); ++i) title |= !is_ws(c[i]);
  if (!title) return 0;
  if ((c[0] == 0x25A0 || c[0] == 0x25A1) && c.size() > kMaxBoxBulletChars) return 0;
  return m.level;
}

}  // namespace vostrel::targets
