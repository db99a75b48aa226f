// The code-to-Unicode chain, its memo and the TrueType cmap it reads.

#include "pdf_engine/unicode_chain.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <variant>

#include "pdf_engine/byte_text.h"
#include "pdf_engine/unicode_text.h"
#include "pdf_engine/embedded_program.h"
#include "pdf_engine/font_encoding.h"
#include "pdf_engine/font_loader.h"
#include "pdf_engine/font_program.h"
#include "pdf_engine/font_tables.h"
#include "pdf_engine/log.h"
#include "pdf_engine/sfnt.h"
#include "pdf_engine/shown_string.h"

namespace vostrel::pdf {
namespace {

constexpr std::string_view kTarget = "nurvi_native_pdf::fonts::font_dict";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string utf8_of(std::uint32_t cp) {
  std::string s;
  text::append_utf8(s, cp);
  return s;
}

// The one character of a value, none when it is no scalar value.
std::optional<std::string> char_text(std::uint32_t cp) {
  if (!is_unicode_scalar(cp)) return std::nullopt;
  return utf8_of(cp);
}

// A scalar value of at least U+0020 outside U+007F-U+009F.
bool is_printable(std::uint32_t code) {
  return is_unicode_scalar(code) && code >= 0x20 && !(code >= 0x7F && code <= 0x9F);
}

// Calls f(cp) for each character of UTF-8 text (-1 for an invalid sequence)
// until f returns false; returns whether every call returned true.
template <class F>
bool all_chars(std::string_view s, F&& f) {
  for (std::size_t i = 0; i < s.size();) {
    const text::Utf8Step step = text::utf8_step(s, i);
    if (!f(step.cp)) return false;
    i += step.len;
  }
  return true;
}

// Non-empty text of C0 controls other than TAB, LF and CR only.
bool is_control_only(std::string_view t) {
  return !t.empty() && all_chars(t, [](std::int32_t cp) {
    return (cp >= 0 && cp <= 8) || cp == 0xB || cp == 0xC || (cp >= 0xE && cp <= 0x1F);
  });
}

// U+FFFE and U+FFFF count as well, and several in a row; empty text does not.
bool is_replacement_only(std::string_view t) {
  return !t.empty() && all_chars(t, [](std::int32_t cp) { return cp >= 0xFFFD && cp <= 0xFFFF; });
}

// What a glyph name that a symbol mapping contradicts really shows.
std::optional<std::string_view> interception_replacement(std::string_view glyph_name) {
  if (glyph_name == "comma") return ",";
  if (glyph_name == "minus") return "\xE2\x88\x92";
  if (glyph_name == "period") return ".";
  if (glyph_name == "hyphen") return "-";
  return std::nullopt;
}

bool ascii_punctuation(std::uint32_t cp) {
  return (cp >= 0x21 && cp <= 0x2F) || (cp >= 0x3A && cp <= 0x40) || (cp >= 0x5B && cp <= 0x60) ||
         (cp >= 0x7B && cp <= 0x7E);
}

// The Rust-like debug form of an encoding, for the trace of an unmapped code.
std::string encoding_debug_form(const FontEncoding& e) {
  if (const auto* s = std::get_if<StandardEncoding>(&e))
    return fmt::format("Standard(\"{}\")", s->name);
  if (std::holds_alternative<IdentityEncoding>(e)) return "Identity";
  std::string out = "Custom({";
  bool first = true;
  for (const auto& [code, cp] : std::get<CustomEncoding>(e).codes) {
    out += fmt::format("{}{}: '{}'", first ? "" : ", ", code,
                       char_text(static_cast<std::uint32_t>(cp)).value_or("?"));
    first = false;
  }
  return out + "})";
}

// Reads the cmap backwards, from glyph to character. None when the glyph is missing or its code is
// no scalar value.
std::optional<std::string> glyph_text(const TrueTypeCmap& cmap, std::uint16_t gid) {
  const auto it = cmap.glyph_to_code.find(gid);
  if (it == cmap.glyph_to_code.end()) return std::nullopt;
  return char_text(it->second);
}

// The glyph of a one-byte code through the symbol/Mac subtable, else the
// code itself.
std::uint16_t byte_code_glyph(const TrueTypeCmap& cmap, std::uint16_t code16) {
  const auto it = cmap.byte_code_to_glyph.find(code16);
  return it != cmap.byte_code_to_glyph.end() ? it->second : code16;
}

// The character a code of a UTF-8 encoding spells: its big-endian bytes
// must be exactly one well-formed, printable UTF-8 sequence.
std::optional<std::string> utf8_code_text(std::uint32_t code) {
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto b = static_cast<char>((code >> shift) & 0xFF);
    // Leading zero bytes are dropped: 0xC3A9 gives C3 A9. The last byte is kept even when zero, so
    // there is a byte to test; code 0 then fails as unprintable.
    if (!bytes.empty() || b != 0 || shift == 0) bytes.push_back(b);
  }
  const text::Utf8Step step = text::utf8_step(bytes, 0);
  if (step.cp < 0 || step.len != bytes.size() || !is_printable(static_cast<std::uint32_t>(step.cp)))
    return std::nullopt;
  return bytes;
}

// Without a CIDToGIDMap the CID is the glyph index.
std::uint16_t cid_glyph(const PdfFont& font, std::uint16_t cid) {
  return font.cid_to_gid_map ? font.cid_to_gid_map->glyph_for(cid) : cid;
}

// Looks up one code of one font. The steps run in order of priority, and each either answers,
// U+FFFD being an answer too, or returns none to let the next one try. The memo sits outside, in
// memo_decode.
class Chain {
 public:
  // Steps working on bytes use low_, those on glyphs and CIDs code16_: 0x10041 becomes 0x41 and
  // 0x0041. Both lose high bits, so steps that care compare code_ itself. Tracing is asked once,
  // for the whole lookup.
  Chain(const PdfFont& font, std::uint32_t code)
      : font_(font),
        code_(code),
        low_(static_cast<std::uint8_t>(code & 0xFF)),
        code16_(static_cast<std::uint16_t>(code & 0xFFFF)),
        type0_(font.is_type0()),
        trace_(log_enabled(LogLevel::kTrace, kTarget)) {}

