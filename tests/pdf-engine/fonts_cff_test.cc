/*
 * These tests check the CFF and Type 1 font readers against small byte programs built in memory
 * and against font fixtures on disk. The builders at the top turn a short recipe into a complete
 * CFF program, which later tests parse bare or inside an OpenType wrapper. The cases go from the
 * low layers upwards: INDEX, DICT, charset and encoding readers first, then built-in encodings,
 * code to glyph maps and glyph names, and last a PDF font loaded with such a program. Two small
 * name tables stand in for the full glyph list and the full code names, and many expected results
 * depend on which names they leave out.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "capture_sink.h"
#include "font_bytes.h"
#include "font_docs.h"
#include "pdf_engine/cff.h"
#include "pdf_engine/font_loader.h"
#include "pdf_engine/font_program.h"
#include "pdf_engine/sfnt.h"
#include "pdf_engine/unicode_chain.h"
#include "support/testdata.h"

namespace vostrel::pdf {
namespace {

using testing::Be;
using testing::CaptureSink;
using Bytes = std::vector<std::uint8_t>;
using Chars = std::map<std::uint8_t, char32_t>;

// A few glyph-list rows, enough for the cases below.
std::optional<char32_t> lookup(std::string_view name) {
  // Which names are absent matters as much as which are present. Adding "exclam", for instance,
  // would give code 64 a character in the "custom 65 -> GID 3" case and turn its two mappings into
  // three. The string_view keys point at string literals, so the static map can keep them for the
  // whole run.
  static const std::map<std::string_view, char32_t> kNames = {
      {"A", U'A'},         {"B", U'B'},         {"quotedbl", U'"'},  {"fi", U'\uFB01'}, {"space", U' '},
      {"emdash", U'\u2014'}, {"endash", U'\u2013'}, {"parenleft", U'('}, {"comma", U','},  {"Omega", U'\u2126'},
  };
  const auto it = kNames.find(name);
  if (it == kNames.end()) return std::nullopt;
  return it->second;
}

// StandardEncoding names for 32 to 126 and the two WinAnsi dashes.
std::optional<std::string_view> code_name(std::uint16_t code) {
  // Standard string IDs 1 to 95 follow the printable codes in order, so subtracting 31 is enough:
  // 32 gives SID 1, space, and 65 gives SID 34, A.
  if (code >= 32 && code <= 126) return cff_standard_string(static_cast<std::uint16_t>(code - 31));
  if (code == 150) return "endash";
  if (code == 151) return "emdash";
  return std::nullopt;
}

// Builds a CFF INDEX with two-byte offsets. Offsets count from the byte before the object data, so
// the first is 1, and there is one more offset than objects. For "ab" and "c" the offsets are 1, 3
// and 4, and the whole INDEX is 2 + 1 + 6 + 3 = 12 bytes.
Bytes index_of(const std::vector<Bytes>& objects) {
  Be out;
  out.u16(static_cast<unsigned>(objects.size()));
  // An empty INDEX is the two-byte count alone, with no offset size and no offsets. Writing more
  // would shift what follows it in make_cff.
  if (objects.empty()) return out.b;
  out.u8(2);
  unsigned offset = 1;
  out.u16(offset);
  // The offset is advanced before it is written, so each value is the end of one object and the
  // start of the next.
  for (const Bytes& o : objects) out.u16(offset += static_cast<unsigned>(o.size()));
  for (const Bytes& o : objects) out.bytes(o);
  return out.b;
}

Bytes str(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A CFF program: header, Name, Top DICT, String and Global Subr INDEXes,
// then the encoding, CharStrings and charset at offsets the Top DICT names.
// The charset comes last: format 0 reads SIDs up to the glyph count or the
// end of the data.
struct CffRecipe {
  // When this is set, its value goes into the Top DICT as it stands, so an offset far past the
  // data can also be tested.
  std::optional<std::int32_t> encoding_value = {};  // a predefined encoding
  Bytes encoding = {};                              // else a custom one, when not empty
  std::optional<std::int32_t> charset_value = {};
  // Raw charset bytes, starting with the format byte. The Top DICT points at them only when
  // charset_value is not set.
  Bytes charset = {};
  unsigned glyphs = 0;  // CharStrings objects; 0 leaves the operator out
  // Custom strings for the String INDEX. The first has SID 391, the number after the last standard
  // string, which is why the charsets below hold the bytes 1, 0x87 (256 + 135).
  std::vector<std::string> strings = {};
};

// Works out the section offsets before it writes anything, because the Top DICT comes early in the
// program and has to name places behind it. This works because an operator takes six bytes
// whatever its value, so the size of the DICT depends only on how many operators there are. An
// empty recipe gives 23 bytes: header 4, Name 8, Top DICT 7, String 2 and Global Subr 2.
Bytes make_cff(const CffRecipe& s) {
  const Bytes names = index_of({str("F")});
  const bool has_enc = s.encoding_value || !s.encoding.empty();
  const bool has_cs = s.charset_value || !s.charset.empty();
  const std::size_t ops = (has_enc ? 1u : 0u) + (has_cs ? 1u : 0u) + (s.glyphs ? 1u : 0u);
  std::vector<Bytes> string_objects;
  for (const auto& t : s.strings) string_objects.push_back(str(t));
  const Bytes strings = index_of(string_objects);
  const std::size_t dict_size = 6 * ops;
  // The Top DICT INDEX holds one object: two bytes of count, one of offset size, two offsets of
  // two bytes, then the DICT itself.
  const std::size_t top_size = ops ? 2 + 1 + 4 + dict_size : 2 + 1 + 4;  // one object
  // The final 2 is the empty Global Subr INDEX. These terms must match what is written at the end
  // of the function, or the offsets in the DICT point at the wrong bytes.
  const std::size_t payload = 4 + names.size() + top_size + strings.size() + 2;
  const std::size_t encoding_at = payload;
  const std::size_t charstrings_at = encoding_at + s.encoding.size();
  // The CharStrings objects hold one byte each, since these tests use only their count. That count
  // includes glyph 0, so two named glyphs need glyphs = 3.
  const Bytes charstrings = s.glyphs ? index_of(std::vector<Bytes>(s.glyphs, Bytes{14})) : Bytes{};
  const std::size_t charset_at = charstrings_at + charstrings.size();
  Be dict;
  // Prefix 29 followed by four bytes is the longest integer form of a DICT operand. A shorter form
  // for small values would break the fixed six bytes that dict_size counts on.
  auto op = [&](std::int32_t v, unsigned code) { dict.u8(29).u32(static_cast<std::uint32_t>(v)).u8(code); };
  // Operators 15, 16 and 17 are charset, Encoding and CharStrings. One that is left out makes the
  // reader use its default, which for the first two is 0, the predefined ISOAdobe charset and
  // StandardEncoding.
  if (has_cs) op(s.charset_value.value_or(static_cast<std::int32_t>(charset_at)), 15);
  if (has_enc) op(s.encoding_value.value_or(static_cast<std::int32_t>(encoding_at)), 16);
  if (s.glyphs) op(static_cast<std::int32_t>(charstrings_at), 17);
  Be out;
  // The CFF header: major version 1, minor 0, header size 4, offset size 1. The version test later
  // overwrites the first of these bytes.
  out.u8(1).u8(0).u8(4).u8(1).bytes(names);
  out.u16(1).u8(2).u16(1).u16(static_cast<unsigned>(1 + dict.size())).bytes(dict.b);
  out.bytes(strings).u16(0).bytes(s.encoding).bytes(charstrings).bytes(s.charset);
  return out.b;
}

Bytes otto_with_cff(const Bytes& cff) { return testing::sfnt_file("OTTO", {{"CFF ", cff}}); }

TEST(PdfCffIndex, Reading) {
  const Bytes empty = {0, 0, 0xAA};
  auto e = read_cff_index(empty, 0);
  ASSERT_TRUE(e.has_value());
  EXPECT_TRUE(e->objects.empty());
  // With a count of 0 the INDEX ends right after the count, so the third byte is not part of it.
  EXPECT_EQ(e->end, 2u);
  EXPECT_FALSE(read_cff_index(Bytes{0, 1, 0, 1, 1}, 0).has_value());  // offSize 0
  EXPECT_FALSE(read_cff_index(Bytes{0, 1, 5, 1, 1}, 0).has_value());  // offSize 5
  const Bytes two = index_of({str("ab"), str("c")});
  auto t = read_cff_index(two, 0);
  ASSERT_TRUE(t.has_value());
  ASSERT_EQ(t->objects.size(), 2u);
  EXPECT_EQ(Bytes(t->objects[1].begin(), t->objects[1].end()), str("c"));
  EXPECT_EQ(t->end, two.size());
  // A last offset past the data makes the whole INDEX absent.
  Bytes past = two;
  // In this INDEX the offsets lie at bytes 3 to 8, so byte 8 is the low half of the last one. Only
  // three bytes of object data exist, and a last offset of 9 would need eight.
  past[8] = 9;
  EXPECT_FALSE(read_cff_index(past, 0).has_value());
  Bytes backwards = two;
  backwards[6] = 4;
  backwards[8] = 3;  // object 1 ends before it starts
  EXPECT_FALSE(read_cff_index(backwards, 0).has_value());
  // Every shorter prefix has to fail, from no bytes at all up to one byte of object data missing.
  for (std::size_t cut = 0; cut < two.size(); ++cut) {
    EXPECT_FALSE(read_cff_index(Bytes(two.begin(), two.begin() + static_cast<std::ptrdiff_t>(cut)), 0).has_value())
        << cut;
  }
}

TEST(PdfCffDict, Operands) {
  struct Case {
    Bytes bytes;
    std::optional<std::int32_t> value;
    std::size_t length;
  };
  // The rows cover both ends of the integer ranges. One byte means b - 139, so 32 gives -107. Two
  // bytes from 247 give (b0 - 247) * 256 + b1 + 108, so 250, 255 is 768 + 255 + 108 = 1131, and
  // from 251 the same sum is negative. A real number after 30 runs to its first F nibble and reads
  // as 0, but its length must still be right or the walk would lose its place. Where no value is
  // expected, the length of 0 is not compared.
  const std::vector<Case> cases = {
      {{139}, 0, 1},           {{32}, -107, 1},          {{246}, 107, 1},
      {{247, 0}, 108, 2},      {{250, 255}, 1131, 2},    {{251, 0}, -108, 2},
      {{254, 255}, -1131, 2},  {{28, 0xFF, 0xFE}, -2, 3}, {{29, 0, 1, 0, 0}, 65536, 5},
      {{30, 0x1A, 0x2F}, 0, 3}, {{30, 0xF0}, 0, 2},       {{30, 0x12}, std::nullopt, 0},
      {{247}, std::nullopt, 0}, {{29, 0, 0}, std::nullopt, 0}, {{31}, std::nullopt, 0},
      {{255}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    const auto got = read_cff_dict_operand(c.bytes, 0, c.bytes.size());
    ASSERT_EQ(got.has_value(), c.value.has_value()) << int(c.bytes[0]);
    if (got) {
      EXPECT_EQ(got->value, *c.value) << int(c.bytes[0]);
      EXPECT_EQ(got->length, c.length) << int(c.bytes[0]);
    }
  }
  // `end` bounds the operand even when the data goes on.
  EXPECT_FALSE(read_cff_dict_operand(Bytes{28, 0, 1}, 0, 2).has_value());
}

TEST(PdfCffDict, TopDictOperators) {
  struct Case {
    Bytes dict;
    std::int32_t charset, encoding, char_strings;
  };
  // The operands are one-byte integers, 0x8B being 0, 0x8C being 1 and 0x8D being 2. Operators
  // 0x0F, 0x10 and 0x11 set charset, encoding and CharStrings, and a field whose operator has no
  // operand before it stays 0.
  const std::vector<Case> cases = {
      {{0x8B, 0x8C, 0x0F}, 1, 0, 0},
      {{0x0F}, 0, 0, 0},
      {{30, 0x1F, 0x10}, 0, 0, 0},                   // a real number reads as 0
      {{0x8C, 30, 0x1F, 0x10}, 0, 0, 0},             // the last operand wins: the real
      {{0x8D, 0x0C, 0x1E, 0x8C, 0x11}, 0, 0, 1},     // operator 12 30 clears the operands
      {{0x8D, 0x10, 0x8C, 0x0C}, 0, 2, 0},           // a 12 in the last byte ends the walk
      {{0x8D, 0x01, 0x10}, 0, 0, 0},                 // every operator empties the list
      {{0x8D, 0xFF, 0x10}, 0, 2, 0},                 // a byte that is no operand is skipped
  };
  for (const Case& c : cases) {
    const CffTopDict top = read_cff_top_dict(c.dict);
    EXPECT_EQ(top.charset, c.charset);
    EXPECT_EQ(top.encoding, c.encoding);
    EXPECT_EQ(top.char_strings, c.char_strings);
  }
}

TEST(PdfCffCharset, Formats) {
  using Sids = std::vector<std::uint16_t>;
  struct Case {
    Bytes data;
    std::size_t glyphs;
    std::optional<Sids> want;
  };
  // A position in the result is a glyph ID and the value is its SID, with glyph 0 added as SID 0
  // because the data does not store it. In format 1 the last byte counts the SIDs after the first,
  // so 100 with 2 more means 100 to 102, cut to 100 and 101 when there are three glyphs. Format 2
  // differs in using two bytes for that count. Data that runs out gives a shorter list, not a
  // failure.
  const std::vector<Case> cases = {
      {{1, 0, 100, 2}, 3, Sids{0, 100, 101}},
      {{1, 0, 100, 2}, 10, Sids{0, 100, 101, 102}},
      {{1, 0, 100, 200}, 2, Sids{0, 100}},  // a range stops at the glyph count
      {{0, 0, 5, 0, 6, 0, 7}, 3, Sids{0, 5, 6}},
      {{0, 0, 5, 0}, 9, Sids{0, 5}},  // a partial SID is not read
      {{2, 0, 10, 0, 1, 0, 50, 0, 0}, 9, Sids{0, 10, 11, 50}},
      {{3, 0, 1}, 9, std::nullopt},
      {{}, 9, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_cff_charset(c.data, 0, c.glyphs), c.want);
  // The offset equals the size of the data, so there is no format byte to read.
  EXPECT_FALSE(read_cff_charset(Bytes{0, 0, 1}, 3, 5).has_value());
}

TEST(PdfCffEncoding, Formats) {
  using Codes = std::map<std::uint8_t, std::uint16_t>;
  // Glyph IDs are not stored but counted up from 1 across the ranges: 65 with one more takes GIDs
  // 1 and 2, so 97 gets GID 3.
  auto f1 = read_cff_encoding(Bytes{1, 2, 65, 1, 97, 0}, 0);
  ASSERT_TRUE(f1.has_value());
  EXPECT_EQ(f1->codes, (Codes{{65, 1}, {66, 2}, {97, 3}}));
  auto f0 = read_cff_encoding(Bytes{0, 3, 70, 71, 70}, 0);
  ASSERT_TRUE(f0.has_value());
  EXPECT_EQ(f0->codes, (Codes{{70, 3}, {71, 2}}));  // a later entry replaces
  auto wrap = read_cff_encoding(Bytes{1, 1, 255, 1}, 0);
  ASSERT_TRUE(wrap.has_value());
  EXPECT_EQ(wrap->codes, (Codes{{255, 1}, {0, 2}}));  // codes count modulo 256
  // The high bit of the format byte says that supplements follow the codes. They pair a code with
  // a SID, not with a glyph ID, so they are returned apart from the codes: 200 goes with SID 150.
  auto sup = read_cff_encoding(Bytes{0x80, 1, 65, 1, 200, 0, 150}, 0);
  ASSERT_TRUE(sup.has_value());
  EXPECT_EQ(sup->codes, (Codes{{65, 1}}));
  EXPECT_EQ(sup->supplements, (std::vector<std::pair<std::uint8_t, std::uint16_t>>{{200, 150}}));
  EXPECT_FALSE(read_cff_encoding(Bytes{2, 0}, 0).has_value());
  EXPECT_FALSE(read_cff_encoding(Bytes{0}, 0).has_value());
}

TEST(PdfCffStrings, GlyphNames) {
  EXPECT_EQ(cff_standard_string(0), ".notdef");
  EXPECT_EQ(cff_standard_string(3), "quotedbl");
  EXPECT_EQ(cff_standard_string(390), "Semibold");
  const CffIndex none;
  EXPECT_EQ(cff_glyph_name(3, none), "quotedbl");
  // SID 391 is the first one that needs the String INDEX, where it is object 0. With an empty
  // INDEX it has no name.
  EXPECT_FALSE(cff_glyph_name(391, none).has_value());
  const Bytes idx = index_of({str("f_f_i"), Bytes{0xC3, 0x28}});
  const auto strings = read_cff_index(idx, 0);
  ASSERT_TRUE(strings.has_value());
  EXPECT_EQ(cff_glyph_name(391, *strings), "f_f_i");
  EXPECT_FALSE(cff_glyph_name(392, *strings).has_value());  // not UTF-8
  EXPECT_FALSE(cff_glyph_name(393, *strings).has_value());
}

TEST(PdfCffContainer, FindsTheFirstTableThatFits) {
  const Bytes cff = make_cff({});
  Bytes two = testing::sfnt_file("OTTO", {{"CFF ", Bytes(8, 7)}, {"CFF ", cff}});
  // A table record starts after the 12-byte file header and keeps its length at byte 12, high byte
  // first. Setting the low byte makes the length 255, more than the whole file holds, so the
  // search must go on to the second record with the same tag.
  two[12 + 12 + 3] = 0xFF;  // the first record's length overruns the data
  const auto found = find_cff_table(two);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(Bytes(found->begin(), found->end()), cff);
  EXPECT_FALSE(find_cff_table(testing::sfnt_file("true", {{"CFF ", cff}})).has_value());
  // Eleven bytes are one short of the file header, so no table count may be read from them.
  EXPECT_FALSE(find_cff_table(Bytes(11, 0)).has_value());
  EXPECT_TRUE(open_cff(cff).has_value());
  EXPECT_TRUE(open_cff(otto_with_cff(cff)).has_value());
  EXPECT_TRUE(open_cff(wrap_cff_in_opentype(cff)).has_value());
}

TEST(PdfCffBuiltinEncoding, ProgramKinds) {
  // Not damage: CFF2 carries no built-in encoding to lose (the flag is the
  // outcome); the traces say which wrapper was read.
  CaptureSink sink;
  // The explicit length is needed because the version tag starts with a zero byte. Built from the
  // literal alone, the view would be empty.
  const Bytes truetype = testing::sfnt_file(std::string_view("\0\1\0\0", 4), {{"glyf", Bytes(4, 0)}});
  auto tt = parse_cff_builtin_encoding(truetype, lookup);
  EXPECT_FALSE(tt.encoding.has_value());
  EXPECT_FALSE(tt.unsupported_version);

  Bytes v2 = make_cff({});
  v2[0] = 2;
  auto bare2 = parse_cff_builtin_encoding(v2, lookup);
  EXPECT_FALSE(bare2.encoding.has_value());
  EXPECT_TRUE(bare2.unsupported_version);
  EXPECT_EQ(sink.count("CFF version 2 not supported (expected 1)"), 1);

  auto wrapped2 = parse_cff_builtin_encoding(otto_with_cff(v2), lookup);
  EXPECT_FALSE(wrapped2.encoding.has_value());
  // The flag is set only for a bare version 2 program. Inside a wrapper the result is just no
  // encoding, and the message count below stays at 1 from the bare case.
  EXPECT_FALSE(wrapped2.unsupported_version);
  EXPECT_EQ(sink.count("CFF version 2 not supported"), 1);

  const Bytes cff = make_cff({.charset = {0, 0, 34, 0, 35}, .glyphs = 3});  // A, B
  const Bytes otto = otto_with_cff(cff);
  auto ot = parse_cff_builtin_encoding(otto, lookup);
  // The program names no encoding, so the predefined StandardEncoding applies, and its charset is
  // a custom one. The fallback then takes the glyph ID itself as the code, which is why A is at 1
  // and not at 65.
  EXPECT_EQ(ot.encoding, (Chars{{1, U'A'}, {2, U'B'}}));
  EXPECT_EQ(sink.count("Extracted CFF table (" + std::to_string(cff.size()) + " bytes) from OpenType wrapper (" +
                       std::to_string(otto.size()) + " bytes)"),
            1);
  EXPECT_FALSE(parse_cff_builtin_encoding(Bytes{1, 0, 4}, lookup).unsupported_version);  // too short
}

TEST(PdfCffBuiltinEncoding, EncodingsAndCharsets) {
  struct Case {
    const char* name;
    CffRecipe spec;
    std::optional<Chars> want;
    // Null where the case checks only the encoding and no trace.
    const char* message;
  };
  // A custom encoding is resolved from code to glyph ID to SID to name to character. In the
  // "custom 65 -> GID 3" row, codes 63 to 65 take GIDs 1 to 3, and under ISOAdobe these are space,
  // exclam and quotedbl. The test glyph list lacks exclam, so code 64 drops out. In the supplement
  // row, code 65 first reaches A through GID 1 and is then replaced by SID 3, quotedbl. If no code
  // gets a character, the result is no encoding rather than an empty map.
  const std::vector<Case> cases = {
      {"standard, charset 0", {.glyphs = 3}, std::nullopt, "CFF uses StandardEncoding (predefined)"},
      {"standard, custom charset", {.charset = {0, 0, 34, 0, 35}, .glyphs = 3}, Chars{{1, U'A'}, {2, U'B'}},
       "CFF charset-based fallback: 2 character mappings"},
      {"standard, unknown names", {.charset = {0, 1, 0x87}, .glyphs = 2, .strings = {"g12"}}, std::nullopt,
       "CFF uses StandardEncoding (predefined)"},
      {"expert", {.encoding_value = 1}, std::nullopt, "CFF uses ExpertEncoding (predefined)"},
      {"custom, ISOAdobe charset", {.encoding = {0, 1, 65}, .charset_value = 0}, Chars{{65, U' '}}, nullptr},
      {"custom 65 -> GID 3", {.encoding = {1, 1, 63, 2}, .charset_value = 0}, Chars{{63, U' '}, {65, U'"'}},
       "CFF built-in encoding parsed: 2 character mappings"},
      {"custom, unknown names", {.encoding = {0, 1, 65}, .charset = {0, 1, 0x87}, .glyphs = 2, .strings = {"g12"}},
       std::nullopt, nullptr},
      {"custom, predefined charset", {.encoding = {0, 1, 65}, .charset_value = 1}, std::nullopt,
       "CFF uses predefined charset 1"},
      {"custom, charset 2", {.encoding = {0, 1, 65}, .charset_value = 2}, std::nullopt, "CFF uses predefined charset 2"},
      {"supplements replace", {.encoding = {0x80, 1, 65, 1, 65, 0, 3}, .charset = {0, 0, 34}, .glyphs = 2},
       Chars{{65, U'"'}}, nullptr},
      {"unreadable encoding", {.encoding_value = 100000}, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    // Not damage: the traces of which encoding road a sound program took.
    CaptureSink sink(LogLevel::kDebug);
    const Bytes program = make_cff(c.spec);
    const auto got = parse_cff_builtin_encoding(program, lookup);
    EXPECT_EQ(got.encoding, c.want) << c.name;
    if (c.message) {
      EXPECT_EQ(sink.count(c.message), 1) << c.name << ": " << c.message;
    }
  }
}

TEST(PdfCffCodeToGid, ByNamesAndFallbacks) {
  const std::vector<std::string_view> differences = [] {
    std::vector<std::string_view> v(256);
    // Code 30 lies below the range that code_name covers, so only the /Differences entry can give
    // it a glyph.
    v[30] = "f_f_i";
    return v;
  }();
  // The SIDs are 34, 111, 137 and 391, and the last is the custom string.
  const CffRecipe named_charset = {.charset = {0, 0, 34, 0, 111, 0, 137, 1, 0x87}, .glyphs = 5, .strings = {"f_f_i"}};
  // GIDs: 1 A, 2 endash, 3 emdash, 4 f_f_i.
  struct Case {
    const char* name;
    CffRecipe spec;
    CffCodeNames names;
    std::optional<CffCodeToGid> want;
  };
  const CffCodeNames custom{CffEncodingKind::kCustom, {}, differences, code_name};
  const std::vector<std::string_view> quotedbl_at_2 = [] {
    std::vector<std::string_view> v(256);
    v[2] = "quotedbl";  // SID 3
    return v;
  }();
  // The map joins two lists by name: the code gives a name and the charset gives the glyph with
  // that name. The dashes show which code table was used, since endash is 150 in WinAnsi, 177 in
  // StandardEncoding and 0xD0 in MacRoman. Codes whose names the charset lacks are left out. Two
  // codes may share a glyph: in the quotedbl row, both 2 from /Differences and 34 from the code
  // names reach GID 3.
  const std::vector<Case> cases = {
      {"differences name a non-standard glyph", named_charset, custom, CffCodeToGid{{30, 4}, {65, 1}, {150, 2}, {151, 3}}},
      {"StandardEncoding: 208 is emdash, 150 nothing", named_charset,
       {CffEncodingKind::kStandard, "StandardEncoding", {}, code_name}, CffCodeToGid{{65, 1}, {177, 2}, {208, 3}}},
      {"WinAnsiEncoding through the code names", named_charset,
       {CffEncodingKind::kStandard, "WinAnsiEncoding", {}, code_name}, CffCodeToGid{{65, 1}, {150, 2}, {151, 3}}},
      {"MacRomanEncoding", named_charset, {CffEncodingKind::kStandard, "MacRomanEncoding", {}, code_name},
       CffCodeToGid{{65, 1}, {0xD0, 2}, {0xD1, 3}}},
      {"Identity: the program's own custom encoding", {.encoding = {0, 2, 66, 67}, .charset_value = 0},
       {CffEncodingKind::kIdentity, {}, {}, code_name}, CffCodeToGid{{66, 1}, {67, 2}}},
      {"empty name map falls back to the program", {.encoding = {0, 1, 90}, .charset = {0, 0, 34}, .glyphs = 2},
       {CffEncodingKind::kIdentity, {}, {}, code_name}, CffCodeToGid{{90, 1}}},
      {"no charset: the ISOAdobe names (GID 1 is space)", {.charset_value = 0, .glyphs = 2}, custom,
       CffCodeToGid{{32, 1}}},
      {"no charset, a /Differences name", {.charset_value = 0, .glyphs = 4},
       {CffEncodingKind::kCustom, {}, quotedbl_at_2, code_name},
       CffCodeToGid{{2, 3}, {32, 1}, {33, 2}, {34, 3}}},
      {"Expert charset: no map", {.charset_value = 1, .glyphs = 2}, custom, std::nullopt},
      {"unreadable charset: no map", {.charset_value = 100000, .glyphs = 2}, custom, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build_cff_code_to_gid(make_cff(c.spec), c.names, "F"), c.want) << c.name;
  }
  // Empty by names, so the program-only map: encoding 0 with a charset.
  const CffRecipe unnamed = {.charset = {0, 0, 34, 0, 35}, .glyphs = 3};
  // The name function is null here, and no map is expected, although the same program gives two
  // entries in the next call.
  const CffCodeNames identityless{CffEncodingKind::kStandard, "StandardEncoding", {}, nullptr};
  // Not damage: the traces of which mapping road was taken.
  CaptureSink sink(LogLevel::kDebug);
  EXPECT_EQ(build_cff_code_to_gid(make_cff(unnamed), identityless, "F"), std::nullopt);
  // Identity supplies no names, so the program's own encoding decides: StandardEncoding has A at
  // 65 and B at 66, which the charset places at GIDs 1 and 2.
  EXPECT_EQ(build_cff_code_to_gid(make_cff(unnamed), {CffEncodingKind::kIdentity, {}, {}, code_name}, "Sub"),
            (CffCodeToGid{{65, 1}, {66, 2}}));
  EXPECT_EQ(sink.count("CFF StandardEncoding→charset GID mapping: 2 entries"), 1);
  EXPECT_EQ(sink.count("Font 'Sub': parsed CFF GID mapping via PDF /Encoding (2 entries)"), 1);
}

TEST(PdfCffCodeToGid, CharStringsCountSetsTheGlyphCount) {
  // Without CharStrings the charset is read for 256 glyphs; with a count of
  // 2 only GID 1 exists.
  const CffCodeNames names{CffEncodingKind::kCustom, {}, {}, code_name};
  const Bytes all = make_cff({.charset = {0, 0, 34, 0, 35}});
  EXPECT_EQ(build_cff_code_to_gid(all, names, "F"), (CffCodeToGid{{65, 1}, {66, 2}}));
  // The bytes for B are still in the charset, but with two glyphs reading stops after GID 1, so
  // code 66 gets no entry.
  const Bytes two = make_cff({.charset = {0, 0, 34, 0, 35}, .glyphs = 2});
  EXPECT_EQ(build_cff_code_to_gid(two, names, "F"), (CffCodeToGid{{65, 1}}));
}

TEST(PdfCffGlyphNames, FromTheCharset) {
  // SID 512 names no string; the charset covers 4 of the 5 glyphs.
  const Bytes cff = make_cff({.charset = {0, 0, 34, 1, 0x87, 2, 0}, .glyphs = 5, .strings = {"f_f_i"}});
  const auto names = cff_glyph_names(cff);
  ASSERT_TRUE(names.has_value());
  // The list has one entry per glyph, so an unnamed glyph leaves a gap instead of moving later
  // names down. GID 3 is empty because of SID 512, GID 4 because the charset has run out.
  const std::vector<std::optional<std::string>> want = {".notdef", "A", "f_f_i", std::nullopt, std::nullopt};
  EXPECT_EQ(*names, want);
  const Bytes wrapped = wrap_cff_in_opentype(cff);
  auto font = SfntFont::open(wrapped);
  ASSERT_TRUE(font.ok());
  const auto via_font = font->glyph_names();
  ASSERT_TRUE(via_font.has_value());
  EXPECT_EQ(*via_font, want);
  // A predefined charset other than ISOAdobe gives no list at all, not a list of empty names.
  EXPECT_FALSE(cff_glyph_names(make_cff({.charset_value = 1, .glyphs = 4})).has_value());
}

TEST(PdfType1BuiltinEncoding, ClearTextScan) {
  // Not damage: the traces of what the scan found in sound programs.
  CaptureSink sink(LogLevel::kDebug);
  struct Case {
    std::string program;
    std::optional<Chars> want;
  };
  // Long enough to put /Encoding beyond the part of the program that is scanned, so that case
  // expects no encoding.
  const std::string pad(70000, ' ');
  // The scan collects "dup code /name put" entries after /Encoding and stops at def, so the B
  // before def stays when a later dup 66 follows. Within the array, a second entry for a code
  // replaces the first. Codes above 255 are dropped and do not wrap: 65536 must not appear as code
  // 0. Unknown names are dropped too, and tabs and line ends separate tokens as spaces do.
  const std::vector<Case> cases = {
      {"/Encoding StandardEncoding def dup 65 /A put", std::nullopt},
      {"/Encoding 256 array 0 1 255 {1 index exch /.notdef put} for dup 65 /A put dup 66 /B put readonly def",
       Chars{{65, U'A'}, {66, U'B'}}},
      {"/Encoding 256 array\ndup 300 /A put\ndup 66 /B put readonly def", Chars{{66, U'B'}}},
      {"/Encoding 256 array dup 65 /a-b put dup 66 /B put def", Chars{{66, U'B'}}},
      {"/Encoding 256 array dup 65 /A put dup 65 /B put def dup 66 /A put", Chars{{65, U'B'}}},
      {"/Encoding 256 array dup 12 /fi put dup 13 /unknownname put readonly def", Chars{{12, U'\uFB01'}}},
      {"/Encoding 256 array dup 65536 /A put dup\t66\r/B\nput def", Chars{{66, U'B'}}},
      {"/Encoding 256 array dup /A put def", std::nullopt},
      {"no encoding here: dup 65 /A put", std::nullopt},
      {pad + "/Encoding 256 array dup 65 /A put def", std::nullopt},
      {"\x01\0\x04\x01 CFF data", std::nullopt},
  };
  for (const Case& c : cases) {
    const Bytes program(c.program.begin(), c.program.end());
    EXPECT_EQ(parse_type1_builtin_encoding(program, lookup), c.want) << c.program.substr(0, 80);
  }
  EXPECT_EQ(sink.count("Type 1 font uses StandardEncoding (predefined)"), 1);
  // Only the row with codes 65 and 66 yields two mappings; the other successful rows end with one,
  // so a count of 1 is exact.
  EXPECT_EQ(sink.count("Type 1 built-in encoding parsed: 2 character mappings"), 1);
}

// Committed fixtures (tests/fixtures/pdf-engine/fonts/make_font_fixtures.sh).
std::filesystem::path fixture(const char* name) { return vostrel::testing::fixtures_dir() / "pdf-engine/fonts" / name; }

// Returns the file as bytes, the form the font parsers take.
Bytes read(const std::filesystem::path& p) {
  const std::string bytes = vostrel::testing::read_file(p);
  return Bytes(bytes.begin(), bytes.end());
}

TEST(PdfFontFixtures, TrueTypeCmapAgreesWithFontTools) {
  for (const char* name : {"dejavu-subset.ttf", "noto-cjk-subset.otf"}) {
    const Bytes font = read(fixture(name));
    ASSERT_FALSE(font.empty()) << name;
    std::map<std::uint16_t, std::uint32_t> want;
    std::ifstream listing(fixture(name).string() + ".cmap.txt");
    std::string line;
    while (std::getline(listing, line)) {
      if (line.empty() || line[0] == '#') continue;
      // A listing row holds a glyph ID and then a code point, both in decimal. Blank lines and
      // those starting with # are skipped.
      std::istringstream row(line);
      unsigned glyph = 0;
      std::uint32_t code = 0;
      row >> glyph >> code;
      want[static_cast<std::uint16_t>(glyph)] = code;
    }
    // Guards against a listing that is missing or did not parse, which would leave nothing useful
    // to compare with.
    ASSERT_GT(want.size(), 5u) << name;
    auto got = parse_truetype_cmap(font);
    ASSERT_TRUE(got.ok()) << name << ": " << got.error().text();
    // Copied into an ordered map so that it can be compared with the expected one whatever order
    // the parser keeps.
    EXPECT_EQ((std::map<std::uint16_t, std::uint32_t>(got->glyph_to_code.begin(), got->glyph_to_code.end())), want)
        << name;
  }
}

TEST(PdfFontFixtures, ComputerModernBuiltInEncoding) {
  const auto enc = parse_type1_builtin_encoding(read(fixture("cmr10-cleartext.t1")), lookup);
  ASSERT_TRUE(enc.has_value());
  // These three codes have names in the test glyph list. If a code were missing, at() would throw
  // and fail the test.
  EXPECT_EQ(enc->at(12), U'\uFB01');
  EXPECT_EQ(enc->at(44), U',');
  EXPECT_EQ(enc->at(65), U'A');
}

TEST(PdfFontFixtures, Type1CMapsAndGlyphIds) {
  // cairo's subset: a custom encoding; the GIDs follow the text's glyph order.
  const Bytes nimbus = read(fixture("nimbus-roman-type1c.cff"));
  const auto enc = parse_cff_builtin_encoding(nimbus, lookup);
  ASSERT_TRUE(enc.encoding.has_value());
  EXPECT_EQ(enc.encoding, (Chars{{32, U' '}}));  // the test glyph list knows "space" of its 16 names
  const auto gids = cff_standard_code_to_gid(nimbus, code_name);
  const CffCodeToGid want = {{32, 6},  {58, 12}, {67, 1},  {70, 7},  {72, 13}, {87, 15}, {97, 2},  {99, 8},
                             {100, 16}, {101, 10}, {104, 9}, {105, 3}, {107, 11}, {108, 14}, {111, 5}, {114, 4}};
  EXPECT_EQ(gids, want);
  const Bytes wrapped = wrap_cff_in_opentype(nimbus);
  // Wrapping adds a fixed number of bytes in front of the program and must leave its glyph IDs as
  // they were, so the same map is expected through the wrapper.
  EXPECT_EQ(wrapped.size(), nimbus.size() + kWrappedCffHeaderSize);
  EXPECT_EQ(cff_standard_code_to_gid(wrapped, code_name), want);

  const Bytes cmbx = read(fixture("cmbx10-type1c.cff"));
  const auto cmbx_enc = parse_cff_builtin_encoding(cmbx, lookup);
  ASSERT_TRUE(cmbx_enc.encoding.has_value());
  EXPECT_EQ(cmbx_enc.encoding->at(40), U'(');
  EXPECT_EQ(cff_standard_code_to_gid(cmbx, code_name), (CffCodeToGid{{40, 1}, {41, 2}, {48, 3}, {78, 4}, {80, 5}, {83, 7}, {94, 6}}));
}

// A /Type1C program under /Subtype Type1 brings its own encoding: a
// /Differences array without /BaseEncoding builds on it, so a code the
// array leaves alone keeps the program's glyph (here the fi ligature at 12,
// where StandardEncoding has nothing).
TEST(PdfCffLoadedFont, Type1WithCffProgramUsesItsEncoding) {
  // Code 12 leads to GID 1, whose SID 391 is the custom string "fi".
  const Bytes cff = make_cff({.encoding = {0, 1, 12}, .charset = {0, 1, 0x87}, .glyphs = 2, .strings = {"fi"}});
  for (const char* subtype : {"Type1", "MMType1", "TrueType"}) {
    // The references fix the object numbers: the font is object 2, its descriptor 3 and the font
    // program 4. Adding an object before them would break these links.
    auto d = testing::doc_with({std::string("<< /Subtype /") + subtype +
                                    " /BaseFont /ABCDEF+CMR10 /FontDescriptor 3 0 R "
                                    "/Encoding << /Differences [0 /Gamma] >> >>",
                                "<< /Type /FontDescriptor /Flags 4 /FontFile3 4 0 R >>",
                                testing::stream("/Subtype /Type1C", std::string(cff.begin(), cff.end()))});
    auto o = load_object(*d, 2, 0);
    ASSERT_TRUE(o.ok());
    auto f = load_font(*d, *o);
    ASSERT_TRUE(f.ok()) << subtype;
    // The loaded font gives the ligature as the two letters "fi", while the built-in encoding
    // checked below keeps the single character U+FB01.
    EXPECT_EQ(char_to_unicode(*f, 12), std::optional<std::string>("fi")) << subtype;
    EXPECT_EQ(char_to_unicode(*f, 0), std::optional<std::string>("\u0393")) << subtype;
  }
  EXPECT_EQ(program_builtin_encoding("Type1", EmbeddedFontProgram{std::string(cff.begin(), cff.end())}).encoding,
            (Chars{{12, U'\uFB01'}}));
  // The subtype passed is "Type1" for the bare program, the wrapped one and the clear text, so the
  // bytes themselves have to decide which reader is used.
  const Bytes otto = otto_with_cff(cff);
  EXPECT_EQ(program_builtin_encoding("Type1", EmbeddedFontProgram{std::string(otto.begin(), otto.end())}).encoding,
            (Chars{{12, U'\uFB01'}}));
  // Type 1 text is still read by the Type 1 scanner.
  EXPECT_EQ(program_builtin_encoding("Type1", EmbeddedFontProgram{"/Encoding 256 array dup 65 /B put readonly def"})
                .encoding,
            (Chars{{65, U'B'}}));
}

}  // namespace
}  // namespace vostrel::pdf
