// The code-to-Unicode chain step by step, its memo, radical folding and the
// legacy character sets.

#include <gtest/gtest.h>

#include <functional>

#include "capture_sink.h"
#include "pdf_engine/font_loader.h"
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

// Checks how a character code shown in a font becomes Unicode text, by building small fonts in
// memory and comparing the answers of char_to_unicode with hand-written UTF-8. A table of fonts
// walks through the sources in order of priority, and later tests cover the parts the chain leans
// on: the memo, radical folds, symbol check, TrueType cmap slot and legacy decoders. The memo
// hangs off the font and is shared by copies of it. The memo tests therefore depend on call order:
// what was read earlier, and through which of the three read functions, decides what they find.
const std::string kFFFD = "\xEF\xBF\xBD";
// Stands in for an empty optional, so that a failed comparison tells "no source had an answer"
// apart from the answer U+FFFD, which the chain also gives for some codes.
const std::string kNone = "<none>";

std::string show(const std::optional<std::string>& t) { return t.value_or(kNone); }

// StandardEncoding is the default on purpose: it maps 0x41 to "A", so a case that wants something
// else for 0x41 shows that an earlier source answered. The font name "Test" also appears in the
// trace text checked further down.
PdfFont type1(FontEncoding e = StandardEncoding{"StandardEncoding"}) {
  return make_font("Type1", "Test", std::move(e));
}

// The font is held as a builder, not as a value, so each case is built when the loop reaches it
// and starts with an untouched memo.
struct ChainCase {
  const char* name;
  std::function<PdfFont()> font;
  std::uint32_t code;
  std::string want;
};

