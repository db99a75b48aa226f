/*
 * Converts text between UTF-8 and UTF-32 and tests characters for the Alphabetic and White_Space
 * classes, leaving decoding and encoding to the core text helpers and the property lookup to ICU.
 */
#include "page/span_text.h"

#include <unicode/uchar.h>

#include "core/text.h"

namespace vostrel::pdf::page_text {

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is an upper bound for the result's
  // length.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const text::Utf8Step st = text::utf8_step(s, i);
    out.push_back(st.cp < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(st.cp));
    i += st.len;
  }
  return out;
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) text::append_utf8(out, static_cast<std::uint32_t>(c));
  return out;
}

bool is_alphabetic(char32_t c) {
  if (is_ascii_letter(c)) return true;
  return c >= 0xAA && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view s) { return text::trim_unicode_ws(s); }

}  // namespace vostrel::pdf::page_text
