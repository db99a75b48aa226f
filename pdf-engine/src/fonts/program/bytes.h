#pragma once
// Checked big-endian reads over a font program. Every read is bounded by the
// span; a read that does not fit gives nullopt and never touches memory
// outside it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vostrel::pdf::font_bytes {

using Bytes = std::span<const std::uint8_t>;

inline bool fits(Bytes data, std::size_t offset, std::size_t size) {
  return offset <= data.size() && size <= data.size() - offset;
}

inline std::optional<std::uint8_t> u8(Bytes data, std::size_t offset) {
  if (!fits(data, offset, 1)) return std::nullopt;
  return data[offset];
}

inline std::optional<std::uint16_t> u16(Bytes data, std::size_t offset) {
  if (!fits(data, offset, 2)) return std::nullopt;
  return static_cast<std::uint16_t>((data[offset] << 8) | data[offset + 1]);
}

inline std::optional<std::uint32_t> u32(Bytes data, std::size_t offset) {
  if (!fits(data, offset, 4)) return std::nullopt;
  return (std::uint32_t{data[offset]} << 24) | (std::uint32_t{data[offset + 1]} << 16) |
         (std::uint32_t{data[offset + 2]} << 8) | std::uint32_t{data[offset + 3]};
}

// `size` bytes (1 to 4) as one unsigned number.
inline std::optional<std::uint32_t> uint_n(Bytes data, std::size_t offset, std::size_t size) {
  if (!fits(data, offset, size)) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < size; ++i) v = (v << 8) | data[offset + i];
  return v;
}

inline std::uint32_t tag_value(std::string_view tag) {
  std::uint32_t v = 0;
  for (char c : tag) v = (v << 8) | static_cast<unsigned char>(c);
  return v;
}

inline bool starts_with(Bytes data, std::string_view prefix) {
  if (data.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (data[i] != static_cast<unsigned char>(prefix[i])) return false;
  }
  return true;
}

}  // namespace vostrel::pdf::font_bytes
