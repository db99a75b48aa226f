#include "pdf_engine/text_show.h"
#include "pdf_engine/word_split.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "pdf_engine/byte_text.h"
#include "pdf_engine/cid_data.h"
#include "pdf_engine/font_loader.h"
#include "pdf_engine/font_tables.h"
#include "pdf_engine/log.h"
#include "pdf_engine/sfnt.h"
#include "pdf_engine/shown_string.h"
#include "pdf_engine/unicode_chain.h"
#include "text/span_text.h"

namespace vostrel::pdf {
namespace {

constexpr std::string_view kTextTarget = "nurvi_native_pdf::extractors::text";
// Without a font a byte advances half an em (500 glyph units at 0.001).
constexpr float kNoFontGlyphWidth = 0.5f;

// The string's first kMaxShownStringBytes bytes; the text of the rest is
// lost, which only text that would reach the page notes.
std::string_view cut_shown_string(TextExtractionState& state, std::string_view bytes) {
  if (bytes.size() <= kMaxShownStringBytes) return bytes;
  if (!state.text_suppressed()) {
    note_damage_once(state, kNotedShownStringCut,
                     Damage(DamageKind::kLimitReached, DamageSeverity::kLost)
                         .under_limit("max_shown_string_bytes")
                         .because(fmt::format("a shown string of {} bytes read as its first {}", bytes.size(),
                                              kMaxShownStringBytes)));
  }
  return bytes.substr(0, kMaxShownStringBytes);
}

// ---- width table ----

FontBytes program_bytes(const PdfFont& font) {
  if (!font.embedded_program) return {};
  const std::string& b = font.embedded_program->bytes;
  return {reinterpret_cast<const std::uint8_t*>(b.data()), b.size()};
}

// The glyph of a Unicode character through the program's own cmap (a
// Unicode subtable first, then any readable one).
std::optional<std::uint16_t> program_glyph_for(const SfntFont& sfnt, char32_t c) {
  const auto cmap = sfnt.table(sfnt_tag("cmap"));
  if (!cmap) return std::nullopt;
  const auto records = cmap_encoding_records(*cmap);
  auto try_records = [&](bool unicode_only) -> std::optional<std::uint16_t> {
    for (const auto& r : records) {
      const bool unicode = r.platform == 0 || (r.platform == 3 && (r.encoding == 1 || r.encoding == 10));
      if (unicode_only != unicode) continue;
      if (auto sub = readable_cmap_subtable(*cmap, r.offset))
        if (auto g = cmap_lookup(*sub, static_cast<std::uint32_t>(c))) return g;
    }
    return std::nullopt;
  };
  if (auto g = try_records(true)) return g;
  return try_records(false);
}

// Whether the shown widths differ from the font's byte widths: zero /Widths
// entries of a drawn glyph take its program's or standard advance.
bool fills_width_gaps(const PdfFont& font) {
  const bool has_widths = font.widths && font.first_char && !font.widths->empty();
  return has_widths && font.subtype != "Type3" && font.subtype != "Type0" && font.writing_mode != 1;
}

ByteWidthTable compute_width_table(const PdfFont& font) {
  ByteWidthTable table = build_byte_width_table(font);
  if (!fills_width_gaps(font)) return table;

  std::optional<SfntFont> sfnt;
  const FontBytes bytes = program_bytes(font);
  if (bytes.size() >= 12) {
    auto opened = SfntFont::open(bytes);
    if (opened.ok()) sfnt.emplace(std::move(opened).value());
  }
  for (std::size_t i = 0; i < font.widths->size(); ++i) {
    const std::int64_t signed_code = std::int64_t{*font.first_char} + static_cast<std::int64_t>(i);
    if (signed_code < 0 || signed_code >= 256 || (*font.widths)[i] != 0.0f) continue;
    const auto code = static_cast<std::uint32_t>(signed_code);
    const auto t = char_to_unicode(font, code);
    if (!t || t->empty()) continue;
    const text::Utf8Step first = text::utf8_step(*t, 0);
    if (first.cp < 0 || u_charDirection(first.cp) == U_DIR_NON_SPACING_MARK) continue;
    std::optional<float> w;
    if (sfnt) {
      std::optional<std::uint16_t> glyph;
      const auto& own = font_truetype_cmap(font);
      if (own && !own->byte_code_to_glyph.empty()) {
        if (auto it = own->byte_code_to_glyph.find(code); it != own->byte_code_to_glyph.end()) glyph = it->second;
      } else {
        glyph = program_glyph_for(*sfnt, static_cast<char32_t>(first.cp));
      }
      const auto upem = sfnt->units_per_em();
      if (glyph && upem && *upem != 0)
        if (auto advance = sfnt->advance_width(*glyph); advance && *advance > 0)
          w = static_cast<float>(*advance) * 1000.0f / static_cast<float>(*upem);
    } else {
      w = standard14_width(font, code);
    }
    if (w && std::isfinite(*w) && *w > 0) table[code] = *w;
  }
  return table;
}

// ---- advances ----

struct Spacing {
  float th, tfs_prime, tc_prime, tw_prime, tc, tw;
  bool vertical;
};

Spacing spacing_of(const GraphicsState& gs, const PdfFont* font) {
  Spacing s{};
  s.th = gs.horizontal_scaling / 100.0f;
  s.tfs_prime = font != nullptr ? gs.font_size * font->font_matrix_scale : gs.font_size;
  s.tc_prime = gs.char_spacing * s.th;
  s.tw_prime = gs.word_spacing * s.th;
  s.tc = gs.char_spacing;
  s.tw = gs.word_spacing;
  s.vertical = gs.vertical;
  return s;
}

// Word spacing from this share of an em on parts words.
constexpr float kWordSpacingGapEms = 0.2f;

float word_spacing_gap(const GraphicsState& gs, const PdfFont& font) {
  return kWordSpacingGapEms * std::fabs(gs.font_size) * font.em_scale * gs.horizontal_scaling / 100.0f;
}

float horizontal_advance(const Spacing& s, float w, bool single_space) {
  return w * s.tfs_prime * s.th + s.tc_prime + (single_space ? s.tw_prime : 0.0f);
}

float vertical_w1(const PdfFont& font, std::uint32_t cid) {
  if (font.cid_vertical_metrics) {
    if (auto it = font.cid_vertical_metrics->find(static_cast<std::uint16_t>(cid));
        it != font.cid_vertical_metrics->end())
      return it->second.w1y;
  }
  return font.default_vertical_metric.w1y;
}

// One advance per code of a composite font's string.
template <class Fn>
void for_each_composite_advance(const PdfFont& font, const Spacing& s, std::string_view bytes, Fn&& fn) {
  const CodeLayout layout = code_layout(&font);
  CodeCursor cursor{&layout, bytes, 0};
  while (auto c = next_char_code(cursor)) {
    const std::uint32_t cid = code_to_cid(font, c->code);
    const bool space = c->length == 1 && c->code == 32;
    float a;
    if (s.vertical) a = vertical_w1(font, cid) * s.tfs_prime + s.tc + (space ? s.tw : 0.0f);
    else a = horizontal_advance(s, glyph_width(font, cid), space);
    fn(a);
  }
}

void move_text_matrix(GraphicsState& gs, float total) {
  Matrix& tm = gs.text_matrix;
  if (gs.vertical) {
    tm.e += total * tm.c;
    tm.f += total * tm.d;
  } else {
    tm.e += total * tm.a;
    tm.f += total * tm.b;
  }
}

// The characters of a string that reads as UTF-8 with one above U+00FF;
// empty otherwise.
std::vector<std::uint32_t> utf8_repair_chars(const PdfFont& font, std::string_view bytes) {
  if (font.to_unicode || bytes.size() < 2) return {};
  if (std::none_of(bytes.begin(), bytes.end(), [](char b) { return static_cast<unsigned char>(b) >= 0x80; })) return {};
  std::vector<std::uint32_t> chars;
  bool above_latin1 = false;
  for (std::size_t i = 0; i < bytes.size();) {
    const text::Utf8Step step = text::utf8_step(bytes, i);
    if (step.cp < 0) return {};
    chars.push_back(static_cast<std::uint32_t>(step.cp));
    above_latin1 = above_latin1 || step.cp > 0xFF;
    i += step.len;
  }
  return above_latin1 ? chars : std::vector<std::uint32_t>{};
}

// The characters of a simple font's string in a legacy two-byte set (see
// simple_font_legacy_charset), each with the number of bytes it takes: a
// lead byte and its trail make one character, a byte below 0x80 is itself.
// Empty when the font is in no such set or a pair does not decode, so the
// string reads byte by byte as before.
struct LegacyUnit {
  std::string text;
  std::uint8_t bytes;
};
std::vector<LegacyUnit> legacy_units(const PdfFont& font, std::string_view bytes) {
  if (std::none_of(bytes.begin(), bytes.end(), [](char b) { return static_cast<unsigned char>(b) >= 0x80; }))
    return {};
  const auto set = simple_font_legacy_charset(font);
  if (!set) return {};
  const ByteUnicodeTable& direct = byte_unicode_table(font);
  std::vector<LegacyUnit> units;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      std::string one;
      if (direct[b] != 0) text::append_utf8(one, direct[b]);
      units.push_back({std::move(one), 1});
      ++i;
      continue;
    }
    if (i + 1 >= bytes.size()) return {};
    const std::uint8_t two[2] = {b, static_cast<std::uint8_t>(bytes[i + 1])};
    auto t = decode_legacy(*set, two);
    if (!t) return {};
    units.push_back({std::move(*t), 2});
    i += 2;
  }
  return units;
}

