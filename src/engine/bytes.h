#pragma once
// Byte-string tests shared by the format probes.

#include <string_view>

namespace vostrel::engine {

inline bool starts_with_bytes(std::string_view b, std::string_view prefix) {
  return b.size() >= prefix.size() && b.substr(0, prefix.size()) == prefix;
}

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace vostrel::engine
