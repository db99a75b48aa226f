// Font encodings: named encodings, encoding dictionaries with /BaseEncoding
// and /Differences, embedded encoding CMaps and the program's own encoding.

#include "pdf_engine/font_encoding.h"

#include <fmt/format.h>

#include <algorithm>

#include "pdf_engine/byte_text.h"
#include "fonts/cmap_patterns.h"
#include "fonts/font_text.h"
#include "pdf_engine/unicode_text.h"
#include "pdf_engine/font_tables.h"
#include "pdf_engine/log.h"

namespace vostrel::pdf {
namespace {

// Turns a font's /Encoding entry into a ParsedFontEncoding: characters per code, text for codes
// that stand for several, a code-to-CID map and the writing mode. Control starts in
// parse_font_encoding. Without the entry it falls back on the program's built-in encoding or the
// symbolic test; with it, it loads the object, reads writing mode and CMap, then chooses the
// encoding by the object's type. A dictionary starts from a base table which /Differences then
// edits. A built-in encoding is merged last, where the result still carries an encoding name.
constexpr std::string_view kFontDictTarget = "nurvi_native_pdf::fonts::font_dict";

std::string to_text(std::uint32_t cp) {
  std::string s;
  text::append_utf8(s, cp);
  return s;
}

// U+FB05 and U+FB06 both become "st". nullopt tells the caller to add no multi_char_map entry.
std::optional<std::string> ligature_expansion(char32_t c) {
  switch (c) {
    case 0xFB00: return "ff";
    case 0xFB01: return "fi";
    case 0xFB02: return "fl";
    case 0xFB03: return "ffi";
    case 0xFB04: return "ffl";
    case 0xFB05:
    case 0xFB06: return "st";
    default: return std::nullopt;
  }
}

// The first character of each code's text under `name`.
CustomEncoding named_base(std::string_view name) {
  // An unknown name does not give an empty table: named_encoding_text answers codes 32 to 127 with
  // ASCII for it, so 96 entries result.
  CustomEncoding base;
  for (int c = 0; c < 256; ++c) {
    const auto code = static_cast<std::uint8_t>(c);
    if (auto t = named_encoding_text(name, code); t && !t->empty()) {
      base.codes.emplace_hint(base.codes.end(), code, static_cast<char32_t>(text::utf8_step(*t, 0).cp));
    }
  }
  return base;
}

// Matches the CMap name V itself and names such as UniJIS-UTF16-V; a trailing V without the hyphen
// does not count.
bool is_vertical_name(std::string_view name) { return name == "V" || name.ends_with("-V"); }

void warn(std::string_view message, std::string_view error_code) {
  NURVI_PDF_LOG(LogLevel::kWarn, target::kRoot, std::string(message),
                {{"operation", std::string("parse_font_encoding")}, {"error_code", std::string(error_code)}});
}

// A reference loaded; a failed load keeps the reference.
PdfObject resolved(PdfDocument& doc, const PdfObject& v) { return resolve_indirect_reference(doc, v); }

// On the document's list, and kept for the loaded font (the list keeps one
// of equal entries; so does the copy).
void record(PdfDocument& doc, ParsedFontEncoding& out, Damage d) {
  // The document gets its entry first, because the next line moves d away.
  doc.damage().record(d);
  keep_damage(out.damage, std::move(d));
}

std::string debug_optional_flags(std::optional<std::int32_t> flags) {
  return flags ? fmt::format("Some({})", *flags) : std::string("None");
}

// A compound glyph name: every "_"-separated part through the glyph list.
std::optional<std::string> compound_name_text(std::string_view name) {
  // One part the glyph list does not know fails the whole name, so no partial text is returned.
  // f_f_i splits at positions 1 and 3 into f, f and i and gives "ffi".
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t us = name.find('_', pos);
    auto cp = agl_lookup(name.substr(pos, us == std::string_view::npos ? std::string_view::npos : us - pos));
    if (!cp) return std::nullopt;
    text::append_utf8(out, *cp);
    if (us == std::string_view::npos) break;
    pos = us + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Edits base in place with a running code: an integer sets it, a name takes the current code and
// moves it on by one. [65 /A /B 97 /a] names codes 65, 66 and 97. A name ends up as one character
// in base.codes or as a string in out.multi_char_map.
void walk_differences(PdfDocument& doc, const PdfArray& items, CustomEncoding& base, ParsedFontEncoding& out) {
  std::uint32_t code = 0;
  PdfObject loaded;
  for (const PdfObject& raw : items) {
    // Entries standing in the array are read in place; only a reference is loaded.
    if (raw.as_reference() != nullptr) loaded = resolved(doc, raw);
    const PdfObject& item = raw.as_reference() != nullptr ? loaded : raw;
    if (const auto* i = item.as_integer()) {
      code = static_cast<std::uint32_t>(*i);  // its low 32 bits
      continue;
    }
    const std::string* name = item.as_name();
    // A malformed entry does not advance the code, so the names after it keep their numbering.
    if (!name) {
      record(doc, out, Damage(DamageKind::kSyntax).because("a /Differences entry neither a code nor a name skipped"));
      warn("skipping malformed font encoding entry", "invalid_differences_entry");
      continue;
    }
    // Codes of 256 and above are counted but stored nowhere, since code8 would wrap them onto
    // unrelated codes: 321 would become 65.
    const bool in_range = code < 256;
    const auto code8 = static_cast<std::uint8_t>(code & 0xFF);
    if (in_range) out.glyph_names[code8] = *name;
    // Compound names are tried before the single-character rules, whose
    // "part before the first '_'" rule would keep only the first letter of
    // names such as f_f_i.
    std::optional<std::string> multi;
    if (name->find('_') != std::string::npos) multi = compound_name_text(*name);
    std::optional<std::uint32_t> single;
    if (!multi) single = glyph_name_to_unicode(*name);
    if (single) {
      if (in_range) base.codes[code8] = static_cast<char32_t>(*single);
      if (*single >= 0xFB00 && *single <= 0xFB06) {
        NURVI_PDF_LOG(LogLevel::kDebug, kFontDictTarget,
                      fmt::format("/Differences: code {} \xE2\x86\x92 /{} \xE2\x86\x92 '{}' (U+{:04X})", code, *name,
                                  to_text(*single), *single));
      }
    } else {
      if (!multi) multi = glyph_name_to_text(*name);
      if (multi) {
        // The base encoding's character would be read first and hide the
        // text the font names for this code.
        if (in_range) {
          out.multi_char_map[code8] = *multi;
          base.codes.erase(code8);
        }
        NURVI_PDF_LOG(LogLevel::kDebug, kFontDictTarget,
                      fmt::format("/Differences: code {} \xE2\x86\x92 /{} \xE2\x86\x92 {} (compound)", code, *name, *multi));
      } else {
        NURVI_PDF_LOG(LogLevel::kDebug, kFontDictTarget,
                      fmt::format("Unknown glyph name '{}' at code {} in /Differences array", *name, code));
      }
    }
    // Unknown names use up their code as well: in [65 /A /nosuch /C], C still lands on 67.
    ++code;
  }
}

void parse_encoding_dictionary(PdfDocument& doc, const PdfDictionary& dict,
                               const std::optional<BuiltinEncoding>& builtin, bool is_type3,
                               ParsedFontEncoding& out) {
  // The starting table is /BaseEncoding when the key is present, else the program's own encoding,
  // else StandardEncoding. A Type 3 font without the first two starts empty, so its codes come
  // from /Differences alone.
  CustomEncoding base;
  if (const PdfObject* be = dict.get("BaseEncoding")) {
    const PdfObject v = resolved(doc, *be);
    // A /BaseEncoding that is not a name leaves the table empty; the branch is chosen by the key's
    // presence, so the built-in encoding is not tried here.
    if (const std::string* n = v.as_name()) base = named_base(*n);
  } else if (builtin) {
    base.codes = *builtin;
  } else if (!is_type3) {
    base = named_base("StandardEncoding");
  }
  if (const PdfObject* diffs = dict.get("Differences")) {
    NURVI_PDF_LOG(LogLevel::kDebug, kFontDictTarget, "Found /Differences array in encoding dictionary");
    const PdfObject v = resolved(doc, *diffs);
    if (const PdfArray* arr = v.as_array()) {
      NURVI_PDF_LOG(LogLevel::kDebug, kFontDictTarget, fmt::format("/Differences array has {} items", arr->size()));
      walk_differences(doc, *arr, base, out);
      NURVI_PDF_LOG(LogLevel::kDebug, kFontDictTarget,
                    fmt::format("Parsed /Differences array with {} custom mappings", base.codes.size()));
    } else {
      record(doc, out, Damage(DamageKind::kSyntax).because("/Differences that is no array read as absent"));
      warn("ignoring malformed font differences", "invalid_differences_type");
    }
  }
  // A Type 3 font keeps its custom table even when empty. multi_char_map is asked too, because
  // walk_differences erases a code from base when it stores a string for it. Otherwise an empty
  // table becomes the named StandardEncoding, which the merge at the end of parse_font_encoding
  // can still refine.
  if (is_type3 || !base.codes.empty() || !out.multi_char_map.empty()) {
    out.encoding = std::move(base);
  } else {
    out.encoding = StandardEncoding{"StandardEncoding"};
  }
}

// Step 7: keep a named encoding the program disagrees with, else merge.
void merge_builtin(std::string_view base_font, const std::string& name, const BuiltinEncoding& builtin,
                   ParsedFontEncoding& out) {
  // Codes for which the named encoding has no text stay out of the vote, so they count neither for
  // nor against it.
  std::uint32_t overlap = 0, agree = 0;
  for (const auto& [code, ch] : builtin) {
    auto t = named_encoding_text(name, code);
    if (!t || t->empty()) continue;
    ++overlap;
    if (static_cast<char32_t>(text::utf8_step(*t, 0).cp) == ch) ++agree;
  }
  // With 10 shared codes, 4 matches give 0.4 and the named encoding stays; 5 give 0.5 and the
  // merge goes ahead. With no shared code there is nothing to contradict, and the first test keeps
  // the division off zero.
  if (overlap > 0 && static_cast<float>(agree) / static_cast<float>(overlap) < 0.5f) {
    NURVI_PDF_LOG(LogLevel::kDebug, kFontDictTarget,
                  fmt::format("Font '{}': built-in encoding disagrees with {} on most overlapping codes \xE2\x80\x94 "
                              "treating as a subset cipher and keeping the named encoding",
                              base_font, name));
    return;
  }
  NURVI_PDF_LOG(LogLevel::kDebug, kFontDictTarget,
                fmt::format("Font '{}': merging {} font program encoding entries with {}", base_font, builtin.size(),
                            name));
  // Where both have a code the program's character wins; the named encoding fills the gaps.
  // Ligature text is added beside the character, not in place of it.
  CustomEncoding merged = named_base(name);
  for (const auto& [code, ch] : builtin) {
    merged.codes[code] = ch;
    if (auto lig = ligature_expansion(ch)) out.multi_char_map[code] = *lig;
  }
  out.encoding = std::move(merged);
}

// Distinct codes one encoding CMap keeps; the same bound as ToUnicode maps.
class CidSink {
 public:
  CidSink(CidCMap& m, std::size_t max) : m_(m), max_(max) {}
  bool room() {
    // A range counts as one mapping however many codes it spans. Callers skip this question when
    // they overwrite an existing code, since that does not grow the map.
    if (m_.cid_chars.size() + m_.cid_ranges.size() < max_) return true;
    if (!warned_) {
      warned_ = true;
      m_.capped = true;
      NURVI_PDF_LOG(LogLevel::kWarn, "nurvi_native_pdf::fonts::cmap",
                    fmt::format("Encoding CMap: more than {} mappings; the rest of the stream is ignored", max_));
    }
    return false;
  }

 private:
  CidCMap& m_;
  std::size_t max_;
  bool warned_ = false;
};

// Trimmed lines that are neither empty nor comments.
template <class F>
void for_each_cmap_line(std::string_view body, F&& f) {
  for_each_lf_line(body, [&](std::string_view raw) {
    const std::string_view line = trim_unicode_whitespace(raw);
    if (!line.empty() && line.front() != '%') f(line);
  });
}

// The captures point into the searched text, so the view is valid for as long as that text is.
std::string_view sv(const re2::StringPiece& p) { return std::string_view(p.data(), p.size()); }

// The <hex> tokens of a line in order; none when the line holds anything
// else (an array destination, a name), which a CID mapping cannot be.
std::optional<std::vector<std::uint32_t>> hex_tokens(std::string_view line) {
  std::vector<std::uint32_t> out;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c != '<') return std::nullopt;
    const std::size_t end = line.find('>', i + 1);
    // Eight hex digits are the most that fit in 32 bits. A longer token rejects the whole line,
    // not just itself.
    if (end == std::string_view::npos || end - i - 1 > 8) return std::nullopt;
    const std::string_view digits = line.substr(i + 1, end - i - 1);
    auto v = all_hex(digits) ? hex_value(digits) : std::nullopt;
    if (!v) return std::nullopt;
    out.push_back(*v);
    i = end + 1;
  }
  return out;
}

void read_bf_entries_as_cids(std::string_view text, CidCMap& m, CidSink& sink) {
  // A bfchar line may hold several pairs: <41> <0001> <42> <0002> sets CIDs 1 and 2. An odd number
  // of values rejects the line.
  for (std::string_view body : find_cmap_sections(text, "beginbfchar", "endbfchar")) {
    for_each_cmap_line(body, [&](std::string_view line) {
      auto t = hex_tokens(line);
      if (!t || t->size() % 2 != 0) return;
      for (std::size_t k = 0; k + 1 < t->size(); k += 2) {
        // CIDs are 16 bits wide. An 8-digit destination such as a surrogate pair is above 0xFFFF
        // and is passed over, while the rest of the line is still read.
        if ((*t)[k + 1] > 0xFFFF) continue;
        // The return ends this line alone. On later lines the sink keeps turning down new codes,
        // but codes already present can still be overwritten.
        if (!m.cid_chars.count((*t)[k]) && !sink.room()) return;
        m.cid_chars[(*t)[k]] = static_cast<std::uint16_t>((*t)[k + 1]);
      }
    });
  }
  for (std::string_view body : find_cmap_sections(text, "beginbfrange", "endbfrange")) {
    for_each_cmap_line(body, [&](std::string_view line) {
      auto t = hex_tokens(line);
      // Start, end and first CID: <0020> <007E> <0001> maps 0x20 to CID 1 and 0x21 to CID 2.
      if (!t || t->size() != 3 || (*t)[1] < (*t)[0] || (*t)[2] > 0xFFFF) return;
      if (!sink.room()) return;
      m.cid_ranges.push_back({(*t)[0], (*t)[1], static_cast<std::uint16_t>((*t)[2])});
    });
  }
}

}  // namespace