// Keeps run.glyph_chars in step with the advances of the composite string
// just shown. Counts are taken only when the string gave more characters than
// codes and holds right-to-left text: a right-to-left word mapped from one
// glyph is in logical order already, which the order verdict must know.
void note_glyph_chars(TjSpanBuffer& run, const FontHandle& handle, const PdfFont& font, std::string_view bytes,
                      std::size_t text_before, std::size_t advances_before) {
  const std::string_view added = std::string_view(run.text).substr(text_before);
  const std::size_t codes = run.advances.size() - advances_before;
  const std::size_t chars = span_text::char_count(added);
  const bool in_step = run.glyph_chars.size() == advances_before;
  if (chars == codes) {
    if (!run.glyph_chars.empty() && in_step) run.glyph_chars.insert(run.glyph_chars.end(), codes, 1);
    return;
  }
  bool rtl = false;
  for (std::size_t i = 0; i < added.size() && !rtl;) {
    std::size_t len = 0;
    rtl = is_rtl_char(span_text::char_at(added, i, &len));
    i += len;
  }
  if (!rtl) return;
  if (run.glyph_chars.empty()) {
    // Earlier glyphs count one character each only when text and advances agree.
    if (span_text::char_count(std::string_view(run.text).substr(0, text_before)) != advances_before) return;
    run.glyph_chars.assign(advances_before, 1);
  } else if (!in_step) {
    return;
  }
  const CodeLayout layout = code_layout(&font);
  CodeCursor cursor{&layout, bytes, 0};
  std::vector<std::uint32_t> counts;
  std::size_t sum = 0;
  for (std::size_t start = 0; next_char_code(cursor); start = cursor.pos) {
    std::string one;
    decode_shown_string(one, handle, bytes.substr(start, cursor.pos - start));
    counts.push_back(static_cast<std::uint32_t>(span_text::char_count(one)));
    sum += counts.back();
  }
  if (counts.size() != codes || sum != chars) {
    run.glyph_chars.clear();
    return;
  }
  run.glyph_chars.insert(run.glyph_chars.end(), counts.begin(), counts.end());
}

