// Shown strings to character codes and Unicode text.

#include "pdf_engine/shown_string.h"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "pdf_engine/byte_text.h"
#include "pdf_engine/unicode_text.h"
#include "pdf_engine/cmap.h"
#include "pdf_engine/document.h"
#include "pdf_engine/log.h"
#include "pdf_engine/unicode_chain.h"

namespace vostrel::pdf {
namespace {

constexpr std::string_view kDecodeTarget = "nurvi_native_pdf::fonts::unicode_decode";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::uint32_t kMaxCodespaceBytes = 4;

bool kept_char(std::int32_t cp) { return cp >= 0x20 || cp == 9 || cp == 10 || cp == 13; }

// Appends text without the dropped C0 controls, expanding ligatures when
// asked. Invalid UTF-8 (never produced by the chain) is copied as it is.
void append_filtered(std::string& out, std::string_view t, bool expand_ligatures) {
  for (std::size_t i = 0; i < t.size();) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c < 0x80) {
      if (kept_char(c)) out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const text::Utf8Step step = text::utf8_step(t, i);
    // An invalid sequence has a negative cp, which must not reach the unsigned lookup; its bytes
    // are copied instead.
    const auto letters = expand_ligatures && step.cp >= 0
                             ? ligature_letters(static_cast<std::uint32_t>(step.cp))
                             : std::nullopt;
    if (letters) {
      out.append(*letters);
    } else {
      out.append(t, i, step.len);
    }
    i += step.len;
  }
}

// Packs n bytes, first byte highest: 81 40 gives 0x8140. The caller keeps pos + n inside the
// string and n at four or below, since a fifth byte would push the first out of the 32 bits.
std::uint32_t read_be(std::string_view bytes, std::size_t pos, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t k = 0; k < n; ++k) v = (v << 8) | static_cast<unsigned char>(bytes[pos + k]);
  return v;
}

// Valid UTF-8 of more than one byte, with a byte of 0x80 or above and a
// character of U+0100 or above: text a producer wrote straight into a simple
// font's string.
bool looks_like_utf8_text(std::string_view bytes) {
  if (bytes.size() < 2) return false;
  bool high_byte = false;
  bool wide_char = false;
  for (std::size_t i = 0; i < bytes.size();) {
    const text::Utf8Step step = text::utf8_step(bytes, i);
    if (step.cp < 0) return false;
    if (step.cp >= 0x80) high_byte = true;
    if (step.cp >= 0x100) wide_char = true;
    i += step.len;
  }
  // The bytes C3 A9 are valid UTF-8 but spell U+00E9, so they stay character codes; E2 80 94
  // spells U+2014 and counts as text.
  return high_byte && wide_char;
}

// Output of one decode call over codes fed in string order. It holds the font and options by
// reference, so both must outlive it; issues may be null when the caller wants no count.
struct Decoder {
  const PdfFont& font;
  const DecodeOptions& options;
  DecodeIssues* issues;
  std::string out;

  void add_code(std::uint32_t code) {
    const std::string t = code_to_text(font, code, options);
    // A code without text is left out and counted. Only the first one keeps its code and reason,
    // while count goes on rising. An empty text is not U+FFFD: it adds nothing and counts no
    // issue.
    if (t == kReplacement && !options.keep_replacement) {
      if (issues) {
        if (issues->count == 0) {
          issues->first_reason = "no Unicode mapping";
          issues->first_code = code;
        }
        ++issues->count;
      }
      return;
    }
    append_filtered(out, t, options.expand_ligatures);
  }
};

}  // namespace

std::vector<std::uint8_t> code_lengths(const CidCMap& cmap) {
  std::vector<std::uint8_t> lengths;
  for (const CodespaceRange& r : cmap.codespace_ranges) {
    // next_char_code packs a code into 32 bits, so other lengths are left out. A CMap with no
    // usable range gives an empty list.
    if (r.byte_count < 1 || r.byte_count > kMaxCodespaceBytes) continue;
    if (std::find(lengths.begin(), lengths.end(), r.byte_count) == lengths.end())
      lengths.push_back(r.byte_count);
  }
  // Shortest first: next_char_code stops at the first length that exceeds the bytes left and falls
  // back to the front one.
  std::sort(lengths.begin(), lengths.end());
  return lengths;
}

