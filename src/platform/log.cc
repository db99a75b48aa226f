/*
 * Keeps one process-wide destination, a filter plus a writer, behind an atomic pointer, and a
 * stack of span texts per thread. An event loads the pointer, must pass the filter, is rendered as
 * spans, message and fields, and is then written by the backend on the calling thread. Installing
 * publishes the pointer with a compare-exchange, so the first caller wins. Spans opened before
 * that moment are not recorded and stay absent from later lines.
 */
#include "platform/log.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "platform/local_time.h"
#include "platform/log_backend.h"
#include "util/ascii.h"
#include "util/utf8.h"

namespace vostrel::log {
namespace {

// Once published, the filter is only read, so threads share it without a lock; the backend does
// its own locking.
struct Destination {
  Filter filter;
  std::unique_ptr<internal::Backend> backend;
};

// Installed once and kept until the process ends (never freed, so threads
// still logging during exit never see a dead destination).
std::atomic<Destination*> g_destination{nullptr};

// Outermost span first. Being per thread it needs no lock, but a new thread starts without the
// spans of the thread that created it.
thread_local std::vector<std::string> t_spans;

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  return std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ':';
  });
}

// A level name or "off"; false when it is neither.
bool parse_least(std::string_view text, std::optional<Level>& least) {
  if (ascii_iequals(text, "off")) {
    least.reset();
    return true;
  }
  const auto level = parse_level(text);
  if (!level) return false;
  least = *level;
  return true;
}

// The rest after the prefix must be empty or begin with "::", so "vostrel::html" matches
// "vostrel::html::parser" but not "vostrel::htmlx".
bool prefix_matches(std::string_view prefix, std::string_view target) {
  if (!target.starts_with(prefix)) return false;
  return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

void append_fields(std::string& out, std::initializer_list<Field> fields) {
  for (const Field& f : fields) {
    out += ' ';
    out += f.name;
    out += '=';
    out += f.value;
  }
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::kTrace: return "trace";
    case Level::kDebug: return "debug";
    case Level::kInfo: return "info";
    case Level::kWarn: return "warn";
    case Level::kError: return "error";
  }
  return "error";
}

std::optional<Level> parse_level(std::string_view name) {
  for (Level l : {Level::kTrace, Level::kDebug, Level::kInfo, Level::kWarn, Level::kError}) {
    if (ascii_iequals(name, level_name(l))) return l;
  }
  return std::nullopt;
}

// Later items win over earlier ones: "info,debug" leaves the default at debug. One malformed item
// rejects the whole text, so a filter is never half applied.
std::optional<Filter> Filter::parse(std::string_view text) {
  Filter filter(Level::kError);
  size_t start = 0;
  // The bound is inclusive so that the empty text still makes one pass, with an empty item that is
  // skipped. The last item has no comma, so `start` becomes size + 1 and ends the loop.
  while (start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view item = trim_ascii(text.substr(start, comma - start));
    start = comma + 1;
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      std::optional<Level> least;
      // Level names are tried before targets: a bare "info" changes the default, while "infos"
      // becomes a target directive that passes every level.
      if (parse_least(item, least)) {
        filter.default_ = least;
      } else if (valid_target(item)) {
        filter.add_directive(item, Level::kTrace);
      } else {
        return std::nullopt;
      }
      continue;
    }
    const std::string_view target = trim_ascii(item.substr(0, eq));
    std::optional<Level> least;
    if (!valid_target(target) || !parse_least(trim_ascii(item.substr(eq + 1)), least)) {
      return std::nullopt;
    }
    filter.add_directive(target, least);
  }
  return filter;
}

void Filter::add_directive(std::string_view target_prefix, std::optional<Level> least) {
  for (Directive& d : directives_) {
    if (d.prefix == target_prefix) {
      d.least = least;
      return;
    }
  }
  directives_.push_back({std::string(target_prefix), least});
  // Longest first, so that `enabled` can stop at the first match.
  std::stable_sort(directives_.begin(), directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.prefix.size() > b.prefix.size(); });
}

