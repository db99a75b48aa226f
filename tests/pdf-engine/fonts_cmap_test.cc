// ToUnicode CMap parsing, lookup, compaction and the process cache.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <thread>

#include "capture_sink.h"
#include "pdf_engine/cmap.h"
#include "pdf_engine/font.h"
#include "pdf_engine/siphash.h"

namespace vostrel::pdf {
namespace {

using testing::CaptureSink;

// Puts a body between begincmap and endcmap. The parser refuses a non-empty text with none of its
// section keywords, so a body such as "/WMode 1 def" would not parse without this frame.
std::string wrap(const std::string& body) { return "begincmap\n" + body + "\nendcmap\n"; }

// Parses text that must be accepted. A failure is recorded without ending the test, and the empty
// CMap returned then makes the lookups that follow miss instead of reading a value that is not
// there.
CMap parse_ok(const std::string& text) {
  auto r = parse_cmap_stream(text);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  return r.ok() ? std::move(r).value() : CMap();
}

std::string lookup(const CMap& m, std::uint32_t code) { return m.lookup(code).value_or("<none>"); }

TEST(SipHash13, MatchesReferenceDigestsWithZeroKeys) {
  // Digests of the reference SipHash-1-3 with k0 = k1 = 0 (the algorithm
  // Python's bytes hash runs with PYTHONHASHSEED=0).
  EXPECT_EQ(siphash13("a"), 4644417185603328019ULL);
  // Eight bytes fill exactly one SipHash input word, while the 26 letters below fill three words
  // and leave two bytes over, so both the full-word and the tail paths are checked.
  EXPECT_EQ(siphash13("abcdefgh"), 4574395652268504554ULL);
  EXPECT_EQ(siphash13("abcdefghijklmnopqrstuvwxyz"), 3619993805786647007ULL);
  // The same 26 letters arrive as 11 and then 15 bytes. Neither write ends on an 8-byte word, so
  // the hasher has to carry 3 bytes from the first into the second to reach the one-shot digest.
  SipHasher13 split;
  split.write("abcdefghijk");
  split.write("lmnopqrstuvwxyz");
  EXPECT_EQ(split.finish(), 3619993805786647007ULL);
}

// Rebuilds the key by hand: the byte count goes in first as a 64-bit value, then the bytes.
// Changing the order or the width of the length changes every key.
TEST(CMapKey, IsLengthThenBytes) {
  SipHasher13 h;
  h.write_u64(3);
  h.write("abc");
  EXPECT_EQ(CMapKey::of("abc").value, h.finish());
  EXPECT_NE(CMapKey::of("abc"), CMapKey::of("abd"));
  EXPECT_EQ(debug_cmap_key(CMapKey{42}), "CMapKey(42)");
}

// An empty stream is a valid CMap with no entries and the default width of one byte. Text that has
// bytes but no section keyword is a font error instead, and its message gives the length, 11 for
// "hello world".
TEST(CMapParser, EmptyAndInvalidStreams) {
  auto empty = parse_cmap_stream("");
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->has_entries());
  EXPECT_EQ(empty->code_width, 1);
  EXPECT_EQ(empty->entry_count(), 0u);
  auto bad = parse_cmap_stream("hello world");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), PdfErrorKind::kFontError);
  EXPECT_EQ(bad.error().text(),
            "ToUnicode CMap stream (11 byte(s)) has none of "
            "begincmap/beginbfchar/beginbfrange/begincodespacerange/beginnotdefrange; not a valid CMap");
}

// Only 1 turns the mode on here. A value of 2 reads as 0 and sets odd_wmode, a number too big for
// 32 bits reads as 0 without that flag, and a definition behind a % is a comment and has no
// effect.
TEST(CMapParser, WritingMode) {
  struct Case {
    const char* text;
    int wmode;
    bool odd;
  } cases[] = {
      {"/WMode 1 def", 1, false},
      {"% /WMode 1 def", 0, false},
      {"/WMode 2 def", 0, true},
      {"/WMode 99999999999 def", 0, false},
      {"/WMode\t0   def", 0, false},
  };
  for (const auto& c : cases) {
    CMap m = parse_ok(wrap(c.text));
    EXPECT_EQ(m.wmode, c.wmode) << c.text;
    // The whole defects record is compared, so a case also fails when some other defect is raised
    // beside the expected one.
    EXPECT_EQ(m.defects, (CMapDefects{.odd_wmode = c.odd})) << c.text;
  }
}

