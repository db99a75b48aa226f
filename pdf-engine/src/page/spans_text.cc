/*
 * Edits lists of positioned text spans and writes them out as plain text. repair_rtl_spans,
 * drop_non_finite_spans and attach_script_spans change the vector in place by reordering, merging
 * or erasing, so indices into it must not be kept across them. assemble_page_lines walks the spans
 * once in the order given, measures each against the one before it and chooses a space, line
 * breaks or nothing, writing tables in between by their top edge. Span text reaches the output
 * through append_span_text; spans_to_text puts right-to-left reordering in front of it.
 */
#include "pdf_engine/spans_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "pdf_engine/char_classes.h"
#include "pdf_engine/page_text_passes.h"
#include "pdf_engine/utf8_chars.h"
#include "pdf_engine/float_util.h"
#include "pdf_engine/table_records.h"
#include "pdf_engine/rtl.h"
#include "pdf_engine/span_postprocess.h"

namespace vostrel::pdf {
namespace pc = page_chars;

namespace {

float right_edge(const TextSpan& s) { return s.bbox.x + s.bbox.width; }

bool all_ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_arabic_letter(char32_t c) {
  return pc::in(c, 0x0621, 0x063A) || pc::in(c, 0x0641, 0x064A) || pc::in(c, 0x0750, 0x076D) ||
         pc::in(c, 0x08A0, 0x08B4) || pc::in(c, 0x08B6, 0x08BD);
}
bool is_combining_mark(char32_t c) {
  return pc::in(c, 0x064B, 0x0658) || pc::in(c, 0x06D6, 0x06DC) || pc::in(c, 0x06DF, 0x06E4) ||
         pc::in(c, 0x06E7, 0x06E8) || pc::in(c, 0x06EA, 0x06ED) || pc::in(c, 0x05B0, 0x05BD) || c == 0x05BF ||
         pc::in(c, 0x05C1, 0x05C2) || pc::in(c, 0x05C4, 0x05C5) || c == 0x05C7;
}
// arabic_word_spaces_removed keeps a lone space that follows one of these.
bool is_non_joining_arabic(char32_t c) {
  return pc::in(c, 0x0622, 0x0625) || c == 0x0627 || c == 0x0629 || pc::in(c, 0x062F, 0x0632) || c == 0x0648 ||
         pc::in(c, 0x0671, 0x0673) || c == 0x0675 || pc::in(c, 0x0688, 0x0699) || c == 0x06C0 ||
         pc::in(c, 0x06C3, 0x06CB) || c == 0x06CD || c == 0x06CF || pc::in(c, 0x06D2, 0x06D3) ||
         pc::in(c, 0x06EE, 0x06EF);
}
bool is_sentence_punctuation(char32_t c) {
  switch (c) {
    case '!': case ',': case '.': case ':': case ';': case '?':
    case 0x05BE: case 0x05C3: case 0x060C: case 0x061B: case 0x061F: case 0x06D4:
      return true;
    default:
      return false;
  }
}
bool is_rtl_digit(char32_t c) { return pc::is_ascii_digit(c) || pc::in(c, 0x0660, 0x0669) || pc::in(c, 0x06F0, 0x06F9); }

// Positions of spaces with an Arabic letter as the nearest non-mark on each side.
std::vector<std::size_t> arabic_word_spaces(const std::u32string& chars) {
  std::vector<std::size_t> out;
  for (std::size_t i = 1; i < chars.size(); ++i) {
    if (chars[i] != ' ') continue;
    std::size_t b = i;
    while (b > 0 && is_combining_mark(chars[b - 1])) --b;
    if (b == 0 || !is_arabic_letter(chars[b - 1])) continue;
    std::size_t a = i + 1;
    while (a < chars.size() && is_combining_mark(chars[a])) ++a;
    if (a < chars.size() && is_arabic_letter(chars[a])) out.push_back(i);
  }
  return out;
}

// Drops the spaces found by arabic_word_spaces if they look like gaps between letters and not
// between words. A lone space goes unless the letter before it is non-joining. Two or more go
// together once twice their number reaches the letter count less one: with 7 letters, 3 spaces go
// (6 against 6) and 2 stay (4 against 6).
std::u32string arabic_word_spaces_removed(std::u32string chars) {
  if (chars.find(U' ') == std::u32string::npos) return chars;
  const std::vector<std::size_t> spaces = arabic_word_spaces(chars);
  const std::size_t k = spaces.size();
  if (k == 0) return chars;
  const std::size_t m = static_cast<std::size_t>(std::count_if(chars.begin(), chars.end(), is_arabic_letter));
  const std::size_t limit = m <= 1 ? 1 : m - 1;
  if (k == 1) {
    std::size_t b = spaces[0];
    while (b > 0 && is_combining_mark(chars[b - 1])) --b;
    if (b > 0 && is_non_joining_arabic(chars[b - 1])) return chars;
    chars.erase(spaces[0], 1);
    return chars;
  }
  if (2 * k < limit) return chars;
  // Erasing from the back keeps the positions still to be erased valid.
  for (std::size_t n = k; n-- > 0;) chars.erase(spaces[n], 1);
  return chars;
}

// Clusters of a base and its following marks, joined in reverse order.
std::u32string clusters_reversed(const std::u32string& chars) {
  std::vector<std::u32string_view> clusters;
  const std::u32string_view all(chars);
  std::size_t i = 0;
  while (i < all.size()) {
    std::size_t j = i + 1;
    // A mark with no base before it, possible only at the start of the text, forms a cluster of
    // its own.
    if (!is_combining_mark(all[i])) {
      while (j < all.size() && is_combining_mark(all[j])) ++j;
    }
    clusters.push_back(all.substr(i, j - i));
    i = j;
  }
  std::u32string out;
  out.reserve(chars.size());
  for (auto it = clusters.rbegin(); it != clusters.rend(); ++it) out += *it;
  return out;
}

bool ends_with(const std::string& s, char c) { return !s.empty() && s.back() == c; }

}  // namespace

bool contains_rtl_char(std::string_view text) {
  bool any = false;
  for_each_char(text, [&](char32_t c) { any = any || pc::is_rtl(c); });
  return any;
}

// True when n is one to three digits set small or raised right after a digit in p, such as an
// exponent. For p of size 10 ending at x = 100, n must start between 99 and 102.5 with its y at
// most 7.5 away. Callers use it to keep the two apart, since "10" and "2" would otherwise read as
// "102".
bool is_raised_digit_suffix(const TextSpan& p, const TextSpan& n) {
  if (p.text.empty() || !pc::is_ascii_digit(static_cast<unsigned char>(p.text.back()))) return false;
  if (n.text.size() > 3 || !all_ascii_digits(n.text)) return false;
  // Either sign is enough: a size below 80% of p's, or a rise ratio of at least 0.1 up or down.
  if (n.font_size >= 0.8f * p.font_size && std::fabs(n.rise_ratio) < 0.1f) return false;
  const float gap = n.bbox.x - right_edge(p);
  return -0.1f * p.font_size <= gap && gap <= 0.25f * p.font_size &&
         std::fabs(p.bbox.y - n.bbox.y) <= 0.75f * p.font_size;
}

// True means that a space belongs between p and n, and assemble_page_lines inserts one. Tests on
// the characters at the join come first and the plain gap test last; the first that applies
// decides. At size 10 the plain test wants a gap above 1.5.
bool cjk_spans_join_without_space(const TextSpan& p, const TextSpan& n) {
  const float large = std::fmax(std::fmax(p.font_size, n.font_size), 1.0f);
  const float small = std::fmax(std::fmin(p.font_size, n.font_size), 1.0f);
  const float tolerance = std::fmax(1.2f * small, 0.3f * large);
  if (std::fabs(p.bbox.y - n.bbox.y) > tolerance) return false;
  const std::optional<char32_t> a = last_char(p.text);
  const std::optional<char32_t> b = first_char(n.text);
  if (a && b && pc::is_wide_cjk(*a) && pc::is_wide_cjk(*b)) return false;
  if (a && b) {
    const auto ca = pc::complex_script_class(*a), cb = pc::complex_script_class(*b);
    if (ca && cb && *ca == *cb) return false;
    if (pc::is_emoji(*a) && (pc::is_ascii_letter(*b) || (*b >= 0xAA && pc::is_alphabetic(*b)))) return true;
  }
  // Stands before the gap test because a raised digit may sit closer than the gap that earns a
  // space.
  if (is_raised_digit_suffix(p, n)) return true;
  const float gap = n.bbox.x - right_edge(p);
  const float threshold = 0.15f * large;
  // With no character on one side only the gap can decide, except that a danda gets no space
  // before it.
  if (!a) return b && pc::is_danda(*b) ? false : gap > threshold;
  if (!b) return gap > threshold;
  const bool mixed = pc::is_cjk_letter(*a) != pc::is_cjk_letter(*b);
  const bool punctuation = pc::is_closing_punctuation(*b) || pc::is_opening_bracket(*a);
  const bool digit_hangul = (pc::is_ascii_digit(*a) && pc::is_hangul_syllable(*b)) ||
                            (pc::is_hangul_syllable(*a) && pc::is_ascii_digit(*b));
  // Where CJK meets another script even touching spans are separated. Closing punctuation, opening
  // brackets and digits beside Hangul fall through to the tests below.
  if (mixed && gap > -0.5f && gap < 5.0f * large && !punctuation && !digit_hangul) return true;
  if (pc::is_danda(*b)) return false;
  if (pc::is_closing_punctuation(*b) && pc::complex_script_class(*a)) return false;
  return gap > threshold;
}

// True when Hangul syllables stand on both sides of the join and the output does not already end
// in a space. assemble_page_lines then leaves out some line breaks, because Hangul text may wrap
// inside a word.
bool hangul_syllable_boundary(std::string_view output, std::string_view previous, std::string_view next) {
  if (!output.empty() && output.back() == ' ') return false;
  const auto a = last_char(previous);
  const auto b = first_char(next);
  return a && b && pc::is_hangul_syllable(*a) && pc::is_hangul_syllable(*b);
}

// True when n starts back over p's end by less than one size, in the same font, weight and slant,
// and seems to continue p's word. It keeps a space from being put inside that word.
bool is_same_word_fragment(const TextSpan& p, const TextSpan& n, float gap) {
  const float large = std::fmax(std::fmax(p.font_size, n.font_size), 1.0f);
  if (!(gap < 0 && gap > -large)) return false;
  if (p.font_name != n.font_name || p.font_weight != n.font_weight || p.italic != n.italic) return false;
  const auto a = last_char(p.text);
  const auto b = first_char(n.text);
  if (!a || !b || !pc::is_letter_or_digit(*a) || !pc::is_letter_or_digit(*b)) return false;
  const bool a_lower = pc::is_ascii_lower(*a) || (*a >= 0xAA && pc::is_lowercase(*a));
  const bool b_upper = pc::is_ascii_upper(*b) || (*b >= 0xC0 && pc::is_uppercase(*b));
  // A capital after a lower-case letter reads as the start of a new word.
  if (a_lower && b_upper) return false;
  std::unordered_set<std::int32_t> seen;
  // Needs three different advances in p, counted in hundredths: 5.00, 5.56 and 2.78 pass, while a
  // span with equal advances or none returns false.
  for (const float adv : p.advances) {
    seen.insert(saturating_round<std::int32_t>(adv * 100.0f));
    if (seen.size() >= 3) return true;
  }
  return false;
}

void push_without_soft_hyphens(std::string& output, std::string_view text) {
  constexpr std::string_view kSoftHyphen = "\xC2\xAD";
  std::size_t at = text.find(kSoftHyphen);
  if (at == std::string_view::npos) {
    output += text;
    return;
  }
  std::size_t from = 0;
  while (at != std::string_view::npos) {
    output += text.substr(from, at - from);
    from = at + kSoftHyphen.size();
    at = text.find(kSoftHyphen, from);
  }
  output += text.substr(from);
}

// Appends one span with no separator before it. Tried in turn are a text of line ends only, two
// digit groups around one full stop that lie too far apart for a decimal, a text with a glued
// boundary, and plain text. Soft hyphens are removed in the last two; the first two cannot contain
// any.
void append_span_text(std::string& output, const TextSpan& span) {
  const std::string& t = span.text;
  // all_of is true for empty text, so without the first test a span with no text would add a line
  // break.
  if (!t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c == '\r' || c == '\n'; })) {
    if (!ends_with(output, '\n')) output.push_back('\n');
    return;
  }
  const std::size_t p = t.find('.');
  if (p != std::string::npos && p > 0 && p + 1 < t.size() && t.find('.', p + 1) == std::string::npos &&
      all_ascii_digits(std::string_view(t).substr(0, p)) && all_ascii_digits(std::string_view(t).substr(p + 1))) {
    const float n = static_cast<float>(t.size());  // ASCII only: bytes are characters
    const std::size_t a = span.advances.size();
    bool split = false;
    // Some characters have no advance of their own, which is taken as enough of a sign for two
    // numbers.
    if (a > 0 && a < t.size()) {
      split = true;
    } else if (span.font_size > 0) {
      float estimated;
      if (a == 0) {
        // "3.14" at size 10 is estimated at 20 units, so a box wider than 30 turns it into "3 14".
        estimated = 0.5f * span.font_size * n;
      } else {
        float sum = 0;
        for (const float v : span.advances) sum += v;
        // There are at least as many advances as characters here, so the mean advance is scaled to
        // n characters.
        estimated = (n / static_cast<float>(a)) * sum;
      }
      split = span.bbox.width - estimated > span.font_size;
    }
    if (split) {
      output.append(t, 0, p);
      output.push_back(' ');
      output.append(t, p + 1, std::string::npos);
      return;
    }
  }
  if (const auto at = glued_boundary_offset(span)) {
    push_without_soft_hyphens(output, std::string_view(t).substr(0, *at));
    output.push_back(' ');
    push_without_soft_hyphens(output, std::string_view(t).substr(*at));
    return;
  }
  push_without_soft_hyphens(output, t);
}

