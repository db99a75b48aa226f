/*
 * Turns each event the PDF engine reports into one call of the program's logger: the level is
 * mapped one to one, the target goes through unchanged and the fields become a single line of
 * text. One static sink object does this, and it has no state of its own. It gets no events until
 * install_pdf_engine_log_sink has registered it with the engine.
 */
#include "extractor/pdf_log_bridge.h"

#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "pdf_engine/log.h"
#include "platform/log.h"

namespace vostrel::extractor::pdf {
namespace {

log::Level program_level(vostrel::pdf::LogLevel level) {
  switch (level) {
    case vostrel::pdf::LogLevel::kTrace: return log::Level::kTrace;
    case vostrel::pdf::LogLevel::kDebug: return log::Level::kDebug;
    case vostrel::pdf::LogLevel::kInfo: return log::Level::kInfo;
    case vostrel::pdf::LogLevel::kWarn: return log::Level::kWarn;
    case vostrel::pdf::LogLevel::kError: return log::Level::kError;
  }
  // Reached only by a value outside the enumerators, which then counts as an error.
  return log::Level::kError;
}

void append_value(std::string& out, const vostrel::pdf::LogValue& value) {
  if (const auto* u = std::get_if<std::uint64_t>(&value)) {
    out += std::to_string(*u);
  } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
    out += std::to_string(*i);
  } else {
    // std::get throws on any other type, so a new alternative in LogValue needs its own branch
    // above.
    out += std::get<std::string>(value);
  }
}

std::string render_engine_event(std::span<const vostrel::pdf::LogField> fields) {
  std::string out;
  if (fields.empty()) return out;
  // The first field is the message and loses its name: msg "opened" and pages 3 give "opened
  // pages=3".
  append_value(out, fields.front().value);
  for (const vostrel::pdf::LogField& f : fields.subspan(1)) {
    out += ' ';
    out += f.name;
    out += '=';
    append_value(out, f.value);
  }
  return out;
}

class PdfEngineLogBridge final : public vostrel::pdf::LogSink {
 public:
  bool enabled(vostrel::pdf::LogLevel level, std::string_view target) const override;
  void write(vostrel::pdf::LogLevel level, std::string_view target,
             std::span<const vostrel::pdf::LogField> fields) override;
};

}  // namespace

bool PdfEngineLogBridge::enabled(vostrel::pdf::LogLevel level, std::string_view target) const {
  return log::enabled(program_level(level), target);
}

void PdfEngineLogBridge::write(vostrel::pdf::LogLevel level, std::string_view target,
                               std::span<const vostrel::pdf::LogField> fields) {
  log::emit(program_level(level), target, render_engine_event(fields));
}

void install_pdf_engine_log_sink() {
  // Static: the engine keeps the pointer for the life of the process.
  static PdfEngineLogBridge bridge;
  static std::once_flag once;
  std::call_once(once, [] { vostrel::pdf::set_log_sink(&bridge); });
}

}  // namespace vostrel::extractor::pdf