// The widest range decides: <00> <80> followed by <8140> <FEFE> on one line gives 2. Three-byte
// ranges are held to 2, and the spaces inside <0 0 0> do not push the width past 1.
TEST(CMapParser, CodeWidthFromCodespace) {
  struct Case {
    const char* line;
    int width;
  } cases[] = {{"<00> <FF>", 1}, {"<0000> <FFFF>", 2}, {"<000000> <FFFFFF>", 2}, {"<00> <80> <8140> <FEFE>", 2},
               {"<0 0 0> <FF>", 1}};
  for (const auto& c : cases) {
    CMap m = parse_ok(fmt::format("1 begincodespacerange\n{}\nendcodespacerange\n", c.line));
    EXPECT_EQ(m.code_width, c.width) << c.line;
  }
}

TEST(CMapParser, BfcharLines) {
  // The body mixes the accepted forms: two pairs on one line, a character name in place of hex
  // digits, several characters for one code, blanks between hex digits, and empty destinations
  // with and without a blank.
  CMap m = parse_ok(wrap("beginbfchar\n<01> <0041> <02> <0042>\n<03> <D800>\n<04> <space>\n"
                         "<05> <004100420043>\n% comment\n\n<06> <00 4 4>\n<07> <> <08> < >\nendbfchar"));
  EXPECT_EQ(lookup(m, 1), "A");
  EXPECT_EQ(lookup(m, 2), "B");
  // D800 is half of a surrogate pair and no character by itself, so code 3 stays unmapped and its
  // line is the one counted as skipped below.
  EXPECT_EQ(lookup(m, 3), "<none>");
  EXPECT_EQ(lookup(m, 4), " ");
  EXPECT_EQ(lookup(m, 5), "ABC");
  EXPECT_EQ(lookup(m, 6), "D");
  // An empty destination: the code stands for no text, which is not a miss.
  EXPECT_EQ(lookup(m, 7), "");
  EXPECT_EQ(lookup(m, 8), "");
  // Six counted lines (comment and blank line are not), one failed.
  EXPECT_EQ(m.defects, (CMapDefects{.skipped_lines = 1}));
}

// Up to six digits can be one code value, so 1F600 is read whole, while D83DDE00 is joined as a
// UTF-16 pair to the same U+1F600. A lone surrogate and a value above U+10FFFF give no text.
TEST(CMapParser, HexDestinations) {
  struct Case {
    const char* hex;
    const char* text;
  } cases[] = {{"0041", "A"},
               {"1F600", "\xF0\x9F\x98\x80"},
               {"D83DDE00", "\xF0\x9F\x98\x80"},
               {"00660069", "fi"},
               {"D800", nullptr},
               {"110000", nullptr}};
  for (const auto& c : cases) {
    auto t = decode_hex_destination(c.hex);
    // A null text in the table marks a destination that has to be refused.
    if (!c.text) {
      EXPECT_FALSE(t.has_value()) << c.hex;
      continue;
    }
    ASSERT_TRUE(t.has_value()) << c.hex;
    EXPECT_EQ(*t, c.text) << c.hex;
  }
  // Three UTF-16 units, 0000 0041 0042, keep their leading NUL. The expected string needs its
  // explicit length of 3, since a plain literal would end at that NUL.
  EXPECT_EQ(decode_hex_destination("000000410042").value(), std::string("\0AB", 3));
  // An unpaired surrogate at the end is dropped while the unit before it is kept, unlike D800
  // alone, which leaves nothing and fails.
  EXPECT_EQ(decode_hex_destination("0000D835").value(), std::string(1, '\0'));
  // A leading plus is accepted, but needs a digit after it. Overflow depends on the value and not
  // on the digit count: sixteen digits with eight leading zeros fit, while 100000000 is one past
  // the 32-bit limit.
  EXPECT_EQ(parse_hex_u32("+1F"), 0x1Fu);
  EXPECT_EQ(parse_hex_u32("00000000FFFFFFFF"), 0xFFFFFFFFu);
  EXPECT_FALSE(parse_hex_u32("100000000").has_value());
  EXPECT_FALSE(parse_hex_u32("+").has_value());
  EXPECT_FALSE(parse_hex_u32("").has_value());
  EXPECT_EQ(special_destination_name(" <Carriage Return> ").value(), "\r");
  EXPECT_FALSE(special_destination_name("spaces").has_value());
}

