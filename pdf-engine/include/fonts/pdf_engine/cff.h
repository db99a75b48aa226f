#pragma once
// Readers of the few CFF structures the engine needs from embedded programs
// (bare CFF or an OpenType container with a 'CFF ' table): INDEXes, three Top
// DICT operators, the charset and a custom encoding; and what is built from
// them: the built-in encoding and the code-to-glyph map. Every reader checks
// its bounds and answers nullopt on damaged data; none fails otherwise.
// Spans and string views returned borrow the caller's bytes.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_engine/font_program.h"

namespace vostrel::pdf {

using CffBytes = std::span<const std::uint8_t>;

struct CffIndex {
  std::vector<CffBytes> objects;
  std::size_t end = 0;  // just past the INDEX
};

// Top DICT operators 15, 16 and 17; 0 when absent.
struct CffTopDict {
  std::int32_t charset = 0;
  std::int32_t encoding = 0;
  std::int32_t char_strings = 0;
};

struct CffOperand {
  std::int32_t value = 0;  // real numbers read as 0
  std::size_t length = 0;
};

struct CffCustomEncoding {
  std::map<std::uint8_t, std::uint16_t> codes;                    // code to GID
  std::vector<std::pair<std::uint8_t, std::uint16_t>> supplements;  // (code, SID), file order
};

// The CFF standard strings, SID 0 (.notdef) to 390 (Semibold); an empty
// view for other SIDs.
inline constexpr std::uint16_t kCffStandardStringCount = 391;
std::string_view cff_standard_string(std::uint16_t sid);

// The 'CFF ' table of an OpenType container ("OTTO" or 00 01 00 00); a record
// overrunning the data is passed over.
std::optional<CffBytes> find_cff_table(CffBytes data);
// nullopt when the INDEX or any of its objects does not fit in the data.
std::optional<CffIndex> read_cff_index(CffBytes data, std::size_t offset);
// nullopt when the byte at `offset` starts no operand or it runs past `end`.
std::optional<CffOperand> read_cff_dict_operand(CffBytes data, std::size_t offset, std::size_t end);
// Operators 15, 16 and 17 of a Top DICT's bytes; damaged bytes are skipped
// one at a time, so the result holds whatever values could be read.
CffTopDict read_cff_top_dict(CffBytes dict);
// SIDs by GID, entry 0 being .notdef; nullopt for an offset outside the data
// or an unknown format. May hold fewer than glyph_count entries.
std::optional<std::vector<std::uint16_t>> read_cff_charset(CffBytes data, std::size_t offset,
                                                           std::size_t glyph_count);
// SIDs by GID of a Top DICT's charset: the ISOAdobe charset (SID = GID, at
// most its 229 names) when the DICT names none, else the charset read at
// its offset; nullopt for the Expert charsets and unreadable ones.
std::optional<std::vector<std::uint16_t>> cff_charset_sids(CffBytes data, std::int32_t charset_offset,
                                                           std::size_t glyph_count);
// Format 0 or 1 with supplements; nullopt for fewer than 2 bytes at `offset`
// or another format. Entries past the end of the data are not read.
std::optional<CffCustomEncoding> read_cff_encoding(CffBytes data, std::size_t offset);
// Standard strings for SIDs below 391, else the String INDEX object when it
// exists and is valid UTF-8.
std::optional<std::string_view> cff_glyph_name(std::uint16_t sid, const CffIndex& strings);

struct OpenedCff {
  CffBytes cff;
  CffIndex strings;
  CffTopDict top;
};
// The CFF data (the program itself when its major version is 1, else its
// 'CFF ' table), String INDEX and first Top DICT; nullopt when any is missing.
std::optional<OpenedCff> open_cff(CffBytes program);
// The same for data already found to be CFF (first byte 1, at least 4 bytes).
std::optional<OpenedCff> open_cff_data(CffBytes cff);

// Glyph names by GID from the charset (up to the CharStrings count); an
// entry is absent when its SID names no string. nullopt when the CFF cannot be
// opened or uses an Expert charset.
std::optional<std::vector<std::optional<std::string>>> cff_glyph_names(CffBytes cff);

// The built-in encoding of a program, and whether the program was neither
// CFF nor a font container, which the caller counts as one unsupported CFF
// version (once per program).
struct CffBuiltinEncodingResult {
  std::optional<BuiltinEncoding> encoding;
  bool unsupported_version = false;
};
// Never fails: damaged data, predefined Expert sets and names `lookup` does
// not know give no encoding or fewer entries.
CffBuiltinEncodingResult parse_cff_builtin_encoding(CffBytes program, GlyphNameToUnicode lookup);
// The custom encoding at `encoding_offset` named through the charset
// (ISOAdobe for offset 0; nullopt for the Expert charsets 1 and 2).
std::optional<BuiltinEncoding> cff_custom_builtin_encoding(CffBytes cff, std::int32_t encoding_offset,
                                                           std::int32_t charset_offset, const CffIndex& strings,
                                                           GlyphNameToUnicode lookup);
// Code = GID for GIDs 1 to 255 of the charset at `charset_offset`, for
// subset fonts whose codes follow their glyph order; nullopt when empty.
std::optional<BuiltinEncoding> cff_charset_builtin_encoding(CffBytes cff, std::int32_t charset_offset,
                                                            const CffIndex& strings, GlyphNameToUnicode lookup);

// One-byte code to GID.
using CffCodeToGid = std::map<std::uint8_t, std::uint16_t>;

// The engine's fixed glyph name of a one-byte code, or nullopt.
using CodeGlyphName = std::optional<std::string_view> (*)(std::uint16_t code);

// The font's PDF encoding as the code-to-glyph map needs it.
enum class CffEncodingKind : std::uint8_t { kCustom, kIdentity, kStandard };
struct CffCodeNames {
  CffEncodingKind kind = CffEncodingKind::kCustom;
  std::string_view standard_name;  // kStandard: "MacRomanEncoding", "StandardEncoding", ...
  // The encoding's own glyph names by code (empty view for none); may be
  // shorter than 256.
  std::span<const std::string_view> glyph_names;
  CodeGlyphName builtin_glyph_name = nullptr;
};

// The code-to-GID map of a simple font's CFF program (the caller excludes
// Type0 fonts and fonts without a program); nullopt when nothing applies.
std::optional<CffCodeToGid> build_cff_code_to_gid(CffBytes program, const CffCodeNames& names,
                                                  std::string_view base_font);
// Codes whose glyph name (the encoding's own, else the one its kind gives) is
// in the charset; possibly empty.
CffCodeToGid cff_code_to_gid_by_names(const std::vector<std::uint16_t>& charset, const CffIndex& strings,
                                      const CffCodeNames& names);
// The program alone: its custom encoding's codes, or StandardEncoding names
// matched against its charset. nullopt when the program cannot be opened or
// nothing applies.
std::optional<CffCodeToGid> cff_standard_code_to_gid(CffBytes program, CodeGlyphName builtin_glyph_name);

}  // namespace vostrel::pdf