  // to_unicode wraps its answer in a second optional, so its inner value is returned as it stands.
  // The encoding step comes last, and a none from it is the result of the chain.
  std::optional<std::string> run() {
    if (auto r = to_unicode()) return *r;
    if (type0_) {
      if (auto r = type0_encodings()) return r;
    }
    if (is_symbolic_font(font_)) {
      if (auto r = symbolic()) return r;
    }
    return encoding();
  }

 private:
  template <class... A>
  void trace(fmt::format_string<A...> f, A&&... args) const {
    // Only the formatting is skipped when tracing is off; the arguments are still worked out by
    // the caller.
    if (trace_) log_write(LogLevel::kTrace, kTarget, fmt::format(f, std::forward<A>(args)...));
  }

  bool identity() const { return std::holds_alternative<IdentityEncoding>(font_.encoding); }
  const std::string& ordering() const {
    static const std::string kEmpty;
    return font_.cid_system_info ? font_.cid_system_info->ordering : kEmpty;
  }

  // Priority 1. Outer none: go on with Priority 2; inner value: the answer.
  std::optional<std::optional<std::string>> to_unicode() {
    if (!font_.to_unicode) {
      if (type0_)
        trace("Type0 font '{}' missing ToUnicode CMap - will fall back to Priority 2",
              font_.base_font);
      return std::nullopt;
    }
    cmap_ = parse_tounicode_cmap(*font_.to_unicode);
    if (!cmap_) {
      trace("Failed to parse lazy CMap for font '{}' - will fall back to Priority 2",
            font_.base_font);
      return std::nullopt;
    }
    std::optional<std::string> t = cmap_->lookup(code_);
    // With IdentityEncoding a mapping to U+FFFD counts as a miss, so the glyph or the CID may
    // still give a character. With other encodings a lone U+FFFD is taken at its word and ends the
    // chain.
    if (t && is_replacement_only(*t) && identity()) {
      trace(
          "Identity font '{}': notdefrange U+FFFD treated as miss for code 0x{:04X} \xE2\x80\x94 "
          "falling through "
          "to CID-as-Unicode",
          font_.base_font, code_);
    } else if (t) {
      if (*t == kReplacement) {
        trace("ToUnicode CMap has U+FFFD for code 0x{:02X} in font '{}' - returning U+FFFD", code_,
              font_.base_font);
        return std::string(kReplacement);
      }
      // A control would be filtered from the text without a trace; U+FFFD lets add_code count the
      // code.
      if (is_control_only(*t)) {
        trace(
            "ToUnicode CMap maps code 0x{:04X} to C0 control char(s) in font '{}' - returning "
            "U+FFFD",
            code_, font_.base_font);
        return std::string(kReplacement);
      }
      // A symbol may come from a wrong mapping, so the glyph name gets a say; without a
      // contradicting name the mapping stands.
      if (is_nonsensible_symbol(*t)) {
        if (auto r = interception_a(*t)) return r;
      }
      return t;
    } else {
      trace("ToUnicode CMap MISS: font='{}' subtype='{}' code=0x{:04X} (cmap has {} entries)",
            font_.base_font, font_.subtype, code_, cmap_->entry_count());
    }
    // A parsed ToUnicode that misses the code ends the chain for Type0 fonts, unless the encoding
    // is IdentityEncoding. A StandardEncoding named "Identity-H" is not that type and ends here
    // too. Simple fonts go on.
    if (type0_ && !identity()) {
      trace(
          "Type0 font '{}': ToUnicode present but code 0x{:04X} not covered \xE2\x86\x92 U+FFFD "
          "(no Priority-3 "
          "fallback per \xC2\xA7"
          "9.10.2)",
          font_.base_font, code_);
      return std::string(kReplacement);
    }
    return std::nullopt;
  }

