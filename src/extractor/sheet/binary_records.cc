/*
 * Decodes the packed numbers and 8-bit strings of binary spreadsheet records and pulls BIFF12
 * records one at a time from an entry stream into a record the caller supplies.
 */
#include "extractor/sheet/binary_records.h"

namespace vostrel::sheet {

RkValue decode_rk(uint32_t rk) {
  RkValue out;
  if (rk & 2) {
    // The signed shift keeps negative values negative. For 0x134B both low bits are set, so n is
    // 1234 and the result is 12.34.
    const int64_t n = static_cast<int32_t>(rk) >> 2;
    if (rk & 1) {
      out.number = static_cast<double>(n) / 100;
    } else {
      out.is_integer = true;
      out.integer = n;
      out.number = static_cast<double>(n);
    }
    return out;
  }
  const uint64_t bits = uint64_t{rk & 0xFFFFFFFCu} << 32;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  out.number = (rk & 1) ? d / 100 : d;
  return out;
}

void append_latin1(std::string& out, std::string_view bytes) {
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      // 0xE9 becomes the two UTF-8 bytes 0xC3 0xA9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

bool read_biff12(EntryByteStream& stream, Biff12Record& record) {
  uint32_t size = 0;
  if (!read_biff12_header(stream, record.type, size)) return false;
  record.payload.clear();
  if (size > kMaxBiff12Payload) {
    uint8_t scratch[8192];
    // The payload must still be consumed, or the next header would be read from the middle of it.
    uint64_t rest = size;
    while (rest > 0) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(rest, sizeof scratch));
      if (stream.read(std::span<uint8_t>(scratch, n)) != n) return false;
      rest -= n;
    }
    return true;
  }
  record.payload.resize(size);
  return stream.read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(record.payload.data()), size)) == size;
}

}  // namespace vostrel::sheet