// One code's advance shared by the `n` characters it gives (none for none).
void share_advance(std::vector<float>& advances, std::size_t n, float a) {
  if (n == 1) advances.push_back(a);
  else if (n > 1) advances.insert(advances.end(), n, a / static_cast<float>(n));
}

// Room for `more` elements, growing as push_back would: a run gathers the
// strings of a whole TJ array, so an exact reserve per string would copy it
// again each time.
template <class C>
void reserve_more(C& c, std::size_t more) {
  const std::size_t need = c.size() + more;
  if (need > c.capacity()) c.reserve(std::max(need, 2 * c.capacity()));
}

// Shows a string into `run` as show_text_into_buffer does, with `widths`
// for a simple font. Returns the total advance; the caller widens the run
// and moves the matrix.
float show_into_run(TextExtractionState& state, TjSpanBuffer& run, std::string_view all_bytes,
                    const ByteWidthTable* widths, bool trace_repair) {
  const std::string_view bytes = cut_shown_string(state, all_bytes);
  const PdfFont* font = state.current_font.get();
  const Spacing s = spacing_of(state.top(), font);
  float total = 0;
  if (font == nullptr) {
    if (!bytes.empty()) note_unmapped_text(state);
    decode_shown_string(run.text, state.current_font, bytes);
    reserve_more(run.advances, bytes.size());
    for (char b : bytes) {
      const float a = horizontal_advance(s, kNoFontGlyphWidth, b == ' ');
      run.advances.push_back(a);
      total += a;
    }
    return total;
  }
  if (font->is_type0()) {
    const std::size_t text_before = run.text.size(), advances_before = run.advances.size();
    decode_shown_string(run.text, state.current_font, bytes);
    for_each_composite_advance(*font, s, bytes, [&](float a) {
      run.advances.push_back(a);
      total += a;
    });
    note_glyph_chars(run, state.current_font, *font, bytes, text_before, advances_before);
    return total;
  }
  const ByteWidthTable& table = widths != nullptr ? *widths : byte_width_table(*font);
  if (auto units = legacy_units(*font, bytes); !units.empty()) {
    std::size_t at = 0;
    for (LegacyUnit& u : units) {
      float a = 0;
      for (std::size_t k = 0; k < u.bytes; ++k, ++at) {
        const auto b = static_cast<unsigned char>(bytes[at]);
        a += horizontal_advance(s, table[b], b == 32 && u.bytes == 1);
      }
      total += a;
      const std::size_t before = run.text.size();
      append_text_filtered(run.text, u.text);
      const std::size_t n = span_text::char_count(std::string_view(run.text).substr(before));
      share_advance(run.advances, n, a);
    }
    return total;
  }
  if (auto chars = utf8_repair_chars(*font, bytes); !chars.empty()) {
    for (char b : bytes) total += horizontal_advance(s, table[static_cast<unsigned char>(b)], b == ' ');
    const float each = total / static_cast<float>(chars.size());
    for (std::uint32_t c : chars) {
      text::append_utf8(run.text, c);
      run.advances.push_back(each);
    }
    if (trace_repair)
      NURVI_PDF_LOG(LogLevel::kTrace, kTextTarget,
                    fmt::format("UTF-8 mojibake repair: decoded {} Latin-1 bytes as {} chars via UTF-8 in font '{}'",
                                bytes.size(), chars.size(), font->base_font));
    return total;
  }
  const ByteUnicodeTable& direct = byte_unicode_table(*font);
  const bool question_mark = font->subtype == "Type3" && unicode_mapping_kind(*font) == 5;
  reserve_more(run.text, bytes.size());
  reserve_more(run.advances, bytes.size());
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    const std::size_t before = run.text.size();
    // Characters appended: one for a directly mapped scalar value (a
    // surrogate's bytes would read back as several), else counted.
    std::size_t n = 1;
    if (direct[b] != 0 && direct[b] < 0x80) {
      run.text.push_back(static_cast<char>(direct[b]));
    } else if (direct[b] != 0) {
      text::append_utf8(run.text, direct[b]);
      if ((direct[b] >= 0xD800 && direct[b] <= 0xDFFF) || direct[b] > 0x10FFFF)
        n = span_text::char_count(std::string_view(run.text).substr(before));
    } else {
      std::string t;
      if (auto mapped = char_to_unicode(*font, b)) t = std::move(*mapped);
      else if (b < 0x20 && table[b] == 0.0f) t.clear();  // a control code that draws nothing is no text
      else t = question_mark ? std::string("?") : codepoint_to_string(b);
      if (!t.empty() && t != "\xEF\xBF\xBD") append_text_filtered(run.text, t);
      n = span_text::char_count(std::string_view(run.text).substr(before));
    }
    const float a = horizontal_advance(s, table[b], b == 32);
    total += a;
    // One advance per character appended (not per UTF-8 byte): readers pair
    // advances with characters.
    // Word spacing moves the pen after code 32 whatever glyph it draws: where
    // that is no space, the gap is one all the same.
    const bool spaced = b == 32 && n > 0 && s.tw_prime > word_spacing_gap(state.top(), *font) &&
                        !text_ends_with_white_space(run.text);
    const float own = spaced ? a - s.tw_prime : a;
    share_advance(run.advances, n, own);
    if (spaced) {
      run.text += ' ';
      run.advances.push_back(s.tw_prime);
    }
  }
  return total;
}

}  // namespace

