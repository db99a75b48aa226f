// Shaped runs: HarfBuzz orders the glyphs, the PDF font's widths place
// them, and characters the face lacks get one try in the CJK fallback face.

#include <hb.h>
#include <unicode/uscript.h>

#include <map>
#include <mutex>

#include "font_instance.h"
#include "pdf_engine/cid_data.h"
#include "pdf_engine/font_tables.h"
#include "pdf_engine/guarded_draw.h"
#include "pdf_engine/log.h"
#include "pdf_engine/shown_string.h"
#include "pdf_engine/text_painting.h"
#include "text_run_internal.h"

namespace vostrel::pdf {

using rendering_detail::FontInstance;

namespace {

// Draws one run of text and returns how far the pen moved. render_unicode_text picks a face,
// shapes the text with HarfBuzz, and fills each glyph's outline from a FontInstance. HarfBuzz's
// cluster values are byte offsets into the text, and they lead each glyph back to its character,
// from there to its PDF code, and so to its width. A glyph the face cannot draw goes to
// FallbackFace, and what fails there too is tallied and reported after the loop. System faces come
// from a process-wide cache behind a mutex; the FontInstance that draws is made anew for each run.
constexpr std::string_view kTextTarget = "nurvi_native_pdf::rendering::text_rasterizer";
constexpr std::string_view kFontsTarget = "nurvi_native_pdf::fonts";

// HarfBuzz font at scale = units per em, immutable so threads may shape
// with it at once.
struct ShapingFont {
  hb_font_t* font = nullptr;
  ShapingFont() = default;
  ShapingFont(const ShapingFont&) = delete;
  ShapingFont& operator=(const ShapingFont&) = delete;
  ~ShapingFont() {
    if (font) hb_font_destroy(font);
  }
};

// Destroy callback of the blob: HarfBuzz calls it once nothing refers to the blob any more. The
// pointer is the heap copy of the shared pointer made in make_shaping_font, so deleting it gives
// up that one hold on the font data.
void release_shared(void* p) { delete static_cast<SharedFontBytes*>(p); }

// None when HarfBuzz finds no glyphs in the face.
std::unique_ptr<ShapingFont> make_shaping_font(std::span<const std::uint8_t> bytes, const SharedFontBytes& keep,
                                               std::uint32_t face_index, float upem) {
  // With `keep` the blob reads the bytes in place and owns its own reference to them, so `bytes`
  // must lie in the buffer `keep` holds. Without it HarfBuzz copies the data, and the caller's
  // span may end before the font does.
  hb_blob_t* blob =
      keep ? hb_blob_create(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                            HB_MEMORY_MODE_READONLY, new SharedFontBytes(keep), release_shared)
           : hb_blob_create(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                            HB_MEMORY_MODE_DUPLICATE, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, face_index);
  // The face holds its own reference to the blob, and further down the font holds one to the face.
  // Each local reference is dropped as soon as the next object has taken over, so destroying the
  // font frees the whole chain.
  hb_blob_destroy(blob);
  // HarfBuzz returns an empty face rather than null for data it cannot read, so a glyph count of
  // zero is the test for failure.
  if (hb_face_get_glyph_count(face) == 0) {
    hb_face_destroy(face);
    return nullptr;
  }
  auto out = std::make_unique<ShapingFont>();
  out->font = hb_font_create(face);
  hb_face_destroy(face);
  // At this scale HarfBuzz reports positions in font units, and callers multiply by font size /
  // units per em. With 2048 units, an advance of 1024 at size 10 becomes 5.
  const int scale = static_cast<int>(upem);
  hb_font_set_scale(out->font, scale, scale);
  hb_font_make_immutable(out->font);
  return out;
}

// What runs share of a system face. The bytes are kept beside the shaping font because every run
// parses its own FontInstance from them.
struct CachedSystemFace {
  std::unique_ptr<ShapingFont> shaping;
  SharedFontBytes bytes;
  std::uint32_t face_index = 0;
  float units_per_em = 1000;
};

// Parses outside the lock so that a slow load does not block other threads. Two threads missing
// the same key may therefore both parse it; the later insert replaces the earlier entry, and both
// callers hold a valid one through their shared pointers. Failures are not cached and are tried
// again on the next call. A hit is returned before `bytes` is looked at, so null bytes matter only
// on a miss.
std::shared_ptr<const CachedSystemFace> cached_system_face(std::uint64_t face_id, const SharedFontBytes& bytes,
                                                           std::uint32_t face_index) {
  static std::mutex mu;
  static std::map<std::pair<std::uint64_t, std::uint32_t>, std::shared_ptr<const CachedSystemFace>> cache;
  const auto key = std::make_pair(face_id, face_index);
  {
    std::lock_guard lock(mu);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
  }
  if (!bytes) return nullptr;
  auto inst = FontInstance::load(*bytes, face_index, bytes);
  if (!inst) return nullptr;
  auto entry = std::make_shared<CachedSystemFace>();
  entry->units_per_em = inst->units_per_em();
  entry->shaping = make_shaping_font(*bytes, bytes, face_index, entry->units_per_em);
  if (!entry->shaping) return nullptr;
  entry->bytes = bytes;
  entry->face_index = face_index;
  std::lock_guard lock(mu);
  cache[key] = entry;
  return entry;
}

// Chooses one script for the whole run. A single character in U+4E00 to U+9FFF makes it Han
// wherever it stands; otherwise the first character with a script of its own decides. "12 abc"
// gives Latin, since digits and spaces are Common, and "abc" followed by U+4E00 gives Han. Text
// with neither gives HB_SCRIPT_INVALID.
hb_script_t run_script(std::string_view text) {
  bool han = false;
  hb_script_t first = HB_SCRIPT_INVALID;
  rendering_detail::for_each_char(text, [&](std::uint32_t cp, std::size_t) {
    if (cp >= 0x4E00 && cp <= 0x9FFF) han = true;
    // Leaves the callback but not the walk: later characters must still be seen for the Han test
    // above.
    if (first != HB_SCRIPT_INVALID) return;
    UErrorCode err = U_ZERO_ERROR;
    const UScriptCode sc = uscript_getScript(static_cast<UChar32>(cp), &err);
    if (U_FAILURE(err) || sc == USCRIPT_COMMON || sc == USCRIPT_INHERITED || sc == USCRIPT_UNKNOWN) return;
    // ICU's short names are four-letter ISO 15924 codes, the form hb_script_from_string reads.
    if (const char* name = uscript_getShortName(sc)) first = hb_script_from_string(name, -1);
  });
  return han ? HB_SCRIPT_HAN : first;
}

// The font's own entry for the CID wins over its default metric. The map is keyed by 16 bits, so
// the CID is narrowed for the lookup.
VerticalMetric vertical_metric(const PdfFont& font, std::uint32_t cid) {
  if (font.cid_vertical_metrics) {
    auto it = font.cid_vertical_metrics->find(static_cast<std::uint16_t>(cid));
    if (it != font.cid_vertical_metrics->end()) return it->second;
  }
  return font.default_vertical_metric;
}

// The CJK fallback face of the process, parsed for this run on first need.
struct FallbackFace {
  bool tried = false;
  std::shared_ptr<const CachedSystemFace> cached;
  std::unique_ptr<FontInstance> inst;
  FontInstance* get(PageRenderer& renderer) {
    if (tried) return inst.get();
    // Set before the search, so that a failed one is remembered too and a run with many missing
    // characters looks for the face once.
    tried = true;
    auto face = cjk_fallback_families(rendering_detail::system_font_database(renderer));
    if (!face) return nullptr;
    cached = cached_system_face(face->face_id, face->bytes, face->face_index);
    if (!cached) return nullptr;
    inst = FontInstance::load(*cached->bytes, cached->face_index, cached->bytes);
    return inst.get();
  }
};

}  // namespace

// Tries the cached system face, then the program bytes, then a system face matched by name, and at
// last paints placeholder boxes. `text_in` is what gets shaped when there is no PDF font; with
// one, the text is decoded again from `bytes`. The result is in text space: the y movement for
// vertical text, the horizontally scaled x movement otherwise.
PdfResult<float> render_unicode_text(const TextRun& run, PageRenderer& renderer, std::string_view text_in,
                                     std::string_view bytes, const UnicodeRunFont& f) {
  std::shared_ptr<const CachedSystemFace> cached;
  std::unique_ptr<FontInstance> inst;
  std::unique_ptr<ShapingFont> own_shaping;
  const ShapingFont* shaping = nullptr;
  float upem = 1000;
  std::optional<std::vector<std::uint8_t>> repaired;
  if (f.system_face) cached = cached_system_face(f.face_id, f.bytes, f.face_index);
  if (cached) {
    inst = FontInstance::load(*cached->bytes, cached->face_index, cached->bytes);
    shaping = cached->shaping.get();
    upem = cached->units_per_em;
  }
  // Also reached for a system face that the cache could not supply; its bytes then take the same
  // road as an embedded program.
  if (!inst) {
    const std::span<const std::uint8_t> program = f.bytes ? std::span<const std::uint8_t>(*f.bytes) : f.program;
    auto first = FontInstance::load(program, f.face_index);
    if (first) own_shaping = make_shaping_font(program, nullptr, f.face_index, first->units_per_em());
    if (!first || !own_shaping) {
      if (f.allow_system_retry) {
        if (log_enabled(LogLevel::kWarn, kFontsTarget))
          log_write(LogLevel::kWarn, kFontsTarget,
                    "embedded PDF font data could not be parsed; falling back to a system font",
                    {{"operation", std::string("parse_embedded_font")},
                     {"error_code", std::string("invalid_font_data")}});
        {
          if (auto m = match_system_font(rendering_detail::system_font_database(renderer), f.font_name)) {
            UnicodeRunFont retry = rendering_detail::with_system_face(f, *m);
            // Ends the recursion after one step: if the matched face fails as well, the retry
            // paints placeholder boxes.
            retry.allow_system_retry = false;
            return render_unicode_text(run, renderer, text_in, bytes, retry);
          }
        }
      }
      return paint_placeholder_boxes(run, text_in);
    }
    // Only drawing uses the repaired copy; shaping stays with the program as it came.
    repaired = rendering_detail::repaired_program(program);
    inst = FontInstance::load(repaired ? std::span<const std::uint8_t>(*repaired) : program, f.face_index);
    if (!inst) return PdfError::invalid_pdf("Failed to parse font: " + rendering_detail::log_escaped(f.font_name));
    shaping = own_shaping.get();
    upem = inst->units_per_em();
  }

  const GraphicsState& st = run.state;
  const float fs = st.font_size;
  const float s = fs / upem;
  const float th = st.horizontal_scaling / 100.0f;
  const Matrix base = Matrix::multiply(st.text_matrix, run.device);
  if (log_enabled(LogLevel::kTrace, kTextTarget))
    log_write(LogLevel::kTrace, kTextTarget,
              "render_unicode_text: units_per_em=" + debug_float(upem) + ", font_size=" + debug_float(fs) +
                  ", scale=" + debug_float(s));

  // With a PDF font each code is decoded on its own, so that every
  // character knows the code it came from: a code whose text is several
  // characters (a ligature's "ff") must not shift the widths of the codes
  // after it. Only a code's first character carries its width.
  const PdfFont* pf = f.pdf_font;
  std::string_view text = text_in;
  std::string own_text;
  std::vector<std::uint32_t> codes;           // width keys: CIDs (Type0) or bytes
  std::vector<std::int64_t> code_of_char;     // code index, -1 for a code's later characters
  if (pf != nullptr) {
    std::size_t at = 0;
    for (const CodeAndLength& c : decode_char_codes(*pf, bytes)) {
      const std::string piece = decode_bytes_to_unicode(bytes.substr(at, c.length), pf, DecodeOptions{});
      at += c.length;
      bool first = true;
      rendering_detail::for_each_char(piece, [&](std::uint32_t, std::size_t) {
        // Codes for "a", a ligature "ff" and "b" give 0, 1, -1, 2: the second "f" points at no
        // code, and "b" still finds its own.
        code_of_char.push_back(first ? static_cast<std::int64_t>(codes.size()) : -1);
        first = false;
      });
      own_text += piece;
      codes.push_back(pf->is_type0() ? code_to_cid(*pf, c.code) : (c.code & 0xFF));
    }
    // The view is taken after the loop because appending to own_text can move its storage. From
    // here on the text and code_of_char agree character by character.
    text = own_text;
  }

  // Characters: their code points, byte offsets and ordinals.
  std::vector<std::uint32_t> chars;
  // Ordered by offset, so that the characters inside a cluster can be counted with lower_bound.
  std::map<std::size_t, std::size_t> ordinal_at;
  rendering_detail::for_each_char(text, [&](std::uint32_t cp, std::size_t at) {
    ordinal_at[at] = chars.size();
    chars.push_back(cp);
  });

  hb_buffer_t* buf = hb_buffer_create();
  hb_buffer_add_utf8(buf, text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
  // Left to right keeps the clusters in rising order, on which the loop relies when it takes the
  // next glyph's cluster as the end of this one.
  hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
  hb_buffer_set_script(buf, run_script(text));
  hb_shape(shaping->font, buf, nullptr, 0);
  unsigned n = 0;
  // Both arrays belong to the buffer and stay valid until it is destroyed after the loop.
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, nullptr);

  const bool two_byte = pf != nullptr && code_layout(pf).kind == CodeLayout::Kind::kTwoByte;

  FallbackFace fallback;
  DroppedGlyphTally tally;
  float x = 0, y = 0;
  std::optional<std::uint32_t> last_fallback_cluster;
  for (unsigned i = 0; i < n; ++i) {
    const std::uint32_t cluster = info[i].cluster;
    std::uint32_t next = i + 1 < n ? info[i + 1].cluster : static_cast<std::uint32_t>(text.size());
    if (next > text.size()) next = static_cast<std::uint32_t>(text.size());
    auto at = ordinal_at.find(cluster);
    const std::size_t k = at != ordinal_at.end() ? at->second : 0;
    std::size_t span = 1;
    if (next > cluster) {
      span = 0;
      // Counts the characters this glyph stands for. A ligature glyph at byte 4 with the next
      // cluster at 7 covers three one-byte characters, and the widths of all their codes are added
      // up below.
      for (auto it = ordinal_at.lower_bound(cluster); it != ordinal_at.end() && it->first < next; ++it) ++span;
      span = std::max<std::size_t>(span, 1);
    }
    float adv = 0, vadv = 0, ox = 0, oy = 0;
    if (pf != nullptr) {
      float w = 0, w1y = 0;
      std::optional<std::uint32_t> first_code;
      // A simple font that gives no width for a code (no /Widths, none in
      // the standard metrics) advances by the face drawing it, not by the
      // one guessed width for every glyph.
      bool face_width = false;
      for (std::size_t j = k; j < k + span && j < code_of_char.size(); ++j) {
        // If a code's "ff" is shaped as two glyphs, the first takes the code's whole width and the
        // second, with no code of its own, takes none.
        if (code_of_char[j] < 0) continue;
        const std::uint32_t key = codes[static_cast<std::size_t>(code_of_char[j])];
        if (!first_code) first_code = key;
        if (!pf->is_type0() && !pf->widths && !standard14_width(*pf, key)) face_width = true;
        w += glyph_width(*pf, key);
        w1y += vertical_metric(*pf, key).w1y;
      }
      // PDF widths are in thousandths of the font size: 500 at size 12 moves the pen by 6.
      adv = w * fs / 1000.0f;
      if (face_width && !st.vertical && pos[i].x_advance > 0)
        adv = static_cast<float>(pos[i].x_advance) * fs / static_cast<float>(upem);
      if (st.vertical) {
        // The vertical origin is placed by the first code alone, while w1y is summed over the
        // cluster. A position vector of (500, 880) at size 10 shifts the glyph by -5 and -8.8.
        const VerticalMetric vm = vertical_metric(*pf, first_code.value_or(0));
        vadv = w1y * fs / 1000.0f;
        ox = -vm.v_x * fs / 1000.0f;
        oy = -vm.v_y * fs / 1000.0f;
      }
    } else {
      adv = static_cast<float>(pos[i].x_advance) * 1000.0f / upem * fs / 1000.0f;
      if (st.vertical) {
        // With no PDF metrics, vertical text steps down one em per glyph and is centred by half an
        // em.
        vadv = -fs;
        ox = -0.5f * fs;
        oy = -0.88f * fs;
      }
    }
    const float dx = static_cast<float>(pos[i].x_offset) * fs / upem;
    const float dy = static_cast<float>(pos[i].y_offset) * fs / upem;
    // x is summed without horizontal scaling, which is applied here and once more in the returned
    // value. Text rise is perpendicular to the writing direction, so it goes to x in vertical text
    // and to y in horizontal text.
    const float tx = (dx + x + ox) * th + (st.vertical ? st.text_rise : 0.0f);
    const float ty = oy + dy + y + (st.vertical ? 0.0f : st.text_rise);
    // A glyph whose cluster matches no character counts as a space, which keeps it out of the
    // fallback below.
    const std::uint32_t ch = cluster < text.size() && at != ordinal_at.end() ? chars[k] : 0x20;
    const std::uint16_t gid = static_cast<std::uint16_t>(info[i].codepoint);

    bool painted = false;
    Path path;
    // Glyph 0 is .notdef and goes to the fallback instead. A glyph that draws with an empty path
    // counts as painted and needs no fill.
    if (gid != 0 && inst->draw(gid, s, tx, ty, path)) {
      painted = true;
      if (!path.empty()) fill_path_guarded(run.target, path, run.paint, FillRule::kNonZero, base, run.clip);
    }
    bool spacing = true;
    if (!painted && !is_white_space(ch)) {
      if (last_fallback_cluster == cluster) {
        // The cluster's character had its try already: only the pen moves.
        spacing = false;
      } else {
        last_fallback_cluster = cluster;
        bool ok = false;
        if (FontInstance* fb = fallback.get(renderer)) {
          if (auto g = fb->map_char(ch)) {
            Path fpath;
            // The fallback face has its own units per em, so the scale `s` of the main face does
            // not apply to it.
            if (fb->draw(*g, fs / fb->units_per_em(), tx, ty, fpath)) {
              ok = true;
              if (!fpath.empty()) fill_path_guarded(run.target, fpath, run.paint, FillRule::kNonZero, base, run.clip);
              // Replaces the PDF width, so that the next glyph follows the one really drawn.
              // Vertical text moves by vadv and is not affected.
              if (auto a = fb->advance(*g)) adv = *a * fs / fb->units_per_em();
            }
          }
        }
        if (!ok) {
          // A .notdef outline that drew was something on the page.
          const bool notdef_drew = gid == 0 && inst->draw(0, s, tx, ty, path);
          if (!notdef_drew)
            tally.add(gid == 0 ? "not mapped by font or CJK fallback" : "no outline in font or CJK fallback", ch,
                      gid);
        }
      }
    }
    if (spacing) {
      // In PDF, word spacing belongs to the single-byte code 32, so fonts with two-byte codes get
      // none.
      const float word = ch == 0x20 && !two_byte ? st.word_spacing : 0.0f;
      if (st.vertical) y += vadv + st.char_spacing + word;
      else x += adv + st.char_spacing + word;
    } else if (st.vertical) {
      y += vadv;
    } else {
      x += adv;
    }
  }
  hb_buffer_destroy(buf);
  report_dropped_glyphs(renderer.reports, tally, pf != nullptr ? std::string_view(pf->base_font) : "<system fallback>");
  return st.vertical ? y : x * th;
}

}  // namespace vostrel::pdf
