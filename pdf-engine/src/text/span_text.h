#pragma once
// Small text and number helpers shared by the span pipeline's passes.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "pdf_engine/byte_text.h"
#include "pdf_engine/content_numbers.h"

namespace vostrel::pdf::span_text {

// A gap below this share of the size after a space widens the space (a run
// across Tm, spans merged); a wider one is no glyph's.
inline constexpr float kGapBehindSpaceEms = 0.5f;

// The code point at i (U+FFFD for invalid UTF-8) and its length.
inline char32_t char_at(std::string_view s, std::size_t i, std::size_t* len) {
  if (const auto b = static_cast<unsigned char>(s[i]); b < 0x80) {
    *len = 1;
    return b;
  }
  const text::Utf8Step step = text::utf8_step(s, i);
  *len = step.len;
  return step.cp < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(step.cp);
}

inline std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n)
    i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : text::utf8_step(s, i).len;
  return n;
}

inline std::optional<char32_t> first_char(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::size_t len = 0;
  return char_at(s, 0, &len);
}

// The last character: steps back over continuation bytes to a lead byte.
inline std::optional<char32_t> last_char(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::size_t i = s.size() - 1;
  for (std::size_t back = 0; back < 3 && i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
       ++back)
    --i;
  std::size_t len = 0;
  const char32_t c = char_at(s, i, &len);
  return i + len == s.size() ? c : char32_t{0xFFFD};
}

// Empty, or Unicode White_Space only.
inline bool blank(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = text::unicode_ws_len(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Rounded half away from zero, saturated into 32 bits; NaN gives 0.
inline std::int32_t round_key(float v) { return saturating_cast<std::int32_t>(std::round(v)); }

// Three-way order with NaN above every number and equal to NaN.
inline int compare_nan_last(float a, float b) {
  const bool an = std::isnan(a), bn = std::isnan(b);
  if (an || bn) return an == bn ? 0 : (an ? 1 : -1);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// The larger of two values, ignoring one that is NaN.
inline float max_ignoring_nan(float a, float b) { return std::fmax(a, b); }

}  // namespace vostrel::pdf::span_text
