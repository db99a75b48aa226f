// Embedded font programs of simple fonts and descendant fonts.

#include "pdf_engine/embedded_program.h"

#include <fmt/format.h>

#include "pdf_engine/log.h"
#include "pdf_engine/sfnt.h"

namespace vostrel::pdf {
namespace {

// Turns the FontFile2, FontFile3 and FontFile streams of a font descriptor into shared, immutable
// program records, and reads cmaps and glyph names back out of such programs. The loaders go
// through load_and_decode, which reports a failure and can hand its text back, so each caller
// decides whether the document also gets a damage entry. Simple fonts commit to the first key
// present, while descendant fonts move on to the next key after a failure. Bare CFF under
// FontFile3 is wrapped as OpenType before it is stored.
constexpr std::string_view kFontDictTarget = "nurvi_native_pdf::fonts::font_dict";

// A CFF header opens with its major version, 1. An sfnt opens with a tag such as OTTO or with the
// bytes 00 01 00 00, so its first byte is never 0x01. The size test has to come first, as it keeps
// data[0] from being read on empty data.
bool is_bare_cff(std::string_view data) { return data.size() >= 5 && static_cast<unsigned char>(data[0]) == 0x01; }

// A CFF too large for the wrapper's 32-bit length stays bare; readers tell
// bare CFF by its first byte, so they read either form.
std::string wrap_bare_cff(std::string cff) {
  const FontBytes bytes(reinterpret_cast<const std::uint8_t*>(cff.data()), cff.size());
  std::vector<std::uint8_t> wrapped = wrap_cff_in_opentype(bytes);
  // An empty vector means no wrapper was made. The CFF was only viewed through `bytes`, not
  // consumed, so it can still be returned unchanged.
  if (wrapped.empty()) return cff;
  return std::string(wrapped.begin(), wrapped.end());
}

std::shared_ptr<const EmbeddedFontProgram> make_program(std::string bytes) {
  return std::make_shared<const EmbeddedFontProgram>(EmbeddedFontProgram{std::move(bytes)});
}

// The descriptor as a dictionary: a reference loaded (a failure gives none,
// without a report), a dictionary or stream used directly.
std::optional<PdfDictionary> descriptor_of(const PdfDictionary& font, PdfDocument& doc) {
  const PdfObject* fd = font.get("FontDescriptor");
  if (!fd) return std::nullopt;
  // Working on a copy lets the direct and the referenced case end in the same dict_view call.
  PdfObject value = *fd;
  if (const ObjectRef* r = fd->as_reference()) {
    auto loaded = load_object(doc, *r);
    if (!loaded.ok()) return std::nullopt;
    value = std::move(loaded).value();
  }
  // `d` points into the local `value`, so the dictionary itself is copied into the result.
  if (const PdfDictionary* d = value.dict_view()) return *d;
  return std::nullopt;
}

// Loads and decodes the stream `ref` names, reporting failures under the
// two operation names; `why` gets the failure for the caller's damage entry.
std::optional<std::string> load_and_decode(PdfDocument& doc, ObjectRef ref, std::string_view load_op,
                                           std::string_view decode_op, std::string* why = nullptr) {
  // Both failure paths share this form: a failed decode under FontFile3 of a simple font gives
  // `why` the text "decode_cff_font_program: " followed by the error message. The text therefore
  // is never empty after a failure, which callers use as their test.
  const auto failed = [&](std::string_view op, const PdfError& e) {
    report_degraded(op, e);
    if (why) *why = fmt::format("{}: {}", op, e.message());
  };
  auto obj = load_object(doc, ref);
  if (!obj.ok()) {
    failed(load_op, obj.error());
    return std::nullopt;
  }
  auto data = decode_stream(doc, *obj, ref.id, ref.generation);
  if (!data.ok()) {
    failed(decode_op, data.error());
    return std::nullopt;
  }
  // A stream that decodes to zero bytes counts as success, so the result can be an engaged
  // optional holding an empty string. The descendant loaders test for that themselves.
  return std::move(data).value();
}

// The font's glyphs and built-in encoding give way to the fallback's.
Damage record_program_lost(PdfDocument& doc, ObjectRef ref, std::string why) {
  // The entry is recorded on the document and also returned, so the loader's result can carry the
  // same entry in `lost`.
  Damage d = Damage(DamageKind::kFontProgramLost, DamageSeverity::kLost).on_object(ref).because(std::move(why));
  doc.damage().record(d);
  return d;
}

}  // namespace

// Data that is not bare CFF passes through untouched, so a second call on a wrapped program
// changes nothing.
std::string store_cff_program(std::string data) {
  if (!is_bare_cff(data)) return data;
  return wrap_bare_cff(std::move(data));
}

// The first key present decides the outcome: a direct entry, a failed load or a failed decode
// returns at once, without trying the later keys. With a broken FontFile2 next to a good
// FontFile3, the result has is_truetype set, `lost` filled and no program.
SimpleFontProgram load_simple_font_program(const PdfDictionary& descriptor, std::string_view base_font,
                                           PdfDocument& doc) {
  SimpleFontProgram out;
  struct Key {
    const char* name;
    const char* presence;
    const char* load_op;
    const char* decode_op;
  };
  static constexpr Key kKeys[] = {
      {"FontFile2", "Font '{}' has FontFile2 entry (TrueType)", "load_truetype_font_program",
       "decode_truetype_font_program"},
      {"FontFile3", "Font '{}' has FontFile3 entry (CFF/OpenType - no TrueType cmap)", "load_cff_font_program",
       "decode_cff_font_program"},
      {"FontFile", "Font '{}' has FontFile entry (Type 1)", "load_type1_font_program", "decode_type1_font_program"},
  };
  for (const Key& key : kKeys) {
    const PdfObject* entry = descriptor.get(key.name);
    if (!entry) continue;
    const std::string_view name = key.name;
    out.is_truetype = name == "FontFile2";
    // The pattern is picked from the table at run time, so fmt cannot check it during the build. A
    // presence text with more placeholders than the one base_font fills would throw here.
    NURVI_PDF_LOG(LogLevel::kDebug, kFontDictTarget, fmt::format(fmt::runtime(key.presence), base_font));
    const ObjectRef* ref = entry->as_reference();
    if (!ref) return out;
    std::string why;
    auto data = load_and_decode(doc, *ref, key.load_op, key.decode_op, &why);
    if (!data) {
      if (!why.empty()) out.lost = record_program_lost(doc, *ref, std::move(why));
      return out;
    }
    if (name == "FontFile3") {
      if (is_bare_cff(*data)) {
        NURVI_PDF_LOG(LogLevel::kDebug, kFontDictTarget,
                      fmt::format("Font '{}': Wrapping raw CFF in OpenType ({} bytes)", base_font, data->size()));
      } else {
        NURVI_PDF_LOG(LogLevel::kDebug, kFontDictTarget,
                      fmt::format("Font '{}' loaded embedded CFF/OpenType font ({} bytes)", base_font, data->size()));
      }
      // store_cff_program tests for bare CFF again by itself; the branch above only picks the log
      // text. The logging has to come before this move, because it reads the size of `data`.
      out.program = make_program(store_cff_program(std::move(*data)));
    } else {
      NURVI_PDF_LOG(LogLevel::kDebug, kFontDictTarget,
                    fmt::format("Font '{}' loaded embedded {} font ({} bytes)", base_font,
                                name == "FontFile2" ? "TrueType" : "Type 1", data->size()));
      out.program = make_program(std::move(*data));
    }
    return out;
  }
  return out;
}

// Tries the keys in turn until one gives a non-empty program. Entries that are not references are
// passed over, and a failure does not end the search.
DescendantFontProgram load_embedded_font_program(const PdfDictionary& cid_font, std::string_view base_font,
                                                 PdfDocument& doc) {
  DescendantFontProgram out;
  auto descriptor = descriptor_of(cid_font, doc);
  if (!descriptor) return out;
  static constexpr const char* kKeys[] = {"FontFile2", "FontFile3", "FontFile"};
  // Set by mere presence, before any loading, so it stays true when the entries are direct, fail
  // to load or decode to nothing.
  for (const char* key : kKeys) out.has_font_file = out.has_font_file || descriptor->contains(key);
  // Lost only when no later key gives a program instead.
  std::optional<std::pair<ObjectRef, std::string>> failure;
  for (const char* key : kKeys) {
    const PdfObject* entry = descriptor->get(key);
    const ObjectRef* ref = entry ? entry->as_reference() : nullptr;
    if (!ref) continue;
    std::string why;
    auto data = load_and_decode(doc, *ref, "load_embedded_font_program", "decode_embedded_font_program", &why);
    // Only the first failure is kept. If FontFile2 fails to load and FontFile3 then fails to
    // decode, `lost` names the FontFile2 object.
    if (!why.empty() && !failure) failure.emplace(*ref, std::move(why));
    // An empty stream is skipped without counting as a failure, so a font whose streams are all
    // empty ends with neither a program nor a `lost` entry.
    if (!data || data->empty()) continue;
    // The key is turned into a string_view because comparing the bare pointers would compare
    // addresses, not text.
    if (std::string_view(key) == "FontFile3" && is_bare_cff(*data)) {
      NURVI_PDF_LOG(LogLevel::kDebug, kFontDictTarget,
                    fmt::format("Font '{}': Wrapping raw CFF in OpenType container ({} bytes)", base_font, data->size()));
      *data = store_cff_program(std::move(*data));
    }
    NURVI_PDF_LOG(LogLevel::kDebug, kFontDictTarget,
                  fmt::format("Font '{}': Extracted embedded font from {} ({} bytes)", base_font, key, data->size()));
    out.program = make_program(std::move(*data));
    return out;
  }
  if (failure) out.lost = record_program_lost(doc, failure->first, std::move(failure->second));
  return out;
}

// Looks at FontFile2 alone. No `why` is passed, so a failure is reported but adds no damage entry
// to the document.
std::optional<std::string> load_descendant_truetype_program(const PdfDictionary& cid_font, std::string_view base_font,
                                                            PdfDocument& doc) {
  (void)base_font;
  auto descriptor = descriptor_of(cid_font, doc);
  if (!descriptor) return std::nullopt;
  const PdfObject* entry = descriptor->get("FontFile2");
  const ObjectRef* ref = entry ? entry->as_reference() : nullptr;
  if (!ref) return std::nullopt;
  auto data = load_and_decode(doc, *ref, "load_truetype_font_program", "decode_truetype_font_program");
  if (!data || data->empty()) return std::nullopt;
  return data;
}

std::optional<TrueTypeCmap> descendant_truetype_cmap(const PdfDictionary& cid_font, std::string_view base_font,
                                                     PdfDocument& doc) {
  auto program = load_descendant_truetype_program(cid_font, base_font, doc);
  if (!program) return std::nullopt;
  auto cmap = parse_truetype_cmap(FontBytes(reinterpret_cast<const std::uint8_t*>(program->data()), program->size()));
  // A cmap that parsed but maps no glyph is treated like a missing one, so a returned cmap has at
  // least one mapping.
  if (!cmap.ok() || cmap->glyph_to_code.empty()) return std::nullopt;
  NURVI_PDF_LOG(LogLevel::kDebug, kFontDictTarget,
                fmt::format("Font '{}': Extracted TrueType cmap from descendant CIDFont ({} mappings)", base_font,
                            cmap->glyph_to_code.size()));
  return std::move(cmap).value();
}

// The list is indexed by glyph id. No list at all means that the program has no usable names; an
// empty element means that this one glyph has none.
std::optional<std::vector<std::optional<std::string>>> extract_glyph_names(const PdfFont& font) {
  if (!font.embedded_program || font.embedded_program->bytes.empty()) return std::nullopt;
  const std::string& bytes = font.embedded_program->bytes;
  auto sfnt = SfntFont::open(FontBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!sfnt.ok()) {
    NURVI_PDF_LOG(LogLevel::kDebug, kFontDictTarget,
                  fmt::format("Font '{}': FontRef::new failed for glyph-name extraction: {}", font.base_font,
                              sfnt.error().text()));
    return std::nullopt;
  }
  auto no_names = [&] {
    NURVI_PDF_LOG(LogLevel::kDebug, kFontDictTarget,
                  fmt::format("Font '{}': embedded program has no usable glyph names (post Format 3 or stripped)",
                              font.base_font));
    return std::nullopt;
  };
  auto names = sfnt->glyph_names();
  if (!names) return no_names();
  // Without a glyph count the number of names stands in, capped to fit 16 bits: 70000 names give
  // 65535. With 5 glyphs and 3 names the last two elements stay empty, and names past the count
  // are ignored.
  const std::size_t count = sfnt->glyph_count().value_or(static_cast<std::uint16_t>(std::min<std::size_t>(names->size(), 0xFFFF)));
  std::vector<std::optional<std::string>> list(count);
  std::size_t present = 0;
  for (std::size_t gid = 0; gid < count && gid < names->size(); ++gid) {
    // A .notdef name is stored as no name, so a table holding nothing else ends in no_names below.
    if ((*names)[gid] && *(*names)[gid] != ".notdef") {
      list[gid] = (*names)[gid];
      ++present;
    }
  }
  if (present == 0) return no_names();
  NURVI_PDF_LOG(LogLevel::kDebug, kFontDictTarget,
                fmt::format("Font '{}': cached {} embedded glyph names (post/charset) for \xC2\xA7" "9.10.2 Priority 3c "
                            "fallback",
                            font.base_font, present));
  return list;
}

// The first lookup builds the list for all glyphs into the font's own slot, and later lookups
// index it. Ids past the end give no name.
std::optional<std::string> embedded_glyph_name(const PdfFont& font, std::uint16_t glyph) {
  const auto& names = font.glyph_names_by_gid.get_or_init([&] { return extract_glyph_names(font); });
  if (!names || glyph >= names->size()) return std::nullopt;
  return (*names)[glyph];
}

}  // namespace vostrel::pdf
