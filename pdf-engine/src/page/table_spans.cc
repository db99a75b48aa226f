// Spans whose text detected tables already hold leave the running text; the
// spans of a grid that detection missed are protected.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pdf_engine/byte_text.h"
#include "pdf_engine/float_util.h"
#include "pdf_engine/page_text_passes.h"

namespace vostrel::pdf {
namespace {

// Rows are 3 units high and centred on multiples of 3: y = 100 gives 33 and y = 101 gives 34.
std::int32_t row_key(float y) { return saturating_round<std::int32_t>(y / 3.0f); }

}  // namespace

// Finds spans in the sparse columns of a grid. Spans are grouped into columns by left edge, and
// the fullest columns fix the rows they share. The result holds spans within the height of those
// rows from columns less than half as full as the largest; the well-filled columns are not
// returned. Too few spans, columns or shared rows give an empty set.
std::unordered_set<std::size_t> find_aligned_spans(const std::vector<TextSpan>& spans) {
  std::unordered_set<std::size_t> result;
  if (spans.size() < 10) return result;
  std::vector<std::size_t> order(spans.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return compare_f32(spans[a].bbox.x, spans[b].bbox.x) < 0;
  });
  std::vector<std::vector<std::size_t>> columns;
  float prev = -std::numeric_limits<float>::infinity();
  for (const std::size_t i : order) {
    const float x = spans[i].bbox.x;
    // The distance is taken to the previous span, not to the column's start, so left edges at 0,
    // 14 and 28 form one column, while 0 and 16 form two.
    if (columns.empty() || x - prev > 15.0f) columns.emplace_back();
    columns.back().push_back(i);
    prev = x;
  }
  if (columns.size() < 2) return result;
  std::vector<std::size_t> rank(columns.size());
  std::iota(rank.begin(), rank.end(), std::size_t{0});
  std::stable_sort(rank.begin(), rank.end(),
                   [&](std::size_t a, std::size_t b) { return columns[a].size() > columns[b].size(); });
  const std::size_t max = columns[rank[0]].size();
  if (max < 6) return result;
  std::size_t dominant = 0;
  for (const auto& c : columns) dominant += c.size() * 2 > max;
  const auto keys_of = [&](const std::vector<std::size_t>& c) {
    std::set<std::int32_t> k;
    for (const std::size_t i : c) k.insert(row_key(spans[i].bbox.y));
    return k;
  };
  std::set<std::int32_t> rows = keys_of(columns[rank[0]]);
  // The largest column counts itself, so dominant is at least 1. With 5 such columns only the 3
  // largest must share a row.
  const std::size_t shared = dominant <= 1 ? 1 : std::min<std::size_t>(dominant, 3);
  for (std::size_t r = 1; r < shared && r < rank.size(); ++r) {
    const std::set<std::int32_t> other = keys_of(columns[rank[r]]);
    std::set<std::int32_t> both;
    std::set_intersection(rows.begin(), rows.end(), other.begin(), other.end(), std::inserter(both, both.begin()));
    rows = std::move(both);
  }
  if (rows.size() < 4) return result;
  // Turns row keys back into y with half a row added on each side: keys 33 to 60 give 97.5 to
  // 181.5.
  const float low = static_cast<float>(*rows.begin()) * 3.0f - 1.5f;
  const float high = static_cast<float>(*rows.rbegin()) * 3.0f + 1.5f;
  for (const auto& c : columns) {
    if (c.size() < 2 || c.size() * 2 >= max) continue;
    std::vector<std::size_t> inside;
    for (const std::size_t i : c) {
      if (spans[i].bbox.y > low && spans[i].bbox.y < high) inside.push_back(i);
    }
    if (inside.size() >= 2) result.insert(inside.begin(), inside.end());
  }
  return result;
}

