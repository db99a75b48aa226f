#pragma once
// What the font loader reads from the bytes of an embedded font program
// itself: the program's built-in encoding. The readers take the glyph-name
// lookup as a plain function, so they depend on no font record.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>

namespace vostrel::pdf {

// A glyph name to one Unicode character, or nullopt for a name it does not
// know (the engine's glyph list).
using GlyphNameToUnicode = std::optional<char32_t> (*)(std::string_view name);

// A built-in encoding: 8-bit code to one character. Never empty when present.
using BuiltinEncoding = std::map<std::uint8_t, char32_t>;

// How much of a Type 1 program the encoding scan reads: the /Encoding array
// sits in the clear-text part at the start; the encrypted part that follows
// holds nothing the scan could use.
inline constexpr std::size_t kType1EncodingScanBytes = 65536;

// The /Encoding array of a Type 1 program's clear text (dup CODE /NAME put
// statements), resolved through `lookup`. nullopt for StandardEncoding, for
// no /Encoding in the first kType1EncodingScanBytes bytes, or when no entry
// resolves. Never fails; damaged statements are skipped.
std::optional<BuiltinEncoding> parse_type1_builtin_encoding(std::span<const std::uint8_t> program,
                                                            GlyphNameToUnicode lookup);

}  // namespace vostrel::pdf
