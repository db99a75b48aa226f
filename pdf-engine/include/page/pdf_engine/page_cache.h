#pragma once
// The page library's per-document state: two page caches and the maps the
// span post-processing shares across pages. Each member has its own lock,
// held for one lookup, copy-out or store and never together with another.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf_engine/document.h"
#include "pdf_engine/rect.h"
#include "pdf_engine/recency_cache.h"
#include "pdf_engine/sync.h"
#include "pdf_engine/text_span.h"

namespace vostrel::pdf {

// A bounded map from a 0-based page index to a shared, immutable value. A
// hit refreshes the page; a new page evicts the least recently used ones
// while the map is full; re-inserting a page replaces its value and evicts
// nothing. Values are never copied by the cache.
template <class V>
using PageRecencyCache = RecencyCache<std::uint64_t, std::shared_ptr<const V>>;

inline constexpr std::uint64_t kPageSpanCachePages = 8;
inline constexpr std::uint64_t kPageCharCachePages = 8;
// A 200-page Writer export of prose keeps about 5 MiB, a 100-page Calc sheet
// of small cells about 11 MiB; beyond the bound the index build keeps no more
// pages, and the rest are interpreted (and their content decoded) again when
// their turn comes. Counts the spans and the content kept with them.
inline constexpr std::uint64_t kKeptRawSpanBytes = 32ull << 20;

// Normalised margin text to the first page it stood on in a margin.
using MarginTextIndex = std::unordered_map<std::string, std::uint64_t>;

// What the running-text index needs of one page's raw spans: whether the
// page has body text, and its margin texts (normalised key, text as found),
// each key once, in span order. Small beside the spans, so every page keeps
// one and the index never interprets a page whose turn has passed.
struct MarginPageSummary {
  bool body = false;
  std::vector<std::pair<std::string, std::string>> keys;
};

// Interpreter runs over page content, for the tests that hold the text
// readers to one run of each kind per page.
struct TextRunCounts {
  std::uint64_t span_runs = 0;  // extract_raw_page_spans interpreting content
  std::uint64_t char_runs = 0;  // extract_page_chars interpreting content
};

struct KeptRawPage {
  std::vector<TextSpan> spans;
  std::shared_ptr<const std::string> content;  // null when the run decoded none
};

struct PageCaches {
  PoisonMutex span_mu;
  PageRecencyCache<std::vector<TextSpan>> spans{kPageSpanCachePages};
  PoisonMutex char_mu;
  PageRecencyCache<std::vector<TextChar>> chars{kPageCharCachePages};
  // Pages whose last extraction applied /ActualText itself, with those ids.
  PoisonMutex actual_text_mu;
  std::unordered_map<std::uint64_t, std::unordered_set<std::uint32_t>> actual_text_mcids;
  // Every page interpreted so far, summarised from its raw spans; an empty
  // summary for a page whose spans or media box could not be read.
  PoisonMutex summary_mu;
  std::unordered_map<std::uint64_t, MarginPageSummary> margin_summaries;
  std::atomic<std::uint64_t> span_runs{0};
  std::atomic<std::uint64_t> char_runs{0};
  // Built once per document on first use; never cleared.
  PoisonMutex margin_mu;
  std::shared_ptr<const MarginTextIndex> margin_index;
  // Held by the one thread building the index, so threads that start pages
  // together wait for it instead of each extracting every page again. Taken
  // before any other lock of the document and never while holding one.
  PoisonMutex margin_build_mu;
  // Raw spans the index build interpreted, each kept for its page's own
  // span extraction and taken by it, so a page's content is interpreted in
  // span mode once; with them the decoded content, which goes back to the
  // content cache when the page is taken, so the page's other readers
  // (paths, images, characters) do not decode it again after the build
  // has run through more pages than that cache holds. Bounded by
  // kKeptRawSpanBytes.
  PoisonMutex kept_raw_mu;
  std::unordered_map<std::uint64_t, KeptRawPage> kept_raw_spans;
  // Regions whose spans post-processing removes; nothing in the engine adds
  // to it yet.
  PoisonMutex regions_mu;
  std::unordered_map<std::uint64_t, std::vector<Rect>> suppressed_regions;
};

inline PageCaches& page_caches(PdfDocument& doc) { return document_slot<PageCaches>(doc); }

// A copy of the page's MCIDs whose /ActualText its last span extraction
// applied itself; empty for a page without an entry.
inline std::unordered_set<std::uint32_t> content_actual_text_mcids(PdfDocument& doc, std::uint64_t page_index) {
  PageCaches& caches = page_caches(doc);
  PoisonGuard lock = lock_or_recover(caches.actual_text_mu);
  const auto it = caches.actual_text_mcids.find(page_index);
  return it == caches.actual_text_mcids.end() ? std::unordered_set<std::uint32_t>{} : it->second;
}

}  // namespace vostrel::pdf