bool is_symbolic_font(std::optional<std::int32_t> flags, std::string_view base_font) {
  // Flags, when given, decide alone: 36 (32 + 4) is symbolic, 32 is not, even for a font named
  // Symbol.
  if (flags) return (*flags & 4) != 0;
  // Asked for each code a font decodes: the name is searched as it stands,
  // ASCII letters folded as they are compared. No other character's lower
  // case is a letter of these words (the Kelvin sign's "k" is none of them).
  // Setting the 0x20 bit turns only a letter's upper case into its lower
  // case: "s", "z" and "d" or the words' letters come of nothing else.
  const auto lower = [](char c) { return static_cast<char>(c | 0x20); };
  // Starts at k = 1 because the caller has already matched the first letter. i is below the size,
  // so the subtraction cannot wrap.
  const auto word_at = [&](std::size_t i, std::string_view word) {
    if (base_font.size() - i < word.size()) return false;
    for (std::size_t k = 1; k < word.size(); ++k) {
      if (lower(base_font[i + k]) != word[k]) return false;
    }
    return true;
  };
  for (std::size_t i = 0; i < base_font.size(); ++i) {
    const char c = lower(base_font[i]);
    if ((c == 's' && word_at(i, "symbol")) || (c == 'z' && word_at(i, "zapf")) || (c == 'd' && word_at(i, "dingbat"))) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> named_encoding_text(std::string_view encoding, std::uint8_t code) {
  if (encoding == "StandardEncoding" || encoding == "MacRomanEncoding" || encoding == "WinAnsiEncoding" ||
      encoding == "PDFDocEncoding") {
    return named_encoding_text_of(encoding, code);
  }
  // Names without a table here, CMap names among them, read as ASCII; codes outside 32 to 127 then
  // have no text.
  if (code >= 32 && code <= 127) return std::string(1, static_cast<char>(code));
  return std::nullopt;
}

PdfResult<CidCMap> parse_cid_cmap(std::string_view text, std::size_t byte_count, std::size_t max_mappings) {
  CidCMap m;
  // One marker is enough, so a CMap that has just bf sections gets through on its begincmap. An
  // empty stream is no error and gives an empty map.
  if (byte_count > 0 && text.find("begincmap") == std::string_view::npos &&
      text.find("begincidchar") == std::string_view::npos && text.find("begincidrange") == std::string_view::npos &&
      text.find("begincodespacerange") == std::string_view::npos) {
    return PdfError::font_error(fmt::format(
        "Encoding CMap stream ({} byte(s)) has none of begincmap/begincidchar/begincidrange/begincodespacerange; "
        "not a valid CID CMap",
        byte_count));
  }
  // One sink serves the passes below, so the limit covers the CMap as a whole and not a single
  // section.
  CidSink sink(m, max_mappings);
  for (std::string_view body : find_cmap_sections(text, "begincodespacerange", "endcodespacerange")) {
    for_each_cmap_line(body, [&](std::string_view line) {
      re2::StringPiece lo, hi;
      if (!re2::RE2::PartialMatch(line, cmap_regex(CMapPattern::kCodespace), &lo, &hi)) return;
      auto l = hex_value(sv(lo)), h = hex_value(sv(hi));
      if (!l || !h || *h < *l) return;
      // The wider bound fixes the code length in bytes, odd digit counts rounding up: FFFF is 4
      // digits and 2 bytes, FFF also 2. The cap keeps it at 4.
      const std::size_t digits = std::max(lo.size(), hi.size());
      m.codespace_ranges.push_back({*l, *h, static_cast<std::uint8_t>(std::min<std::size_t>((digits + 1) / 2, 4))});
    });
  }
  for (std::string_view body : find_cmap_sections(text, "begincidchar", "endcidchar")) {
    for_each_cmap_line(body, [&](std::string_view line) {
      re2::StringPiece input(line.data(), line.size()), code, cid;
      // A line may carry several entries. A pair with an unusable number is passed over without
      // losing the ones behind it.
      while (re2::RE2::FindAndConsume(&input, cmap_regex(CMapPattern::kCidChar), &code, &cid)) {
        auto c = hex_value(sv(code));
        auto d = text::parse_u16(sv(cid));  // non-ASCII digits match the pattern but fail here
        if (!c || !d) continue;
        if (!m.cid_chars.count(*c) && !sink.room()) return;
        m.cid_chars[*c] = *d;
      }
    });
  }
  for (std::string_view body : find_cmap_sections(text, "begincidrange", "endcidrange")) {
    for_each_cmap_line(body, [&](std::string_view line) {
      re2::StringPiece lo, hi, cid;
      if (!re2::RE2::PartialMatch(line, cmap_regex(CMapPattern::kCidRange), &lo, &hi, &cid)) return;
      auto l = hex_value(sv(lo)), h = hex_value(sv(hi));
      auto d = text::parse_u16(sv(cid));
      if (!l || !h || !d || *h < *l) return;
      if (!sink.room()) return;
      m.cid_ranges.push_back({*l, *h, *d});
    });
  }
  // Some writers give an encoding CMap bfchar and bfrange entries in place
  // of cidchar and cidrange; their one-value destinations are the CIDs.
  if (m.cid_chars.empty() && m.cid_ranges.empty()) read_bf_entries_as_cids(text, m, sink);
  return m;
}

PdfResult<ParsedFontEncoding> parse_font_encoding(const PdfDictionary& font_dict, PdfDocument& doc,
                                                  std::string_view base_font, std::optional<std::int32_t> flags,
                                                  std::optional<BuiltinEncoding> builtin_encoding, bool is_type3) {
  ParsedFontEncoding out;
  const PdfObject* entry = font_dict.get("Encoding");
  // A missing entry is settled here and returns early, so this branch may move the built-in
  // encoding away; the merge at the end is not reached. The ligature loop has to read the table
  // before that move.
  if (!entry) {
    if (builtin_encoding) {
      NURVI_PDF_LOG(LogLevel::kDebug, kFontDictTarget,
                    fmt::format("Font '{}' using built-in font program encoding ({} mappings)", base_font,
                                builtin_encoding->size()));
      for (const auto& [code, ch] : *builtin_encoding) {
        if (auto lig = ligature_expansion(ch)) out.multi_char_map[code] = *lig;
      }
      out.encoding = CustomEncoding{std::move(*builtin_encoding)};
    } else if (is_symbolic_font(flags, base_font)) {
      NURVI_PDF_LOG(LogLevel::kDebug, kFontDictTarget,
                    fmt::format("Font '{}' is symbolic with no /Encoding - will use built-in encoding "
                                "(Symbol/ZapfDingbats)",
                                base_font));
      out.encoding = StandardEncoding{"SymbolicBuiltIn"};
    } else {
      NURVI_PDF_LOG(LogLevel::kDebug, kFontDictTarget,
                    fmt::format("Font '{}' has no /Encoding entry - defaulting to StandardEncoding", base_font));
    }
    return out;
  }

  // A reference that fails to load ends the parse with its error, unlike references inside an
  // encoding dictionary, which resolved() leaves as they are.
  PdfObject enc = *entry;
  if (const ObjectRef* r = entry->as_reference()) {
    NURVI_PDF_ASSIGN_OR_RETURN(enc, load_object(doc, *r));
  }

  // Writing mode and CMap name.
  std::optional<std::string> cmap_name;
  std::optional<std::string> stream_text;
  if (const std::string* n = enc.as_name()) {
    cmap_name = *n;
    out.vertical = is_vertical_name(*n);
  } else if (const PdfDictionary* d = enc.dict_view()) {
    if (const PdfObject* cn = d->get("CMapName"); cn && cn->as_name()) cmap_name = *cn->as_name();
    std::optional<std::uint8_t> wmode;
    if (enc.as_stream()) {
      // A stream held directly in the font dictionary has no object number, so an empty ObjectRef
      // stands in and the damage record names no object.
      const ObjectRef ref = entry->as_reference() ? *entry->as_reference() : ObjectRef{};
      auto data = decode_stream_data(enc, nullptr, ref.id, ref.generation);
      if (data.ok()) {
        stream_text = lossy_utf8(*data);
        wmode = read_cmap_wmode(*stream_text);
      }
      // A CMap that fails to decode or parse does not fail the font: cid_cmap stays unset and the
      // encoding is still chosen below. The decoded byte count is passed separately because
      // lossy_utf8 can change the length.
      if (stream_text) {
        auto parsed = parse_cid_cmap(*stream_text, data->size());
        if (parsed.ok() && parsed->capped) {
          // Codes past the limit read as CID 0: their text is lost.
          record(doc, out, Damage(DamageKind::kLimitReached, DamageSeverity::kLost)
                                  .on_object(entry->as_reference() ? std::optional<ObjectRef>(ref) : std::nullopt)
                                  .under_limit("max_cmap_mappings")
                                  .because(fmt::format("encoding CMap past its first {} mappings not read",
                                                       kMaxCMapMappings)));
        }
        // Codespace ranges alone do not make a map worth keeping. capped has to be read above,
        // before value() moves the map out.
        if (parsed.ok() && (!parsed->cid_ranges.empty() || !parsed->cid_chars.empty())) {
          out.cid_cmap = std::make_shared<const CidCMap>(std::move(parsed).value());
        }
      }
    }
    // A writing mode read from the stream outranks the name: a CMap called Foo-V that declares 0
    // is horizontal. Without one, the name's ending decides.
    out.vertical = wmode ? *wmode == 1 : (cmap_name && is_vertical_name(*cmap_name));
  }

  if (is_symbolic_font(flags, base_font)) {
    NURVI_PDF_LOG(LogLevel::kDebug, kFontDictTarget,
                  fmt::format("Font '{}' is symbolic (Flags={}) but has /Encoding \xE2\x80\x94 parsing it anyway "
                              "(common in LaTeX/LibreOffice PDFs)",
                              base_font, debug_optional_flags(flags)));
  } else {
    NURVI_PDF_LOG(LogLevel::kDebug, kFontDictTarget, fmt::format("Font '{}' using /Encoding entry", base_font));
  }

  if (const std::string* n = enc.as_name()) {
    if (*n == "Identity-H" || *n == "Identity-V") {
      out.encoding = IdentityEncoding{};
    } else {
      // The name is stored unchecked; one that named_encoding_text has no table for reads as ASCII
      // there.
      out.encoding = StandardEncoding{*n};
    }
  } else if (const PdfDictionary* d = enc.dict_view()) {
    if (cmap_name) {
      const std::string& cn = *cmap_name;
      // Adobe-Japan1-2 passes; Adobe-Identity-UCS does not and is stored by name below. The test
      // looks at the name alone, whatever the stream maps.
      const bool adobe = cn.size() > 5 && cn.starts_with("Adobe-") &&
                         (cn.find("Japan") != std::string::npos || cn.find("GB") != std::string::npos ||
                          cn.find("CNS") != std::string::npos || cn.find("Korea") != std::string::npos);
      if (adobe) {
        NURVI_PDF_LOG(LogLevel::kDebug, kFontDictTarget,
                      fmt::format("Encoding is Adobe CMap stream (CMapName={}), treating as Identity", debug_quote(cn)));
        out.encoding = IdentityEncoding{};
      } else if (cn == "Identity-H" || cn == "Identity-V") {
        out.encoding = IdentityEncoding{};
      } else {
        NURVI_PDF_LOG(LogLevel::kDebug, kFontDictTarget,
                      fmt::format("Encoding is custom CMap stream (CMapName={}), treating as Standard", debug_quote(cn)));
        out.encoding = StandardEncoding{cn};
      }
    } else {
      // Reached by plain dictionaries without a CMapName and by streams without one.
      parse_encoding_dictionary(doc, *d, builtin_encoding, is_type3, out);
    }
  } else {
    out.encoding = StandardEncoding{"StandardEncoding"};
  }

  // Applies where a named encoding was chosen. A dictionary's custom table is left alone, having
  // had its chance to start from the built-in encoding.
  if (builtin_encoding) {
    if (const std::string* name = standard_encoding_name(out.encoding)) {
      // Copied because merge_builtin replaces out.encoding, which the pointer refers into.
      const std::string named = *name;
      merge_builtin(base_font, named, *builtin_encoding, out);
    }
  }
  return out;
}

}  // namespace vostrel::pdf
