#include "pdf_engine/sync.h"

#include "pdf_engine/log.h"

namespace vostrel::pdf {

void detail::warn_poisoned() {
  NURVI_PDF_LOG(LogLevel::kWarn, target::kCache, "mutex was poisoned by a panicking thread; recovering");
}

std::vector<SpecIssue> SpecIssueList::snapshot() const {
  PoisonGuard g(mu_);
  return items_;
}

std::vector<SpecIssue> SpecIssueList::take() {
  PoisonGuard g(mu_);
  std::vector<SpecIssue> out;
  out.swap(items_);
  return out;
}

std::uint64_t SpecIssueList::dropped() const {
  PoisonGuard g(mu_);
  return dropped_;
}

void record_spec_issue(SpecIssueList& list, SpecIssue issue) {
  PoisonGuard g(list.mu_);
  if (list.mu_.poisoned()) return;
  if (list.items_.size() >= SpecIssueList::kMaxIssues) {
    ++list.dropped_;
    return;
  }
  list.items_.push_back(std::move(issue));
}

SpecIssueList& global_spec_issues() {
  static auto* list = new SpecIssueList();
  return *list;
}

void record_global_spec_issue(SpecIssue issue) { record_spec_issue(global_spec_issues(), std::move(issue)); }

}  // namespace vostrel::pdf
