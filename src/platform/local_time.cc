/*
 * Converts a time point to local calendar fields and formats them through a 128-byte buffer; a
 * result too long for it comes back empty.
 */
#include "platform/local_time.h"

#include <ctime>

namespace vostrel::platform {

std::string format_local_time(std::chrono::system_clock::time_point when, const char* pattern) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local {};
  if (::localtime_r(&t, &local) == nullptr) return {};
  char buffer[128];
  const size_t n = std::strftime(buffer, sizeof buffer, pattern, &local);
  return std::string(buffer, n);
}

}  // namespace vostrel::platform
