/*
 * Passes log events and spans to one process-wide sink. Each function loads the sink pointer for
 * itself and does nothing when it is null. The two log_write functions do not ask whether the
 * level is wanted, so callers test log_enabled first, as the report functions do; this also saves
 * building the fields. LogSpan makes its own test when it opens and remembers the answer for its
 * end.
 */
#include "pdf_engine/log.h"

#include <atomic>
#include <vector>

namespace vostrel::pdf {
namespace {
// Not owned. Null means that logging is off.
std::atomic<LogSink*> g_sink{nullptr};
}  // namespace

const char* log_level_name(LogLevel level) {
  static const char* const kNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
  return kNames[static_cast<int>(level)];
}

// The release store pairs with the acquire loads, so a thread that sees the new pointer also sees
// a fully built sink. A call that has already loaded the old pointer may still be using it, so the
// old sink must outlive such calls.
void set_log_sink(LogSink* sink) { g_sink.store(sink, std::memory_order_release); }

bool log_enabled(LogLevel level, std::string_view target) {
  LogSink* s = g_sink.load(std::memory_order_acquire);
  return s != nullptr && s->enabled(level, target);
}

void log_write(LogLevel level, std::string_view target, std::string message,
               std::initializer_list<LogField> fields) {
  LogSink* s = g_sink.load(std::memory_order_acquire);
  if (!s) return;
  std::vector<LogField> all;
  all.reserve(fields.size() + 1);
  // The message travels as the first field, ahead of the caller's own; log_write_fields keeps the
  // same order.
  all.push_back(LogField{"message", std::move(message)});
  for (const auto& f : fields) all.push_back(f);
  s->write(level, target, all);
}

void log_write_fields(LogLevel level, std::string_view target, std::string message, std::vector<LogField> fields) {
  LogSink* s = g_sink.load(std::memory_order_acquire);
  if (!s) return;
  fields.insert(fields.begin(), LogField{"message", std::move(message)});
  s->write(level, target, fields);
}

// Adds the offset as a number and leaves the field out if there is none, whereas report below
// writes it as text in every case.
void append_error_fields(std::vector<LogField>& fields, const PdfError& error) {
  fields.push_back({"error_code", std::string(error.code())});
  if (auto o = error.offset()) fields.push_back({"error_offset", *o});
}

LogSpan::LogSpan(std::string_view name, std::string_view target, std::initializer_list<LogField> fields)
    : name_(name) {
  LogSink* s = g_sink.load(std::memory_order_acquire);
  if (s && s->enabled(LogLevel::kInfo, target)) {
    std::vector<LogField> all(fields);
    s->span_enter(name, target, all);
    // Set only after the sink was told of the entry, so that the destructor does not report the
    // exit of a span that was never entered.
    active_ = true;
  }
}

LogSpan::~LogSpan() {
  if (!active_) return;
  // The sink is loaded again, as it may have been cleared or replaced while the span was open. The
  // exit then goes to the current one.
  if (LogSink* s = g_sink.load(std::memory_order_acquire)) s->span_exit(name_);
}

namespace {
void report(LogLevel level, const char* message, std::string_view operation, const PdfError& error) {
  // Tested before the strings for the fields are built, so a switched-off level costs little.
  if (!log_enabled(level, target::kRoot)) return;
  log_write(level, target::kRoot, message,
            {{"operation", std::string(operation)},
             {"error_code", std::string(error.code())},
             {"error_offset", debug_error_offset(error)}});
}
}  // namespace

void report_degraded(std::string_view operation, const PdfError& error) {
  report(LogLevel::kWarn, "PDF operation degraded", operation, error);
}

void report_failure(std::string_view operation, const PdfError& error) {
  report(LogLevel::kError, "PDF operation failed", operation, error);
}

void report_recovery_skip(std::string_view operation, std::string_view error_code, std::uint64_t skipped) {
  if (!log_enabled(LogLevel::kWarn, target::kRoot)) return;
  log_write(LogLevel::kWarn, target::kRoot, "PDF recovery skipped malformed input",
            {{"operation", std::string(operation)},
             {"error_code", std::string(error_code)},
             {"skipped_count", skipped}});
}

}  // namespace vostrel::pdf
