// Running headers, footers and page numbers: margin spans get an artifact
// kind, nothing is removed. Running texts come from a per-document index
// built once from every page's raw spans.

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "page/page_caches.h"
#include "pdf_engine/char_classes.h"
#include "pdf_engine/utf8_chars.h"
#include "pdf_engine/float_util.h"
#include "pdf_engine/log.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/page_cache.h"
#include "pdf_engine/span_postprocess.h"

namespace vostrel::pdf {

namespace {

// The digit ranges of margin numbers, with the value of each range's first
// character 0.
std::optional<std::uint32_t> decimal_digit_value(char32_t c) {
  // Each range is ten consecutive code points, so the distance from its zero is the digit's value:
  // U+0663 lies 3 past U+0660 and gives 3.
  for (char32_t zero : {U'0', U'\u0660', U'\u06F0', U'\u0966', U'\uFF10'})
    if (c >= zero && c <= zero + 9) return static_cast<std::uint32_t>(c - zero);
  return std::nullopt;
}

// What the margin tests need of a page: the two media box values that scale the bands, and whether
// the side bands count as well.
struct Zones {
  float x1;
  float y1;
  bool vertical;
};

// Blank spans have no vote, and vertical needs a strict majority: 2 vertical spans of 4 leave the
// page horizontal, 3 of 4 make it vertical. A page without text is horizontal.
Zones page_zones(const std::vector<TextSpan>& spans, const std::array<float, 4>& media) {
  std::size_t n = 0, v = 0;
  for (const TextSpan& s : spans) {
    if (text::trim_unicode_ws(s.text).empty()) continue;
    ++n;
    v += s.vertical ? 1 : 0;
  }
  return Zones{media[2], media[3], n > 0 && 2 * v > n};
}

// One edge past a band's limit is enough. With y1 = 800 the limits are 96 and 704, so a tall span
// from 690 to 710 is in the margin. The side bands are tested only on vertical pages.
bool in_margin(const TextSpan& s, const Zones& z) {
  if (text::trim_unicode_ws(s.text).empty()) return false;
  const float bottom = 0.12f * z.y1;
  const float top = z.y1 - 0.12f * z.y1;
  if (s.bbox.y < bottom || s.bbox.y + s.bbox.height > top) return true;
  if (!z.vertical) return false;
  const float left = 0.12f * z.x1;
  const float right = 0.88f * z.x1;
  return s.bbox.x < left || s.bbox.x + s.bbox.width > right;
}

// The counterpart of in_margin with inclusive limits: the whole span must lie between the bands. A
// NaN y fails these comparisons, so such a span does not make a page count as having body text.
bool in_body(const TextSpan& s, const Zones& z) {
  if (text::trim_unicode_ws(s.text).empty()) return false;
  const float bottom = 0.12f * z.y1;
  const float top = z.y1 - 0.12f * z.y1;
  if (!(s.bbox.y >= bottom && s.bbox.y + s.bbox.height <= top)) return false;
  if (!z.vertical) return true;
  return s.bbox.x >= 0.12f * z.x1 && s.bbox.x + s.bbox.width <= 0.88f * z.x1;
}

// Working byte by byte is fine for UTF-8, because the bytes of a multibyte character are all above
// 'Z'.
std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool has_decimal_digit(std::string_view s) {
  const std::u32string t = decode_chars(s);
  return std::any_of(t.begin(), t.end(), [](char32_t c) { return decimal_digit_value(c).has_value(); });
}

// A constant running text counts only with a number and a citation or web
// address token: a fixed title line is content, not furniture.
bool constant_text_accepted(const std::string& found) {
  const std::string t = ascii_lower(found);
  if (!has_decimal_digit(t)) return false;
  for (const char* token : {"doi.org", "doi:", "/doi/", "volume", "vol.", "article", "issue"})
    if (t.find(token) != std::string::npos) return true;
  // Both parts are required, but only their presence is tested, not that they belong to one
  // address.
  if (t.find("www.") != std::string::npos)
    for (const char* end : {".org", ".com", ".net"})
      if (t.find(end) != std::string::npos) return true;
  return false;
}

}  // namespace

// Makes the key under which pages are compared: a run of digits becomes one '#' and a run of white
// space one space. "Page 9 of 120" and "Page 10 of 120" both give "Page # of #".
std::string normalize_margin_text(std::string_view text) {
  std::u32string out;
  // Starting inside a gap keeps leading white space out of the key; a trailing space is trimmed at
  // the end.
  bool at_gap = true;
  bool after_digit = false;
  for (char32_t c : decode_chars(text)) {
    if (decimal_digit_value(c)) {
      if (!after_digit) out.push_back('#');
      after_digit = true;
      at_gap = false;
    } else if (is_white_space_char(c)) {
      if (!at_gap) {
        out.push_back(' ');
        at_gap = true;
      }
      // White space ends a digit run, so "3 4" gives "# #" and not a single '#'.
      after_digit = false;
    } else {
      out.push_back(c);
      at_gap = false;
      after_digit = false;
    }
  }
  return std::string(text::trim_unicode_ws(encode_chars(out)));
}

namespace {

// Collects the margin keys page by page from the pages' summaries.
class MarginIndexBuilder {
 public:
  // Pages must come in ascending order, because the first call that brings a key fixes its
  // first_page. A summary lists a key once, so a page adds at most one to pages_with_body.
  void add_page(std::uint64_t p, const MarginPageSummary& page) {
    for (const auto& [key, found] : page.keys) {
      auto [it, fresh] = keys_.try_emplace(key);
      if (fresh) it->second.first_page = p;
      it->second.variants.insert(found);
      // A page without body text still supplies variants and the first page, but does not count
      // towards the thresholds in finish().
      if (page.body) {
        it->second.counted = true;
        ++it->second.pages_with_body;
      }
    }
  }

