#pragma once
// The local-time clock, formatted with strftime patterns.

#include <chrono>
#include <string>

namespace vostrel::platform {

// `when` in the local time zone, formatted with `pattern` (strftime). An
// empty text when the time cannot be converted.
std::string format_local_time(std::chrono::system_clock::time_point when, const char* pattern);
inline std::string format_local_now(const char* pattern) {
  return format_local_time(std::chrono::system_clock::now(), pattern);
}

}  // namespace vostrel::platform
