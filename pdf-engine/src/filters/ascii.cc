/*
 * Decodes three simple PDF stream filters: hexadecimal text, base-85 text and run-length data.
 * Each decoder reads its whole input in one pass and returns the whole output, or a decode error
 * at the first malformed piece, dropping what it had so far. Only the run-length decoder takes an
 * output limit; callers of the other two must check the size themselves.
 */
#include <fmt/format.h>

#include "pdf_engine/byte_text.h"
#include "filters/output_limit.h"
#include "pdf_engine/filters.h"

namespace vostrel::pdf {
namespace {
bool is_ascii_filter_ws(unsigned char c) { return c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// The byte as the character of the same code point.
std::string byte_char(unsigned char c) {
  std::string s;
  // A byte above 127 takes two bytes in UTF-8, so 0xE9 becomes C3 A9 and the error text stays
  // valid UTF-8.
  text::append_utf8(s, c);
  return s;
}
}  // namespace

PdfResult<std::string> decode_ascii_hex(std::string_view data) {
  std::string out;
  out.reserve(data.size() / 2);
  std::size_t i = 0;
  auto next = [&]() -> int {
    while (i < data.size()) {
      const auto c = static_cast<unsigned char>(data[i++]);
      if (is_ascii_filter_ws(c) || c == '>') continue;
      return c;
    }
    return -1;
  };
  for (;;) {
    const int hi = next();
    if (hi < 0) break;
    int lo = next();
    // An odd number of digits is completed with a zero: a final 7 decodes to 0x70. It is the
    // character '0', because the value still goes through hex_digit.
    if (lo < 0) lo = '0';
    const int hv = hex_digit(static_cast<unsigned char>(hi));
    if (hv < 0)
      return PdfError::decode_error("ASCIIHexDecode: invalid hex digit '" + byte_char(static_cast<unsigned char>(hi)) + "'");
    const int lv = hex_digit(static_cast<unsigned char>(lo));
    if (lv < 0)
      return PdfError::decode_error("ASCIIHexDecode: invalid hex digit '" + byte_char(static_cast<unsigned char>(lo)) + "'");
    out.push_back(static_cast<char>(hv * 16 + lv));
  }
  return out;
}

PdfResult<std::string> decode_ascii85(std::string_view data) {
  std::string out;
  out.reserve(data.size() * 4 / 5 + 4);
  // Holds up to five base-85 digits. It is 64 bits wide so that a group above 32 bits can be
  // detected instead of wrapping.
  std::uint64_t value = 0;
  int count = 0;
  // Decodes a final group of n characters into n - 1 bytes. The gaps are filled with the highest
  // digit, 84, to make up for what the encoder cut off: "5l" has digits 20 and 75, becomes
  // 1090685999, and its top byte is 65, the letter A.
  auto flush_partial = [&]() -> PdfStatus {
    if (count == 0) return {};
    if (count == 1) return PdfError::decode_error("ASCII85Decode: incomplete group (need at least 2 characters)");
    const int n = count;
    for (int k = count; k < 5; ++k) {
      value = value * 85 + 84;
      if (value > UINT32_MAX) return PdfError::decode_error("ASCII85Decode: overflow in padding");
    }
    for (int k = 0; k < n - 1; ++k) out.push_back(static_cast<char>((value >> (24 - 8 * k)) & 0xFF));
    return {};
  };
  for (char ch : data) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_ascii_filter_ws(c)) continue;
    if (c == '~') break;
    if (c == 'z') {
      // The shorthand stands for a whole group of four zero bytes, so it is valid only between
      // groups.
      if (count != 0) return PdfError::decode_error("ASCII85Decode: 'z' must not appear in the middle of a group");
      out.append(4, '\0');
      continue;
    }
    if (c >= '!' && c <= 'u') {
      value = value * 85 + (c - 33);
      // The largest group is "s8W-!", exactly 4294967295; one more in the last digit is refused.
      if (value > UINT32_MAX) return PdfError::decode_error("ASCII85Decode: overflow in decoding");
      if (++count == 5) {
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((value >> (24 - 8 * k)) & 0xFF));
        value = 0;
        count = 0;
      }
      continue;
    }
    return PdfError::decode_error("ASCII85Decode: invalid character '" + byte_char(c) + "'");
  }
  NURVI_PDF_TRY(flush_partial());
  return out;
}

// A length byte up to 127 copies the next L + 1 bytes, one above 128 repeats the next byte 257 - L
// times, and 128 ends the data. So 2 copies three bytes and 254 repeats one byte three times. A
// limit of 0 means none.
PdfResult<std::string> decode_run_length(std::string_view data, std::uint64_t limit) {
  std::string out;
  std::size_t i = 0;
  while (i < data.size()) {
    const auto L = static_cast<unsigned char>(data[i]);
    if (L == 128) break;
    if (L > 128) {
      if (i + 1 >= data.size()) return PdfError::decode_error("RunLengthDecode: missing byte for run");
      out.append(257 - L, data[i + 1]);
      i += 2;
    } else {
      const std::size_t n = std::size_t{L} + 1;
      const std::size_t have = data.size() - i - 1;
      if (have < n)
        return PdfError::decode_error(
            fmt::format("RunLengthDecode: not enough data for literal run (need {}, have {})", n, have));
      out.append(data.substr(i + 1, n));
      i += n + 1;
    }
    // Checked after each run, which adds at most 128 bytes, so the output passes the limit by no
    // more than that before it is refused. Reaching the limit exactly is accepted.
    if (limit != 0 && out.size() > limit) return output_limit_error("RunLengthDecode", out.size(), limit);
  }
  return out;
}

}  // namespace vostrel::pdf
