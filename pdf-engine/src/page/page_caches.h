#pragma once
// The page library's per-document caches behind the document handle, one
// small class per concern, each owning its lock: held for one lookup,
// copy-out or store and never together with another (the margin index's
// build lock excepted, see there). Only the page library's sources and
// white-box tests include this.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf_engine/document.h"
#include "pdf_engine/page_cache.h"
#include "pdf_engine/rect.h"
#include "pdf_engine/recency_cache.h"
#include "pdf_engine/sync.h"
#include "pdf_engine/text_span.h"

namespace vostrel::pdf {

// One shared, immutable value per page, the least recently used evicted
// past `pages`.
template <class V>
class SharedPageCache {
 public:
  explicit SharedPageCache(std::uint64_t pages) : pages_(pages) {}
  std::shared_ptr<const V> get(std::uint64_t page) {
    PoisonGuard lock = lock_or_recover(mu_);
    auto hit = pages_.get(page);
    return hit ? *hit : nullptr;
  }
  void put(std::uint64_t page, std::shared_ptr<const V> value) {
    PoisonGuard lock = lock_or_recover(mu_);
    pages_.insert(page, std::move(value));
  }
  bool contains(std::uint64_t page) {
    PoisonGuard lock = lock_or_recover(mu_);
    return pages_.contains(page);
  }

 private:
  PoisonMutex mu_;
  PageRecencyCache<V> pages_;
};

// A map from page index to a value copied in and out under its lock.
template <class V>
class PageMap {
 public:
  std::optional<V> get(std::uint64_t page) {
    PoisonGuard lock = lock_or_recover(mu_);
    const auto it = values_.find(page);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  // Moves the page's value out.
  std::optional<V> take(std::uint64_t page) {
    PoisonGuard lock = lock_or_recover(mu_);
    const auto it = values_.find(page);
    if (it == values_.end()) return std::nullopt;
    std::optional<V> out(std::move(it->second));
    values_.erase(it);
    return out;
  }
  // Calls `f` with the page's value under the lock; false without one.
  template <class F>
  bool visit(std::uint64_t page, F&& f) {
    PoisonGuard lock = lock_or_recover(mu_);
    const auto it = values_.find(page);
    if (it == values_.end()) return false;
    f(std::as_const(it->second));
    return true;
  }
  void put(std::uint64_t page, V value) {
    PoisonGuard lock = lock_or_recover(mu_);
    values_.insert_or_assign(page, std::move(value));
  }
  void erase(std::uint64_t page) {
    PoisonGuard lock = lock_or_recover(mu_);
    values_.erase(page);
  }
  std::size_t size() {
    PoisonGuard lock = lock_or_recover(mu_);
    return values_.size();
  }

 private:
  PoisonMutex mu_;
  std::unordered_map<std::uint64_t, V> values_;
};

struct KeptRawPage {
  std::vector<TextSpan> spans;
  std::shared_ptr<const std::string> content;  // null when the run decoded none
  MeterCharge charge;                           // the spans' bytes; the content charges its own
};

// The running-text index, built once per document on first use and never
// cleared.
class MarginIndexSlot {
 public:
  std::shared_ptr<const MarginTextIndex> get() {
    PoisonGuard lock = lock_or_recover(mu_);
    return index_;
  }
  void set(std::shared_ptr<const MarginTextIndex> index) {
    PoisonGuard lock = lock_or_recover(mu_);
    index_ = std::move(index);
  }
  // Held by the one thread building the index, so threads that start pages
  // together wait for it instead of each extracting every page again. Taken
  // before any other lock of the document and never while holding one.
  PoisonMutex& build_lock() { return build_mu_; }

 private:
  PoisonMutex mu_;
  std::shared_ptr<const MarginTextIndex> index_;
  PoisonMutex build_mu_;
};

struct PageCaches {
  SharedPageCache<std::vector<TextSpan>> spans{kPageSpanCachePages};
  SharedPageCache<std::vector<TextChar>> chars{kPageCharCachePages};
  // Pages whose last extraction applied /ActualText itself, with those ids.
  PageMap<std::unordered_set<std::uint32_t>> actual_text_mcids;
  // Every page interpreted so far, summarised from its raw spans; an empty
  // summary for a page whose spans or media box could not be read.
  PageMap<MarginPageSummary> margin_summaries;
  std::atomic<std::uint64_t> span_runs{0};
  std::atomic<std::uint64_t> char_runs{0};
  MarginIndexSlot margin_index;
  // Raw spans the index build interpreted, each kept for its page's own
  // span extraction and taken by it, so a page's content is interpreted in
  // span mode once; with them the decoded content, which goes back to the
  // content cache when the page is taken, so the page's other readers
  // (paths, images, characters) do not decode it again after the build
  // has run through more pages than that cache holds. Bounded by
  // kKeptRawSpanBytes.
  PageMap<KeptRawPage> kept_raw_spans;
  // Regions whose spans post-processing removes; nothing in the engine adds
  // to it yet.
  PageMap<std::vector<Rect>> suppressed_regions;
};

inline PageCaches& page_caches(PdfDocument& doc) { return document_slot<PageCaches>(doc); }

}  // namespace vostrel::pdf
