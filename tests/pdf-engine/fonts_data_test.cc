// Font encodings, CID data, code-to-CID mapping and widths.

#include <gtest/gtest.h>

#include "capture_sink.h"
#include "font_docs.h"
#include "pdf_builder.h"
#include "pdf_engine/cid_data.h"
#include "pdf_engine/embedded_program.h"
#include "pdf_engine/font_encoding.h"
#include "pdf_engine/font_tables.h"
#include "pdf_engine/parser.h"

namespace vostrel::pdf {
namespace {

using testing::CaptureSink;
using testing::PdfBuilder;
using testing::doc_with;
using testing::stream;
using testing::zlib_compress;

// Parses one object from text. On failure the test is marked as failed and a default object is
// returned, so the caller still gets a value.
PdfObject obj(const std::string& text) {
  auto r = parse_object(text);
  const auto* ok = parsed_ok(r);
  EXPECT_NE(ok, nullptr) << text;
  return ok ? ok->value : PdfObject();
}
// The text must be a dictionary, since the result of as_dictionary is dereferenced unchecked.
// Returning by value matters: the parsed object is a temporary that is gone after this statement.
PdfDictionary dict(const std::string& text) { return *obj(text).as_dictionary(); }

// Runs parse_font_encoding with defaults that stay neutral: no flags, no built-in encoding, not
// Type 3, and a base font name that does not count as symbolic. Damage notes collect in the doc
// passed in, so several calls on one document add to one list.
ParsedFontEncoding encoding_of(const std::string& font, PdfDocument& doc, std::optional<std::int32_t> flags = {},
                               std::optional<BuiltinEncoding> builtin = {}, bool type3 = false,
                               const char* base = "Foo") {
  auto r = parse_font_encoding(dict(font), doc, base, flags, std::move(builtin), type3);
  EXPECT_TRUE(r.ok());
  return r.ok() ? std::move(r).value() : ParsedFontEncoding();
}

// std::get throws when the encoding is of another kind, so a wrong kind fails the test. The
// reference points into the argument, which must be a named object that outlives its use.
const CustomEncoding& custom(const ParsedFontEncoding& e) { return std::get<CustomEncoding>(e.encoding); }

TEST(FontEncoding, SubsetCipherTestMergesOrKeeps) {
  auto doc = doc_with({});
  // Both tables cover codes 65 to 90. In upper each code gives its own letter, as WinAnsiEncoding
  // does, while in lower 65 gives "a" (97), so no code agrees.
  BuiltinEncoding upper, lower;
  for (std::uint8_t c = 65; c <= 90; ++c) {
    upper[c] = c;
    lower[c] = static_cast<char32_t>(c + 32);
  }
  // All 26 codes agree, so the program's table is laid over the named one. Code 0x80, which the
  // program lacks, still gives the euro sign of WinAnsiEncoding.
  auto merged = encoding_of("<< /Encoding /WinAnsiEncoding >>", *doc, 32, upper);
  EXPECT_EQ(custom(merged).codes.at(0x80), U'\u20AC');
  EXPECT_EQ(custom(merged).codes.at(65), U'A');
  // None of the shared codes agree, as in a subset whose codes were reassigned, so the named
  // encoding is kept alone and the program's table is ignored.
  auto kept = encoding_of("<< /Encoding /WinAnsiEncoding >>", *doc, 32, lower);
  EXPECT_EQ(std::get<StandardEncoding>(kept.encoding).name, "WinAnsiEncoding");
  // No overlap at all merges; exactly half agreeing merges.
  auto none = encoding_of("<< /Encoding /WinAnsiEncoding >>", *doc, 32, BuiltinEncoding{{0x81, U'x'}});
  EXPECT_EQ(custom(none).codes.at(0x81), U'x');
  auto half = encoding_of("<< /Encoding /WinAnsiEncoding >>", *doc, 32, BuiltinEncoding{{65, U'A'}, {66, U'x'}});
  // Code 65 agrees and 66 does not, one of two, which is enough to merge. In the merged table the
  // program's character wins over the base, so 66 gives "x" and not "B".
  EXPECT_EQ(custom(half).codes.at(66), U'x');
  // A ligature of the program's encoding expands.
  auto lig = encoding_of("<< /Encoding /WinAnsiEncoding >>", *doc, 32, BuiltinEncoding{{65, U'A'}, {12, U'\uFB01'}});
  EXPECT_EQ(lig.multi_char_map.at(12), "fi");
}

TEST(FontEncoding, DifferencesWalk) {
  auto doc = doc_with({});
  // The number 24 sets the code and each name after it takes the next one: 24, 25, 26. f_f_i
  // resolves to three characters and goes to multi_char_map, and the suffix of a.sc is ignored.
  auto e = encoding_of("<< /Encoding << /Differences [24 /f_f_i /a.sc /x] >> >>", *doc);
  EXPECT_EQ(e.multi_char_map.at(24), "ffi");
  EXPECT_EQ(custom(e).codes.at(25), U'a');
  EXPECT_EQ(custom(e).codes.at(26), U'x');
  EXPECT_EQ(custom(e).codes.at(0x41), U'A');  // the StandardEncoding base
  EXPECT_EQ(e.glyph_names.size(), 3u);
  // /b would fall on 256, which is no byte code. It is dropped, and the check on code 0 shows that
  // it does not wrap around.
  auto high = encoding_of("<< /Encoding << /Differences [255 /a /b] >> >>", *doc);
  EXPECT_EQ(custom(high).codes.at(255), U'a');
  EXPECT_EQ(high.glyph_names.count(0), 0u);
  EXPECT_TRUE(doc->damage().entries().empty());
  // Deviations accepted: notes on the list, nothing lost.
  auto bad = encoding_of("<< /Encoding << /Differences [(s) /a] >> >>", *doc);
  // The string is skipped without using up a code, and with no number before it the walk starts at
  // 0, so /a lands there.
  EXPECT_EQ(custom(bad).codes.at(0), U'a');
  auto not_array = encoding_of("<< /Encoding << /Differences 5 >> >>", *doc);
  // With the bad value ignored the StandardEncoding base shows through, in which 0x27 is the right
  // single quote and not the ASCII apostrophe.
  EXPECT_EQ(custom(not_array).codes.at(0x27), U'\u2019');
  const auto notes = doc->damage().entries();
  ASSERT_EQ(notes.size(), 2u);
  for (const Damage& n : notes) EXPECT_EQ(n.severity, DamageSeverity::kNote) << n.detail;
  EXPECT_EQ(notes[0].detail, "a /Differences entry neither a code nor a name skipped");
  EXPECT_EQ(notes[1].detail, "/Differences that is no array read as absent");
}

// A name the glyph list resolves only as several characters must win over
// the base encoding's character for its code, which the chain reads first.
TEST(FontEncoding, CompoundNamesReplaceTheBaseCharacter) {
  auto doc = doc_with({});
  struct Case {
    const char* encoding;
    std::uint8_t code;
    const char* text;
  } cases[] = {
      {"<< /Encoding << /BaseEncoding /WinAnsiEncoding /Differences [221 /f_h] >> >>", 221, "fh"},
      {"<< /Encoding << /Differences [65 /T_h] >> >>", 65, "Th"},  // over the StandardEncoding base
      {"<< /Encoding << /BaseEncoding /MacRomanEncoding /Differences [2 /f_f_i] >> >>", 2, "ffi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    auto e = encoding_of(c.encoding, *doc);
    EXPECT_EQ(e.multi_char_map.at(c.code), c.text);
    // The single character must be gone from codes, not just outranked: the lookup reads codes
    // first and would return the base character for 221.
    EXPECT_EQ(custom(e).codes.count(c.code), 0u);
    // For the third case the next code is 3, a control code for which the base has no character.
    // For 222 and 66 it has one.
    EXPECT_EQ(custom(e).codes.count(c.code + 1), c.code + 1 < 0x20 ? 0u : 1u);  // the next code keeps its base
  }
  // A later single name for the same code takes the code back.
  auto again = encoding_of("<< /Encoding << /BaseEncoding /WinAnsiEncoding /Differences [221 /f_h 221 /x] >> >>", *doc);
  EXPECT_EQ(custom(again).codes.at(221), U'x');
}

TEST(FontEncoding, Type3AndBaseEncodings) {
  auto doc = doc_with({});
  // A Type 3 font gets no base encoding, and a name that resolves to nothing adds no text. The raw
  // name is still kept in glyph_names, where a later step can use it.
  auto t3 = encoding_of("<< /Encoding << /Differences [65 /zzqq] >> >>", *doc, {}, {}, true);
  EXPECT_TRUE(custom(t3).codes.empty());
  EXPECT_TRUE(t3.multi_char_map.empty());
  EXPECT_EQ(t3.glyph_names.at(65), "zzqq");
  auto mac = encoding_of("<< /Encoding << /BaseEncoding /MacRomanEncoding >> >>", *doc);
  // The result is the ohm sign U+2126, not the Greek capital omega U+03A9, which looks the same
  // but would not compare equal.
  EXPECT_EQ(custom(mac).codes.at(0xBD), U'\u2126');
  // Other base names keep the ASCII rule.
  auto expert = encoding_of("<< /Encoding << /BaseEncoding /MacExpertEncoding >> >>", *doc);
  EXPECT_EQ(custom(expert).codes.at(0x41), U'A');
  EXPECT_EQ(custom(expert).codes.count(0x80), 0u);
  auto bad_base = encoding_of("<< /Encoding << /BaseEncoding 3 /Differences [65 /B] >> >>", *doc);
  // A /BaseEncoding that is not a name gives no base at all, so the table holds just the one
  // difference. An unknown name, as above, still gives the ASCII codes.
  EXPECT_EQ(custom(bad_base).codes.size(), 1u);
  // One font's differences leave the next font's base as its name gives it.
  for (const char* base : {"/BaseEncoding /WinAnsiEncoding", ""}) {
    // The base tables may serve many fonts, so differences have to go into a font's own copy. If
    // the first font changed the shared table, 65 would read "B" in the second one too. The empty
    // string repeats the check on the default base.
    auto first = encoding_of(std::string("<< /Encoding << ") + base + " /Differences [65 /B] >> >>", *doc);
    auto second = encoding_of(std::string("<< /Encoding << ") + base + " /Differences [66 /C] >> >>", *doc);
    EXPECT_EQ(custom(first).codes.at(65), U'B') << base;
    EXPECT_EQ(custom(first).codes.at(66), U'B') << base;
    EXPECT_EQ(custom(second).codes.at(65), U'A') << base;
    EXPECT_EQ(custom(second).codes.at(66), U'C') << base;
  }
}

TEST(FontEncoding, NamesAndDefaults) {
  auto doc = doc_with({});
  auto idv = encoding_of("<< /Encoding /Identity-V >>", *doc);
  // The name alone gives both results: Identity selects the identity encoding and the -V ending
  // makes it vertical. UniJIS-UCS2-V below keeps its name and is vertical in the same way.
  EXPECT_TRUE(std::holds_alternative<IdentityEncoding>(idv.encoding));
  EXPECT_TRUE(idv.vertical);
  auto uni = encoding_of("<< /Encoding /UniJIS-UCS2-V >>", *doc);
  EXPECT_EQ(std::get<StandardEncoding>(uni.encoding).name, "UniJIS-UCS2-V");
  EXPECT_TRUE(uni.vertical);
  // Flags of 32 say that the font is not symbolic, and they outrank the name "Symbol". Without
  // flags, as in the next call, the name decides and the symbolic built-in encoding is taken.
  auto plain = encoding_of("<< >>", *doc, 32, {}, false, "Symbol");
  EXPECT_EQ(std::get<StandardEncoding>(plain.encoding).name, "StandardEncoding");
  auto symbolic = encoding_of("<< >>", *doc, {}, {}, false, "Symbol");
  EXPECT_EQ(std::get<StandardEncoding>(symbolic.encoding).name, "SymbolicBuiltIn");
  // With no /Encoding the program's own table is the encoding. Its ligature stays in codes as one
  // character and is also expanded in multi_char_map, whereas a compound name from /Differences is
  // taken out of codes.
  auto builtin = encoding_of("<< >>", *doc, {}, BuiltinEncoding{{12, U'\uFB01'}});
  EXPECT_EQ(custom(builtin).codes.at(12), U'\uFB01');
  EXPECT_EQ(builtin.multi_char_map.at(12), "fi");
}

TEST(FontEncoding, EncodingCMapStreams) {
  const std::string cmap =
      "/WMode 1 def\nbegincmap\n1 begincodespacerange\n<00> <80> <8140> <FEFE>\nendcodespacerange\n"
      "begincidchar\n<41> 5 <42> 6\nendcidchar\nbegincidrange\n<8140> <817E> 633\nendcidrange\nendcmap\n";
  // The objects passed to doc_with are numbered from 2, so these four are 2 0 R to 5 0 R. The last
  // one is left unclosed on purpose.
  auto doc = doc_with({stream("/Type /CMap /CMapName /Adobe-Japan1-UCS2", cmap), stream("/CMapName /Custom-H", cmap),
                       stream("/CMapName /Only-H", "begincodespacerange\n<00> <FF>\nendcodespacerange\n"),
                       "<< /Type /Encoding"});
  auto adobe = encoding_of("<< /Encoding 2 0 R >>", *doc);
  // A CMap stream named as an Adobe character collection reads as identity, while /Custom-H below
  // keeps its name as a standard encoding.
  EXPECT_TRUE(std::holds_alternative<IdentityEncoding>(adobe.encoding));
  EXPECT_TRUE(adobe.vertical);  // /WMode 1 wins over the -H name
  ASSERT_NE(adobe.cid_cmap, nullptr);
  // One range is kept from the codespace line: the second pair, <8140> <FEFE>, is not read. The
  // last field of the kept range is its code length in bytes.
  ASSERT_EQ(adobe.cid_cmap->codespace_ranges.size(), 1u);
  EXPECT_EQ(adobe.cid_cmap->codespace_ranges[0], (CodespaceRange{0, 0x80, 1}));
  // Unlike the codespace line, a cidchar line may hold several entries, and both <41> 5 and <42> 6
  // are taken.
  EXPECT_EQ(adobe.cid_cmap->cid_chars.size(), 2u);
  EXPECT_EQ(adobe.cid_cmap->cid_ranges[0], (CidRange{0x8140, 0x817E, 633}));
  auto custom_h = encoding_of("<< /Encoding 3 0 R >>", *doc);
  EXPECT_EQ(std::get<StandardEncoding>(custom_h.encoding).name, "Custom-H");
  auto only = encoding_of("<< /Encoding 4 0 R >>", *doc);
  // A stream with a codespace but no CID entries would map nothing, so no CID CMap is attached.
  EXPECT_EQ(only.cid_cmap, nullptr);
  // An object that does not parse loads as Null: the default encoding.
  auto broken = encoding_of("<< /Encoding 5 0 R >>", *doc);
  EXPECT_EQ(std::get<StandardEncoding>(broken.encoding).name, "StandardEncoding");
}

// Flags decide whenever they are present, even against the name. Otherwise the name is searched,
// in any letter case and at any position, for the symbolic words. Characters around a word do no
// harm, but a blank or a non-ASCII character inside it breaks the match.
TEST(FontEncoding, SymbolicByFlagsElseByName) {
  struct Case {
    std::optional<std::int32_t> flags;
    const char* base_font;
    bool symbolic;
  } cases[] = {
      {4, "Helvetica", true},          {32, "Symbol", false},         {std::nullopt, "Symbol", true},
      {std::nullopt, "SYMBOL", true},  {std::nullopt, "ABCDEF+ZapfDingbatsITC", true},
      {std::nullopt, "MyDINGBATS", true}, {std::nullopt, "zapF", true}, {std::nullopt, "SymBol-Italic", true},
      {std::nullopt, "Helvetica", false}, {std::nullopt, "Symbo", false}, {std::nullopt, "", false},
      {std::nullopt, "Sym\xE2\x84\xAA" "bol", false}, {std::nullopt, "Za pf", false},
      {std::nullopt, "\xC3\x9Csymbol\xC3\x9C", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_symbolic_font(c.flags, c.base_font), c.symbolic) << c.base_font;
}

TEST(CidCMapParser, ValidityAndDigits) {
  // The second argument is the byte count that the error message reports.
  auto bad = parse_cid_cmap("hello", 5);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(),
            "Encoding CMap stream (5 byte(s)) has none of begincmap/begincidchar/begincidrange/begincodespacerange; "
            "not a valid CID CMap");
  // An Arabic-Indic digit matches the pattern but is no decimal CID.
  auto m = parse_cid_cmap("begincidchar\n<41> \xD9\xA3 <42> 7\n<43> 70000\nendcidchar\n", 40);
  ASSERT_TRUE(m.ok());
  // Code 0x43 is left out as well, because 70000 does not fit a 16-bit CID. A bad entry does not
  // end the section or hide its neighbours, so 0x42 on the first line is still read.
  EXPECT_EQ(m->cid_chars.size(), 1u);
  EXPECT_EQ(m->cid_chars.at(0x42), 7);
}

TEST(CidCMapParser, MappingCap) {
  // Ranges and single codes count alike; the cap is taken small here, the
  // real one is the ToUnicode cap.
  std::string text = "begincidchar\n<01> 1 <02> 2\nendcidchar\nbegincidrange\n";
  // to_string writes decimal digits that the parser reads as hex, so 16 to 31 become codes 0x16 to
  // 0x31. They are 16 distinct ranges of one code each.
  for (std::uint32_t i = 0x10; i < 0x20; ++i) text += "<" + std::to_string(i) + "> <" + std::to_string(i) + "> 1\n";
  text += "endcidrange\n";
  auto m = parse_cid_cmap(text, text.size(), 10);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->cid_chars.size(), 2u);
  // The two single codes come first and use 2 of the 10, which leaves room for 8 of the 16 ranges.
  EXPECT_EQ(m->cid_ranges.size(), 8u);
  EXPECT_TRUE(m->capped);
  auto full = parse_cid_cmap(text, text.size());
  EXPECT_EQ(full->cid_ranges.size(), 16u);
  EXPECT_FALSE(full->capped);
}

TEST(CidCMapParser, BfEntriesStandInOnlyWithoutCidEntries) {
  // Without cid sections, one-value bfchar and bfrange destinations are
  // CIDs; array or multi-byte text destinations are no CIDs.
  const std::string bf =
      "begincmap\n2 beginbfchar\n<0043> <0026>\n<0044> <00660069>\nendbfchar\n"
      "2 beginbfrange\n<0061> <0063> <0044>\n<0070> <0071> [<0001> <0002>]\nendbfrange\nendcmap\n";
  // Only <0043> <0026> and <0061> <0063> <0044> qualify. <00660069> is four bytes long, too wide
  // for a CID, and the array range is left out whole, although each of its elements is two bytes.
  auto m = parse_cid_cmap(bf, bf.size());
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->cid_chars, (std::unordered_map<std::uint32_t, std::uint16_t>{{0x43, 0x26}}));
  ASSERT_EQ(m->cid_ranges.size(), 1u);
  EXPECT_EQ(m->cid_ranges[0], (CidRange{0x61, 0x63, 0x44}));
  // With a cidchar entry the bf entries (text mappings there) are left alone.
  const std::string both = "begincidchar\n<41> 7\nendcidchar\n" + bf;
  // The bf sections are the same as above, so the one cidchar entry is all that makes them count
  // no longer.
  auto m2 = parse_cid_cmap(both, both.size());
  ASSERT_TRUE(m2.ok());
  EXPECT_EQ(m2->cid_chars, (std::unordered_map<std::uint32_t, std::uint16_t>{{0x41, 7}}));
  EXPECT_TRUE(m2->cid_ranges.empty());
}

// A list gives widths one by one and a pair of CIDs gives one width to both ends and all between:
// 1, 2, 10, 11, 12 make 5 entries. Past 65535 the CID stays there, so the third width of [65534 [1
// 2 3]] replaces the second. A reversed range adds nothing and gives no warning.
TEST(CidData, WidthsArrayForms) {
  struct Case {
    const char* w;
    std::vector<std::pair<std::uint16_t, float>> expect;
    std::size_t count;
    const char* warning;
  } cases[] = {
      {"[1 [500 600] 10 12 700]", {{1, 500}, {2, 600}, {10, 700}, {12, 700}}, 5, nullptr},
      {"[65534 [1 2 3]]", {{65534, 1}, {65535, 3}}, 2, nullptr},
      {"[5 (x) 7 [100]]", {{7, 100}}, 1, "skipping invalid width range"},
      {"[1 2]", {}, 0, "stopping truncated width range"},
      {"[/A 3 [250]]", {{3, 250}}, 1, "skipping invalid width entry"},
      {"[65535 0 300]", {}, 0, nullptr},
      {"[65530 65535 9]", {{65535, 9}}, 6, nullptr},
  };
  for (const auto& c : cases) {
    // Not damage: widths place glyphs and lose no text; a skipped range
    // takes the default width, and the note says which.
    CaptureSink sink(LogLevel::kWarn);
    auto widths = parse_cid_widths(dict(std::string("<< /W ") + c.w + " >>"));
    // An absent result and an empty map both count as 0, so a case without entries does not fix
    // which of the two is returned.
    EXPECT_EQ(widths ? widths->size() : 0u, c.count) << c.w;
    for (const auto& [cid, w] : c.expect) EXPECT_EQ(widths->at(cid), w) << c.w;
    if (c.warning) {
      EXPECT_EQ(sink.count(c.warning), 1) << c.w;
    }
  }
  // Not damage (widths only): the range past the bad one is still read.
  CaptureSink sink(LogLevel::kWarn);
  const auto after_bad = parse_cid_widths(dict("<< /W [5 (x) 7 [100]] >>"));
  ASSERT_TRUE(after_bad.has_value());
  // CID 5 gets no entry at all rather than a width of 0, which is what lets the default width
  // apply to it.
  EXPECT_EQ(after_bad->count(5), 0u);
  EXPECT_EQ(after_bad->count(7), 1u);
  ASSERT_NE(sink.find("skipping invalid width range"), nullptr);
  EXPECT_EQ(sink.find("skipping invalid width range")->field("error_code"), "invalid_range_type");
  EXPECT_EQ(sink.find("skipping invalid width range")->field("start_cid"), "5");
}

TEST(CidData, VerticalMetricsAndDefaults) {
  auto m = parse_cid_vertical_metrics(dict("<< /W2 [10 [-1000 500 880 -900 500 880]] >>"));
  ASSERT_TRUE(m.has_value());
  // Inside the list each CID takes three numbers, so the second triple belongs to 11. The record
  // keeps their order: vertical advance, then the x and y of the origin.
  EXPECT_EQ(m->at(11), (VerticalMetric{-900, 500, 880}));
  // Not damage: vertical metrics place glyphs and lose no text.
  CaptureSink sink(LogLevel::kWarn);
  // The first triple goes to 65535 and the second would need 65536, so that list stops with one
  // metric emitted. Parsing goes on behind it, and the triple for CID 3 makes the size 2.
  auto top = parse_cid_vertical_metrics(dict("<< /W2 [65535 [1 2 3 4 5 6] 3 [7 8 9]] >>"));
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(top->size(), 2u);
  ASSERT_NE(sink.find("stopping vertical metrics parsing"), nullptr);
  EXPECT_EQ(sink.find("stopping vertical metrics parsing")->field("error_code"), "cid_out_of_range");
  EXPECT_EQ(sink.find("stopping vertical metrics parsing")->field("emitted_count"), "1");
  // The range form needs two CIDs and three numbers. Here one number is lacking, and since nothing
  // was read the result is absent, not an empty map.
  EXPECT_FALSE(parse_cid_vertical_metrics(dict("<< /W2 [1 3 -1000 500] >>")).has_value());
  EXPECT_EQ(sink.count("stopping truncated vertical metrics range"), 1);
  // /DW2 lists the origin's y first and the advance second, the reverse of the record's order. The
  // x of 500 is not in the array and is filled in.
  EXPECT_EQ(read_dw2(dict("<< /DW2 [900 -1200] >>")), (VerticalMetric{-1200, 500, 900}));
  // An array with too few numbers is ignored as a whole: even the 900 it does hold gives way to
  // the default 880.
  EXPECT_EQ(read_dw2(dict("<< /DW2 [900] >>")), (VerticalMetric{-1000, 500, 880}));
}

TEST(CidData, SystemInfoAndGidMap) {
  // The objects get the numbers 2 to 4: a valid map of two glyphs, a stream with an odd length of
  // 7 bytes, and the system info dictionary.
  auto doc = doc_with({stream("", std::string("\x00\x05\x00\x07", 4)), stream("", "1234567"), "<< /Registry (Adobe) /Ordering (Japan1) /Supplement 6 >>"});
  auto info = parse_cid_system_info(dict("<< /CIDSystemInfo 4 0 R >>"), *doc);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(*info, (CidSystemInfo{"Adobe", "Japan1", 6}));
  auto named = parse_cid_system_info(dict("<< /CIDSystemInfo << /Registry /Adobe >> >>"), *doc);
  ASSERT_TRUE(named.ok());
  // The registry must be a string. The name /Adobe is not converted but replaced by "Unknown", and
  // parsing still succeeds, unlike a missing /CIDSystemInfo, which is an error.
  EXPECT_EQ(named->registry, "Unknown");
  auto missing = parse_cid_system_info(dict("<< >>"), *doc);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "CIDFont missing required /CIDSystemInfo entry");

