// The built-in private-use-area table: its form, its rows per profile, the
// loader's rules, face profiles and the rewriting of runs.

#include <gtest/gtest.h>

#include <map>

#include "extractor/hwp/pua.h"
#include "util/utf8.h"

namespace vostrel::hwp {
namespace {

// Expected strings are built from code points so that the rows below can be checked against U+
// values. Many of these characters look alike or do not print.
std::string chars(std::initializer_list<char32_t> cps) {
  std::string out;
  for (char32_t c : cps) utf8::append(out, c);
  return out;
}

TEST(PuaTable, BuiltInTableHasItsFormAndRowCountsPerProfile) {
  const std::string_view table = builtin_pua_table();
  EXPECT_TRUE(table.starts_with("# Vostrel HWP/HWPX PUA UTF-8 대응표\n"));
  // pos steps from one line start to the next. After the seventeen comment lines it stands on the
  // line with the column names, which the check after the loop compares.
  size_t pos = 0;
  for (int i = 0; i < 17; ++i) {
    ASSERT_EQ(table[pos], '#') << "comment line " << i + 1;
    pos = table.find('\n', pos) + 1;
  }
  EXPECT_TRUE(table.substr(pos).starts_with("profile\tsource_pua\treplacement_utf8\treplacement_codepoints\n"));

  auto entries = parse_pua_table(table);
  ASSERT_TRUE(entries.ok()) << entries.error().message();
  // The keys are views and own no text, so the parsed entries have to stay alive as long as this
  // map.
  std::map<std::string_view, size_t> counts;
  for (const PuaEntryView& e : *entries) ++counts[e.profile];
  // Comparing whole maps also catches a profile that is new or gone. The eight counts add up to
  // 6886, the total checked last, so a change to the table must update both its profile's count
  // and that sum.
  const std::map<std::string_view, size_t> expected = {
      {"hwp_common", 12}, {"hanyang_pua", 5660}, {"webdings", 222}, {"wingdings", 221},
      {"wingdings_2", 216}, {"wingdings_3", 207}, {"symbol", 160},  {"zapf_dingbats", 188},
  };
  EXPECT_EQ(counts, expected);
  EXPECT_EQ(entries->size(), 6886u);
}

TEST(PuaTable, HwpCommonRowsAreExactlyTheConservativeOnes) {
  auto entries = parse_pua_table(builtin_pua_table());
  ASSERT_TRUE(entries.ok());
  // A source that occurred twice would silently overwrite its earlier row here. That cannot hide a
  // fault, because the parser already refuses duplicate mappings within a profile.
  std::map<char32_t, std::string> common;
  for (const PuaEntryView& e : *entries)
    if (e.profile == "hwp_common") common[e.source] = std::string(e.replacement);
  const std::map<char32_t, std::string> expected = {
      {0xF06C, chars({0x25CF})},  {0xF06E, chars({0x25A0})},  {0xF06F, chars({0x2610})},
      {0xF09F, chars({0x2022})},  {0xF0A0, chars({0x00B7})},  {0xF0A1, chars({0x25CB})},
      {0xF0FC, chars({0x2713})},  {0xF0FE, chars({0x2611})},  {0xF0039, chars({0x2B05})},
      {0xF003B, chars({0x2B07})}, {0xF0854, chars({0x300E})}, {0xF0855, chars({0x300F})},
  };
  EXPECT_EQ(common, expected);
}

TEST(PuaTable, SampleRowsOfEachSource) {
  struct Row {
    PuaProfile profile;
    char32_t source;
    std::string replacement;
  };
  // The same source means something else in each profile: 0xF06C is U+03BB in Symbol, U+26AB in
  // Wingdings and U+25CF in Zapf Dingbats. A lookup therefore needs the profile as well as the
  // character. One source may also yield several code points, as the three for 0xE0BC show.
  const Row rows[] = {
      {PuaProfile::kHanyangPua, 0xE0BC, chars({0x115F, 0x1161, 0x11AE})},
      {PuaProfile::kSymbol, 0xF020, chars({0x0020})},
      {PuaProfile::kSymbol, 0xF061, chars({0x03B1})},
      {PuaProfile::kSymbol, 0xF06C, chars({0x03BB})},
      {PuaProfile::kSymbol, 0xF0B7, chars({0x2022})},
      {PuaProfile::kWingdings, 0xF06C, chars({0x26AB})},
      {PuaProfile::kWebdings, 0xF06C, chars({0x1F7C8})},
      {PuaProfile::kZapfDingbats, 0xF06C, chars({0x25CF})},
      {PuaProfile::kWingdings, 0xF021, chars({0x1F589})},
      {PuaProfile::kWingdings3, 0xF021, chars({0x2B60})},
      {PuaProfile::kWingdings3, 0xF06C, chars({0x1F857})},
  };
  for (const Row& r : rows) {
    auto got = lookup_pua(r.profile, r.source);
    ASSERT_TRUE(got.has_value()) << pua_profile_name(r.profile) << " " << std::hex << uint32_t(r.source);
    EXPECT_EQ(*got, r.replacement) << pua_profile_name(r.profile) << " " << std::hex << uint32_t(r.source);
  }
}

TEST(PuaTable, OnlyHanyangFallsBackToTheCommonProfile) {
  // The Hanyang profile has no row of its own for this source and gets the common one. With no
  // profile, as in the next line, the common rows are used directly.
  EXPECT_EQ(lookup_pua(PuaProfile::kHanyangPua, 0xF06C), chars({0x25CF}));
  EXPECT_EQ(lookup_pua(std::nullopt, 0xF06C), chars({0x25CF}));
  EXPECT_EQ(lookup_pua(PuaProfile::kWingdings2, 0xF0FF), std::nullopt);  // no own entry, no fallback
  // 0xF0B7 is known to Symbol and 0xE0BC to Hanyang, but neither is among the common rows. Without
  // a profile the lookup gives up rather than borrowing from a specific font.
  EXPECT_EQ(lookup_pua(std::nullopt, 0xF0B7), std::nullopt);
  EXPECT_EQ(lookup_pua(std::nullopt, 0xE0BC), std::nullopt);
}

TEST(PuaTable, FaceNamesAreTrimmedAndAsciiLowerCased) {
  // White space is trimmed at both ends, including the ideographic space, and letters fold only
  // within ASCII, so the full-width spelling matches nothing. A hyphen is not taken for a space:
  // "Wingdings-3" is an unknown face, not Wingdings 3.
  const std::pair<std::string_view, std::optional<PuaProfile>> cases[] = {
      {"Symbol", PuaProfile::kSymbol},
      {" SymbolMT\t", PuaProfile::kSymbol},
      {"WINGDINGS", PuaProfile::kWingdings},
      {"Wingdings 3", PuaProfile::kWingdings3},
      {"Wingdings-3", std::nullopt},
      {"ITC Zapf Dingbats", PuaProfile::kZapfDingbats},
      {"\u3000Webdings\u3000", PuaProfile::kWebdings},  // ideographic spaces are Unicode white space
      {"함초롬바탕 LVT", PuaProfile::kHanyangPua},
      {"HCR Batang", PuaProfile::kHanyangPua},
      {"ＳＹＭＢＯＬ", std::nullopt},  // only ASCII letters fold
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& [face, profile] : cases) EXPECT_EQ(pua_profile(face), profile) << face;
}

TEST(PuaTable, RunsAreRewrittenByTheirFace) {
  struct Case {
    std::optional<std::string> face;
    std::string text;
    std::string expected;
  };
  const std::string f06c = chars({0xF06C});
  // An unknown face is treated like no face and gets the common rows, so "Wingdings-3" turns
  // U+F06C into U+25CF and not into the U+1F857 of "Wingdings 3". A character without a mapping
  // stays as it is and does not hold up the others: in the last case U+E0BC remains while U+F06C
  // beside it changes.
  const Case cases[] = {
      {std::nullopt, f06c, chars({0x25CF})},
      {"Symbol", f06c, chars({0x03BB})},
      {"WINGDINGS", f06c, chars({0x26AB})},
      {" Webdings ", f06c, chars({0x1F7C8})},
      {"ITC Zapf Dingbats", f06c, chars({0x25CF})},
      {"HCR Batang", f06c, chars({0x25CF})},
      {"Wingdings 3", f06c, chars({0x1F857})},
      {"Wingdings-3", f06c, chars({0x25CF})},
      {"Symbol", chars({0xF0B7}), chars({0x2022})},
      {"Unlisted", chars({0xF0B7}), chars({0xF0B7})},
      {"함초롬바탕", std::string("a") + chars({0xE0BC}) + "b", std::string("a") + chars({0x115F, 0x1161, 0x11AE}) + "b"},
      {"Unlisted", chars({0xE0BC}), chars({0xE0BC})},
      {std::nullopt, chars({0xE0BC, 0xF06C}), chars({0xE0BC, 0x25CF})},
  };
  for (const Case& c : cases) {
    std::vector<InlineItem> items;
    items.emplace_back(TextRun{c.text, c.face, std::nullopt});
    items.emplace_back(Equation{f06c, std::nullopt});
    map_pua_runs(items);
    EXPECT_EQ(std::get<TextRun>(items[0]).text, c.expected) << c.face.value_or("(none)");
    EXPECT_EQ(std::get<Equation>(items[1]).script, f06c) << "only text runs change";
  }
}

TEST(PuaTable, RunsWithoutPrivateUseStayByteForByte) {
  std::vector<InlineItem> items;
  // The text holds U+FEFF and U+FFFD as raw bytes. Code that decodes and encodes again could drop
  // the first or take the second for a decoding error, so both must come through unchanged. The
  // Symbol face has no effect on characters outside the private-use area.
  const std::string text = "plain \xEF\xBB\xBF text \xEF\xBF\xBD and 한글";
  items.emplace_back(TextRun{text, "Symbol", 10.0f});
  map_pua_runs(items);
  EXPECT_EQ(std::get<TextRun>(items[0]).text, text);
}

TEST(PuaTable, LoaderRulesNameTheirFault) {
  // These are valid replacement fields, "x" and its code point, so a row that ends with them fails
  // for what stands before.
  const std::string ok_tail = "\tx\tU+0078";
  // U+1FFFFFFFF needs 33 bits and must fail as a number instead of wrapping. U+110000 fits but
  // lies one past the last code point, and U+D800 is a surrogate. The listed code points must
  // match the form computed from the text, so "U+78" is refused where "U+0078" is expected.
  // Duplicates compare by value: U+F020 and U+f020 are the same source.
  const std::pair<std::string, std::string_view> cases[] = {
      {"symbol", "PUA source"},
      {"symbol\tF020" + ok_tail, "U+ codepoint"},
      {"symbol\tU+XYZ" + ok_tail, "hex codepoint"},
      {"symbol\tU+1FFFFFFFF" + ok_tail, "hex codepoint"},
      {"symbol\tU+110000" + ok_tail, "valid Unicode scalar"},
      {"symbol\tU+D800" + ok_tail, "valid Unicode scalar"},
      {"symbol\tU+F020", "PUA replacement"},
      {"symbol\tU+F020\tx", "PUA replacement codepoints"},
      {"symbol\tU+F020" + ok_tail + "\textra", "PUA mapping has extra fields"},
      {"symbol\tU+0041" + ok_tail, "PUA source is not private-use"},
      {"symbol\tU+F020\t\t", "PUA replacement is empty"},
      {"symbol\tU+F020\t\xEF\x80\xA0\tU+F020", "PUA replacement is not portable Unicode"},
      {"symbol\tU+F020\t\xEF\xBF\xBD\tU+FFFD", "PUA replacement is not portable Unicode"},
      {"symbol\tU+F020\tx\tU+78", "computed \"U+0078\""},
      {"symbol\tU+F020" + ok_tail + "\nsymbol\tU+f020" + ok_tail, "duplicate PUA mapping"},
  };
  for (const auto& [text, message] : cases) {
    auto parsed = parse_pua_table(text);
    ASSERT_FALSE(parsed.ok()) << text;
    // The expected text is matched as a part of the message, so a short entry such as "PUA
    // replacement" would also accept the longer messages that begin with it.
    EXPECT_NE(parsed.error().message().find(message), std::string::npos) << text << ": " << parsed.error().message();
  }
  // Of the four lines one is a mapping; the comment, the line that starts with "profile" and the
  // blank line are passed over. Windows line ends are accepted and must not end up in the last
  // field. The source may have a second plus sign and lower-case digits.
  auto accepted = parse_pua_table("# c\r\nprofile\tx\r\n\r\nsymbol\tU++f020\tx\tU+0078\r\n");
  ASSERT_TRUE(accepted.ok()) << accepted.error().message();
  ASSERT_EQ(accepted->size(), 1u);
  EXPECT_EQ(accepted->front().source, 0xF020u);
  EXPECT_EQ(accepted->front().replacement, "x");
}

}  // namespace
}  // namespace vostrel::hwp