TEST(CharToUnicode, ChainSteps) {
  const ChainCase cases[] = {
      // Priority 1: what ToUnicode text counts as an answer.
      {"tounicode fffd in a simple font",
       [] {
         // The encoding alone would give "A"; getting U+FFFD back shows that a simple font accepts
         // it as a real ToUnicode answer and stops there.
         auto f = type1();
         set_tounicode(f, {{"41", "FFFD"}});
         return f;
       },
       0x41, kFFFD},
      {"tounicode fffd in an identity font is a miss",
       [] {
         // With an identity encoding the same U+FFFD is passed over. The cmap maps glyph 0x41 to
         // "Z" and not to "A", so the result can't be mistaken for the code read as its own
         // character.
         auto f = type0_font(IdentityEncoding{});
         set_tounicode(f, {{"0041", "FFFD"}}, 2);
         set_truetype_cmap(f, {{0x41, 'Z'}});
         return f;
       },
       0x41, "Z"},
      {"control only",
       [] {
         // U+0007 alone is not text. The answer is U+FFFD and not the encoding's "A", so the chain
         // ends here instead of trying the next source.
         auto f = type1();
         set_tounicode(f, {{"41", "0007"}});
         return f;
       },
       0x41, kFFFD},
      {"tab is text",
       [] {
         // Tab is also a control character, but it is exempt from the rule of the case before.
         auto f = type1();
         set_tounicode(f, {{"41", "0009"}});
         return f;
       },
       0x41, "\t"},
      {"control after a letter",
       [] {
         // One character that is not a control is enough to keep the whole text, the trailing
         // U+0007 included.
         auto f = type1();
         set_tounicode(f, {{"41", "00410007"}});
         return f;
       },
       0x41, "A\x07"},
      {"ucs2 miss ends the chain",
       [] {
         // The map knows 0x41 but not 0x20. Read as UCS-2 the code would be a space, so U+FFFD
         // shows that the encoding name is not consulted after a miss.
         auto f = type0_font(StandardEncoding{"UniGB-UCS2-H"}, "Identity");
         set_tounicode(f, {{"0041", "0042"}}, 2);
         return f;
       },
       0x20, kFFFD},
      {"identity miss of 0x20 with identity ordering",
       [] {
         // The same kind of miss as above, but with an identity encoding 0x20 still yields a
         // space. The next case uses 0x43 to show that this exception does not extend to other
         // codes.
         auto f = type0_font(IdentityEncoding{}, "Identity");
         set_tounicode(f, {{"0041", "0042"}}, 2);
         return f;
       },
       0x20, " "},
      {"identity miss of another code",
       [] {
         auto f = type0_font(IdentityEncoding{}, "Identity");
         set_tounicode(f, {{"0041", "0042"}}, 2);
         return f;
       },
       0x43, kFFFD},
      // Interception A.
      {"arrow where the glyph is minus",
       [] {
         // The map claims U+2192, an arrow, while the font's Differences name the glyph "minus".
         // The glyph name wins and the result is U+2212.
         auto f = type1();
         f.differences[0x41] = "minus";
         set_tounicode(f, {{"41", "2192"}});
         return f;
       },
       0x41, "\xE2\x88\x92"},
      {"arrow where the glyph is an arrow",
       [] {
         // Here the glyph name agrees with the map, so the arrow stays. Together with the case
         // before, this shows that it is the disagreement that counts and not the arrow itself.
         auto f = type1();
         f.differences[0x41] = "arrowright";
         set_tounicode(f, {{"41", "2192"}});
         return f;
       },
       0x41, "\xE2\x86\x92"},
      {"letter is never intercepted",
       [] {
         // Map and glyph name disagree here too, but a letter is not a suspicious answer, so the
         // name "comma" is not consulted.
         auto f = type1();
         f.differences[0x41] = "comma";
         set_tounicode(f, {{"41", "0041"}});
         return f;
       },
       0x41, "A"},
      {"alphabetic symbol range is never intercepted",
       [] {
         auto f = type1();
         f.differences[0x41] = "comma";
         set_tounicode(f, {{"41", "00AA"}});
         return f;
       },
       0x41, "\xC2\xAA"},
      {"ascii punctuation is never intercepted",
       [] {
         auto f = type1();
         f.differences[0x41] = "period";
         set_tounicode(f, {{"41", "002C"}});
         return f;
       },
       0x41, ","},
      // Priority 2.
      {"identity without anything: printable cid", [] { return type0_font(IdentityEncoding{}); },
       0x4E00, "\xE4\xB8\x80"},
      {"identity without anything: control cid", [] { return type0_font(IdentityEncoding{}); },
       0x0007, kFFFD},
      {"shift-jis two bytes", [] { return type0_font(StandardEncoding{"90ms-RKSJ-H"}); }, 0x82A0,
       "\xE3\x81\x82"},
      {"shift-jis one byte", [] { return type0_font(StandardEncoding{"90ms-RKSJ-H"}); }, 0x41, "A"},
      {"H as EUC-JP", [] { return type0_font(StandardEncoding{"H"}); }, 0x2422, "\xE3\x81\x82"},
      {"H below 0x7F", [] { return type0_font(StandardEncoding{"H"}); }, 0x41, "A"},
      {"GBK", [] { return type0_font(StandardEncoding{"GBK-EUC-H"}, "GB1"); }, 0xB0A1,
       "\xE5\x95\x8A"},
      {"Big5", [] { return type0_font(StandardEncoding{"ETen-B5-H"}, "CNS1"); }, 0xA440,
       "\xE4\xB8\x80"},
      {"EUC-KR", [] { return type0_font(StandardEncoding{"KSC-EUC-H"}, "Korea1"); }, 0xB0A1,
       "\xEA\xB0\x80"},
      {"EUC-JP by ordering", [] { return type0_font(StandardEncoding{"EUC-H"}, "Japan1"); }, 0xA4A2,
       "\xE3\x81\x82"},
      // A UTF-8 encoding's code is the text, not a CID of the collection
      // (Japan1 CID 99 would be "|").
      {"utf-8 name: one byte",
       [] { return type0_font(StandardEncoding{"UniJIS-UTF8-H"}, "Japan1"); }, 0x63, "c"},
      {"utf-8 name: three bytes",
       [] { return type0_font(StandardEncoding{"UniJIS-UTF8-H"}, "Japan1"); }, 0xE38182,
       "\xE3\x81\x82"},
      {"utf-8 name: a malformed sequence maps nothing",
       [] { return type0_font(StandardEncoding{"UniJIS-UTF8-H"}, "Japan1"); }, 0xE0E0E0, kNone},
      {"ucs2 name is the code",
       [] { return type0_font(StandardEncoding{"UniJIS-UCS2-H"}, "Japan1"); }, 0x65E5,
       "\xE6\x97\xA5"},
      {"identity ordering through the truetype cmap",
       [] {
         // The encoding is given by name, yet the ordering "Identity" offers no collection to look
         // in. CID 3 is therefore used as glyph 3, which the cmap maps to U+65E5.
         auto f = type0_font(StandardEncoding{"Identity-H"}, "Identity");
         set_truetype_cmap(f, {{0x0003, 0x65E5}});
         return f;
       },
       0x0003, "\xE6\x97\xA5"},
      // Symbolic fonts.
      {"symbol alpha",
       [] { return make_font("Type1", "Symbol", StandardEncoding{"SymbolicBuiltIn"}); }, 0x61,
       "\xCE\xB1"},
      {"symbol digit",
       [] { return make_font("Type1", "Symbol", StandardEncoding{"SymbolicBuiltIn"}); }, 0x35, "5"},
      {"dingbats circled one",
       [] { return make_font("Type1", "ZapfDingbats", StandardEncoding{"SymbolicBuiltIn"}); }, 0xAC,
       "\xE2\x91\xA0"},
      {"symbol miss is not looked up in dingbats",
       [] { return make_font("Type1", "Symbol", StandardEncoding{"StandardEncoding"}); }, 0x80,
       kNone},
      // Priority 3.
      {"custom ligature",
       [] {
         // The encoding yields the single character U+FB01, which is spelled out as the two
         // letters "fi".
         return type1(CustomEncoding{{{0x0C, U'\uFB01'}}});
       },
       0x0C, "fi"},
      {"interception B",
       [] {
         // The counterpart of interception A for text that comes from the encoding: an arrow at a
         // code whose glyph is named "hyphen" gives way to the name.
         auto f = type1(CustomEncoding{{{0x2D, U'\u2192'}}});
         f.differences[0x2D] = "hyphen";
         return f;
       },
       0x2D, "-"},
      {"compound mapping",
       [] {
         // The custom encoding is empty, so "ffi" can come from compound_mappings alone. That
         // table serves codes that stand for several characters.
         auto f = type1(CustomEncoding{});
         f.compound_mappings[0x01] = "ffi";
         return f;
       },
       0x01, "ffi"},
      {"ligature code stands for itself", [] { return type1(CustomEncoding{}); }, 0xFB02, "fl"},
      {"custom miss", [] { return type1(CustomEncoding{}); }, 0x05, kNone},
      {"winansi", [] { return type1(StandardEncoding{"WinAnsiEncoding"}); }, 0x80, "\xE2\x82\xAC"},
      {"simple identity keeps controls", [] { return type1(IdentityEncoding{}); }, 0x07, "\x07"},
      {"simple font through its truetype cmap",
       [] {
         // Two steps are needed in a simple font: code 0x41 leads to glyph 9, and glyph 9 to
         // U+263A. The encoding's "A" loses to the cmap.
         auto f = make_font("TrueType", "Test", StandardEncoding{"StandardEncoding"});
         set_truetype_cmap(f, {{9, 0x263A}}, {{0x41, 9}});
         return f;
       },
       0x41, "\xE2\x98\xBA"},
      {"embedded glyph name",
       [] {
         // The cmap covers glyph 1 but not glyph 5, so the chain goes on to the program's glyph
         // names. Six slots are needed for index 5 to exist.
         auto f = type0_font(IdentityEncoding{});
         set_truetype_cmap(f, {{1, 'x'}});
         std::vector<std::optional<std::string>> names(6);
         names[5] = "Adieresis";
         f.glyph_names_by_gid.set_if_empty(names);
         return f;
       },
       5, "\xC3\x84"},
      {"glyph list through an explicit CIDToGIDMap",
       [] {
         // CID 5 is sent to glyph 0x42 by the explicit map, and "B" is the character with that
         // number, so the text follows the glyph and not the CID.
         auto f = type0_font(IdentityEncoding{}, "Unknown");
         f.cid_to_gid_map = CidToGidMap{false, {0, 0, 0, 0, 0, 0x42}};
         return f;
       },
       5, "B"},
      {"code too large for the truetype cmap",
       [] {
         // Glyph numbers have 16 bits, so 0x1F600 can't be looked up in the cmap, and the result
         // is no text at all, not U+FFFD.
         auto f = type0_font(IdentityEncoding{});
         set_truetype_cmap(f, {{1, 'x'}});
         return f;
       },
       0x1F600, kNone},
  };
  for (const auto& c : cases) {
    const PdfFont f = c.font();
    // A font is asked for one code once, so the memo can't supply an answer left over from another
    // case.
    EXPECT_EQ(show(char_to_unicode(f, c.code)), c.want) << c.name;
  }
}

