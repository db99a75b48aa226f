// Loading font dictionaries into PdfFont records.

#include "pdf_engine/font_loader.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "fonts/font_log.h"
#include "pdf_engine/cff.h"
#include "pdf_engine/cid_data.h"
#include "pdf_engine/cmap.h"
#include "pdf_engine/content_parser.h"
#include "pdf_engine/embedded_program.h"
#include "pdf_engine/float_median.h"
#include "pdf_engine/font_encoding.h"
#include "pdf_engine/font_program.h"
#include "pdf_engine/font_tables.h"
#include "pdf_engine/log.h"
#include "pdf_engine/unicode_chain.h"

namespace vostrel::pdf {
namespace {

// `debug` uses this target both to ask whether logging is on and to write, so one setting governs
// the loader's debug lines.
constexpr std::string_view kFontDictTarget = "nurvi_native_pdf::fonts::font_dict";

// The format work waits until the level is known to be on, but the arguments are still evaluated
// by the caller. `optional_text` in `read_widths` therefore runs even with debug off, so keep
// arguments cheap and free of side effects.
template <class... Args>
void debug(fmt::format_string<Args...> format, Args&&... args) {
  if (log_enabled(LogLevel::kDebug, kFontDictTarget))
    log_write(LogLevel::kDebug, kFontDictTarget, fmt::format(format, std::forward<Args>(args)...));
}

// Kept for documents that take the font from a cache; the object numbers,
// pages and offsets are this document's.
void keep_load_damage(PdfFont& out, Damage d) {
  d.object.reset();
  d.page.reset();
  d.offset.reset();
  keep_damage(out.load_damage, std::move(d));
}

// A missing entry and one that is not a name both give "Unknown". As a subtype that fails the
// comparisons with Type3 and Type0, so loading goes on instead of stopping.
std::string name_or_unknown(const PdfDictionary& d, std::string_view key) {
  const PdfObject* v = d.get(key);
  return v && v->as_name() ? *v->as_name() : std::string("Unknown");
}

// None stands for both absent and not a number, so callers can tell a given 0 from no value at
// all.
std::optional<float> number_of(const PdfObject* v) {
  if (!v) return std::nullopt;
  if (auto n = v->number()) return static_cast<float>(*n);
  return std::nullopt;
}

std::optional<std::int32_t> integer_of(const PdfObject* v) {
  if (!v || !v->as_integer()) return std::nullopt;
  // Keeps the low 32 bits instead of clamping: 4294967295 becomes -1 and 4294967297 becomes 1.
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(*v->as_integer())));
}

// Values are fractions of an em with the descent below zero. Descriptor values come in
// thousandths, so `load_font` divides those by 1000 before they replace these.
struct Standard14Metrics {
  std::string_view name;
  float ascent;
  float descent;
};
constexpr Standard14Metrics kStandard14Metrics[] = {
    {"Courier", 0.629f, -0.157f},
    {"Courier-Bold", 0.629f, -0.157f},
    {"Courier-Oblique", 0.629f, -0.157f},
    {"Courier-BoldOblique", 0.629f, -0.157f},
    {"Helvetica", 0.718f, -0.207f},
    {"Helvetica-Bold", 0.718f, -0.207f},
    {"Helvetica-Oblique", 0.718f, -0.207f},
    {"Helvetica-BoldOblique", 0.718f, -0.207f},
    {"Times-Roman", 0.683f, -0.217f},
    {"Times-Bold", 0.676f, -0.205f},
    {"Times-Italic", 0.683f, -0.205f},
    {"Times-BoldItalic", 0.683f, -0.205f},
    {"Symbol", 1.01f, -0.293f},
    {"ZapfDingbats", 0.82f, -0.143f},
};

// The standard-14 table cuts at the first '+' of any prefix, unlike
// strip_subset_prefix.
std::pair<float, float> standard14_vertical(std::string_view base_font) {
  // "ABCDEF+Courier" is looked up as "Courier". With two plus signs, "A+B+Courier" is looked up as
  // "B+Courier", which is not in the table and ends at the fallback pair.
  const std::size_t plus = base_font.find('+');
  const std::string_view name =
      plus == std::string_view::npos ? base_font : base_font.substr(plus + 1);
  for (const auto& m : kStandard14Metrics)
    if (m.name == name) return {m.ascent, m.descent};
  return {0.95f, -0.35f};
}

