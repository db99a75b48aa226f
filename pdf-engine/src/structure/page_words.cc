#include "pdf_engine/page_words.h"

#include <algorithm>
#include <type_traits>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "pdf_engine/rtl.h"
#include "pdf_engine/utf8_chars.h"
#include "pdf_engine/float_median.h"
#include "pdf_engine/float_util.h"

namespace vostrel::pdf {
namespace {

// Stable by x ascending, a NaN x last. Glyphs nearly always come in x
// order already, and the test is cheaper than the sort's buffer. Whether
// the order changed.
bool sort_chars_by_x(std::span<std::size_t> idx, std::span<const TextChar> chars) {
  auto by_x = [&](std::size_t a, std::size_t b) { return compare_f32(chars[a].bbox.x, chars[b].bbox.x) < 0; };
  if (std::is_sorted(idx.begin(), idx.end(), by_x)) return false;
  std::stable_sort(idx.begin(), idx.end(), by_x);
  return true;
}

// The words of one span as runs of one index list: word k holds
// idx[ends[k - 1], ends[k]), so a span's words cost two allocations, not one
// each.
struct WordRuns {
  std::vector<std::size_t> idx;
  std::vector<std::size_t> ends;

  std::size_t open_from() const { return ends.empty() ? 0 : ends.back(); }
  // Ends the word being built; an empty one is not kept.
  void close() {
    if (idx.size() > open_from()) ends.push_back(idx.size());
  }
  std::span<std::size_t> open_word() { return std::span<std::size_t>(idx).subspan(open_from()); }
  std::span<const std::size_t> word(std::size_t k) const {
    const std::size_t from = k == 0 ? 0 : ends[k - 1];
    return std::span<const std::size_t>(idx).subspan(from, ends[k] - from);
  }
};

// append_char's bytes, written at `out`, and their count: a word's text is
// sized from its characters before it is written.
std::size_t utf8_length(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }
char* write_utf8(char* out, char32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

float centre_y(const TextChar& c) { return c.bbox.y + 0.5f * c.bbox.height; }
float centre_x(const TextChar& c) { return c.bbox.x + 0.5f * c.bbox.width; }

// The larger of two values, a NaN one ignored.
float max_ignoring_nan(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

enum class GlyphCheck { kMatched, kExhausted, kMismatch };

GlyphCheck check_glyph_order(std::size_t& cursor, std::span<const TextChar> chars,
                             std::span<const std::size_t> word) {
  for (std::size_t i : word) {
    if (is_white_space_char(chars[i].character)) continue;
    while (cursor < chars.size() && is_white_space_char(chars[cursor].character)) ++cursor;
    if (cursor >= chars.size()) return GlyphCheck::kExhausted;
    if (chars[cursor].character != chars[i].character) return GlyphCheck::kMismatch;
    ++cursor;
  }
  return GlyphCheck::kMatched;
}

// One character of `span` with the span's font (`font` its name), colour and
// mark; ascent and descent are the usual shares of `font_size`.
TextChar span_char(const TextSpan& span, SharedName font, char32_t character, Rect box,
                   std::array<float, 2> origin, float advance, float font_size) {
  return TextChar{.font_name = font,
                  .character = character,
                  .bbox = box,
                  .font_size = font_size,
                  .fill_color = span.fill_color,
                  .mcid = span.mcid,
                  .origin = origin,
                  .rotation = span.rotation,
                  .advance = advance,
                  .pen_advance = advance,
                  .ascent = 0.95f * font_size,
                  .descent = -0.35f * font_size,
                  .font_weight = span.font_weight,
                  .italic = span.italic,
                  .aux_flag = span.monospace,
                  .glyph_part = 0};
}

// Appends the `n` characters of the span's text (n its count of scalars, not
// zero). A vertical-writing span's width is its advance down the column
// (negative for the usual w1y < 0) and its x the column's line: its
// characters stack downwards from the span's y, each boxed as the page
// characters of such text are, font size across and one font size up from
// its origin.
void append_span_chars(const TextSpan& span, std::size_t n, SharedName font, std::vector<TextChar>& out) {
  const bool by_advances = span.advances.size() == n;
  const float uniform = span.bbox.width / static_cast<float>(n);
  std::size_t i = 0;
  if (span.vertical) {
    const float size = std::fabs(span.font_size);
    float cursor = span.bbox.y;
    for_each_char(span.text, [&](char32_t cp) {
      const float step = by_advances ? span.advances[i] : uniform;
      out.push_back(span_char(span, font, cp, Rect{span.bbox.x, cursor, size, size}, {span.bbox.x, cursor}, step,
                              span.font_size));
      cursor += step;
      ++i;
    });
    return;
  }
  const bool by_extents = span.char_positions.size() == n && span.char_widths.size() == n;
  float cursor = span.bbox.x;
  const float y = span.bbox.height < 0 ? span.bbox.y + span.bbox.height : span.bbox.y;
  const float height = std::fabs(span.bbox.height);
  // A negative size only turns the glyphs; page measures need its magnitude.
  const float size = std::fabs(span.font_size);
  for_each_char(span.text, [&](char32_t cp) {
    float left, width;
    if (by_extents) {
      left = span.char_positions[i];
      width = span.char_widths[i];
    } else if (by_advances) {
      // Advances keep the sign of the content: a negative font size runs
      // text leftwards, as its box does.
      const float advance = span.advances[i];
      left = cursor;
      width = advance;
      cursor += advance;
    } else {
      left = span.bbox.x + static_cast<float>(i) * uniform;
      width = uniform;
    }
    out.push_back(span_char(span, font, cp, Rect{width < 0 ? left + width : left, y, std::fabs(width), height},
                            {left, span.bbox.y}, width, size));
    ++i;
  });
}

// What the page thresholds read of each character, gathered as the
// characters are made so that they need no pass of their own.
struct StatisticsInputs {
  std::vector<float> sizes, widths;
  std::vector<std::int32_t> bands;

  void reserve(std::size_t n) {
    sizes.reserve(n);
    widths.reserve(n);
    bands.reserve(n);
  }
  void add(const TextChar& c) {
    sizes.push_back(c.font_size);
    widths.push_back(c.bbox.width);
    // Neighbours mostly share a line: a repeat would only go in the sort's unique.
    const auto band = saturating_round<std::int32_t>(c.bbox.y / 5.0f);
    if (bands.empty() || bands.back() != band) bands.push_back(band);
  }
  // The thresholds; the defaults when nothing was added.
  LayoutThresholds finish() {
    if (sizes.empty()) return LayoutThresholds{};
    std::sort(bands.begin(), bands.end(), std::greater<>());
    bands.erase(std::unique(bands.begin(), bands.end()), bands.end());
    std::vector<float> diffs;
    for (std::size_t i = 1; i < bands.size(); ++i) {
      const float d =
          std::fabs(static_cast<float>(bands[i - 1]) * 5.0f - static_cast<float>(bands[i]) * 5.0f);
      if (d > 0.1f) diffs.push_back(d);
    }
    const float spacing = diffs.empty() ? 15.6f : 1.3f * upper_median_f32(std::move(diffs));
    const float by_size = 0.8f * upper_median_f32(std::move(sizes));
    LayoutThresholds t;
    t.word_gap = 0.3f * upper_median_f32(std::move(widths));
    t.line_gap = std::isnan(by_size) ? spacing : std::min(by_size, spacing);
    return t;
  }
};

// A right-to-left run drawn left to right keeps its advances in drawing
// order while its text was turned into reading order: the drawing slot of
// each character, or none when the span is not such a run or its text does
// not turn back into itself (pieces joined from several runs).
std::vector<std::size_t> drawn_slots(const TextSpan& span, std::size_t n) {
  if (n < 2 || span.vertical || span.advances.size() != n) return {};
  // Right-to-left scripts start at U+0590, whose UTF-8 lead byte is 0xD6:
  // text without such a byte holds none, and most text is so.
  const auto below_rtl = [](char c) { return static_cast<unsigned char>(c) < 0xD6; };
  if (std::all_of(span.text.begin(), span.text.end(), below_rtl)) return {};
  if (span.char_positions.size() == n && span.char_widths.size() == n) return {};
  const auto forward = [](float a) { return a >= 0; };
  if (!std::all_of(span.advances.begin(), span.advances.end(), forward)) return {};
  if (!has_rtl_char(span.text)) return {};
  const std::u32string logical = decode_chars(span.text);
  if (logical.size() != n) return {};
  std::u32string drawn;
  drawn.reserve(n);
  for (const std::size_t k : visual_to_logical_order(logical)) drawn.push_back(logical[k]);
  std::vector<std::size_t> slots = visual_to_logical_order(drawn);
  for (std::size_t k = 0; k < n; ++k)
    if (drawn[slots[k]] != logical[k]) return {};
  return slots;
}

}  // namespace

bool has_rtl_char(std::string_view text) {
  if (!may_hold_rtl(text)) return false;
  bool any = false;
  for_each_char(text, [&](char32_t c) { any = any || is_rtl_char(c); });
  return any;
}

PdfResult<TextBlock> TextBlock::from_chars(std::vector<TextChar> chars) {
  if (chars.empty()) return PdfError::invalid_operation("Cannot create TextBlock from empty chars");
  TextBlock b;
  b.bbox = chars.front().bbox;
  float sum = -0.0f;
  bool same_font = true;
  bool same_mcid = chars.front().mcid.has_value();
  bool same_rotation = true;
  std::size_t text_bytes = 0;
  for (const TextChar& c : chars) {
    text_bytes += utf8_length(c.character);
    b.bbox = union_rect(b.bbox, c.bbox);
    sum += c.font_size;
    same_font = same_font && c.font_name == chars.front().font_name;
    b.is_bold = b.is_bold || c.font_weight >= 600;
    b.is_italic = b.is_italic || c.italic;
    same_mcid = same_mcid && c.mcid == chars.front().mcid;
    same_rotation = same_rotation && c.rotation == chars.front().rotation;
  }
  // Sized once: most words fit the string's own room and need no allocation.
  b.text.resize(text_bytes);
  char* out = b.text.data();
  for (const TextChar& c : chars) out = write_utf8(out, c.character);
  b.avg_font_size = sum / static_cast<float>(chars.size());
  // Words are nearly always in one font; only mixed ones need a count.
  if (same_font) {
    b.font_name = chars.front().font_name;
  } else {
    std::unordered_map<std::string_view, std::pair<std::uint32_t, const SharedName*>> fonts;
    for (const TextChar& c : chars) {
      auto& [count, name] = fonts[c.font_name];
      ++count;
      name = &c.font_name;
    }
    std::string_view best;
    std::uint32_t best_count = 0;
    const SharedName* best_name = nullptr;
    for (const auto& [name, entry] : fonts)
      if (entry.first > best_count || (entry.first == best_count && name < best)) {
        best = name;
        best_count = entry.first;
        best_name = entry.second;
      }
    b.font_name = *best_name;
  }
  if (same_mcid) b.mcid = chars.front().mcid;
  b.rotation = same_rotation ? chars.front().rotation : 0.0f;
  b.chars = std::move(chars);
  return b;
}

void TextBlock::merge(TextBlock other) {
  bbox = union_rect(bbox, other.bbox);
  const auto a = static_cast<float>(chars.size());
  const auto b = static_cast<float>(other.chars.size());
  if (a + b > 0) avg_font_size = (other.avg_font_size * b + avg_font_size * a) / (a + b);
  if (b > a) font_name = std::move(other.font_name);
  is_bold = is_bold || other.is_bold;
  is_italic = is_italic || other.is_italic;
  if (!(mcid && other.mcid && *mcid == *other.mcid)) mcid.reset();
  text += other.text;
  chars.insert(chars.end(), std::make_move_iterator(other.chars.begin()),
               std::make_move_iterator(other.chars.end()));
}

std::vector<TextChar> chars_from_span(const TextSpan& span) {
  SharedName font;
  return chars_from_span(span, font);
}

std::vector<TextChar> chars_from_span(const TextSpan& span, SharedName& font) {
  const std::size_t n = char_count(span.text);
  std::vector<TextChar> out;
  if (n == 0) return out;
  if (font.view() != span.font_name) font = SharedName(span.font_name);
  out.reserve(n);
  append_span_chars(span, n, font, out);
  return out;
}

PageChars page_chars_of(std::span<const TextSpan> spans) {
  PageChars page;
  page.firsts.reserve(spans.size() + 1);
  std::vector<std::size_t> counts;
  counts.reserve(spans.size());
  std::size_t total = 0;
  for (const TextSpan& s : spans) {
    counts.push_back(char_count(s.text));
    total += counts.back();
  }
  page.chars.reserve(total);
  StatisticsInputs stats;
  stats.reserve(total);
  SharedName font;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const TextSpan& s = spans[i];
    const std::size_t from = page.chars.size();
    page.firsts.push_back(from);
    if (counts[i] == 0) continue;
    if (font.view() != s.font_name) font = SharedName(s.font_name);
    append_span_chars(s, counts[i], font, page.chars);
    for (std::size_t k = from; k < page.chars.size(); ++k) stats.add(page.chars[k]);
  }
  page.firsts.push_back(page.chars.size());
  page.thresholds = stats.finish();
  return page;
}

LayoutThresholds compute_page_statistics(const std::vector<TextChar>& chars) {
  return compute_page_statistics_over(std::span<const std::vector<TextChar>>(&chars, 1));
}

LayoutThresholds compute_page_statistics_over(std::span<const std::vector<TextChar>> groups) {
  std::size_t count = 0;
  for (const std::vector<TextChar>& g : groups) count += g.size();
  StatisticsInputs stats;
  stats.reserve(count);
  for (const std::vector<TextChar>& g : groups)
    for (const TextChar& c : g) stats.add(c);
  return stats.finish();
}

void cluster_span_words(const TextSpan& span, std::size_t span_index, std::span<TextChar> chars,
                        std::size_t first_char, float word_gap, WordLists& lists,
                        bool& glyph_order_failed) {
  const std::size_t n = chars.size();
  if (n == 0) return;
  // A right-to-left run drawn left to right: each character moves to its
  // glyph's place along the drawing.
  const std::vector<std::size_t> slots = drawn_slots(span, n);
  const bool drawn_rtl_run = !slots.empty();
  if (drawn_rtl_run) {
    std::vector<float> slot_left(n);
    float x = span.bbox.x;
    for (std::size_t k = 0; k < n; ++k) {
      slot_left[k] = x;
      x += span.advances[k];
    }
    for (std::size_t i = 0; i < n; ++i) {
      TextChar& c = chars[i];
      c.bbox.x = slot_left[slots[i]];
      c.bbox.width = span.advances[slots[i]];
      c.origin[0] = c.bbox.x;
      c.advance = c.pen_advance = c.bbox.width;
    }
  }
  WordRuns words{std::move(lists.span_runs), std::move(lists.span_run_ends)};
  words.idx.clear();
  words.ends.clear();
  words.idx.reserve(n);
  // Every character in its words in content order: the glyph order check
  // below cannot fail then, and is skipped.
  bool content_order = false;
  if (n == 1) {
    content_order = true;
    words.idx.push_back(0);
    words.close();
  } else if ((span.rtl_logical_order && span.char_widths.size() == n) || drawn_rtl_run) {
    // Text already in reading order with each glyph's own box: its spaces
    // part the words, and sorting by x would turn them back to visual order.
    for (std::size_t i = 0; i < n; ++i) {
      if (is_white_space_char(chars[i].character)) {
        words.close();
      } else {
        words.idx.push_back(i);
      }
    }
    words.close();
  } else if (span.vertical) {
    // A column reads in content order; a gap down it parts words.
    words.idx.push_back(0);
    for (std::size_t i = 1; i < n; ++i) {
      const Rect& p = chars[i - 1].bbox;
      const Rect& c = chars[i].bbox;
      float gap = std::fmax(p.y - (c.y + c.height), c.y - (p.y + p.height));
      if (!(gap > 0)) gap = 0;
      if (gap > word_gap) words.close();
      words.idx.push_back(i);
    }
    words.close();
  } else {
    std::vector<std::size_t>& order = lists.span_order;
    order.resize(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    auto reading = [&](std::size_t a, std::size_t b) {
      // Centre y descending with a NaN first, then centre x ascending.
      if (const auto c = compare_f32(centre_y(chars[b]), centre_y(chars[a])); c != 0) return c < 0;
      return compare_f32(centre_x(chars[a]), centre_x(chars[b])) < 0;
    };
    content_order = std::is_sorted(order.begin(), order.end(), reading);
    if (!content_order) std::stable_sort(order.begin(), order.end(), reading);
    // Lines are runs of `order`; within one, a gap wider than `word_gap`
    // after the last character taken parts the words.
    float reference = 0;
    float first_half = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = order[k];
      const float cy = centre_y(chars[i]);
      bool joins = false;
      if (k > 0) {
        const float tol = max_ignoring_nan(0.5f * chars[i].font_size, first_half);
        joins = std::fabs(cy - reference) < tol;
      }
      if (!joins) {
        if (sort_chars_by_x(words.open_word(), chars)) content_order = false;
        words.close();
        reference = cy;
        first_half = 0.5f * chars[i].font_size;
      } else {
        const TextChar& p = chars[words.idx.back()];
        float gap = chars[i].bbox.x - (p.bbox.x + p.bbox.width);
        if (!(gap > 0)) gap = 0;
        if (gap > word_gap) {
          if (sort_chars_by_x(words.open_word(), chars)) content_order = false;
          words.close();
        }
      }
      words.idx.push_back(i);
    }
    if (sort_chars_by_x(words.open_word(), chars)) content_order = false;
    words.close();
  }

  const bool upright = span.rotation == 0.0f && !span.vertical;
  if (upright && !content_order && !has_rtl_char(span.text)) {
    std::size_t cursor = 0;
    bool ok = true;
    for (std::size_t k = 0; k < words.ends.size(); ++k) {
      if (check_glyph_order(cursor, chars, words.word(k)) != GlyphCheck::kMatched) {
        ok = false;
        break;
      }
    }
    if (ok)
      for (std::size_t i = cursor; i < n && ok; ++i) ok = is_white_space_char(chars[i].character);
    if (!ok) glyph_order_failed = true;
  }

  const std::size_t first_piece = lists.words.size();
  const auto frame_origin = span.rotation != 0.0f && !span.vertical
                                ? in_baseline_frame(span.rotation, span.bbox.x, span.bbox.y)
                                : std::array<float, 2>{span.bbox.x, span.bbox.y};
  for (std::size_t word_index = 0; word_index < words.ends.size(); ++word_index) {
    const std::span<const std::size_t> w = words.word(word_index);
    // The word's pieces run between its spaces; each is copied once, out of
    // the page's characters into its block.
    for (std::size_t k = 0; k < w.size();) {
      if (is_white_space_char(chars[w[k]].character)) {
        ++k;
        continue;
      }
      std::size_t end = k + 1;
      bool in_content_order = true;
      while (end < w.size() && !is_white_space_char(chars[w[end]].character)) {
        in_content_order = in_content_order && w[end] == w[end - 1] + 1;
        ++end;
      }
      std::vector<TextChar> piece;
      std::size_t lo, hi;
      if (in_content_order) {
        lo = w[k];
        hi = w[end - 1];
        piece.assign(chars.begin() + static_cast<std::ptrdiff_t>(lo), chars.begin() + static_cast<std::ptrdiff_t>(hi + 1));
      } else {
        lo = std::numeric_limits<std::size_t>::max();
        hi = 0;
        piece.reserve(end - k);
        for (std::size_t j = k; j < end; ++j) {
          piece.push_back(chars[w[j]]);  // each index is in one word
          lo = std::min(lo, w[j]);
          hi = std::max(hi, w[j]);
        }
      }
      k = end;
      auto block = TextBlock::from_chars(std::move(piece));
      block->sequence = span.sequence;
      Rect frame = block->bbox;
      frame.x += frame_origin[0] - span.bbox.x;
      frame.y += frame_origin[1] - span.bbox.y;
      lists.frames.push_back(frame);
      lists.words.push_back(std::move(*block));
      lists.joined.push_back(false);
      lists.origins.push_back(WordOrigin{span.rotation != 0.0f, span_index, span.vertical, span.shown_font.get()});
      lists.char_ranges.emplace_back(first_char + lo, first_char + hi);
    }
  }
  const std::size_t pieces = lists.words.size() - first_piece;
  if (upright && pieces >= 2)
    for (std::size_t k = first_piece + 1; k < lists.words.size(); ++k)
      if (lists.char_ranges[k - 1].second + 1 == lists.char_ranges[k].first) lists.joined[k] = true;
  if (span.split_boundary && pieces >= 1) lists.no_join.insert(first_piece);
  lists.span_runs = std::move(words.idx);
  lists.span_run_ends = std::move(words.ends);
}

// How far (in font sizes) the next piece may reach back over a word and
// still continue it: kerning, overhangs and accents stay well below this.
constexpr float kOverlapEms = 2.0f;
// Scripts and indices, a letter or two, are set back over their base.
constexpr std::size_t kMinOverlaidChars = 3;

JoinedWords join_word_fragments(WordLists lists) {
  JoinedWords out;
  const bool framed = lists.frames.size() == lists.words.size();
  std::vector<Rect> out_frames;  // with `framed`, one per joined word
  // The joined words are packed to the front of lists.words in place:
  // words[0, kept) are out's, and a word moves only once one before it was
  // merged away.
  std::vector<TextBlock>& words = lists.words;
  std::size_t kept = 0;
  out.joined.reserve(lists.words.size());
  out.origins.reserve(lists.words.size());
  out.rtl.reserve(lists.words.size());
  if (framed) out_frames.reserve(lists.words.size());
  SharedName last_font;  // of the piece before
  for (std::size_t i = 0; i < lists.words.size(); ++i) {
    TextBlock& w = lists.words[i];
    const bool w_rtl = has_rtl_char(w.text);
    const bool font_changes = i > 0 && w.font_name != last_font;
    last_font = w.font_name;
    const bool contiguous = i > 0 && lists.char_ranges[i - 1].second + 1 == lists.char_ranges[i].first &&
                            !lists.no_join.count(i) && kept > 0;
    // Turned spans of one font touching along their line were merged before
    // words are cut; pieces of one font left apart are spaced by placement.
    // Two fonts of one name (subsets of one face) are two fonts there.
    const bool other_object = i > 0 && lists.origins[i].font != nullptr && lists.origins[i - 1].font != nullptr &&
                              lists.origins[i].font != lists.origins[i - 1].font;
    if (framed && contiguous && (font_changes || other_object) && lists.origins[i].rotated &&
        out.origins.back().rotated &&
        !lists.origins[i].vertical && !out.origins.back().vertical && !w_rtl && !out.rtl.back() &&
        w.rotation == words[kept - 1].rotation) {
      // A piece of a turned line in another font (punctuation) joins the word
      // it touches along their baseline, as an upright piece does.
      const Rect& p = out_frames.back();
      const Rect& f = lists.frames[i];
      const float s = max_ignoring_nan(max_ignoring_nan(words[kept - 1].avg_font_size, w.avg_font_size), 1.0f);
      const float gap = f.x - (p.x + p.width);
      const float h = max_ignoring_nan(p.height, f.height);
      if (std::fabs(f.y - p.y) <= 0.5f * h && f.x - p.x >= 0 && std::fabs(gap) <= 0.15f * s) {
        // The box keeps running along the first piece's axis from its origin.
        TextBlock& into = words[kept - 1];
        const Rect start = into.bbox;
        const float along = f.x + f.width - p.x;
        const float height = std::fmax(start.height, w.bbox.height);
        into.merge(std::move(w));
        into.bbox = Rect{start.x, start.y, along, height};
        out_frames.back().width = along;
        continue;
      }
    }
    bool merge = contiguous && !lists.origins[i].rotated && !lists.origins[i - 1].rotated;
    if (merge && (lists.origins[i].vertical || out.origins.back().vertical)) {
      // Down one column: the next piece starts at or just below the last.
      const TextBlock& p = words[kept - 1];
      const float s = max_ignoring_nan(max_ignoring_nan(p.avg_font_size, w.avg_font_size), 1.0f);
      const float gap = p.bbox.y - (w.bbox.y + w.bbox.height);
      merge = lists.origins[i].vertical && out.origins.back().vertical &&
              std::fabs(w.bbox.x - p.bbox.x) <= 0.5f * s && w.bbox.y < p.bbox.y && gap <= 0.15f * s;
    } else if (merge) {
      const TextBlock& p = words[kept - 1];
      const float s = max_ignoring_nan(max_ignoring_nan(p.avg_font_size, w.avg_font_size), 1.0f);
      const float dx = w.bbox.x - p.bbox.x;
      const float gap = w.bbox.x - (p.bbox.x + p.bbox.width);
      const float dy = std::fabs(w.bbox.y - p.bbox.y);
      const float h = max_ignoring_nan(p.bbox.height, w.bbox.height);
      float g;
      if (!out.rtl.back() && !w_rtl) {
        if (dx < -5 * s || (dx <= 0.5f && dy > 1.0f && gap < -s)) merge = false;
        // A piece of three letters or more in another size or font drawn far
        // back over the word, or from its origin, rather than after it is
        // another text laid on this one.
        // (An accent set over a lone letter starts at it too.)
        const bool from_origin =
            gap < 0 && std::fabs(dx) <= 0.1f * std::fmin(p.avg_font_size, w.avg_font_size) &&
            p.chars.size() >= kMinOverlaidChars;
        if ((gap < -kOverlapEms * s || from_origin) && w.chars.size() >= kMinOverlaidChars &&
            (std::fabs(p.avg_font_size - w.avg_font_size) > 0.1f * s ||
             (from_origin && p.font_name != w.font_name)))
          merge = false;
        g = gap;
      } else {
        g = dx >= 0 ? std::fabs(gap) : std::fabs(p.bbox.x - (w.bbox.x + w.bbox.width));
      }
      merge = merge && dy <= 0.5f * h && g <= 0.15f * s;
    }
    if (merge) {
      words[kept - 1].merge(std::move(w));
      if (w_rtl) out.rtl.back() = true;
      continue;
    }
    if (framed) out_frames.push_back(lists.frames[i]);
    if (kept != i) words[kept] = std::move(w);
    ++kept;
    out.joined.push_back(lists.joined[i]);
    out.origins.push_back(lists.origins[i]);
    out.rtl.push_back(w_rtl);
  }
  words.erase(words.begin() + static_cast<std::ptrdiff_t>(kept), words.end());
  out.words = std::move(words);
  if (framed) out.frames = std::move(out_frames);
  return out;
}

}  // namespace vostrel::pdf
