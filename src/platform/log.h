#pragma once
// The structured-logging facility. Events carry a level, a target (the module
// path of the code that raises them, such as "vostrel::pipeline"), a message
// and named fields, and may lie inside spans. Nothing is written until a
// destination is installed, once per process; before that every event is
// dropped at the cost of one atomic load.
//
//   VOSTREL_LOG(vostrel::log::Level::kInfo, "vostrel::pipeline", "OK " + path);
//   vostrel::log::emit(Level::kWarn, "vostrel::disk_cache", "cannot remove", {{"path", p}});

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace vostrel::log {

// Rising severity.
enum class Level : uint8_t { kTrace, kDebug, kInfo, kWarn, kError };

// "trace", "debug", "info", "warn", "error".
std::string_view level_name(Level level);
// The level of a name, ASCII case ignored; none for any other text.
std::optional<Level> parse_level(std::string_view name);

// Log targets of components whose chatter is held back by default.
inline constexpr std::string_view kHtmlParserTarget = "vostrel::html::parser";
inline constexpr std::string_view kHtmlTreeTarget = "vostrel::html::tree";
inline constexpr std::string_view kCssSelectorTarget = "vostrel::html::selector";
inline constexpr std::string_view kHtmlQueryTarget = "vostrel::html::query";
inline constexpr std::string_view kSpreadsheetTarget = "vostrel::spreadsheet";
inline constexpr std::string_view kPdfEngineTarget = "nurvi_native_pdf";

// The span around the reading of one document, with its display path in the
// field "path", so that a warning from deep inside a reader names the file.
inline constexpr std::string_view kDocumentSpan = "document";

// The environment variable whose filter, when set and accepted, replaces
// every other level setting.
inline constexpr const char* kFilterVariable = "VOSTREL_LOG";

// Which events pass: a default directive plus target-prefix directives; the
// longest prefix that matches an event's target (equal, or followed by "::")
// decides the least severe level that passes.
class Filter {
 public:
  // `least` none: nothing passes by default.
  explicit Filter(std::optional<Level> least) : default_(least) {}

  // Parses the filter syntax: directives separated by ","; each is a level
  // ("debug"), a target ("vostrel::pipeline", meaning every level) or
  // "target=level"; "off" is a level that lets nothing through. The empty
  // text is accepted and passes errors only. None when anything is malformed.
  static std::optional<Filter> parse(std::string_view text);

  // Adds or replaces the directive for `target_prefix`.
  void add_directive(std::string_view target_prefix, std::optional<Level> least);

  bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string prefix;
    std::optional<Level> least;
  };
  std::optional<Level> default_;
  std::vector<Directive> directives_;  // longest prefix first
};

// The filter of kFilterVariable; none when the variable is absent, not UTF-8
// or not accepted by Filter::parse.
std::optional<Filter> filter_from_environment();

struct Field {
  std::string_view name;
  std::string value;
};

// A named context for the events raised on this thread while it lives.
class Span {
 public:
  explicit Span(std::string_view name, std::initializer_list<Field> fields = {});
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

 private:
  bool pushed_ = false;
};

enum class InstallOutcome { kInstalled, kAlreadyInstalled };

// Standard error; colour codes on the level when `colour`. Write failures
// are dropped.
InstallOutcome install_stderr_destination(Filter filter, bool colour);
// An opened file, appended to; never coloured. Write failures are reported
// on standard error ("log write failed: {}"). Each line reaches the file
// with one write, so a forced exit loses nothing already logged.
InstallOutcome install_file_destination(Filter filter, platform::UniqueFd file);

// True when an installed destination would write this event.
bool enabled(Level level, std::string_view target);
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});

// Appends the local time as "%Y-%m-%d %H:%M:%S" (no fraction, no zone).
void format_log_time(std::string& out);

// The part of a line after the level: spans, message and fields, e.g.
// "job{path=a.pdf}: OK size=3". Exposed for tests.
std::string render_body(std::string_view message, std::initializer_list<Field> fields);

}  // namespace vostrel::log

// Evaluates `message` only when the event would be written.
#define VOSTREL_LOG(level, target, message)                                   \
  do {                                                                        \
    if (::vostrel::log::enabled((level), (target)))                           \
      ::vostrel::log::emit((level), (target), (message));                     \
  } while (0)