// Gives the glyph-name lookup the char32_t result that the built-in encoding parsers are handed as
// a callback.
std::optional<char32_t> glyph_char(std::string_view name) {
  auto cp = glyph_name_to_unicode(name);
  if (!cp) return std::nullopt;
  return static_cast<char32_t>(*cp);
}

FontBytes bytes_of(const std::string& s) {
  return FontBytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Holds what `load_font` must still weigh against other sources; weight, flags and stem go
// straight into the PdfFont. An empty `dict` means no descriptor could be read, and then no
// embedded program is looked for at the font's own level.
struct Descriptor {
  std::optional<PdfDictionary> dict;
  std::optional<float> ascent;
  std::optional<float> descent;
  std::optional<float> missing_width;
};

// Follows a reference only; a missing entry, a failed load or a target that is not a dictionary
// gives an empty Descriptor and the font still loads. It has to run before the encoding is parsed
// and before the missing width is guessed, as both take `out.flags`.
Descriptor read_descriptor(const PdfDictionary& font, PdfDocument& doc, PdfFont& out) {
  Descriptor d;
  const PdfObject* fd = font.get("FontDescriptor");
  if (!fd || !fd->as_reference()) return d;
  auto loaded = load_object(doc, *fd->as_reference());
  if (!loaded.ok() || !loaded->dict_view()) return d;
  // Copied because the loaded object is local to this function while the dictionary is used later
  // by `load_font`.
  d.dict = *loaded->dict_view();
  out.font_weight = integer_of(d.dict->get("FontWeight"));
  out.flags = integer_of(d.dict->get("Flags"));
  out.stem_v = number_of(d.dict->get("StemV"));
  d.ascent = number_of(d.dict->get("Ascent"));
  d.descent = number_of(d.dict->get("Descent"));
  // A NaN or infinite width counts as not given, so the guess from the flags applies. A given 0 is
  // kept.
  if (auto w = number_of(d.dict->get("MissingWidth")); w && std::isfinite(*w)) d.missing_width = *w;
  return d;
}

// Tests only that a key is there, not that the program can be read. `substitute_predefined_font`
// needs this to tell a font that names a file which failed to load from one that names none.
bool names_font_file(const PdfDictionary& descriptor) {
  return descriptor.contains("FontFile2") || descriptor.contains("FontFile3") ||
         descriptor.contains("FontFile");
}

// Returns the first matrix element, sign included, so users that need a size take its absolute
// value. The result is finite and larger than 1e-6 in magnitude, which `load_font` relies on when
// it divides by it. Exactly 0.001 doubles as the mark for the usual matrix: later steps compare
// against it and then leave the font unscaled.
float read_font_matrix_scale(const PdfDictionary& font) {
  const PdfObject* m = font.get("FontMatrix");
  if (!m || !m->as_array() || m->as_array()->empty()) return 0.001f;
  const PdfObject& first = (*m->as_array())[0];
  if (!first.as_integer() && !first.as_real()) return 0.001f;
  const float f = static_cast<float>(*first.number());
  return std::isfinite(f) && std::fabs(f) > 1e-6f ? f : 0.001f;
}

// The em of a Type 3 font in units of Tf size, judged from its glyph box
// height through the FontMatrix. Only a box that the advances bear out
// (typical Latin advances are half an em) and that is off by more than a
// factor of two from the usual one unit counts. A box is often left empty
// or filled with placeholders; then the advances alone tell the em, when
// they are off by far more than a face's advances vary (a unit matrix set
// at a Tf size of a tenth of a point).
float type3_em_scale(const PdfDictionary& font, PdfDocument& doc, const PdfFont& out) {
  constexpr float kMinFactor = 2.0f;     // below this the Tf size stands
  constexpr float kWidthAgreement = 3.0f;  // box height against twice the median advance
  // Comes to 6: without a box to confirm them, the advances must give an em above 6 or below 1/6
  // to count.
  constexpr float kAdvancesAloneFactor = kMinFactor * kWidthAgreement;
  constexpr float kBoxPerEm = 1.2f;        // a glyph box spans descender to ascender
  // The usual matrix needs no correction, and without widths there is nothing to check a box
  // against.
  if (out.font_matrix_scale == 0.001f || !out.widths) return 1.0f;
  std::vector<float> advances;
  // Unused codes often carry a width of 0; leaving those out, with negative and non-finite ones,
  // keeps them from pulling the median down.
  for (float w : *out.widths)
    if (std::isfinite(w) && w > 0) advances.push_back(w);
  if (advances.empty()) return 1.0f;
  // Doubled because a typical advance is half an em. With a unit matrix, a median advance of 0.5
  // gives 1, the usual em, while a median of 5 gives 10.
  const float from_advances =
      2.0f * upper_median_f32(std::move(advances)) * std::fabs(out.font_matrix_scale);
  if (!std::isfinite(from_advances) || !(from_advances > 0)) return 1.0f;
  // The answer whenever the box is missing or unusable: 10 is returned as it is, but 4 lies within
  // the factor of 6 and gives 1.
  auto advances_alone = [&] {
    return from_advances > kAdvancesAloneFactor || from_advances < 1.0f / kAdvancesAloneFactor ? from_advances
                                                                                                : 1.0f;
  };
  const PdfObject* m = font.get("FontMatrix");
  // The box height needs the vertical scale, the fourth element of a full six-element matrix. The
  // horizontal scale stands in when that element is absent, zero or not finite.
  float d = std::fabs(out.font_matrix_scale);
  if (m && m->as_array() && m->as_array()->size() == 6) {
    if (auto v = (*m->as_array())[3].number(); v && std::isfinite(*v) && *v != 0) d = std::fabs(static_cast<float>(*v));
  }
  const PdfObject* bbox_entry = font.get("FontBBox");
  if (!bbox_entry) return advances_alone();
  const PdfObject box = resolve_indirect_reference(doc, *bbox_entry);
  if (!box.as_array() || box.as_array()->size() != 4) return advances_alone();
  const auto lly = (*box.as_array())[1].number();
  const auto ury = (*box.as_array())[3].number();
  if (!lly || !ury) return advances_alone();
  // The absolute value lets a box with its lower and upper edges swapped still give a height.
  const float glyph_height = std::fabs(static_cast<float>(*ury - *lly));
  // Boxes such as [0 0 0 0] and [0 0 1 1] are taken as placeholders, so only the advances are
  // asked.
  if (!std::isfinite(glyph_height) || glyph_height <= 1.0f) return advances_alone();
  // With a unit matrix, a box from -2 to 10 is 12 high and gives 12 / 1.2 = 10. A median advance
  // of 5 also gives 10, so the two agree and 10 is returned.
  const float em = glyph_height * d / kBoxPerEm;
  // An em strictly between 0.5 and 2 leaves the Tf size alone, whatever the advances say.
  if (!std::isfinite(em) || (em < kMinFactor && em > 1.0f / kMinFactor)) return 1.0f;
  // Both ratios are tested so that a disagreement in either direction beyond a factor of 3 drops
  // the correction. An em of 10 against 2 from the advances gives 5, hence 1.
  if (em / from_advances > kWidthAgreement || from_advances / em > kWidthAgreement) return 1.0f;
  return em;
}

void note_type3() { warn_operation("using Type 3 glyph-name fallback", "load_font", "type3_font"); }

// Blank glyph procedures (a lone d0 or d1) show as spaces; codes that
// already map to a character keep it.
void map_blank_charprocs(const PdfDictionary& font, PdfDocument& doc, PdfFont& out) {
  // Only a CustomEncoding has a per-code map to add to; a font with another kind of encoding is
  // left as it is.
  auto* custom = std::get_if<CustomEncoding>(&out.encoding);
  if (!custom) return;
  const PdfObject* cp = font.get("CharProcs");
  if (!cp) return;
  PdfObject procs = *cp;
  if (const ObjectRef* r = cp->as_reference()) {
    auto loaded = load_object(doc, *r);
    if (!loaded.ok()) {
      report_degraded("load_type3_charprocs", loaded.error());
      return;
    }
    procs = std::move(loaded).value();
  }
  const PdfDictionary* dict = procs.dict_view();
  if (!dict) return;
  // Goes from code to glyph name to procedure, so `out.differences` and `out.encoding` must
  // already be filled. A procedure that cannot be loaded or decoded costs only its own code, while
  // a failure on the CharProcs entry above ends the whole step.
  for (const auto& [code, glyph] : out.differences) {
    if (custom->codes.count(code)) continue;
    const PdfObject* proc = dict->get(glyph);
    if (!proc) continue;
    PdfResult<std::string> bytes = std::string();
    if (const ObjectRef* r = proc->as_reference()) {
      auto loaded = load_object(doc, *r);
      if (!loaded.ok()) {
        report_degraded("load_type3_charproc", loaded.error());
        continue;
      }
      bytes = decode_stream(doc, *loaded, r->id, r->generation);
    } else {
      // A procedure held directly in the dictionary has no object number or generation to pass on.
      bytes = decode_stream_data(*proc, nullptr, 0, 0);
    }
    if (!bytes.ok()) {
      report_degraded("decode_type3_charproc", bytes.error());
      continue;
    }
    const std::vector<Operator> ops = parse_content_stream(*bytes);
    // A blank glyph sets its width and paints nothing: "500 0 d0" is one operator and counts. Add
    // "0 0 5 5 re f" and there are three, so the code is left unmapped.
    if (ops.size() != 1) continue;
    const auto* other = std::get_if<op::Other>(&ops[0].value);
    if (other && (other->op == "d0" || other->op == "d1")) custom->codes[code] = U' ';
  }
}

// Keeps the decoded stream unparsed in `out.to_unicode`. It must run before `load_font` reads the
// descendant, because the damage recorded for a failed descendant depends on whether this map
// exists.
void read_tounicode(const PdfDictionary& font, PdfDocument& doc, PdfFont& out) {
  const PdfObject* tu = font.get("ToUnicode");
  if (tu && tu->as_reference()) {
    const ObjectRef r = *tu->as_reference();
    // Without the stream the font's codes fall back to its encoding.
    const auto lost = [&](std::string_view op, const PdfError& e) {
      report_degraded(op, e);
      Damage d = Damage(DamageKind::kToUnicodeLost, DamageSeverity::kLost)
                     .on_object(r)
                     .because(fmt::format("{}: {}", op, e.message()));
      // The document gets the damage with its object number first; the font's own copy then loses
      // it in `keep_load_damage`. The move has to stay last.
      doc.damage().record(d);
      keep_load_damage(out, std::move(d));
    };
    auto loaded = load_object(doc, r);
    if (!loaded.ok()) {
      lost("load_tounicode_cmap", loaded.error());
      return;
    }
    auto bytes = decode_stream(doc, *loaded, r.id, r.generation);
    if (!bytes.ok()) {
      lost("decode_tounicode_cmap", bytes.error());
      return;
    }
    debug("ToUnicode CMap stream loaded for font '{}': {} bytes (lazy parsing enabled)",
          out.base_font, bytes->size());
    out.to_unicode = make_lazy_tounicode(std::move(bytes).value());
    return;
  }
  // Reached when ToUnicode is missing or is not a reference, such as a bare name. A simple font
  // can still get its text from its encoding, so only composite fonts warn.
  if (out.subtype != "Type0") return;
  warn_operation("using composite-font fallback mapping", "load_font", "missing_tounicode");
}

std::string optional_text(std::optional<std::int32_t> v) {
  return v ? fmt::format("Some({})", *v) : "None";
}

// Leaves `out.widths` unset when the entry is missing, cannot be loaded or is not an array. An
// empty array still sets it to an empty vector, so users must check for both. Type0 fonts return
// before FirstChar and LastChar are read.
void read_widths(const PdfDictionary& font, PdfDocument& doc, PdfFont& out) {
  if (out.subtype == "Type0") {
    debug("Font '{}': Type0 font, widths parsed from CIDFont /W array", out.base_font);
    return;
  }
  if (const PdfObject* w = font.get("Widths")) {
    PdfObject value = *w;
    bool usable = true;
    if (const ObjectRef* r = w->as_reference()) {
      auto loaded = load_object(doc, *r);
      if (loaded.ok())
        value = std::move(loaded).value();
      else
        usable = false;
    }
    if (usable && value.as_array()) {
      std::vector<float> widths;
      for (const PdfObject& e : *value.as_array())
        if (auto n = e.number()) widths.push_back(static_cast<float>(*n));
      out.widths = std::move(widths);
    }
  }
  out.first_char = integer_of(font.get("FirstChar"));
  out.last_char = integer_of(font.get("LastChar"));
  if (out.widths) {
    debug("Font '{}': parsed {} widths (FirstChar={}, LastChar={})", out.base_font,
          out.widths->size(), optional_text(out.first_char), optional_text(out.last_char));
  } else {
    debug("Font '{}': no /Widths array found, will use default width", out.base_font);
  }
}

// What `load_font` still has to merge with the font's own descriptor and program; the other
// CIDFont values are written directly to the PdfFont. A default one, as simple fonts keep, adds
// nothing in that merge.
struct Descendant {
  bool names_font_file = false;
  std::shared_ptr<const EmbeddedFontProgram> program;
  DescriptorMetrics metrics;
  std::optional<TrueTypeCmap> truetype_cmap;
};

PdfError descendant_error(std::string text) { return PdfError::parse_error(0, std::move(text)); }

// The descendant CIDFont; failures are reported once and leave the
// defaults.
PdfResult<Descendant> read_descendant(const PdfDictionary& font, PdfDocument& doc, PdfFont& out) {
  const std::string& base = out.base_font;
  const PdfObject* df = font.get("DescendantFonts");
  if (!df)
    return descendant_error(
        fmt::format("Type0 font '{}' missing required /DescendantFonts entry", base));
  PdfObject arr_obj = *df;
  if (const ObjectRef* r = df->as_reference()) {
    auto loaded = load_object(doc, *r);
    if (!loaded.ok()) return loaded.error();
    arr_obj = std::move(loaded).value();
  }
  const PdfArray* arr = arr_obj.as_array();
  if (!arr)
    return descendant_error(fmt::format("Type0 font '{}': DescendantFonts is not an array", base));
  if (arr->empty())
    return descendant_error(fmt::format(
        "Type0 font '{}': DescendantFonts array is empty - must have at least 1 element", base));
  if (arr->size() > 1)
    warn_operation("using first descendant font", "parse_descendant_fonts", "extra_descendants",
                   {{"descendant_count", std::uint64_t{arr->size()}}});
  // Owns the CIDFont for the rest of the function, since `cid` below is a reference into it. Both
  // branches check that it is a dictionary before that reference is taken.
  PdfObject cid_obj;
  const PdfObject& first = (*arr)[0];
  if (const ObjectRef* r = first.as_reference()) {
    auto loaded = load_object(doc, *r);
    if (!loaded.ok()) return loaded.error();
    if (!loaded->dict_view())
      return descendant_error(fmt::format("Type0 font '{}': CIDFont is not a dictionary", base));
    cid_obj = std::move(loaded).value();
  } else {
    warn_operation("parsing inline descendant font", "parse_descendant_fonts", "inline_descendant");
    if (!first.dict_view())
      return descendant_error(fmt::format(
          "Type0 font '{}': DescendantFonts[0] is neither a reference nor a dictionary", base));
    cid_obj = first;
  }
  const PdfDictionary& cid = *cid_obj.dict_view();
  const PdfObject* st = cid.get("Subtype");
  if (!st)
    return descendant_error(
        fmt::format("Type0 font '{}': CIDFont missing required /Subtype", base));
  // A Subtype that is not a name becomes an empty string and so fails the check that follows.
  const std::string sub = st->as_name() ? *st->as_name() : std::string();
  if (sub != "CIDFontType0" && sub != "CIDFontType2")
    return descendant_error(fmt::format(
        "Type0 font '{}': Invalid CIDFontType '{}' (must be CIDFontType0 or CIDFontType2)", base,
        sub));
  // First write to `out`, placed after the last error return: a failed read leaves the PdfFont as
  // it was. Keep new error returns above this line.
  out.cid_font_subtype = sub;
  // Not fatal: without the system info, `substitute_predefined_font` goes by the base font name
  // alone.
  if (auto info = parse_cid_system_info(cid, doc); info.ok())
    out.cid_system_info = std::move(info).value();
  else
    report_degraded("parse_cid_system_info", info.error());
  out.cid_to_gid_map = parse_cid_to_gid_map(cid, sub, base, doc);
  // The flag records that the document gave a width, since the value alone cannot tell an explicit
  // 1000 from the default of 1000.
  if (const PdfObject* dw = cid.get("DW")) {
    if (auto v = resolve_number(doc, *dw)) {
      out.default_cid_width = *v;
      out.has_default_cid_width = true;
    }
  }
  out.cid_widths = parse_cid_widths(resolve_cid_array_entry(cid, "W", "resolve_cid_widths", doc));
  if (out.cid_widths)
    debug("Font '{}': Parsed CID widths - {} entries, default width {}", base,
          out.cid_widths->size(), out.default_cid_width);
  // One resolved dictionary feeds both the per-CID metrics and the defaults from DW2.
  const PdfDictionary with_w2 =
      resolve_cid_array_entry(cid, "W2", "resolve_cid_vertical_metrics", doc);
  out.cid_vertical_metrics = parse_cid_vertical_metrics(with_w2);
  out.default_vertical_metric = read_dw2(with_w2);
  if (out.cid_vertical_metrics) {
    const VerticalMetric& m = out.default_vertical_metric;
    debug("Font '{}': Parsed /W2 vertical metrics - {} entries, /DW2 defaults w1y={} v_x={} v_y={}",
          base, out.cid_vertical_metrics->size(), m.w1y, m.v_x, m.v_y);
  }
  Descendant d;
  // Only carried here; `load_font` installs it as its last step.
  if (sub == "CIDFontType2") d.truetype_cmap = descendant_truetype_cmap(cid, base, doc);
  DescendantFontProgram program = load_embedded_font_program(cid, base, doc);
  d.names_font_file = program.has_font_file;
  d.program = std::move(program.program);
  if (program.lost) keep_load_damage(out, std::move(*program.lost));
  d.metrics = descriptor_metrics(cid, doc);
  debug(
      "Font '{}': Parsed DescendantFonts - CIDFontType={}, CIDSystemInfo={}-{}, widths={}, "
      "embedded={}",
      base, sub, out.cid_system_info ? out.cid_system_info->registry : "Unknown",
      out.cid_system_info ? out.cid_system_info->ordering : "Unknown",
      out.cid_widths ? out.cid_widths->size() : 0, d.program ? "true" : "false");
  return d;
}

// Matches the ordering exactly. One such as "Identity" names no collection, so the choice made
// from the base font name stands.
std::optional<CidCollection> collection_of_ordering(std::string_view ordering) {
  if (ordering == "Japan1") return CidCollection::kJapan1;
  if (ordering == "GB1") return CidCollection::kGB1;
  if (ordering == "CNS1") return CidCollection::kCNS1;
  if (ordering == "Korea1") return CidCollection::kKorea1;
  return std::nullopt;
}

// Substitutes only when the name implies a collection, no font file is named, no program was
// loaded and the encoding is Identity. A named file that failed to load gets a warning and no
// substitute. The caller must have merged the descendant's program and file flag first, or an
// embedded font would look absent.
void substitute_predefined_font(PdfFont& out, bool names_file) {
  const auto by_name = collection_from_base_name(out.base_font);
  if (!by_name) return;
  const bool identity = std::holds_alternative<IdentityEncoding>(out.encoding);
  if (!names_file && !out.embedded_program && identity) {
    CidCollection chosen = *by_name;
    if (out.cid_system_info) {
      // The ordering outranks the name: a base name that implies Japan1 with an ordering of GB1
      // ends up as GB1.
      if (auto by_ordering = collection_of_ordering(out.cid_system_info->ordering)) {
        if (*by_ordering != *by_name)
          debug(
              "Font '{}': base name implies collection {} but /CIDSystemInfo Ordering says {}; "
              "trusting CIDSystemInfo",
              out.base_font, character_collection_name(*by_name),
              character_collection_name(*by_ordering));
        chosen = *by_ordering;
      }
    }
    warn_operation("using bundled predefined CID font", "load_cid_font",
                   "predefined_font_substitution");
    out.predefined_collection = chosen;
    return;
  }
  if (!out.embedded_program && names_file) {
    warn_operation("skipping predefined CID font substitution", "load_cid_font",
                   "embedded_font_unavailable");
  } else if (!names_file && !identity) {
    warn_operation("skipping predefined CID font substitution", "load_cid_font",
                   "unsupported_predefined_encoding");
  }
}

// Needs the final encoding, differences and program, so it runs after all three are set. Type0
// fonts have no use for this table, as their codes go through CIDs.
void build_code_to_gid(PdfFont& out) {
  if (out.is_type0() || !out.embedded_program) return;
  std::array<std::string_view, 256> names{};
  // These are views into the strings of `out.differences`, which must not change until the table
  // is built.
  for (const auto& [code, glyph] : out.differences) names[code] = glyph;
  CffCodeNames code_names;
  code_names.glyph_names = names;
  code_names.builtin_glyph_name = glyph_name_for_code;
  // An encoding that is neither Identity nor a named standard one keeps the default kind, with the
  // names above still passed along.
  if (std::holds_alternative<IdentityEncoding>(out.encoding)) {
    code_names.kind = CffEncodingKind::kIdentity;
  } else if (const std::string* n = standard_encoding_name(out.encoding)) {
    code_names.kind = CffEncodingKind::kStandard;
    code_names.standard_name = *n;
  }
  out.cff_code_to_gid =
      build_cff_code_to_gid(bytes_of(out.embedded_program->bytes), code_names, out.base_font);
}

}  // namespace