namespace {

using WordBag = std::map<std::string, std::uint64_t>;

constexpr float kInfinity = std::numeric_limits<float>::infinity();
using SpanWords = std::vector<std::pair<std::string, std::uint64_t>>;

void add_words(WordBag& bag, std::string_view text) {
  for (const std::string_view w : text::split_unicode_ws(text)) {
    if (!w.empty()) ++bag[std::string(w)];
  }
}

// Counts distinct words in order of first appearance. The order matters because a partial match in
// cell_words_cover_span splits words in the bag and can change what later words find.
SpanWords span_words(std::string_view trimmed) {
  SpanWords out;
  std::unordered_map<std::string, std::size_t> at;
  for (const std::string_view w : text::split_unicode_ws(trimmed)) {
    if (w.empty()) continue;
    auto [it, fresh] = at.emplace(std::string(w), out.size());
    if (fresh) out.emplace_back(std::string(w), 0);
    ++out[it->second].second;
  }
  return out;
}

// Words of a cell not yet claimed by a dropped span. Each match lowers a count, so one word in a
// cell cannot account for two on the page.
struct CellBag {
  WordBag words;
  bool received = false;
};

// Takes the span's words out of the cell if it holds them all, and otherwise leaves the cell
// unchanged, since the work is done on a copy. With allow_partial a word may come out of a longer
// one: taking "Total" from "Total2024" puts "2024" back for a later span. An empty word list
// counts as covered.
bool cell_words_cover_span(CellBag& cell, const SpanWords& words, bool allow_partial) {
  if (words.empty()) return true;
  if (!cell.received) return false;
  WordBag copy = cell.words;
  for (const auto& [word, count] : words) {
    for (std::uint64_t k = 0; k < count; ++k) {
      auto it = copy.find(word);
      if (it != copy.end() && it->second > 0) {
        --it->second;
        continue;
      }
      if (!allow_partial) return false;
      const std::string* best = nullptr;
      // The shortest holder is taken, which leaves longer words whole for other spans.
      for (const auto& [candidate, n] : copy) {
        if (n == 0 || candidate.size() <= word.size() || candidate.find(word) == std::string::npos) continue;
        if (best == nullptr || candidate.size() < best->size()) best = &candidate;  // map order breaks ties bytewise
      }
      if (best == nullptr) return false;
      const std::string holder = *best;
      --copy[holder];
      const std::size_t at = holder.find(word);
      if (at > 0) ++copy[holder.substr(0, at)];
      if (at + word.size() < holder.size()) ++copy[holder.substr(at + word.size())];
    }
  }
  cell.words = std::move(copy);
  return true;
}

// A span run across the gap between cells of one row (a producer's run
// over a header's cells): whether the cells it overlaps hold all of its
// words together; each word is taken from the first of them holding it.
bool cells_words_cover_span(std::vector<CellBag*>& cells, const SpanWords& words) {
  // Words must match whole here, and the reduced copies are written back only once all are found.
  if (cells.size() < 2 || words.empty()) return false;
  std::vector<WordBag> copies;
  copies.reserve(cells.size());
  for (const CellBag* c : cells) copies.push_back(c->words);
  for (const auto& [word, count] : words) {
    for (std::uint64_t k = 0; k < count; ++k) {
      bool taken = false;
      for (WordBag& bag : copies) {
        const auto it = bag.find(word);
        if (it == bag.end() || it->second == 0) continue;
        --it->second;
        taken = true;
        break;
      }
      if (!taken) return false;
    }
  }
  for (std::size_t i = 0; i < cells.size(); ++i) cells[i]->words = std::move(copies[i]);
  return true;
}

// Height bands of 18 units. A box registers at most this many; taller boxes
// are checked against every span instead, so a hostile cell cannot make the
// band map huge while page-sized boxes behave as they always do.
constexpr std::int64_t kBandHeight = 18;
constexpr std::int64_t kMaxBandsPerBox = 4096;

// Rounds down, so y = 17 falls in band 0 and y = -1 in band -1. Clamping to 32 bits keeps the
// 64-bit differences of two bands from overflowing.
std::int64_t band_of(float y) {
  return saturating_cast<std::int32_t>(std::floor(y / static_cast<float>(kBandHeight)));
}

bool inside_grown(const Rect& s, const Rect& c, float by) {
  return s.x >= c.x - by && s.x + s.width <= c.x + c.width + by && s.y >= c.y - by &&
         s.y + s.height <= c.y + c.height + by;
}

}  // namespace

