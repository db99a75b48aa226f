#pragma once
// Little-endian fields of binary spreadsheet records (BIFF8 and BIFF12), read
// through a bounds-checked cursor, and the number and string encodings the
// two share.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "extractor/sheet/package_access.h"
#include "util/bytes.h"

namespace vostrel::sheet {

// Reads fields in order; a read past the end gives none and leaves the
// cursor at the end.
class FieldCursor {
 public:
  explicit FieldCursor(std::string_view data, size_t pos = 0) : d_(data), pos_(std::min(pos, data.size())) {}
  size_t pos() const { return pos_; }
  size_t left() const { return d_.size() - pos_; }
  std::optional<uint8_t> u8() {
    if (left() < 1) return fail();
    return static_cast<uint8_t>(d_[pos_++]);
  }
  std::optional<uint16_t> u16() {
    if (left() < 2) return fail();
    const uint16_t v = load_le16(d_.data() + pos_);
    pos_ += 2;
    return v;
  }
  std::optional<uint32_t> u32() {
    if (left() < 4) return fail();
    const uint32_t v = load_le32(d_.data() + pos_);
    pos_ += 4;
    return v;
  }
  std::optional<double> f64() {
    if (left() < 8) return fail();
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | static_cast<unsigned char>(d_[pos_ + i]);
    pos_ += 8;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  std::optional<std::string_view> bytes(size_t n) {
    if (left() < n) return fail();
    std::string_view out = d_.substr(pos_, n);
    pos_ += n;
    return out;
  }
  bool skip(size_t n) {
    if (left() < n) {
      pos_ = d_.size();
      return false;
    }
    pos_ += n;
    return true;
  }

 private:
  std::nullopt_t fail() {
    pos_ = d_.size();
    return std::nullopt;
  }
  std::string_view d_;
  size_t pos_;
};

// A BIFF RK number: a 30-bit integer or the high 30 bits of a double,
// optionally divided by 100. An integer not divided is `integer`.
struct RkValue {
  bool is_integer = false;
  int64_t integer = 0;
  double number = 0;
};
RkValue decode_rk(uint32_t rk);

// Appends 8-bit characters as Latin-1 (the compressed form of BIFF8 strings).
void append_latin1(std::string& out, std::string_view bytes);

// One BIFF12 record with its whole payload.
struct Biff12Record {
  uint16_t type = 0;
  std::string payload;
};

// Payloads above this are skipped unread: real records stay far below it
// (the longest string a cell holds is 32,767 UTF-16 units).
inline constexpr uint64_t kMaxBiff12Payload = uint64_t{4} << 20;

// The next record; false at the end of the stream or in a truncated record.
// A record whose payload passes kMaxBiff12Payload comes back with an empty
// payload.
bool read_biff12(EntryByteStream& stream, Biff12Record& record);

}  // namespace vostrel::sheet