bool text_ends_with_white_space(std::string_view s) {
  if (s.empty()) return false;
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return text::unicode_ws_len(s, i) == s.size() - i;
}

namespace {

// Runs of characters in one font share one copy of its name.
const SharedName& char_font_name(TextExtractionState& state, std::string_view name) {
  if (state.last_char_font.view() != name) state.last_char_font = SharedName(name);
  return state.last_char_font;
}

}  // namespace

namespace {

void push_tj_space_span(TextExtractionState& state) {
  const GraphicsState& gs = state.top();
  const FontHandle font = font_named(state, state.graphics_stack.current().font_name);
  const CombinedMatrix m = combine_text_matrix(gs, font.get());
  const float th = gs.horizontal_scaling / 100.0f;
  const float e = m.effective_font_size;
  const float a = 0.25f * gs.font_size * (font ? font->em_scale : 1.0f) + gs.word_spacing;
  const float width = gs.vertical ? e : a * th;
  const float height = gs.vertical ? std::fabs(a) : e;
  NURVI_PDF_LOG(LogLevel::kTrace, kTextTarget,
                fmt::format("Inserting space span from TJ offset (offset_semantic=true) at position ({:.2f}, {:.2f})",
                            m.origin[0], m.origin[1]));
  TextSpan span;
  span.text = " ";
  span.font_name = gs.font_name ? *gs.font_name : std::string("Unknown");
  span.advances = {width};
  span.bbox = Rect{m.origin[0], m.origin[1], width, height};
  span.font_size = e;
  span.italic = font ? font_is_italic(*font) : false;
  span.shown_font = font;
  span.fill_color = gs.fill_rgb;
  span.char_spacing = gs.char_spacing;
  span.word_spacing = gs.word_spacing;
  span.horizontal_scaling = gs.horizontal_scaling;
  span.rotation = m.rotation;
  span.mirrored = m.mirrored;
  span.rise_ratio = gs.font_size > 0 ? gs.text_rise / gs.font_size : 0.0f;
  span.vertical = gs.vertical;
  span.offset_semantic = true;
  span.mcid = state.current_mcid;
  span.content_source = state.content_sources.back();
  span.artifact_kind = state.marked_content.innermost_artifact_kind();
  span.sequence = state.span_sequence++;
  NURVI_PDF_LOG(LogLevel::kTrace, kTextTarget, "PUSH space span with offset_semantic=true");
  if (!state.text_suppressed()) state.spans.push_back(std::move(span));
}

void move_by_adjustment(GraphicsState& gs, float n) {
  float k = -n / 1000.0f * gs.font_size;
  if (!gs.vertical) k *= gs.horizontal_scaling / 100.0f;
  move_text_matrix(gs, k);
}

// A TJ number in the sense of horizontal writing, where a negative one opens
// a gap and a large positive one moves back over the text. Down a vertical
// column the sense is reversed: a positive number moves the next glyph
// further down, a negative one pulls it up.
float gap_sense(const GraphicsState& gs, float n) { return gs.vertical ? -n : n; }

// A move on by a tenth of an em after a list number's or sentence's closing
// mark parts words ("10." from its item): kerning after such a mark is a
// few hundredths.
constexpr float kPunctuationGap = -100.0f;  // thousandths of an em

bool punctuation_gap(std::string_view run_text, float sense) {
  if (sense > kPunctuationGap || run_text.empty()) return false;
  const char last = run_text.back();
  return last == '.' || last == ':' || last == ';' || last == ')';
}

bool next_is_nonzero_number(const std::vector<TextArrayElement>& elements, std::size_t i) {
  if (i + 1 >= elements.size()) return false;
  const TextArrayElement& next = elements[i + 1];
  return next.kind == TextArrayElement::Kind::kAdjustment && !(next.adjustment == 0.0f);
}

}  // namespace

