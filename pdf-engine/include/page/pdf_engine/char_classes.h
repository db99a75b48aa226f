#pragma once
// The character classes of page text assembly's spacing, emission and
// right-to-left rules.

#include <cstdint>
#include <optional>

namespace vostrel::pdf::page_chars {

inline bool in(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }

inline bool is_rtl(char32_t c) {
  return in(c, 0x0590, 0x05FF) || in(c, 0x0600, 0x06FF) || in(c, 0x0750, 0x077F) || in(c, 0x08A0, 0x08FF) ||
         in(c, 0xFB50, 0xFDFF) || in(c, 0xFE70, 0xFEFF);
}
inline bool is_arabic_presentation_form(char32_t c) { return in(c, 0xFB50, 0xFDFF) || in(c, 0xFE70, 0xFEFF); }
inline bool is_wide_cjk(char32_t c) {
  return in(c, 0x3000, 0x303F) || in(c, 0x3040, 0x30FF) || in(c, 0x3400, 0x4DBF) || in(c, 0x4E00, 0x9FFF) ||
         in(c, 0xAC00, 0xD7AF) || in(c, 0xFF00, 0xFFEF) || in(c, 0x20000, 0x2A6DF);
}
inline bool is_cjk_letter(char32_t c) {
  return in(c, 0x3040, 0x30FF) || in(c, 0x3400, 0x4DBF) || in(c, 0x4E00, 0x9FFF) || in(c, 0xAC00, 0xD7AF) ||
         in(c, 0x20000, 0x2A6DF) || in(c, 0xFF66, 0xFF9F);
}
inline bool is_hangul_syllable(char32_t c) { return in(c, 0xAC00, 0xD7AF); }
inline bool is_emoji(char32_t c) {
  return in(c, 0x1F000, 0x1F0FF) || in(c, 0x1F300, 0x1FAFF) || in(c, 0x2600, 0x27BF) || c == 0xFE0F;
}
inline bool is_closing_punctuation(char32_t c) {
  switch (c) {
    case '!': case ')': case ',': case '.': case ':': case ';': case '?': case ']': case '}':
    case 0x060C: case 0x061B: case 0x061F: case 0x0964: case 0x0965:
      return true;
    default:
      return false;
  }
}
inline bool is_opening_bracket(char32_t c) { return c == '(' || c == '[' || c == '{'; }
inline bool is_danda(char32_t c) { return c == 0x0964 || c == 0x0965; }
inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_lower(char32_t c) { return c >= 'a' && c <= 'z'; }
inline bool is_ascii_upper(char32_t c) { return c >= 'A' && c <= 'Z'; }

// 0..11 for the Indic, Sinhala, Thai and Lao blocks, 12 Khmer, 13 Myanmar,
// 14 Mongolian.
inline std::optional<std::uint8_t> complex_script_class(char32_t c) {
  if (in(c, 0x0900, 0x0EFF)) return static_cast<std::uint8_t>((c - 0x0900) / 128);
  if (in(c, 0x1780, 0x17FF)) return 12;
  if (in(c, 0x1000, 0x109F)) return 13;
  if (in(c, 0x1800, 0x18AF)) return 14;
  return std::nullopt;
}

// Unicode properties through ICU.
bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);  // any numeric type
bool is_lowercase(char32_t c);
bool is_uppercase(char32_t c);
// ASCII letter or digit; Alphabetic from U+00AA; numeric from U+00B2.
bool is_letter_or_digit(char32_t c);
// ASCII letter or digit, Alphabetic, or general category Nd, Nl, No.
bool is_alphanumeric(char32_t c);

}  // namespace vostrel::pdf::page_chars
