/*
 * Classifies letters and digits and lower-cases text, handling ASCII directly and leaving the rest
 * to ICU.
 */
#include "targets/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "util/ascii.h"

namespace vostrel::targets {

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  // U+00AA is the first non-ASCII letter and U+00B2 the first non-ASCII digit.
  if (c < 0xAA) return false;
  const auto u = static_cast<UChar32>(c);
  // Alphabetic alone would miss digits and numbers such as U+00B2 (superscript two), so the
  // general category is checked next.
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string to_lower_full(std::string_view s) {
  bool ascii = true;
  for (char ch : s) ascii &= static_cast<unsigned char>(ch) < 0x80;
  std::string out;
  if (ascii) {
    out.reserve(s.size());
    for (char ch : s) out.push_back(ascii_lower(ch));
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the result independent of the process locale: "I" becomes "i" even under
  // a Turkish one.
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
  return out;
}

}  // namespace vostrel::targets