// How strings of this font split into codes. The embedded CMap's codespace decides first, then the
// code width of ToUnicode, then the encoding's kind and name; a CMap without usable ranges passes
// the question on.
CodeLayout code_layout(const PdfFont* font) {
  using Kind = CodeLayout::Kind;
  if (!font || font->subtype != "Type0") return {};
  if (font->encoding_cmap) {
    std::vector<std::uint8_t> lengths = code_lengths(*font->encoding_cmap);
    if (lengths.size() == 1 && lengths[0] == 1) return {};
    if (lengths.size() == 1 && lengths[0] == 2) return {Kind::kTwoByte, nullptr, {}};
    if (!lengths.empty()) return {Kind::kCodespace, font->encoding_cmap, std::move(lengths)};
  }
  if (font->to_unicode) {
    if (auto cmap = parse_tounicode_cmap(*font->to_unicode); cmap && cmap->code_width == 2) {
      return {Kind::kTwoByte, nullptr, {}};
    }
  }
  if (std::holds_alternative<CustomEncoding>(font->encoding)) return {};
  if (std::holds_alternative<IdentityEncoding>(font->encoding))
    return {Kind::kTwoByte, nullptr, {}};
  const std::string& n = std::get<StandardEncoding>(font->encoding).name;
  // "OneByteIdentity" contains "Identity" as well, so it has to be ruled out by name.
  if ((contains_text(n, "Identity") && !contains_text(n, "OneByteIdentity")) ||
      contains_text(n, "UCS2") || contains_text(n, "UTF16")) {
    return {Kind::kTwoByte, nullptr, {}};
  }
  if (n == "H" || n == "V") return {Kind::kTwoByte, nullptr, {}};
  if (contains_text(n, "RKSJ")) return {Kind::kShiftJis, nullptr, {}};
  if (contains_text(n, "EUC")) return {Kind::kTwoByte, nullptr, {}};
  for (std::string_view word : {"GBK", "GBpc", "GB-", "CNS", "B5", "KSC", "KSCms"}) {
    if (contains_text(n, word)) return {Kind::kTwoByte, nullptr, {}};
  }
  return {};
}

// Takes one code off the cursor and moves it on; none at the end of the bytes. With a layout from
// code_layout it consumes at least one byte per call, so a loop over it ends. A null layout reads
// single bytes.
std::optional<CharCode> next_char_code(CodeCursor& cursor) {
  const std::string_view b = cursor.bytes;
  if (cursor.pos >= b.size()) return std::nullopt;
  const std::size_t left = b.size() - cursor.pos;
  const auto byte_at = [&](std::size_t k) { return static_cast<unsigned char>(b[cursor.pos + k]); };
  CharCode c;
  switch (cursor.layout ? cursor.layout->kind : CodeLayout::Kind::kOneByte) {
    case CodeLayout::Kind::kOneByte:
      c = {byte_at(0), 1};
      break;
    case CodeLayout::Kind::kTwoByte:
      // An odd last byte becomes a one-byte code: 00 41 42 gives 0x0041, then 0x42.
      c = left >= 2 ? CharCode{static_cast<std::uint16_t>(byte_at(0) << 8 | byte_at(1)), 2}
                    : CharCode{byte_at(0), 1};
      break;
    case CodeLayout::Kind::kShiftJis: {
      // Bytes 83 41 make the code 0x8341, while B1 lies outside both lead ranges and stands alone.
      // A lead byte at the very end is also taken alone.
      const unsigned lead = byte_at(0);
      const bool two =
          left >= 2 && ((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC));
      c = two ? CharCode{static_cast<std::uint16_t>(lead << 8 | byte_at(1)), 2}
              : CharCode{static_cast<std::uint16_t>(lead), 1};
      break;
    }
    case CodeLayout::Kind::kCodespace: {
      const std::vector<std::uint8_t>& lengths = cursor.layout->lengths;
      std::size_t take = 1;
      if (!lengths.empty()) {
        // The length used when no range matches: the shortest one, cut to what is left. With
        // lengths 2 and 4, an unmatched code takes 2 bytes.
        take = std::min<std::size_t>(lengths.front(), left);
        for (std::uint8_t n : lengths) {
          if (n > left) break;
          const std::uint32_t v = read_be(b, cursor.pos, n);
          const auto& ranges = cursor.layout->cmap->codespace_ranges;
          if (std::any_of(ranges.begin(), ranges.end(), [&](const CodespaceRange& r) {
                return r.byte_count == n && r.low <= v && v <= r.high;
              })) {
            take = n;
            break;
          }
        }
      }
      const std::uint32_t v = read_be(b, cursor.pos, take);
      // A code above 0xFFFF does not fit and turns into 0, but its full length is kept so that the
      // next code starts at the right byte.
      c = {v <= 0xFFFF ? static_cast<std::uint16_t>(v) : std::uint16_t{0},
           static_cast<std::uint8_t>(take)};
      break;
    }
  }
  cursor.pos += c.length;
  return c;
}