// Reverses single code points, so a combining mark ends up before its base; clusters_reversed
// keeps the two together.
std::string reverse_chars(std::string_view text) {
  std::u32string chars = decode_chars(text);
  std::reverse(chars.begin(), chars.end());
  return encode_chars(chars);
}

// Appends one span, first bringing right-to-left text into reading order. Text with two or more
// right-to-left characters and no ASCII letter is reversed in any context, while bare punctuation
// and numbers are touched only in rtl_context. A span flagged rtl_logical_order goes out
// unchanged, since another reversal would spoil it.
void spans_to_text(std::string& output, const TextSpan& span, bool rtl_context) {
  if (span.rtl_logical_order || span.text.empty()) {
    append_span_text(output, span);
    return;
  }
  const std::u32string chars = decode_chars(span.text);
  bool ascii_letter = false;
  std::size_t rtl = 0;
  for (const char32_t c : chars) {
    if (is_white_space_char(c)) continue;
    // One ASCII letter rules out the reversal, so rtl may be left short here; it is read only when
    // no letter was found.
    if (pc::is_ascii_letter(c)) {
      ascii_letter = true;
      break;
    }
    if (pc::is_rtl(c)) ++rtl;
  }
  // The copy keeps the box, size and advances because append_span_text reads them as well as the
  // text.
  const auto append_copy = [&](std::string text) {
    TextSpan copy = span;
    copy.text = std::move(text);
    append_span_text(output, copy);
  };
  if (!ascii_letter && rtl >= 2) {
    std::u32string road = clusters_reversed(arabic_word_spaces_removed(chars));
    // Done after the removal of word spaces, so that the spaces made here cannot be taken out by
    // it.
    std::replace(road.begin(), road.end(), char32_t{0xF8FF}, char32_t{' '});
    append_copy(encode_chars(road));
    return;
  }
  if (!rtl_context) {
    append_span_text(output, span);
    return;
  }
  bool all_punct = chars.size() >= 2;
  bool any_visible = false;
  for (const char32_t c : chars) {
    const bool ws = is_white_space_char(c);
    any_visible = any_visible || !ws;
    all_punct = all_punct && (ws || is_sentence_punctuation(c));
  }
  if (all_punct && any_visible) {
    // For example, "?!" becomes "!?".
    append_copy(reverse_chars(span.text));
    return;
  }
  std::size_t runs = 0;
  std::size_t punctuation = 0;
  bool in_run = false;
  for (const char32_t c : chars) {
    if (is_rtl_digit(c)) {
      if (!in_run) ++runs;
      in_run = true;
    } else if (is_white_space_char(c) || is_sentence_punctuation(c) || c == '-') {
      in_run = false;
      if (!is_white_space_char(c)) ++punctuation;
    } else {
      append_span_text(output, span);
      return;
    }
  }
  // "12." and "-5" have one digit run and a mark, so they are reordered; "12-5" has two runs and
  // "125" has no mark, so both stay as they are.
  if (runs == 1 && punctuation >= 1) {
    std::string reordered = reorder_visual_to_logical(span.text);
    if (reordered != span.text) {
      append_copy(std::move(reordered));
      return;
    }
  }
  append_span_text(output, span);
}