// Uses the uncached read throughout, because a memo hit would skip the chain and with it the
// traces being counted.
TEST(CharToUnicode, TracesOnlyWhenEnabled) {
  auto f = type0_font(IdentityEncoding{});
  set_truetype_cmap(f, {{1, 'x'}});
  {
    // Not damage: traces are written only when their level is on.
    CaptureSink quiet(LogLevel::kDebug);
    // The sink listens at debug level while the message is a trace, so the same call that writes
    // one line below must write none here.
    char_to_unicode_uncached(f, 0x1F600);
    EXPECT_EQ(quiet.count("too large"), 0);
  }
  // Not damage: the chain's traces of codes no source maps, for a developer.
  CaptureSink sink;
  char_to_unicode_uncached(f, 0x1F600);
  EXPECT_EQ(sink.count("CID 0x1F600 in font 'TestCID' is too large (> 0xFFFF) for CIDToGIDMap - "
                       "skipping TrueType "
                       "cmap"),
            1);
  // The map has one entry, for 0x41. Asking for 0x43 misses, and the trace pads the code to four
  // hex digits and gives the number of entries.
  auto g = type1();
  set_tounicode(g, {{"41", "0042"}});
  char_to_unicode_uncached(g, 0x43);
  EXPECT_EQ(
      sink.count(
          "ToUnicode CMap MISS: font='Test' subtype='Type1' code=0x0043 (cmap has 1 entries)"),
      1);
}

