/*
 * Paints text shown in an embedded font: each code becomes a glyph id, the glyph's outline is
 * filled, and the pen moves on by the widths the PDF gives. The parsed program is kept in the
 * renderer for later runs, read from a rebuilt copy when its hmtx table is missing. The kind of
 * program and the maps the font carries decide how a code finds its glyph. Codes that paint
 * nothing still move the pen and, unless they are white space, are tallied for a report after the
 * run. A separate painter fills plain boxes in place of glyphs.
 */
#include <unicode/uchar.h>

#include <cmath>
#include <cstdio>
#include <variant>

#include "font_instance.h"
#include "pdf_engine/cid_data.h"
#include "pdf_engine/font_tables.h"
#include "pdf_engine/guarded_draw.h"
#include "pdf_engine/log.h"
#include "pdf_engine/sfnt.h"
#include "pdf_engine/shown_string.h"
#include "pdf_engine/sync.h"
#include "pdf_engine/text_painting.h"
#include "pdf_engine/unicode_chain.h"
#include "text_run_internal.h"

namespace vostrel::pdf {

using rendering_detail::FontInstance;

namespace {

constexpr std::string_view kFontsTarget = "nurvi_native_pdf::fonts";

// The caller must have checked that at + 1 lies inside d. Bytes 01 02 give 0x0102.
std::uint16_t be16(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>((d[at] << 8) | d[at + 1]);
}

// The program's readable (1,0) subtables, found once per run; they borrow
// the program's bytes.
std::vector<CmapSubtable> mac_roman_subtables(std::span<const std::uint8_t> program) {
  std::vector<CmapSubtable> out;
  auto sfnt = SfntFont::open(program);
  // A program that is not an sfnt gives an empty list, so the lookups simply move on to their next
  // source.
  if (!sfnt.ok()) return out;
  auto cmap = sfnt->table(sfnt_tag("cmap"));
  if (!cmap) return out;
  for (const CmapEncodingRecord& r : cmap_encoding_records(*cmap)) {
    // Platform 1 with encoding 0 is Macintosh Roman, which is keyed by single bytes, so a simple
    // font's code can be looked up as it stands.
    if (r.platform != 1 || r.encoding != 0) continue;
    if (auto sub = readable_cmap_subtable(*cmap, r.offset)) out.push_back(*sub);
  }
  return out;
}

// Subtables are asked in cmap order and the first that knows the code wins.
std::optional<std::uint16_t> mac_roman_glyph(const std::vector<CmapSubtable>& subtables, std::uint8_t code) {
  for (const CmapSubtable& sub : subtables)
    if (auto g = cmap_lookup(sub, code)) return g;
  return std::nullopt;
}

// Decodes the first UTF-8 character: E2 82 AC gives 0x20AC. Missing or empty text gives 0, which
// callers take as no character; a sequence cut short or an unfit lead byte gives 0xFFFD.
std::uint32_t first_char_of(const std::optional<std::string>& text) {
  if (!text || text->empty()) return 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text->data());
  const std::size_t n = text->size();
  if (s[0] < 0x80) return s[0];
  if ((s[0] & 0xE0) == 0xC0 && n >= 2) return ((s[0] & 0x1Fu) << 6) | (s[1] & 0x3Fu);
  if ((s[0] & 0xF0) == 0xE0 && n >= 3) return ((s[0] & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
  if ((s[0] & 0xF8) == 0xF0 && n >= 4)
    return ((s[0] & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu);
  return 0xFFFD;
}

// A Type 1 program's glyph of a one-byte code: the /Differences name, then
// the program's own encoding when the font takes it (no /Encoding, or one
// built from it), else the character's glyph; 0 when none has it.
std::uint16_t type1_glyph(const FontInstance& inst, const PdfFont& font, std::uint8_t code) {
  // A name the program does not have falls through to the encoding instead of ending the search.
  if (auto d = font.differences.find(code); d != font.differences.end())
    if (auto g = inst.glyph_named(d->second)) return *g;
  const std::string* named = standard_encoding_name(font.encoding);
  const bool builtin_first = std::holds_alternative<CustomEncoding>(font.encoding) ||
                             (named != nullptr && *named == "SymbolicBuiltIn");
  auto by_text = [&]() -> std::optional<std::uint16_t> {
    const std::uint32_t ch = first_char_of(char_to_unicode(font, code));
    return ch != 0 ? inst.map_char(ch) : std::nullopt;
  };
  // Both routes get a turn and builtin_first only sets the order. They read different maps: the
  // built-in route uses the program's Adobe map, the text route the map selected at load.
  std::optional<std::uint16_t> g = builtin_first ? inst.builtin_code_glyph(code) : by_text();
  if (!g) g = builtin_first ? by_text() : inst.builtin_code_glyph(code);
  return g.value_or(0);
}

// A simple TrueType font's glyph of a code through its encoding (the
// /Differences name, else the named encoding) and the program's Unicode
// cmap or glyph names; a ToUnicode map says what the text means, not
// which glyph the code draws.
std::optional<std::uint16_t> encoded_truetype_glyph(const FontInstance& inst, const PdfFont& font,
                                                    std::uint8_t code) {
  if (auto d = font.differences.find(code); d != font.differences.end()) {
    // The name goes through Unicode and the cmap first; the program's own glyph names serve names
    // without a Unicode value or characters the cmap lacks.
    if (auto cp = glyph_name_to_unicode(d->second))
      if (auto g = inst.map_char(*cp)) return g;
    // A code with a /Differences entry ends here even without a glyph: the named encoding would
    // describe the character that the entry replaced.
    return inst.glyph_named(d->second);
  }
  const std::string* named = standard_encoding_name(font.encoding);
  if (named == nullptr) return std::nullopt;
  if (auto cp = named_encoding_to_unicode(*named, code)) return inst.map_char(*cp);
  return std::nullopt;
}

// One table directory record with its own copy of the data, so that hhea can be changed while the
// borrowed program stays as it was.
struct TableCopy {
  std::uint32_t tag, checksum;
  std::vector<std::uint8_t> bytes;
};

}  // namespace

// Zero, which stands for a code without text, is not white space, so such a code is reported when
// it paints nothing.
bool is_white_space(std::uint32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0; }

// Returns bytes the caller owns either way, a plain copy when nothing was repaired. load_program()
// calls repaired_program() directly and so avoids that copy.
std::vector<std::uint8_t> repair_missing_metrics(std::span<const std::uint8_t> program) {
  auto repaired = rendering_detail::repaired_program(program);
  return repaired ? std::move(*repaired) : std::vector<std::uint8_t>(program.begin(), program.end());
}

namespace rendering_detail {

// Adds an hmtx table that gives every glyph half an em, makes hhea agree with it and reassembles
// the file. Any table that is missing, short or out of range gives none, and the caller goes on
// with the original bytes. The invented advances do not space the text, since paint_glyph_run()
// takes its widths from the PDF font.
std::optional<std::vector<std::uint8_t>> repaired_program(std::span<const std::uint8_t> program) {
  const std::nullopt_t unchanged = std::nullopt;
  auto sfnt = SfntFont::open(program);
  if (!sfnt.ok()) return unchanged;
  // FreeType refuses glyf fonts without hmtx instead of loading them
  // without outlines, so the repair is decided from the directory.
  const bool glyf = sfnt->table(sfnt_tag("glyf")) && sfnt->table(sfnt_tag("loca"));
  if (!glyf || sfnt->table(sfnt_tag("hmtx"))) return unchanged;
  if (program.size() < 12) return unchanged;
  const std::uint32_t version = sfnt->version();
  if (version != kSfntVersionTrueType && version != kSfntVersionOtto) return unchanged;
  const std::uint16_t count = be16(program, 4);
  // A 12-byte header and 16 bytes a record: 10 tables need 172 bytes. The reads in the loop below
  // rely on this check.
  if (12 + std::size_t{count} * 16 > program.size()) return unchanged;
  std::vector<TableCopy> tables;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t r = 12 + i * 16;
    auto be32 = [&](std::size_t at) {
      return (std::uint32_t{program[at]} << 24) | (std::uint32_t{program[at + 1]} << 16) |
             (std::uint32_t{program[at + 2]} << 8) | program[at + 3];
    };
    const std::uint32_t off = be32(r + 8), len = be32(r + 12);
    // Compared by subtraction because off + len could wrap in 32 bits: 16 + 0xFFFFFFF8 would come
    // out as 8. The first test keeps the subtraction from going below zero.
    if (off > program.size() || len > program.size() - off) return unchanged;
    tables.push_back({be32(r), be32(r + 4), {program.begin() + off, program.begin() + off + len}});
  }
  auto find = [&](const char(&tag)[5]) -> TableCopy* {
    for (auto& t : tables)
      if (t.tag == sfnt_tag(tag)) return &t;
    return nullptr;
  };
  TableCopy* maxp = find("maxp");
  TableCopy* head = find("head");
  if (!maxp || maxp->bytes.size() < 6 || !head || head->bytes.size() < 20) return unchanged;
  // The glyph count is at offset 4 of maxp and the units per em at offset 18 of head, hence the
  // sizes tested above.
  const std::uint16_t glyphs = be16(maxp->bytes, 4), upem = be16(head->bytes, 18);
  if (glyphs == 0 || upem == 0) return unchanged;
  TableCopy* hhea = find("hhea");
  if (!hhea || hhea->bytes.size() < 36) return unchanged;
  // A record is a two-byte advance and a two-byte left side bearing, which stays 0. For 2048 units
  // per em the advance is 1024, bytes 04 00.
  std::vector<std::uint8_t> hmtx(std::size_t{glyphs} * 4, 0);
  const std::uint16_t half = upem / 2;
  for (std::size_t g = 0; g < glyphs; ++g) {
    hmtx[4 * g] = static_cast<std::uint8_t>(half >> 8);
    hmtx[4 * g + 1] = static_cast<std::uint8_t>(half & 0xFF);
  }
  // The last field of hhea counts the full records in hmtx, so it must match the table just built,
  // and the checksum is taken again after the change.
  hhea->bytes[34] = static_cast<std::uint8_t>(glyphs >> 8);
  hhea->bytes[35] = static_cast<std::uint8_t>(glyphs & 0xFF);
  hhea->checksum = sfnt_checksum(hhea->bytes);
  // The list is evaluated from left to right, so the checksum is taken before hmtx is moved away.
  // Adding an element may move the vector's storage, so the pointers from find() must not be used
  // after this.
  tables.push_back({sfnt_tag("hmtx"), sfnt_checksum(hmtx), std::move(hmtx)});
  std::vector<SfntTable> out;
  for (auto& t : tables) {
    SfntTable s;
    s.tag = t.tag;
    s.checksum = t.checksum;
    s.length = static_cast<std::uint32_t>(t.bytes.size());
    s.data = std::move(t.bytes);
    out.push_back(std::move(s));
  }
  std::vector<std::uint8_t> rebuilt = assemble_sfnt(version, std::move(out));
  if (rebuilt.empty()) return unchanged;
  return rebuilt;
}

}  // namespace rendering_detail

void report_dropped_glyphs(ReportSet& reports, const DroppedGlyphTally& tally, std::string_view font_name) {
  if (tally.count == 0 || tally.reason == nullptr) return;
  // Noted for each run that dropped a glyph, before the test below, which lets the warning through
  // only the first time for a font and reason.
  reports.note_omission("glyphs");
  if (!reports.first_report(std::string(font_name), tally.reason)) return;
  char code[16];
  std::snprintf(code, sizeof code, "%X", static_cast<unsigned>(tally.code));
  const std::string message = "font 'redacted' painted nothing for " + std::to_string(tally.count) +
                  " glyph(s) while advancing the cursor; first was code 0x" + code + " (glyph " +
                  std::to_string(tally.glyph_id) + "): " + tally.reason +
                  ". The page renders with a gap that reads as whitespace downstream. Reported once per font per "
                  "page.";
  if (log_enabled(LogLevel::kWarn, kFontsTarget))
    log_write(LogLevel::kWarn, kFontsTarget, "glyph rendering omitted content",
              {{"operation", std::string("render_glyph")},
               {"error_code", std::string("glyph_dropped")},
               {"message", message}});
}

// An embedded program as FreeType parsed it, with the repaired copy the
// face may read from; no instance when it does not load.
struct LoadedFontProgram {
  // Must stay declared before inst: members are destroyed in reverse order, so the face goes
  // before the bytes it reads.
  std::optional<std::vector<std::uint8_t>> repaired;
  std::unique_ptr<FontInstance> inst;
  // True when the face was opened from the CFF table alone instead of the whole program.
  bool bare_cff = false;
};

namespace {

// Returns an object even when nothing loads, with inst null, so a broken program is remembered and
// not parsed again for each run.
std::shared_ptr<const LoadedFontProgram> load_program(std::span<const std::uint8_t> program) {
  auto out = std::make_shared<LoadedFontProgram>();
  out->repaired = rendering_detail::repaired_program(program);
  // The face borrows its bytes either from the copy held in out or from the font's own program,
  // which must then outlive it.
  out->inst = FontInstance::load(out->repaired ? std::span<const std::uint8_t>(*out->repaired) : program, 0);
  // The OpenType wrapper a bare CFF program is stored in carries only what
  // the font layer reads; FreeType takes the CFF table itself.
  if (!out->inst) {
    if (auto sfnt = SfntFont::open(program); sfnt.ok() && sfnt->version() == kSfntVersionOtto) {
      if (auto cff = sfnt->table(sfnt_tag("CFF "))) {
        out->inst = FontInstance::load(*cff, 0);
        out->bare_cff = out->inst != nullptr;
      }
    }
  }
  return out;
}

}  // namespace

// A missing or unloadable program is an error; a code without a glyph is not. The result is how
// far the run moved: along x with horizontal scaling applied, or along y in vertical writing.
PdfResult<float> paint_glyph_run(const TextRun& run, const PdfFont& font, std::string_view bytes,
                                 PageRenderer& renderer) {
  if (!font.embedded_program) return PdfError::invalid_pdf("Failed to parse embedded font");
  const auto& raw = font.embedded_program->bytes;
  const std::span<const std::uint8_t> program(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
  // A reference into the renderer's map: the first run with this program finds an empty slot and
  // fills it, and later runs reuse the entry.
  std::shared_ptr<const LoadedFontProgram>& loaded = renderer.loaded_programs[font.embedded_program];
  if (!loaded) loaded = load_program(program);
  const FontInstance* inst = loaded->inst.get();
  const bool bare_cff = loaded->bare_cff;
  ReportSet& reports = renderer.reports;
  if (inst == nullptr) return PdfError::invalid_pdf("Failed to parse embedded font");
  const GraphicsState& st = run.state;
  const float fs = st.font_size;
  const float s = fs / inst->units_per_em();
  const Matrix base = Matrix::multiply(st.text_matrix, run.device);
  const float th = st.horizontal_scaling / 100.0f;
  const bool type0 = font.is_type0();
  const CodeLayout layout = code_layout(&font);
  CodeCursor cursor{&layout, bytes, 0};
  // Only simple fonts without a ready code-to-glyph map consult these subtables, so the others
  // skip the parse.
  const std::vector<CmapSubtable> mac_roman =
      !type0 && !font.cff_code_to_gid && !font.cid_to_gid_map ? mac_roman_subtables(program)
                                                               : std::vector<CmapSubtable>{};
  DroppedGlyphTally tally;
  float x = 0, y = 0;
  while (auto cc = next_char_code(cursor)) {
    const std::uint32_t code = cc->code;
    // A composite font's code names a CID through its encoding CMap; the
    // CID picks the glyph, the width and the vertical metrics.
    const std::uint32_t cid = type0 ? code_to_cid(font, code) : code;
    std::uint16_t gid = 0;
    // Programs that are not sfnt go by glyph names and their own encoding. A CFF table taken out
    // of its wrapper goes to the next branch when the font has a code map for it.
    if (!type0 && !inst->is_sfnt() && !(bare_cff && font.cff_code_to_gid)) {
      gid = type1_glyph(*inst, font, static_cast<std::uint8_t>(code & 0xFF));
    } else if (!type0) {
      const auto low = static_cast<std::uint8_t>(code & 0xFF);
      if (font.cff_code_to_gid) {
        auto it = font.cff_code_to_gid->find(low);
        gid = it != font.cff_code_to_gid->end() ? it->second : 0;
        // A bare CFF program can still find by name or encoding a code that the map lacks.
        if (gid == 0 && bare_cff) gid = type1_glyph(*inst, font, low);
      } else if (!font.cid_to_gid_map) {
        const bool by_encoding = font.program_is_truetype && inst->has_char_map() && !inst->symbol_char_map() &&
                                 !is_symbolic_font(font);
        // Tried in order: the font's encoding, the Macintosh subtables, the raw code in the
        // selected map and, for a symbol map, the code moved up to 0xF000, where such maps
        // commonly list it, so 0x41 is looked up as 0xF041.
        if (auto e = by_encoding ? encoded_truetype_glyph(*inst, font, low) : std::nullopt) gid = *e;
        else if (auto g = mac_roman_glyph(mac_roman, low)) gid = *g;
        else if (auto m = inst->map_char(low)) gid = *m;
        else if (inst->symbol_char_map())
          if (auto m2 = inst->map_char(0xF000u + low)) gid = *m2;
      } else {
        // A code past the end of the table gives glyph 0, which is handled as missing.
        gid = font.cid_to_gid_map->identity ? static_cast<std::uint16_t>(code)
              : code < font.cid_to_gid_map->table.size() ? font.cid_to_gid_map->table[code]
                                                          : 0;
      }
    } else if (!font.cid_to_gid_map || font.cid_to_gid_map->identity) {
      // Without a map the CID itself is the glyph id, the same as with an identity map.
      gid = static_cast<std::uint16_t>(cid);
    } else {
      gid = cid < font.cid_to_gid_map->table.size() ? font.cid_to_gid_map->table[cid] : 0;
    }
    // Widths are in thousandths of the font size: 500 at size 12 moves the pen by 6.
    const float adv = glyph_width(font, cid) * fs / 1000.0f;
    float vadv = 0, ox = 0, oy = 0;
    if (st.vertical) {
      // The font's default metric holds unless the CID has an entry of its own.
      VerticalMetric vm = font.default_vertical_metric;
      if (font.cid_vertical_metrics) {
        auto it = font.cid_vertical_metrics->find(static_cast<std::uint16_t>(cid));
        if (it != font.cid_vertical_metrics->end()) vm = it->second;
      }
      // The origin offsets are negated to move the glyph from its horizontal origin to its
      // vertical one. At size 10, w1y = -1000, v_x = 500 and v_y = 880 give an advance of -10 and
      // offsets of -5 and -8.8.
      vadv = vm.w1y * fs / 1000.0f;
      ox = -vm.v_x * fs / 1000.0f;
      oy = -vm.v_y * fs / 1000.0f;
    }
    const std::uint32_t ch = first_char_of(char_to_unicode(font, code));
    if (gid == 0) {
      // Glyph 0 is not drawn. White space without a glyph loses nothing visible, so it stays out
      // of the tally.
      if (!is_white_space(ch)) tally.add("no glyph id", code, 0);
    } else {
      const float tx = st.vertical ? (x + ox) * th + st.text_rise : (x + ox) * th;
      const float ty = st.vertical ? oy + y : oy + st.text_rise;
      Path path;
      if (!inst->draw(gid, s, tx, ty, path)) {
        if (!is_white_space(ch)) tally.add("no outline", code, gid);
      } else if (!path.empty()) {
        fill_path_guarded(run.target, path, run.paint, FillRule::kNonZero, base, run.clip);
      }
    }
    // PDF applies word spacing to the single-byte code 32 only; a two-byte code with the same
    // value gets none.
    const float word = code == 32 && cc->length == 1 ? st.word_spacing : 0.0f;
    if (st.vertical) y += vadv + st.char_spacing + word;
    else x += adv + st.char_spacing + word;
  }
  report_dropped_glyphs(reports, tally, font.base_font);
  return st.vertical ? y : x * th;
}

// Each visible character gets a box 0.48 of the size wide and 0.8 high, and the pen moves by 0.6:
// at size 10 the box is 4.8 by 8 and the step 6, before character spacing.
float paint_placeholder_boxes(const TextRun& run, std::string_view text) {
  const GraphicsState& st = run.state;
  const float fs = st.font_size;
  const Matrix base = Matrix::multiply(st.text_matrix, run.device);
  float x = 0;
  rendering_detail::for_each_char(text, [&](std::uint32_t cp, std::size_t) {
    // The size test also fails for NaN, in which case nothing is filled.
    if (!is_white_space(cp) && fs >= 0) {
      const float x1 = x + 0.48f * fs, y1 = 0.8f * fs;
      if (std::isfinite(x) && std::isfinite(x1) && std::isfinite(y1)) {
        Path box;
        box.move_to(x, 0);
        box.line_to(x1, 0);
        box.line_to(x1, y1);
        box.line_to(x, y1);
        box.close();
        fill_path_guarded(run.target, box, run.paint, FillRule::kNonZero, base, run.clip);
      }
    }
    x += 0.6f * fs + st.char_spacing;
    // Only U+0020 takes word spacing; other white space moves by the ordinary step.
    if (cp == 0x20) x += st.word_spacing;
  });
  return x;
}

}  // namespace vostrel::pdf
