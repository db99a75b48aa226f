/*
 * Converts between byte strings and hexadecimal text, so tests can write and compare binary data
 * readably.
 */
#pragma once
// Hexadecimal text for byte strings in tests.

#include <string>
#include <string_view>

namespace vostrel::pdf::testing {

inline std::string unhex(std::string_view hex) {
  // Setting bit 0x20 folds upper case to lower, so 'A' and 'a' both give 10.
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string out;
  // Digits are taken in pairs; an odd last digit is dropped.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1]));
  return out;
}

inline std::string tohex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace vostrel::pdf::testing