// Folding happens between the chain and the memo: the uncached read of 0x41 still returns the
// radical U+2F00, the normal read returns U+4E00. U+2E9A has no fold and passes unchanged, and in
// the third text U+2E81 becomes U+5382 while "A" and "B" stay as they are.
TEST(CharToUnicode, MemoStoresFoldedRadicals) {
  auto f = type1();
  set_tounicode(f, {{"41", "2F00"}, {"42", "2E9A"}, {"43", "00412E8100422F00"}});
  EXPECT_EQ(show(char_to_unicode_uncached(f, 0x41)), "\xE2\xBC\x80");
  EXPECT_EQ(show(char_to_unicode(f, 0x41)), "\xE4\xB8\x80");
  EXPECT_EQ(show(char_to_unicode(f, 0x42)), "\xE2\xBA\x9A");
  EXPECT_EQ(show(char_to_unicode(f, 0x43)),
            "A\xE5\x8E\x82"
            "B\xE4\xB8\x80");
  // The memo answers without the chain: another record sharing it agrees.
  PdfFont copy = f;
  // Without its map the copy would read 0x41 through StandardEncoding as "A". Still getting the
  // ideograph proves that the shared memo answered.
  copy.to_unicode.reset();
  EXPECT_EQ(show(char_to_unicode(copy, 0x41)), "\xE4\xB8\x80");
  EXPECT_EQ(show(char_to_unicode(copy, 0x05)), kNone);
  // A code without text is remembered too, under a value of its own, so it differs from the 0 of a
  // code that was not read yet.
  EXPECT_EQ(copy.decode_memo->fast_entry(0x05), DecodeMemo::kNoText);
  // A single character fits in the fast entry itself, as a flag combined with the code point. The
  // value kept is the folded one.
  EXPECT_EQ(copy.decode_memo->fast_entry(0x41), DecodeMemo::kOneChar | 0x4E00);
  // Texts of several characters stay in the locked shards.
  EXPECT_EQ(copy.decode_memo->fast_entry(0x43), DecodeMemo::kInShard);
  EXPECT_EQ(copy.decode_memo->shard_for(0x43).map.count(0x43), 1u);
}

