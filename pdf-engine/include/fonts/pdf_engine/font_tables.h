#pragma once
// The font layer's constant tables: the Adobe Glyph List and glyph-name
// rules, one-byte named encodings, the Symbol and ZapfDingbats codes, the
// predefined CID-to-Unicode tables, standard-14 widths and weight inference.
// Lookups never allocate except for returned texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pdf_engine/font.h"

namespace vostrel::pdf {

// ---- glyph names ----

// Exact, case-sensitive; the first code point of names that the list maps
// to several.
std::optional<std::uint32_t> agl_lookup(std::string_view name);
// One printable character: the list, the list on the part before the first
// '.', uniXXXX, uXXXX[XX].
std::optional<std::string> glyph_name_to_text(std::string_view name);
// One code point: the list, the extra names, uniXXXX, uXXXX..., the part
// before the first '_', then glyph_name_to_text.
std::optional<std::uint32_t> glyph_name_to_unicode(std::string_view name);
// The name is a short letter prefix and the code's own number, decimal or
// hex (a192 or C0 at code 192), as producers of Type 3 fonts name glyphs
// that stand for their codes.
bool is_code_number_name(std::string_view name, std::uint8_t code);
// A fixed name for each code 0x20-0xFF (glyph ids are passed in its place
// too); none outside that range and for the six codes without one.
std::optional<std::string_view> glyph_name_for_code(std::uint16_t value);

// ---- one-byte encodings ----

// "StandardEncoding", "MacRomanEncoding", "WinAnsiEncoding",
// "PDFDocEncoding"; any other name gives none.
std::optional<std::uint32_t> named_encoding_to_unicode(std::string_view encoding, std::uint8_t code);
// The same as text (one character).
std::optional<std::string> named_encoding_text_of(std::string_view encoding, std::uint8_t code);
std::optional<std::uint32_t> symbol_to_unicode(std::uint8_t code);
std::optional<std::uint32_t> zapf_dingbats_to_unicode(std::uint8_t code);

// ---- predefined CID-to-Unicode tables ----

std::optional<std::uint32_t> gb1_cid_to_unicode(std::uint16_t cid);
std::optional<std::uint32_t> cns1_cid_to_unicode(std::uint16_t cid);
std::optional<std::uint32_t> japan1_cid_to_unicode(std::uint16_t cid);
std::optional<std::uint32_t> korea1_cid_to_unicode(std::uint16_t cid);
// Chosen by the ordering; the collection's CID bound applies.
std::optional<std::uint32_t> predefined_cid_to_unicode(const std::optional<CidSystemInfo>& info, std::uint16_t cid);
// The standard character of a private-use code of the collection's Unicode
// CMaps (UCS2, UTF16), through the CID it names; none for other codes.
std::optional<std::uint32_t> predefined_private_to_unicode(const std::optional<CidSystemInfo>& info,
                                                           std::uint16_t code);

// ---- standard 14 and weight ----

// The classification of a base name (subset prefix cut at the first '+').
std::optional<Standard14Class> classify_standard14(std::string_view base_font);
// The font's standard-14 width of the code's low byte (Courier: any code).
std::optional<float> standard14_width(const PdfFont& font, std::uint32_t code);
// From /FontWeight, ForceBold, weight words of the name, /StemV; 400 else.
std::uint16_t infer_weight(const PdfFont& font);
bool infer_italic(const PdfFont& font);
// Fixed pitch by /Flags or by a monospace family name; never for a name
// holding GLYPHLESS in any letter case (OCR text layers).
bool infer_monospace(const PdfFont& font);
// The once-computed slots of the font, filled on first read.
std::uint16_t font_weight_class(const PdfFont& font);
bool font_is_italic(const PdfFont& font);
bool font_is_monospace(const PdfFont& font);

}  // namespace vostrel::pdf
