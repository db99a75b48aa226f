/*
 * Answers character-class questions for page text from ICU's Unicode properties, with an ASCII
 * shortcut in the two letter-or-number tests.
 */
#include "pdf_engine/char_classes.h"

#include <unicode/uchar.h>

namespace vostrel::pdf::page_chars {

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0; }

bool is_numeric(char32_t c) {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_lowercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE) != 0; }

bool is_uppercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE) != 0; }

bool is_letter_or_digit(char32_t c) {
  if (is_ascii_letter(c) || is_ascii_digit(c)) return true;
  // U+00AA is the first alphabetic and U+00B2 the first numeric character past ASCII, so the range
  // checks save needless ICU lookups without changing the answer.
  return (c >= 0xAA && is_alphabetic(c)) || (c >= 0xB2 && is_numeric(c));
}

bool is_alphanumeric(char32_t c) {
  if (is_ascii_letter(c) || is_ascii_digit(c)) return true;
  if (is_alphabetic(c)) return true;
  const auto gc = u_charType(static_cast<UChar32>(c));
  return gc == U_DECIMAL_DIGIT_NUMBER || gc == U_LETTER_NUMBER || gc == U_OTHER_NUMBER;
}

}  // namespace vostrel::pdf::page_chars
