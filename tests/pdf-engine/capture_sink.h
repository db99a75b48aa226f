/*
 * Records log events so that tests can search them afterwards. Constructing a CaptureSink installs
 * it as the log sink, and destroying it sets the sink to null without restoring an earlier one, so
 * sinks should not be nested. Events are appended and read under a mutex.
 */
#pragma once
// A log sink for tests: records events at or above a level.

#include <mutex>
#include <string>
#include <vector>

#include "pdf_engine/log.h"

namespace vostrel::pdf::testing {

struct Event {
  LogLevel level;
  std::string target;
  std::vector<std::pair<std::string, std::string>> fields;  // rendered values
  // The message is whatever field comes first, so an event needs at least one field.
  const std::string& message() const { return fields.front().second; }
  std::string field(const std::string& name) const {
    for (const auto& [k, v] : fields)
      if (k == name) return v;
    return "<absent>";
  }
};

class CaptureSink final : public LogSink {
 public:
  explicit CaptureSink(LogLevel min = LogLevel::kTrace) : min_(min) { set_log_sink(this); }
  ~CaptureSink() override { set_log_sink(nullptr); }
  bool enabled(LogLevel level, std::string_view) const override { return level >= min_; }
  void write(LogLevel level, std::string_view target, std::span<const LogField> fields) override {
    // Names and values are copied into owned strings, so an event can outlive the caller's views.
    // The lock is taken only for the append.
    Event e{level, std::string(target), {}};
    for (const auto& f : fields) {
      std::string v;
      if (const auto* u = std::get_if<std::uint64_t>(&f.value)) v = std::to_string(*u);
      else if (const auto* i = std::get_if<std::int64_t>(&f.value)) v = std::to_string(*i);
      else v = std::get<std::string>(f.value);
      e.fields.emplace_back(std::string(f.name), v);
    }
    std::lock_guard<std::mutex> g(mu_);
    events_.push_back(std::move(e));
  }
  std::vector<Event> events() const {
    std::lock_guard<std::mutex> g(mu_);
    return events_;
  }
  // Number of events whose message contains `text`.
  int count(const std::string& text) const {
    int n = 0;
    for (const auto& e : events())
      if (e.message().find(text) != std::string::npos) ++n;
    return n;
  }
  // The pointer leads into the live vector, so use it before anything more is logged: a later
  // append may move the events.
  const Event* find(const std::string& text) const {
    std::lock_guard<std::mutex> g(mu_);
    for (const auto& e : events_)
      if (e.message().find(text) != std::string::npos) return &e;
    return nullptr;
  }

 private:
  LogLevel min_;
  mutable std::mutex mu_;
  std::vector<Event> events_;
};

}  // namespace vostrel::pdf::testing
