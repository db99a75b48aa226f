#pragma once
// The /Encoding of a font dictionary, merged with the encoding built into
// the font's embedded program, and embedded encoding CMaps.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_engine/document.h"
#include "pdf_engine/font.h"
#include "pdf_engine/font_program.h"

namespace vostrel::pdf {

struct ParsedFontEncoding {
  FontEncoding encoding = StandardEncoding{"StandardEncoding"};
  // Codes whose text is more than one character (compound glyph names,
  // ligatures of built-in encodings).
  std::map<std::uint8_t, std::string> multi_char_map;
  // The /Differences glyph name of each code below 256, resolved or not.
  std::map<std::uint8_t, std::string> glyph_names;
  bool vertical = false;
  std::shared_ptr<const CidCMap> cid_cmap;
  // What was recorded on the document's damage list on the way.
  std::vector<Damage> damage;
};

// Fails only when an indirect /Encoding cannot be loaded (that error,
// unchanged); every other defect degrades with a warning or a debug event.
PdfResult<ParsedFontEncoding> parse_font_encoding(const PdfDictionary& font_dict, PdfDocument& doc,
                                                  std::string_view base_font, std::optional<std::int32_t> flags,
                                                  std::optional<BuiltinEncoding> builtin_encoding, bool is_type3);

// With /Flags: the Symbolic bit (value 4); without: the name says symbol,
// zapf or dingbat.
bool is_symbolic_font(std::optional<std::int32_t> flags, std::string_view base_font);

// The text of a code under a named simple encoding as the encoding reader
// sees it: the four built-in tables, and for any other name the codes 32 to
// 127 as ASCII.
std::optional<std::string> named_encoding_text(std::string_view encoding, std::uint8_t code);

// An encoding CMap from the text of a decoded stream of `byte_count` bytes.
// FontError when non-empty text holds none of the CID CMap keywords. At most
// `max_mappings` ranges and single codes are kept (one warning past it).
PdfResult<CidCMap> parse_cid_cmap(std::string_view text, std::size_t byte_count,
                                  std::size_t max_mappings = kMaxCMapMappings);

}  // namespace vostrel::pdf