  std::optional<std::string> interception_a(const std::string& t) {
    std::optional<std::string> name;
    // The name comes from /Differences, else from the embedded program, where the code is the
    // glyph index unless cff_code_to_gid maps it.
    if (auto it = font_.differences.find(low_); it != font_.differences.end()) {
      name = it->second;
    } else {
      std::uint16_t gid = code16_;
      if (font_.cff_code_to_gid) {
        if (auto g = font_.cff_code_to_gid->find(low_); g != font_.cff_code_to_gid->end())
          gid = g->second;
      }
      name = embedded_glyph_name(font_, gid);
    }
    if (!name) return std::nullopt;
    const auto repl = interception_replacement(*name);
    if (!repl) return std::nullopt;
    trace(
        "Interception A: code 0x{:04X} ToUnicode '{}' is a non-sensible symbol; glyph name '{}' "
        "\xE2\x86\x92 '{}' "
        "(font '{}')",
        code_, t, *name, *repl, font_.base_font);
    return std::string(*repl);
  }

  // Priority 2, Type0 fonts only.
  std::optional<std::string> type0_encodings() {
    // The codes of a UTF-8 encoding are the text itself; read as CIDs of the
    // font's collection they give unrelated characters.
    if (has_utf8_encoding(font_)) {
      if (auto t = utf8_code_text(code_)) return t;
    }
    const std::string* name = standard_encoding_name(font_.encoding);
    // UCS2 and UTF16 names join the identity ones because their codes are character values
    // already. A none falls through to the tests below.
    if (name && (*name == "Identity-H" || *name == "Identity-V" || contains_text(*name, "UCS2") ||
                 contains_text(*name, "UTF16"))) {
      if (auto r = identity_like(*name)) return r;
    }
    if (name && contains_text(*name, "RKSJ")) {
      const std::uint8_t hi = static_cast<std::uint8_t>((code_ >> 8) & 0xFF);
      const std::uint8_t two[2] = {hi, low_};
      // A zero high byte means a one-byte code: 0xB1 is decoded as B1, 0x8341 as 83 41.
      auto bytes =
          hi == 0 ? std::span<const std::uint8_t>(&low_, 1) : std::span<const std::uint8_t>(two, 2);
      auto t = decode_legacy(LegacyCharset::kShiftJis, bytes);
      // More than one character means the bytes were not one code of this charset; the later steps
      // then try.
      if (t && utf8_length(*t) == 1) return t;
    }
    // IdentityEncoding borrows the name "Identity-H", which matches none of the charset tests
    // below, so it goes straight to the collection lookup.
    const std::string nm = identity() ? "Identity-H" : name ? *name : "";
    const std::string& ord = ordering();
    const std::uint8_t hi = static_cast<std::uint8_t>((code_ >> 8) & 0xFF);
    if ((nm == "H" || nm == "V") && (ord.empty() || ord == "Japan1")) {
      // These codes are JIS rows and cells, and EUC-JP is the same pair with 0x80 added to each
      // byte: 0x2422 becomes A4 A2, which is U+3042.
      if (low_ >= 0x21 && low_ <= 0x7E && hi >= 0x21 && hi <= 0x7E) {
        const std::uint8_t euc[2] = {static_cast<std::uint8_t>(hi + 0x80),
                                     static_cast<std::uint8_t>(low_ + 0x80)};
        if (auto t = decoded_without_replacement(LegacyCharset::kEucJp, euc)) return t;
      }
      if (code_ < 0x7F) return utf8_of(code_);
    }
    std::optional<LegacyCharset> set;
    const bool euc = contains_text(nm, "EUC");
    // "EUC" occurs in the names of several charsets, so there the ordering or the "GB" prefix has
    // to decide. With no set, only the collection lookup is left.
    if (contains_text(nm, "GBK") || contains_text(nm, "GB-") || contains_text(nm, "GBpc") ||
        (euc && (ord == "GB1" || nm.starts_with("GB")))) {
      set = LegacyCharset::kGbk;
    } else if (contains_text(nm, "B5") || contains_text(nm, "CNS") || (euc && ord == "CNS1")) {
      set = LegacyCharset::kBig5;
    } else if (euc && ord == "Japan1") {
      set = LegacyCharset::kEucJp;
    } else if (contains_text(nm, "KSC") && ord == "Korea1") {
      set = LegacyCharset::kEucKr;
    }
    if (set) {
      const std::uint8_t two[2] = {hi, low_};
      if (auto t = decoded_without_replacement(*set, two)) return t;
    }
    // Last try of this step: the code is taken as a CID of the font's collection.
    if (auto v = predefined_cid_to_unicode(font_.cid_system_info, code16_)) return char_text(*v);
    return std::nullopt;
  }

