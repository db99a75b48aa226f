/*
 * Picks the destination and the verbosity of a batch run's log, then installs both.
 * setup_batch_logging settles the file name first, since having a file also changes the level,
 * then builds the filter and opens the file or turns to standard error. A failure to create the
 * directory or open the file returns before a destination is installed.
 */
#include "cli/logging.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/files.h"
#include "platform/local_time.h"

namespace vostrel::cli {

std::optional<std::string> default_log_file_name(const LogArg& log) {
  if (!log) return std::nullopt;
  // The outer optional is empty without the option, the inner one when the option came without a
  // value.
  if (*log) return **log;
  return "vostrel_" + platform::format_local_now("%Y%m%d") + ".log";
}

log::Level effective_log_level(const BatchArgs& args, bool to_file) {
  if (to_file && !args.log_level_given && args.log_level == "warn") return log::Level::kInfo;
  return log::parse_level(args.log_level).value_or(log::Level::kWarn);
}

log::Filter build_log_filter(log::Level level) {
  // A filter from the environment replaces the whole set, so neither the level nor the per-target
  // limits below apply.
  if (auto from_env = log::filter_from_environment()) return *from_env;
  log::Filter filter(level);
  for (std::string_view target : {log::kHtmlParserTarget, log::kHtmlTreeTarget, log::kCssSelectorTarget,
                                  log::kHtmlQueryTarget, log::kSpreadsheetTarget}) {
    filter.add_directive(target, log::Level::kWarn);
  }
  filter.add_directive(log::kPdfEngineTarget, log::Level::kError);
  return filter;
}

Result<void> setup_batch_logging(const BatchArgs& args) {
  const std::optional<std::string> file = default_log_file_name(args.log);
  log::Filter filter = build_log_filter(effective_log_level(args, file.has_value()));
  if (!file) {
    // An empty NO_COLOR counts as unset and keeps colour on.
    const char* no_color = std::getenv("NO_COLOR");
    (void)log::install_stderr_destination(std::move(filter), no_color == nullptr || no_color[0] == '\0');
    return {};
  }
  const std::filesystem::path path(*file);
  const std::filesystem::path parent = path.parent_path();
  // A bare file name such as run.log has no parent, so there is nothing to create.
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) {
      return unexpected(Error(platform::system_error_text(ec.value())).context("log directory " + parent.string()));
    }
  }
  auto fd = platform::open_append(path);
  if (!fd.ok()) return unexpected(fd.error().to_error().context("log file " + *file));
  (void)log::install_file_destination(std::move(filter), std::move(fd).value());
  const std::string line = "  Logging to " + *file + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return {};
}

}  // namespace vostrel::cli