  // Turns the counts into the index. The thresholds are half and 60 percent of the pages, rounded
  // up and at least 2: for 11 pages a is 6 and b is 7. With fewer than two pages nothing can
  // repeat, so the index is empty.
  MarginTextIndex finish(std::uint64_t n_pages) const {
    MarginTextIndex index;
    if (n_pages < 2) return index;
    const float n = static_cast<float>(n_pages);
    const std::uint64_t a = std::max<std::uint64_t>(2, saturating_cast<std::uint64_t>(std::ceil(0.5f * n)));
    const std::uint64_t b = std::max<std::uint64_t>(2, saturating_cast<std::uint64_t>(std::ceil(0.6f * n)));
    for (const auto& [key, e] : keys_) {
      if (!e.counted) continue;
      const std::uint64_t c = e.pages_with_body;
      bool accept = false;
      // Texts that differ under one key, such as "Page 3" and "Page 4", need only the lower
      // threshold. A text that is the same everywhere needs the higher one and must also pass
      // constant_text_accepted; its set then has just the one element read here.
      if (e.variants.size() >= 2) accept = c >= a;
      else if (c >= b) accept = constant_text_accepted(*e.variants.begin());
      if (accept) index.emplace(key, e.first_page);
    }
    return index;
  }

 private:
  struct Entry {
    std::uint64_t first_page = 0;
    // The trimmed texts as found, before digits were replaced; their number tells a changing text
    // from a constant one.
    std::set<std::string> variants;
    std::uint64_t pages_with_body = 0;
    bool counted = false;  // has a page count
  };
  std::unordered_map<std::string, Entry> keys_;
};

}  // namespace

// Reduces a page to its margin keys and whether it has body text, so its spans need not be kept
// for the index. The negated height test also turns away NaN.
MarginPageSummary summarize_margin_page(const std::vector<TextSpan>& spans, const std::array<float, 4>& media) {
  MarginPageSummary out;
  if (!(media[3] > 0)) return out;
  const Zones z = page_zones(spans, media);
  std::unordered_set<std::string> seen;
  for (const TextSpan& s : spans) {
    out.body = out.body || in_body(s, z);
    if (!in_margin(s, z)) continue;
    const std::string_view trimmed = text::trim_unicode_ws(s.text);
    std::string key = normalize_margin_text(trimmed);
    // A key of one character is dropped, which covers a bare page number: it becomes "#" and is
    // recognised by value in mark_margin_spans. Of several spans with one key the first supplies
    // the found text.
    if (decode_chars(key).size() <= 1 || seen.count(key)) continue;
    seen.insert(key);
    out.keys.emplace_back(std::move(key), std::string(trimmed));
  }
  return out;
}

// Expects the raw spans, as the index build does. When the media box cannot be read an empty
// summary is stored all the same, so the page has an entry when the index is built.
void note_margin_summary(PdfDocument& doc, std::uint64_t page_index, const std::vector<TextSpan>& raw) {
  MarginPageSummary summary;
  if (auto media = page_media_box(doc, page_index); media.ok()) summary = summarize_margin_page(raw, *media);
  page_caches(doc).margin_summaries.put(page_index, std::move(summary));
}

// A page lacking spans or a media box adds no keys but still counts in the total, which raises the
// thresholds.
MarginTextIndex build_margin_text_index(const std::vector<MarginPage>& pages) {
  MarginIndexBuilder builder;
  for (std::size_t p = 0; p < pages.size(); ++p)
    if (pages[p].spans && pages[p].media_box)
      builder.add_page(p, summarize_margin_page(*pages[p].spans, *pages[p].media_box));
  return builder.finish(pages.size());
}

// Marks in two ways: a bare number by its value and by standing alone on its line, other text by
// looking up its key in the index. Spans that already have an artifact kind keep it.
void mark_margin_spans(std::vector<TextSpan>& spans, std::uint64_t page_index, const std::array<float, 4>& media,
                       const MarginTextIndex& index) {
  if (!(media[3] > 0)) return;
  const Zones z = page_zones(spans, media);
  std::vector<float> ys;
  for (const TextSpan& s : spans)
    if (!text::trim_unicode_ws(s.text).empty()) ys.push_back(s.bbox.y);
  std::vector<float> sorted_ys = ys;
  // Plain < is not a valid sort order once a NaN is among the values, hence compare_f32 here and
  // in the search below.
  std::sort(sorted_ys.begin(), sorted_ys.end(), [](float l, float r) { return compare_f32(l, r) < 0; });
  for (TextSpan& s : spans) {
    if (s.artifact_kind || !in_margin(s, z)) continue;
    const std::string_view trimmed = text::trim_unicode_ws(s.text);
    const std::u32string t = decode_chars(trimmed);
    // At most four digits keeps the value within 9999, so the sum cannot overflow. Zeros alone
    // fall through to the lookup, where "#" is not a key that summarize_margin_page collects.
    if (!t.empty() && t.size() <= 4 &&
        std::all_of(t.begin(), t.end(), [](char32_t c) { return decimal_digit_value(c).has_value(); })) {
      std::uint32_t value = 0;
      for (char32_t c : t) value = value * 10 + *decimal_digit_value(c);
      if (value >= 1 && value <= 9999) {
        // Alone on its line: only its own y lies closer than t. Counting
        // stops at 2, and only ys within t of y can count, so a binary search
        // over the sorted ys finds them.
        const float tol = std::fmax(s.font_size, 6.0f);
        const float y = s.bbox.y;
        // The span's own y is in the list and counts as one. With tol 10 and y 40, another span at
        // y 33 makes it 2, and the number stays unmarked.
        std::size_t near = 0;
        auto it = std::lower_bound(sorted_ys.begin(), sorted_ys.end(), y - tol,
                                   [](float l, float r) { return compare_f32(l, r) < 0; });
        for (; it != sorted_ys.end() && near < 2 && !(*it > y + tol); ++it)
          if (std::fabs(*it - y) < tol) ++near;
        if (near <= 1) s.artifact_kind = ArtifactKind::kPaginationPageNumber;
        // A number from 1 to 9999 is settled here, marked or not, and does not reach the index.
        continue;
      }
    }
    if (index.empty()) continue;
    auto hit = index.find(normalize_margin_text(trimmed));
    // The page where the text first appeared is left unmarked, so one occurrence stays as content.
    if (hit != index.end() && hit->second != page_index) s.artifact_kind = ArtifactKind::kPaginationOther;
  }
}

namespace {

// What kept raw spans hold on the heap, near enough for a budget.
std::uint64_t raw_span_bytes(const std::vector<TextSpan>& spans) {
  // Capacities rather than sizes, since that is what the vectors and strings have allocated.
  std::uint64_t n = spans.capacity() * sizeof(TextSpan);
  for (const TextSpan& s : spans) {
    n += s.text.capacity() + s.font_name.capacity() +
         (s.advances.capacity() + s.char_positions.capacity() + s.char_widths.capacity()) * sizeof(float) +
         s.aux_values.capacity() * sizeof(std::uint32_t);
  }
  return n;
}

}  // namespace

// Builds the index on first need and then marks this page's spans from it. Without a usable media
// box the spans stay as they are and the call succeeds.
PdfStatus mark_page_margin_text(PdfDocument& doc, std::uint64_t page_index, std::vector<TextSpan>& spans) {
  const auto media = page_media_box(doc, page_index);
  if (!media.ok() || !((*media)[3] > 0)) return {};
  PageCaches& caches = page_caches(doc);
  std::shared_ptr<const MarginTextIndex> index = caches.margin_index.get();
  std::optional<PoisonGuard> building;
  if (!index) {
    // The index is looked up again under the build lock, so threads arriving together do not each
    // read the whole document.
    building.emplace(caches.margin_index.build_lock(), true);
    index = caches.margin_index.get();  // built meanwhile by the thread we waited for
  }
  if (!index) {
    NURVI_PDF_ASSIGN_OR_RETURN(std::uint64_t n_pages, count_pages(doc));
    MarginIndexBuilder builder;
    std::uint64_t kept_bytes = 0;
    // Taken before the loop reads other pages, so that it can be put back afterwards.
    std::shared_ptr<const std::string> own_content = cached_page_content(doc, page_index);
    if (n_pages >= 2) {
      for (std::uint64_t p = 0; p < n_pages; ++p) {
        if (caches.margin_summaries.visit(p, [&](const MarginPageSummary& known) { builder.add_page(p, known); }))
          continue;
        // A page not read yet is read here, ahead of its turn, and its raw
        // spans are kept for that turn while they fit.
        auto raw = extract_raw_page_spans(doc, p, {});
        // A page that fails to read gets an empty summary, which is stored too; one bad page does
        // not stop the build.
        MarginPageSummary summary;
        auto box = page_media_box(doc, p);
        if (raw.ok() && box.ok()) summary = summarize_margin_page(*raw, *box);
        builder.add_page(p, summary);
        caches.margin_summaries.put(p, std::move(summary));
        // The page being post-processed has its raw spans already.
        if (!raw.ok() || !box.ok() || p == page_index) continue;
        std::shared_ptr<const std::string> content = cached_page_content(doc, p);
        const std::uint64_t bytes = raw_span_bytes(*raw) + (content ? content->size() : 0);
        // kept_bytes never exceeds the budget, so the subtraction cannot wrap. The loop goes on
        // because a later, smaller page may still fit.
        if (bytes > kKeptRawSpanBytes - kept_bytes) continue;
        // Kept spans are only a saving: past the document's ceiling the
        // page is interpreted again in its turn instead.
        const std::uint64_t span_bytes = raw_span_bytes(*raw);
        const std::shared_ptr<MemoryMeter>& meter = memory_meter(doc);
        if (meter && !meter->try_charge(span_bytes)) continue;
        kept_bytes += bytes;
        caches.kept_raw_spans.put(p, KeptRawPage{std::move(*raw), std::move(content),
                                                 meter ? MeterCharge(meter, span_bytes) : MeterCharge()});
      }
    }
    // The page being post-processed leaves its content as the most recent.
    keep_page_content(doc, page_index, std::move(own_content));
    // Even an empty index is stored, so later calls find one and do not build again.
    index = std::make_shared<const MarginTextIndex>(builder.finish(n_pages));
    NURVI_PDF_LOG(LogLevel::kDebug, target::kDocument, "built margin text index",
                  {{"pages", n_pages}, {"keys", std::uint64_t{index->size()}}});
    caches.margin_index.set(index);
  }
  // Marking only reads the finished index, so the build lock is given up first.
  building.reset();
  mark_margin_spans(spans, page_index, *media, *index);
  return {};
}

}  // namespace vostrel::pdf