  static std::optional<std::string> decoded_without_replacement(LegacyCharset set,
                                                                std::span<const std::uint8_t> b) {
    auto t = decode_legacy(set, b);
    if (!t) return std::nullopt;
    std::string out;
    for (std::size_t pos = 0;;) {
      // Cuts out each U+FFFD and keeps the rest. When nothing remains the result is none, so that
      // the caller goes on to its next source instead of ending with an empty text.
      const std::size_t at = t->find(kReplacement, pos);
      out.append(*t, pos, at == std::string::npos ? std::string::npos : at - pos);
      if (at == std::string::npos) break;
      pos = at + kReplacement.size();
    }
    if (out.empty()) return std::nullopt;
    return out;
  }

  std::optional<std::string> identity_like(const std::string& name) {
    // Without CIDSystemInfo no collection can be asked, so a printable CID is read as its own
    // character: 0x0041 gives "A".
    if (!font_.cid_system_info) {
      if (is_printable(code_)) {
        const std::string c = utf8_of(code_);
        trace(
            "Identity-H/V CID-as-Unicode fallback (no CIDSystemInfo): font='{}' CID=0x{:04X} "
            "\xE2\x86\x92 '{}' "
            "(U+{:04X})",
            font_.base_font, code_, c, code_);
        return c;
      }
      trace("Type0 font '{}' with {} encoding: CID 0x{:04X} is not a valid Unicode code point",
            font_.base_font, name, code_);
      return std::nullopt;
    }
    const bool identity_ordering = ordering() == "Identity";
    if (identity_ordering) {
      // Ordering "Identity" names no real collection, so the CID goes through CIDToGIDMap to the
      // embedded font's own cmap before it is read as a character.
      if (const TrueTypeCmap* tt = font_truetype_cmap(font_).get()) {
        if (auto t = glyph_text(*tt, cid_glyph(font_, code16_))) return t;
      }
    }
    // What is left is an identity name with a real collection: the CID belongs to that collection,
    // and this step does not read a missing one as Unicode.
    if (!contains_text(name, "UCS2") && !contains_text(name, "UTF16") && !identity_ordering) {
      if (auto v = predefined_cid_to_unicode(font_.cid_system_info, code16_)) return char_text(*v);
      return std::nullopt;
    }
    if (!identity_ordering) {
      // This lookup goes before the plain reading, which would take a printable code as it is and
      // never ask.
      if (auto v = predefined_private_to_unicode(font_.cid_system_info, code16_)) return char_text(*v);
    }
    if (is_printable(code_)) return utf8_of(code_);
    return std::nullopt;
  }

  std::optional<std::string> symbolic() {
    const std::string lower = unicode_lower(font_.base_font);
    const char* table = nullptr;
    std::optional<std::uint32_t> v;
    // The name picks the table. A font that is symbolic by its flags but has none of these words
    // in its name gets none here and goes on to its encoding.
    if (contains_text(lower, "symbol")) {
      table = "Symbol";
      v = symbol_to_unicode(low_);
    } else if (contains_text(lower, "zapf") || contains_text(lower, "dingbat")) {
      table = "ZapfDingbats";
      v = zapf_dingbats_to_unicode(low_);
    }
    if (!v) return std::nullopt;
    auto t = char_text(*v);
    if (t) {
      trace("Symbolic font '{}': code 0x{:02X} \xE2\x86\x92 '{}' (U+{:04X}) [using {} encoding]",
            font_.base_font, low_, *t, *v, table);
    }
    return t;
  }