// Destinations count up as code points: <01> <03> <00FE> takes code 3 to U+0100, past the low
// byte. A reversed range maps only its first code. In an array an unreadable element is passed
// over and the next one moves up, so 0x11 gets "C" after <zz>.
TEST(CMapParser, BfrangeLines) {
  struct Case {
    const char* line;
    std::vector<std::pair<std::uint32_t, std::string>> expect;
    std::size_t count;
  } cases[] = {
      {"<20> <22> <0041>", {{0x20, "A"}, {0x22, "C"}}, 3},
      {"<01> <03> <00FE>", {{1, "\xC3\xBE"}, {3, "\xC4\x80"}}, 3},
      {"<00FE> <0101> <0041>", {{0xFE, "A"}, {0x101, "D"}}, 4},
      {"<22> <20> <0041>", {{0x22, "A"}, {0x21, "<none>"}}, 1},
      {"<00> <01> <D835DC00>", {{0, "\xF0\x9D\x90\x80"}, {1, "\xF0\x9D\x90\x81"}}, 2},
      {"<00> <01> <00660066>", {{0, "<none>"}}, 0},
      {"<10> <12> [<0041> <0042>]", {{0x10, "A"}, {0x11, "B"}, {0x12, "<none>"}}, 2},
      {"<10> <12> [<0041> <zz> <0043>]", {{0x10, "A"}, {0x11, "C"}}, 2},
      // An array over several lines is one range; its continuation lines
      // are no ranges of their own.
      {"<80> <83> [ <20AC> <2022>\n<201A>\n<0192> ]\n<41> <41> <0042>",
       {{0x80, "\xE2\x82\xAC"}, {0x82, "\xE2\x80\x9A"}, {0x83, "\xC6\x92"}, {0x41, "B"}, {0x20AC, "<none>"}},
       5},
      {"<10> <11> [ <0041>\n<0042>", {{0x10, "<none>"}}, 0},  // never closed
  };
  for (const auto& c : cases) {
    CMap m = parse_ok(wrap(fmt::format("beginbfrange\n{}\nendbfrange", c.line)));
    for (const auto& [code, text] : c.expect) EXPECT_EQ(lookup(m, code), text) << c.line << " code " << code;
    // The size catches mappings made beyond the codes that were looked up. These ranges are all
    // far too short to be compacted, so every mapped code is still in mappings.
    EXPECT_EQ(m.mappings.size(), c.count) << c.line;
  }
  const CMap short_array = parse_ok(wrap("beginbfrange\n<10> <12> [<0041> <0042>]\nendbfrange"));
  EXPECT_EQ(lookup(short_array, 0x11), "B");
  EXPECT_EQ(lookup(short_array, 0x12), "<none>");
  // Two destinations for three codes map the first two and set short_arrays. The line itself is
  // not counted as skipped.
  EXPECT_EQ(short_array.defects, (CMapDefects{.short_arrays = 1}));
  // A two-character destination maps nothing but is not a failed line.
  EXPECT_EQ(parse_ok(wrap("beginbfrange\n<01> <02> <00410042>\nendbfrange")).defects, CMapDefects{});
  // The array takes its continuation line with it, so <0042> ] is not counted as a bad range. Only
  // the <zz> line is skipped.
  const CMap joined = parse_ok(wrap("beginbfrange\n<01> <02> [ <0041>\n<0042> ]\n<zz> <0041>\nendbfrange"));
  EXPECT_EQ(lookup(joined, 2), "B");
  EXPECT_EQ(joined.defects, (CMapDefects{.skipped_lines = 1}));
  // An array that never closes counts as one skipped line although it covers two, and none of its
  // destinations are used.
  EXPECT_EQ(parse_ok(wrap("beginbfrange\n<10> <11> [ <0041>\n<0042>\nendbfrange")).defects,
            (CMapDefects{.skipped_lines = 1}));
}