CffBuiltinEncodingResult program_builtin_encoding(std::string_view subtype, const EmbeddedFontProgram& program) {
  const std::string_view b = program.bytes;
  // Stored FontFile3 programs are bare CFF (first byte 1) or OpenType CFF.
  const bool cff_data = b.starts_with("OTTO") || (!b.empty() && b[0] == '\x01');
  // The bytes decide over the subtype: a Type1 font whose program is really CFF goes to the CFF
  // parser, as does every other subtype.
  if ((subtype == "Type1" || subtype == "MMType1") && !cff_data) {
    return {parse_type1_builtin_encoding(bytes_of(program.bytes), glyph_char), false};
  }
  return parse_cff_builtin_encoding(bytes_of(program.bytes), glyph_char);
}

// Builds the record in dependent steps: descriptor and program, built-in encoding, encoding, then
// ToUnicode and widths, then the descendant, and last the metrics and substitution that weigh
// these sources against each other. Only a font object that is not a dictionary or an encoding
// that fails to parse returns an error. Other failures leave defaults behind, so a record that
// loads may still be incomplete; `load_damage` holds the losses kept along the way.
PdfResult<PdfFont> load_font(PdfDocument& doc, const PdfObject& font_object) {
  const PdfDictionary* font = font_object.dict_view();
  if (!font) return PdfError::parse_error(0, "Font object is not a dictionary");
  PdfFont out;
  out.base_font = name_or_unknown(*font, "BaseFont");
  out.subtype = name_or_unknown(*font, "Subtype");
  const bool type3 = out.subtype == "Type3";
  if (type3) {
    note_type3();
    out.font_matrix_scale = read_font_matrix_scale(*font);
  }

  Descriptor descriptor = read_descriptor(*font, doc, out);
  bool names_file = false;
  if (descriptor.dict) {
    names_file = names_font_file(*descriptor.dict);
    if (!names_file) debug("Font '{}' has no embedded font data", out.base_font);
    SimpleFontProgram program = load_simple_font_program(*descriptor.dict, out.base_font, doc);
    out.program_is_truetype = program.is_truetype;
    out.embedded_program = std::move(program.program);
    if (program.lost) keep_load_damage(out, std::move(*program.lost));
  }

  // Stays empty without an embedded program. It must be known before the encoding is parsed, which
  // takes it as an input.
  std::optional<BuiltinEncoding> builtin;
  if (out.embedded_program) {
    CffBuiltinEncodingResult r = program_builtin_encoding(out.subtype, *out.embedded_program);
    builtin = std::move(r.encoding);
  }

  auto encoding = parse_font_encoding(*font, doc, out.base_font, out.flags, builtin, type3);
  if (!encoding.ok()) return encoding.error();
  out.encoding = std::move(encoding->encoding);
  out.compound_mappings = std::move(encoding->multi_char_map);
  out.differences = std::move(encoding->glyph_names);
  out.writing_mode = encoding->vertical ? 1 : 0;
  out.encoding_cmap = std::move(encoding->cid_cmap);
  for (Damage& d : encoding->damage) keep_load_damage(out, std::move(d));

  // Placed after the encoding because it adds to the custom map and looks glyphs up through the
  // differences.
  if (type3) map_blank_charprocs(*font, doc, out);
  read_tounicode(*font, doc, out);
  read_widths(*font, doc, out);
  // Reads both the matrix scale and the widths, so it has to follow `read_widths`.
  if (type3) out.em_scale = type3_em_scale(*font, doc, out);

  // Where the descriptor names no width the guess stands for fonts without
  // /Widths; codes that /Widths leave out are settled by `glyph_width`.
  if (descriptor.missing_width) {
    out.missing_width = *descriptor.missing_width;
    out.missing_width_given = true;
  } else {
    out.missing_width = default_missing_width(out.flags);
    // The guess is in thousandths of an em and is converted to the font's own glyph units. With a
    // matrix of 0.01, a guess of 500 becomes 500 * 0.001 / 0.01 = 50, which the matrix turns back
    // into 0.5 em. A width from the descriptor is already in the font's units and is not
    // converted.
    if (type3 && out.font_matrix_scale != 0.001f)
      out.missing_width = out.missing_width * 0.001f / out.font_matrix_scale;
  }

  Descendant descendant;
  if (out.is_type0()) {
    auto d = read_descendant(*font, doc, out);
    if (d.ok()) {
      descendant = std::move(d).value();
    } else {
      report_degraded("parse_descendant_fonts", d.error());
      // Its widths and program go either way; without a ToUnicode map its
      // text goes too, the collection that named the characters being gone.
      Damage lost = out.to_unicode
                        ? Damage(DamageKind::kSyntax).because("descendant font read as defaults: " + d.error().message())
                        : Damage(DamageKind::kFontLost, DamageSeverity::kLost)
                              .because("descendant font not loaded: " + d.error().message());
      doc.damage().record(lost);
      keep_load_damage(out, std::move(lost));
      // Puts every CID field back to its default, so that the font matches the damage just
      // recorded even if the reader comes to fail after a partial write.
      out.cid_font_subtype.reset();
      out.cid_system_info.reset();
      out.cid_to_gid_map = CidToGidMap{};
      out.cid_widths.reset();
      out.default_cid_width = 1000.0f;
      out.has_default_cid_width = false;
      out.cid_vertical_metrics.reset();
      out.default_vertical_metric = VerticalMetric{};
    }
    // A program found through the font's own descriptor wins over the descendant's.
    if (!out.embedded_program) out.embedded_program = std::move(descendant.program);
    names_file = names_file || descendant.names_font_file;
  }

  build_code_to_gid(out);

  // Three sources in rising order: the table by name, the descendant's metrics, the font's own
  // descriptor. A given 0 counts as given and replaces the table value.
  auto [ascent, descent] = standard14_vertical(out.base_font);
  out.ascent = ascent;
  out.descent = descent;
  if (auto a = descriptor.ascent ? descriptor.ascent : descendant.metrics.ascent)
    out.ascent = *a / 1000.0f;
  if (auto d = descriptor.descent ? descriptor.descent : descendant.metrics.descent) {
    out.descent = *d / 1000.0f;
    // Some fonts write the descent as a positive depth: 207 becomes 0.207 and then -0.207, so the
    // stored value is never above zero.
    if (out.descent > 0) out.descent = -out.descent;
  }

  // The CMap is parsed here only to report a mismatch; `writing_mode` keeps the value from the
  // encoding. A map that cannot be parsed counts as mode 0.
  if (out.to_unicode) {
    const auto cmap = parse_tounicode_cmap(*out.to_unicode);
    const unsigned cmap_mode = cmap ? cmap->wmode : 0;
    if (cmap_mode != out.writing_mode)
      debug(
          "Font '{}': ToUnicode CMap declares /WMode {} but /Encoding wmode is {}. Honoring "
          "/Encoding per ISO "
          "32000-1 §9.10.2.",
          out.base_font, cmap_mode, unsigned{out.writing_mode});
  }

  if (out.is_type0()) substitute_predefined_font(out, names_file);
  // Filling the slot now means `font_truetype_cmap` finds the descendant's cmap and does not
  // extract one from the program.
  if (descendant.truetype_cmap)
    out.truetype_cmap.set_if_empty(
        std::make_shared<const TrueTypeCmap>(std::move(*descendant.truetype_cmap)));
  return out;
}

// Extracts on first use and keeps the result in the font, or returns the cmap `load_font`
// installed. The result is a reference, so copy the pointer if it must outlive the font.
const std::shared_ptr<const TrueTypeCmap>& font_truetype_cmap(const PdfFont& font) {
  return font.truetype_cmap.get_or_init([&] { return extract_truetype_cmap(font); });
}

// Demands exactly six capitals and a plus sign: "ABCDEF+Arial" gives "Arial", while "AbCDEF+Arial"
// comes back whole. The minimum of 8 characters means a bare "ABCDEF+" is not cut down to nothing.
// The result is a view into the argument and lives no longer than its text.
std::string_view strip_subset_prefix(std::string_view name) {
  if (name.size() < 8 || name[6] != '+') return name;
  for (std::size_t i = 0; i < 6; ++i)
    if (name[i] < 'A' || name[i] > 'Z') return name;
  return name.substr(7);
}

}  // namespace vostrel::pdf