namespace {

// Digits and punctuation may stand beside the right-to-left characters, but an ASCII letter may
// not. Scanning bytes is enough for that, since no byte of a multi-byte UTF-8 character is in the
// ASCII range.
bool is_rtl_only(const TextSpan& s) {
  bool rtl = false;
  for (const char c : s.text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return false;
  }
  for_each_char(s.text, [&](char32_t c) { rtl = rtl || pc::is_rtl(c); });
  return rtl;
}

bool is_blank(std::string_view s) { return text::trim_unicode_ws(s).empty(); }

}  // namespace

// Works in three steps: texts of single spans are reversed, then runs of right-to-left spans on a
// line are reversed as spans, then runs of letter-sized spans are joined. The join reads the order
// that the second step leaves, so the two cannot be swapped.
void repair_rtl_spans(std::vector<TextSpan>& spans) {
  for (TextSpan& s : spans) {
    std::size_t visible = 0, rtl = 0;
    bool presentation = false;
    for_each_char(s.text, [&](char32_t c) {
      if (!is_white_space_char(c)) ++visible;
      if (pc::is_rtl(c)) ++rtl;
      presentation = presentation || pc::is_arabic_presentation_form(c);
    });
    const std::string_view trimmed = text::trim_unicode_ws(s.text);
    bool inner_space = false;
    for (std::size_t i = 0; i < trimmed.size() && !inner_space; ++i) inner_space = text::unicode_ws_len(trimmed, i) > 0;
    if (trimmed.empty() || !inner_space || s.rtl_logical_order) continue;
    // Presentation forms encode letters already shaped, a hint that the text was stored as drawn.
    // Of 10 visible characters at least 6 must be right-to-left.
    if (visible >= 4 && presentation && 2 * rtl > visible) s.text = reverse_chars(s.text);
  }

  // A number or Latin word that span ordering found inside a right-to-left
  // line belongs to the run as well.
  const auto in_run = [](const TextSpan& s) { return is_rtl_only(s) || s.rtl_logical_order; };
  for (std::size_t i = 0; i < spans.size();) {
    if (!in_run(spans[i])) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    // Each span is measured against the first of the run, so small steps in y cannot add up and
    // lead onto another line.
    while (j < spans.size() && std::fabs(spans[j].bbox.y - spans[i].bbox.y) < 2.0f &&
           (in_run(spans[j]) || is_blank(spans[j].text))) {
      ++j;
    }
    // Blank spans at the end stay out of the reversal, which would otherwise move them to the
    // front of the run.
    std::size_t end = j;
    while (end > i + 1 && is_blank(spans[end - 1].text)) --end;
    if (end - i >= 2) std::reverse(spans.begin() + static_cast<std::ptrdiff_t>(i),
                                   spans.begin() + static_cast<std::ptrdiff_t>(end));
    i = j;
  }

  if (spans.size() < 4) return;
  // The first span of a run needs a right-to-left character; those after it may also be blank or
  // empty, so the spaces between words are joined in too.
  const auto letter_sized = [](const TextSpan& s, bool first) {
    const std::size_t n = char_count(s.text);
    bool all = true, any_rtl = false;
    for_each_char(s.text, [&](char32_t c) {
      any_rtl = any_rtl || pc::is_rtl(c);
      all = all && (c == ' ' || pc::is_rtl(c));
    });
    return first ? (n == 1 || n == 2) && any_rtl : n <= 2 && all;
  };
  for (std::size_t i = 0; i < spans.size();) {
    if (!letter_sized(spans[i], true)) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < spans.size() && std::fabs(spans[j].bbox.y - spans[i].bbox.y) < 2.0f && letter_sized(spans[j], false)) {
      ++j;
    }
    // Up to three short spans may be real short words and are left alone.
    if (j - i < 4) {
      i = j;
      continue;
    }
    std::string merged;
    // Joins from the last span to the first, so four spans holding letters 1, 2, 3 and 4 give
    // 4321.
    for (std::size_t k = j; k-- > i;) merged += spans[k].text;
    spans[i].text = std::move(merged);
    spans[i].bbox.width = right_edge(spans[j - 1]) - spans[i].bbox.x;
    spans.erase(spans.begin() + static_cast<std::ptrdiff_t>(i + 1), spans.begin() + static_cast<std::ptrdiff_t>(j));
    ++i;
  }
}

