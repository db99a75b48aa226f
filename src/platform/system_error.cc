#include "platform/system_error.h"

#include <cerrno>
#include <cstring>

namespace vostrel::platform {

bool SystemError::not_found() const { return code == ENOENT; }

std::string SystemError::text() const { return system_error_text(code); }

std::string system_error_text(int code) {
  char buffer[256];
  // GNU strerror_r returns a pointer that need not be `buffer`.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  std::string out = text != nullptr ? text : "Unknown error";
  out += " (os error " + std::to_string(code) + ")";
  return out;
}

}  // namespace vostrel::platform
