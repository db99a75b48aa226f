/*
 * Walks the bytes once, decoding UTF-8 by hand, and stops at the first malformed or truncated
 * sequence, so the index at the stop is the valid length. Runs of ASCII take an eight-byte
 * shortcut, and both routes feed the same counters.
 */
#include "engine/text_scan.h"

#include <cstring>

namespace vostrel::engine {
namespace {

bool ascii_control(uint8_t c) { return (c < 32 && c != 9 && c != 10 && c != 13) || c == 127; }

}  // namespace

TextCounts scan_utf8_prefix(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  TextCounts out;
  size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time while no byte has its high bit set.
    if (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        for (size_t k = 0; k < 8; ++k) out.controls += ascii_control(p[i + k]);
        out.chars += 8;
        i += 8;
        continue;
      }
    }
    const uint8_t c = p[i];
    if (c < 0x80) {
      out.controls += ascii_control(c);
      ++out.chars;
      ++i;
      continue;
    }
    size_t len = 0;
    uint32_t cp = 0;
    // lo and hi narrow the second byte only: E0 needs A0 or more and F0 needs 90 or more to bar
    // overlong forms, ED stops at 9F to bar surrogates, and F4 stops at 8F to stay within
    // U+10FFFF.
    uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      break;
    }
    // A sequence cut off by the end of the input is left out whole, so valid_bytes stays on a
    // character boundary.
    if (i + len > n) break;
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      const uint8_t cc = p[i + k];
      if (cc < (k == 1 ? lo : 0x80) || cc > (k == 1 ? hi : 0xBF)) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!ok) break;
    if (cp >= 0x80 && cp <= 0x9F) ++out.controls;
    if (cp == 0xFFFD) out.has_replacement = true;
    ++out.chars;
    i += len;
  }
  out.valid_bytes = i;
  return out;
}

}  // namespace vostrel::engine
