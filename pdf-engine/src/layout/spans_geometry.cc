// Text counts and the small span orderings the XY-cut and the column tests
// share.

#include <algorithm>
#include <limits>
#include <set>

#include "pdf_engine/byte_text.h"
#include "layout/layout_internal.h"

namespace vostrel::pdf::layout {

namespace {

// Calls f(is_white_space) per scalar; malformed bytes are one U+FFFD each,
// and the walk never reads past the end.
template <class F>
void for_each_scalar(std::string_view s, F f) {
  std::size_t i = 0;
  // Each pass moves i forward by at least one byte, so the loop ends for any input.
  while (i < s.size()) {
    // Most text is ASCII, whose white space is TAB to CR and SPACE.
    if (const auto c = static_cast<unsigned char>(s[i]); c < 0x80) {
      f((c >= 9 && c <= 13) || c == 0x20);
      ++i;
      continue;
    }
    // A length of 0 means no white space starts at i; otherwise the whole multi-byte sequence is
    // one scalar and is skipped at once.
    const std::size_t ws = text::unicode_ws_len(s, i);
    if (ws > 0) {
      f(true);
      i += ws;
      continue;
    }
    const text::Utf8Step st = text::utf8_step(s, i);
    f(false);
    // The floor of 1 keeps the walk moving even if the decoder reports a zero-length step.
    i += std::max<std::size_t>(st.len, 1);
  }
}

}  // namespace

std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for_each_scalar(text, [&](bool) { ++n; });
  return n;
}

// "a b" counts 2 here and 3 in scalar_count.
std::size_t non_blank_count(std::string_view text) {
  std::size_t n = 0;
  for_each_scalar(text, [&](bool ws) {
    if (!ws) ++n;
  });
  return n;
}

// Empty text is not blank here, whereas trims_to_empty accepts it.
bool is_blank_text(std::string_view text) { return !text.empty() && non_blank_count(text) == 0; }

bool trims_to_empty(std::string_view text) { return text::trim_unicode_ws(text).empty(); }

namespace {
// The innermost live CutFacts of this thread; the lookups below use it only for the very vector it
// was built from.
thread_local CutFacts* current_facts = nullptr;
}  // namespace

// Lookups match the vector by address, not by content, so it must outlive this object and keep its
// texts and baselines unchanged meanwhile.
CutFacts::CutFacts(const std::vector<TextSpan>& spans)
    : spans_(&spans), outer_(current_facts) {
  chars_.reserve(spans.size());
  rows_.reserve(spans.size());
  for (const TextSpan& s : spans) {
    chars_.push_back(non_blank_count(s.text));
    rows_.push_back(round_to_i32(s.bbox.y));
  }
  // Installed last: if filling the arrays throws, no destructor runs, and the pointer must not be
  // left on a dead object.
  current_facts = this;
}

// Restores the enclosing facts, so nested objects must end in reverse order of construction, on
// the thread that built them.
CutFacts::~CutFacts() { current_facts = outer_; }

// The memo is handed out writable: build_rows keeps its sorted keys there and reuses them while
// the region stays equal. On null it sorts in a scratch buffer of its own.
RowOrderMemo* row_order_memo(const std::vector<TextSpan>& spans) {
  CutFacts* f = current_facts;
  return f != nullptr && f->spans_ == &spans ? &f->memo_ : nullptr;
}

std::size_t chars_of(const std::vector<TextSpan>& spans, std::size_t i) {
  const CutFacts* f = current_facts;
  return f != nullptr && f->spans_ == &spans ? f->chars_[i] : non_blank_count(spans[i].text);
}

std::int32_t row_of(const std::vector<TextSpan>& spans, std::size_t i) {
  const CutFacts* f = current_facts;
  return f != nullptr && f->spans_ == &spans ? f->rows_[i] : round_to_i32(spans[i].bbox.y);
}

// Needs ascending input with NaN last, as both ends only move forward. The result is the half-open
// range [begin, end) around some value; the first of equal counts wins, and empty input leaves the
// default Window. For {0, 5, 12, 14, 30} and radius 10, the value 5 spans -5 to 15 and gives count
// 4, range 0 to 4.
Window densest_window(const std::vector<float>& sorted, float radius) {
  Window best;
  std::size_t k = 0, j = 0;
  for (float c : sorted) {
    if (std::isnan(c)) break;
    while (k < sorted.size() && sorted[k] < c - radius) ++k;
    while (j < sorted.size() && sorted[j] <= c + radius) ++j;
    if (j - k > best.count) best = {j - k, k, j};
  }
  return best;
}