// The unstored read must give the same folded text as the normal one while leaving no mark in the
// memo, neither in the fast entries nor in a shard.
TEST(CharToUnicode, UnstoredReadsTheMemoAndAddsNothing) {
  auto f = type1();
  set_tounicode(f, {{"41", "2F00"}, {"43", "00412E8100422F00"}});
  EXPECT_EQ(show(char_to_unicode_unstored(f, 0x41)), "\xE4\xB8\x80");
  EXPECT_EQ(show(char_to_unicode_unstored(f, 0x05)), kNone);
  EXPECT_EQ(show(char_to_unicode_unstored(f, 0x43)),
            "A\xE5\x8E\x82"
            "B\xE4\xB8\x80");
  EXPECT_EQ(f.decode_memo->fast_entry(0x41), 0u);
  EXPECT_EQ(f.decode_memo->fast_entry(0x05), 0u);
  EXPECT_EQ(f.decode_memo->fast_entry(0x43), 0u);
  EXPECT_EQ(f.decode_memo->shard_for(0x43).map.count(0x43), 0u);
  // What the memo holds still answers, for a record sharing it too, and so
  // does the byte table built from these reads.
  EXPECT_EQ(show(char_to_unicode(f, 0x41)), "\xE4\xB8\x80");
  // At this point the memo holds 0x41 and not 0x43. The copy has lost its map, so 0x41 still gives
  // the folded ideograph from the memo, while 0x43 falls to StandardEncoding and gives "C".
  PdfFont copy = f;
  copy.to_unicode.reset();
  EXPECT_EQ(show(char_to_unicode_unstored(copy, 0x41)), "\xE4\xB8\x80");
  EXPECT_EQ(show(byte_text_table(copy)[0x41]), "\xE4\xB8\x80");
  EXPECT_EQ(show(byte_text_table(copy)[0x43]), "C");
  // Building the byte table goes through the unstored read, so it must not have filled the entry
  // for 0x43.
  EXPECT_EQ(copy.decode_memo->fast_entry(0x43), 0u);
}

TEST(CharToUnicode, PoisonedMemoShardIsSkipped) {
  auto f = type1(StandardEncoding{"WinAnsiEncoding"});
  auto& shard = f.decode_memo->shard_for(0x41);
  try {
    // Leaving the guard's scope through an exception is what marks the mutex poisoned. A normal
    // exit would leave the shard usable and the rest of the test without meaning.
    PoisonGuard g(shard.mu);
    throw 1;
  } catch (int) {
  }
  ASSERT_TRUE(shard.mu.poisoned());
  // The text is still right because the chain computes it. Nothing is written afterwards, neither
  // to the shard nor to the fast entry.
  EXPECT_EQ(show(char_to_unicode(f, 0x41)), "A");
  EXPECT_EQ(shard.map.count(0x41), 0u);
  EXPECT_EQ(f.decode_memo->fast_entry(0x41), 0u);
}

TEST(RadicalFolds, TableCountsAndRows) {
  std::size_t kangxi = 0, supplement = 0, astral = 0;
  // The range spans two blocks: the radicals supplement up to U+2EFF and the Kangxi radicals from
  // U+2F00, which is where the counters split.
  for (std::uint32_t cp = 0x2E80; cp <= 0x2FDF; ++cp) {
    if (auto to = radical_fold(cp)) {
      (cp >= 0x2F00 ? kangxi : supplement)++;
      // Some folds lead outside the 16-bit range, such as U+2E87 to U+20628, so code that stores a
      // target in 16 bits would break them.
      if (*to > 0xFFFF) ++astral;
    }
  }
  EXPECT_EQ(kangxi, kKangxiRadicalFolds);
  EXPECT_EQ(supplement, kRadicalSupplementFolds);
  EXPECT_EQ(astral, 14u);
  const std::pair<std::uint32_t, std::uint32_t> rows[] = {{0x2F00, 0x4E00}, {0x2FD5, 0x9FA0},
                                                          {0x2E81, 0x5382}, {0x2E87, 0x20628},
                                                          {0x2E9F, 0x6BCD}, {0x2EF3, 0x9F9F}};
  for (const auto& [from, to] : rows)
    EXPECT_EQ(radical_fold(from).value_or(0), to) << std::hex << from;
  // These must have no fold: two codes of the supplement block, the one just after the last Kangxi
  // radical, and an ideograph that is already in its final form.
  for (std::uint32_t cp : {0x2E80u, 0x2E9Au, 0x2FD6u, 0x4E00u})
    EXPECT_FALSE(radical_fold(cp)) << std::hex << cp;
  // A three-byte radical grows to a four-byte character here, so the folded text can be longer
  // than the input, and the "x" behind it must survive.
  EXPECT_EQ(fold_cjk_radicals("\xE2\xBA\x87x"), "\xF0\xA0\x98\xA8x");
}

