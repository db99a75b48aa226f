/*
 * Low-level text scanning over raw bytes: stepping through UTF-8, trimming and splitting at
 * Unicode white space, splitting lines, parsing decimal numbers and searching. The white-space
 * functions all rest on utf8_step, which reports malformed bytes instead of failing, so input of
 * any encoding can be walked. Trimming and splitting return views into the caller's bytes, which
 * must outlive the results.
 */
#include "pdf_engine/byte_text.h"

#include <algorithm>
#include <cstring>

#include "pdf_engine/narrow.h"

namespace vostrel::pdf::text {
namespace {

bool is_ws_cp(std::uint32_t cp) {
  return (cp >= 9 && cp <= 13) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

// Yields the code point at i and its length, or cp -1 and the number of bytes to skip. Skipping
// stops before the byte that broke the sequence: E2 82 41 gives {-1, 2}, so 41 is read next as a
// character. At the end of s, b(0) is -1 and the result is {-1, 1}.
Utf8Step utf8_step(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) -> int {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : -1;
  };
  const int b0 = b(0);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need = 0;
  int lo = 0x80, hi = 0xBF;
  std::uint32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    // The narrowed second-byte ranges refuse overlong forms (after E0 and F0), surrogates (after
    // ED) and values above 0x10FFFF (after F4).
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {-1, 1};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    const int c = b(k);
    const int l = k == 1 ? lo : 0x80;
    const int h = k == 1 ? hi : 0xBF;
    if (c < l || c > h) return {-1, k};
    cp = (cp << 6) | (static_cast<std::uint32_t>(c) & 0x3F);
  }
  return {static_cast<std::int32_t>(cp), need + 1};
}

// Does no validity check, so surrogates are encoded like other values. Example: 0x20AC takes the
// three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// A lone byte 85 or A0 is malformed UTF-8 and does not count as white space; the encoded form C2
// A0 does, with length 2.
std::size_t unicode_ws_len(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return is_ws_cp(c) ? 1 : 0;
  const Utf8Step st = utf8_step(s, i);
  return st.cp >= 0 && is_ws_cp(static_cast<std::uint32_t>(st.cp)) ? st.len : 0;
}

namespace {
// Length of a trailing white-space character ending at `end`, or 0.
std::size_t trailing_ws_len(std::string_view s, std::size_t end, bool nul) {
  if (end == 0) return 0;
  const unsigned char c = static_cast<unsigned char>(s[end - 1]);
  if (c < 0x80) return (is_ws_cp(c) || (nul && c == 0)) ? 1 : 0;
  // Multi-byte white space is 2 or 3 bytes long.
  for (std::size_t len = 2; len <= 3 && len <= end; ++len) {
    // The length must match exactly, so that the character found ends at `end` and not before it.
    if (unicode_ws_len(s, end - len) == len) return len;
  }
  return 0;
}
}  // namespace

static std::string_view trim_impl(std::string_view s, bool nul) {
  std::size_t a = 0;
  while (a < s.size()) {
    if (nul && s[a] == 0) {
      ++a;
      continue;
    }
    const std::size_t l = unicode_ws_len(s, a);
    if (l == 0) break;
    a += l;
  }
  std::size_t e = s.size();
  while (e > a) {
    const std::size_t l = trailing_ws_len(s, e, nul);
    if (l == 0) break;
    e -= l;
  }
  return s.substr(a, e - a);
}

std::string_view trim_unicode_ws(std::string_view s) { return trim_impl(s, false); }
std::string_view trim_unicode_ws_and_nul(std::string_view s) { return trim_impl(s, true); }

std::vector<std::string_view> split_unicode_ws(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t l;
    while (i < s.size() && (l = unicode_ws_len(s, i)) > 0) i += l;
    if (i >= s.size()) break;
    const std::size_t start = i;
    while (i < s.size() && unicode_ws_len(s, i) == 0) ++i;
    parts.push_back(s.substr(start, i - start));
  }
  return parts;
}

// CR, LF and CR LF each end one line. A final line end adds no empty line: "a\r\n\nb\n" gives "a",
// "" and "b".
std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n' || s[i] == '\r') {
      lines.push_back(s.substr(start, i - start));
      if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  if (start < s.size()) lines.push_back(s.substr(start));
  return lines;
}

// Accepts one leading plus sign and then digits only; an empty string, a lone "+", a minus sign or
// a space gives none.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (!is_ascii_digit(c)) return std::nullopt;
    const std::uint64_t d = c - '0';
    // Tested before multiplying, since v * 10 + d would wrap. With v = 1844674407370955161, d = 5
    // still fits and d = 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  const auto v = parse_u64(s);
  if (!v) return std::nullopt;
  return checked_narrow<std::uint32_t>(*v);
}

std::optional<std::uint16_t> parse_u16(std::string_view s) {
  const auto v = parse_u64(s);
  if (!v) return std::nullopt;
  return checked_narrow<std::uint16_t>(*v);
}

std::size_t find(std::string_view hay, std::string_view needle, std::size_t from) {
  // Checking `from` first keeps the subtraction from wrapping below zero.
  if (from > hay.size() || needle.size() > hay.size() - from) return std::string_view::npos;
  const void* p = memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
  return p ? static_cast<std::size_t>(static_cast<const char*>(p) - hay.data()) : std::string_view::npos;
}

}  // namespace vostrel::pdf::text
