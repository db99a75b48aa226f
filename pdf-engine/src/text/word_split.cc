/*
 * Cuts the characters of one text-showing array into word-sized spans. Records are built from the
 * array's strings and adjustments, each with a code, a width and an x position in text space. The
 * split marks the characters of e-mail addresses and URLs as protected, asks the boundary detector
 * for cuts, expands ligatures and emits a span for each non-empty range between cuts, styled from
 * the current graphics state. Cuts index the unexpanded records, so the expansion also yields a
 * map from old to new positions.
 */
#include "pdf_engine/word_split.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "pdf_engine/byte_text.h"
#include "pdf_engine/cid_data.h"
#include "pdf_engine/content_numbers.h"
#include "pdf_engine/font_tables.h"
#include "pdf_engine/rtl.h"
#include "pdf_engine/shown_string.h"
#include "pdf_engine/unicode_chain.h"
#include "pdf_engine/word_boundary.h"

namespace vostrel::pdf {
namespace {

bool is_address_char(std::uint32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' ||
         c == '-' || c == '.' || c == '_';
}
bool is_url_char(std::uint32_t c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  // The range test comes before the cast to char: without it 0x12F would be truncated to 0x2F and
  // pass as "/".
  return c < 128 && std::string_view("!#$%&'()*+,-./:;=?@[]_~").find(static_cast<char>(c)) !=
                        std::string_view::npos;
}
// Lower-cases a code point for the prefix comparison. Surrogates and values above 0x10FFFF become
// 0, which equals no prefix character; 0x80 to 0xBF pass through unchanged.
std::uint32_t fold(std::uint32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0xC0) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return static_cast<std::uint32_t>(u_tolower(static_cast<UChar32>(c)));
  }
  return c;
}

std::string_view ligature_letters(std::uint32_t c) {
  switch (c) {
    case 0xFB00:
      return "ff";
    case 0xFB01:
      return "fi";
    case 0xFB02:
      return "fl";
    case 0xFB03:
      return "ffi";
    case 0xFB04:
      return "ffl";
    default:
      return {};
  }
}

// The origin is the first record's baseline point taken through the text matrix and then the CTM.
// The width never falls below the unscaled distance d: with d = 30 and tm.a = 1, a ctm.a of 2
// gives 60, but 0.5 gives 30 and not 15.
Rect word_box(const GraphicsState& g, const TjCharRecord& first, const TjCharRecord& last) {
  const Matrix& tm = g.text_matrix;
  const Matrix& ctm = g.ctm;
  const float tx = first.x * tm.a + tm.e, ty = first.x * tm.b + tm.f;
  const float ox = tx * ctm.a + ty * ctm.c + ctm.e, oy = tx * ctm.b + ty * ctm.d + ctm.f;
  // Measured from the start of the first record to the end of the last; clamped because the cursor
  // can move backwards within a range.
  const float d = std::max(last.x + last.width - first.x, 0.0f);
  return Rect{ox, oy, std::max(std::fabs(ctm.a) * std::fabs(tm.a) * d, d),
              std::max(std::fabs(tm.d), 1.0f) * std::fabs(first.font_size)};
}

float user_x_of(const GraphicsState& g, float x) {
  const float tx = x * g.text_matrix.a + g.text_matrix.e,
              ty = x * g.text_matrix.b + g.text_matrix.f;
  return tx * g.ctm.a + ty * g.ctm.c + g.ctm.e;
}

}  // namespace

void detect_span_patterns(std::vector<TjCharRecord>& r) {
  const std::size_t n = r.size();
  // E-mail addresses: only when a "." follows the "@" somewhere.
  std::size_t last_dot = n;
  // last_dot stays n when there is no "."; one lookup of the last dot answers for every "@"
  // whether a dot follows it.
  for (std::size_t i = n; i-- > 0;)
    if (r[i].code == '.') {
      last_dot = i;
      break;
    }
  // The bounds leave out an "@" in the first or last record, which has no character on one side.
  for (std::size_t m = 1; m + 1 < n; ++m) {
    if (r[m].code != '@' || last_dot == n || last_dot <= m) continue;
    std::size_t start = m;
    while (start > 0 && is_address_char(r[start - 1].code)) --start;
    std::size_t end = m;
    while (end + 1 < n && is_address_char(r[end + 1].code)) ++end;
    for (std::size_t i = start; i <= end; ++i) r[i].is_protected = true;
  }
  if (n < 7) return;
  constexpr std::array<std::string_view, 4> kPrefixes = {"http://", "https://", "ftp://",
                                                         "mailto:"};
  for (std::size_t i = 0; i < n; ++i) {
    for (std::string_view prefix : kPrefixes) {
      if (i + prefix.size() > n) continue;
      bool match = true;
      for (std::size_t k = 0; k < prefix.size() && match; ++k)
        match = fold(r[i + k].code) == static_cast<unsigned char>(prefix[k]);
      if (!match) continue;
      // Starts on the prefix's last character, so a prefix with nothing after it is still marked.
      std::size_t end = i + prefix.size() - 1;
      while (end + 1 < n && is_url_char(r[end + 1].code)) ++end;
      for (std::size_t k = i; k <= end; ++k) r[k].is_protected = true;
      break;
    }
  }
}