// A single range is cut after 10,001 codes, so 0x2710 (10,000) is the last one mapped and 0x2711
// misses. The cut limits what one short line can make the parser store.
TEST(CMapParser, FullPlaneRangeMapsOnlyItsFirst10001Codes) {
  CMap m = parse_ok(wrap("beginbfrange\n<0000> <FFFF> <0000>\nendbfrange"));
  EXPECT_EQ(lookup(m, 0x2710), "\xE2\x9C\x90");
  EXPECT_EQ(lookup(m, 0x2711), "<none>");
  // Compacted: one run 0x0000-0x2710 minus nothing.
  ASSERT_EQ(m.ranges.size(), 1u);
  // A range holds its first code, its last code and the Unicode value of the first. Lookup adds
  // the distance from the start, here 0x2710 + 0.
  EXPECT_EQ(m.ranges[0], (CMapRange{0, 0x2710, 0}));
}

// A section that meets another begin keyword or the end of the text before its own end keyword is
// dropped whole, with one cut_blocks count. Complete sections around it are still read, so code 3
// gets "C" from the bfrange.
TEST(CMapParser, TruncatedBlocksAndSections) {
  CMap m = parse_ok(wrap("beginbfchar\n<01> <0041>\nbeginbfrange\n<02> <03> <0042>\nendbfrange"));
  EXPECT_EQ(lookup(m, 1), "<none>");
  EXPECT_EQ(lookup(m, 3), "C");
  EXPECT_EQ(m.defects, (CMapDefects{.cut_blocks = 1}));
  EXPECT_TRUE(m.defects.cut());
  const CMap range = parse_ok("beginbfchar\n<01> <0041>\nendbfchar\nbeginbfrange\n<02> <03> <0042>\n");
  EXPECT_EQ(lookup(range, 1), "A");
  EXPECT_EQ(lookup(range, 2), "<none>");
  EXPECT_EQ(range.defects, (CMapDefects{.cut_blocks = 1}));
  const CMap codespace = parse_ok("begincodespacerange\n<0000> <FFFF>\nbeginbfchar\n<0001> <0041>\nendbfchar");
  // The two-byte range sits in the section that was cut, so the width stays at its default of 1.
  EXPECT_EQ(codespace.code_width, 1);
  EXPECT_EQ(lookup(codespace, 1), "A");
  EXPECT_EQ(codespace.defects, (CMapDefects{.cut_blocks = 1}));
  const CMap notdef = parse_ok("beginbfchar\n<01> <0041>\nendbfchar\nbeginnotdefrange\n<00> <1F> <0020>\n");
  EXPECT_EQ(lookup(notdef, 0), "<none>");
  EXPECT_EQ(notdef.defects, (CMapDefects{.cut_blocks = 1}));
}

TEST(CMapParser, NotdefRanges) {
  // Notdef text serves only codes without a mapping of their own: 5 lies inside 00-1F and still
  // gives "A". The second range ends in a plain 1 where a hex string is expected, and is the
  // skipped line.
  CMap m = parse_ok(wrap("beginbfchar\n<05> <0041>\nendbfchar\nbeginnotdefrange\n<00> <1F> <0020>\n<00> <1F> 1\n"
                         "endnotdefrange"));
  EXPECT_EQ(lookup(m, 0), " ");
  EXPECT_EQ(lookup(m, 0x1F), " ");
  EXPECT_EQ(lookup(m, 5), "A");
  EXPECT_EQ(m.defects, (CMapDefects{.skipped_lines = 1}));
}

