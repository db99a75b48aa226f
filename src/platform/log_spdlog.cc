// The only file that knows spdlog: it turns the facility's lines into spdlog
// records and provides the two writers.

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include <mutex>
#include <string>

#include "platform/log_backend.h"
#include "platform/stderr_overlay.h"

namespace vostrel::log::internal {
namespace {

// A value outside the enum counts as an error, as in `level_name`.
spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::kTrace: return spdlog::level::trace;
    case Level::kDebug: return spdlog::level::debug;
    case Level::kInfo: return spdlog::level::info;
    case Level::kWarn: return spdlog::level::warn;
    case Level::kError: return spdlog::level::err;
  }
  return spdlog::level::err;
}

// "%@": the local time stamp of format_log_time.
class TimeFlag final : public spdlog::custom_flag_formatter {
 public:
  // Ignores the record's own time and reads the clock while the line is formatted. That happens
  // under the sink's mutex, so stamps follow the order of the lines unless the clock is set back.
  void format(const spdlog::details::log_msg&, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string stamp;
    format_log_time(stamp);
    dest.append(stamp.data(), stamp.data() + stamp.size());
  }
  // spdlog copies custom flags through this when a formatter is cloned; the flag has no state, so
  // a new one is equal.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<TimeFlag>(); }
};

// "%*": the level in capitals, right-aligned in five columns.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    // Four-letter names carry a leading space, so every level fills five columns and the bodies
    // line up.
    std::string_view text;
    switch (msg.level) {
      case spdlog::level::trace: text = "TRACE"; break;
      case spdlog::level::debug: text = "DEBUG"; break;
      case spdlog::level::info: text = " INFO"; break;
      case spdlog::level::warn: text = " WARN"; break;
      default: text = "ERROR"; break;
    }
    dest.append(text.data(), text.data() + text.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

std::unique_ptr<spdlog::formatter> make_formatter(bool colour) {
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  // The flags must be registered before `set_pattern`, which compiles the pattern with the flags
  // known at that time. "%^" and "%$" write nothing themselves; they record the range that
  // StderrSink colours.
  formatter->add_flag<TimeFlag>('@').add_flag<LevelFlag>('*');
  formatter->set_pattern(colour ? "%@ %^%*%$ %v" : "%@ %* %v");
  return formatter;
}

// Appends each formatted line with one write(2) on a descriptor opened with O_APPEND.
class AppendFdSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit AppendFdSink(platform::UniqueFd fd) : fd_(std::move(fd)) {}

 protected:
  // base_sink calls this with its mutex held, so lines from several threads do not mix. The
  // formatter has already added the line end.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    if (auto written = platform::write_all(fd_.get(), std::string_view(line.data(), line.size()));
        !written.ok()) {
      // spdlog's logger catches this and passes the text to the error handler set in
      // `make_file_backend`, so a full disk does not throw into the code that logs.
      throw spdlog::spdlog_ex(written.error().message());
    }
  }
  // Nothing is held back between lines, so there is nothing to flush.
  void flush_() override {}

 private:
  platform::UniqueFd fd_;
};

// Standard error through write_stderr_lines, so that a live progress display
// can move out of the way. The colour codes are the ones spdlog's colour
// sink writes around the level; each line is handed over whole.
class StderrSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit StderrSink(bool colour) : colour_(colour) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    const std::string_view text(line.data(), line.size());
    // An empty range means the pattern had no colour markers; the line then goes out as it is.
    if (!colour_ || msg.color_range_end <= msg.color_range_start) {
      platform::write_stderr_lines(text);
      return;
    }
    // The range holds byte offsets into the formatted line. With a 19-byte stamp and a space, the
    // level lies at 20 to 25: the colour code goes in before byte 20 and the reset before byte 25,
    // leaving stamp and body uncoloured.
    std::string out(text.substr(0, msg.color_range_start));
    out += level_colour(msg.level);
    out += text.substr(msg.color_range_start, msg.color_range_end - msg.color_range_start);
    out += "\033[m";
    out += text.substr(msg.color_range_end);
    platform::write_stderr_lines(out);
  }
  void flush_() override {}

 private:
  // `to_spdlog` yields nothing above err, so the last two cases only complete the switch.
  static std::string_view level_colour(spdlog::level::level_enum level) {
    switch (level) {
      case spdlog::level::trace: return "\033[37m";
      case spdlog::level::debug: return "\033[36m";
      case spdlog::level::info: return "\033[32m";
      case spdlog::level::warn: return "\033[33m\033[1m";
      case spdlog::level::err: return "\033[31m\033[1m";
      case spdlog::level::critical: return "\033[1m\033[41m";
      default: return "\033[m";
    }
  }

  const bool colour_;
};

class SpdlogBackend final : public Backend {
 public:
  explicit SpdlogBackend(std::shared_ptr<spdlog::logger> logger) : logger_(std::move(logger)) {}
  void write(Level level, std::string_view body) override {
    // The string view overload takes the body as finished text, so braces such as those in
    // "job{path=a.pdf}" are not read as format placeholders.
    logger_->log(to_spdlog(level), spdlog::string_view_t(body.data(), body.size()));
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace

std::unique_ptr<Backend> make_stderr_backend(bool colour) {
  auto sink = std::make_shared<StderrSink>(colour);
  sink->set_formatter(make_formatter(colour));
  auto logger = std::make_shared<spdlog::logger>("vostrel", std::move(sink));
  // A new spdlog logger starts at info and would drop trace and debug; Filter has already decided,
  // so everything is let through here.
  logger->set_level(spdlog::level::trace);
  // Replaces spdlog's default handler, which would print its own message on standard error, the
  // very stream that failed.
  logger->set_error_handler([](const std::string&) {});
  return std::make_unique<SpdlogBackend>(std::move(logger));
}

std::unique_ptr<Backend> make_file_backend(platform::UniqueFd file) {
  auto sink = std::make_shared<AppendFdSink>(std::move(file));
  sink->set_formatter(make_formatter(false));
  auto logger = std::make_shared<spdlog::logger>("vostrel", std::move(sink));
  logger->set_level(spdlog::level::trace);
  // Reports straight to standard error and not through the logger, so a failing file cannot set
  // off further failing log writes.
  logger->set_error_handler(
      [](const std::string& reason) { platform::write_stderr_lines("log write failed: " + reason + "\n"); });
  return std::make_unique<SpdlogBackend>(std::move(logger));
}

}  // namespace vostrel::log::internal