std::string codepoint_to_string(std::uint32_t v) {
  // Surrogates and values above U+10FFFF become "?"; private use characters are only logged and
  // still written.
  if (!is_unicode_scalar(v)) {
    NURVI_PDF_LOG(LogLevel::kTrace, kDecodeTarget,
                  fmt::format("Character code 0x{:04X} is not a valid Unicode code point", v));
    return "?";
  }
  if (v >= 0xE000 && v <= 0xF8FF) {
    NURVI_PDF_LOG(LogLevel::kTrace, kDecodeTarget,
                  fmt::format("Private Use Area character: U+{:04X}", v));
  }
  std::string s;
  text::append_utf8(s, v);
  return s;
}

std::string code_to_text(const PdfFont& font, std::uint32_t code, const DecodeOptions& options) {
  if (auto t = char_to_unicode(font, code)) return std::move(*t);
  // Code 0xD800 without a mapping gives U+FFFD here, which add_code can drop and count; with the
  // question mark option it becomes "?" instead.
  if (!options.question_mark_fallback && !is_unicode_scalar(code)) return std::string(kReplacement);
  if (options.question_mark_fallback && font.subtype == "Type3" && unicode_mapping_kind(font) == 5)
    return "?";
  return codepoint_to_string(code);
}

std::string decode_bytes_to_unicode(std::string_view bytes, const PdfFont* font,
                                    const DecodeOptions& options, DecodeIssues* issues) {
  if (!font) {
    NURVI_PDF_LOG(
        LogLevel::kTrace, kDecodeTarget,
        fmt::format("No font provided for {} bytes, using Latin-1 fallback (PDF spec compliant)",
                    bytes.size()));
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
      const auto c = static_cast<unsigned char>(ch);
      if (kept_char(c)) text::append_utf8(out, c);
    }
    return out;
  }
  Decoder d{*font, options, issues, {}};
  d.out.reserve(bytes.size());
  if (font->subtype != "Type0") {
    const ByteUnicodeTable& table = byte_unicode_table(*font);
    for (char ch : bytes) {
      const auto c = static_cast<unsigned char>(ch);
      // Table entries are already single kept characters, so only ligatures need the detour
      // through append_filtered.
      if (table[c] >= 0xFB00 && table[c] <= 0xFB06 && options.expand_ligatures) {
        append_filtered(d.out, codepoint_to_string(table[c]), true);
      } else if (table[c] != 0) {
        text::append_utf8(d.out, table[c]);
      } else {
        // Zero stands for no single character: the text may be longer, a control, U+FFFD or
        // missing, so the full lookup decides.
        d.add_code(c);
      }
    }
    return std::move(d.out);
  }
  if (has_utf8_encoding(*font)) {
    for (std::size_t i = 0; i < bytes.size();) {
      const auto lead = static_cast<unsigned char>(bytes[i]);
      std::size_t n = 1;
      if ((lead & 0xE0) == 0xC0)
        n = 2;
      else if ((lead & 0xF0) == 0xE0)
        n = 3;
      else if ((lead & 0xF8) == 0xF0)
        n = 4;
      n = std::min(n, bytes.size() - i);
      // C3 A9 becomes the code 0xC3A9, the packed form that utf8_code_text takes apart again.
      d.add_code(read_be(bytes, i, n));
      i += n;
    }
    return std::move(d.out);
  }
  const CodeLayout layout = code_layout(font);
  CodeCursor cursor{&layout, bytes, 0};
  while (auto c = next_char_code(cursor)) d.add_code(c->code);
  return std::move(d.out);
}

