#pragma once
// Finding, loading and decoding the font program of a font descriptor
// (FontFile2 TrueType, FontFile3 CFF or OpenType, FontFile Type 1). Nothing
// here fails a font: an unreadable program is reported and left out.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pdf_engine/document.h"
#include "pdf_engine/font.h"
#include "pdf_engine/sfnt.h"

namespace vostrel::pdf {

struct SimpleFontProgram {
  // The descriptor names /FontFile2, whether or not it could be read.
  bool is_truetype = false;
  std::shared_ptr<const EmbeddedFontProgram> program;
  // The loss recorded on the document, when the program could not be read.
  std::optional<Damage> lost;
};

// The first of FontFile2, FontFile3, FontFile present in `descriptor`
// decides; a failing one is not followed by the others.
SimpleFontProgram load_simple_font_program(const PdfDictionary& descriptor, std::string_view base_font,
                                           PdfDocument& doc);

struct DescendantFontProgram {
  // The descriptor holds FontFile2, FontFile3 or FontFile, whatever their
  // values.
  bool has_font_file = false;
  std::shared_ptr<const EmbeddedFontProgram> program;
  // The loss recorded on the document, when no key gave a program.
  std::optional<Damage> lost;
};

// The first of FontFile2, FontFile3, FontFile of a descendant font's
// descriptor that yields data; failing keys pass on to the next.
DescendantFontProgram load_embedded_font_program(const PdfDictionary& cid_font, std::string_view base_font,
                                                 PdfDocument& doc);

// The decoded /FontFile2 of a descendant's descriptor, for the TrueType
// cmap reader; none when absent, not a reference, empty or unreadable
// (reported as load_/decode_truetype_font_program).
std::optional<std::string> load_descendant_truetype_program(const PdfDictionary& cid_font, std::string_view base_font,
                                                            PdfDocument& doc);

// The TrueType cmap of a CIDFontType2 descendant's /FontFile2: none when the
// program is missing or empty, the reader fails, or it maps nothing.
std::optional<TrueTypeCmap> descendant_truetype_cmap(const PdfDictionary& cid_font, std::string_view base_font,
                                                     PdfDocument& doc);

// The glyph names of the font's embedded sfnt program by glyph id (".notdef"
// and made-up names absent); none for programs that are no sfnt font (Type 1)
// or have no usable names. Every outcome is logged at debug level.
std::optional<std::vector<std::optional<std::string>>> extract_glyph_names(const PdfFont& font);
// The name of one glyph through the font's once-computed glyph_names_by_gid.
std::optional<std::string> embedded_glyph_name(const PdfFont& font, std::uint16_t glyph);

// The bytes stored for a /FontFile3 program: a bare CFF program (at least 5
// bytes, first byte 1) goes into an OpenType container.
std::string store_cff_program(std::string data);

}  // namespace vostrel::pdf
