#pragma once
// The bytes of a shown string (Tj, TJ, ' and ") as character codes and as
// Unicode text. Nothing here fails: bytes that do not fit a layout still
// give codes, unmapped codes fall back as each function says, and a string
// without a font reads as Latin-1. No cursor reads past its string.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_engine/font.h"

namespace vostrel::pdf {

// How a string splits into codes. kCodespace takes the codespace ranges of
// `cmap` (set only for that kind).
struct CodeLayout {
  enum class Kind : std::uint8_t { kOneByte, kTwoByte, kShiftJis, kCodespace };
  Kind kind = Kind::kOneByte;
  std::shared_ptr<const CidCMap> cmap;
  // The distinct byte lengths of cmap's codespace ranges, ascending.
  std::vector<std::uint8_t> lengths;
};

// The layout of a font's shown strings; kOneByte without a font and for
// every font that is not Type0.
CodeLayout code_layout(const PdfFont* font);
// The distinct byte lengths (1 to 4) of the map's codespace ranges,
// ascending.
std::vector<std::uint8_t> code_lengths(const CidCMap& cmap);

// A position in a string; borrows the layout and the bytes, which must
// outlive it.
struct CodeCursor {
  const CodeLayout* layout = nullptr;
  std::string_view bytes;
  std::size_t pos = 0;
};

struct CharCode {
  std::uint16_t code = 0;
  std::uint8_t length = 1;  // bytes taken, at least 1
  friend bool operator==(const CharCode&, const CharCode&) = default;
};

// The next code, advancing the cursor; none at the end. Multi-byte codes
// are big-endian; a codespace code above 0xFFFF is 0. Never allocates.
std::optional<CharCode> next_char_code(CodeCursor& cursor);

// The character v as text; "?" for a surrogate or a value above U+10FFFF.
std::string codepoint_to_string(std::uint32_t v);

struct DecodeOptions {
  // A code whose text is U+FFFD keeps it.
  bool keep_replacement = false;
  // U+FB00-U+FB06 in the output become their letters.
  bool expand_ligatures = false;
  // An unmapped code that cannot stand for itself becomes "?", not U+FFFD.
  bool question_mark_fallback = false;
};

// Codes dropped for lack of a mapping; the first one is kept with its
// reason ("no Unicode mapping").
struct DecodeIssues {
  std::uint64_t count = 0;
  std::string first_reason;
  std::uint32_t first_code = 0;
};

// The text of one code: char_to_unicode, else a fallback (U+FFFD, "?" or
// the code's own character).
std::string code_to_text(const PdfFont& font, std::uint32_t code, const DecodeOptions& options);

// The text of a whole string, with C0 controls other than TAB, LF and CR
// dropped. Without a font every byte is Latin-1 (the text layer records
// that as damage of the page). Codes whose text is U+FFFD are dropped and
// counted in `issues` unless options.keep_replacement is set.
std::string decode_bytes_to_unicode(std::string_view bytes, const PdfFont* font,
                                    const DecodeOptions& options, DecodeIssues* issues = nullptr);

// Appends the string's text to a pending span's text, decoded with the
// span's font (as Latin-1 without one). The two arguments are the span
// buffer's text and font fields. Never fails.
void decode_shown_string(std::string& span_text, const FontHandle& span_font,
                         std::string_view bytes);

// Appends `text` without the C0 controls other than TAB, LF and CR.
void append_text_filtered(std::string& target, std::string_view text);

// A Type0 font whose Standard encoding name says UTF-8.
bool has_utf8_encoding(const PdfFont& font);

// The Unicode value of each one-byte code (0 for none), computed once per
// font record; only single characters of U+0020 and above (or TAB, LF, CR)
// other than U+FFFD are entered. Lock-free after the first call.
const ByteUnicodeTable& byte_unicode_table(const PdfFont& font);
ByteUnicodeTable build_byte_unicode_table(const PdfFont& font);
// char_to_unicode of each one-byte code, computed once per font record;
// char_to_unicode reads it without a lock once it is computed.
const ByteTextTable& byte_text_table(const PdfFont& font);

}  // namespace vostrel::pdf
