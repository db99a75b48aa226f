#include "extractor/sheet/binary_records.h"

#include "util/utf8.h"

namespace vostrel::sheet {

RkValue decode_rk(uint32_t rk) {
  RkValue out;
  if (rk & 2) {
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

void append_utf16le(std::string& out, std::string_view units) {
  const size_t n = units.size() / 2;
  auto unit = [&](size_t i) -> char32_t {
    return static_cast<unsigned char>(units[2 * i]) | static_cast<unsigned char>(units[2 * i + 1]) << 8;
  };
  for (size_t i = 0; i < n; ++i) {
    char32_t c = unit(i);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n) {
      const char32_t low = unit(i + 1);
      if (low >= 0xDC00 && low < 0xE000) {
        utf8::append(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
    utf8::append(out, c);
  }
}

void append_latin1(std::string& out, std::string_view bytes) {
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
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