// The answer is true for exactly one character that is a symbol. Two arrows, an empty text, ASCII
// and the letter-like U+00AA are all false, and the pair U+2BFF and U+2C00 fixes the upper end of
// the range.
TEST(NonsensibleSymbol, Cases) {
  const std::pair<const char*, bool> cases[] = {{"\xE2\x86\x92", true},
                                                {"\xC2\xA9", true},
                                                {"\xC2\xBF", true},
                                                {"\xC2\xAA", false},
                                                {"A", false},
                                                {",", false},
                                                {"5", false},
                                                {"", false},
                                                {"\xE2\x86\x92\xE2\x86\x92", false},
                                                {"\xE2\xAF\xBF", true},
                                                {"\xE2\xB0\x80", false}};
  for (const auto& [text, want] : cases) EXPECT_EQ(is_nonsensible_symbol(text), want) << text;
}

// The cases show an order of preference: a Type1 font is 2 by itself, 4 once it has a TrueType
// cmap and 1 with a ToUnicode map, while 5 is what remains when no source helps.
TEST(UnicodeMappingKind, Values) {
  struct Case {
    const char* name;
    std::function<PdfFont()> font;
    int want;
  } cases[] = {
      {"tounicode",
       [] {
         auto f = type1();
         set_tounicode(f, {{"41", "0041"}});
         return f;
       },
       1},
      {"predefined collection",
       [] { return type0_font(StandardEncoding{"UniJIS-UCS2-H"}, "Japan1"); }, 3},
      {"identity ordering", [] { return type0_font(IdentityEncoding{}, "Identity"); }, 5},
      {"truetype cmap",
       [] {
         auto f = type1();
         set_truetype_cmap(f, {{1, 'a'}});
         return f;
       },
       4},
      {"type3 unresolved names",
       [] {
         auto f = make_font("Type3", "T3", CustomEncoding{});
         f.differences = {{1, "g1"}, {2, "g2"}};
         return f;
       },
       5},
      {"type3 with a resolving name",
       [] {
         // One name that resolves, "A", is enough to lift the whole font from 5 to 2, even though
         // "g1" says nothing.
         auto f = make_font("Type3", "T3", CustomEncoding{});
         f.differences = {{1, "g1"}, {2, "A"}};
         return f;
       },
       2},
      {"type3 names restating printable codes",
       [] {
         // 0xC0 is 192, so "a192" merely repeats its code, and that counts because 0xC0 is
         // printable. The entry for code 1 could not achieve this.
         auto f = make_font("Type3", "T3", CustomEncoding{});
         f.differences = {{1, "g1"}, {0xC0, "a192"}};
         return f;
       },
       2},
      {"type3 numbers that are not the codes",
       [] {
         // 0x42 is 66, so "g65" does not repeat its code. "a128" does equal 0x80, but that
         // position is a control code in Latin-1, and the font stays at 5.
         auto f = make_font("Type3", "T3", CustomEncoding{});
         f.differences = {{0x42, "g65"}, {0x80, "a128"}};
         return f;
       },
       5},
      {"simple font", [] { return type1(); }, 2},
      {"bare type0", [] { return type0_font(IdentityEncoding{}); }, 5},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_mapping_kind(c.font()), c.want) << c.name;
}