  auto table = parse_cid_to_gid_map(dict("<< /CIDToGIDMap 2 0 R >>"), "CIDFontType2", "F", *doc);
  ASSERT_TRUE(table.has_value());
  EXPECT_FALSE(table->identity);
  // Each CID owns two bytes, high byte first: 00 05 for CID 0 and 00 07 for CID 1. CID 9 lies past
  // the end of the table and stands for itself.
  EXPECT_EQ(table->glyph_for(0), 5);
  EXPECT_EQ(table->glyph_for(1), 7);
  EXPECT_EQ(table->glyph_for(9), 9);
  // The list must be empty here, so that the three notes read below can come only from the calls
  // that follow.
  EXPECT_TRUE(doc->damage().entries().empty());
  // Maps that cannot be used read as Identity: notes naming the map.
  auto odd = parse_cid_to_gid_map(dict("<< /CIDToGIDMap 3 0 R >>"), "CIDFontType2", "F", *doc);
  EXPECT_TRUE(odd->identity);
  // Object 40 is not in the document. It reads as an empty stream rather than as an error, and the
  // map falls back to identity.
  auto absent_obj = parse_cid_to_gid_map(dict("<< /CIDToGIDMap 40 0 R >>"), "CIDFontType2", "F", *doc);
  EXPECT_TRUE(absent_obj->identity);
  EXPECT_TRUE(parse_cid_to_gid_map(dict("<< /CIDToGIDMap /Other >>"), "CIDFontType2", "F", *doc)->identity);
  const auto notes = doc->damage().entries();
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0], Damage(DamageKind::kSyntax).on_object(ObjectRef{3, 0}).because("CIDToGIDMap read as Identity: odd_stream_length"));
  EXPECT_EQ(notes[1], Damage(DamageKind::kSyntax).on_object(ObjectRef{40, 0}).because("CIDToGIDMap read as Identity: empty_stream"));
  EXPECT_EQ(notes[2], Damage(DamageKind::kSyntax).because("CIDToGIDMap read as Identity: invalid_map_name"));
  // With no map entry this CIDFontType0 font gets no map at all, which differs from an identity
  // map.
  EXPECT_FALSE(parse_cid_to_gid_map(dict("<< >>"), "CIDFontType0", "F", *doc).has_value());
}

