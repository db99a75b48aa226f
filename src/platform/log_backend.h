#pragma once
// Internal: the writers behind log destinations (spdlog glue lives in
// log_spdlog.cc only).

#include <memory>
#include <string_view>

#include "platform/files.h"
#include "platform/log.h"

namespace vostrel::log::internal {

class Backend {
 public:
  virtual ~Backend() = default;
  // Writes one line: time stamp, level, then `body`. Thread-safe.
  virtual void write(Level level, std::string_view body) = 0;
};

std::unique_ptr<Backend> make_stderr_backend(bool colour);
std::unique_ptr<Backend> make_file_backend(platform::UniqueFd file);

}  // namespace vostrel::log::internal
