#pragma once
// The font layer's warnings that carry an operation and an error code.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_engine/log.h"

namespace vostrel::pdf {

// A warning (target nurvi_native_pdf) with the fields operation and
// error_code, then `extra`; nothing is built when warnings are off.
inline void warn_operation(std::string_view message, std::string_view operation,
                           std::string_view error_code, std::vector<LogField> extra = {}) {
  if (!log_enabled(LogLevel::kWarn, target::kRoot)) return;
  std::vector<LogField> fields{{"operation", std::string(operation)},
                               {"error_code", std::string(error_code)}};
  for (auto& f : extra) fields.push_back(std::move(f));
  log_write_fields(LogLevel::kWarn, target::kRoot, std::string(message), std::move(fields));
}

}  // namespace vostrel::pdf
