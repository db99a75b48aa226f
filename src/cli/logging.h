#pragma once
// Where a batch run's log events go: standard error, or an appended log file.

#include <optional>
#include <string>

#include "cli/args.h"
#include "platform/log.h"
#include "util/result.h"

namespace vostrel::cli {

// Absent: none (standard error). A path: that path. Without a value:
// "vostrel_{%Y%m%d}.log" with today's local date, in the working directory.
std::optional<std::string> default_log_file_name(const LogArg& log);

// --log-level, except that a level of exactly "warn" not given on the
// command line becomes "info" when a log file is used.
log::Level effective_log_level(const BatchArgs& args, bool to_file);

// The filter of the logging facility's variable when it is set and accepted;
// otherwise `level` with the HTML-reading components and the spreadsheet
// reader held at warn and the PDF engine at error.
log::Filter build_log_filter(log::Level level);

// Installs the process-wide destination for a batch run. With a log file:
// creates its parent directory ("log directory {}: {}"), opens it for
// appending ("log file {}: {}") and prints "  Logging to {}" on standard
// error. A destination already installed is left as it is.
Result<void> setup_batch_logging(const BatchArgs& args);

}  // namespace vostrel::cli