TEST(CMapParser, CrOnlyLineEnds) {
  // With CR as the only line end, bfchar keeps both pairs, but bfrange yields just the two codes
  // of its first range, so 0x10 stays unmapped.
  CMap chars = parse_ok(wrap("beginbfchar\r<01> <0041>\r<02> <0042>\rendbfchar"));
  EXPECT_EQ(chars.mappings.size(), 2u);
  CMap ranges = parse_ok(wrap("beginbfrange\r<01> <02> <0041>\r<10> <11> <0061>\rendbfrange"));
  EXPECT_EQ(ranges.mappings.size(), 2u);
  EXPECT_EQ(lookup(ranges, 0x10), "<none>");
}

TEST(CMapCompaction, RunsOf256OrMoreBecomeRanges) {
  // 255 codes to U+0041 onward stay.
  CMap short_run;
  // The values run from U+0041 to U+013F, all of them characters, so the optional from
  // code_value_to_string can be dereferenced unchecked.
  for (std::uint32_t i = 0; i < 255; ++i) short_run.insert_mapping(0x100 + i, *code_value_to_string(0x41 + i));
  short_run.compact_ranges();
  EXPECT_TRUE(short_run.ranges.empty());
  EXPECT_EQ(short_run.mappings.size(), 255u);

  CMap full;
  for (std::uint32_t i = 0; i < 256; ++i) full.insert_mapping(0x100 + i, *code_value_to_string(0x41 + i));
  full.insert_mapping(0x5000, "fi");  // two characters never join a run
  full.compact_ranges();
  ASSERT_EQ(full.ranges.size(), 1u);
  EXPECT_EQ(full.ranges[0], (CMapRange{0x100, 0x1FF, 0x41}));
  EXPECT_EQ(full.mappings.size(), 1u);
  EXPECT_EQ(lookup(full, 0x1FF), "\xC5\x80");  // U+0140
  EXPECT_EQ(lookup(full, 0x5000), "fi");

  CMap split;
  // The codes are consecutive, but from 150 on the values jump by 7. That leaves two runs of 150,
  // each below 256, so nothing is compacted although there are 300 codes.
  for (std::uint32_t i = 0; i < 300; ++i) split.insert_mapping(i, *code_value_to_string(0x100 + i + (i >= 150 ? 7 : 0)));
  split.compact_ranges();
  EXPECT_TRUE(split.ranges.empty());
}

TEST(CMapCompaction, A256CodeBfrangeCompactsToOneRange) {
  // No explicit compaction call here: parsing ends with it. 0x0100 to 0x01FF is exactly 256 codes,
  // and the resulting range counts as a single entry.
  CMap m = parse_ok(wrap("beginbfrange\n<0100> <01FF> <0041>\nendbfrange"));
  ASSERT_EQ(m.ranges.size(), 1u);
  EXPECT_TRUE(m.mappings.empty());
  EXPECT_EQ(m.entry_count(), 1u);
}

TEST(CMapLookup, NotdefRangesBorrowTextInOrder) {
  // The third field of a notdef range is a code whose text is borrowed. For 15 the first range
  // points at the unmapped 99, so the search goes on to the second and takes the text of 7.
  CMap m;
  m.insert_mapping(7, "x");
  m.notdef_ranges.push_back({10, 20, 99});  // 99 has no text: passed over
  m.notdef_ranges.push_back({10, 20, 7});
  EXPECT_EQ(lookup(m, 15), "x");
  EXPECT_EQ(lookup(m, 21), "<none>");
  CMap only_missing;
  only_missing.notdef_ranges.push_back({10, 20, 99});
  EXPECT_EQ(lookup(only_missing, 15), "<none>");
}

