#pragma once
// One character code of a loaded font to Unicode text: the prioritised
// chain of sources (ToUnicode, the Type0 encodings and predefined
// collections, symbolic tables, the simple encoding, the embedded TrueType
// cmap, embedded glyph names, the glyph list) behind a per-font memo.
//
// Nothing here fails: a result of none means no source maps the code, and
// the text "\uFFFD" means the code is known but unmappable. Every function
// may run on any thread for a font shared between threads.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pdf_engine/font.h"
#include "pdf_engine/sfnt.h"

namespace vostrel::pdf {

// The text of a code: a one-byte code from the font's byte_text_table once
// that is computed (no lock), else the memo, else the chain with CJK
// radicals folded into unified ideographs, stored in the memo. A memo shard
// left poisoned by a crashed holder is skipped, not read or written.
std::optional<std::string> char_to_unicode(const PdfFont& font, std::uint32_t code);
// The same text, read from the memo but not added to it: for a caller that
// keeps every code's answer itself (a byte table).
std::optional<std::string> char_to_unicode_unstored(const PdfFont& font, std::uint32_t code);
// The chain alone: no memo, no folding.
std::optional<std::string> char_to_unicode_uncached(const PdfFont& font, std::uint32_t code);

// Which Unicode source the font offers: 1 a ToUnicode CMap with entries,
// 2 the font's encoding, 3 a predefined CID collection, 4 an embedded
// TrueType cmap, 5 nothing usable (callers treat the font as without text).
std::uint8_t unicode_mapping_kind(const PdfFont& font);

// With /Flags its Symbolic bit, else whether the name says symbol, zapf or
// dingbat.
bool is_symbolic_font(const PdfFont& font);
// One character that is neither alphabetic, an ASCII digit nor ASCII
// punctuation, in U+00A1-U+00BF or U+2190-U+2BFF: a symbol that a mapping
// gave where the glyph name says a comma, minus, period or hyphen.
bool is_nonsensible_symbol(std::string_view text);

// The TrueType cmap of a /FontFile2 program, read from its bytes; null when
// there is none or it maps nothing (an unreadable program warns). The
// font's once-computed slot, `font_truetype_cmap` (font_loader.h), runs it
// on first use.
std::shared_ptr<const TrueTypeCmap> extract_truetype_cmap(const PdfFont& font);

// ---- CJK radicals ----

// Kangxi Radicals (their compatibility decompositions) and CJK Radicals
// Supplement (their equivalent unified ideographs) in the generated table.
inline constexpr std::size_t kKangxiRadicalFolds = 214;
inline constexpr std::size_t kRadicalSupplementFolds = 114;
// The unified ideograph a radical stands for; none for any other character.
std::optional<std::uint32_t> radical_fold(std::uint32_t cp);
// The text with every radical replaced; returned unchanged (no allocation)
// when it holds none.
std::string fold_cjk_radicals(std::string text);

// ---- legacy character sets ----

enum class LegacyCharset : std::uint8_t { kShiftJis, kEucJp, kGbk, kBig5, kEucKr };
// The bytes decoded as UTF-8 text; none when the converter reports any
// error (an unmapped or incomplete sequence) or is unavailable.
std::optional<std::string> decode_legacy(LegacyCharset charset,
                                         std::span<const std::uint8_t> bytes);
// The legacy set a simple font's codes are in where nothing else in the
// file says: a font without program, ToUnicode or names of glyphs whose
// name is written in GBK (a Chinese system font named in the producer's
// code page) or carries GB2312 or GBK is shown in GBK. None for any other.
std::optional<LegacyCharset> simple_font_legacy_charset(const PdfFont& font);

}  // namespace vostrel::pdf
