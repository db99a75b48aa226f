#pragma once
// Number text of the pdfinspect listings.

#include <charconv>
#include <string>

namespace vostrel::pdf::inspect {

// The shortest text that reads back as the same f32.
inline std::string float_text(float v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace vostrel::pdf::inspect