// Maps are mostly zeros and deflate far past the 100:1 bomb ratio; they must
// still load, up to the size past which the ratio applies.
TEST(CidData, CompressedGidMapsPastTheBombRatio) {
  struct Case {
    const char* name;
    std::size_t bytes;
    bool table;
  } cases[] = {
      {"a full map", 2 * 65536, true},
      {"a map of the first 6611 CIDs", 13222, true},
      {"longer than a full map", 4 * 65536, true},
      {"past the ratio-free size", kRatioFreeDecompressedBytes + 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string map(c.bytes, '\0');
    // Entries are big-endian, so the odd offset is the low byte of CID 32 and gives 9. The even
    // offset on the next line is the high byte of CID 49, so a 1 there gives 256. Swapped bytes
    // would show in either one.
    map[2 * 0x20 + 1] = 9;  // CID 32 -> glyph 9
    map[2 * 0x31] = 1;      // CID 49 -> glyph 256
    const std::string z = zlib_compress(map);
    // Guards the test itself: if the data did not compress past 100:1, the cases would pass
    // without touching the ratio rule.
    ASSERT_GT(map.size() / z.size(), 100u);
    auto doc = doc_with({stream("/Filter /FlateDecode", z)});
    auto m = parse_cid_to_gid_map(dict("<< /CIDToGIDMap 2 0 R >>"), "CIDFontType2", "F", *doc);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(!m->identity, c.table);
    // A refused map leaves an identity map behind, so the glyph is then the CID itself.
    EXPECT_EQ(m->glyph_for(0x20), c.table ? 9 : 0x20);
    EXPECT_EQ(m->glyph_for(0x31), c.table ? 256 : 0x31);
    // A map past the ratio is refused, named by its stream.
    const auto entries = doc->damage().entries();
    ASSERT_EQ(entries.size(), c.table ? 0u : 1u) << c.name;
    if (!c.table) {
      EXPECT_EQ(entries[0].kind, DamageKind::kStreamRefused) << c.name;
      EXPECT_EQ(entries[0].object, (ObjectRef{2, 0})) << c.name;
    }
  }
}

TEST(CodeToCid, EncodingCMapAndPredefinedTables) {
  PdfFont f;
  f.subtype = "Type0";
  auto cm = std::make_shared<CidCMap>();
  cm->cid_ranges.push_back({0x8140, 0x817E, 633});
  cm->cid_chars[0x20] = 1;
  f.encoding_cmap = cm;
  // The offset into the range is added to its first CID: 0x8141 - 0x8140 + 633 = 634. A code in
  // neither the ranges nor the single entries, as 0x9000 below, gives CID 0.
  EXPECT_EQ(code_to_cid(f, 0x8141), 634u);
  EXPECT_EQ(code_to_cid(f, 0x20), 1u);
  EXPECT_EQ(code_to_cid(f, 0x9000), 0u);

  PdfFont jis;
  jis.subtype = "Type0";
  jis.encoding = StandardEncoding{"UniJIS-UCS2-H"};
  // In a UCS2 CMap the code is the Unicode value. Several CIDs may stand for one character, and
  // the loop checks that the lowest of them is chosen, so the result does not depend on table
  // order.
  const std::uint32_t cid = code_to_cid(jis, 0x3042);
  EXPECT_EQ(japan1_cid_to_unicode(static_cast<std::uint16_t>(cid)).value_or(0), 0x3042u);
  for (std::uint32_t lower = 1; lower < cid; ++lower) {
    EXPECT_NE(japan1_cid_to_unicode(static_cast<std::uint16_t>(lower)).value_or(0), 0x3042u);
  }
  EXPECT_EQ(code_to_cid(jis, 0xE000), 0u);

  // Not damage of the file: a predefined CMap this program holds no table
  // for reads codes as CIDs; the note names the CMap a user may miss.
  CaptureSink sink(LogLevel::kWarn);
  PdfFont gbk;
  gbk.encoding = StandardEncoding{"GBK-EUC-H"};
  // Without a table the code itself is the CID. 0x10000 does not fit in 16 bits and gives 0
  // instead of being cut down to some other glyph.
  EXPECT_EQ(code_to_cid(gbk, 0x8140), 0x8140u);
  EXPECT_EQ(code_to_cid(gbk, 0x10000), 0u);
  PdfFont again = gbk;
  code_to_cid(again, 5);
  // Three lookups on two font records leave one note, so a text with many codes does not repeat it
  // for each.
  ASSERT_EQ(sink.count("no charcode\xE2\x86\x92" "CID table for this predefined CMap"), 1);
  EXPECT_EQ(sink.find("no charcode")->field("cmap_name"), "GBK-EUC-H");
}

TEST(GlyphWidth, OrderOfSources) {
  PdfFont t0;
  t0.subtype = "Type0";
  t0.cid_widths = CidWidthMap{{5, 500}};
  t0.default_cid_width = 1000;
  t0.has_default_cid_width = true;
  EXPECT_EQ(glyph_width(t0, 5), 500);
  EXPECT_EQ(glyph_width(t0, 6), 1000);
  // Without /DW the default width is 1000 whatever the base font or the
  // MissingWidth (a non-embedded Arial CIDFontType2 advanced 0.55 em).
  PdfFont no_dw;
  no_dw.subtype = "Type0";
  no_dw.cid_widths = CidWidthMap{{5, 500}};
  no_dw.missing_width = 550;
  for (const char* base : {"Arial,Bold", "Courier", "Helvetica"}) {
    // Cleared together with the name change, so that nothing held for the previous base font
    // carries over into this pass.
    no_dw.standard14 = {};
    no_dw.base_font = base;
    EXPECT_EQ(glyph_width(no_dw, 5), 500) << base;
    EXPECT_EQ(glyph_width(no_dw, 6), 1000) << base;
    EXPECT_EQ(glyph_width(no_dw, 0x41), 1000) << base;
  }

  PdfFont simple;
  simple.base_font = "Times-Roman";
  // Three widths from code 32 on cover 32 to 34, so 33 takes the second one, 300. The missing
  // width of 500 is not used until missing_width_given is set.
  simple.first_char = 32;
  simple.widths = std::vector<float>{250, 300, 400};
  simple.missing_width = 500;
  EXPECT_EQ(glyph_width(simple, 33), 300);
  EXPECT_EQ(glyph_width(simple, 31), 0);          // left out of /Widths, no standard-14 width for 0x1F
  EXPECT_EQ(glyph_width(simple, 0x41), 722);      // standard-14 beyond /Widths
  const ByteWidthTable& t = byte_width_table(simple);
  EXPECT_EQ(t[33], 300);
  EXPECT_EQ(t[31], 0);
  EXPECT_EQ(t[0x41], 722);                        // the table takes the renderer's widths
  PdfFont given = simple;
  // Tells a width stated in the descriptor from one filled in as a default. Only a stated one is
  // used for codes outside /Widths, and then it comes before the standard-14 metrics.
  given.missing_width_given = true;
  EXPECT_EQ(glyph_width(given, 31), 500);
  EXPECT_EQ(glyph_width(given, 0x41), 500);       // the descriptor's width before the metrics
  // Built anew on purpose: the copy was made after the table of simple had been computed and
  // carries that table along, which still has 722 for this code.
  EXPECT_EQ(build_byte_width_table(given)[0x41], 500);
  PdfFont no_widths;
  no_widths.base_font = "Helvetica";
  EXPECT_EQ(build_byte_width_table(no_widths)[0x41], 667);
  PdfFont negative;
  // The widths belong to codes -2, -1 and 0, so code 0 takes the third one. The index has to be
  // computed with signed numbers.
  negative.first_char = -2;
  negative.widths = std::vector<float>{1, 2, 3};
  EXPECT_EQ(build_byte_width_table(negative)[0], 3);
  EXPECT_EQ(glyph_width(negative, 0), 3);
}

// A family word counts anywhere in the name and in any letter case. "Mono" does not count as the
// start of "Monotype", so "MonotypeCourier" passes only through its second word. "Fira Code" needs
// its blank, and "OCR" alone is not enough.
TEST(MonospaceFontName, FamilyWordsAndMono) {
  const std::pair<const char*, bool> cases[] = {
      {"DejaVuSansMono", true},        {"ABCDEF+LiberationMono-Bold", true}, {"Monotype Corsiva", false},
      {"MonotypeCourier", true},       {"CourierNewPSMT", true},             {"COURIER", true},
      {"Consolas-Bold", true},         {"Menlo-Regular", true},              {"Fira Code", true},
      {"FiraCode", false},             {"Source Code Pro", true},            {"Inconsolata", true},
      {"CMTT10", true},                {"Letter Gothic Std", true},          {"OCR A Std", true},
      {"OCR", false},                  {"SomeOCR", false},                   {"Fixedsys", true},
      {"Terminal", true},              {"Helvetica", false},                 {"", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(is_monospace_font_name(name), expected) << name;
}

TEST(FontRecord, CopyCarriesComputedSlotsAndSharesTheRest) {
  PdfFont f;
  f.base_font = "Times-Bold";
  // Fills the slot before the font moves into the handle, so that the copy made below has a
  // computed value to carry.
  byte_width_table(f);
  FontHandle a = new_font_handle(std::move(f));
  FontHandle b = a;
  // Two handles share the font here, so asking to write through b gives it a record of its own and
  // leaves the one held by a unchanged.
  PdfFont& w = make_font_writable(b);
  EXPECT_NE(a.get(), b.get());
  ASSERT_NE(w.byte_width_table.peek(), nullptr);
  EXPECT_EQ((*w.byte_width_table.peek())[0x5E], 581);
  // This value was never computed, and copying must not compute it or mark it as present.
  EXPECT_EQ(w.inferred_weight.peek(), nullptr);
  // The memo is shared by pointer, so what is stored through one record can be seen through the
  // other.
  EXPECT_EQ(w.decode_memo, a->decode_memo);
  // The sole holder changes in place.
  PdfFont* before = const_cast<PdfFont*>(b.get());
  // b has been the only holder since the copy above, so no second copy is made and the address
  // stays the same.
  EXPECT_EQ(&make_font_writable(b), before);
  // 33 is 32 plus the lowest bit, the fixed-pitch flag, and that bit selects 600. Without it the
  // default is 500, and with no flags at all 550.
  EXPECT_EQ(default_missing_width(33), 600);
  EXPECT_EQ(default_missing_width(32), 500);
  EXPECT_EQ(default_missing_width(std::nullopt), 550);
}

TEST(EmbeddedPrograms, SimpleFontFirstKeyDecides) {
  // Four header bytes and 996 fillers make 1000 bytes, the size that the trace message and the
  // wrapped length below are checked against.
  const std::string bare_cff = std::string("\x01\x00\x04\x01", 4) + std::string(996, 'c');
  auto doc = doc_with({stream("/Filter /NoSuchDecode", "x"), stream("", "CFFDATA-OTTO"), stream("", std::string("\x01\x00\x04\x01", 4)),
                       stream("", "TRUETYPE"), stream("", bare_cff)});
  auto failed = load_simple_font_program(dict("<< /FontFile2 2 0 R /FontFile3 3 0 R >>"), "F", *doc);
  // The kind follows from the key and not from the decoded bytes, so it is set although the
  // program could not be read. /FontFile3 is not tried in its place.
  EXPECT_TRUE(failed.is_truetype);
  EXPECT_EQ(failed.program, nullptr);
  // The first key decides: its program is lost, named by object and step.
  const auto lost = doc->damage().entries();
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].kind, DamageKind::kFontProgramLost);
  EXPECT_EQ(lost[0].severity, DamageSeverity::kLost);
  EXPECT_EQ(lost[0].object, (ObjectRef{2, 0}));
  EXPECT_EQ(lost[0].detail.rfind("decode_truetype_font_program: ", 0), 0u) << lost[0].detail;
  // /FontFile3 is taken before /FontFile, so the TRUETYPE bytes in object 5 are not used. Data
  // that carries the OTTO mark is stored as it is.
  auto cff = load_simple_font_program(dict("<< /FontFile3 3 0 R /FontFile 5 0 R >>"), "F", *doc);
  EXPECT_FALSE(cff.is_truetype);
  ASSERT_NE(cff.program, nullptr);
  EXPECT_EQ(cff.program->bytes, "CFFDATA-OTTO");
  auto short_cff = load_simple_font_program(dict("<< /FontFile3 4 0 R >>"), "F", *doc);
  EXPECT_EQ(short_cff.program->bytes.size(), 4u);  // too short to be wrapped
  // A bare CFF of 1000 bytes is stored in a 1176-byte OpenType file.
  // Not damage: wrapping a bare CFF is how it is stored; the trace says so.
  CaptureSink debug(LogLevel::kDebug);
  auto wrapped = load_simple_font_program(dict("<< /FontFile3 6 0 R >>"), "F", *doc);
  ASSERT_NE(wrapped.program, nullptr);
  EXPECT_EQ(wrapped.program->bytes.size(), 1176u);
  EXPECT_EQ(wrapped.program->bytes.substr(0, 4), "OTTO");
  // The wrapper puts 176 bytes in front and leaves the CFF data unchanged behind them, which gives
  // 176 + 1000 = 1176.
  EXPECT_EQ(wrapped.program->bytes.substr(176), bare_cff);
  EXPECT_EQ(debug.count("Font 'F': Wrapping raw CFF in OpenType (1000 bytes)"), 1);
  auto absent = load_simple_font_program(dict("<< /FontFile2 40 0 R >>"), "F", *doc);
  ASSERT_NE(absent.program, nullptr);
  // A reference to an absent object yields a program with no bytes, while a value that is neither
  // a stream nor a reference, the 5 below, yields no program. Callers have to handle both.
  EXPECT_TRUE(absent.program->bytes.empty());
  EXPECT_EQ(load_simple_font_program(dict("<< /FontFile2 5 >>"), "F", *doc).program, nullptr);
}

TEST(EmbeddedPrograms, DescendantFallsThroughToTheNextKey) {
  auto doc = doc_with({stream("/Filter /NoSuchDecode", "x"), stream("", "CFFDATA-OTTO"),
                       "<< /FontFile2 2 0 R /FontFile3 3 0 R >>", "<< /FontFile2 40 0 R /FontFile 3 0 R >>",
                       "<< /FontFile2 << /Length 0 >> >>"});
  // Not damage: the next key gives the program; the log traces that choice.
  CaptureSink sink(LogLevel::kWarn);
  // /FontFile2 in object 4 has an unknown filter, so the loader goes on to /FontFile3. The loader
  // for simple fonts stops at the first key instead.
  auto p = load_embedded_font_program(dict("<< /FontDescriptor 4 0 R >>"), "F", *doc);
  EXPECT_TRUE(p.has_font_file);
  ASSERT_NE(p.program, nullptr);
  EXPECT_EQ(p.program->bytes, "CFFDATA-OTTO");
  // The next key gives the program, so nothing is lost and the list stays
  // empty; the broken stream is told only in the log, which is checked here.
  EXPECT_FALSE(doc->damage().has_kind(DamageKind::kFontProgramLost));
  EXPECT_EQ(sink.find("PDF operation degraded")->field("operation"), "decode_embedded_font_program");
  // With no key left to fall back on, the first failure is the lost program.
  auto none = doc_with({stream("/Filter /NoSuchDecode", "x"), "<< /FontFile2 2 0 R >>"});
  EXPECT_EQ(load_embedded_font_program(dict("<< /FontDescriptor 3 0 R >>"), "F", *none).program, nullptr);
  const auto lost = none->damage().entries();
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].kind, DamageKind::kFontProgramLost);
  EXPECT_EQ(lost[0].object, (ObjectRef{2, 0}));
  EXPECT_EQ(lost[0].detail.rfind("decode_embedded_font_program: ", 0), 0u) << lost[0].detail;
  // /FontFile2 names an absent object and so has no bytes. Here that counts as unusable and
  // /FontFile is tried, whereas the simple-font loader returns the empty program.
  auto empty_first = load_embedded_font_program(dict("<< /FontDescriptor 5 0 R >>"), "F", *doc);
  ASSERT_NE(empty_first.program, nullptr);
  EXPECT_EQ(empty_first.program->bytes, "CFFDATA-OTTO");
  auto direct = load_embedded_font_program(dict("<< /FontDescriptor 6 0 R >>"), "F", *doc);
  // A dictionary written in place of a stream reference still sets has_font_file, so this flag
  // alone does not mean that there is a program to use.
  EXPECT_TRUE(direct.has_font_file);
  EXPECT_EQ(direct.program, nullptr);
  EXPECT_FALSE(load_descendant_truetype_program(dict("<< /FontDescriptor 6 0 R >>"), "F", *doc).has_value());
}

}  // namespace
}  // namespace vostrel::pdf
