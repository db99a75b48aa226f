// Right-to-left lines rebuilt from the page's placed characters.
//
// Producers store right-to-left runs in visual order, split them into pieces
// (one per word, per font, per mark, per TJ run) and some map one glyph to
// several letters. Per-span reordering cannot see the whole line, so a line
// whose letters are mostly right-to-left is read again from its characters:
// glyphs left to right by position, marks on their base, word gaps from the
// geometry, then the inverse of the bidirectional algorithm gives the line in
// logical order.

#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pdf_engine/utf8_chars.h"
#include "pdf_engine/span_postprocess.h"

namespace vostrel::pdf {
namespace {

// Right-to-left letters of the Hebrew and Arabic blocks and their
// presentation forms; historic scripts set in their own fonts are left as
// they are stored.
bool strong_rtl(char32_t c) {
  const bool block = (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
  if (!block) return false;
  const UCharDirection d = u_charDirection(static_cast<UChar32>(c));
  return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC;
}
bool strong_ltr(char32_t c) { return u_charDirection(static_cast<UChar32>(c)) == U_LEFT_TO_RIGHT; }
bool is_mark(char32_t c) {
  const auto t = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(c)));
  return t == U_NON_SPACING_MARK || t == U_ENCLOSING_MARK;
}
bool is_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

// How far apart two glyphs are before a word gap is read between them, in
// font sizes. Joined Arabic letters touch or overlap; a word space is a
// seventh of the size in narrow fonts, a third in wide ones.
constexpr float kWordGapEms = 0.08f;
// A glyph mapped to more letters than this is a whole word or phrase, whose
// placement says nothing about its letters' order.
constexpr std::uint8_t kMaxGlyphLetters = 3;
// Pieces of one line further apart than this (in font sizes) are separate
// texts: table cells, columns.
constexpr float kSegmentGapEms = 2.5f;
// How many open lines a span is tried against; spans arrive in line order,
// so only the last few can take it.
constexpr std::size_t kOpenSegments = 16;

struct Segment {
  std::vector<std::size_t> members;  // span indices, in list order
  float y = 0;
  float size = 0;
  float x0 = 0, x1 = 0;
  std::optional<std::uint32_t> mcid;
  std::size_t rtl = 0, ltr = 0;
};

float left_of(const Rect& r) { return std::fmin(r.x, r.x + r.width); }
float right_of(const Rect& r) { return std::fmax(r.x, r.x + r.width); }

bool usable(const TextSpan& s) {
  return s.rotation == 0.0f && !s.vertical && std::isfinite(s.bbox.x) && std::isfinite(s.bbox.y) &&
         std::isfinite(s.bbox.width) && std::isfinite(s.font_size) && s.font_size != 0 && !s.text.empty();
}

bool marks_only(const std::u32string& t) {
  bool mark = false;
  for (const char32_t c : t) {
    if (is_space(c)) continue;
    if (!is_mark(c)) return false;
    mark = true;
  }
  return mark;
}

// One glyph in visual order: its letters in stored order, then its marks.
struct Unit {
  std::u32string text;
  float x0, x1;
};

// A line read again: its text in logical order and each character's glyph
// box across the line.
struct RebuiltLine {
  std::string text;
  std::vector<float> x, width;
};

// The rebuilt line, or an empty one when its characters cannot be told apart
// from the neighbours' or do not match the spans.
RebuiltLine rebuild(const Segment& seg, const std::vector<TextSpan>& spans, const std::vector<TextChar>& chars,
                    const std::vector<std::uint32_t>& by_y, const std::vector<float>& keys) {
  std::u32string expected;
  for (const std::size_t i : seg.members)
    for_each_char(spans[i].text, [&](char32_t c) {
      if (!is_space(c)) expected.push_back(c);
    });
  const float size = seg.size;
  const float reach = 0.6f * size;
  auto first = std::lower_bound(keys.begin(), keys.end(), seg.y - reach);
  auto last = std::upper_bound(keys.begin(), keys.end(), seg.y + reach);
  std::vector<const TextChar*> bases, marks;
  std::u32string found;
  for (auto it = first; it < last; ++it) {
    const TextChar& c = chars[by_y[static_cast<std::size_t>(it - keys.begin())]];
    if (!(std::fabs(c.rotation) < 0.5f)) continue;
    const float cx = c.bbox.x + 0.5f * c.bbox.width;
    // Span boxes of glyph-by-glyph producers miss the outer glyphs by up to
    // a glyph; the segment gap keeps this clear of the next text.
    if (!(cx >= seg.x0 - size && cx <= seg.x1 + size)) continue;
    const bool mark = is_mark(c.character);
    if (!mark && !(std::fabs(c.origin[1] - seg.y) <= 0.3f * size)) continue;
    if (is_space(c.character)) continue;
    found.push_back(c.character);
    (mark ? marks : bases).push_back(&c);
  }
  if (bases.empty()) return {};
  std::sort(expected.begin(), expected.end());
  std::sort(found.begin(), found.end());
  if (expected != found) return {};

  std::stable_sort(bases.begin(), bases.end(),
                   [](const TextChar* a, const TextChar* b) { return a->bbox.x < b->bbox.x; });
  std::vector<Unit> units;
  for (const TextChar* c : bases) {
    if (c->glyph_part >= kMaxGlyphLetters) return {};
    if (c->glyph_part > 0 && !units.empty()) {
      units.back().text.push_back(c->character);
      units.back().x1 = std::fmax(units.back().x1, c->bbox.x + c->bbox.width);
      continue;
    }
    units.push_back(Unit{std::u32string(1, c->character), c->bbox.x, c->bbox.x + c->bbox.width});
  }
  for (const TextChar* m : marks) {
    const float cx = m->bbox.x + 0.5f * m->bbox.width;
    std::size_t best = 0;
    float best_d = INFINITY;
    for (std::size_t u = 0; u < units.size(); ++u) {
      // A mark outside every glyph belongs to the glyph it ends at: the
      // right-to-left letter to its right.
      const float d = cx < units[u].x0   ? units[u].x0 - cx
                      : cx > units[u].x1 ? cx - units[u].x1 + 0.25f * size
                                         : 0.0f;
      if (d < best_d) {
        best_d = d;
        best = u;
      }
    }
    units[best].text.push_back(m->character);
  }

  // The visual line as one code unit per glyph and one space per word gap.
  std::vector<std::int32_t> unit_of;  // -1 for a space
  std::vector<std::pair<float, float>> gap_of;  // a space's extent
  std::u16string visual;
  for (std::size_t u = 0; u < units.size(); ++u) {
    if (u > 0) {
      // Space glyphs are not units, so a drawn space shows as a gap too.
      if (units[u].x0 - units[u - 1].x1 > kWordGapEms * size) {
        visual.push_back(u' ');
        unit_of.push_back(-1);
        gap_of.emplace_back(units[u - 1].x1, units[u].x0);
      }
    }
    const char32_t c = units[u].text.front();
    visual.push_back(c <= 0xFFFF ? static_cast<char16_t>(c) : (strong_rtl(c) ? u'\u05D0' : u'a'));
    unit_of.push_back(static_cast<std::int32_t>(u));
    gap_of.emplace_back(0.0f, 0.0f);
  }
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UBiDi, void (*)(UBiDi*)> bidi(ubidi_openSized(static_cast<std::int32_t>(visual.size()), 0, &err),
                                                ubidi_close);
  if (U_FAILURE(err) || !bidi) return {};
  ubidi_setReorderingMode(bidi.get(), UBIDI_REORDER_INVERSE_LIKE_DIRECT);
  ubidi_setPara(bidi.get(), visual.data(), static_cast<std::int32_t>(visual.size()), UBIDI_RTL, nullptr, &err);
  std::vector<std::int32_t> order(visual.size());
  if (U_SUCCESS(err)) ubidi_getVisualMap(bidi.get(), order.data(), &err);
  if (U_FAILURE(err)) return {};
  std::u32string logical;
  RebuiltLine out;
  for (const std::int32_t k : order) {
    if (k < 0 || static_cast<std::size_t>(k) >= unit_of.size()) return {};
    const std::int32_t u = unit_of[static_cast<std::size_t>(k)];
    if (u < 0) {
      if (!logical.empty() && logical.back() != U' ') {
        const auto [from, to] = gap_of[static_cast<std::size_t>(k)];
        logical.push_back(U' ');
        out.x.push_back(from);
        out.width.push_back(to - from);
      }
    } else {
      // Letters of one glyph and the marks on it share its box.
      const Unit& g = units[static_cast<std::size_t>(u)];
      logical += g.text;
      out.x.insert(out.x.end(), g.text.size(), g.x0);
      out.width.insert(out.width.end(), g.text.size(), g.x1 - g.x0);
    }
  }
  while (!logical.empty() && logical.back() == U' ') {
    logical.pop_back();
    out.x.pop_back();
    out.width.pop_back();
  }
  out.text = encode_chars(logical);
  return out;
}

}  // namespace

