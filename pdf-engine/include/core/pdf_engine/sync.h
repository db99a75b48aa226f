#pragma once
// Poison-aware mutexes and bounded lists of deviations from the PDF standard
// found in input files.
//
// A guard released while an exception unwinds marks its mutex poisoned (the
// guarded state may be half updated). `lock_or_recover` then warns at every
// later lock and carries on with the state left behind.

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pdf_engine/limits.h"

namespace vostrel::pdf {

class PoisonMutex {
 public:
  bool poisoned() const { return poisoned_.load(std::memory_order_relaxed); }

 private:
  friend class PoisonGuard;
  std::mutex mu_;
  std::atomic<bool> poisoned_{false};
};

namespace detail {
void warn_poisoned();
}

class PoisonGuard {
 public:
  explicit PoisonGuard(PoisonMutex& m, bool warn_if_poisoned = false)
      : m_(m), exceptions_(std::uncaught_exceptions()) {
    m_.mu_.lock();
    if (warn_if_poisoned && m_.poisoned()) detail::warn_poisoned();
  }
  ~PoisonGuard() {
    if (std::uncaught_exceptions() > exceptions_) m_.poisoned_.store(true, std::memory_order_relaxed);
    m_.mu_.unlock();
  }
  PoisonGuard(const PoisonGuard&) = delete;
  PoisonGuard& operator=(const PoisonGuard&) = delete;

 private:
  PoisonMutex& m_;
  int exceptions_;
};

// Takes the mutex; a poisoned one logs "mutex was poisoned by a panicking
// thread; recovering" (warn, nurvi_native_pdf::cache) and is taken anyway.
[[nodiscard]] inline PoisonGuard lock_or_recover(PoisonMutex& m) { return PoisonGuard(m, true); }

// How much an accepted deviation may cost the output. The values are the
// bytes recorders have always stored; a recorder picks one, nothing in the
// engine interprets it.
enum class IssueSeverity : std::uint8_t {
  // Accepted as written; nothing is lost (a stream's end of line, a wrong
  // /Length that the endstream scan corrects, page-level notes).
  kNote = 0,
  // Content may be missing: an object stays absent from a rebuilt table.
  kDegraded = 2,
  // Input past a limit was not read: a content stream cut at its operation
  // cap.
  kTruncated = 3,
  // Data was lost: the file ends inside an object.
  kDamaged = 5,
};

struct SpecIssue {
  // A byte offset in the file where the deviation was found (page-level
  // issues of later layers put the page index here); absent when unknown.
  std::optional<std::uint64_t> offset;
  std::string message;
  // The section of the PDF standard that the input deviates from, e.g. "7.5".
  const char* section = "";
  IssueSeverity severity = IssueSeverity::kNote;
};

// An append-only issue list. Bounded: after kMaxIssues entries further issues
// are only counted, so hostile input cannot grow it without limit.
class SpecIssueList {
 public:
  static constexpr std::size_t kMaxIssues = kMaxSpecIssues;
  std::vector<SpecIssue> snapshot() const;
  // Removes and returns what was recorded since the last take, in order; the
  // cap counts only what is held, so a list that is taken keeps recording.
  // A poisoned list gives what it holds.
  std::vector<SpecIssue> take();
  std::uint64_t dropped() const;

 private:
  friend void record_spec_issue(SpecIssueList& list, SpecIssue issue);
  mutable PoisonMutex mu_;
  std::vector<SpecIssue> items_;
  std::uint64_t dropped_ = 0;
};

// Appends under the list's lock; a poisoned list drops the issue silently.
void record_spec_issue(SpecIssueList& list, SpecIssue issue);
// The process-wide list, for code without a document at hand.
SpecIssueList& global_spec_issues();
void record_global_spec_issue(SpecIssue issue);

}  // namespace vostrel::pdf
