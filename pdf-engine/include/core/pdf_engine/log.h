#pragma once
// The engine's logging seam. The host program installs a sink (a level check
// per target plus a writer); without one nothing is logged and no message
// text is built. Events carry `message` first, then typed fields in order.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pdf_engine/error.h"

namespace vostrel::pdf {

enum class LogLevel : std::uint8_t { kTrace, kDebug, kInfo, kWarn, kError };
const char* log_level_name(LogLevel level);

using LogValue = std::variant<std::uint64_t, std::int64_t, std::string>;
struct LogField {
  std::string_view name;
  LogValue value;
};

class LogSink {
 public:
  virtual ~LogSink() = default;
  // Whether an event of `level` for `target` would be recorded. Children of a
  // target (`a::b` under `a`) should inherit their parent's level.
  virtual bool enabled(LogLevel level, std::string_view target) const = 0;
  // fields[0] is always `message`.
  virtual void write(LogLevel level, std::string_view target, std::span<const LogField> fields) = 0;
  virtual void span_enter(std::string_view /*name*/, std::string_view /*target*/,
                          std::span<const LogField> /*fields*/) {}
  virtual void span_exit(std::string_view /*name*/) {}
};

// Installs the process-wide sink (not owned; it must outlive every engine
// call). nullptr disables logging.
void set_log_sink(LogSink* sink);
bool log_enabled(LogLevel level, std::string_view target);
void log_write(LogLevel level, std::string_view target, std::string message,
               std::initializer_list<LogField> fields = {});
void log_write_fields(LogLevel level, std::string_view target, std::string message, std::vector<LogField> fields);
// Appends error_code, and error_offset when the error carries one.
void append_error_fields(std::vector<LogField>& fields, const PdfError& error);

// Enters a span for the guard's lifetime.
class LogSpan {
 public:
  LogSpan(std::string_view name, std::string_view target, std::initializer_list<LogField> fields);
  ~LogSpan();
  LogSpan(const LogSpan&) = delete;
  LogSpan& operator=(const LogSpan&) = delete;

 private:
  std::string_view name_;
  bool active_ = false;
};

namespace target {
inline constexpr std::string_view kRoot = "nurvi_native_pdf";
inline constexpr std::string_view kParser = "nurvi_native_pdf::parser";
inline constexpr std::string_view kXref = "nurvi_native_pdf::xref";
inline constexpr std::string_view kXrefReconstruction = "nurvi_native_pdf::xref_reconstruction";
inline constexpr std::string_view kDocument = "nurvi_native_pdf::document";
inline constexpr std::string_view kDocumentOpen = "nurvi_native_pdf::document::open";
inline constexpr std::string_view kObject = "nurvi_native_pdf::object";
inline constexpr std::string_view kCache = "nurvi_native_pdf::cache";
inline constexpr std::string_view kEncryption = "nurvi_native_pdf::encryption";
inline constexpr std::string_view kEncryptionHandler = "nurvi_native_pdf::encryption::handler";
inline constexpr std::string_view kAnnotations = "nurvi_native_pdf::annotations";
inline constexpr std::string_view kFlate = "nurvi_native_pdf::decoders::flate";
inline constexpr std::string_view kJbig2 = "nurvi_native_pdf::decoders::jbig2";
inline constexpr std::string_view kCcitt = "nurvi_native_pdf::decoders::ccitt";
inline constexpr std::string_view kContentParser = "nurvi_native_pdf::content::parser";
}  // namespace target

// "PDF operation degraded" (warn): fields operation, error_code, error_offset.
void report_degraded(std::string_view operation, const PdfError& error);
// "PDF operation failed" (error).
void report_failure(std::string_view operation, const PdfError& error);
// "PDF recovery skipped malformed input" (warn): operation, error_code, skipped_count.
void report_recovery_skip(std::string_view operation, std::string_view error_code, std::uint64_t skipped);

}  // namespace vostrel::pdf

// Builds the message and fields only when the event would be recorded.
#define NURVI_PDF_LOG(level, tgt, ...)                                  \
  do {                                                                  \
    if (::vostrel::pdf::log_enabled((level), (tgt)))                    \
      ::vostrel::pdf::log_write((level), (tgt), __VA_ARGS__);           \
  } while (0)