bool spans_have_rtl_letters(const std::vector<TextSpan>& spans) {
  const auto has_rtl = [](const TextSpan& s) {
    bool any = false;
    for_each_char(s.text, [&](char32_t c) { any = any || strong_rtl(c); });
    return any;
  };
  return std::any_of(spans.begin(), spans.end(), has_rtl);
}

void rebuild_rtl_lines(std::vector<TextSpan>& spans, const std::vector<TextChar>& chars) {
  if (chars.empty() || !spans_have_rtl_letters(spans)) return;

  std::vector<Segment> segments;
  std::vector<std::size_t> mark_spans;
  // Marks drawn apart from their letters join the line they sit on once
  // every line is known.
  for (std::size_t step = 0, n = spans.size(); step < n + mark_spans.size(); ++step) {
    const bool mark = step >= n;
    const std::size_t i = mark ? mark_spans[step - n] : step;
    const TextSpan& s = spans[i];
    if (!usable(s)) continue;
    const std::u32string t = decode_chars(s.text);
    if (!mark && marks_only(t)) {
      mark_spans.push_back(i);
      continue;
    }
    const float size = std::fabs(s.font_size);
    const float x0 = left_of(s.bbox), x1 = right_of(s.bbox);
    Segment* into = nullptr;
    const std::size_t from = mark || segments.size() <= kOpenSegments ? 0 : segments.size() - kOpenSegments;
    for (std::size_t k = segments.size(); k-- > from;) {
      Segment& g = segments[k];
      if (g.mcid != s.mcid) continue;
      const float m = std::fmax(g.size, size);
      const float dy = std::fabs(s.bbox.y - g.y);
      const float gap = std::fmax(x0 - g.x1, g.x0 - x1);
      const bool joins = mark ? dy <= 0.6f * m && gap <= 0
                              : dy <= 0.3f * m && gap <= kSegmentGapEms * m && std::fabs(size - g.size) <= 0.3f * m;
      if (joins) {
        into = &g;
        break;
      }
    }
    if (into == nullptr) {
      if (mark) continue;
      segments.push_back(Segment{{}, s.bbox.y, size, x0, x1, s.mcid, 0, 0});
      into = &segments.back();
    }
    if (mark) {
      into->members.insert(std::lower_bound(into->members.begin(), into->members.end(), i), i);
    } else {
      into->members.push_back(i);
    }
    into->x0 = std::fmin(into->x0, x0);
    into->x1 = std::fmax(into->x1, x1);
    for (const char32_t c : t) {
      if (strong_rtl(c)) ++into->rtl;
      else if (strong_ltr(c)) ++into->ltr;
    }
  }

  std::vector<std::uint32_t> by_y(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) by_y[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(by_y.begin(), by_y.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return chars[a].origin[1] < chars[b].origin[1]; });
  std::vector<float> keys(by_y.size());
  for (std::size_t i = 0; i < by_y.size(); ++i) keys[i] = chars[by_y[i]].origin[1];
  if (std::any_of(keys.begin(), keys.end(), [](float k) { return std::isnan(k); })) {
    std::vector<std::uint32_t> finite;
    for (const std::uint32_t c : by_y)
      if (!std::isnan(chars[c].origin[1])) finite.push_back(c);
    by_y = std::move(finite);
    keys.resize(by_y.size());
    for (std::size_t i = 0; i < by_y.size(); ++i) keys[i] = chars[by_y[i]].origin[1];
  }

  std::vector<bool> drop(spans.size(), false);
  std::vector<const Segment*> rebuilt;
  for (const Segment& g : segments) {
    if (g.rtl == 0 || g.rtl <= g.ltr) continue;
    RebuiltLine text = rebuild(g, spans, chars, by_y, keys);
    if (text.text.empty()) continue;
    rebuilt.push_back(&g);
    // The first piece on the baseline carries the line; marks drawn above it
    // may come first in the list.
    std::size_t keep = g.members.front();
    for (const std::size_t i : g.members) {
      if (!marks_only(decode_chars(spans[i].text))) {
        keep = i;
        break;
      }
    }
    for (const std::size_t i : g.members)
      if (i != keep) drop[i] = true;
    TextSpan& line = spans[keep];
    line.text = std::move(text.text);
    line.bbox.x = g.x0;
    line.bbox.width = g.x1 - g.x0;
    line.advances.clear();
    line.char_positions = std::move(text.x);
    line.char_widths = std::move(text.width);
    line.rtl_logical_order = true;
  }
  // A lone number or date beside right-to-left text on its line (a table
  // cell, a column) reads in that line's order.
  for (const Segment& g : segments) {
    if (g.rtl != 0 || g.ltr != 0 || g.members.size() != 1) continue;
    const bool beside = std::any_of(rebuilt.begin(), rebuilt.end(), [&](const Segment* r) {
      return std::fabs(r->y - g.y) <= 0.3f * std::fmax(r->size, g.size);
    });
    if (beside) spans[g.members.front()].rtl_logical_order = true;
  }
  std::size_t out = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (drop[i]) continue;
    if (out != i) spans[out] = std::move(spans[i]);
    ++out;
  }
  spans.resize(out);
}

}  // namespace vostrel::pdf
