#pragma once
// Plain values of the page library's per-document caches (the caches
// themselves live behind the document handle): their bounds, the running-text
// summaries and the interpreter run counts.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf_engine/document.h"
#include "pdf_engine/recency_cache.h"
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

// A copy of the page's MCIDs whose /ActualText its last span extraction
// applied itself; empty for a page without an entry.
std::unordered_set<std::uint32_t> content_actual_text_mcids(PdfDocument& doc, std::uint64_t page_index);

}  // namespace vostrel::pdf
