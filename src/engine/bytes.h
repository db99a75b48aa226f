#pragma once
// Byte-string tests shared by the format probes.

#include <string_view>

namespace vostrel::engine {

inline bool starts_with_bytes(std::string_view b, std::string_view prefix) {
  return b.size() >= prefix.size() && b.substr(0, prefix.size()) == prefix;
}

}  // namespace vostrel::engine
