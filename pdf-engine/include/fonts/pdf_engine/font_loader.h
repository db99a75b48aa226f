#pragma once
// Turning one font dictionary into a PdfFont: simple, composite (Type0) and
// Type 3 fonts. The loader prefers a degraded font to no font: it fails only
// for an object that is no dictionary and for an unloadable indirect
// /Encoding; every other defect leaves a field at its default and is
// reported.

#include <memory>
#include <optional>
#include <string_view>

#include "pdf_engine/cff.h"
#include "pdf_engine/document.h"
#include "pdf_engine/font.h"
#include "pdf_engine/sfnt.h"

namespace vostrel::pdf {

// ParseError (offset 0) "Font object is not a dictionary", or the error of
// an indirect /Encoding that cannot be loaded.
PdfResult<PdfFont> load_font(PdfDocument& doc, const PdfObject& font_object);

// The encoding built into an embedded program, as the loader reads it: the
// Type 1 reader for Type 1 text under /Subtype Type1 or MMType1, the CFF
// reader for CFF data (a Type1 font's FontFile3 too) and every other font.
// Never fails; no encoding when the program has none or is damaged.
CffBuiltinEncodingResult program_builtin_encoding(std::string_view subtype, const EmbeddedFontProgram& program);

// The name without a subset tag: six capitals A-Z and '+' in front of at
// least one more byte are cut; any other name is returned whole.
std::string_view strip_subset_prefix(std::string_view name);

// The character collection a base font name implies: a subset tag (the
// first '+' at index 6 after six capitals) and the longest predefined CMap
// suffix after a hyphen are removed, then the rest must be a known CJK font
// name exactly. Pure.
std::optional<CidCollection> collection_from_base_name(std::string_view base_font);
// "AdobeJapan1", "AdobeGB1", "AdobeCNS1", "AdobeKorea1".
std::string_view character_collection_name(CidCollection c);

// The font's TrueType cmap: the descendant's as the loader stored it, else
// read once per record (and its copies) from an embedded /FontFile2
// program on first use; null when there is none, the program is unreadable
// (warned once) or it maps no glyph.
const std::shared_ptr<const TrueTypeCmap>& font_truetype_cmap(const PdfFont& font);

}  // namespace vostrel::pdf