// The matching directive replaces the default instead of combining with it: with default error and
// "vostrel::html=off", even an error from "vostrel::html::parser" is dropped.
bool Filter::enabled(Level level, std::string_view target) const {
  std::optional<Level> least = default_;
  for (const Directive& d : directives_) {
    if (prefix_matches(d.prefix, target)) {
      least = d.least;
      break;
    }
  }
  return least.has_value() && level >= *least;
}

std::optional<Filter> filter_from_environment() {
  const char* value = std::getenv(kFilterVariable);
  if (value == nullptr || !utf8::is_valid(value)) return std::nullopt;
  return Filter::parse(value);
}

Span::Span(std::string_view name, std::initializer_list<Field> fields) {
  // Without a destination no text is built, and `pushed_` stays false so that the destructor
  // leaves the stack alone.
  if (g_destination.load(std::memory_order_acquire) == nullptr) return;
  std::string text(name);
  if (fields.size() != 0) {
    text += '{';
    bool first = true;
    for (const Field& f : fields) {
      if (!first) text += ' ';
      first = false;
      text += f.name;
      text += '=';
      text += f.value;
    }
    text += '}';
  }
  t_spans.push_back(std::move(text));
  pushed_ = true;
}

Span::~Span() {
  // Removes the last text, whichever span pushed it, so spans must end in reverse order on the
  // thread that opened them.
  if (pushed_ && !t_spans.empty()) t_spans.pop_back();
}

namespace {

InstallOutcome install(Filter filter, std::unique_ptr<internal::Backend> backend) {
  auto* dest = new Destination{std::move(filter), std::move(backend)};
  Destination* expected = nullptr;
  // The release half makes the finished Destination visible to threads that load the pointer with
  // acquire. A caller that loses the race deletes its own, which no other thread has seen.
  if (!g_destination.compare_exchange_strong(expected, dest, std::memory_order_acq_rel)) {
    delete dest;
    return InstallOutcome::kAlreadyInstalled;
  }
  return InstallOutcome::kInstalled;
}

}  // namespace

InstallOutcome install_stderr_destination(Filter filter, bool colour) {
  // Saves building a backend that would be thrown away; two callers that both pass this check are
  // still settled by the exchange in `install`.
  if (g_destination.load(std::memory_order_acquire) != nullptr) return InstallOutcome::kAlreadyInstalled;
  return install(std::move(filter), internal::make_stderr_backend(colour));
}

InstallOutcome install_file_destination(Filter filter, platform::UniqueFd file) {
  if (g_destination.load(std::memory_order_acquire) != nullptr) return InstallOutcome::kAlreadyInstalled;
  return install(std::move(filter), internal::make_file_backend(std::move(file)));
}

bool enabled(Level level, std::string_view target) {
  const Destination* dest = g_destination.load(std::memory_order_acquire);
  return dest != nullptr && dest->filter.enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
  Destination* dest = g_destination.load(std::memory_order_acquire);
  // Checked again here because callers may use `emit` directly, without the macro's test.
  if (dest == nullptr || !dest->filter.enabled(level, target)) return;
  dest->backend->write(level, render_body(message, fields));
}

// Spans are joined by ":" and one space precedes the message: spans "job{path=a.pdf}" and "page"
// with message "OK" and field size=3 give "job{path=a.pdf}:page: OK size=3".
std::string render_body(std::string_view message, std::initializer_list<Field> fields) {
  std::string out;
  for (const std::string& span : t_spans) {
    out += span;
    out += ':';
  }
  if (!t_spans.empty()) out += ' ';
  out += message;
  append_fields(out, fields);
  return out;
}

void format_log_time(std::string& out) { out += platform::format_local_now("%Y-%m-%d %H:%M:%S"); }

}  // namespace vostrel::log
