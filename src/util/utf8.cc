/*
 * Checks, repairs, measures, cuts, decodes and trims UTF-8 text. Validation and repair share one
 * sequence check, so they agree on what is well-formed and repaired text passes validation. The
 * decoder, the counter and the trimmers do not check their input, so outside bytes must be
 * validated or repaired before they reach them. Byte positions index the caller's view, and the
 * trimmers return parts of that view without copying.
 */
#include "util/utf8.h"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vostrel::utf8 {
namespace {

// Length of the valid sequence at s[i], or 0 when it is ill-formed. On failure
// `bad` is the length of the maximal invalid subpart (at least 1).
size_t sequence_length(std::string_view s, size_t i, size_t& bad) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  bad = 1;
  if (b0 < 0x80) return 1;
  size_t need;
  // These bounds apply to the second byte only and go back to 80..BF after it. Raising the low
  // bound after E0 and F0 shuts out overlong forms, and lowering the high bound after F4 stops at
  // U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k < need; ++k) {
    // The text ends inside a sequence. `bad` already covers the bytes accepted so far, so a final
    // E2 82 is one subpart of length 2.
    if (i + k >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[i + k]);
    // The offending byte is not counted in `bad`, so it is looked at again as a possible start: E2
    // 41 repairs to U+FFFD followed by "A".
    if (b < lo || b > hi) return 0;
    lo = 0x80;
    hi = 0xBF;
    bad = k + 1;
  }
  return need;
}

}  // namespace

size_t sequence_length_at(std::string_view s, size_t pos) {
  size_t bad = 0;
  return sequence_length(s, pos, bad);
}

bool is_valid(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    // Fast path over ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t w;
      __builtin_memcpy(&w, s.data() + i, 8);
      // A high bit marks a non-ASCII byte somewhere in the word. `i` stays at the start of the
      // word, so the code below steps over any ASCII before that byte one sequence at a time.
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    size_t bad;
    const size_t len = sequence_length(s, i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string repair(std::string_view s) {
  std::string out;
  // Only a starting size: a single bad byte grows to the three bytes of U+FFFD.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t bad;
    const size_t len = sequence_length(s, i, bad);
    if (len == 0) {
      out.append(kReplacement);
      i += bad;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

void make_valid(std::string& s) {
  if (!is_valid(s)) s = repair(s);
}

uint64_t count_scalars(std::string_view s) {
  uint64_t n = 0;
  size_t i = 0;
#if defined(__SSE2__)
  // Continuation bytes 0x80..0xBF are the signed bytes -128..-65; every
  // other byte starts a scalar.
  const __m128i last_continuation = _mm_set1_epi8(-65);
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    // Each byte that starts a scalar sets one mask bit, so the popcount is the number of scalars
    // starting in this block. A character split across two blocks is counted once, at its lead
    // byte.
    n += static_cast<uint64_t>(
        std::popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(v, last_continuation)))));
  }
#endif
  for (; i < s.size(); ++i) n += (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
  return n;
}

size_t floor_boundary(std::string_view s, size_t limit) {
  // Besides being the quick answer, this keeps the read of s[end] below in range.
  if (limit >= s.size()) return s.size();
  // s[end] is the first byte to be cut off; while it is a continuation byte, the cut would split a
  // character. For "a" followed by E2 82 AC and limit 3, `end` moves from 3 to 1 and only "a" is
  // kept.
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return end;
}

void truncate_to(std::string& s, size_t limit) { s.resize(floor_boundary(s, limit)); }

char32_t decode_at(std::string_view s, size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  size_t need = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  // The shift leaves the payload bits of the lead byte: mask 1F for two bytes, 0F for three, 07
  // for four. E2 82 AC gives 2, then 0x82, then 0x20AC.
  char32_t c = b0 & (0x7F >> need);
  size_t k = 1;
  for (; k < need && pos + k < s.size(); ++k) {
    c = (c << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3F);
  }
  // Advances by the bytes actually read, at least one, so a caller's loop moves on even when the
  // text ends early.
  pos += k;
  return c;
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void append_utf16le(std::string& out, std::string_view bytes) {
  const size_t n = bytes.size() / 2;
  auto unit = [&](size_t i) -> char32_t {
    return static_cast<unsigned char>(bytes[2 * i]) | static_cast<unsigned char>(bytes[2 * i + 1]) << 8;
  };
  for (size_t i = 0; i < n; ++i) {
    char32_t c = unit(i);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n) {
      const char32_t low = unit(i + 1);
      if (low >= 0xDC00 && low < 0xE000) {
        // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The
        // extra step of `i` consumes the low unit.
        append(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // Reached by a surrogate without its partner. Only this unit is replaced; the next one is
    // still read on its own.
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
    append(out, c);
  }
}

// Takes decoded scalars, not bytes: 0x85 and 0xA0 also occur as continuation bytes inside other
// characters.
bool is_unicode_whitespace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

// Length of the white-space character ending at s[end-1], or 0.
size_t whitespace_before(std::string_view s, size_t end) {
  // Needs end > 0. Steps back over at most three continuation bytes to find where the last
  // character starts.
  size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
    --start;
  size_t pos = start;
  const char32_t c = decode_at(s, pos);
  // The decoded character must end exactly at `end`; otherwise the bytes stepped over do not form
  // one character. For E3 80 80 (U+3000) the result is 3.
  return (pos == end && is_unicode_whitespace(c)) ? end - start : 0;
}

}  // namespace

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Most edges are ASCII: no decoding for them.
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      // Must accept the same ASCII characters as is_unicode_whitespace: the space and 09..0D.
      if (b != ' ' && (b < 0x09 || b > 0x0D)) break;
      ++i;
      continue;
    }
    // Decoding advances a copy, so a character that is not white space stays in the result.
    size_t pos = i;
    if (!is_unicode_whitespace(decode_at(s, pos))) break;
    i = pos;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    const auto b = static_cast<unsigned char>(s[end - 1]);
    if (b < 0x80) {
      if (b != ' ' && (b < 0x09 || b > 0x0D)) break;
      --end;
      continue;
    }
    const size_t w = whitespace_before(s, end);
    if (w == 0) break;
    end -= w;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

}  // namespace vostrel::utf8