// Appends to span_text, which keeps what earlier strings put there. Type0 and missing fonts use
// the general decoder; simple fonts take the loop below, which keeps ligature characters whole and
// drops U+FFFD without counting it.
void decode_shown_string(std::string& span_text, const FontHandle& span_font,
                         std::string_view bytes) {
  const PdfFont* font = span_font.get();
  if (!font || font->subtype == "Type0") {
    DecodeOptions options;
    options.question_mark_fallback = true;
    span_text += decode_bytes_to_unicode(bytes, font, options);
    return;
  }
  // Only without ToUnicode, whose mappings would otherwise decide. The bytes go in as they are,
  // with no filter for controls.
  if (!font->to_unicode && looks_like_utf8_text(bytes)) {
    span_text.append(bytes);
    return;
  }
  const ByteUnicodeTable& table = byte_unicode_table(*font);
  std::optional<bool> no_text;  // Type 3 of kind 5, asked once per string
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (table[c] != 0) {
      text::append_utf8(span_text, table[c]);
      continue;
    }
    if (auto t = char_to_unicode(*font, c)) {
      if (*t != kReplacement) append_text_filtered(span_text, *t);
      continue;
    }
    // Asked late, because unicode_mapping_kind may parse ToUnicode and look for an embedded cmap;
    // subtypes other than Type3 skip that work.
    if (!no_text) no_text = font->subtype == "Type3" && unicode_mapping_kind(*font) == 5;
    if (*no_text) {
      span_text.push_back('?');
      continue;
    }
    const std::string s = codepoint_to_string(c);
    if (s != kReplacement) append_text_filtered(span_text, s);
  }
}

void append_text_filtered(std::string& target, std::string_view t) {
  append_filtered(target, t, false);
}

bool has_utf8_encoding(const PdfFont& font) {
  if (font.subtype != "Type0") return false;
  const std::string* name = standard_encoding_name(font.encoding);
  if (!name) return false;
  std::string lower(*name);
  for (char& ch : lower) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return contains_text(lower, "utf8") || contains_text(lower, "utf-8");
}

const ByteTextTable& byte_text_table(const PdfFont& font) {
  return font.byte_text_table.get_or_init([&] {
    ByteTextTable texts;
    // The table answers these codes from now on: the memo need not keep them.
    for (std::uint32_t c = 0; c < 256; ++c) texts[c] = char_to_unicode_unstored(font, c);
    return texts;
  });
}

ByteUnicodeTable build_byte_unicode_table(const PdfFont& font) {
  const ByteTextTable& texts = byte_text_table(font);
  ByteUnicodeTable table{};
  for (std::size_t c = 0; c < 256; ++c) {
    const std::optional<std::string>& t = texts[c];
    if (!t || t->empty()) continue;
    const text::Utf8Step step = text::utf8_step(*t, 0);
    // Only a text that is exactly one kept character goes in; U+FB01 does, the two letters "fi" do
    // not. Since NUL is not kept, zero is free to mean no entry.
    if (step.len != t->size() || step.cp < 0 || step.cp == 0xFFFD || !kept_char(step.cp)) continue;
    table[c] = static_cast<std::uint32_t>(step.cp);
  }
  return table;
}

const ByteUnicodeTable& byte_unicode_table(const PdfFont& font) {
  return font.byte_unicode_table.get_or_init([&] { return build_byte_unicode_table(font); });
}

}  // namespace vostrel::pdf