namespace {

// The expansion, noting where each input record's first output lands.
std::vector<TjCharRecord> expand_with_positions(const std::vector<TjCharRecord>& records,
                                                float half_size,
                                                std::vector<std::size_t>* first_out) {
  std::vector<TjCharRecord> out;
  out.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Written before any output for this record, so the entry is where its first letter will land.
    if (first_out != nullptr) first_out->push_back(out.size());
    const TjCharRecord& r = records[i];
    const std::string_view letters = ligature_letters(r.code);
    // The last record is never expanded, since the test below needs a following record to measure
    // the gap to.
    bool expand = r.ligature && !letters.empty() && i + 1 < records.size();
    if (expand) {
      const TjCharRecord& next = records[i + 1];
      expand =
          (next.next_offset && *next.next_offset <= -101) || next.x - (r.x + r.width) > half_size;
    }
    if (!expand) {
      out.push_back(r);
      continue;
    }
    // The ligature's width is shared equally: an "ffi" 12 wide at x = 100 becomes three letters 4
    // wide at 100, 104 and 108.
    const float w = r.width / static_cast<float>(letters.size());
    for (std::size_t k = 0; k < letters.size(); ++k) {
      TjCharRecord l;
      // A non-negative source_char marks a letter made here; the split then writes its code
      // directly instead of mapping shown_code through the font.
      l.source_char = static_cast<std::int32_t>(r.code);
      l.code = static_cast<unsigned char>(letters[k]);
      l.shown_code = l.code;
      l.width = w;
      l.x = r.x + w * static_cast<float>(k);
      l.font_size = r.font_size;
      // The adjustment, tag and protection go to the first letter alone, so they are not repeated
      // for each letter.
      if (k == 0) {
        l.next_offset = r.next_offset;
        l.aux_tag = r.aux_tag;
        l.is_protected = r.is_protected;
      }
      out.push_back(l);
    }
  }
  // One extra entry for the end, so that a cut equal to the record count also maps to a valid
  // position.
  if (first_out != nullptr) first_out->push_back(out.size());
  return out;
}

}  // namespace

std::vector<TjCharRecord> expand_ligatures(const std::vector<TjCharRecord>& records,
                                           float half_size) {
  return expand_with_positions(records, half_size, nullptr);
}

// Walks the array with a cursor in text space starting at 0. Without a font, or with a Type0 font,
// whose codes are not single bytes, the result is empty, and split_tj_into_word_spans then returns
// false.
std::vector<TjCharRecord> tj_char_records(const TextExtractionState& state,
                                          const std::vector<TextArrayElement>& elements) {
  std::vector<TjCharRecord> out;
  const GraphicsState& g = state.graphics_stack.current();
  const FontHandle font = font_named(state, g.font_name);
  if (!font || font->is_type0()) return out;
  const ByteUnicodeTable& unicode = byte_unicode_table(*font);
  const float th = g.horizontal_scaling / 100.0f;
  const float scale = g.font_size * font->font_matrix_scale;
  float cursor = 0;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const TextArrayElement& el = elements[i];
    if (el.kind == TextArrayElement::Kind::kAdjustment) {
      // Of several adjustments in a row the last one is stored here, while the cursor below moves
      // by their sum. An adjustment before the first string only moves the cursor.
      if (!out.empty()) out.back().next_offset = saturating_cast<std::int32_t>(el.adjustment);
      // Adjustments are thousandths of the font size and are subtracted: -200 at size 10 and 100%
      // scaling moves the cursor 2 to the right.
      cursor -= el.adjustment / 1000.0f * g.font_size * th;
      continue;
    }
    const bool next_moves = i + 1 < elements.size() &&
                            elements[i + 1].kind == TextArrayElement::Kind::kAdjustment &&
                            !(elements[i + 1].adjustment == 0.0f);
    // A string followed by a non-zero adjustment takes its widths from the font; other strings use
    // the state's table when it is present.
    const ByteWidthTable& widths = !next_moves && state.current_font_widths
                                       ? *state.current_font_widths
                                       : byte_width_table(*font);
    for (char ch : el.text) {
      const auto b = static_cast<unsigned char>(ch);
      TjCharRecord r;
      r.shown_code = b;
      // A byte with no Unicode mapping keeps its own value as the code.
      r.code = unicode[b] != 0 ? unicode[b] : b;
      r.width = widths[b] * scale * th;
      r.x = cursor;
      r.font_size = g.font_size;
      r.ligature = r.code >= 0xFB00 && r.code <= 0xFB04;
      out.push_back(r);
      // Character and word spacing move the cursor but stay out of r.width, so they appear as a
      // gap between records. Word spacing depends on the shown byte being 32, not on what it maps
      // to.
      cursor += r.width + (g.char_spacing + (b == 32 ? g.word_spacing : 0.0f)) * th;
    }
  }
  return out;
}