// Drops spans whose text a table already holds. If cells of boxed tables carry mcids, these decide
// alone; otherwise a span goes when a cell around it, several cells under it together, or a cell
// with the same text can supply its words. Words are used up on the way, so the order of spans
// matters. Spans are only marked in the loop and removed at the end, which keeps their indices
// valid.
void remove_table_duplicate_spans(std::vector<TextSpan>& spans, const std::vector<PdfTable>& tables) {
  if (tables.empty()) return;
  std::unordered_set<std::string> cell_texts;
  std::unordered_set<std::uint32_t> table_mcids;
  struct Boxed {
    Rect box;
    const PdfTableCell* cell;
  };
  std::vector<Boxed> boxed;
  for (const PdfTable& t : tables) {
    for (const PdfTableRow& row : t.rows) {
      for (const PdfTableCell& cell : row.cells) {
        const std::string_view tt = text::trim_unicode_ws(cell.text);
        if (!tt.empty()) cell_texts.emplace(tt);
        // Each line of a cell of several lines is a cell's text too.
        if (tt.find('\n') != std::string_view::npos)
          for (std::size_t at = 0; at <= tt.size();) {
            // The minimum covers the last line, which has no line end after it; at then passes the
            // size and ends the loop.
            const std::size_t end = std::min(tt.find('\n', at), tt.size());
            const std::string_view line = text::trim_unicode_ws(tt.substr(at, end - at));
            if (!line.empty()) cell_texts.emplace(line);
            at = end + 1;
          }
        // Texts of tables without a box still count for the aligned test below, but their cells
        // cannot cause a drop.
        if (!t.bbox) continue;
        table_mcids.insert(cell.mcids.begin(), cell.mcids.end());
        if (cell.bbox) boxed.push_back({*cell.bbox, &cell});
      }
    }
  }
  std::unordered_map<std::string, std::vector<std::size_t>> text_to_cells;
  std::unordered_map<std::int64_t, std::vector<std::size_t>> bands;
  std::vector<std::size_t> oversized;
  std::vector<CellBag> bags(boxed.size());
  for (std::size_t i = 0; i < boxed.size(); ++i) {
    const PdfTableCell& cell = *boxed[i].cell;
    const std::string_view tt = text::trim_unicode_ws(cell.text);
    if (!tt.empty()) text_to_cells[std::string(tt)].push_back(i);
    const std::int64_t lo = band_of(boxed[i].box.y);
    const std::int64_t hi = band_of(boxed[i].box.y + boxed[i].box.height);
    if (hi - lo + 1 > kMaxBandsPerBox) {
      oversized.push_back(i);
    } else {
      // A cell is listed in each band it touches: y from 30 to 60 gives bands 1 to 3.
      for (std::int64_t b = lo; b <= hi; ++b) bands[b].push_back(i);
    }
    bags[i].received = true;
    if (!cell.spans.empty()) {
      for (const TextSpan& s : cell.spans) add_words(bags[i].words, s.text);
    } else {
      add_words(bags[i].words, cell.text);
    }
  }
  const std::unordered_set<std::size_t> aligned = find_aligned_spans(spans);
  std::vector<bool> drop(spans.size(), false);
  for (std::size_t si = 0; si < spans.size(); ++si) {
    const TextSpan& s = spans[si];
    const std::string_view tt = text::trim_unicode_ws(s.text);
    // A span from a sparse column whose text matches no cell is kept before any other test, so
    // that its text is not lost.
    if (aligned.count(si) && !tt.empty() && !cell_texts.count(std::string(tt))) continue;
    if (!table_mcids.empty()) {
      // A span without an mcid, or with one that no cell has, is kept and no geometry is tried.
      drop[si] = s.mcid && table_mcids.count(*s.mcid);
      continue;
    }
    const SpanWords words = span_words(tt);
    // The box test comes first because a successful word test uses up the cell's words; the
    // searches below stop at the first success for the same reason.
    const auto try_cell = [&](std::size_t ci) {
      return inside_grown(s.bbox, boxed[ci].box, 0.1f) && cell_words_cover_span(bags[ci], words, true);
    };
    bool dropped = false;
    // One extra band on each side allows for the tolerance of 0.1 when a span lies right at a
    // band's edge.
    const std::int64_t lo = band_of(s.bbox.y) - 1;
    const std::int64_t hi = band_of(s.bbox.y + s.bbox.height) + 1;
    if (hi - lo + 1 > kMaxBandsPerBox) {
      for (std::size_t ci = 0; ci < boxed.size() && !dropped; ++ci) dropped = try_cell(ci);
    } else {
      std::vector<std::size_t> seen;
      for (std::int64_t b = lo; b <= hi && !dropped; ++b) {
        const auto it = bands.find(b);
        if (it == bands.end()) continue;
        for (const std::size_t ci : it->second) {
          // A cell may be listed in several bands, and a second test would only repeat the
          // failure.
          if (std::find(seen.begin(), seen.end(), ci) != seen.end()) continue;
          seen.push_back(ci);
          if ((dropped = try_cell(ci))) break;
        }
      }
      for (std::size_t k = 0; k < oversized.size() && !dropped; ++k) dropped = try_cell(oversized[k]);
    }
    if (!dropped && !tt.empty() && hi - lo + 1 <= kMaxBandsPerBox) {
      std::vector<std::size_t> over;
      for (std::int64_t b = lo; b <= hi; ++b) {
        const auto it = bands.find(b);
        if (it == bands.end()) continue;
        for (const std::size_t ci : it->second) {
          const Rect& c = boxed[ci].box;
          const bool overlaps = s.bbox.x < c.x + c.width && c.x < s.bbox.x + s.bbox.width &&
                                s.bbox.y < c.y + c.height && c.y < s.bbox.y + s.bbox.height;
          if (overlaps && std::find(over.begin(), over.end(), ci) == over.end()) over.push_back(ci);
        }
      }
      // The common box bridges the gaps between cells: x ranges 0 to 50 and 60 to 100 give 0 to
      // 100, so a run across both fits inside.
      if (over.size() >= 2) {
        float x0 = kInfinity, y0 = kInfinity, x1 = -kInfinity, y1 = -kInfinity;
        std::vector<CellBag*> cells;
        for (const std::size_t ci : over) {
          const Rect& c = boxed[ci].box;
          x0 = std::min(x0, c.x);
          y0 = std::min(y0, c.y);
          x1 = std::max(x1, c.x + c.width);
          y1 = std::max(y1, c.y + c.height);
          cells.push_back(&bags[ci]);
        }
        dropped = inside_grown(s.bbox, Rect{x0, y0, x1 - x0, y1 - y0}, 0.1f) && cells_words_cover_span(cells, words);
      }
    }
    if (!dropped && !tt.empty()) {
      // Last try, by equal text. The cell's own box does not count here, only that the span's
      // centre lies in some table; in return, words must match whole.
      const auto it = text_to_cells.find(std::string(tt));
      if (it != text_to_cells.end()) {
        const float cx = s.bbox.x + s.bbox.width * 0.5f, cy = s.bbox.y + s.bbox.height * 0.5f;
        const bool in_table = std::any_of(tables.begin(), tables.end(), [&](const PdfTable& t) {
          return t.bbox && inside_grown(Rect{cx, cy, 0, 0}, *t.bbox, 0.1f);
        });
        if (in_table) {
          for (const std::size_t ci : it->second) {
            if ((dropped = cell_words_cover_span(bags[ci], words, false))) break;
          }
        }
      }
    }
    drop[si] = dropped;
  }
  std::vector<TextSpan> kept;
  kept.reserve(spans.size());
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (!drop[i]) kept.push_back(std::move(spans[i]));
  }
  spans = std::move(kept);
}

}  // namespace vostrel::pdf
