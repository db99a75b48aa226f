// Shown strings: code layouts, the code cursor, decoding, producer-like
// font records, fonts shared between threads, and the glyph outline pen.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "capture_sink.h"
#include "pdf_engine/document.h"
#include "pdf_engine/font_tables.h"
#include "pdf_engine/glyph_pen.h"
#include "pdf_engine/shown_string.h"
#include "pdf_engine/unicode_chain.h"
#include "unicode_fonts.h"

namespace vostrel::pdf {
namespace {

using testing::CaptureSink;
using testing::make_font;
using testing::set_tounicode;
using testing::set_truetype_cmap;
using testing::type0_font;
using Kind = CodeLayout::Kind;

// Builds a CMap record with nothing but its codespace ranges set. Each range gives the lowest
// code, the highest code and the code length in bytes, so {0x8140, 0xFEFE, 2} covers two-byte
// codes. The result is shared and const because a font or a layout holds on to it.
std::shared_ptr<const CidCMap> codespace(std::vector<CodespaceRange> ranges) {
  auto m = std::make_shared<CidCMap>();
  m->codespace_ranges = std::move(ranges);
  return m;
}

TEST(CodeLayout, ByFont) {
  struct Case {
    const char* name;
    // A builder rather than a finished font, so a row can attach a ToUnicode map or an encoding
    // CMap before the font is used.
    std::function<PdfFont()> font;
    Kind want;
  } cases[] = {
      {"ucs2", [] { return type0_font(StandardEncoding{"UniJIS-UCS2-H"}); }, Kind::kTwoByte},
      {"rksj", [] { return type0_font(StandardEncoding{"90ms-RKSJ-H"}); }, Kind::kShiftJis},
      {"gbk euc", [] { return type0_font(StandardEncoding{"GBK-EUC-H"}); }, Kind::kTwoByte},
      {"one-byte identity", [] { return type0_font(StandardEncoding{"OneByteIdentityH"}); },
       Kind::kOneByte},
      {"H", [] { return type0_font(StandardEncoding{"H"}); }, Kind::kTwoByte},
      {"V", [] { return type0_font(StandardEncoding{"V"}); }, Kind::kTwoByte},
      {"other one-letter name", [] { return type0_font(StandardEncoding{"X"}); }, Kind::kOneByte},
      {"ksc", [] { return type0_font(StandardEncoding{"KSCms-UHC-H"}); }, Kind::kTwoByte},
      {"plain name", [] { return type0_font(StandardEncoding{"WinAnsiEncoding"}); },
       Kind::kOneByte},
      {"identity", [] { return type0_font(IdentityEncoding{}); }, Kind::kTwoByte},
      {"custom", [] { return type0_font(CustomEncoding{}); }, Kind::kOneByte},
      {"simple font", [] { return make_font("Type1", "T", IdentityEncoding{}); }, Kind::kOneByte},
      {"two-byte tounicode",
       [] {
         // A custom encoding alone gives the one-byte layout, as the "custom" row shows, so the
         // two-byte answer here comes from the code length of the ToUnicode map.
         auto f = type0_font(CustomEncoding{});
         set_tounicode(f, {{"0041", "0041"}}, 2);
         return f;
       },
       Kind::kTwoByte},
      {"one-byte encoding cmap wins",
       [] {
         // Identity alone would give two bytes. The one-byte answer shows that the ranges of an
         // encoding CMap are asked before the encoding itself.
         auto f = type0_font(IdentityEncoding{});
         f.encoding_cmap = codespace({{0, 0xFF, 1}});
         return f;
       },
       Kind::kOneByte},
      {"two-byte encoding cmap",
       [] {
         auto f = type0_font(CustomEncoding{});
         f.encoding_cmap = codespace({{0, 0xFFFF, 2}});
         return f;
       },
       Kind::kTwoByte},
      {"mixed encoding cmap",
       [] {
         // Ranges of unequal length leave no fixed width, so the length of each code has to be
         // found from the ranges while reading.
         auto f = type0_font(IdentityEncoding{});
         f.encoding_cmap = codespace({{0, 0x80, 1}, {0x8140, 0xFEFE, 2}});
         return f;
       },
       Kind::kCodespace},
      {"encoding cmap without ranges",
       [] {
         // An encoding CMap without ranges says nothing about code lengths, so the choice falls
         // back to the encoding name, here Shift-JIS.
         auto f = type0_font(StandardEncoding{"90ms-RKSJ-H"});
         f.encoding_cmap = codespace({});
         return f;
       },
       Kind::kShiftJis},
  };
  for (const auto& c : cases) {
    const PdfFont f = c.font();
    EXPECT_EQ(code_layout(&f).kind, c.want) << c.name;
  }
  // A null font is accepted and read one byte at a time.
  EXPECT_EQ(code_layout(nullptr).kind, Kind::kOneByte);
}

// Reads codes from position 0 until the cursor gives none. The position check makes sure that a
// damaged or cut-off tail is still consumed to its last byte, neither skipped nor overrun. The
// cursor keeps a pointer to the layout, which must therefore outlive it.
std::vector<CharCode> codes_of(const CodeLayout& layout, std::string_view bytes) {
  CodeCursor cursor{&layout, bytes, 0};
  std::vector<CharCode> out;
  while (auto c = next_char_code(cursor)) out.push_back(*c);
  EXPECT_EQ(cursor.pos, bytes.size());
  return out;
}

TEST(NextCharCode, Layouts) {
  using V = std::vector<CharCode>;
  // The fixed layouts carry no CMap and no list of lengths. Those two fields are filled further
  // down for the codespace layouts.
  const CodeLayout one{Kind::kOneByte, nullptr, {}};
  const CodeLayout two{Kind::kTwoByte, nullptr, {}};
  const CodeLayout sjis{Kind::kShiftJis, nullptr, {}};
  EXPECT_EQ(codes_of(one, "\x41\xFF"), (V{{0x41, 1}, {0xFF, 1}}));
  // The length is passed because the literal starts with a zero byte, where a plain C string would
  // end. The odd last byte 0x42 comes back as a one-byte code instead of being lost.
  EXPECT_EQ(codes_of(two, std::string_view("\x00\x41\x42", 3)), (V{{0x0041, 2}, {0x42, 1}}));
  EXPECT_EQ(codes_of(sjis, "\x82\xA0\x41"), (V{{0x82A0, 2}, {0x41, 1}}));
  // 0x82 opens a two-byte code, but nothing follows it here, so it is returned alone with length
  // 1.
  EXPECT_EQ(codes_of(sjis, "\x41\x82"), (V{{0x41, 1}, {0x82, 1}}));
  EXPECT_EQ(codes_of(sjis, "\xE0\x40\xA0"), (V{{0xE040, 2}, {0xA0, 1}}));
  EXPECT_TRUE(codes_of(two, "").empty());

  // The two-byte range is put first on purpose: code_lengths must still return the shorter length
  // first, whatever the order of the ranges.
  auto mixed_map = codespace({{0x8140, 0xFEFE, 2}, {0, 0x80, 1}});
  const CodeLayout mixed{Kind::kCodespace, mixed_map, code_lengths(*mixed_map)};
  EXPECT_EQ(mixed.lengths, (std::vector<std::uint8_t>{1, 2}));
  // 0x41 fits the one-byte range. 0x81 is above 0x80, so two bytes are taken and 0x8140 matches.
  // The last 0xFF matches nothing and has no partner, so it is consumed as a single byte.
  EXPECT_EQ(codes_of(mixed, "\x41\x81\x40\xFF"), (V{{0x41, 1}, {0x8140, 2}, {0xFF, 1}}));
  // 0xFF starts no one-byte code; with a byte after it the pair is tried.
  EXPECT_EQ(codes_of(mixed, "\xFF\x41"), (V{{0xFF, 1}, {0x41, 1}}));

  auto wide_map = codespace({{0, 0xFFFFFFFF, 4}});
  const CodeLayout wide{Kind::kCodespace, wide_map, code_lengths(*wide_map)};
  // 0x01020304 does not fit in sixteen bits and comes back as code 0, yet all four bytes are
  // consumed, so the reading stays in step with the string.
  EXPECT_EQ(codes_of(wide, "\x01\x02\x03\x04"), (V{{0, 4}}));
  // 0x00001234 is small enough to keep its value. The two bytes left over are too few for a
  // four-byte code and come back together as 0x0102 with length 2.
  EXPECT_EQ(codes_of(wide, std::string_view("\x00\x00\x12\x34\x01\x02", 6)),
            (V{{0x1234, 4}, {0x0102, 2}}));
}

TEST(CodepointToString, InvalidAndPrivateUse) {
  // Not damage of the file: the values are checked; the traces name the
  // code for a developer.
  CaptureSink sink;
  // 0xD800 is a surrogate and 0x110000 is one past the last code point. Neither has a valid UTF-8
  // form, so both become a question mark.
  EXPECT_EQ(codepoint_to_string(0xD800), "?");
  EXPECT_EQ(codepoint_to_string(0x110000), "?");
  EXPECT_EQ(codepoint_to_string(0x41), "A");
  // A private use character is reported but still written, as its ordinary three-byte UTF-8 form.
  EXPECT_EQ(codepoint_to_string(0xE000), "\xEE\x80\x80");
  EXPECT_EQ(sink.count("Character code 0xD800 is not a valid Unicode code point"), 1);
  EXPECT_EQ(sink.count("Private Use Area character: U+E000"), 1);
}

TEST(DecodeBytes, WithoutAFontIsLatin1) {
  // The form feed 0x0C is dropped, while 0xE9 is taken as U+00E9 and written as the two bytes C3
  // A9.
  EXPECT_EQ(decode_bytes_to_unicode("\x41\x0C\xE9", nullptr, {}), "A\xC3\xA9");
}

TEST(DecodeBytes, ReplacementsLigaturesAndIssues) {
  auto f = type0_font(IdentityEncoding{}, "Identity");
  // Codes 1 and 2 are mapped. Codes 7 and 9 in the string below are not, and they supply the two
  // issues.
  set_tounicode(f, {{"0001", "FB01"}, {"0002", "0041"}}, 2);
  const std::string bytes("\x00\x01\x00\x02\x00\x07\x00\x09", 8);
  DecodeIssues issues;
  EXPECT_EQ(decode_bytes_to_unicode(bytes, &f, {}, &issues),
            "\xEF\xAC\x81"
            "A");
  // Unmapped codes vanish from the text by default, so the issues are the one trace of them. The
  // count covers both, while the reason and code stay those of the first, 7 and not 9.
  EXPECT_EQ(issues.count, 2u);
  EXPECT_EQ(issues.first_reason, "no Unicode mapping");
  EXPECT_EQ(issues.first_code, 7u);
  DecodeOptions keep;
  // With this option each unmapped code leaves a U+FFFD in the text. The other option spells
  // U+FB01 out as the letters "fi", which the default call above keeps as one character.
  keep.keep_replacement = true;
  keep.expand_ligatures = true;
  EXPECT_EQ(decode_bytes_to_unicode(bytes, &f, keep), "fiA\xEF\xBF\xBD\xEF\xBF\xBD");
}

// A code of an embedded Type 1 font set in the standard encoding that the
// encoding leaves empty and that advances nothing draws nothing and gives
// no character; one that advances, the space, a font without a program, a
// program with an encoding of its own (TeX's zero-width slash over "=") or
// no widths at all read as before.
TEST(DecodeShownString, UndrawnCodeGivesNoCharacter) {
  // The two programs differ in their /Encoding entry alone. The second defines code 224, which is
  // 0xE0, the very code whose width the rows vary.
  const std::string standard = "%!PS-AdobeFont-1.0: Subset\n/Encoding StandardEncoding def\n";
  const std::string own = "%!PS-AdobeFont-1.0: Subset\n/Encoding 256 array\ndup 224 /negationslash put\n";
  struct Case {
    const char* name;
    // Null leaves the font without an embedded program.
    const std::string* program;
    float e0_width, space_width, other_width;
    const char* want;
  };
  // The literals are split before the 6 because a hex escape takes in every hex digit that follows
  // it. This is the text when 0xE0 is read as U+00E0. When both are dropped, the two spaces around
  // the first one remain, giving "Is  6".
  const char* kept = "Is \xC3\xA0 \xC3\xA0""6";
  const Case cases[] = {
      {"undrawn", &standard, 0, 250, 500, "Is  6"},
      {"advances", &standard, 500, 250, 500, kept},
      {"no program", nullptr, 0, 250, 500, kept},
      {"own encoding", &own, 0, 250, 500, kept},
      {"zero-width space", &standard, 0, 0, 500, "Is  6"},
      {"no widths at all", &standard, 0, 0, 0, kept},
  };
  for (const Case& c : cases) {
    PdfFont f = make_font("Type1", "Subset", StandardEncoding{"SymbolicBuiltIn"});
    if (c.program) f.embedded_program = std::make_shared<EmbeddedFontProgram>(EmbeddedFontProgram{*c.program});
    // With first_char at 0 and 256 widths, the index into the vector is the code itself, so the
    // entries set below belong to the codes 0xE0 and 0x20.
    f.first_char = 0;
    f.widths = std::vector<float>(256, c.other_width);
    (*f.widths)[0xE0] = c.e0_width;
    (*f.widths)[0x20] = c.space_width;
    // The font is moved into the handle, so everything about it has to be set before this point.
    const FontHandle font = new_font_handle(std::move(f));
    std::string text;
    decode_shown_string(text, font, "Is \xE0 \xE0""6");
    EXPECT_EQ(text, c.want) << c.name;
    // The same bytes go through the second entry point, which takes a plain font pointer. Both
    // must agree on which codes are dropped.
    EXPECT_EQ(decode_bytes_to_unicode("Is \xE0 \xE0""6", font.get(), {}), c.want) << c.name;
  }
}

TEST(DecodeBytes, Utf8CMapGroupsBytes) {
  auto f = type0_font(StandardEncoding{"UniJIS-UTF8-H"});
  // The key C3A9 is the UTF-8 form of U+00E9 taken as one two-byte code, so the lookup succeeds
  // only if the bytes are grouped by UTF-8 character first.
  set_tounicode(f, {{"C3A9", "00E9"}, {"0041", "0041"}}, 2);
  EXPECT_TRUE(has_utf8_encoding(f));
  // "A" is a group of one whose code 0x41 the map has as 0x0041.
  EXPECT_EQ(decode_bytes_to_unicode("A\xC3\xA9", &f, {}), "A\xC3\xA9");
  // Both conditions are needed: a composite font and a UTF8 encoding name. Each of these two lines
  // breaks one of them.
  EXPECT_FALSE(has_utf8_encoding(type0_font(StandardEncoding{"UniJIS-UCS2-H"})));
  EXPECT_FALSE(has_utf8_encoding(make_font("Type1", "T", StandardEncoding{"UTF8"})));
}

// Decodes into a fresh string on each call, so results never run together and several threads may
// call it with the same font. A null handle is allowed.
std::string shown(const FontHandle& font, std::string_view bytes) {
  std::string text;
  decode_shown_string(text, font, bytes);
  return text;
}

TEST(DecodeShownString, SimpleFonts) {
  auto winansi =
      new_font_handle(make_font("Type1", "Helvetica", StandardEncoding{"WinAnsiEncoding"}));
  // UTF-8 text written straight into the string, with a wide character.
  EXPECT_EQ(shown(winansi, "\xE6\x97\xA5\xE6\x9C\xAC"), "\xE6\x97\xA5\xE6\x9C\xAC");
  // Nothing above U+00FF: read byte by byte.
  EXPECT_EQ(shown(winansi, "\xC3\xA9"), "\xC3\x83\xC2\xA9");
  // Unmapped controls are dropped.
  EXPECT_EQ(shown(winansi,
                  "a\x01"
                  "b"),
            "ab");
  // The glyph name g1 has no known character and does not count as restating the code here, so
  // each shown code becomes a question mark.
  auto t3 = make_font("Type3", "T3", CustomEncoding{});
  t3.differences = {{1, "g1"}};
  EXPECT_EQ(shown(new_font_handle(t3), "\x01\x01"), "??");
  // Names that restate their codes (decimal a192, hex C41) let the codes
  // stand for themselves instead of "?".
  auto numbered = make_font("Type3", "T3", CustomEncoding{});
  // 0xC0 is 192 in decimal, so a192 matches its code, and C41 matches 0x41 when read as hex.
  numbered.differences = {{0xC0, "a192"}, {0x41, "C41"}};
  EXPECT_EQ(shown(new_font_handle(numbered), "\xC0\x41"), "\xC3\x80" "A");
  EXPECT_EQ(shown(nullptr, "\x41\x0C\xE9"), "A\xC3\xA9");
  auto with_tu = make_font("Type1", "T", StandardEncoding{"WinAnsiEncoding"});
  // U+FFFD in the map means that A has no text. It is dropped rather than looked up in
  // WinAnsiEncoding, while B, which the map lacks, does take its character from the encoding.
  set_tounicode(with_tu, {{"41", "FFFD"}});
  EXPECT_EQ(shown(new_font_handle(with_tu), "AB"), "B");
}

TEST(ByteUnicodeTable, OnlySingleTextCharacters) {
  auto f =
      make_font("Type1", "T", CustomEncoding{{{0x41, U'A'}, {0x0C, U'\uFB01'}, {0x09, U'\t'}}});
  f.compound_mappings[0x02] = "ffi";
  // Codes 5 and 6 map to a control character and to U+FFFD, which must not count as text. Code
  // 0x41 has an entry here and in the encoding, so the result shows which one wins.
  set_tounicode(f, {{"05", "0007"}, {"06", "FFFD"}, {"41", "0042"}});
  const ByteUnicodeTable& t = byte_unicode_table(f);
  EXPECT_EQ(t[0x41], U'B');
  // Zero in the table means that the code has no single text character.
  EXPECT_EQ(t[0x05], 0u);
  EXPECT_EQ(t[0x06], 0u);
  // The second call returns the same object, so the table is built once and kept with the font.
  EXPECT_EQ(&byte_unicode_table(f), &t);
  // Building the table has also filled the cached per-byte texts. The assertion stops the test
  // before the next line would dereference null.
  ASSERT_NE(f.byte_text_table.peek(), nullptr);
  EXPECT_EQ((*f.byte_text_table.peek())[0x41].value_or(""), "B");
}

// Font records as the producers leave them, and the text of their strings.
struct Producer {
  const char* name;
  std::function<PdfFont()> font;
  // A std::string and not a C string, because many of the codes contain zero bytes.
  std::string bytes;
  std::string want;
};

PdfFont tex_font(const char* base, std::map<std::uint8_t, std::string> names) {
  // No ToUnicode: the built-in encoding's glyph names, resolved as the
  // encoding reader resolves them.
  CustomEncoding enc;
  // The encoding given here is a placeholder that is replaced once the names have been resolved.
  PdfFont f = make_font("Type1", base, StandardEncoding{});
  for (const auto& [code, name] : names) {
    // A name that resolves to no character is left out, so its code stays unmapped.
    if (auto cp = glyph_name_to_unicode(name)) enc.codes[code] = static_cast<char32_t>(*cp);
  }
  f.encoding = enc;
  f.flags = 4;
  return f;
}

PdfFont cmr10() {
  std::map<std::uint8_t, std::string> names{
      {0x0B, "ff"}, {0x0C, "fi"}, {0x0D, "fl"}, {0x0E, "ffi"}, {0x0F, "ffl"}};
  // The letters sit at their ASCII codes, and the glyph name of each is the letter itself.
  for (char c = 'a'; c <= 'z'; ++c) names[static_cast<std::uint8_t>(c)] = std::string(1, c);
  return tex_font("ABCDEF+CMR10", names);
}

TEST(DecodeShownString, ProducerFonts) {
  const Producer cases[] = {
      {"pdflatex ligatures", cmr10,
       "o\x0E"
       "ce",
       "office"},
      {"pdflatex ffi", cmr10,
       "e\x0E"
       "cient",
       "efficient"},
      {"pdflatex fl and ff", cmr10, "\x0Du\x0By", "fluffy"},
      {"pdflatex math minus",
       [] {
         // Code 0 is an ordinary code in this font and must reach U+2212 instead of being dropped
         // as a control character.
         return tex_font("CMSY10", {{0x00, "minus"}});
       },
       std::string(1, '\0'), "\xE2\x88\x92"},
      {"pdflatex math letters",
       [] {
         return tex_font("CMMI10", {{0x61, "a"}, {0x62, "b"}});
       },
       "ab", "ab"},
      {"LibreOffice CJK through Identity-H",
       [] {
         auto f = type0_font(IdentityEncoding{}, "Identity");
         f.base_font = "BAAAAA+NotoSansCJKjp-Regular";
         f.cid_font_subtype = "CIDFontType2";
         set_tounicode(f, {{"0003", "65E5"}, {"0004", "672C"}, {"0005", "8A9E"}}, 2);
         return f;
       },
       std::string("\x00\x03\x00\x04\x00\x05", 6), "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"Identity-H CJK without ToUnicode, through the TrueType cmap",
       [] {
         // There is no ToUnicode map here, so the text is found backwards through the font
         // program: code 3 leads to glyph 3, and the cmap has that glyph for U+65E5.
         auto f = type0_font(IdentityEncoding{}, "Identity");
         f.cid_to_gid_map = CidToGidMap{};
         set_truetype_cmap(f, {{3, 0x65E5}, {4, 0x672C}});
         return f;
       },
       std::string("\x00\x03\x00\x04", 4), "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"pdfminer jo.pdf: Identity-V over Adobe-Japan1",
       [] {
         // The two-byte codes are CIDs here. 0x0279 is CID 633, the ideographic space, and 0x0982
         // is CID 2434, U+5E8F.
         auto f = type0_font(IdentityEncoding{}, "Japan1");
         f.base_font = "Ryumin-Light-Identity-V";
         f.writing_mode = 1;
         return f;
       },
       std::string("\x02\x79\x02\x79\x09\x82", 6), "\xE3\x80\x80\xE3\x80\x80\xE5\xBA\x8F"},
      {"pdfminer simple3.pdf: V over Adobe-Japan1",
       [] {
         // The bytes look like ASCII but are read in pairs as JIS codes: "$" and the quote form
         // 0x2422, which is U+3042.
         auto f = type0_font(StandardEncoding{"V"}, "Japan1");
         f.base_font = "Ryumin-Light-V";
         return f;
       },
       "$\"$$$&$($*", "\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86\xE3\x81\x88\xE3\x81\x8A"},
      {"Helvetica WinAnsi",
       [] { return make_font("Type1", "Helvetica", StandardEncoding{"WinAnsiEncoding"}); },
       "Caf\xE9 \x80", "Caf\xC3\xA9 \xE2\x82\xAC"},
      {"Symbol", [] { return make_font("Type1", "Symbol", StandardEncoding{"SymbolicBuiltIn"}); },
       "abg", "\xCE\xB1\xCE\xB2\xCE\xB3"},
      {"ZapfDingbats",
       [] { return make_font("Type1", "ZapfDingbats", StandardEncoding{"SymbolicBuiltIn"}); },
       "\xAC", "\xE2\x91\xA0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shown(new_font_handle(c.font()), c.bytes), c.want) << c.name;
}

// Every code of a font decoded by 8 threads at once agrees with one thread.
TEST(DecodeShownString, ThreadsSharingAFontAgreeWithOne) {
  std::vector<std::pair<std::string, std::string>> bfchar;
  // Every third code gets an entry, 256 of the 768 shown, so the threads meet both mapped and
  // unmapped codes. Code 0x100, for example, maps to U+4F00.
  for (unsigned c = 0x100; c < 0x400; c += 3)
    bfchar.emplace_back(fmt::format("{:04X}", c), fmt::format("{:04X}", 0x4E00 + c));
  auto make_cjk = [&] {
    auto f = type0_font(IdentityEncoding{}, "Identity");
    set_tounicode(f, bfchar, 2);
    return new_font_handle(std::move(f));
  };
  auto make_simple = [] {
    return new_font_handle(make_font("Type1", "Helvetica", StandardEncoding{"WinAnsiEncoding"}));
  };
  std::string cjk_bytes, simple_bytes;
  for (unsigned c = 0x100; c < 0x400; ++c) {
    // The high byte goes first, as a two-byte code is read.
    cjk_bytes.push_back(static_cast<char>(c >> 8));
    cjk_bytes.push_back(static_cast<char>(c & 0xFF));
  }
  for (unsigned c = 0; c < 256; ++c) simple_bytes.push_back(static_cast<char>(c));
  // The expected texts come from fonts of their own. The shared fonts created below are thus still
  // unused when the threads start, and anything they build on first use is built under contention.
  const std::string want_cjk = shown(make_cjk(), cjk_bytes);
  const std::string want_simple = shown(make_simple(), simple_bytes);
  // Without this, a decoder that returned nothing at all would agree with itself and pass.
  ASSERT_FALSE(want_cjk.empty());
  const FontHandle cjk = make_cjk();
  const FontHandle simple = make_simple();
  // Each thread writes to its own slot, and the vectors have their full size before any thread
  // starts, so no lock is needed.
  std::vector<std::string> got_cjk(8), got_simple(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < 8; ++i) {
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference and stays alive until the joins below.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 4; ++round) {
        got_cjk[i] = shown(cjk, cjk_bytes);
        got_simple[i] = shown(simple, simple_bytes);
      }
    });
  }
  // The slots may be read only after the joins, which also have to happen before the thread
  // objects are destroyed.
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(got_cjk[i], want_cjk) << i;
    EXPECT_EQ(got_simple[i], want_simple) << i;
  }
}