// A NaN makes ordered comparisons false, so one such value, or an infinity, in the box or size
// removes the whole span.
void drop_non_finite_spans(std::vector<TextSpan>& spans) {
  std::erase_if(spans, [](const TextSpan& s) {
    return !std::isfinite(s.bbox.x) || !std::isfinite(s.bbox.y) || !std::isfinite(s.bbox.width) ||
           !std::isfinite(s.bbox.height) || !std::isfinite(s.font_size);
  });
}

// Commas must lie inside, but group lengths are not checked: "1,234" and "1,2" pass, "123" and
// "1," do not.
bool is_grouped_number(std::string_view t) {
  if (t.size() <= 2 || t.find(',') == std::string_view::npos || t.front() == ',' || t.back() == ',') return false;
  return std::all_of(t.begin(), t.end(), [](char c) { return c == ',' || (c >= '0' && c <= '9'); });
}

// Joins subscripts and superscripts to their base, such as a small "2" to "H". The first loop only
// records pairs and the second applies them, so each search sees the original texts and boxes.
// Bases lie earlier in the list and must not be consumed, so a base is never itself merged away.
void attach_script_spans(std::vector<TextSpan>& spans) {
  if (spans.size() < 2) return;
  float largest = 0;
  for (const TextSpan& s : spans) largest = std::fmax(largest, s.font_size);
  if (!(largest > 0)) return;
  struct Merge {
    std::size_t base, script;
  };
  std::vector<Merge> merges;
  std::vector<bool> consumed(spans.size(), false);
  // How far back a script looks for its base.
  constexpr std::size_t kBaseLookBack = 30;
  for (std::size_t k = 0; k < spans.size(); ++k) {
    const TextSpan& script = spans[k];
    if (script.text.empty()) continue;
    const std::u32string chars = decode_chars(script.text);
    const bool grouped = is_grouped_number(script.text);
    if (chars.size() > 3 && !grouped) continue;
    // The magnitude is compared, so lowered text counts as well.
    const bool raised = std::fabs(script.rise_ratio) >= 0.1f;
    if (!raised) {
      const bool plain = std::all_of(chars.begin(), chars.end(), [](char32_t c) {
        return pc::is_ascii_letter(c) || pc::is_ascii_digit(c) || c == 0xB2 || c == 0xB3 || c == 0xB9 ||
               pc::in(c, 0x2070, 0x209F);
      });
      if (!plain && !grouped) continue;
      // Without a rise the size must give the script away: if the largest in the list is 12, it
      // must be below 9.6.
      if (!(script.font_size < 0.8f * largest)) continue;
    }
    const bool digits_only =
        !raised && std::all_of(chars.begin(), chars.end(), [](char32_t c) { return pc::is_ascii_digit(c) || c == ','; });
    std::optional<std::size_t> best;
    float best_gap = 0;
    for (std::size_t back = 1; back <= kBaseLookBack && back <= k; ++back) {
      const std::size_t p = k - back;
      if (consumed[p]) continue;
      const TextSpan& base = spans[p];
      if (!raised && !(base.font_size >= 1.25f * script.font_size)) continue;
      const std::u32string bc = decode_chars(base.text);
      bool shape;
      // Bases are short symbols or end in two capitals: "H", "Na" and "NaOH" pass, "of" does not.
      if (bc.size() == 1) {
        shape = true;
      } else if (bc.size() == 2) {
        shape = !(pc::is_ascii_lower(bc[0]) && pc::is_ascii_lower(bc[1]));
      } else {
        shape = bc.size() >= 3 && pc::is_ascii_upper(bc[bc.size() - 1]) && pc::is_ascii_upper(bc[bc.size() - 2]);
      }
      if (!shape || is_raised_digit_suffix(base, script)) continue;
      const float gap = script.bbox.x - right_edge(base);
      const float m = std::fmax(base.font_size, 1.0f);
      // For a base of size 10 ending at x = 50, the script must start between 49 and 52.5.
      if (!(-0.1f * m <= gap && gap <= 0.25f * m)) continue;
      const float dy = std::fabs(base.bbox.y - script.bbox.y);
      if (!(dy <= 0.75f * base.font_size)) continue;
      // With a base of size 10 the script must be 1.2 to 7.5 units off in y; unraised digits and
      // commas may also share the base's y.
      if (!digits_only && !(dy >= 0.12f * base.font_size)) continue;
      // Strictly smaller, so of two equal gaps the base nearer in the list, which is met first,
      // stays.
      if (!best || std::fabs(gap) < best_gap) {
        best = p;
        best_gap = std::fabs(gap);
      }
    }
    if (best) {
      merges.push_back({*best, k});
      consumed[k] = true;
    }
  }
  for (const Merge& m : merges) {
    TextSpan& base = spans[m.base];
    const TextSpan& script = spans[m.script];
    base.text += script.text;
    if (right_edge(script) > right_edge(base)) base.bbox.width = right_edge(script) - base.bbox.x;
    if (!base.advances.empty()) {
      if (!script.advances.empty()) {
        base.advances.insert(base.advances.end(), script.advances.begin(), script.advances.end());
      } else {
        // Half the size per character fills in, which keeps the advances in step with the text;
        // append_span_text compares the two counts.
        base.advances.insert(base.advances.end(), char_count(script.text), 0.5f * script.font_size);
      }
    }
  }
  std::vector<TextSpan> kept;
  kept.reserve(spans.size());
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (!consumed[i]) kept.push_back(std::move(spans[i]));
  }
  spans = std::move(kept);
}

