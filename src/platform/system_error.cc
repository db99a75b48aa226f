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
  // The system's words alone: the number adds nothing a user can act on.
  return text != nullptr ? std::string(text) : "Unknown error " + std::to_string(code);
}

}  // namespace vostrel::platform
