// The only file that knows spdlog: it turns the facility's lines into spdlog
// records and provides the two writers.

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>

#include <mutex>

#include "platform/log_backend.h"

namespace vostrel::log::internal {
namespace {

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
  void format(const spdlog::details::log_msg&, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string stamp;
    format_log_time(stamp);
    dest.append(stamp.data(), stamp.data() + stamp.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<TimeFlag>(); }
};

// "%*": the level in capitals, right-aligned in five columns.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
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
  formatter->add_flag<TimeFlag>('@').add_flag<LevelFlag>('*');
  formatter->set_pattern(colour ? "%@ %^%*%$ %v" : "%@ %* %v");
  return formatter;
}

// Appends each formatted line with one write(2) on a descriptor opened with O_APPEND.
class AppendFdSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit AppendFdSink(platform::UniqueFd fd) : fd_(std::move(fd)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    if (auto written = platform::write_all(fd_.get(), std::string_view(line.data(), line.size()));
        !written.ok()) {
      throw spdlog::spdlog_ex(written.error().message());
    }
  }
  void flush_() override {}

 private:
  platform::UniqueFd fd_;
};

class SpdlogBackend final : public Backend {
 public:
  explicit SpdlogBackend(std::shared_ptr<spdlog::logger> logger) : logger_(std::move(logger)) {}
  void write(Level level, std::string_view body) override {
    logger_->log(to_spdlog(level), spdlog::string_view_t(body.data(), body.size()));
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
};

void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::unique_ptr<Backend> make_stderr_backend(bool colour) {
  auto sink = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(
      colour ? spdlog::color_mode::always : spdlog::color_mode::never);
  sink->set_formatter(make_formatter(colour));
  auto logger = std::make_shared<spdlog::logger>("vostrel", std::move(sink));
  logger->set_level(spdlog::level::trace);
  logger->set_error_handler([](const std::string&) {});
  return std::make_unique<SpdlogBackend>(std::move(logger));
}

std::unique_ptr<Backend> make_file_backend(platform::UniqueFd file) {
  auto sink = std::make_shared<AppendFdSink>(std::move(file));
  sink->set_formatter(make_formatter(false));
  auto logger = std::make_shared<spdlog::logger>("vostrel", std::move(sink));
  logger->set_level(spdlog::level::trace);
  logger->set_error_handler([](const std::string& reason) { write_stderr("log write failed: " + reason + "\n"); });
  return std::make_unique<SpdlogBackend>(std::move(logger));
}

}  // namespace vostrel::log::internal
