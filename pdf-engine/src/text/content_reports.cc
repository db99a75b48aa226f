#include "text/content_reports.h"

#include <cstdint>
#include <set>
#include <utility>
#include <variant>

#include "pdf_engine/sync.h"

namespace vostrel::pdf::text_internal {
namespace {

// Faults already reported, by page. A damaged page reports a handful at
// most, so the set stays small; past the cap reports are let through.
constexpr std::size_t kMaxRememberedReports = 4096;

struct ContentReports {
  PoisonMutex mu;
  std::set<std::pair<std::uint64_t, std::string>> seen;
};

}  // namespace

bool first_content_report(const TextExtractionState& state, std::string key) {
  if (state.document == nullptr) return true;
  const auto* page = std::get_if<PageStream>(&state.content_sources.front());
  if (page == nullptr) return true;
  ContentReports& reports = document_slot<ContentReports>(*state.document);
  PoisonGuard lock = lock_or_recover(reports.mu);
  if (reports.seen.size() >= kMaxRememberedReports) return true;
  return reports.seen.emplace(page->page_index, std::move(key)).second;
}

}  // namespace vostrel::pdf::text_internal