TEST(TrueTypeCmapSlot, UnreadableProgramWarnsOnceAndIsAbsent) {
  // The warning counts the reads of the program; a program that is no font
  // reaches the damage list through the font caches
  // (FontResources.UnreadableTrueTypeProgramIsLost).
  CaptureSink sink(LogLevel::kWarn);
  PdfFont f = make_font("TrueType", "Broken", StandardEncoding{"WinAnsiEncoding"});
  f.program_is_truetype = true;
  f.embedded_program =
      std::make_shared<EmbeddedFontProgram>(EmbeddedFontProgram{"not a font at all"});
  // Asked twice, the slot returns null both times but warns once, so the failed read must be
  // remembered and not repeated.
  EXPECT_EQ(font_truetype_cmap(f), nullptr);
  EXPECT_EQ(font_truetype_cmap(f), nullptr);
  ASSERT_EQ(sink.count("using fallback font encoding"), 1);
  const auto* e = sink.find("using fallback font encoding");
  EXPECT_EQ(e->field("operation"), "extract_truetype_cmap");
  EXPECT_EQ(e->field("error_code"), "invalid_font_data");
  // Not marked TrueType: the program is not read at all.
  PdfFont g = f;
  g.program_is_truetype = false;
  // The copy brings along the slot that already holds the failure. It is emptied so that the
  // missing second warning is due to the flag and not to the remembered result.
  g.truetype_cmap = {};
  EXPECT_EQ(font_truetype_cmap(g), nullptr);
  EXPECT_EQ(sink.count("using fallback font encoding"), 1);
}

// A decoder gives the whole text or nothing. A lone lead byte fails, and {0x00, 0x80} fails as a
// whole although its first byte is fine. Empty input counts as no text, not as an empty string.
TEST(LegacyCharsets, StopAtTheFirstError) {
  auto dec = [](LegacyCharset c, std::vector<std::uint8_t> b) { return show(decode_legacy(c, b)); };
  EXPECT_EQ(dec(LegacyCharset::kShiftJis, {0x82, 0xA0}), "\xE3\x81\x82");
  EXPECT_EQ(dec(LegacyCharset::kShiftJis, {0x82}), kNone);
  EXPECT_EQ(dec(LegacyCharset::kEucJp, {0xA4, 0xA2}), "\xE3\x81\x82");
  EXPECT_EQ(dec(LegacyCharset::kEucKr, {0xFF, 0xFF}), kNone);
  EXPECT_EQ(dec(LegacyCharset::kEucKr, {0x00, 0x80}), kNone);
  EXPECT_EQ(dec(LegacyCharset::kEucKr, {0xB0, 0xA1}), "\xEA\xB0\x80");
  EXPECT_EQ(dec(LegacyCharset::kBig5, {0xA4, 0x40}), "\xE4\xB8\x80");
  EXPECT_EQ(dec(LegacyCharset::kGbk, {}), kNone);
}

}  // namespace
}  // namespace vostrel::pdf

namespace vostrel::pdf {
namespace {

// Reads 64 codes more than all shards may hold together. The codes are consecutive, and the exact
// total expected below means that they fill every shard to its cap.
TEST(CharToUnicode, MemoStopsGrowingAtItsCap) {
  auto f = testing::type0_font(StandardEncoding{"UniJIS-UTF8-H"});
  testing::set_tounicode(f, {{"F0908080", "0041"}}, 2);
  const std::uint32_t first = 0xF0908080;
  const std::uint32_t count = DecodeMemo::kShards * DecodeMemo::kMaxShardEntries + 64;
  for (std::uint32_t i = 0; i < count; ++i) char_to_unicode(f, first + i);
  std::size_t stored = 0;
  for (const auto& s : f.decode_memo->shards) stored += s.map.size();
  EXPECT_EQ(stored, DecodeMemo::kShards * DecodeMemo::kMaxShardEntries);
  // Past the cap results are still right, only not kept.
  EXPECT_EQ(char_to_unicode(f, first).value_or("<none>"), "A");
  // The last code came after the cap and is not in the map, so it is worked out again on each
  // read. The miss gives U+FFFD, as it would for a stored code.
  EXPECT_EQ(char_to_unicode(f, first + count - 1).value_or("<none>"), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vostrel::pdf