TEST(GlyphPathPen, RecordsTheThreeBehaviours) {
  using V = PathVerb;
  {
    // A move with nothing drawn after it is replaced by the next one, so (1, 1) leaves neither a
    // verb nor a point.
    PathBuilder p;
    GlyphPathPen pen(p);
    pen.move_to(1, 1);
    pen.move_to(2, 2);
    pen.line_to(3, 3);
    EXPECT_EQ(p.verbs, (std::vector<V>{V::kMove, V::kLine}));
    EXPECT_EQ(p.points, (std::vector<PathPoint>{{2, 2}, {3, 3}}));
  }
  {
    // Closing without an open contour records nothing, both before the first move and straight
    // after another close.
    PathBuilder p;
    GlyphPathPen pen(p);
    pen.close();
    EXPECT_TRUE(p.verbs.empty());
    pen.move_to(0, 0);
    pen.line_to(1, 0);
    pen.close();
    pen.close();
    EXPECT_EQ(p.verbs, (std::vector<V>{V::kMove, V::kLine, V::kClose}));
  }
  {
    // Drawing after a close starts a new contour at the start of the closed one. The pen adds the
    // missing move to (0, 0) itself before the line to (5, 5).
    PathBuilder p;
    GlyphPathPen pen(p);
    pen.move_to(0, 0);
    pen.line_to(10, 0);
    pen.close();
    pen.line_to(5, 5);
    EXPECT_EQ(p.verbs, (std::vector<V>{V::kMove, V::kLine, V::kClose, V::kMove, V::kLine}));
    EXPECT_EQ(p.points, (std::vector<PathPoint>{{0, 0}, {10, 0}, {0, 0}, {5, 5}}));
  }
  {
    // Curves reopen a contour just as lines do. A move adds one point, a quad two, a cubic three
    // and a close none, which makes the ten points below. The fractions are exact in binary, so
    // comparing for equality works.
    PathBuilder p;
    GlyphPathPen pen(p);
    pen.move_to(-12.5f, 1000.25f);
    pen.quad_to(1, 2, 3, 4);
    pen.curve_to(5, 6, 7, 8, 9, 10);
    pen.close();
    pen.curve_to(1, 1, 2, 2, 3, 3);
    EXPECT_EQ(p.verbs,
              (std::vector<V>{V::kMove, V::kQuad, V::kCubic, V::kClose, V::kMove, V::kCubic}));
    EXPECT_EQ(p.points, (std::vector<PathPoint>{{-12.5f, 1000.25f},
                                                {1, 2},
                                                {3, 4},
                                                {5, 6},
                                                {7, 8},
                                                {9, 10},
                                                {-12.5f, 1000.25f},
                                                {1, 1},
                                                {2, 2},
                                                {3, 3}}));
  }
}

}  // namespace
}  // namespace vostrel::pdf
