#pragma once
// Little- and big-endian reads from input bytes. The checked reads take a
// 64-bit offset and give none for a read that would pass the end, so parsers
// never index outside their input. The unchecked loads are for fixed-size
// records the caller has already sized; they never look past `p + width`.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vostrel {

inline bool has_bytes(std::string_view b, uint64_t off, uint64_t n) {
  return off <= b.size() && n <= b.size() - off;
}

inline std::optional<uint8_t> u8_at(std::string_view b, uint64_t off) {
  if (!has_bytes(b, off, 1)) return std::nullopt;
  return static_cast<uint8_t>(b[off]);
}

inline std::optional<uint64_t> le_at(std::string_view b, uint64_t off, unsigned n) {
  if (!has_bytes(b, off, n)) return std::nullopt;
  uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v |= uint64_t{static_cast<uint8_t>(b[off + i])} << (8 * i);
  return v;
}
inline std::optional<uint64_t> be_at(std::string_view b, uint64_t off, unsigned n) {
  if (!has_bytes(b, off, n)) return std::nullopt;
  uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(b[off + i]);
  return v;
}
inline std::optional<uint16_t> le16(std::string_view b, uint64_t off) {
  auto v = le_at(b, off, 2);
  return v ? std::optional<uint16_t>(static_cast<uint16_t>(*v)) : std::nullopt;
}
inline std::optional<uint32_t> le32(std::string_view b, uint64_t off) {
  auto v = le_at(b, off, 4);
  return v ? std::optional<uint32_t>(static_cast<uint32_t>(*v)) : std::nullopt;
}
inline std::optional<uint64_t> le64(std::string_view b, uint64_t off) { return le_at(b, off, 8); }
inline std::optional<uint16_t> be16(std::string_view b, uint64_t off) {
  auto v = be_at(b, off, 2);
  return v ? std::optional<uint16_t>(static_cast<uint16_t>(*v)) : std::nullopt;
}
inline std::optional<uint32_t> be32(std::string_view b, uint64_t off) {
  auto v = be_at(b, off, 4);
  return v ? std::optional<uint32_t>(static_cast<uint32_t>(*v)) : std::nullopt;
}

inline uint16_t load_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t load_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t load_le64(const uint8_t* p) {
  return static_cast<uint64_t>(load_le32(p)) | (static_cast<uint64_t>(load_le32(p + 4)) << 32);
}
inline uint16_t load_le16(const char* p) { return load_le16(reinterpret_cast<const uint8_t*>(p)); }
inline uint32_t load_le32(const char* p) { return load_le32(reinterpret_cast<const uint8_t*>(p)); }
inline uint64_t load_le64(const char* p) { return load_le64(reinterpret_cast<const uint8_t*>(p)); }

// Two lower-case hex digits a byte, the form digests are written in.
inline std::string lower_hex(const uint8_t* p, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(2 * n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[p[i] >> 4];
    out[2 * i + 1] = kDigits[p[i] & 15];
  }
  return out;
}

}  // namespace vostrel