void set_current_font(TextExtractionState& state, FontHandle font) {
  if (!font || font->is_type0()) {
    state.current_font_widths.reset();
  } else {
    auto it = state.width_tables.find(font.get());
    if (it == state.width_tables.end()) {
      // Otherwise the font's own table, built once for every content stream
      // that shows it (each form widget's appearance has a state of its own).
      auto table = fills_width_gaps(*font) ? std::make_shared<const ByteWidthTable>(compute_width_table(*font))
                                           : std::shared_ptr<const ByteWidthTable>(font, &byte_width_table(*font));
      it = state.width_tables.emplace(font.get(), std::make_pair(font, std::move(table))).first;
    }
    state.current_font_widths = it->second.second;
  }
  state.current_font = std::move(font);
}

float space_units(const PdfFont& font) {
  if (font.is_type0()) {
    if (std::holds_alternative<IdentityEncoding>(font.encoding)) return 250.0f;
    if (font.cid_widths) {
      if (auto it = font.cid_widths->find(32); it != font.cid_widths->end() && it->second >= 50.0f) return it->second;
    }
    return 250.0f;
  }
  const float w = glyph_width(font, 32);
  return w >= 50.0f ? w : 250.0f;
}

PdfStatus show_text_into_buffer(TextExtractionState& state, std::string_view bytes) {
  if (!state.text_suppressed() && !charge_shown_text(state, bytes.size())) return {};
  if (!state.tj_span_buffer) begin_text_object(state);
  TjSpanBuffer& run = *state.tj_span_buffer;
  const float total = show_into_run(state, run, bytes, state.current_font_widths.get(), false);
  run.width += total;
  move_text_matrix(state.top(), total);
  return {};
}

float advance_text_position(TextExtractionState& state, std::string_view bytes, bool use_current_width_table) {
  const PdfFont* font = state.current_font.get();
  const Spacing s = spacing_of(state.top(), font);
  float total = 0;
  if (font == nullptr) {
    for (char b : bytes) total += horizontal_advance(s, kNoFontGlyphWidth, b == ' ');
  } else if (font->is_type0()) {
    for_each_composite_advance(*font, s, bytes, [&](float a) { total += a; });
  } else {
    const ByteWidthTable& table = use_current_width_table && state.current_font_widths ? *state.current_font_widths
                                                                                         : byte_width_table(*font);
    for (char b : bytes) total += horizontal_advance(s, table[static_cast<unsigned char>(b)], b == ' ');
  }
  move_text_matrix(state.top(), total);
  return total;
}

