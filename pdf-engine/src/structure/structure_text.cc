// Page text in structure order: marked-content groups written at their first
// structure reference, /ActualText replacements placed once per page, then
// unreferenced groups and untagged spans.

#include "pdf_engine/structure_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "pdf_engine/byte_text.h"
#include "pdf_engine/char_classes.h"
#include "pdf_engine/utf8_chars.h"
#include "pdf_engine/float_util.h"
#include "pdf_engine/log.h"
#include "pdf_engine/page_cache.h"
#include "pdf_engine/page_text_passes.h"
#include "pdf_engine/page_words.h"
#include "pdf_engine/spans_text.h"

namespace vostrel::pdf {
namespace {

// Builds the text of one page from its spans, its structure items and the replacement texts that
// apply to it. structure_order_text groups the spans by MCID, has build_page_actual_text settle
// the replacements, and then lets the items drive the output. Within a group, rebuild_rtl_lines
// repairs lines whose marks were drawn apart, and order_group_spans puts the spans into reading
// order. One Writer receives all spans and derives the break before each from the one written
// last, so the order of calls shapes the text.
constexpr std::string_view kTarget = "nurvi_native_pdf::structure::parser";

// Looks for A to Z in either case only; digits, punctuation and accented letters do not count, so
// a right-to-left line with numbers in it still counts as purely right-to-left.
bool has_ascii_letter(std::string_view t) {
  return std::any_of(t.begin(), t.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}
bool any_rtl(std::string_view t) {
  bool any = false;
  for_each_char(t, [&](char32_t c) { any = any || page_chars::is_rtl(c); });
  return any;
}

// Rows of 3 units from the top, then x; NaN y first, NaN x last.
bool row_order(const TextSpan& a, const TextSpan& b) {
  auto by_x = [&] { return compare_f32(a.bbox.x, b.bbox.x) < 0; };
  // Rounding to a grid gives finite values a consistent order, which a test of the distance would
  // not. With y 699 and 700 both fall in row 233 and x decides; 701 falls in row 234 and comes
  // first.
  if (std::isfinite(a.bbox.y) && std::isfinite(b.bbox.y)) {
    const auto ra = saturating_round<std::int32_t>(a.bbox.y / 3.0f),
               rb = saturating_round<std::int32_t>(b.bbox.y / 3.0f);
    if (ra != rb) return ra > rb;
    return by_x();
  }
  if (const auto c = compare_f32(b.bbox.y, a.bbox.y); c != 0) return c < 0;
  return by_x();
}

using SpanRefs = std::vector<const TextSpan*>;

// Returns pointers into `group`, which must outlive the result. Text without right-to-left
// characters is sorted by rows, purely right-to-left text is cut into lines and read from the
// right.
SpanRefs order_group_spans(const std::vector<TextSpan>& group) {
  SpanRefs refs;
  for (const TextSpan& s : group) refs.push_back(&s);
  if (refs.size() <= 1) return refs;
  bool rtl = false, latin = false;
  for (const TextSpan& s : group) {
    rtl = rtl || any_rtl(s.text);
    latin = latin || has_ascii_letter(s.text);
  }
  // Neither direction of sorting suits a mix of scripts, so the spans keep the order in which they
  // came.
  if (rtl && latin) return refs;
  if (!rtl) {
    std::stable_sort(refs.begin(), refs.end(),
                     [](const TextSpan* a, const TextSpan* b) { return row_order(*a, *b); });
    return refs;
  }
  std::stable_sort(refs.begin(), refs.end(), [](const TextSpan* a, const TextSpan* b) {
    return compare_f32(b->bbox.y, a->bbox.y) < 0;
  });
  std::vector<SpanRefs> lines;
  float ref_y = 0, tol = 0;
  // ref_y stays at the first span of the line, so the allowed drop does not creep. At size 12 the
  // tolerance is 6: after 700, a span at 695 joins the line and one at 693 opens the next. After a
  // NaN ref_y every span opens a line, since no distance can be measured.
  for (const TextSpan* s : refs) {
    bool open = lines.empty();
    if (!open) {
      if (std::isnan(ref_y))
        open = true;
      else if (std::isfinite(ref_y))
        open = !std::isfinite(s->bbox.y) || (ref_y - s->bbox.y) > tol;
    }
    if (open) {
      lines.emplace_back();
      ref_y = s->bbox.y;
      tol = std::isfinite(s->font_size) && s->font_size > 1 ? 0.5f * s->font_size : 5.0f;
    }
    lines.back().push_back(s);
  }
  SpanRefs out;
  for (auto& line : lines) {
    std::stable_sort(line.begin(), line.end(), [](const TextSpan* a, const TextSpan* b) {
      return compare_f32(b->bbox.x, a->bbox.x) < 0;
    });
    out.insert(out.end(), line.begin(), line.end());
  }
  return out;
}

// The item must have an MCID. A missing scope means the page itself. The key has to come out as
// MarkedContentRef::key() builds it, with page 0 for streams, so that both name the same content.
MarkedContentKey item_key(const PageStructureItem& item, std::uint64_t page_index) {
  const MarkedContentScope scope = item.scope.value_or(MarkedContentScope{});
  if (scope.kind == MarkedContentKey::Scope::kPage)
    return MarkedContentKey::page(page_index, *item.mcid);
  return MarkedContentKey{scope.kind, 0, scope.stream, *item.mcid};
}

// A NaN gives way to the other value. If both are NaN the result is NaN, which max1 then turns
// into its floor.
float nan_max(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }
float nan_min(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
float max1(float v, float floor) { return std::isnan(v) ? floor : std::max(v, floor); }

bool is_alnum(char32_t c) { return page_chars::is_alphanumeric(c); }

struct Writer {
  std::string out;
  // A copy, because the groups that write() draws from are locals that end before the next group
  // is written.
  std::optional<TextSpan> previous;
  // Also handed on as the table state of spans that have no structure item of their own.
  bool previous_in_table = false;
  std::optional<std::uint64_t> previous_block;

  // Empty output counts as soft, which keeps a break or space from opening the page text.
  bool ends_soft() const { return out.empty() || out.back() == '\n' || out.back() == ' '; }

  // `block` is the structure block of C under the structure rule.
  void separator(const TextSpan& drawn, bool structure_rule, bool in_table,
                 std::optional<std::uint64_t> block) {
    if (!previous) return;
    // Text at another angle is another line; text turned alike is measured
    // along its own baseline.
    if (!(std::fabs(previous->rotation - drawn.rotation) < 0.5f)) {
      // The negated comparison above also brings a NaN rotation here.
      if (!out.empty() && out.back() != '\n') out += '\n';
      return;
    }
    std::optional<TextSpan> framed_p, framed_c;
    // Two spans on one upright line differ in y on the page, but not once both are turned into
    // their own frame; without this they would be split into lines.
    if (previous->rotation != 0.0f) {
      framed_p = span_in_own_frame(*previous);
      framed_c = span_in_own_frame(drawn);
    }
    const TextSpan& p = framed_p ? *framed_p : *previous;
    const TextSpan& c = framed_c ? *framed_c : drawn;
    const float dy = std::fabs(p.bbox.y - c.bbox.y);
    const float larger = nan_max(p.font_size, c.font_size),
                smaller = nan_min(p.font_size, c.font_size);
    float tolerance = std::max(max1(smaller, 1) * 1.2f, max1(larger, 1) * 0.3f);
    // Lines set at single spacing lie closer than 1.2 font sizes; the text of
    // two blocks (a heading and its paragraph, two table rows) on different
    // lines still goes on different lines.
    if (structure_rule && block && previous_block && *block != *previous_block)
      tolerance = std::min(tolerance, 0.5f * max1(larger, 1));
    if (!structure_rule) {
      if (dy > tolerance)
        out += '\n';
      else if (cjk_spans_join_without_space(p, c))
        out += ' ';
      return;
    }
    // A NaN distance fails this test and is treated as the same line.
    if (dy > tolerance) {
      // When this holds, the two spans are joined across the line change with nothing between
      // them.
      if (hangul_syllable_boundary(out, p.text, c.text)) return;
      if (in_table && previous_in_table) {
        out += '\n';
        return;
      }
      // Larger gaps give more line breaks, from 1 to 3. At size 12 a line counts as 14.4, so a gap
      // of 30 gives 2 breaks and a gap of 100 is held at 3. Sizes below 10 are measured as 10.
      const float q = dy / (max1(larger, 10) * 1.2f);
      const auto n = std::clamp<std::int64_t>(saturating_round<std::int64_t>(q), 1, 3);
      out.append(static_cast<std::size_t>(n), '\n');
      return;
    }
    if (cjk_spans_join_without_space(p, c)) {
      out += ' ';
      return;
    }
    // Catches a lower line that still lies within the tolerance. At size 12, a span 8 lower that
    // starts at 60 while the previous one ended at 100 has jumped back, so two alphanumeric
    // neighbours get a space instead of running together.
    const auto last = last_char(p.text), first = first_char(c.text);
    if (dy > 0.5f * max1(larger, 1) && c.bbox.x - (p.bbox.x + p.bbox.width) < -0.5f && last &&
        is_alnum(*last) && first && is_alnum(*first))
      out += ' ';
  }

  void write(const TextSpan& s, bool rtl, bool structure_rule, bool in_table,
             std::optional<std::uint64_t> block = std::nullopt) {
    // The separator reads the previous span and the end of `out`, so it has to run before the text
    // is added and the state replaced.
    separator(s, structure_rule, in_table, block);
    spans_to_text(out, s, rtl);
    previous = s;
    previous_in_table = in_table;
    previous_block = block;
  }
};

}  // namespace

bool spans_are_rtl(const std::vector<TextSpan>& spans) {
  const bool rtl =
      std::any_of(spans.begin(), spans.end(), [](const TextSpan& s) { return any_rtl(s.text); });
  return rtl && std::none_of(spans.begin(), spans.end(),
                             [](const TextSpan& s) { return has_ascii_letter(s.text); });
}

PageActualText build_page_actual_text(
    const std::vector<PageStructureItem>& items,
    const std::unordered_map<std::uint32_t, std::vector<TextSpan>>& groups,
    const ActualTextIndex* index, const std::unordered_set<std::uint32_t>& content_mcids,
    std::uint64_t page_index) {
  // Without an index there are no replacements, and an empty result lets all groups be written as
  // drawn.
  if (index == nullptr) return {};
  std::vector<MarkedContentKey> keys;
  for (const PageStructureItem& item : items)
    if (item.mcid) keys.push_back(item_key(item, page_index));
  KeyText drawn_text;
  for (const MarkedContentKey& k : keys)
    if (const auto g = groups.find(k.mcid); g != groups.end())
      for (const TextSpan& s : g->second) drawn_text[k] += s.text;
  return decide_actual_text(keys, drawn_text, *index, content_mcids);
}

std::string structure_order_text(PdfDocument& doc, std::uint64_t page_index,
                                 std::vector<TextSpan> spans, bool keep_all_spans,
                                 const std::vector<PageStructureItem>& items,
                                 const ActualTextIndex* index,
                                 const std::unordered_set<std::uint32_t>& content_mcids) {
  NURVI_PDF_LOG(LogLevel::kDebug, kTarget, "extracting text using cached structure order",
                {{"page", LogValue(page_index)}});
  Writer w;
  // With no spans at all the page text comes from the annotations alone. Artifacts are removed
  // only after this test, so a page holding nothing but artifacts does not take this way.
  if (spans.empty()) {
    annotation_text_spans(doc, page_index, w.out);
    return w.out;
  }
  if (!keep_all_spans)
    std::erase_if(spans, [](const TextSpan& s) { return s.artifact_kind.has_value(); });
  std::unordered_map<std::uint32_t, std::vector<TextSpan>> groups;
  std::vector<TextSpan> unmarked;
  // Moves the spans out, so `spans` is not to be read afterwards. Each group keeps the incoming
  // order.
  for (TextSpan& s : spans) (s.mcid ? groups[*s.mcid] : unmarked).push_back(std::move(s));
  // A starting capacity only; longer text still grows the string.
  w.out.reserve(50 * groups.size());
  const PageActualText actual =
      build_page_actual_text(items, groups, index, content_mcids, page_index);
  NURVI_PDF_LOG(
      LogLevel::kDebug, kTarget,
      fmt::format(
          "Cached structure content: {} items for page {}, {} MCIDs with spans, {} ActualText "
          "actions on this page",
          items.size(), page_index, groups.size(), actual.size()));

  std::unordered_set<std::uint32_t> emitted;
  for (const PageStructureItem& item : items) {
    if (item.word_break) {
      if (!w.ends_soft()) w.out += ' ';
      continue;
    }
    // The MCID is noted before replacements and spans are looked up. A group that a replacement
    // covers therefore counts as handled and does not come back among the unreferenced ones.
    if (!item.mcid || !emitted.insert(*item.mcid).second) continue;
    if (const auto a = actual.find(item_key(item, page_index)); a != actual.end()) {
      // An entry without text writes nothing, and `continue` below still leaves out the group's
      // drawn text.
      if (a->second) {
        if (!w.ends_soft()) w.out += '\n';
        w.out += *a->second;
        // The replacement stands where its spans were drawn, so the next span
        // is separated from them; comparing with the span before glued the
        // next text on when there was none.
        if (const auto g = groups.find(*item.mcid); g != groups.end() && !g->second.empty()) {
          w.previous = g->second.back();
          w.previous_in_table = item.in_table;
          w.previous_block = item.block;
        }
      }
      continue;
    }
    const auto g = groups.find(*item.mcid);
    if (g == groups.end()) continue;
    const bool rtl = spans_are_rtl(g->second);
    // order_group_spans returns pointers into this vector, so it must be a named local that lasts
    // through the loop.
    const std::vector<TextSpan> group =
        g->second.size() >= 3 ? rebuild_rtl_lines(g->second) : g->second;
    for (const TextSpan* s : order_group_spans(group))
      w.write(*s, rtl, true, item.in_table, item.block);
  }

  std::vector<std::uint32_t> unreferenced;
  for (const auto& [mcid, list] : groups)
    if (!emitted.count(mcid)) unreferenced.push_back(mcid);
  // The map iterates in no fixed order; sorting by MCID makes the output the same on each run.
  std::sort(unreferenced.begin(), unreferenced.end());
  if (!unreferenced.empty())
    NURVI_PDF_LOG(
        LogLevel::kWarn, kTarget,
        fmt::format(
            "Appending {} unreferenced MCIDs (e.g., from Form XObjects without StructParents)",
            unreferenced.size()));
  for (std::uint32_t mcid : unreferenced) {
    const auto& list = groups.at(mcid);
    const bool rtl = spans_are_rtl(list);
    // These spans belong to no block and use the plain rule, which writes at most one line break
    // however wide the gap.
    for (const TextSpan& s : list) w.write(s, rtl, false, w.previous_in_table);
  }
  if (!unmarked.empty()) {
    NURVI_PDF_LOG(
        LogLevel::kWarn, kTarget,
        fmt::format(
            "Found {} text spans without MCID (including form field widgets) - appending sorted by "
            "position",
            unmarked.size()));
    // Spans with equal row and x keep their incoming order, as the sort is stable.
    std::stable_sort(unmarked.begin(), unmarked.end(), row_order);
    for (const TextSpan& s : unmarked) w.write(s, false, false, w.previous_in_table);
  }
  return w.out;
}

namespace {

// A private use code point that rebuild_line puts at word gaps instead of a space. It remains in
// the text of the span it returns.
constexpr char32_t kWordSpacePlaceholder = 0xF8FF;

// Covers Hebrew points and Arabic vowel signs and annotation marks. rebuild_line attaches these to
// a base letter instead of placing them by their own x.
bool is_combining_mark(char32_t c) {
  return (c >= 0x05B0 && c <= 0x05BB) || c == 0x05BC || c == 0x05BD || c == 0x05BF || c == 0x05C1 ||
         c == 0x05C2 || c == 0x05C4 || c == 0x05C5 || c == 0x05C7 || (c >= 0x064B && c <= 0x0658) ||
         (c >= 0x06D6 && c <= 0x06DC) || (c >= 0x06DF && c <= 0x06E4) || c == 0x06E7 ||
         c == 0x06E8 || (c >= 0x06EA && c <= 0x06ED);
}

// True for a right-to-left line without ASCII letters in which a span of almost no width starts
// strictly inside another one. A mark at x 105 with width 0 over a span from 100 to 120 is such a
// case: sorting whole spans could not put it after its letter.
bool line_needs_rebuild(const SpanRefs& line) {
  if (line.size() < 2) return false;
  bool rtl = false;
  for (const TextSpan* s : line) {
    if (has_ascii_letter(s->text)) return false;
    rtl = rtl || any_rtl(s->text);
  }
  if (!rtl) return false;
  for (const TextSpan* m : line) {
    if (!(std::fabs(m->bbox.width) < 0.01f)) continue;
    for (const TextSpan* o : line)
      if (o != m && o->bbox.width > 0.01f && o->bbox.x < m->bbox.x &&
          m->bbox.x < o->bbox.x + o->bbox.width)
        return true;
  }
  return false;
}

// Merges a line into one span whose characters run by rising x. Characters are first split into
// bases, marks and gaps, since marks can be assigned only when all bases are known.
TextSpan rebuild_line(const SpanRefs& line) {
  struct Base {
    float x;
    char32_t c;
    std::u32string marks;
  };
  std::vector<float> spaces;
  std::vector<Base> bases;
  std::vector<std::pair<float, char32_t>> marks;
  for (const TextSpan* s : line) {
    if (!s->text.empty() && text::trim_unicode_ws(s->text).empty()) {
      // A blank span counts as one gap at its middle.
      spaces.push_back(s->bbox.x + s->bbox.width * 0.5f);
      continue;
    }
    const std::vector<TextChar> chars = chars_from_span(*s);
    for (std::size_t i = 0; i < chars.size(); ++i) {
      const char32_t c = chars[i].character;
      if (is_white_space_char(c)) {
        // A space between two letters of the span separates words.
        auto letter = [&](std::size_t k) {
          return !is_combining_mark(chars[k].character) && !is_white_space_char(chars[k].character);
        };
        // A space at the start or end of a span has a letter on one side only and is ignored.
        // Marks do not count as letters, so a space followed only by marks is ignored too.
        bool before = false, after = false;
        for (std::size_t k = i; k-- > 0 && !before;) before = letter(k);
        for (std::size_t k = i + 1; k < chars.size() && !after; ++k) after = letter(k);
        if (before && after) spaces.push_back(chars[i].bbox.x + chars[i].bbox.width * 0.5f);
      } else if (is_combining_mark(c)) {
        marks.emplace_back(chars[i].bbox.x, c);
      } else {
        bases.push_back({chars[i].bbox.x, c, {}});
      }
    }
  }
  // The first span supplies whatever is not set again below, such as y and font size.
  TextSpan out = *line.front();
  // The search for the nearest base below needs at least one.
  if (bases.empty()) return out;
  std::stable_sort(bases.begin(), bases.end(),
                   [](const Base& a, const Base& b) { return compare_f32(a.x, b.x) < 0; });
  for (const auto& [x, c] : marks) {
    // The nearest base wins, and on a tie the left one, because the comparison is strict. With
    // bases at 100 and 110, marks at 104 and 105 both go to the first.
    std::size_t best = 0;
    float best_d = 3.4028235e38f;
    for (std::size_t i = 0; i < bases.size(); ++i) {
      const float d = std::fabs(bases[i].x - x);
      if (d < best_d) {
        best_d = d;
        best = i;
      }
    }
    bases[best].marks.push_back(c);
  }
  std::u32string built;
  for (std::size_t i = 0; i < bases.size(); ++i) {
    // A gap counts when its middle lies strictly between two neighbouring bases, and several gaps
    // there still give one placeholder. Bases at 100 and 112 with a gap at 108 are split.
    if (i > 0 && (built.empty() || built.back() != kWordSpacePlaceholder) &&
        std::any_of(spaces.begin(), spaces.end(),
                    [&](float sp) { return bases[i - 1].x < sp && sp < bases[i].x; }))
      built.push_back(kWordSpacePlaceholder);
    built.push_back(bases[i].c);
    built += bases[i].marks;
  }
  // Spans the whole line, passing over NaN edges: spans from 100 to 120 and from 130 to 145 give x
  // 100 and width 45.
  float least = 3.4028235e38f, greatest = -3.4028235e38f;
  for (const TextSpan* s : line) {
    if (!std::isnan(s->bbox.x)) least = std::min(least, s->bbox.x);
    const float right = s->bbox.x + s->bbox.width;
    if (!std::isnan(right)) greatest = std::max(greatest, right);
  }
  out.text = encode_chars(built);
  out.bbox.x = least;
  out.bbox.width = greatest - least > 0 ? greatest - least : 0;
  // The copied advances belonged to the text of the first span and would not fit the new
  // characters.
  out.advances.clear();
  return out;
}

}  // namespace

std::vector<TextSpan> rebuild_rtl_lines(std::vector<TextSpan> group) {
  // Points into `group`, so `group` must stay untouched until the lines have been copied out.
  SpanRefs sorted;
  for (const TextSpan& s : group) sorted.push_back(&s);
  std::stable_sort(sorted.begin(), sorted.end(), [](const TextSpan* a, const TextSpan* b) {
    return compare_f32(b->bbox.y, a->bbox.y) < 0;
  });
  std::vector<SpanRefs> lines;
  float running = NAN, tol = 0;
  for (const TextSpan* c : sorted) {
    bool open = lines.empty() || std::isnan(running);
    if (!open && std::isfinite(running))
      open = !std::isfinite(c->bbox.y) || (running - c->bbox.y) > tol;
    if (open) {
      lines.emplace_back();
      tol = std::isfinite(c->font_size) && c->font_size > 1 ? 0.5f * c->font_size : 5.0f;
    }
    lines.back().push_back(c);
    // Unlike in order_group_spans, the reference moves with each span, so a slowly falling line
    // stays whole: at size 12, y values 700, 695 and 693 form one line, as no single step passes
    // 6.
    running = c->bbox.y;
  }
  std::vector<TextSpan> out;
  bool rebuilt = false;
  for (const SpanRefs& line : lines) {
    if (line_needs_rebuild(line)) {
      out.push_back(rebuild_line(line));
      rebuilt = true;
    } else {
      for (const TextSpan* s : line) out.push_back(*s);
    }
  }
  // Without a rebuilt line the group goes back in its original order, not the sorted one;
  // order_group_spans relies on that order for mixed scripts.
  if (!rebuilt) return group;
  return out;
}

PdfResult<std::string> extract_text_by_structure_order(PdfDocument& doc, std::uint64_t page_index,
                                                       const std::vector<TextSpan>& spans,
                                                       bool include_artifacts) {
  std::vector<PageStructureItem> items;
  // Without a tree the item list stays empty, and tagged spans are then written as unreferenced
  // groups in MCID order.
  if (const auto tree = cached_structure_tree_for_actual_text(doc))
    items = structure_items_for_page(doc, *tree, page_index);
  const auto index = cached_actual_text_index(doc);
  // `index` keeps ownership during the call, which gets just the raw pointer and accepts null. The
  // spans are copied into the parameter, so the caller's vector is left unchanged.
  return structure_order_text(doc, page_index, spans, include_artifacts, items, index.get(),
                              content_actual_text_mcids(doc, page_index));
}

}  // namespace vostrel::pdf
