#pragma once
// Checked little- and big-endian reads from input bytes. Every offset is
// 64-bit and every read that would pass the end gives none, so parsers never
// index outside their input.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vostrel::engine {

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

inline bool starts_with_bytes(std::string_view b, std::string_view prefix) {
  return b.size() >= prefix.size() && b.substr(0, prefix.size()) == prefix;
}

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace vostrel::engine