float compute_tj_threshold(TextExtractionState& state) {
  if (!state.config.adaptive_tj_threshold) return state.config.tj_threshold;
  const FontHandle font = font_named(state, state.graphics_stack.current().font_name);
  const float space = font ? space_units(*font) : 250.0f;
  float cv = 0;
  bool justified = false;
  if (state.tj_count > 0) {
    const double count = static_cast<double>(state.tj_count);
    const double mean = state.tj_sum / count;
    const double variance = std::max(state.tj_sum_squares / count - mean * mean, 0.0);
    const double std_dev = std::sqrt(variance);
    cv = static_cast<float>(std::fabs(mean) > 0.001 ? std_dev / std::fabs(mean) : 0.0);
    justified = cv > 0.5f;
    NURVI_PDF_LOG(LogLevel::kTrace, kTextTarget,
                  fmt::format("TJ distribution analysis: mean={:.2f}, std_dev={:.2f}, cv={:.2f}, justified={}", mean,
                              std_dev, cv, justified));
  }
  const float margin = state.config.margin_ratio * (justified ? 3.0f : 1.0f);
  // In the numbers' own unit (thousandths of text space): a gap must exceed
  // half a space plus the margin's share of one.
  const float threshold = -space * (0.5f + margin);
  NURVI_PDF_LOG(LogLevel::kTrace, kTextTarget,
                fmt::format("TJ threshold: {} (justified={}, cv={:.2f}, margin_ratio={:.3f}, ISO 32000-1 §9.4.4)",
                            threshold, justified, cv, margin));
  return threshold;
}

// TJ numbers above this (thousandths of text space) move back over text
// already shown rather than kern.
constexpr float kMaxKerningBack = 1000.0f;

// The least share of its advance a kerned glyph keeps; a move back by more
// leaves the glyph to a span of its own.
constexpr float kLeastKernedShare = 0.05f;

// Records a TJ number for the adaptive threshold (at most
// kMaxTjAdjustments of them).
void record_tj_adjustment(TextExtractionState& state, float n) {
  if (state.tj_adjustments.size() >= TextExtractionState::kMaxTjAdjustments) return;
  state.tj_sum += n;
  state.tj_sum_squares += static_cast<double>(n) * static_cast<double>(n);
  state.tj_adjustments.push_back(n);
  ++state.tj_count;
}

PdfStatus process_tj_operator(TextExtractionState& state, const std::vector<TextArrayElement>& elements) {
  NURVI_PDF_TRY(flush_tj_span_buffer(state));
  // The split pass works on this array's own records; when it emits word
  // spans the array is not shown again, but the pen still moves over it.
  std::uint64_t shown = 0;
  for (const TextArrayElement& el : elements) shown += el.text.size();
  // When the whole array does not fit, the shown part goes the plain way,
  // which charges string by string.
  if (state.word_split && shown <= shown_text_room(state) &&
      split_tj_into_word_spans(state, tj_char_records(state, elements))) {
    if (!state.text_suppressed()) (void)charge_shown_text(state, shown);
    for (std::size_t i = 0; i < elements.size(); ++i) {
      const TextArrayElement& el = elements[i];
      if (el.kind == TextArrayElement::Kind::kAdjustment) {
        record_tj_adjustment(state, el.adjustment);
        move_by_adjustment(state.top(), el.adjustment);
      } else {
        (void)advance_text_position(state, el.text, !next_is_nonzero_number(elements, i));
      }
    }
    return {};
  }
  return show_text_array(state, elements);
}

