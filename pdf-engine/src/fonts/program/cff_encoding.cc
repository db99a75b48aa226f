// What the font loader builds from a CFF program: its built-in encoding and
// the one-byte code to glyph id map.
#include <fmt/format.h>

#include <array>
#include <unordered_map>

#include "pdf_engine/narrow.h"
#include "fonts/program/bytes.h"
#include "pdf_engine/cff.h"
#include "pdf_engine/log.h"

namespace vostrel::pdf {

using namespace font_bytes;

namespace {

#include "fonts/program/cff_tables.inc"

constexpr std::string_view kCffTarget = "nurvi_native_pdf::fonts::cff_encoding";
constexpr std::string_view kFontDictTarget = "nurvi_native_pdf::fonts::font_dict";

// Entry 0 is code 161 and entry 90 is code 251. An empty entry means the code has no name, which
// non_empty() turns into nullopt.
constexpr std::array<std::string_view, 91> kStandardEncoding161 = {CFF_STANDARD_ENCODING_161_251};
constexpr std::array<std::string_view, 128> kMacRoman128 = {CFF_MAC_ROMAN_128_255};

void debug(std::string_view target, std::string message) {
  log_write(LogLevel::kDebug, target, std::move(message));
}

// The same test find_cff_table() makes, repeated so that a wrapper without a CFF table can be told
// from data of an unknown version.
bool is_container(CffBytes p) {
  return p.size() > 11 && (starts_with(p, "OTTO") || starts_with(p, std::string_view("\0\1\0\0", 4)));
}

// Offsets of the Top DICT are signed; a negative one points nowhere.
std::optional<std::size_t> offset_of(std::int32_t v) {
  if (v < 0) return std::nullopt;
  return static_cast<std::size_t>(v);
}

// Standard string to SID, built on the first call and shared after that. The keys are views of the
// static string table, so they stay valid.
const std::unordered_map<std::string_view, std::uint16_t>& standard_sids() {
  static const std::unordered_map<std::string_view, std::uint16_t> table = [] {
    std::unordered_map<std::string_view, std::uint16_t> t;
    for (std::uint16_t sid = 0; sid < kCffStandardStringCount; ++sid) t.emplace(cff_standard_string(sid), sid);
    return t;
  }();
  return table;
}

// A code whose name is missing or unknown to `lookup` gets no entry. A later call for the same
// code replaces the earlier character.
void record(BuiltinEncoding& map, std::uint8_t code, std::optional<std::string_view> name, GlyphNameToUnicode lookup) {
  if (!name || lookup == nullptr) return;
  if (const auto ch = lookup(*name)) map.insert_or_assign(code, *ch);
}

std::optional<std::string_view> named(CodeGlyphName f, std::uint16_t code) {
  if (f == nullptr) return std::nullopt;
  return f(code);
}

std::optional<std::string_view> non_empty(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// The glyph name the font's PDF encoding gives a code.
std::optional<std::string_view> encoding_glyph_name(const CffCodeNames& names, std::uint16_t code) {
  switch (names.kind) {
    case CffEncodingKind::kCustom: return named(names.builtin_glyph_name, code);
    case CffEncodingKind::kIdentity: return std::nullopt;
    case CffEncodingKind::kStandard: break;
  }
  // Codes 32 to 126 are asked of builtin_glyph_name, and the upper half comes from the table here:
  // code 128 is its entry 0. Control codes and 127 have no name.
  if (names.standard_name == "MacRomanEncoding") {
    if (code >= 32 && code <= 126) return named(names.builtin_glyph_name, code);
    if (code >= 128 && code <= 255) return non_empty(kMacRoman128[code - 128u]);
    return std::nullopt;
  }
  // Split in the same way, but the upper table starts at 161, so 127 to 160 and 252 upwards have
  // no name.
  if (names.standard_name == "StandardEncoding") {
    if (code >= 32 && code <= 126) return named(names.builtin_glyph_name, code);
    if (code >= 161 && code <= 251) return non_empty(kStandardEncoding161[code - 161u]);
    return std::nullopt;
  }
  return named(names.builtin_glyph_name, code);
}

}  // namespace

std::optional<BuiltinEncoding> cff_custom_builtin_encoding(CffBytes cff, std::int32_t encoding_offset,
                                                           std::int32_t charset_offset, const CffIndex& strings,
                                                           GlyphNameToUnicode lookup) {
  const auto at = offset_of(encoding_offset);
  if (!at) return std::nullopt;
  const auto enc = read_cff_encoding(cff, *at);
  if (!enc) return std::nullopt;
  // The number of glyphs is not passed in, so the charset is read as far as the highest glyph id
  // in use plus ten: a highest id of 90 reads up to 100 entries.
  std::uint32_t highest = 0;
  for (const auto& [code, gid] : enc->codes) highest = std::max<std::uint32_t>(highest, gid);
  // Taken as a 16-bit number, as the glyph count field is.
  const std::uint16_t glyph_count = low_bits<std::uint16_t>(enc->codes.empty() ? 10u : highest + 10u);
  std::vector<std::uint16_t> charset;
  // The predefined ISOAdobe charset, where the SID is the glyph id; there is no table to read.
  if (charset_offset == 0) {
    charset.resize(glyph_count);
    for (std::size_t g = 0; g < charset.size(); ++g) charset[g] = static_cast<std::uint16_t>(g);
  } else if (charset_offset == 1 || charset_offset == 2) {
    if (log_enabled(LogLevel::kDebug, kCffTarget)) debug(kCffTarget, fmt::format("CFF uses predefined charset {}", charset_offset));
    return std::nullopt;
  } else {
    const auto cs_at = offset_of(charset_offset);
    if (!cs_at) return std::nullopt;
    auto read = read_cff_charset(cff, *cs_at, glyph_count);
    if (!read) return std::nullopt;
    charset = std::move(*read);
  }
  BuiltinEncoding map;
  for (const auto& [code, gid] : enc->codes) {
    // The charset list can end early, so a glyph id past its end is skipped and its code stays
    // unmapped.
    if (gid < charset.size()) record(map, code, cff_glyph_name(charset[gid], strings), lookup);
  }
  // Supplements come after the main table, so they win where both name a code. They hold SIDs
  // already and need no charset.
  for (const auto& [code, sid] : enc->supplements) record(map, code, cff_glyph_name(sid, strings), lookup);
  // An empty map is reported as no encoding, so the caller never gets one without entries.
  if (map.empty()) return std::nullopt;
  if (log_enabled(LogLevel::kDebug, kCffTarget)) {
    debug(kCffTarget, fmt::format("CFF built-in encoding parsed: {} character mappings", map.size()));
  }
  return map;
}

// Uses the glyph id itself as the character code: if glyph 65 has a name that `lookup` knows, code
// 65 gets that character. The caller turns to this when the encoding is the standard one and the
// charset is the font's own.
std::optional<BuiltinEncoding> cff_charset_builtin_encoding(CffBytes cff, std::int32_t charset_offset,
                                                            const CffIndex& strings, GlyphNameToUnicode lookup) {
  const auto at = offset_of(charset_offset);
  if (!at) return std::nullopt;
  // Codes are one byte, so glyphs from 256 on could not be reached and are not read.
  const auto charset = read_cff_charset(cff, *at, 256);
  if (!charset) return std::nullopt;
  BuiltinEncoding map;
  for (std::size_t gid = 1; gid < 256 && gid < charset->size(); ++gid) {
    record(map, static_cast<std::uint8_t>(gid), cff_glyph_name((*charset)[gid], strings), lookup);
  }
  if (map.empty()) return std::nullopt;
  return map;
}

CffBuiltinEncodingResult parse_cff_builtin_encoding(CffBytes program, GlyphNameToUnicode lookup) {
  CffBuiltinEncodingResult result;
  if (program.size() < 4) return result;
  CffBytes cff = program;
  if (program[0] != 1) {
    if (!is_container(program)) {
      // Set only when the data is neither CFF version 1 nor an accepted wrapper. The other
      // failures leave both the flag and the encoding as they were.
      result.unsupported_version = true;
      if (log_enabled(LogLevel::kTrace, kCffTarget)) {
        log_write(LogLevel::kTrace, kCffTarget, fmt::format("CFF version {} not supported (expected 1)", program[0]));
      }
      return result;
    }
    const auto table = find_cff_table(program);
    if (!table) return result;
    if (log_enabled(LogLevel::kDebug, kCffTarget)) {
      debug(kCffTarget, fmt::format("Extracted CFF table ({} bytes) from OpenType wrapper ({} bytes)", table->size(),
                                    program.size()));
    }
    if (table->size() < 4 || (*table)[0] != 1) return result;
    cff = *table;
  }
  const auto opened = open_cff_data(cff);
  if (!opened) return result;
  const CffTopDict& top = opened->top;
  const bool log = log_enabled(LogLevel::kDebug, kCffTarget);
  // Top DICT encoding values 0 and 1 name the predefined Standard and Expert encodings; a larger
  // value is the offset of a custom table.
  if (top.encoding == 1) {
    if (log) debug(kCffTarget, "CFF uses ExpertEncoding (predefined)");
    return result;
  }
  if (top.encoding == 0) {
    // Charset values 0 to 2 are predefined too, so 3 and up means an offset to the font's own
    // table.
    if (top.charset >= 3) {
      if (log) debug(kCffTarget, "CFF StandardEncoding + custom charset; building charset-based map");
      // When no glyph name yields a character, control falls through and the font counts as
      // plainly StandardEncoding, with no map in the result.
      if (auto map = cff_charset_builtin_encoding(cff, top.charset, opened->strings, lookup)) {
        if (log) debug(kCffTarget, fmt::format("CFF charset-based fallback: {} character mappings", map->size()));
        result.encoding = std::move(map);
        return result;
      }
    }
    if (log) debug(kCffTarget, "CFF uses StandardEncoding (predefined)");
    return result;
  }
  // A negative encoding offset arrives here as well and is turned away by offset_of().
  result.encoding = cff_custom_builtin_encoding(cff, top.encoding, top.charset, opened->strings, lookup);
  return result;
}

CffCodeToGid cff_code_to_gid_by_names(const std::vector<std::uint16_t>& charset, const CffIndex& strings,
                                      const CffCodeNames& names) {
  // The keys are views into the font's strings or the static table, so the map must not outlive
  // this call.
  std::unordered_map<std::string_view, std::uint16_t> by_name;
  by_name.reserve(charset.size());
  // Glyph 0 is left out, so no code can map to it. When two glyphs share a name, emplace keeps the
  // lower id.
  for (std::size_t gid = 1; gid < charset.size() && gid <= 0xFFFF; ++gid) {
    if (const auto name = cff_glyph_name(charset[gid], strings)) by_name.emplace(*name, static_cast<std::uint16_t>(gid));
  }
  CffCodeToGid map;
  for (std::uint16_t code = 0; code < 256; ++code) {
    const auto code8 = static_cast<std::uint8_t>(code);
    // A name given for the code itself comes first. If the font has no glyph of that name, the
    // code is tried again below with the name its encoding gives it.
    if (code < names.glyph_names.size() && !names.glyph_names[code].empty()) {
      if (const auto it = by_name.find(names.glyph_names[code]); it != by_name.end()) {
        map.insert_or_assign(code8, it->second);
        continue;
      }
    }
    if (const auto name = encoding_glyph_name(names, code)) {
      if (const auto it = by_name.find(*name); it != by_name.end()) map.insert_or_assign(code8, it->second);
    }
  }
  return map;
}

std::optional<CffCodeToGid> cff_standard_code_to_gid(CffBytes program, CodeGlyphName builtin_glyph_name) {
  const auto opened = open_cff(program);
  if (!opened) return std::nullopt;
  const CffTopDict& top = opened->top;
  // A custom encoding maps codes straight to glyph ids, so its table is returned as it is, without
  // names and without the supplements.
  if (top.encoding > 1) {
    const auto enc = read_cff_encoding(opened->cff, static_cast<std::size_t>(top.encoding));
    if (!enc) return std::nullopt;
    return enc->codes;
  }
  // What is left besides 0 is the Expert encoding or a negative offset, neither of which gives a
  // map.
  if (top.encoding != 0) return std::nullopt;
  const auto charset = cff_charset_sids(opened->cff, top.charset, 256);
  if (!charset) return std::nullopt;
  // From here a code goes to its name, then to the SID, then to the glyph. If code 65 is named A,
  // whose SID is 34, and the charset has 34 at glyph 5, then 65 maps to 5.
  std::unordered_map<std::uint16_t, std::uint16_t> gid_of_sid;
  // The first glyph with a SID keeps it. Only standard strings can match below, so a glyph named
  // by the font's own strings is not found this way.
  for (std::size_t gid = 1; gid < charset->size(); ++gid) gid_of_sid.emplace((*charset)[gid], static_cast<std::uint16_t>(gid));
  const auto& sids = standard_sids();
  CffCodeToGid map;
  for (std::uint16_t code = 0; code < 256; ++code) {
    const auto name = named(builtin_glyph_name, code);
    if (!name) continue;
    const auto sid = sids.find(*name);
    if (sid == sids.end()) continue;
    if (const auto gid = gid_of_sid.find(sid->second); gid != gid_of_sid.end()) {
      map.insert_or_assign(static_cast<std::uint8_t>(code), gid->second);
    }
  }
  if (map.empty()) return std::nullopt;
  if (log_enabled(LogLevel::kDebug, kCffTarget)) {
    debug(kCffTarget, fmt::format("CFF StandardEncoding→charset GID mapping: {} entries", map.size()));
  }
  return map;
}

std::optional<CffCodeToGid> build_cff_code_to_gid(CffBytes program, const CffCodeNames& names,
                                                  std::string_view base_font) {
  std::optional<CffCodeToGid> map;
  // An identity encoding supplies no names, so the program's own encoding decides.
  if (names.kind == CffEncodingKind::kIdentity) {
    map = cff_standard_code_to_gid(program, names.builtin_glyph_name);
  } else if (const auto opened = open_cff(program)) {
    const CffTopDict& top = opened->top;
    // Stands in when the CharStrings offset or its count cannot be read; otherwise the count field
    // there gives the real number of glyphs.
    std::size_t glyph_count = 256;
    if (top.char_strings >= 1) {
      if (const auto n = u16(opened->cff, static_cast<std::size_t>(top.char_strings))) glyph_count = *n;
    }
    // A program that names no charset has the ISOAdobe one, so its glyphs
    // are found by name like any other.
    if (top.charset >= 3 || top.charset == 0) {
      const auto charset = cff_charset_sids(opened->cff, top.charset, glyph_count);
      if (!charset) return std::nullopt;
      map = cff_code_to_gid_by_names(*charset, opened->strings, names);
      // Not one name matched, so the names are no help and the program's own encoding is tried
      // instead.
      if (map->empty()) map = cff_standard_code_to_gid(program, names.builtin_glyph_name);
    } else {
      // Charsets 1 and 2 are not held here, so glyph names are unavailable. A custom encoding can
      // still give glyph ids without them.
      map = cff_standard_code_to_gid(program, names.builtin_glyph_name);
    }
  }
  if (map && log_enabled(LogLevel::kDebug, kFontDictTarget)) {
    debug(kFontDictTarget,
          fmt::format("Font '{}': parsed CFF GID mapping via PDF /Encoding ({} entries)", base_font, map->size()));
  }
  return map;
}

}  // namespace vostrel::pdf