Region top_down_order(const std::vector<TextSpan>& spans) {
  Region order(spans.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  sort_indices(spans, order, [](const TextSpan& a, const TextSpan& b) {
    const auto y = compare_f32(a.bbox.y, b.bbox.y);
    // Larger y comes first, since y grows towards the top of the page.
    if (y != 0) return y > 0;
    return f32_less(a.bbox.x, b.bbox.x);
  });
  return order;
}

void sort_top_down_total(const std::vector<TextSpan>& spans, Region& region) {
  // The floats' total-order keys beside each index: the sort then reads no
  // span, and the position as last key makes it stable.
  struct Keyed {
    std::int32_t y, x;
    std::uint32_t pos;
    std::size_t index;
  };
  // Kept per thread for its capacity, hence the clear before each use.
  thread_local std::vector<Keyed> keyed;
  keyed.clear();
  keyed.reserve(region.size());
  for (std::size_t k = 0; k < region.size(); ++k) {
    const Rect& b = spans[region[k]].bbox;
    keyed.push_back({total_order_key_f32(b.y), total_order_key_f32(b.x), static_cast<std::uint32_t>(k), region[k]});
  }
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.y != b.y) return a.y > b.y;
    if (a.x != b.x) return a.x < b.x;
    return a.pos < b.pos;
  });
  // Region is overwritten only now, after every index has been copied into keyed.
  for (std::size_t k = 0; k < region.size(); ++k) region[k] = keyed[k].index;
}

std::vector<Region> split_into_line_segments(const std::vector<TextSpan>& spans,
                                             const Region& region) {
  std::vector<Region> segments;
  // Each segment is copied out of the view passed to the callback, so the result owns its indices.
  for_each_line_segment(spans, region, [&](std::span<const std::size_t> segment) {
    segments.emplace_back(segment.begin(), segment.end());
  });
  return segments;
}

Region sort_spans_row_major(const std::vector<TextSpan>& spans, const Region& region) {
  // Keys that order as the row-major comparison does, computed once per
  // span: NaN baselines first, then +inf, then finite 3-unit rows from the
  // top, then -inf; within a row x with zeros equal and NaN last. The
  // position as last key makes the sort stable.
  struct Keyed {
    std::int64_t y;
    std::int64_t x;
    std::uint32_t pos;
    std::size_t index;
  };
  auto y_key = [](float y) -> std::int64_t {
    if (std::isnan(y)) return std::numeric_limits<std::int64_t>::min();
    if (y == std::numeric_limits<float>::infinity()) return std::numeric_limits<std::int64_t>::min() + 1;
    if (y == -std::numeric_limits<float>::infinity()) return std::numeric_limits<std::int64_t>::max();
    // Rows are a fixed grid, not a distance: 700 and 698 both round to 233 and share a row, while
    // 697 gives 232 and follows. Widening before the negation avoids overflow at the smallest
    // 32-bit value and leaves the 64-bit extremes to the special cases.
    return -static_cast<std::int64_t>(round_to_i32(y / 3.0f));
  };
  auto x_key = [](float x) -> std::int64_t {
    if (std::isnan(x)) return std::numeric_limits<std::int64_t>::max();
    // The total order tells -0 from +0, so both are turned into +0 first.
    return total_order_key_f32(x == 0 ? 0.0f : x);
  };
  thread_local std::vector<Keyed> keyed;
  keyed.clear();
  keyed.reserve(region.size());
  for (std::size_t k = 0; k < region.size(); ++k) {
    const Rect& b = spans[region[k]].bbox;
    keyed.push_back({y_key(b.y), x_key(b.x), static_cast<std::uint32_t>(k), region[k]});
  }
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.y != b.y) return a.y < b.y;
    if (a.x != b.x) return a.x < b.x;
    return a.pos < b.pos;
  });
  Region sorted(region.size());
  for (std::size_t k = 0; k < region.size(); ++k) sorted[k] = keyed[k].index;
  return sorted;
}

// Keeps groups whose members lie on at least two distinct rounded baselines, each with the box
// around its members; the others are dropped. find_heading_runs relies on this to discard one-line
// headings.
std::vector<std::pair<Region, Rect>> collect_multi_row_groups(const std::vector<TextSpan>& spans,
                                                              std::vector<Region> groups) {
  std::vector<std::pair<Region, Rect>> out;
  for (Region& group : groups) {
    if (group.size() < 2) continue;
    std::set<std::int32_t> rows;
    for (std::size_t i : group) rows.insert(round_to_i32(spans[i].bbox.y));
    if (rows.size() < 2) continue;
    constexpr float kBig = std::numeric_limits<float>::max();
    float x0 = kBig, y0 = kBig, x1 = -kBig, y1 = -kBig;
    for (std::size_t i : group) {
      const Rect& b = spans[i].bbox;
      x0 = min_skip_nan(x0, b.x);
      y0 = min_skip_nan(y0, b.y);
      x1 = max_skip_nan(x1, b.x + b.width);
      y1 = max_skip_nan(y1, b.y + b.height);
    }
    Rect bounds;
    // If no x lowered x0, as when all are NaN, the bounds stay a default Rect.
    if (x0 != kBig) bounds = Rect{x0, y0, x1 - x0, y1 - y0};
    // The group is moved out only after the loops above have read it.
    out.emplace_back(std::move(group), bounds);
  }
  return out;
}

}  // namespace vostrel::pdf::layout