PdfStatus show_text_array(TextExtractionState& state, const std::vector<TextArrayElement>& elements) {
  TjSpanBuffer run = new_tj_span_buffer(state.top(), state.current_mcid, state.current_font);
  // The numbers since the run's last glyph: the pen has moved by them, the
  // glyph's box has not.
  float kerning = 0;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const TextArrayElement& el = elements[i];
    if (el.kind == TextArrayElement::Kind::kAdjustment) {
      const float n = el.adjustment;
      record_tj_adjustment(state, n);
      const float t = compute_tj_threshold(state);
      const float sense = gap_sense(state.top(), n);
      if (t > sense || punctuation_gap(run.text, sense)) {
        const bool ended_white = text_ends_with_white_space(run.text);
        emit_tj_span_buffer(state, std::move(run));
        bool space;
        if (i + 1 >= elements.size() || elements[i + 1].kind == TextArrayElement::Kind::kAdjustment ||
            elements[i + 1].text.empty()) {
          space = !ended_white;
        } else {
          const char first = elements[i + 1].text[0];
          space = first != ' ' && first != '\t' && first != '\n' && first != '\r' && !ended_white;
        }
        if (space) push_tj_space_span(state);
        move_by_adjustment(state.top(), n);
        run = new_tj_span_buffer(state.top(), state.current_mcid, state.current_font);
      } else if (sense > kMaxKerningBack || run.text.empty()) {
        // A move back by more than an em overprints (outlines, fill and
        // stroke copies): the text after it is a span of its own. A run
        // with no text yet starts where the move ends.
        emit_tj_span_buffer(state, std::move(run));
        move_by_adjustment(state.top(), n);
        run = new_tj_span_buffer(state.top(), state.current_mcid, state.current_font);
      } else {
        move_by_adjustment(state.top(), n);
        const GraphicsState& gs = state.top();
        float k = -n / 1000.0f * gs.font_size;
        if (!gs.vertical) k *= gs.horizontal_scaling / 100.0f;
        kerning += k;
      }
      continue;
    }
    if (!state.text_suppressed() && !charge_shown_text(state, el.text.size())) break;
    if (el.text.empty()) continue;  // shows no glyph: the kerning waits for one
    if (kerning != 0.0f && !run.advances.empty()) {
      // Kerning reaches a glyph's box only when a glyph follows in the run, as
      // its positions are cumulative advances. A move back to the glyph's
      // start (within rounding) or before it is no kerning: the text after it
      // is a span of its own, and the glyph keeps its box.
      const float own = run.advances.back();
      if (own != 0.0f && (own + kerning) / own < kLeastKernedShare) {
        // Spaces the move takes back take no room: the glyphs after them
        // are drawn over them. Kept as a span of their own they would read
        // where the run stood in the content, not where it ends.
        if (run.text.empty() || !span_text::blank(run.text) || run.width + kerning > kLeastKernedShare * run.width)
          emit_tj_span_buffer(state, std::move(run));
        run = new_tj_span_buffer(state.top(), state.current_mcid, state.current_font);
      } else {
        run.advances.back() += kerning;
        run.width += kerning;
      }
    }
    kerning = 0;
    const ByteWidthTable* widths = next_is_nonzero_number(elements, i) ? nullptr : state.current_font_widths.get();
    const float total = show_into_run(state, run, el.text, widths, true);
    run.width += total;
    move_text_matrix(state.top(), total);
  }
  emit_tj_span_buffer(state, std::move(run));
  return {};
}

}  // namespace vostrel::pdf