TEST(CMapCap, DistinctMappingsStopAtTheCapWithOneWarning) {
  // 105 plain ranges of 10,001 codes each would map 1,050,105 codes.
  std::string body = "beginbfrange\n";
  for (std::uint32_t i = 0; i < 105; ++i) {
    // Each range starts one past the end of the one before, 0 to 10000 and then 10001 to 20001, so
    // every code is distinct and the cap is not reached through repeated codes.
    body += fmt::format("<{:08X}> <{:08X}> <0041>\n", i * 10001, i * 10001 + 10000);
  }
  body += "endbfrange\nbeginbfchar\n<FFFFFFF0> <0041>\nendbfchar";
  CMap m = parse_ok(wrap(body));
  // Long runs have been compacted, so the codes inside the ranges have to be added to those left
  // in mappings. Both ends of a range are included, hence the + 1.
  std::size_t codes = m.mappings.size();
  for (const auto& r : m.ranges) codes += r.end - r.start + 1;
  EXPECT_EQ(codes, kMaxCMapMappings);
  EXPECT_EQ(m.defects, (CMapDefects{.capped = true}));
  // The cap was reached in the bfrange section, so a code from the later bfchar section is no
  // longer taken.
  EXPECT_EQ(lookup(m, 0xFFFFFFF0), "<none>");
}

TEST(ToUnicodeSlot, EqualBytesHitTheProcessCache) {
  // The trailing comment makes these bytes, and so their key, differ from those of other tests.
  // The cache is shared by the process, and an entry left in it would turn the expected parse into
  // a hit.
  const std::string bytes = wrap("beginbfchar\n<01> <0041>\nendbfchar\n% unique to this test 1");
  LazyToUnicode a = make_lazy_tounicode(bytes);
  LazyToUnicode b = make_lazy_tounicode(bytes);
  // Not damage: the debug trace is the only sign of which cache answered.
  CaptureSink sink(LogLevel::kDebug);
  auto ca = parse_tounicode_cmap(a);
  auto cb = parse_tounicode_cmap(b);
  ASSERT_NE(ca, nullptr);
  // Pointer equality: each font has its own slot, yet both hold the one CMap object kept in the
  // cache.
  EXPECT_EQ(ca, cb);
  EXPECT_EQ(sink.count("CMap parsed and cached (stream hash " + debug_cmap_key(a.key) + ")"), 1);
  EXPECT_EQ(sink.count("CMap cache hit (global) for stream hash " + debug_cmap_key(a.key)), 1);
  // A second call through the same slot answers from the slot alone.
  EXPECT_EQ(parse_tounicode_cmap(a), ca);
  EXPECT_EQ(sink.count("CMap cache hit"), 1);
}

TEST(ToUnicodeSlot, FailureIsReportedOncePerSlotAndNotCached) {
  LazyToUnicode a = make_lazy_tounicode("not a cmap at all");
  // The warning counts parse attempts; the lost map reaches the damage list
  // through the font that holds it (FontResources.ToUnicodeDefectsReachEachDocument).
  CaptureSink sink(LogLevel::kWarn);
  EXPECT_EQ(parse_tounicode_cmap(a), nullptr);
  // The slot remembers the failure, so the second call returns null without parsing or warning
  // again. A new slot with equal bytes, as b below, finds nothing cached and warns once more.
  EXPECT_EQ(parse_tounicode_cmap(a), nullptr);
  EXPECT_EQ(a.slot->state, ToUnicodeSlot::State::kFailed);
  EXPECT_EQ(sink.count("PDF operation degraded"), 1);
  ASSERT_NE(sink.find("PDF operation degraded"), nullptr);
  EXPECT_EQ(sink.find("PDF operation degraded")->field("operation"), "parse_tounicode_cmap");
  EXPECT_FALSE(cmap_cache_contains(a.key));
  LazyToUnicode b = make_lazy_tounicode("not a cmap at all");
  EXPECT_EQ(parse_tounicode_cmap(b), nullptr);
  EXPECT_EQ(sink.count("PDF operation degraded"), 2);
}