  // Priority 3.
  std::optional<std::string> encoding() {
    if (const auto* custom = std::get_if<CustomEncoding>(&font_.encoding))
      return custom_encoding(*custom);
    if (identity()) {
      if (type0_) return identity_type0();
      if (is_unicode_scalar(code_)) {
        const std::string c = utf8_of(code_);
        trace("Identity encoding (simple font '{}'): code 0x{:02X} \xE2\x86\x92 '{}' (U+{:04X})",
              font_.base_font, code_, c, code_);
        return c;
      }
      return encoding_tail();
    }
    // The custom and identity cases have returned above, so the variant holds a StandardEncoding.
    const std::string& name = std::get<StandardEncoding>(font_.encoding).name;
    if (name == "Identity-H" || name == "Identity-V") {
      if (!type0_) {
        if (is_unicode_scalar(code_)) return utf8_of(code_);
      } else {
        // U+FFFD is returned rather than none, because on none code_to_text would write the code
        // itself.
        if (!is_printable(code_)) return std::string(kReplacement);
        const std::string c = utf8_of(code_);
        trace(
            "Type0 font '{}' {} encoding Priority 3 CID-as-Unicode: CID 0x{:04X} \xE2\x86\x92 '{}' "
            "(U+{:04X})",
            font_.base_font, name, code_, c, code_);
        return c;
      }
    }
    if (name == "StandardEncoding" && (font_.subtype == "Type1" || font_.subtype == "TrueType")) {
      // The embedded cmap tells what this font's glyph is, so it goes before the standard table,
      // which only tells what the code means in general.
      if (const TrueTypeCmap* tt = font_truetype_cmap(font_).get()) {
        if (auto t = glyph_text(*tt, byte_code_glyph(*tt, code16_))) return t;
      }
    }
    if (auto t = named_encoding_text_of(name, low_)) {
      trace("Standard encoding '{}': code 0x{:02X} \xE2\x86\x92 '{}'", name, low_, *t);
      return t;
    }
    return encoding_tail();
  }

  std::optional<std::string> custom_encoding(const CustomEncoding& custom) {
    if (auto it = custom.codes.find(low_); it != custom.codes.end()) {
      const auto cp = static_cast<std::uint32_t>(it->second);
      if (auto c = char_text(cp)) {
        trace("Custom encoding: code 0x{:02X} \xE2\x86\x92 '{}' (U+{:04X})", low_, *c, cp);
        // The same check as for ToUnicode, but only a /Differences name is asked here.
        if (is_nonsensible_symbol(*c)) {
          if (auto d = font_.differences.find(low_); d != font_.differences.end()) {
            if (auto repl = interception_replacement(d->second)) {
              trace(
                  "Interception B: code 0x{:02X} resolved to non-sensible symbol '{}'; "
                  "/Differences name '{}' "
                  "\xE2\x86\x92 '{}' (font '{}')",
                  low_, *c, d->second, *repl, font_.base_font);
              return std::string(*repl);
            }
          }
        }
        // A ligature is returned as its letters whatever the caller's options say, because the
        // chain does not see them.
        if (auto lig = ligature_letters(cp)) return std::string(*lig);
        return c;
      }
    }
    if (auto it = font_.compound_mappings.find(low_); it != font_.compound_mappings.end())
      return it->second;
    return encoding_tail();
  }

  // Steps shared by the simple encodings: the embedded TrueType cmap, then
  // a ligature code standing for itself.
  std::optional<std::string> encoding_tail() {
    if (!type0_) {
      if (const TrueTypeCmap* tt = font_truetype_cmap(font_).get()) {
        const std::uint16_t gid =
            tt->byte_code_to_glyph.empty() ? code16_ : byte_code_glyph(*tt, code16_);
        if (auto t = glyph_text(*tt, gid)) {
          if (is_control_only(*t) && blank_advancing_glyph(gid)) return std::string(" ");
          return t;
        }
      }
    }
    // Arguments are built before trace tests the level, and the debug form walks a whole custom
    // encoding.
    if (trace_) {
      trace(
          "No Unicode mapping for font '{}' code=0x{:02X} (symbolic={}, encoding={}) - likely "
          "control char",
          font_.base_font, code_, is_symbolic_font(font_), encoding_debug_form(font_.encoding));
    }
    if (auto lig = ligature_letters(code_)) return std::string(*lig);
    // Empty text, not none: on none the caller would write the code as a character.
    if (undrawn()) return std::string();
    return std::nullopt;
  }