namespace {

// Tables ordered by top edge, highest first, a NaN top last; stable.
std::vector<std::pair<float, const PdfTable*>> table_queue(const std::vector<PdfTable>& tables) {
  // The queue points into tables, which must outlive it. A table without a box has no place in the
  // order and is left out, so assemble_page_lines does not write it.
  std::vector<std::pair<float, const PdfTable*>> queue;
  for (const PdfTable& t : tables) {
    if (t.bbox) queue.emplace_back(t.bbox->y + t.bbox->height, &t);
  }
  std::stable_sort(queue.begin(), queue.end(), [](const auto& a, const auto& b) {
    // NaN needs branches of its own, as plain comparison with it breaks the strict ordering that a
    // sort relies on.
    if (std::isnan(a.first)) return false;
    if (std::isnan(b.first)) return true;
    return a.first > b.first;
  });
  return queue;
}

bool span_is_rtl(const TextSpan& s) { return s.rtl_logical_order || contains_rtl_char(s.text); }

}  // namespace

// How far (in sizes) a span in another size or font may start back over the
// one before it on its line and still continue it; spans shorter than
// kMinOverlaidChars (a logo's raised letter, an index) are set so on purpose.
constexpr float kOverlaidEms = 1.0f;
constexpr std::size_t kMinOverlaidChars = 3;

