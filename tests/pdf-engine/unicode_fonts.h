/*
 * Builds PdfFont values by hand: the base fields are set first, a Type0 variant can add a CID
 * ordering, and two setters then attach a ToUnicode stream or a TrueType cmap to a font that
 * already exists. A test may use either setter, both or neither, to choose which sources of
 * Unicode the font has.
 */
#pragma once
// Font records built directly, as the loader would leave them, for the
// code-to-Unicode and shown-string tests.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pdf_engine/font.h"
#include "pdf_engine/sfnt.h"

namespace vostrel::pdf::testing {

inline PdfFont make_font(std::string subtype, std::string base_font, FontEncoding encoding) {
  PdfFont f;
  f.subtype = std::move(subtype);
  f.base_font = std::move(base_font);
  f.encoding = std::move(encoding);
  return f;
}

inline PdfFont type0_font(FontEncoding encoding,
                          std::optional<std::string> ordering = std::nullopt) {
  PdfFont f = make_font("Type0", "TestCID", std::move(encoding));
  // Left alone when no ordering is given, so a font without a CID collection can be tested too.
  if (ordering) f.cid_system_info = CidSystemInfo{"Adobe", *ordering, 0};
  return f;
}

// A ToUnicode stream with a codespace of `code_bytes` bytes and bfchar lines
// "<code> <utf16>".
inline void set_tounicode(PdfFont& f,
                          const std::vector<std::pair<std::string, std::string>>& bfchar,
                          int code_bytes = 1) {
  std::string s = "/CIDInit /ProcSet findresource begin\nbegincmap\n1 begincodespacerange\n";
  // Anything but 1 gives the two-byte range; the codes in bfchar must be as long, as <41> is for 1
  // and <0041> for 2.
  s += code_bytes == 1 ? "<00> <FF>\n" : "<0000> <FFFF>\n";
  s += "endcodespacerange\n" + std::to_string(bfchar.size()) + " beginbfchar\n";
  for (const auto& [code, dst] : bfchar) s += "<" + code + "> <" + dst + ">\n";
  s += "endbfchar\nendcmap\n";
  f.to_unicode = make_lazy_tounicode(std::move(s));
}

inline void set_truetype_cmap(
    PdfFont& f, std::unordered_map<std::uint16_t, std::uint32_t> glyph_to_code,
    std::unordered_map<std::uint32_t, std::uint16_t> byte_code_to_glyph = {}) {
  auto cmap = std::make_shared<TrueTypeCmap>();
  cmap->glyph_to_code = std::move(glyph_to_code);
  cmap->byte_code_to_glyph = std::move(byte_code_to_glyph);
  f.truetype_cmap.set_if_empty(std::move(cmap));
}

}  // namespace vostrel::pdf::testing