  // A glyph without outline that moves the pen: the cmap of a font whose
  // codes were shifted may give a control character for it, and dropping
  // that loses the space between two words.
  bool blank_advancing_glyph(std::uint16_t gid) const {
    // The program has to exist. encoding_tail calls this only after a TrueType cmap was found for
    // the font.
    const std::string& b = font_.embedded_program->bytes;
    auto sfnt = SfntFont::open(FontBytes(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
    // A glyph that cannot be read counts as not blank, so its text stays as it was.
    if (!sfnt.ok() || !sfnt->glyph_is_blank(gid).value_or(false)) return false;
    const auto advance = sfnt->advance_width(gid);
    return advance && *advance > 0;
  }

  // A code of an embedded Type 1 font set in the standard encoding, as its
  // program says, that the standard encoding leaves empty and that advances
  // nothing draws .notdef, which is blank: read as itself it would put a
  // Latin-1 letter where the page shows none. A program with an encoding of
  // its own may draw such codes (an overlaid slash of zero width).
  bool undrawn() const {
    // Each test that fails answers false, which leaves the code to be read as itself. A code named
    // in /Differences has a glyph of the font's own choice.
    if (type0_ || font_.subtype != "Type1" || font_.program_is_truetype || !font_.embedded_program ||
        code_ == 0x20 || code_ > 0xFF || font_.differences.count(low_) != 0)
      return false;
    const auto* standard = std::get_if<StandardEncoding>(&font_.encoding);
    if (standard == nullptr || (standard->name != "StandardEncoding" && standard->name != "SymbolicBuiltIn") ||
        named_encoding_text_of("StandardEncoding", low_))
      return false;
    // A negative first_char has to be refused before the cast, which would make it a huge number.
    if (!font_.widths || !font_.first_char || *font_.first_char < 0 ||
        code_ < static_cast<std::uint32_t>(*font_.first_char))
      return false;
    // The widths start at first_char: with 32, code 0xA0 reads entry 128.
    const std::size_t at = code_ - static_cast<std::uint32_t>(*font_.first_char);
    const std::vector<float>& w = *font_.widths;
    // All widths zero says nothing about one glyph.
    if (at >= w.size() || w[at] != 0.0f || std::all_of(w.begin(), w.end(), [](float v) { return v == 0.0f; }))
      return false;
    const std::string_view program(font_.embedded_program->bytes);
    // Only the first kType1EncodingScanBytes are searched; a program that declares it later counts
    // as having its own encoding.
    return contains_text(program.substr(0, kType1EncodingScanBytes), "/Encoding StandardEncoding def");
  }

  std::optional<std::string> identity_type0() {
    if (const TrueTypeCmap* tt = font_truetype_cmap(font_).get()) {
      // Returns none instead of cutting the code to 16 bits, which would name another glyph.
      if (code_ > 0xFFFF) {
        trace(
            "CID 0x{:X} in font '{}' is too large (> 0xFFFF) for CIDToGIDMap - skipping TrueType "
            "cmap",
            code_, font_.base_font);
        return std::nullopt;
      }
      const std::uint16_t gid = cid_glyph(font_, code16_);
      if (auto t = glyph_text(*tt, gid)) {
        trace(
            "TrueType cmap fallback SUCCESS: font='{}' CID=0x{:04X} (GID={}) \xE2\x86\x92 '{}' "
            "(U+{:04X})",
            font_.base_font, code_, gid, *t, tt->glyph_to_code.at(gid));
        return t;
      }
      trace("TrueType cmap: GID {} not found in font '{}' (CID 0x{:04X} mapped via {})", gid,
            font_.base_font, code_,
            font_.cid_to_gid_map ? "explicit CIDToGIDMap" : "Identity mapping");
      // The cmap has no character for this glyph, but the program may still name it.
      if (auto name = embedded_glyph_name(font_, gid)) {
        if (auto t = glyph_name_to_text(*name)) {
          trace(
              "Priority 3c (embedded post glyph name): font='{}' CID=0x{:04X} (GID={}) "
              "\xE2\x86\x92 '{}' "
              "\xE2\x86\x92 '{}'",
              font_.base_font, code_, gid, *name, *t);
          return t;
        }
        trace("Priority 3c: font='{}' GID={} \xE2\x86\x92 name='{}' but AGL/synth lookup failed",
              font_.base_font, gid, *name);
      }
    }
    // The CMap was parsed in Priority 1 when the font has one.
    const bool has_tounicode = cmap_ && cmap_->has_entries();
    const bool identity_ordering = ordering() == "Identity";
    if (!has_tounicode && !identity_ordering && font_.cid_to_gid_map) {
      if (code_ > 0xFFFF) {
        trace(
            "CID 0x{:X} in font '{}' is too large (> 0xFFFF) for CIDToGIDMap AGL fallback - "
            "skipping",
            code_, font_.base_font);
      } else {
        const std::uint16_t gid = cid_glyph(font_, code16_);
        if (auto name = glyph_name_for_code(gid)) {
          if (auto v = agl_lookup(*name)) {
            if (auto t = char_text(*v)) {
              trace(
                  "Adobe Glyph List fallback SUCCESS: font='{}' CID=0x{:04X} (GID={}) \xE2\x86\x92 "
                  "glyph '{}' "
                  "\xE2\x86\x92 '{}' (U+{:04X})",
                  font_.base_font, code_, gid, *name, *t, *v);
              return t;
            }
          }
        }
      }
    }
    // Space is the one code read as itself even when ToUnicode lacks it, and only under ordering
    // "Identity"; losing it would join words.
    if ((!has_tounicode || (identity_ordering && code_ == 0x20)) && is_printable(code_)) {
      const std::string c = utf8_of(code_);
      trace(
          "Type0 font '{}' Identity encoding CID-as-Unicode fallback: CID 0x{:04X} \xE2\x86\x92 "
          "'{}' (U+{:04X})",
          font_.base_font, code_, c, code_);
      return c;
    }
    trace(
        "Type0 font '{}' using Identity encoding: CID 0x{:04X} could not be mapped to Unicode. "
        "Embedded font: {} "
        "bytes.",
        font_.base_font, code_, font_.embedded_program ? font_.embedded_program->bytes.size() : 0);
    // Not none, so that the caller does not write the raw CID as text.
    return std::string(kReplacement);
  }

  const PdfFont& font_;
  const std::uint32_t code_;
  const std::uint8_t low_;
  const std::uint16_t code16_;
  const bool type0_;
  const bool trace_;
  // Set by to_unicode, which must have run before identity_type0 reads it. Null when the font has
  // no ToUnicode or it did not parse.
  std::shared_ptr<const CMap> cmap_;
};

bool has_radical(std::string_view t) {
  // U+2E80-U+2FDF is E2 BA 80 - E2 BF 9F in UTF-8.
  for (std::size_t i = 0; i + 2 < t.size(); ++i) {
    if (static_cast<unsigned char>(t[i]) != 0xE2) continue;
    const auto b1 = static_cast<unsigned char>(t[i + 1]);
    // A cheap first look: U+2F00 is E2 BC 80 and passes. U+2FE0-U+2FFF pass as well, but the table
    // decides later what is folded.
    if (b1 >= 0xBA && b1 <= 0xBF) return true;
  }
  return false;
}

struct RadicalFold {
  std::uint32_t from;
  std::uint32_t to;
};
// Must ascend by from for the binary search in radical_fold; the assertion below checks the number
// of rows, not their order.
constexpr RadicalFold kRadicalFolds[] = {
#include "fonts/tables/radical_folds.inc"
};
static_assert(std::size(kRadicalFolds) == kKangxiRadicalFolds + kRadicalSupplementFolds);

}  // namespace

std::optional<std::uint32_t> radical_fold(std::uint32_t cp) {
  const auto* it =
      std::lower_bound(std::begin(kRadicalFolds), std::end(kRadicalFolds), cp,
                       [](const RadicalFold& f, std::uint32_t v) { return f.from < v; });
  if (it == std::end(kRadicalFolds) || it->from != cp) return std::nullopt;
  return it->to;
}

std::string fold_cjk_radicals(std::string t) {
  // Text without a radical is handed back without being rebuilt.
  if (!has_radical(t)) return t;
  std::string out;
  out.reserve(t.size() + 4);
  for (std::size_t i = 0; i < t.size();) {
    const text::Utf8Step step = text::utf8_step(t, i);
    const auto folded =
        step.cp >= 0 ? radical_fold(static_cast<std::uint32_t>(step.cp)) : std::nullopt;
    if (folded) {
      text::append_utf8(out, *folded);
    } else {
      out.append(t, i, step.len);
    }
    i += step.len;
  }
  return out;
}

bool is_symbolic_font(const PdfFont& font) { return is_symbolic_font(font.flags, font.base_font); }

// True for a single character only. It is a hint: the callers replace the character just when the
// glyph name contradicts it.
bool is_nonsensible_symbol(std::string_view t) {
  const text::Utf8Step step = text::utf8_step(t, 0);
  if (t.empty() || step.cp < 0 || step.len != t.size()) return false;
  const auto cp = static_cast<std::uint32_t>(step.cp);
  // Letters, digits and ASCII punctuation are ruled out before the ranges, so U+00B5, a letter
  // within U+00A1-U+00BF, is not a symbol, while U+00B6 and U+2248 are.
  if (u_isUAlphabetic(static_cast<UChar32>(cp)) || (cp >= '0' && cp <= '9') ||
      ascii_punctuation(cp))
    return false;
  return (cp >= 0xA1 && cp <= 0xBF) || (cp >= 0x2190 && cp <= 0x2BFF);
}

// Null means the font has no usable cmap: not TrueType, no program, unreadable or without
// mappings. The chain then goes on to its other steps.
std::shared_ptr<const TrueTypeCmap> extract_truetype_cmap(const PdfFont& font) {
  if (!font.program_is_truetype || !font.embedded_program || font.embedded_program->bytes.empty())
    return nullptr;
  const std::string& bytes = font.embedded_program->bytes;
  auto cmap = parse_truetype_cmap(
      FontBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!cmap.ok()) {
    NURVI_PDF_LOG(LogLevel::kWarn, target::kRoot, "using fallback font encoding",
                  {{"operation", std::string("extract_truetype_cmap")},
                   {"error_code", std::string("invalid_font_data")}});
    return nullptr;
  }
  if (cmap->glyph_to_code.empty()) return nullptr;
  NURVI_PDF_LOG(LogLevel::kDebug, kTarget,
                fmt::format("Lazy-extracted TrueType cmap for font '{}': {} mappings",
                            font.base_font, cmap->glyph_to_code.size()));
  return std::make_shared<const TrueTypeCmap>(std::move(cmap).value());
}


// The bare chain: no memo, no byte table and no folding of radicals.
std::optional<std::string> char_to_unicode_uncached(const PdfFont& font, std::uint32_t code) {
  return Chain(font, code).run();
}

namespace {

// Answers from the cheapest source that knows the code: the byte table, the fast entry, the shard,
// then the chain. With store false the memo is read where it already has the answer, but nothing
// is added.
std::optional<std::string> memo_decode(const PdfFont& font, std::uint32_t code, bool store) {
  if (code < 256) {
    // Only peeks, since building this table calls back into here for its 256 codes.
    if (const ByteTextTable* bytes = font.byte_text_table.peek()) return (*bytes)[code];
  }
  DecodeMemo* memo = font.decode_memo.get();
  const bool fast = memo && code <= 0xFFFF;
  // A code of the fast range is in a shard only once its entry says so.
  bool in_shard = !fast;
  if (fast) {
    const std::uint32_t e = memo->fast_entry(code);
    // One word holds the whole answer: the flag plus the code point.
    if (e & DecodeMemo::kOneChar) return utf8_of(e & ~DecodeMemo::kOneChar);
    if (e == DecodeMemo::kNoText) return std::nullopt;
    in_shard = e == DecodeMemo::kInShard;
  }
  DecodeMemo::Shard* shard = memo && (store || in_shard) ? &memo->shard_for(code) : nullptr;
  if (shard) {
    // The lock ends with this block, so the chain runs without it. Two threads may then work out
    // the same code, which insert_or_assign below allows for.
    PoisonGuard g(shard->mu);
    if (shard->mu.poisoned()) {
      shard = nullptr;
    } else if (auto it = shard->map.find(code); it != shard->map.end()) {
      return it->second;
    }
  }
  std::optional<std::string> result = char_to_unicode_uncached(font, code);
  // Folded before it is stored, so the memo and the byte table hold the same text a fresh lookup
  // returns.
  if (result) result = fold_cjk_radicals(std::move(*result));
  if (!store) return result;
  if (fast && !shard) return result;  // a broken memo stores nothing
  if (fast) {
    if (!result) {
      memo->store_fast_entry(code, DecodeMemo::kNoText);
      return result;
    }
    // Empty text cannot be packed as one character; the -1 sends it to the shard, along with texts
    // of several characters.
    const text::Utf8Step step =
        result->empty() ? text::Utf8Step{-1, 0} : text::utf8_step(*result, 0);
    if (step.cp >= 0 && step.len == result->size()) {
      memo->store_fast_entry(code, DecodeMemo::kOneChar | static_cast<std::uint32_t>(step.cp));
      return result;
    }
  }
  if (shard) {
    PoisonGuard g(shard->mu);
    // A full shard takes no more codes; the text is still returned and is worked out anew on the
    // next call.
    if (!shard->mu.poisoned() && shard->map.size() < DecodeMemo::kMaxShardEntries) {
      shard->map.insert_or_assign(code, result);
      // Set after the map has the text and still under its lock: a reader who sees kInShard finds
      // the text there.
      if (fast) memo->store_fast_entry(code, DecodeMemo::kInShard);
    }
  }
  return result;
}

}  // namespace

std::optional<std::string> char_to_unicode(const PdfFont& font, std::uint32_t code) {
  return memo_decode(font, code, true);
}

std::optional<std::string> char_to_unicode_unstored(const PdfFont& font, std::uint32_t code) {
  return memo_decode(font, code, false);
}

// Says which evidence the font offers, in the order tested: 1 ToUnicode with entries, 3 a named
// collection, 4 an embedded TrueType cmap, then 2 for simple fonts and 5 for Type0. A Type3 font
// whose names tell nothing is 5 as well, and its codes without text are shown as "?".
std::uint8_t unicode_mapping_kind(const PdfFont& font) {
  if (font.to_unicode) {
    if (auto cmap = parse_tounicode_cmap(*font.to_unicode); cmap && cmap->has_entries()) return 1;
  }
  if (font.is_type0() && font.cid_system_info && !font.cid_system_info->ordering.empty() &&
      font.cid_system_info->ordering != "Identity") {
    return 3;
  }
  if (font_truetype_cmap(font)) return 4;
  if (font.subtype == "Type3" && !font.differences.empty()) {
    // Names that only restate a printable code let the codes stand for
    // themselves, as they do in a font without names.
    for (const auto& [code, name] : font.differences) {
      if (glyph_name_to_unicode(name)) return 2;
      if (code >= 0x20 && !(code >= 0x7F && code <= 0x9F) && is_code_number_name(name, code)) return 2;
    }
    return 5;
  }
  return font.is_type0() ? 5 : 2;
}

}  // namespace vostrel::pdf