namespace {
bool both_field_values(const TextSpan& a, const TextSpan& b) {
  return a.sequence >= kFormFieldSequenceBase && b.sequence >= kFormFieldSequenceBase;
}
}  // namespace

// Keeps the order of spans, so they must arrive in reading order. Before each span it writes the
// tables that begin higher, then picks a separator by comparing the span with prev. The last
// character of out shows whether a separator is already there.
std::string assemble_page_lines(const std::vector<TextSpan>& spans, const std::vector<PdfTable>& tables) {
  auto queue = table_queue(tables);
  std::size_t next_table = 0;
  std::string out;
  out.reserve(20 * spans.size());
  std::optional<TextSpan> prev;
  const auto ends = [&](char c) { return !out.empty() && out.back() == c; };
  const auto line_feed_unless = [&](bool skip) {
    if (!skip && !ends('\n')) out.push_back('\n');
  };
  for (const TextSpan& cur : spans) {
    // y grows upwards, so a table goes first when its top is at or above the span's. A NaN top
    // fails the test and waits for the loop after the spans.
    while (next_table < queue.size() && queue[next_table].first >= cur.bbox.y + cur.bbox.height) {
      render_table_text(out, *queue[next_table].second);
      ++next_table;
      // Text above the table is no neighbour to measure the next span against.
      prev.reset();
    }
    if (!prev) {
      append_span_text(out, cur);
      prev = cur;
      continue;
    }
    // Text at another angle is another line, however near its box lies;
    // text turned alike is measured in its own frame.
    if (!(std::fabs(prev->rotation - cur.rotation) < 0.5f)) {
      line_feed_unless(false);
      append_span_text(out, cur);
      prev = cur;
      continue;
    }
    std::optional<TextSpan> framed_prev, framed_cur;
    if (prev->rotation != 0.0f) {
      framed_prev = span_in_own_frame(*prev);
      framed_cur = span_in_own_frame(cur);
    }
    // p and n serve for measuring only; the text is written from cur, and prev is replaced once p
    // is no longer read.
    const TextSpan& p = framed_prev ? *framed_prev : *prev;
    const TextSpan& n = framed_cur ? *framed_cur : cur;
    const float dy = std::fabs(p.bbox.y - n.bbox.y);
    const float m = std::fmax(p.font_size, n.font_size);
    const float large = std::fmax(m, 1.0f);
    const float small = std::fmax(std::fmin(p.font_size, n.font_size), 1.0f);
    const float tolerance = std::fmax(1.2f * small, 0.3f * large);
    const float gap = n.bbox.x - right_edge(p);
    const float shift = n.bbox.x - p.bbox.x;
    const float s = std::fmax(m, 6.0f);
    // The same text drawn again within the previous box is left out. prev stays, so a third copy
    // is still compared with the first.
    if (dy < 2.0f && n.bbox.x >= p.bbox.x - 0.5f && right_edge(n) <= right_edge(p) + 0.5f && n.text == p.text) {
      continue;
    }
    const bool hangul = hangul_syllable_boundary(out, p.text, n.text);
    if (dy > tolerance) {
      // Line distance in line heights; NaN or negative counts as 0.
      const std::uint64_t lines = saturating_round<std::uint64_t>(dy / (1.2f * std::fmax(m, 10.0f)));
      // At size 10, 24 units give 2 breaks and 60 units give 5, cut to 3. Small type can round to
      // 0, which is raised to 1: size 4 at 5 units gives 5 / 12.
      if (!(lines == 1 && hangul)) out.append(std::min<std::uint64_t>(std::max<std::uint64_t>(lines, 1), 3), '\n');
    } else if (gap < -1.0f) {
      // n starts back over p. The first matching branch decides, so the broad tests further down
      // rely on the special cases above them; if none matches, the text follows directly. s is at
      // least 6, which keeps the limits from vanishing for tiny type.
      const bool rtl = span_is_rtl(p) || span_is_rtl(n);
      // Right-to-left reading goes on to the left on the same baseline, and
      // to a new line when the baseline drops by half a size or more.
      const bool rtl_next_piece = rtl && dy <= 1.0f && right_edge(n) <= p.bbox.x + s;
      if (p.rtl_logical_order && n.rtl_logical_order && dy <= 1.0f &&
          p.bbox.x - right_edge(n) > 0.15f * large) {
        // The next right-to-left word or cell on the line, a gap to the left.
        if (!ends(' ') && !ends('\n')) out.push_back(' ');
      } else if (gap < -20.0f * s) {
        // At size 10 this is a jump of more than 200 units back from p's end, as on a return to
        // the left margin.
        line_feed_unless(hangul);
      } else if (!rtl && (gap < -kOverlaidEms * s || std::fabs(shift) <= 0.1f * small) &&
                 shift >= -0.5f * s && dy <= 0.1f * s &&
                 (std::fabs(p.font_size - n.font_size) > 0.1f * m || p.font_name != n.font_name) &&
                 char_count(p.text) >= kMinOverlaidChars && char_count(n.text) >= kMinOverlaidChars) {
        // Another text drawn over this one (a stamp, an underlay), or from
        // its very origin however short the first is.
        line_feed_unless(false);
      } else if (rtl && dy > 0.5f * s && gap < -s) {
        line_feed_unless(hangul);
      } else if (shift < -3.0f * s && !rtl_next_piece) {
        line_feed_unless(false);
      } else if (gap < -3.0f * s && dy > 0.5f * s && shift <= 0.5f * s) {
        line_feed_unless(hangul);
      } else if (dy > 1.0f && shift <= 0.5f && (gap < -s || (dy > 0.9f * s && both_field_values(p, n))) && !rtl) {
        // Back at or left of the previous start and over it; form values
        // also when nearly a line below (stacked one-letter values are
        // narrower than a size).
        line_feed_unless(hangul);
      } else if (p.font_name != n.font_name && right_edge(n) > right_edge(p) + 0.5f && !ends(' ') && !ends('\n')) {
        out.push_back(' ');
      } else if (shift > 1.5f * s && !ends(' ') && !ends('\n') && !is_same_word_fragment(p, n, gap)) {
        // A start moved on by more than 1.5 sizes counts as a new word unless p's word seems to go
        // on.
        out.push_back(' ');
      } else if (dy > 1.0f && gap < -s && std::fabs(right_edge(n) - right_edge(p)) <= s / 12.0f && !rtl && !hangul &&
                 !ends('\n')) {
        // Right edges that agree while the baseline differs suggest right-aligned lines; at size
        // 12 they must agree within 1 unit.
        out.push_back('\n');
      }
    } else {
      if (dy > 2.0f && gap > 1.25f * large) {
        line_feed_unless(false);
      } else if (p.font_name != n.font_name && gap > 0.5f && gap < 3.0f * s && !ends(' ') && !ends('\n')) {
        // A font change lowers the gap needed for a space to 0.5 units, where the plain gap test
        // at size 10 wants 1.5.
        out.push_back(' ');
      } else if (n.split_boundary && !ends(' ') && !ends('\n')) {
        // Cut from the run before as text on another baseline: a word apart.
        out.push_back(' ');
      } else if (cjk_spans_join_without_space(p, n)) {
        out.push_back(' ');
      } else if (gap > 3.0f * s) {
        // Reached when no space was wanted, as between two wide CJK characters; at size 10 a gap
        // above 30 then starts a new line.
        out.push_back('\n');
      }
    }
    append_span_text(out, cur);
    prev = cur;
  }
  // Tables below the last span, and those with a NaN top, come last.
  for (; next_table < queue.size(); ++next_table) render_table_text(out, *queue[next_table].second);
  return out;
}

}  // namespace vostrel::pdf
