/*
 * Joins neighbouring spans into longer ones and decides at each ordinary join whether a space
 * belongs between them. merge_adjacent_spans walks the list once with one open span, which absorbs
 * its successors until one does not fit and then goes to the output. For the space it asks
 * decide_space_insertion, a chain of rules on gap, font and characters, and may overrule a kerning
 * verdict with the line's own gap statistics and an index of the boxes on the page. Both of these
 * are built before the walk, because the walk moves spans out of its input. Input must be in
 * reading order, as only list neighbours are compared.
 */
#include "pdf_engine/span_merge.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>

#include "pdf_engine/cid_data.h"
#include "pdf_engine/log.h"
#include "pdf_engine/text_show.h"
#include "pdf_engine/word_boundary.h"
#include "text/span_text.h"

namespace vostrel::pdf {
namespace {

constexpr std::string_view kTextTarget = "nurvi_native_pdf::extractors::text";
// Gap correction for a font without width data: the share of a span's
// width such fonts lose to an assumed default advance.
constexpr float kNoWidthsGapShare = 0.1803278923f;
// An overlap under this share of the size is the rounding of widths that
// add up, spans set edge to edge: no width was lost there.
constexpr float kTouchingOverlapEms = 0.01f;
// Bytes of context shown by the separate-values event.
constexpr std::size_t kContextBytes = 5;
// Bytes of cur's tail searched for an e-mail context.
constexpr std::size_t kEmailTailBytes = 64;

// Both ends belong to the range.
bool in(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }

bool is_cjk(char32_t c) {
  return in(c, 0x3040, 0x30FF) || in(c, 0x3400, 0x4DBF) || in(c, 0x4E00, 0x9FFF) ||
         in(c, 0xAC00, 0xD7AF) || in(c, 0x20000, 0x2A6DF) || in(c, 0xFF66, 0xFF9F);
}
bool is_combining_mark(char32_t c) {
  return in(c, 0x0901, 0x0903) || in(c, 0x093A, 0x093C) || in(c, 0x093E, 0x0957) ||
         in(c, 0x0962, 0x0963) || is_indic_mark(c) || c == 0x0E31 || in(c, 0x0E34, 0x0E37) ||
         in(c, 0x0E39, 0x0E3A) || in(c, 0x0E48, 0x0E4B) || in(c, 0x17B4, 0x17B5) ||
         in(c, 0x17B7, 0x17C6) || in(c, 0x17C9, 0x17CC) || c == 0x17D2;
}
bool is_complex_start(char32_t c) {
  return in(c, 0x0900, 0x0EFF) || in(c, 0x1000, 0x109F) || in(c, 0x1780, 0x17FF) ||
         in(c, 0x1800, 0x18AF);
}
bool is_emoji(char32_t c) {
  return in(c, 0x1F000, 0x1F0FF) || in(c, 0x1F300, 0x1FAFF) || in(c, 0x2600, 0x27BF) || c == 0xFE0F;
}
bool is_latin_ligature(char32_t c) { return in(c, 0xFB00, 0xFB06); }
bool is_arabic_letter(char32_t c) {
  return in(c, 0x0621, 0x063A) || in(c, 0x0641, 0x064A) || in(c, 0x0750, 0x076D) ||
         in(c, 0x08A0, 0x08B4) || in(c, 0x08B6, 0x08BD);
}
bool is_ascii_letter(char32_t c) { return in(c, 'A', 'Z') || in(c, 'a', 'z'); }
bool is_ascii_digit(char32_t c) { return in(c, '0', '9'); }
// Below 0xAA the only letters are ASCII ones, so the Unicode property lookup is skipped for nearly
// all Latin text.
bool is_letter(char32_t c) {
  return is_ascii_letter(c) || (c >= 0xAA && u_isUAlphabetic(static_cast<UChar32>(c)));
}
bool is_lower_letter(char32_t c) {
  return in(c, 'a', 'z') || (c >= 0xAA && u_isULowercase(static_cast<UChar32>(c)));
}
bool is_ws_char(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

bool letter(std::optional<char32_t> c) { return c && is_letter(*c); }
bool lower(std::optional<char32_t> c) { return c && is_lower_letter(*c); }

// The fixed verdicts of the space rules: insert or not, which rule spoke, and a confidence. The
// merge acts on the first two and only prints the confidence.
constexpr SpaceDecision kAp{false, SpaceDecisionSource::kAlreadyPresent, 1.0f};
constexpr SpaceDecision kNs90{false, SpaceDecisionSource::kNoSpace, 0.9f};
constexpr SpaceDecision kNs100{false, SpaceDecisionSource::kNoSpace, 1.0f};
constexpr SpaceDecision kGg85{true, SpaceDecisionSource::kGeometricGap, 0.85f};
constexpr SpaceDecision kGg90{true, SpaceDecisionSource::kGeometricGap, 0.9f};
constexpr SpaceDecision kGg95{true, SpaceDecisionSource::kGeometricGap, 0.95f};
constexpr SpaceDecision kTj90{true, SpaceDecisionSource::kTjOffset, 0.9f};
constexpr SpaceDecision kTj100{true, SpaceDecisionSource::kTjOffset, 1.0f};
constexpr SpaceDecision kKern{false, SpaceDecisionSource::kIntraWordKerning, 0.9f};
constexpr SpaceDecision kWb{true, SpaceDecisionSource::kWordBoundaryAnalysis, 0.85f};

bool trace_on() { return log_enabled(LogLevel::kTrace, kTextTarget); }
void trace(std::string message) { log_write(LogLevel::kTrace, kTextTarget, std::move(message)); }

// The last at most n bytes, starting at a character boundary.
std::string_view tail_bytes(std::string_view s, std::size_t n) {
  if (s.size() <= n) return s;
  // A cut inside a character moves forward, so the result may be shorter than n: the last 1 byte
  // of a two-byte letter gives an empty view.
  std::size_t start = s.size() - n;
  while (start < s.size() && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) ++start;
  return s.substr(start);
}
// The first at most n bytes, ending at a character boundary.
std::string_view head_bytes(std::string_view s, std::size_t n) {
  if (s.size() <= n) return s;
  // s[end] is readable because s is longer than n here. If it is a continuation byte the cut moves
  // back, dropping the split character whole.
  std::size_t end = n;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

std::string_view trim_ws_end(std::string_view s) {
  while (!s.empty()) {
    auto c = span_text::last_char(s);
    if (!c || !is_ws_char(*c)) break;
    // Steps back over continuation bytes, so a multi-byte space such as U+3000 goes as a whole and
    // not one byte at a time.
    std::size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    s = s.substr(0, i);
  }
  return s;
}
std::string_view trim_ws_start(std::string_view s) {
  while (!s.empty()) {
    std::size_t len = 0;
    const char32_t c = span_text::char_at(s, 0, &len);
    if (!is_ws_char(c)) break;
    s.remove_prefix(len);
  }
  return s;
}

// Recognises an address that was split between two spans. After the last @ of the tail, a head
// starting with a dot continues it, and so does a letter when the tail already ends in a dot. A
// tail ending in @ itself needs a letter or digit next.
bool email_context(std::string_view cur, std::string_view next) {
  const std::string_view tail = trim_ws_end(tail_bytes(cur, kEmailTailBytes));
  const std::string_view head = trim_ws_start(next);
  // An ASCII byte cannot occur inside a multi-byte UTF-8 character, so a byte search finds a real
  // @.
  const std::size_t at = tail.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view after = tail.substr(at + 1);
    if (!after.empty() && !head.empty() &&
        (head.front() == '.' ||
         (after.back() == '.' && is_ascii_letter(static_cast<unsigned char>(head.front())))))
      return true;
  }
  return !tail.empty() && tail.back() == '@' && !head.empty() &&
         (is_ascii_letter(static_cast<unsigned char>(head.front())) ||
          is_ascii_digit(static_cast<unsigned char>(head.front())));
}

// Tells whether two touching characters belong to different values, such as table cells set closer
// than the space threshold t. With t = 1.5, the digits 5 and 7 part at a gap of 1.0, which is over
// 0.75, but stay one number at 0.5. After %, ) or ] a digit parts whatever the gap. A minus sign
// counts only when more text follows it in the same span.
bool separate_values(char32_t p, char32_t q, std::string_view next_text, float g, float t) {
  const bool numeric_p = is_ascii_digit(p) || p == '%' || p == ')' || p == ']';
  const bool closing_p = p == '%' || p == ')' || p == ']';
  const bool joining_q = q == '$' || q == '(' || q == '[' || (q == '-' && next_text.size() > 1) ||
                         (is_ascii_digit(q) && ((is_ascii_digit(p) && g > 0.5f * t) || closing_p));
  // A letter is not numeric_p, so after one only a currency sign parts the values; digits also
  // take the joining rules.
  if (is_ascii_letter(p) || is_ascii_digit(p))
    return q == '$' || q == 0x20AC || q == 0xA3 || (numeric_p && joining_q);
  return numeric_p && joining_q;
}

bool is_ligature_text(std::string_view s) {
  if (s == "ff" || s == "fi" || s == "fl" || s == "ffi" || s == "ffl") return true;
  std::size_t len = 0;
  // The decoded length must cover the whole string: a ligature followed by more text does not
  // count.
  return !s.empty() && is_latin_ligature(span_text::char_at(s, 0, &len)) && len == s.size();
}

bool font_lacks_widths(const PdfFont& f) {
  return !f.widths && !f.cid_widths && !f.has_default_cid_width;
}

// Keeps the text of a whitespace span visible and on one line in the trace.
std::string escape_controls(std::string_view s) {
  std::string out;
  for (char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\r')
      out += "\\r";
    else if (c < 0x20 || c == 0x7F)
      out += fmt::format("\\u{{{:x}}}", c);
    else
      out.push_back(ch);
  }
  return out;
}

// Text boxes bucketed on a grid, so the kerning override asks only the
// cells around a gap. Boxes covering too many cells go to one list read
// by every query.
class BoxIndex {
 public:
  // With cells of 32, a box 600 wide and 12 high covers at most 19 by 2 cells and is indexed. One
  // of 600 by 800 at the origin covers 19 by 26, which is 494, and goes to large_.
  static constexpr float kCell = 32.0f;
  static constexpr std::int64_t kMaxCellsPerBox = 64;

  explicit BoxIndex(const std::vector<TextSpan>& spans) {
    for (const TextSpan& s : spans) {
      // Blank spans are left out, since white space lying in a gap must not count as something
      // printed there.
      if (span_text::blank(s.text)) continue;
      const Rect& b = s.bbox;
      const std::int64_t x0 = cell(b.x), x1 = cell(b.x + b.width), y0 = cell(b.y),
                         y1 = cell(b.y + b.height);
      // A negative width or height turns the cell range around. The loops below would then store
      // nothing, so such a box goes to the list that each query reads.
      if (x1 < x0 || y1 < y0 || (x1 - x0 + 1) * (y1 - y0 + 1) > kMaxCellsPerBox) {
        large_.push_back(b);
        continue;
      }
      for (std::int64_t x = x0; x <= x1; ++x)
        for (std::int64_t y = y0; y <= y1; ++y) cells_.push_back(Entry{key(x, y), b});
    }
    // One sorted list instead of a map of small lists: a page's boxes cost
    // a few allocations rather than one or two per cell. The queries only ask
    // whether any box of a cell hits, so the order within a cell is free.
    std::sort(cells_.begin(), cells_.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  }

  // Whether a box lies in the gap between cur and next.
  bool box_in_gap(const Rect& cur, const Rect& next, float raw_gap) const {
    // The vertical band spans both boxes, so a raised or taller neighbour widens the search.
    const float left = cur.x + cur.width;
    const float top = std::max(cur.y + cur.height, next.y + next.height);
    const float bottom = std::min(cur.y, next.y);
    // A box must cover over 35% of the gap and touch the band: in a gap from 100 to 110, one from
    // 102 to 106 covers 4 and counts, one from 102 to 105 does not. A box ending at left or
    // starting at next.x covers 0, so with a positive raw_gap the neighbours do not block their
    // own gap.
    auto hit = [&](const Rect& box) {
      return std::min(next.x, box.x + box.width) - std::max(box.x, left) > 0.35f * raw_gap &&
             box.y < top && bottom < box.y + box.height;
    };
    for (const Rect& b : large_)
      if (hit(b)) return true;
    const std::int64_t x0 = cell(left), x1 = cell(next.x), y0 = cell(bottom), y1 = cell(top);
    // A query over too many cells reads the whole list once, which is cheaper than a binary search
    // per cell.
    if (x1 < x0 || y1 < y0 || (x1 - x0 + 1) * (y1 - y0 + 1) > kMaxCellsPerBox) {
      for (const Entry& e : cells_)
        if (hit(e.box)) return true;
      return false;
    }
    const auto by_key = [](const Entry& e, std::uint64_t k) { return e.key < k; };
    for (std::int64_t x = x0; x <= x1; ++x)
      for (std::int64_t y = y0; y <= y1; ++y) {
        // A box is stored once per cell it covers and may be tested several times; for a yes or no
        // answer this does no harm.
        const std::uint64_t k = key(x, y);
        for (auto it = std::lower_bound(cells_.begin(), cells_.end(), k, by_key);
             it != cells_.end() && it->key == k; ++it)
          if (hit(it->box)) return true;
      }
    return false;
  }

 private:
  struct Entry {
    std::uint64_t key;
    Rect box;
  };
  // Floor, not truncation, puts -1 in cell -1 instead of sharing cell 0 with small positive
  // values. Saturation keeps huge coordinates within the 32 bits that key can hold.
  static std::int64_t cell(float v) { return saturating_cast<std::int32_t>(std::floor(v / kCell)); }
  static std::uint64_t key(std::int64_t x, std::int64_t y) {
    // The casts to 32 bits come first: a negative y widened directly would set the upper half and
    // overwrite x.
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) |
           static_cast<std::uint32_t>(y);
  }
  std::vector<Entry> cells_;  // by key
  std::vector<Rect> large_;
};

// Per span index: the gap threshold of its line, when the line's gaps
// split into kerning and word gaps.
std::vector<std::optional<float>> line_gap_thresholds(const std::vector<TextSpan>& spans) {
  // Entries match the input by index and stay empty for lines whose gaps show no clear split.
  std::vector<std::optional<float>> out(spans.size());
  std::size_t start = 0;
  std::vector<float> gaps;
  while (start < spans.size()) {
    // A line grows while each span lies less than 1 from the one before it, not from the first, so
    // a slowly drifting baseline stays one line.
    std::size_t end = start + 1;
    while (end < spans.size() && std::fabs(spans[end].bbox.y - spans[end - 1].bbox.y) < 1.0f) ++end;
    if (end - start >= 2) {
      float fw = 1.0f;
      // The largest size on the line scales the limits below; starting at 1 keeps them above zero
      // when the sizes are zero or missing.
      for (std::size_t i = start; i < end; ++i) fw = std::fmax(fw, spans[i].font_size);
      gaps.clear();
      for (std::size_t i = start + 1; i < end; ++i) {
        const Rect& s = spans[i - 1].bbox;
        const Rect& t = spans[i].bbox;
        // Raised or lowered neighbours are left out of the statistics: at size 12 the baselines
        // must agree within 0.48.
        if (std::fabs(s.y - t.y) < 0.04f * fw) gaps.push_back(t.x - (s.x + s.width));
      }
      // Fewer than three gaps are too few to tell kerning from word gaps.
      if (gaps.size() >= 3) {
        // NaN gaps need a fixed place, as a plain less-than on them is no valid ordering for the
        // sort.
        std::stable_sort(gaps.begin(), gaps.end(),
                         [](float a, float b) { return span_text::compare_nan_last(a, b) < 0; });
        // Looks for the first jump from a small gap to a clearly larger one. At size 10, the gaps
        // 0.2, 0.4 and 2.6 jump between the last two: 0.4 is under 1.0, 2.6 is at least 0.9 and
        // they differ by more than 0.8. The threshold becomes their middle, 1.5. A NaN fails these
        // tests and sets nothing.
        for (std::size_t i = 0; i + 1 < gaps.size(); ++i) {
          const float a = gaps[i], b = gaps[i + 1];
          if (a < 0.1f * fw && b >= 0.09f * fw && b - a >= 0.08f * fw) {
            for (std::size_t k = start; k < end; ++k) out[k] = (a + b) / 2;
            break;
          }
        }
      }
    }
    start = end;
  }
  return out;
}

// Only lengthens: advances already present are kept, even when there are more than n.
void extend_to(std::vector<float>& v, std::size_t n, float value) {
  if (v.size() < n) v.resize(n, value);
}

}  // namespace

std::string_view space_decision_source_name(SpaceDecisionSource source) {
  switch (source) {
    case SpaceDecisionSource::kTjOffset:
      return "TjOffset";
    case SpaceDecisionSource::kGeometricGap:
      return "GeometricGap";
    case SpaceDecisionSource::kCharacterHeuristic:
      return "CharacterHeuristic";
    case SpaceDecisionSource::kAlreadyPresent:
      return "AlreadyPresent";
    case SpaceDecisionSource::kNoSpace:
      return "NoSpace";
    case SpaceDecisionSource::kIntraWordKerning:
      return "IntraWordKerning";
    case SpaceDecisionSource::kWordBoundaryAnalysis:
      return "WordBoundaryAnalysis";
  }
  // Reached only for a value outside the named sources.
  return "NoSpace";
}

std::size_t count_whitespace_only_spans(const std::vector<TextSpan>& spans) {
  std::size_t n = 0;
  for (const TextSpan& s : spans) n += span_text::blank(s.text) ? 1u : 0u;
  return n;
}

// The numbered rules run in order and the first that matches decides, so moving one changes the
// result for text that several would match. The function changes nothing in the spans; the caller
// adds the space.
SpaceDecision decide_space_insertion(const SpaceJoin& j) {
  const std::string_view cur_text = j.cur.text, next_text = j.next.text;
  // This gap may be corrected for a font without widths and can differ from the distance between
  // the two boxes.
  const float g = j.gap;
  const float size = j.cur.font_size;
  const bool tj = j.next.split_boundary;
  // Either is empty when its text is, which is why the rules test p and q before reading them.
  const std::optional<char32_t> p = span_text::last_char(cur_text),
                                q = span_text::first_char(next_text);
  const bool tracing = trace_on();
  // 1
  if ((p && is_ws_char(*p)) || (q && is_ws_char(*q))) return kAp;
  // 2
  if (p && q && is_combining_mark(*p) && is_complex_start(*q)) return kNs90;
  // 3
  if (g >= 0 && p && is_emoji(*p) && letter(q)) return kGg85;
  // Half the width of a space, the yardstick for rules 4 and 6. With 250 units at size 12 it is
  // 1.5; without a font a quarter of the size stands in, here 3.
  const float half_space =
      j.font != nullptr ? space_units(*j.font) / 1000.0f * size * 0.5f : size * 0.25f;
  // 4
  if (j.params.email_context && email_context(cur_text, next_text)) {
    // Inside an address a gap up to e is closed, while a wider one ends the address and gets its
    // space. Either way the later rules are not asked.
    const float e = j.params.email_gap_factor * half_space;
    if (g <= e) {
      if (tracing)
        trace(fmt::format(
            "Email context detected: gap={:.2f}pt <= {:.2f}pt email threshold - suppressing space",
            g, e));
      return kNs100;
    }
    if (tracing)
      trace(fmt::format(
          "Email context detected: gap={:.2f}pt > {:.2f}pt email threshold - inserting space", g,
          e));
    return kGg85;
  }
  // 5
  const float y_diff = std::fabs(j.cur.bbox.y - j.next.bbox.y);
  // Text more than half a size lower or higher that starts within two sizes of cur's left edge is
  // taken as the next line of the same column. At size 10, a span 12 below and 5 to the right
  // qualifies. Spans from merge_adjacent_spans lie less than 1 apart across the line, so from
  // there this needs a size under 2.
  if (y_diff > 0.5f * size && std::fabs(j.cur.bbox.x - j.next.bbox.x) < 2.0f * size) {
    if (tracing)
      trace(
          fmt::format("Detected line break: y_diff={:.2f}pt > {:.2f}pt threshold, same_column=true",
                      y_diff, 0.5f * size));
    // A word divided at the line end continues without a space; the hyphen itself stays in the
    // text.
    if (!cur_text.empty() && cur_text.back() == '-') {
      if (tracing)
        trace(fmt::format("Soft hyphen detected: '{}' ends with '-', suppressing space insertion",
                          cur_text));
      return kNs100;
    }
    if (tracing) trace("Hard line break detected: inserting space for word continuation");
    return kGg90;
  }
  // 6
  if (j.params.citation_context && size != 0) {
    // The test for a zero size guards this division. A mark of size 7 after text of size 10 gives
    // 0.7 and lies in the range, and then a cut before it or a gap over half a space is enough.
    const float ratio = j.next.font_size / size;
    if (ratio >= 0.5f && ratio <= 0.75f && (tj || g > half_space)) {
      if (tracing)
        trace(fmt::format(
            "Citation context detected: using relaxed spacing rules (gap={:.2f}pt, tj={})", g, tj));
      return kTj90;
    }
  }
  // 7
  float t = 0;
  if (j.font != nullptr) {
    // Threshold from the font's own space. With 250 units at size 12, w is 3 and t is 1.5; if the
    // sizes differ by more than 0.5 it drops to 1.05. A monospace font with 600 units gets 8.64,
    // more than a full character cell.
    const float w = size * space_units(*j.font) / 1000.0f;
    const bool mono = is_monospace_font_name(j.cur.font_name);
    float factor = mono ? 1.2f : 0.5f;
    if (std::fabs(j.cur.font_size - j.next.font_size) > 0.5f) factor *= 0.7f;
    t = w * factor;
    if (tracing)
      trace(
          fmt::format("Font-aware spacing for '{}' @ {:.1f}pt: space_width={:.1f}pt, "
                      "threshold={:.1f}pt (mono={})",
                      j.cur.font_name, size, w, t, mono));
  } else {
    if (tracing)
      trace(fmt::format(
          "Font '{}' not found in font map, using default 0.25em threshold for {:.1f}pt",
          j.cur.font_name, size));
    t = 0.25f * size;
  }
  // Next to a ligature the gap must be half as large again, so 1.5 becomes 2.25 and a word set
  // with a separate ligature glyph is not torn.
  if (is_ligature_text(next_text) || (p && is_latin_ligature(*p))) t *= 1.5f;
  // Taken after the ligature correction, so rule 11 compares the same threshold as the rules
  // around it.
  const bool geo = g > t;
  // 8
  if (j.font != nullptr && g < 1.5f * t && lower(p) && lower(q)) {
    if (tracing) {
      std::string ps, qs;
      text::append_utf8(ps, *p);
      text::append_utf8(qs, *q);
      trace(fmt::format(
          "intra-word kerning guard: suppressing space between '{}' and '{}' (gap={:.2f}pt < "
          "{:.2f}pt, threshold = 0.75\u00d7 space-glyph width)",
          ps, qs, g, 1.5f * t));
    }
    // This wins over a cut before next and even over a gap above t: with t = 1.5, two lower-case
    // letters 2.0 apart stay together since 2.0 is under 2.25. The caller looks for this source
    // and may still insert the space.
    return kKern;
  }
  // 9, 10
  if (tj && g > t) {
    if (tracing)
      trace(fmt::format(
          "Space decision: CONSENSUS - both TJ and geometric signals triggered (gap={:.2f}pt > "
          "{:.2f}pt) - inserting space",
          g, t));
    return kTj100;
  }
  // A cut before next halves the gap needed: with t = 1.5, a gap of 1.0 is enough here but would
  // not be without the cut.
  if (tj && g > 0.5f * t) {
    if (tracing)
      trace(fmt::format(
          "Space decision: TJ + relaxed geometric (gap={:.2f}pt > {:.2f}pt relaxed threshold) - "
          "inserting space",
          g, 0.5f * t));
    return kTj90;
  }
  // 11
  if (tj != geo && q) {
    // The two signals disagree, so the boundary detector judges a pair of records built from the
    // last character of cur and the first of next. A verdict of no boundary does not end the
    // matter: the plain gap test below still runs.
    TjCharRecord first, second;
    // An offset beyond the threshold of -100 set below tells the detector about the cut.
    if (tj) first.next_offset = -200;
    first.code = p ? *p : U' ';
    // The box is shared out evenly over the bytes of the text, and the lower limit of 1 prevents a
    // division by zero for empty text.
    first.width = j.cur.bbox.width / static_cast<float>(std::max<std::size_t>(cur_text.size(), 1));
    // Sets the record at the right end of cur's box, so the distance to second.x is the gap
    // between the spans.
    first.x = j.cur.bbox.x + j.cur.bbox.width - first.width;
    first.font_size = size;
    second.code = *q;
    second.width =
        j.next.bbox.width / static_cast<float>(std::max<std::size_t>(next_text.size(), 1));
    second.x = j.next.bbox.x;
    second.font_size = size;
    const TjCharRecord records[2] = {first, second};
    WordBoundaryConfig config;
    config.fixed_tj_threshold = -100;
    config.gap_ratio = 0.5f;
    config.script = detect_document_script(records);
    if (!detect_word_boundaries(config, records, {size, 100, 0, 0}).empty()) {
      if (tracing)
        trace(
            fmt::format("Space decision: WordBoundaryDetector resolved conflict (TJ={}, geo={}) - "
                        "inserting space",
                        tj, geo));
      return kWb;
    }
  }
  // 12, 13
  if (g <= t) {
    // The lower limit keeps values that merely touch together, whatever their characters.
    if (g > 0.01f && p && q && separate_values(*p, *q, next_text, g, t)) {
      if (tracing)
        trace(fmt::format(
            "Space decision: SEPARATE VALUES - gap={:.2f}pt > {:.2f}pt min, prev='{}', next='{}' - "
            "inserting space",
            g, 0.01f, tail_bytes(cur_text, kContextBytes), head_bytes(next_text, kContextBytes)));
      return kGg85;
    }
    if (tracing)
      trace(fmt::format(
          "Space decision: Insufficient consensus (TJ={}, gap={:.2f}pt <= {:.2f}pt) - no space", tj,
          g, t));
    return kNs100;
  }
  if (tracing)
    trace(fmt::format(
        "Space decision: STRONG GEOMETRIC - gap={:.2f}pt > {:.2f}pt threshold - inserting space", g,
        t));
  return kGg95;
}

// Below this share of a size, a gap measured in a turned frame is none.
constexpr float kTurnedTouchShare = 1e-4f;

void merge_adjacent_spans(TextExtractionState& state) {
  if (state.spans.empty()) return;
  // Takes the list out of the state, which stays empty until the result is written back at the
  // end.
  std::vector<TextSpan> input = std::exchange(state.spans, {});
  const BoxIndex boxes(input);
  const std::vector<std::optional<float>> line_thresholds = line_gap_thresholds(input);
  const bool tracing = trace_on();
  // Prefers the font the span was shown with, as a name may be missing from state.fonts; null if
  // neither is known. The pointer is borrowed from the span or the map, so it must not be used
  // once c.shown_font is replaced further down.
  auto font_entry = [&](const TextSpan& s) -> const PdfFont* {
    if (s.shown_font) return s.shown_font.get();
    auto it = state.fonts.find(s.font_name);
    return it == state.fonts.end() ? nullptr : it->second.get();
  };
  std::vector<TextSpan> out;
  out.reserve(input.size());
  std::optional<TextSpan> cur;
  for (std::size_t idx = 0; idx < input.size(); ++idx) {
    TextSpan& next = input[idx];
    if (!cur) {
      cur = std::move(next);
      continue;
    }
    TextSpan& c = *cur;
    // Spans turned alike are measured along their own baseline: one glyph
    // per Tj on a slanted or upward line is still a word.
    float along = next.bbox.x - c.bbox.x, across = next.bbox.y - c.bbox.y;
    // Only an exact zero on both sides counts; a slight turn takes the baseline path instead.
    const bool upright = c.rotation == 0 && next.rotation == 0;
    // Vertical writing is excluded. A rotation that is not finite fails here too, so such a span
    // is neither upright nor turned alike and stays unmerged.
    const bool turned_alike = !upright && !c.vertical && !next.vertical && std::isfinite(c.rotation) &&
                              std::fabs(c.rotation - next.rotation) < 0.01f;
    if (turned_alike) {
      const auto [u, v] = in_baseline_frame(c.rotation, along, across);
      along = u;
      across = v;
    }
    // Upright spans keep the page's own sums: a gap that rounds to -0 is an
    // overlap to the space rules.
    float raw_gap = upright ? next.bbox.x - (c.bbox.x + c.bbox.width) : along - c.bbox.width;
    // Turning into the frame leaves rounding of a few ulps on glyphs that
    // touch; read as an overlap it would part them.
    const float touch = kTurnedTouchShare * std::fmax(std::fabs(c.font_size), std::fabs(next.font_size));
    if (turned_alike && std::fabs(raw_gap) < touch) raw_gap = 0;
    const PdfFont* font = font_entry(c);
    // The corrected gap goes to the space rules alone; merging, widths and advances use raw_gap.
    // For a font without widths at size 10, a span 50 wide and a raw_gap of -4 give about 5.02, so
    // a real space is not hidden by the overlap.
    float gap = raw_gap;
    if (font != nullptr && font_lacks_widths(*font) && raw_gap < -kTouchingOverlapEms * std::fabs(c.font_size) &&
        c.bbox.width > 0 && !c.text.empty())
      gap = raw_gap + kNoWidthsGapShare * c.bbox.width;
    const float max_size = std::fmax(c.font_size, next.font_size);
    const float dy = std::fabs(across);
    const bool aligned = dy < 1.0f && c.vertical == next.vertical && (upright || turned_alike);
    const bool same_style = c.font_name == next.font_name &&
                            std::fabs(c.font_size - next.font_size) < 0.01f &&
                            c.font_weight == next.font_weight && c.italic == next.italic;
    const bool same_mcid = c.mcid == next.mcid;
    const std::optional<char32_t> p = span_text::last_char(c.text),
                                  q = span_text::first_char(next.text);
    // Guards the reads of *p and *q in the conditions that follow.
    const bool both_text = !c.text.empty() && !next.text.empty();
    const bool cjk_boundary = both_text && (is_cjk(*p) != is_cjk(*q));
    // A single letter in another style joined to a word, such as an initial: at size 12 the gap
    // must lie between -1 and 1.44. It merges without asking the space rules, as they could part
    // the letter from its word.
    const bool style_change_in_word =
        both_text && !same_style && aligned && raw_gap > -1.0f && raw_gap < 0.12f * max_size &&
        !cjk_boundary && letter(p) && letter(q) &&
        (span_text::char_count(c.text) == 1 || span_text::char_count(next.text) == 1);
    // Large text may have wider gaps than the configured limit allows: at size 40 up to 20 is
    // accepted.
    const float limit = std::fmax(state.merge_params.merge_gap_limit, 0.5f * max_size);
    // Cut where the text rise changed at one size: it is drawn on another
    // baseline, a word apart however close.
    const bool raised_apart = next.split_boundary && !(c.rise_ratio == next.rise_ratio);
    // Alignment, the same mcid and no change of rise are required throughout. Beyond that, a cut
    // merges at any distance, equal style needs a gap within the limits, and a difference in size
    // alone needs letters less than 1 apart.
    const bool merges =
        aligned && same_mcid && !raised_apart &&
        (next.split_boundary ||
         (same_style && state.merge_params.min_merge_gap <= raw_gap && raw_gap < limit) ||
         (!same_style && c.font_name == next.font_name && c.font_weight == next.font_weight &&
          c.italic == next.italic && std::fabs(raw_gap) < 1.0f && both_text && !cjk_boundary &&
          letter(p) && letter(q)) ||
         style_change_in_word);
    if (!merges) {
      if (tracing && dy < 1.0f) {
        if (next.split_boundary)
          trace(fmt::format("Not merging spans (split boundary): '{}' | '{}'", c.text, next.text));
        else
          trace(fmt::format("Not merging spans (gap={:.1f}pt > 3pt): '{}' | '{}'", raw_gap, c.text,
                            next.text));
      }
      // c refers to the open span, so it is moved out before cur takes next and must not be read
      // in between.
      out.push_back(std::move(c));
      cur = std::move(next);
      continue;
    }
    // Counts are taken before the text grows: advances go by character, the text by byte, and both
    // are needed to find the old parts again.
    const std::size_t n_cur = span_text::char_count(c.text);
    const std::size_t n_next = span_text::char_count(next.text);
    const std::size_t cur_chars_before = n_cur;
    const std::size_t n_cur_bytes = c.text.size();
    // Must be read before the flags are combined below. A blank next is left out, so it stays
    // behind cur instead of moving to the front.
    const bool rtl_run =
        c.rtl_logical_order && next.rtl_logical_order && !span_text::blank(next.text);
    if (style_change_in_word) {
      c.text += next.text;
    } else if (span_text::blank(next.text)) {
      if (tracing)
        trace(fmt::format(
            "Merging with whitespace-only span: '{}' + '{}' (whitespace, offset_semantic={})",
            c.text, escape_controls(next.text), next.offset_semantic));
      c.text += next.text;
    } else {
      SpaceDecision d;
      if (turned_alike) {
        // The rules read upright boxes: both spans as their frame sees them.
        TextSpan a = c, b = next;
        a.bbox.x = a.bbox.y = 0;
        b.bbox.x = along;
        b.bbox.y = across;
        a.rotation = b.rotation = 0;
        d = decide_space_insertion(SpaceJoin{a, b, gap, font, state.merge_params});
      } else {
        d = decide_space_insertion(SpaceJoin{c, next, gap, font, state.merge_params});
      }
      // The line's own spacing can overrule the kerning guard. At size 10 with 250 units, a gap of
      // 1.7 between lower-case letters is under 1.875 and reads as kerning, but on a line with a
      // threshold of 1.5 it gets its space.
      if (d.source == SpaceDecisionSource::kIntraWordKerning && !state.reversed_chars_seen &&
          dy < 0.04f * std::fmax(max_size, 1.0f)) {
        // Another text box lying in the gap explains the distance, so the kerning verdict stands.
        // A gap of up to 0.5 is not checked.
        const bool kept = raw_gap > 0.5f && upright && boxes.box_in_gap(c.bbox, next.bbox, raw_gap);
        if (!kept && line_thresholds[idx] && raw_gap > *line_thresholds[idx]) d = kGg90;
      }
      // With reversed characters seen, a gap between two Arabic letters is not taken as a word
      // gap, whichever rule asked for it.
      if (d.insert_space && state.reversed_chars_seen && p && q && is_arabic_letter(*p) &&
          is_arabic_letter(*q))
        d.insert_space = false;
      if (tracing) {
        trace(fmt::format(
            "Span merge decision: gap={:.2f}pt, decision={}, source={}, confidence={:.2f}, "
            "offset_semantic={}",
            raw_gap, d.insert_space, space_decision_source_name(d.source), d.confidence,
            next.offset_semantic));
        if (d.insert_space)
          trace(fmt::format("Space via {}", space_decision_source_name(d.source)));
        else
          trace(fmt::format("No space insertion: decision source={}",
                            space_decision_source_name(d.source)));
      }
      if (d.insert_space) c.text.push_back(' ');
      c.text += next.text;
    }

    // Absorb next into cur.
    const std::size_t n = span_text::char_count(c.text);
    // The characters added by the join: 1 if a space was pushed, else 0.
    const std::size_t k = n - n_cur - n_next;
    // Stands in for advances that are missing; a font size of zero falls back to 1.
    const float fill = c.font_size > 0 ? 0.25f * c.font_size : 1.0f;
    c.rtl_logical_order = c.rtl_logical_order || next.rtl_logical_order;
    // Kept because the even split below needs the width before next was added.
    const float old_width = c.bbox.width;
    // Reaches to next's far edge, gap included. For c at 100 with width 20 and next at 123 with
    // width 30 the result is 53, and in a turned frame along is 23 and gives the same.
    c.bbox.width = upright ? next.bbox.x + next.bbox.width - c.bbox.x : along + next.bbox.width;
    c.bbox.height = std::fmax(c.bbox.height, next.bbox.height);
    // From here on advances are brought to one per character in the order cur, gap, next; first
    // cur's part is completed.
    if (c.advances.empty() && n_cur > 0)
      c.advances.assign(n_cur, std::max(old_width, 0.0f) / static_cast<float>(n_cur));
    else
      extend_to(c.advances, n_cur, fill);
    // An added space is as wide as the gap it replaces: 20, 3 and 30 add up to the merged width of
    // 53. An overlap has no usable width and takes the fill value.
    if (k > 0)
      extend_to(c.advances, n_cur + k,
                raw_gap > 0 && std::isfinite(raw_gap) ? raw_gap / static_cast<float>(k) : fill);
    else if (raw_gap > 0 && raw_gap < span_text::kGapBehindSpaceEms * std::fabs(c.font_size) && upright && n_cur > 0 &&
             c.advances.size() == n_cur && text_ends_with_white_space(std::string_view(c.text).substr(0, n_cur_bytes)))
      // A narrow gap after a space widens the space: lost, it moved every
      // later glyph box back by it.
      c.advances.back() += raw_gap;
    if (!next.advances.empty() || n_next == 0) {
      c.advances.insert(c.advances.end(), next.advances.begin(), next.advances.end());
      extend_to(c.advances, n, fill);
    } else {
      // n_next is not zero on this path, so the division is defined.
      c.advances.insert(c.advances.end(), n_next,
                        std::max(next.bbox.width / static_cast<float>(n_next), 0.0f));
    }
    bool arabic = false;
    for (std::size_t i = 0; i < next.text.size() && !arabic;) {
      std::size_t len = 0;
      const char32_t ch = span_text::char_at(next.text, i, &len);
      arabic = in(ch, 0x0600, 0x06FF) || in(ch, 0x0750, 0x077F) || in(ch, 0x08A0, 0x08FF);
      i += len;
    }
    if (arabic) {
      const std::size_t m = n - n_next;
      // Moves the start of an Arabic piece to where it was drawn. If the advances before it add up
      // to 22 but it lies 23 along, the last of them grows by 1. This must precede the swap below,
      // while next's advances still come last.
      float sum = 0;
      for (std::size_t i = 0; i < m && i < c.advances.size(); ++i) sum += c.advances[i];
      const float d = along - sum;
      if (std::fabs(d) > 0.01f && m > 0 && m - 1 < c.advances.size()) c.advances[m - 1] += d;
    }
    if (rtl_run) {
      // Both pieces are in logical order and the line reads right to left:
      // next, lying to the right, comes first, then the gap, then cur.
      const std::size_t sep_bytes = c.text.size() - n_cur_bytes - next.text.size();
      std::string joined = next.text;
      joined.append(c.text, n_cur_bytes, sep_bytes);
      joined.append(c.text, 0, n_cur_bytes);
      c.text = std::move(joined);
      // Slicing needs exactly one advance per character; with another count the text is swapped
      // and the advances stay as they are.
      if (c.advances.size() == n) {
        // Three characters of cur, one space and two of next turn from c c c s n n into n n s c c
        // c, matching the joined text.
        std::vector<float> order(c.advances.end() - static_cast<std::ptrdiff_t>(n_next),
                                 c.advances.end());
        order.insert(order.end(), c.advances.begin() + static_cast<std::ptrdiff_t>(n_cur),
                     c.advances.end() - static_cast<std::ptrdiff_t>(n_next));
        order.insert(order.end(), c.advances.begin(),
                     c.advances.begin() + static_cast<std::ptrdiff_t>(n_cur));
        c.advances = std::move(order);
      }
    }
    // The longer part gives the merged word its style, so an initial does not impose its font on
    // the rest; a tie keeps cur's. The font size stays cur's in both cases.
    if (style_change_in_word && cur_chars_before < n_next) {
      c.font_name = next.font_name;
      c.font_weight = next.font_weight;
      c.italic = next.italic;
      c.shown_font = next.shown_font;
    }
    if (tracing)
      trace(fmt::format("Merged span: appended '{}' (gap={:.1f}pt, now {} chars)", next.text,
                        raw_gap, c.text.size()));
  }
  // The last open span has no successor to push it out.
  if (cur) out.push_back(std::move(*cur));
  NURVI_PDF_LOG(LogLevel::kDebug, kTextTarget,
                fmt::format("Merged adjacent spans: {} -> {} spans", input.size(), out.size()));
  state.spans = std::move(out);
}

}  // namespace vostrel::pdf
