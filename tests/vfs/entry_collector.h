#pragma once
// Stands in for the job channel in the walk and archive tests: keeps every
// entry sent, with its reservation and layer sizes, or refuses on request.

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vfs/input_walk.h"

namespace vostrel::testing {

struct SentEntry {
  InputEntry entry;
  uint64_t reserved = 0;
  std::vector<uint64_t> layers;
};

struct EntryCollector {
  std::vector<SentEntry> sent;
  bool refuse = false;  // the sink answers "closed"
  JobSink sink() {
    return [this](InputEntry e, std::optional<ByteReservation> r, std::span<const uint64_t> layers) {
      if (refuse) return false;
      sent.push_back(SentEntry{std::move(e), r ? r->amount() : 0, {layers.begin(), layers.end()}});
      return true;
    };
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const SentEntry& s : sent) out.push_back(s.entry.source_path);
    return out;
  }
  const SentEntry* find(const std::string& path) const {
    for (const SentEntry& s : sent) {
      if (s.entry.source_path == path) return &s;
    }
    return nullptr;
  }
  // "<not sent>", "<document>" or the outcome's text.
  std::string error_of(const std::string& path) const {
    const SentEntry* s = find(path);
    if (!s) return "<not sent>";
    if (s->entry.kind != InputEntry::Kind::kOutcome) return "<document>";
    return s->entry.error.to_string();
  }
  // Path (below `base` + "/") and "<document>" or the outcome's text, in order.
  std::vector<std::pair<std::string, std::string>> summary(const std::string& base) const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const SentEntry& s : sent) {
      std::string p = s.entry.source_path;
      if (p.starts_with(base + "/")) p = p.substr(base.size() + 1);
      out.emplace_back(p, s.entry.kind == InputEntry::Kind::kDocument ? "<document>" : s.entry.error.to_string());
    }
    return out;
  }
};

}  // namespace vostrel::testing