namespace vostrel::pdf {
namespace {

bool is_dropped_char_control(std::uint32_t c) {
  return c == 0 || (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || (c >= 0x7F && c <= 0x9F);
}

// Characters kept per code: a longer text stands for one glyph badly.
constexpr std::size_t kMaxCharsPerCode = 8;

}  // namespace

void show_text_chars(TextExtractionState& state, std::string_view all_bytes, bool use_current_width_table) {
  if (!state.text_suppressed() && !charge_shown_text(state, all_bytes.size())) return;
  if (all_bytes.size() > kMaxShownStringBytes) {
    NURVI_PDF_LOG(LogLevel::kWarn, kTextTarget,
                  fmt::format("String exceeds PDF spec limit: {} bytes (max 32,767), truncating", all_bytes.size()));
  }
  const std::string_view bytes = cut_shown_string(state, all_bytes);
  const PdfFont* font = state.current_font.get();
  const float tfs = state.top().font_size;
  const float th = state.top().horizontal_scaling / 100.0f;
  const float tc = state.top().char_spacing, tw = state.top().word_spacing;
  const bool vertical = state.top().vertical;
  const float h = (font != nullptr ? font->font_matrix_scale : 0.001f) * tfs;
  const ByteWidthTable* table = nullptr;
  if (font != nullptr && !font->is_type0())
    table = use_current_width_table && state.current_font_widths ? state.current_font_widths.get()
                                                                 : &byte_width_table(*font);
  std::uint16_t weight = 400;
  bool italic = false;
  if (font != nullptr) {
    weight = font_weight_class(*font) >= 600 ? 700 : 400;
    italic = font_is_italic(*font);
  }
  const bool question_mark = font != nullptr && font->subtype == "Type3" && unicode_mapping_kind(*font) == 5;
  const CodeLayout layout = code_layout(font);
  CodeCursor cursor{&layout, bytes, 0};
  while (auto code = next_char_code(cursor)) {
    GraphicsState& gs = state.top();
    std::string t;
    if (font == nullptr) {
      t = code->code >= 128 ? std::string("?") : codepoint_to_string(code->code);
    } else if (auto mapped = char_to_unicode(*font, code->code)) {
      t = std::move(*mapped);
    } else {
      t = question_mark ? std::string("?") : codepoint_to_string(code->code);
    }
    float w = 500;
    std::uint32_t key = code->code;
    if (font != nullptr && font->is_type0()) key = code_to_cid(*font, code->code);
    if (table != nullptr) w = (*table)[code->code & 0xFF];
    else if (font != nullptr) w = glyph_width(*font, key);
    const bool space = code->code == 32 && code->length == 1;
    const float glyph = w * h * th;
    float full;
    if (vertical) {
      const float w1 = font != nullptr ? vertical_w1(*font, key) : -1000.0f;
      full = h * w1 + tc + (space ? tw : 0.0f);
    } else {
      full = glyph + tc * th + (space ? tw * th : 0.0f);
    }
    const CombinedMatrix m = combine_text_matrix(gs, font);
    const float rotation = m.baseline_angle;
    // Held in place: this runs once per shown glyph.
    std::array<std::uint32_t, kMaxCharsPerCode> chars{};
    std::size_t count = 0;
    std::size_t total = 0;
    for (std::size_t i = 0; i < t.size(); ++total) {
      const text::Utf8Step step = text::utf8_step(t, i);
      if (count < chars.size()) chars[count++] = step.cp < 0 ? 0xFFFDu : static_cast<std::uint32_t>(step.cp);
      i += step.len;
    }
    if (total > kMaxCharsPerCode) count = 1;
    const float e = m.effective_font_size;
    if (count != 0) {
      const auto n = static_cast<float>(count);
      const float a = glyph * std::fabs(m.p) / n, pa = full * std::fabs(m.p) / n;
      for (std::size_t i = 0; i < count; ++i) {
        if (is_dropped_char_control(chars[i]) || state.text_suppressed()) continue;
        TextChar c;
        c.character = static_cast<char32_t>(chars[i]);
        const float fi = static_cast<float>(i);
        c.origin = {m.origin[0] + fi * a, m.origin[1]};
        c.bbox = Rect{a < 0 ? c.origin[0] + a : c.origin[0], e < 0 ? m.origin[1] + e : m.origin[1], std::fabs(a),
                      std::fabs(e)};
        c.font_name = char_font_name(state, font != nullptr ? std::string_view(font->base_font) : std::string_view());
        c.font_size = e;
        c.font_weight = weight;
        c.italic = italic;
        c.fill_color = gs.fill_rgb;
        c.mcid = state.current_mcid;
        c.rotation = rotation;
        c.advance = a;
        c.pen_advance = pa;
        c.ascent = (font != nullptr ? font->ascent : 0.95f) * e;
        c.descent = (font != nullptr ? font->descent : -0.35f) * e;
        c.glyph_part = static_cast<std::uint8_t>(i);
        state.chars.push_back(std::move(c));
      }
    }
    move_text_matrix(gs, full);
  }
}

void show_text_array_chars(TextExtractionState& state, const std::vector<TextArrayElement>& elements) {
  for (std::size_t i = 0; i < elements.size() && !state.page_text_full; ++i) {
    const TextArrayElement& el = elements[i];
    if (el.kind == TextArrayElement::Kind::kText) {
      show_text_chars(state, el.text, !next_is_nonzero_number(elements, i));
      continue;
    }
    const float n = el.adjustment;
    GraphicsState& gs = state.top();
    const float tx = -n / 1000.0f * gs.font_size * gs.horizontal_scaling / 100.0f;
    if (gap_sense(gs, n) < compute_tj_threshold(state) && !state.text_suppressed()) {
      const FontHandle font = font_named(state, state.graphics_stack.current().font_name);
      const CombinedMatrix m = combine_text_matrix(gs, font.get());
      TextChar c;
      c.character = U' ';
      c.origin = m.origin;
      c.bbox = Rect{m.origin[0], m.effective_font_size < 0 ? m.origin[1] + m.effective_font_size : m.origin[1],
                    std::fabs(tx), std::fabs(m.effective_font_size)};
      c.font_name = char_font_name(state, gs.font_name ? std::string_view(*gs.font_name) : std::string_view());
      c.font_size = m.effective_font_size;
      c.font_weight = font && font_weight_class(*font) >= 600 ? 700 : 400;
      c.italic = font ? font_is_italic(*font) : false;
      c.fill_color = gs.fill_rgb;
      c.mcid = state.current_mcid;
      c.rotation = m.baseline_angle;
      c.advance = std::fabs(tx);
      c.pen_advance = std::fabs(tx);
      c.ascent = (font ? font->ascent : 0.95f) * m.effective_font_size;
      c.descent = (font ? font->descent : -0.35f) * m.effective_font_size;
      state.chars.push_back(std::move(c));
    }
    if (gs.vertical) move_text_matrix(gs, -n / 1000.0f * gs.font_size);
    else move_text_matrix(gs, tx);
  }
}

}  // namespace vostrel::pdf
