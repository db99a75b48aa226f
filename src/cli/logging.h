#pragma once
// Where log events go: a batch run's standard error or appended log file,
// an extract run's standard error.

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
// reader held at warn and the PDF engine at `pdf_engine`.
log::Filter build_log_filter(log::Level level, log::Level pdf_engine = log::Level::kError);

// Installs the process-wide destination for a batch run. With a log file:
// creates its parent directory ("log directory {}: {}"), opens it for
// appending ("log file {}: {}") and prints "  Logging to {}" on standard
// error. A destination already installed is left as it is.
Result<void> setup_batch_logging(const BatchArgs& args);

// Installs standard error for an `extract` run: warn and above, the PDF
// engine's warnings included (for one document they are the user's sign
// that a damaged file lost content), in the batch's line layout and colour
// rule; the facility's variable replaces the levels as in a batch.
void setup_extract_logging();

}  // namespace vostrel::cli