// Returns false, with the state untouched, when there are no records or no cuts. True means the
// array was split, even if suppressed text kept the spans from being stored.
bool split_tj_into_word_spans(TextExtractionState& state, std::vector<TjCharRecord> records) {
  if (records.empty()) return false;
  // Must run before the boundary search, which receives the protection marks with the records.
  detect_span_patterns(records);
  const GraphicsState& g = state.graphics_stack.current();
  WordBoundaryConfig config;
  config.fixed_tj_threshold = -100;
  config.gap_ratio = 0.8f;
  config.script = detect_document_script(records);
  const std::vector<std::size_t> cuts = detect_word_boundaries(
      config, records, {g.font_size, g.horizontal_scaling, g.word_spacing, g.char_spacing});
  if (cuts.empty()) return false;
  // Boundaries are found before the expansion and carried to where their
  // record landed, so an expanded ligature before a cut does not shift it.
  std::vector<std::size_t> first_out;
  const std::vector<TjCharRecord> expanded =
      expand_with_positions(records, 0.5f * g.font_size, &first_out);
  std::vector<std::size_t> starts = {0};
  // If record 1 of three is an "ffi" that was expanded, first_out is {0, 1, 4, 5}, and a cut at
  // record 2 moves to 4.
  for (std::size_t cut : cuts) starts.push_back(first_out[cut]);
  starts.push_back(expanded.size());
  const FontHandle font = font_named(state, g.font_name);
  const CombinedMatrix m = combine_text_matrix(g, font.get());
  for (std::size_t p = 0; p + 1 < starts.size(); ++p) {
    const std::size_t from = starts[p], to = starts[p + 1];
    // Skips the empty ranges that a repeated cut or a cut at either end would give.
    if (from >= to) continue;
    TextSpan span;
    std::vector<PlacedChar> placed;
    for (std::size_t i = from; i < to; ++i) {
      const TjCharRecord& r = expanded[i];
      std::string piece;
      if (r.source_char >= 0)
        text::append_utf8(piece, r.code);
      else if (font) {
        if (auto t = char_to_unicode(*font, r.shown_code))
          piece = *t;
        else if (font->subtype == "Type3" && unicode_mapping_kind(*font) == 5)
          piece.push_back('?');
      }
      // Only the first code point of a piece is placed for the direction check. A record without
      // text adds nothing here but still counts towards the box.
      if (!piece.empty())
        placed.emplace_back(static_cast<char32_t>(text::utf8_step(piece, 0).cp), user_x_of(g, r.x));
      span.text.append(piece.data(), piece.size());
    }
    const TjCharRecord& first = expanded[from];
    const TjCharRecord& last = expanded[to - 1];
    bool rtl = false;
    for (const PlacedChar& c : placed) rtl = rtl || is_rtl_char(c.first);
    if (to - from > 1 && span.text.size() > 1 && rtl) {
      const RtlOrderVerdict verdict = detect_rtl_visual_order(placed);
      // Render modes 3 and 7 paint no glyphs; the reordering is told so, and also whether the last
      // record lies to the right of the first.
      span.text = reorder_rtl_text(span.text, verdict, user_x_of(g, last.x) > user_x_of(g, first.x),
                                   g.render_mode == 3 || g.render_mode == 7);
    }
    span.bbox = word_box(g, first, last);
    span.font_size = first.font_size;
    span.font_name = g.font_name ? *g.font_name : std::string("Unknown");
    if (font) {
      span.font_weight = font_weight_class(*font) >= 600 ? 700 : 400;
      span.italic = font_is_italic(*font);
    }
    span.fill_color = g.fill_rgb;
    span.char_spacing = g.char_spacing;
    span.word_spacing = g.word_spacing;
    span.horizontal_scaling = g.horizontal_scaling;
    span.vertical = g.vertical;
    span.rotation = m.rotation;
    span.mirrored = m.mirrored;
    // A zero or negative font size gives a ratio of 0 instead of a division.
    span.rise_ratio = g.font_size > 0 ? g.text_rise / g.font_size : 0.0f;
    span.mcid = state.current_mcid;
    span.content_source = state.content_sources.back();
    // The number advances for suppressed spans too, so stored spans can have gaps in their
    // sequence.
    span.sequence = state.span_sequence++;
    span.word_piece = true;
    span.shown_font = font;
    if (!state.text_suppressed()) state.spans.push_back(std::move(span));
  }
  return true;
}

}  // namespace vostrel::pdf