TEST(ToUnicodeSlot, CopiesOfAFontShareTheSlot) {
  PdfFont font;
  font.to_unicode = make_lazy_tounicode(wrap("beginbfchar\n<01> <0042>\nendbfchar\n% copy test"));
  // Copied before anything is parsed, so the result can reach the original only through the slot
  // that both share.
  PdfFont copy = font;
  auto from_copy = parse_tounicode_cmap(*copy.to_unicode);
  ASSERT_NE(from_copy, nullptr);
  EXPECT_EQ(font.to_unicode->slot->state, ToUnicodeSlot::State::kParsed);
  EXPECT_EQ(font.to_unicode->slot->cmap, from_copy);
}

TEST(ToUnicodeSlot, LeastRecentlyUsedKeyIsEvicted) {
  std::vector<LazyToUnicode> fonts;
  for (std::size_t i = 0; i <= kCMapCacheCapacity; ++i) {
    fonts.push_back(make_lazy_tounicode(wrap(fmt::format("beginbfchar\n<01> <0041>\nendbfchar\n% evict {}", i))));
  }
  // Filling the cache to its capacity pushes out whatever earlier tests left, which makes fonts[0]
  // the oldest entry.
  for (std::size_t i = 0; i < kCMapCacheCapacity; ++i) ASSERT_NE(parse_tounicode_cmap(fonts[i]), nullptr);
  // Hit the oldest through a fresh slot: it moves to the back.
  LazyToUnicode again = make_lazy_tounicode(*fonts[0].stream_bytes);
  // Asking through fonts[0] would be answered by its filled slot and leave the cache order alone.
  // The new slot has to go to the cache, so fonts[1] becomes the oldest and is evicted by the next
  // insertion.
  ASSERT_NE(parse_tounicode_cmap(again), nullptr);
  ASSERT_NE(parse_tounicode_cmap(fonts[kCMapCacheCapacity]), nullptr);
  EXPECT_TRUE(cmap_cache_contains(fonts[0].key));
  EXPECT_FALSE(cmap_cache_contains(fonts[1].key));
  // The font that held it keeps its CMap.
  EXPECT_NE(parse_tounicode_cmap(fonts[1]), nullptr);
}

TEST(ToUnicodeSlot, ThreadsAskingTogetherParseOnce) {
  LazyToUnicode font = make_lazy_tounicode(wrap("beginbfchar\n<01> <0043>\nendbfchar\n% threads"));
  // Not damage: the debug trace counts the parses.
  CaptureSink sink(LogLevel::kDebug);
  std::vector<std::shared_ptr<const CMap>> got(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own element of a vector that is already sized, so the results need
  // no lock. All threads share one font and so one slot.
  for (std::size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = parse_tounicode_cmap(font); });
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  EXPECT_EQ(sink.count("CMap parsed and cached"), 1);
  // The waiting threads are served by the slot and not by the process cache, so no hit is traced.
  EXPECT_EQ(sink.count("CMap cache hit"), 0);
}

TEST(OnceSlot, ComputesOnceAcrossThreadsAndCopiesOnlyAComputedValue) {
  OnceSlot<int> slot;
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  // A second run of the initializer would return 14, so 7 in every thread shows that all of them
  // got the value of the first run.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { EXPECT_EQ(slot.get_or_init([&] { return ++calls * 7; }), 7); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls.load(), 1);
  OnceSlot<int> copy = slot;
  ASSERT_NE(copy.peek(), nullptr);
  EXPECT_EQ(*copy.peek(), 7);
  OnceSlot<int> empty;
  OnceSlot<int> empty_copy = empty;
  EXPECT_EQ(empty_copy.peek(), nullptr);
  empty_copy.set_if_empty(3);
  // The slot already holds 3, so this call changes nothing.
  empty_copy.set_if_empty(4);
  EXPECT_EQ(*empty_copy.peek(), 3);
}

}  // namespace
}  // namespace vostrel::pdf
