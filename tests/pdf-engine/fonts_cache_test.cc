// Page font resources, the font caches, fingerprints and TrueType cmap
// sharing.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "capture_sink.h"
#include "font_bytes.h"
#include "font_docs.h"
#include "pdf_builder.h"
#include "pdf_engine/font_cache.h"
#include "pdf_engine/font_fingerprint.h"
#include "pdf_engine/font_loader.h"
#include "pdf_engine/parser.h"
#include "pdf_engine/siphash.h"
#include "support/testdata.h"

namespace vostrel::pdf {
namespace {

using testing::CaptureSink;
using testing::Event;
using testing::doc_with;
using testing::stream;

std::unique_ptr<PdfDocument> open(const std::string& bytes) {
  auto d = from_bytes(bytes);
  EXPECT_TRUE(d.ok());
  return std::move(d).value();
}

// Generation 0 matches the way these tests name and look up their objects.
PdfObject ref(std::uint32_t n) { return PdfObject::reference(ObjectRef{n, 0}); }

// Fills a new map on each call, as a page would, so handles that are equal between two results
// came through a cache and not from the map.
FontMap fonts_of(PdfDocument& d, const PdfObject& resources) {
  FontMap m;
  auto st = load_font_resource(d, resources, m);
  EXPECT_TRUE(st.ok());
  return m;
}

// Hashes the object as loaded, without going through the font loader, so the tests can compare
// fingerprints without filling a font map.
FontFingerprint fingerprint(PdfDocument& d, std::uint32_t n) {
  auto o = load_object(d, n, 0);
  EXPECT_TRUE(o.ok());
  return font_dict_fingerprint(d, *o);
}

const std::string kHelvetica =
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

TEST(FontResources, PagesSharingAFontDictionaryGetTheSameHandles) {
  // 2, 3: resources of two pages naming /Font 4; 5, 6: fonts.
  auto d = doc_with({"<< /Font 4 0 R >>", "<< /Font 4 0 R >>", "<< /F1 5 0 R /F2 6 0 R >>",
                     kHelvetica, "<< /Subtype /Type1 /BaseFont /ABCDEF+Times-Roman >>"});
  // The two resources are different objects but lead to the same /Font dictionary, 4.
  FontMap a = fonts_of(*d, ref(2)), b = fonts_of(*d, ref(3));
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a.at("F1"), b.at("F1"));
  EXPECT_EQ(a.at("F2"), b.at("F2"));
  // Loading through a page also files the font under its own object number, where a direct lookup
  // finds the same handle.
  EXPECT_EQ(font_cache_get(*d, ObjectRef{5, 0}), a.at("F1"));
}

TEST(FontResources, EqualFontsAtDifferentNumbersLoadOnce) {
  const std::string tagged =
      "<< /Subtype /Type1 /BaseFont /QWERTY+Plain /FirstChar 32 /Widths [500] >>";
  // Object 3 is filler, so the fonts are 4 to 7. A and B have the same text at different numbers,
  // as do C and D, so equal handles must come from comparing content.
  auto d = doc_with({"<< /Font << /A 4 0 R /B 5 0 R /C 6 0 R /D 7 0 R >> >>", "<< >>", kHelvetica,
                     kHelvetica, tagged, tagged});
  FontMap m = fonts_of(*d, ref(2));
  EXPECT_EQ(m.at("A"), m.at("B"));
  EXPECT_EQ(m.at("C"), m.at("D"));  // subset fonts still share within their document
  EXPECT_NE(m.at("A"), m.at("C"));
}

TEST(FontResources, PlainNamedFontsAreSharedAcrossDocumentsSubsetTaggedNever) {
  const std::string tagged = "<< /Subtype /Type1 /BaseFont /ZXCVBN+Shared /FirstChar 40 >>";
  const std::string plain = "<< /Subtype /Type1 /BaseFont /PlainShared /FirstChar 40 >>";
  // The base font here is the six letters and the plus sign with no name after them.
  const std::string seven = "<< /Subtype /Type1 /BaseFont /ZXCVBN+ /FirstChar 41 >>";
  // Both documents have the same objects at the same numbers. The lookup by object is kept per
  // document, so a handle they share has to come from the process-wide cache.
  auto one = doc_with({"<< /Font << /T 3 0 R /P 4 0 R /S 5 0 R >> >>", tagged, plain, seven});
  auto two = doc_with({"<< /Font << /T 3 0 R /P 4 0 R /S 5 0 R >> >>", tagged, plain, seven});
  FontMap a = fonts_of(*one, ref(2)), b = fonts_of(*two, ref(2));
  EXPECT_EQ(a.at("P"), b.at("P"));
  EXPECT_NE(a.at("T"), b.at("T"));
  EXPECT_EQ(a.at("S"), b.at("S"));  // seven bytes are no subset tag
}

// The parse of a ToUnicode stream is shared by every document with the same
// bytes, and a plain-named font by every document: what the parse dropped
// reaches each document's list, named by the font object.
TEST(FontResources, ToUnicodeDefectsReachEachDocument) {
  // An entry in want is matched by position with the document's damage list, and an empty want
  // means the list must stay empty.
  struct Case {
    const char* name;
    std::string cmap;
    std::vector<std::pair<DamageKind, DamageSeverity>> want;
  };
  // Sound mappings that some cases add a defect to, so the defect is the only thing there is to
  // report.
  const std::string ok = "beginbfchar\n<41> <0042>\nendbfchar\n";
  const std::vector<Case> cases = {
      {"sound", ok, {}},
      {"cut block", ok + "beginbfrange\n<50> <52> <0061>\n", {{DamageKind::kToUnicodeLost, DamageSeverity::kLost}}},
      {"skipped line", "beginbfchar\n<41> <0042>\n<42> <zz>\nendbfchar\n",
       {{DamageKind::kToUnicodeEntriesSkipped, DamageSeverity::kRepaired}}},
      {"short array", "beginbfrange\n<41> <43> [<0061>]\nendbfrange\n",
       {{DamageKind::kToUnicodeEntriesSkipped, DamageSeverity::kRepaired}}},
      {"not a cmap", "no keywords here", {{DamageKind::kToUnicodeLost, DamageSeverity::kLost}}},
      {"odd writing mode", "/WMode 3 def\n" + ok, {{DamageKind::kSyntax, DamageSeverity::kNote}}},
  };
  for (const Case& c : cases) {
    const std::string font = "<< /Subtype /Type1 /BaseFont /ToUnicodeShared /ToUnicode 4 0 R >>";
    // The font dictionary reads the same in every case, so it is the stream's bytes that must keep
    // one case's cached font from answering for another. The leading comment line adds the case
    // name to those bytes.
    const std::string cmap = "% " + std::string(c.name) + "\n" + c.cmap;
    // The second round opens a new document with the same bytes, which the caches can serve
    // without a new parse. It must still report the same damage as the first.
    for (int round = 0; round < 2; ++round) {
      auto d = doc_with({"<< /Font << /F 3 0 R >> >>", font, stream("", cmap)});
      FontMap m = fonts_of(*d, ref(2));
      ASSERT_EQ(m.count("F"), 1u) << c.name;
      (void)fonts_of(*d, ref(2));
      const auto entries = d->damage().entries();
      // The page was loaded twice above, so an exact count also shows that a repeated load adds no
      // second entry.
      ASSERT_EQ(entries.size(), c.want.size()) << c.name << " round " << round;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].kind, c.want[i].first) << c.name;
        EXPECT_EQ(entries[i].severity, c.want[i].second) << c.name;
        // The entry names the font, object 3, and not the stream, object 4, because the stream
        // itself could be read.
        EXPECT_EQ(entries[i].object, (ObjectRef{3, 0})) << c.name;
      }
    }
  }
  // A ToUnicode stream that cannot be read is lost, named by the stream.
  auto d = doc_with({"<< /Font << /F 3 0 R >> >>",
                     "<< /Subtype /Type1 /BaseFont /ABCDEF+Unread /ToUnicode 4 0 R >>",
                     stream("/Filter /NoSuchDecode", "x")});
  ASSERT_EQ(fonts_of(*d, ref(2)).count("F"), 1u);
  bool lost = false;
  // Looks for one matching entry instead of counting, so other entries beside it do not fail the
  // test.
  for (const Damage& e : d->damage().entries())
    lost = lost || (e.kind == DamageKind::kToUnicodeLost && e.object == ObjectRef{4, 0});
  EXPECT_TRUE(lost);
}

// What a font's load lost reaches every document that takes the font from
// the process cache, named by that document's own font object: the second
// document holds the font at other numbers.
TEST(FontResources, LoadDamageReachesEachDocumentSharingTheFont) {
  // One kind of loss, with the objects that cause it built for any starting number, so that two
  // documents can hold the same font at different places.
  struct Case {
    const char* name;
    // The font dictionary and its objects, numbered from `n` on.
    std::vector<std::string> (*objects)(std::uint32_t n);
    DamageKind kind;
    DamageSeverity severity;
  };
  // Static, so the lambdas below can use it without a capture. A lambda with a capture would not
  // convert to the plain function pointer in Case.
  static const auto at = [](std::uint32_t n) { return std::to_string(n) + " 0 R"; };
  const Case cases[] = {
      {"lost program",
       [](std::uint32_t n) -> std::vector<std::string> {
         // Takes three numbers in a row: from 3 on, the font is 3, its descriptor 4 and the
         // program stream 5. The unknown filter makes the stream undecodable.
         return {"<< /Subtype /TrueType /BaseFont /SharedLostProgram /FontDescriptor " + at(n + 1) + " >>",
                 "<< /FontFile2 " + at(n + 2) + " >>", stream("/Filter /NoSuchDecode", "x")};
       },
       DamageKind::kFontProgramLost, DamageSeverity::kLost},
      {"lost ToUnicode stream",
       [](std::uint32_t n) -> std::vector<std::string> {
         return {"<< /Subtype /Type1 /BaseFont /SharedLostMap /ToUnicode " + at(n + 1) + " >>",
                 stream("/Filter /NoSuchDecode", "x")};
       },
       DamageKind::kToUnicodeLost, DamageSeverity::kLost},
      {"lost descendant",
       [](std::uint32_t) -> std::vector<std::string> {
         // An empty descendant array leaves the composite font without the font it is built on.
         return {"<< /Subtype /Type0 /BaseFont /SharedLostDescendant /Encoding /Identity-H /DescendantFonts [] >>"};
       },
       DamageKind::kFontLost, DamageSeverity::kLost},
      {"odd /Differences entry",
       [](std::uint32_t) -> std::vector<std::string> {
         // 65 should be followed by a glyph name but meets a string. This is only a note, and the
         // font still loads.
         return {"<< /Subtype /Type1 /BaseFont /SharedOddDifferences /Encoding << /Differences [65 (A)] >> >>"};
       },
       DamageKind::kSyntax, DamageSeverity::kNote},
  };
  for (const Case& c : cases) {
    // The loading document names what it could not read, or nothing.
    const auto recorded = [&](PdfDocument& d) {
      // Compares kind and severity but not the object, since the loading document may name the
      // unreadable stream instead of the font.
      const auto entries = d.damage().entries();
      return std::any_of(entries.begin(), entries.end(),
                         [&](const Damage& e) { return e.kind == c.kind && e.severity == c.severity; });
    };
    std::vector<std::string> first{"<< /Font << /F 3 0 R >> >>"};
    for (auto& o : c.objects(3)) first.push_back(o);
    // Two empty dictionaries move the font from object 3 to object 5.
    std::vector<std::string> second{"<< /Font << /F 5 0 R >> >>", "<< >>", "<< >>"};
    for (auto& o : c.objects(5)) second.push_back(o);
    auto one = doc_with(first), two = doc_with(second);
    // The order matters: the first document does the real load, and the second then finds the font
    // already in the process cache.
    FontMap a = fonts_of(*one, ref(2)), b = fonts_of(*two, ref(2));
    ASSERT_EQ(a.count("F"), 1u) << c.name;
    ASSERT_EQ(b.count("F"), 1u) << c.name;
    // Stops here if the handles differ, because the checks below would then see an ordinary load
    // and prove nothing about damage carried over by the cache.
    ASSERT_EQ(a.at("F"), b.at("F")) << c.name << ": not shared through the cache";
    EXPECT_TRUE(recorded(*one)) << c.name;
    const auto entries = two->damage().entries();
    // One entry and no more: the second document did not read the broken objects itself, so all it
    // gets is what came with the cached font.
    ASSERT_EQ(entries.size(), 1u) << c.name;
    EXPECT_EQ(entries[0].kind, c.kind) << c.name;
    EXPECT_EQ(entries[0].severity, c.severity) << c.name;
    // The number is the font's in this document. A 3 here would mean the entry was copied from the
    // first document unchanged.
    EXPECT_EQ(entries[0].object, (ObjectRef{5, 0})) << c.name;
    EXPECT_FALSE(entries[0].detail.empty()) << c.name;
    (void)fonts_of(*two, ref(2));
    // Taking the font a second time must not report the loss again.
    EXPECT_EQ(two->damage().entries().size(), 1u) << c.name;
  }
}

// A program cmap past the visit budget loses the codes past it, on every
// page's document once.
TEST(FontResources, ProgramCmapPastItsBudgetIsALimit) {
  // Each segment spans 0 to 0xFFFE, which is 65,535 codes. The 33 segments overlap completely, yet
  // walking them all means 2,162,655 visits for a table of under 300 bytes.
  std::vector<testing::Segment> segs(33, testing::Segment{0, 0xFFFE, 1, 0});
  // The closing segment that format4 leaves to its caller.
  segs.push_back({0xFFFF, 0xFFFF, 1, 0});
  const auto program =
      testing::sfnt_file(std::string_view("\0\1\0\0", 4),
                         {{"head", std::vector<std::uint8_t>(54, 0)}, {"cmap", testing::cmap_table({{3, 1, testing::format4(segs)}})}});
  auto d = doc_with({"<< /Font << /F 3 0 R >> >>",
                     "<< /Subtype /TrueType /BaseFont /ABCDEF+Busy /FontDescriptor 4 0 R >>", "<< /FontFile2 5 0 R >>",
                     stream("", std::string(program.begin(), program.end()))});
  FontMap m = fonts_of(*d, ref(2));
  ASSERT_EQ(m.count("F"), 1u);
  // Reaching the limit does not discard the table: a cmap is still returned.
  ASSERT_NE(font_truetype_cmap(*m.at("F")), nullptr);
  (void)fonts_of(*d, ref(2));
  const auto entries = d->damage().entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kind, DamageKind::kLimitReached);
  // The entry carries the name of the limit that was reached, so the cause can be told from other
  // limits.
  EXPECT_EQ(entries[0].limit, "max_cmap_codes_per_subtable");
  EXPECT_EQ(entries[0].object, (ObjectRef{3, 0}));
}

// A TrueType program without a cmap is sound (its text comes from the
// encoding); one that is no font at all is lost.
TEST(FontResources, UnreadableTrueTypeProgramIsLost) {
  // A well-formed file whose single table is a zero-filled head, so only the cmap is absent.
  const auto no_cmap = testing::sfnt_file(std::string_view("\0\1\0\0", 4), {{"head", std::vector<std::uint8_t>(54, 0)}});
  struct Case {
    const char* name;
    std::string program;
    bool lost;
  };
  const Case cases[] = {
      {"no font", "not a font at all", true},
      {"no cmap", std::string(no_cmap.begin(), no_cmap.end()), false},
  };
  for (const Case& c : cases) {
    auto d = doc_with({"<< /Font << /F 3 0 R >> >>",
                       "<< /Subtype /TrueType /BaseFont /ABCDEF+Odd /FontDescriptor 4 0 R >>", "<< /FontFile2 5 0 R >>",
                       stream("", c.program)});
    FontMap m = fonts_of(*d, ref(2));
    ASSERT_EQ(m.count("F"), 1u) << c.name;
    // True even for the plain text of the first case, so the flag says nothing about whether the
    // bytes can be parsed.
    ASSERT_TRUE(m.at("F")->program_is_truetype) << c.name;
    // Both programs end without a cmap, so the damage list is what tells the broken one from the
    // sound one.
    EXPECT_EQ(font_truetype_cmap(*m.at("F")), nullptr) << c.name;
    const auto entries = d->damage().entries();
    ASSERT_EQ(entries.size(), c.lost ? 1u : 0u) << c.name;
    if (!c.lost) continue;
    EXPECT_EQ(entries[0].kind, DamageKind::kFontProgramLost) << c.name;
    EXPECT_EQ(entries[0].object, (ObjectRef{3, 0})) << c.name;
  }
}

TEST(FontResources, NonDictionaryResourcesAndFailedFonts) {
  // Null resources are no damage (absent is empty); the lost font is read
  // from the list below.
  CaptureSink sink(LogLevel::kWarn);
  // The resources are object 2, the null is 3, the array behind Bad is 4 and the Helvetica behind
  // Good is 5.
  auto d = doc_with(
      {"<< /Font << /Bad 4 0 R /Good 5 0 R /Inline << /Subtype /Type1 /BaseFont /In >> >> >>",
       "null", "[1]", kHelvetica});
  // A null gives an empty map and a success status, with one warning in the log.
  FontMap m = fonts_of(*d, PdfObject());
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(sink.count("Resources is not a dictionary (type: Null), treating as empty"), 1);
  m = fonts_of(*d, ref(2));
  // A font that fails is left out of the map, and the fonts beside it still load.
  EXPECT_EQ(m.count("Bad"), 0u);
  EXPECT_EQ(m.count("Good"), 1u);
  EXPECT_EQ(m.count("Inline"), 1u);
  // The font that did not load is lost, named by its object.
  const auto lost = d->damage().entries();
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].kind, DamageKind::kFontLost);
  EXPECT_EQ(lost[0].severity, DamageSeverity::kLost);
  EXPECT_EQ(lost[0].object, (ObjectRef{4, 0}));
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(lost[0].detail.rfind("font not loaded: ", 0), 0u) << lost[0].detail;
  // An inline font of referenced resources is found again by those
  // resources, so a page's second pass neither loads nor warns again: the
  // list drops repeats, so only the warning count shows no second load.
  EXPECT_EQ(fonts_of(*d, ref(2)).at("Inline"), m.at("Inline"));
  // The damage is the list's; the warning here only counts load attempts.
  EXPECT_EQ(sink.count("using fallback font encoding"), 1);
  EXPECT_EQ(d->damage().entries().size(), 1u);
  // Resources given inline have nothing to be found by: loaded afresh.
  const PdfObject inline_resources =
      std::get<0>(parse_object("<< /Font << /Inline << /Subtype /Type1 /BaseFont /In >> >> >>")).value;
  // The same object is passed both times, so the different handles show that nothing was kept from
  // the first call.
  const FontMap first = fonts_of(*d, inline_resources);
  EXPECT_NE(fonts_of(*d, inline_resources).at("Inline"), first.at("Inline"));
}

TEST(FontResources, ByRefCacheEvictsTheLeastRecentAt513) {
  // The first slot is object 2, filled in once the dictionary text is complete. Font number i then
  // becomes object 3 + i, so the fonts run from 3 to 515.
  std::vector<std::string> objects{""};
  std::string font_dict = "<< /Font << ";
  for (int i = 0; i < 513; ++i) {
    // Starting at 1000 gives every name four digits, so sorting by name and going by object number
    // give the same order, and F1000 comes first either way.
    font_dict += "/F" + std::to_string(1000 + i) + " " + std::to_string(3 + i) + " 0 R ";
    // Each font has its own base name, so no two of them can be merged as equal content.
    objects.push_back("<< /Subtype /Type1 /BaseFont /Evict" + std::to_string(i) + " >>");
  }
  objects[0] = font_dict + ">> >>";
  auto d = doc_with(objects);
  fonts_of(*d, ref(2));
  // One font more than the cache keeps pushes out the first one loaded, object 3. Object 4 being
  // present shows that no more than one was dropped.
  EXPECT_FALSE(font_cache_get(*d, ObjectRef{3, 0}));
  EXPECT_TRUE(font_cache_get(*d, ObjectRef{4, 0}));
  EXPECT_TRUE(font_cache_get(*d, ObjectRef{515, 0}));
}

TEST(FontResources, NameListHitsNeedTheSameFontsBehindThem) {
  // 2, 3, 4: /Font dictionaries naming F1; 5 and 7 are equal fonts, 6 another.
  auto d = doc_with({"<< /Font << /F1 5 0 R >> >>", "<< /Font << /F1 6 0 R >> >>", "<< /Font << /F1 7 0 R >> >>",
                     "<< /Subtype /Type1 /BaseFont /Same >>", "<< /Subtype /Type1 /BaseFont /Other >>",
                     "<< /Subtype /Type1 /BaseFont /Same >>"});
  // All three dictionaries list the single name F1, so a cache that went by names alone would
  // return this font for each of them.
  const FontHandle first = fonts_of(*d, ref(2)).at("F1");
  const FontHandle other = fonts_of(*d, ref(3)).at("F1");
  EXPECT_EQ(other->base_font, "Other");
  // Object 7 has the same content as object 5, so the first handle comes back although the
  // reference differs.
  EXPECT_EQ(fonts_of(*d, ref(4)).at("F1"), first);
  // A resources dictionary without a /Font entry loads as an empty map and is no error.
  EXPECT_TRUE(fonts_of(*d, PdfObject::dictionary(PdfDictionary())).empty());
}

TEST(ProcessFontCache, EvictsTheOldestPastEntriesAndBytes) {
  // The cache belongs to the process and may hold fonts from other tests, so this test uses a key
  // range of its own.
  const std::uint64_t base = 0x5EED000000000000ULL;
  // The <= is intended: it inserts one entry more than the limit, so the first must go and the
  // second must stay.
  for (std::uint64_t i = 0; i <= kProcessFontCacheLimit; ++i)
    process_font_cache_insert(base + i, new_font_handle(PdfFont{}));
  EXPECT_FALSE(process_font_cache_get(base));
  EXPECT_TRUE(process_font_cache_get(base + 1));
  EXPECT_LE(process_font_cache_usage().first, kProcessFontCacheLimit);

  PdfFont big;
  // Every font made from this one points to the same 1 MiB string, so the loop can offer many
  // large fonts without allocating the text again for each.
  big.embedded_program =
      std::make_shared<const EmbeddedFontProgram>(EmbeddedFontProgram{std::string(1 << 20, 'x')});
  const std::uint64_t big_base = 0xB16B000000000000ULL;
  // Eight more fonts than the byte limit has room for at 1 MiB each, so the limit is certainly
  // passed.
  const std::uint64_t n = kProcessFontCacheBytes / (1 << 20) + 8;
  for (std::uint64_t i = 0; i < n; ++i)
    process_font_cache_insert(big_base + i, new_font_handle(big));
  EXPECT_LE(process_font_cache_usage().second, kProcessFontCacheBytes);
  EXPECT_FALSE(process_font_cache_get(big_base));
  EXPECT_TRUE(process_font_cache_get(big_base + n - 1));
}

TEST(ToUnicodeCache, CountsTheBytesOfWhatItHolds) {
  // The last line is a comment that makes the text unlike other streams. Had it been parsed
  // before, the cache would not grow and the sum below would fail.
  const std::string text =
      "1 begincodespacerange <00> <FF> endcodespacerange\n"
      "2 beginbfchar <41> <00410042> <43> <0044> endbfchar\n% unique 7f3a\n";
  // Taken first because the cache is shared by the whole process and need not be empty.
  const std::uint64_t before = cmap_cache_bytes();
  auto cmap = parse_tounicode_cmap(make_lazy_tounicode(text));
  ASSERT_TRUE(cmap);
  EXPECT_GT(cmap_footprint(*cmap), cmap->mappings.size() * 48);
  // Exact equality also needs the insert to evict nothing, so the cache must have room when this
  // test runs.
  EXPECT_EQ(cmap_cache_bytes(), before + cmap_footprint(*cmap));
  EXPECT_LE(cmap_cache_bytes(), kCMapCacheBytes);
}

TEST(Fingerprints, CoverWhatChangesAFont) {
  auto d =
      doc_with(
          {
              "<< /Type /Font /Subtype /TrueType /BaseFont /A /FontDescriptor 8 0 R /Widths [500 "
              "600] >>",  // 2
              "<< /Widths [500 600] /FontDescriptor 9 0 R /BaseFont /A /Subtype /TrueType /Name /X "
              ">>",                                                                             // 3
              "<< /Subtype /TrueType /BaseFont /A /FontDescriptor 8 0 R /Widths [500 601] >>",  // 4
              "<< /Subtype /TrueType /BaseFont /A /FontDescriptor 10 0 R /Widths [500 600] >>",  // 5
              "<< /Subtype /TrueType /BaseFont /A /FontDescriptor << /Flags 32 /ItalicAngle 0 >> "
              "/Widths [500 600] >>",  // 6
              "<< /Subtype /Type3 /BaseFont /A /CharProcs << >> /FontMatrix [0.001 0 0 0.001 0 0] "
              ">>",                                                    // 7
              "<< /Flags 32 /ItalicAngle 0 /FontBBox [0 0 1 1] >>",    // 8
              "<< /FontBBox [0 0 2 2] /Flags 32 /ItalicAngle -12 >>",  // 9
              "<< /Flags 32 /ItalicAngle 0 /MissingWidth 250 >>",      // 10
          });
  // Fonts 2 and 3 differ in key order, in /Type and /Name, and in the /FontBBox and /ItalicAngle
  // of their descriptors. Equal fingerprints show that none of these count.
  const FontFingerprint a = fingerprint(*d, 2), b = fingerprint(*d, 3);
  EXPECT_TRUE(a.cacheable);
  EXPECT_EQ(a.fingerprint, b.fingerprint);
  // Checked before font 5 is hashed, because that font brings in a third descriptor, object 10.
  EXPECT_EQ(subtree_hash_cache_size(*d), 2u);  // descriptors 8 and 9, each hashed once
  EXPECT_NE(fingerprint(*d, 4).fingerprint, a.fingerprint);  // one width changed
  EXPECT_NE(fingerprint(*d, 5).fingerprint, a.fingerprint);  // /MissingWidth counts
  EXPECT_NE(fingerprint(*d, 6).fingerprint,
            a.fingerprint);                    // direct descriptor differs from a referenced one
  EXPECT_FALSE(fingerprint(*d, 7).cacheable);  // Type 3: glyph procedures not covered
  // An object that is not a dictionary still gets a fingerprint and counts as cacheable.
  EXPECT_TRUE(font_dict_fingerprint(*d, PdfObject::integer(3)).cacheable);
}

TEST(Fingerprints, ToUnicodeStreamsAndStamps) {
  auto d = doc_with({"<< /Subtype /Type1 /BaseFont /A /ToUnicode 4 0 R >>",
                     "<< /Subtype /Type1 /BaseFont /A /ToUnicode 5 0 R >>", stream("", "a"),
                     stream("", "b")});
  EXPECT_NE(fingerprint(*d, 2).fingerprint, fingerprint(*d, 3).fingerprint);
  // A stamp covers a whole list of fonts, and here each of them can be identified by its
  // reference.
  const std::vector<FontEntry> refs{{"F1", ref(2)}, {"F2", ref(3)}};
  EXPECT_TRUE(font_set_stamp(*d, refs));
  // A null stands where a reference is expected. One such font is enough to leave the whole list
  // without a stamp.
  const std::vector<FontEntry> inline_font{{"F1", PdfObject()}};
  EXPECT_FALSE(font_set_stamp(*d, inline_font));
  // An empty list does have a stamp, the hash of no input, which is different from having none.
  EXPECT_EQ(font_set_stamp(*d, {}), SipHasher13().finish());
}

TEST(Fingerprints, EncryptedDocumentsNeverCacheByFingerprint) {
  // The extra text starts with a space because doc_with joins it directly to the /Root entry.
  auto d = doc_with({"<< /Font << /A 3 0 R /B 4 0 R >> >>", kHelvetica, kHelvetica},
                    " /Encrypt << /Filter /None >>");
  ASSERT_TRUE(trailer_has_encrypt(*d));
  EXPECT_FALSE(fingerprint(*d, 3).cacheable);
  FontMap m = fonts_of(*d, ref(2));
  // These two dictionaries are equal and would share one handle in a plain document. Without a
  // cacheable fingerprint each is loaded for itself.
  EXPECT_NE(m.at("A"), m.at("B"));
}

TEST(Fingerprints, StreamBudgetSwitchesDeepHashingOff) {
  // One stream of this size fits the budget but two do not. With a budget of 100 the streams would
  // be 51 and 52 bytes, and the second would bring the total to 103.
  const std::string big(kFingerprintStreamBudget / 2 + 1, 'x');
  auto d = doc_with({"<< /Subtype /Type1 /BaseFont /A /ToUnicode 4 0 R >>",
                     "<< /Subtype /Type1 /BaseFont /A /ToUnicode 5 0 R >>", stream("", big),
                     stream("", big + "y")});
  EXPECT_TRUE(fingerprint(*d, 2).cacheable);
  EXPECT_FALSE(fingerprint(*d, 3).cacheable);
  EXPECT_FALSE(deep_fingerprints_enabled(*d));
  // Font 2 was cacheable a moment ago. Once the budget is spent the switch applies to the whole
  // document, including fonts that were hashed before.
  EXPECT_FALSE(fingerprint(*d, 2).cacheable);
}

std::string fixture(const char* name) {
  return vostrel::testing::read_file(vostrel::testing::fixtures_dir() / "pdf-engine/fonts" / name);
}

TEST(TrueTypeCmapSharing, IdentityFontBorrowsASameNamedCmap) {
  const std::string ttf = fixture("dejavu-subset.ttf");
  // Not damage: the note of a sound borrowing between fonts.
  CaptureSink sink(LogLevel::kInfo);
  auto d =
      doc_with(
          {
              "<< /Font << /T 3 0 R /Z 5 0 R /U 7 0 R >> >>",                             // 2
              "<< /Subtype /TrueType /BaseFont /ABCDEF+DejaVu /FontDescriptor 4 0 R >>",  // 3
              "<< /FontFile2 9 0 R >>",                                                   // 4
              "<< /Subtype /Type0 /BaseFont /DejaVu /Encoding /Identity-H /DescendantFonts [6 0 R] "
              ">>",                            // 5
              "<< /Subtype /CIDFontType0 >>",  // 6
              "<< /Subtype /Type0 /BaseFont /DejaVu /Encoding /UniGB-UCS2-H /DescendantFonts [6 0 "
              "R] >>",                                                // 7
              "null",                                                 // 8
              stream("/Length1 " + std::to_string(ttf.size()), ttf),  // 9
          });
  FontMap m = fonts_of(*d, ref(2));
  // T is the only font here with an embedded program. Its name matches DejaVu once the subset tag
  // is left out.
  const auto& donor = font_truetype_cmap(*m.at("T"));
  ASSERT_TRUE(donor);
  EXPECT_EQ(font_truetype_cmap(*m.at("Z")), donor);
  // U has the same name and descendant as Z but another encoding. Its codes are characters and not
  // glyph numbers, so a glyph-to-code table does not apply to them.
  EXPECT_FALSE(font_truetype_cmap(*m.at("U")));
  // The count of one covers Z alone, and the size in the message must be that of the donor's
  // table.
  EXPECT_EQ(sink.count("Sharing TrueType cmap (" + std::to_string(donor->glyph_to_code.size()) +
                       " entries) to 'DejaVu' (Identity-H, no embedded font)"),
            1);
  // The cached font keeps no borrowed cmap; the next page gets the prepared copy.
  EXPECT_FALSE(font_truetype_cmap(**font_cache_get(*d, ObjectRef{5, 0})));
  FontMap again = fonts_of(*d, ref(2));
  EXPECT_EQ(font_truetype_cmap(*again.at("Z")), donor);
}

TEST(FontResources, JoinedCopiesLoadEachDistinctFontOnce) {
  auto d = open(vostrel::testing::read_file(vostrel::testing::fixtures_dir() /
                                            "pdf-engine/fonts/joined/joined_copies.pdf"));
  std::vector<FontMap> pages;
  // Gathers the references of all pages in a set, where an object used by two pages would count
  // once.
  std::set<ObjectRef> font_refs;
  for (std::uint64_t i = 0; i < 3; ++i) {
    auto page = get_page(*d, i);
    ASSERT_TRUE(page.ok());
    // Both /Resources and /Font may be references, so each is resolved before its entries are
    // read.
    const PdfObject res = resolve_indirect_reference(*d, *page->dict_view()->get("Resources"));
    const PdfObject font_dict = resolve_indirect_reference(*d, *res.dict_view()->get("Font"));
    for (const auto& [name, value] : *font_dict.dict_view())
      font_refs.insert(*value.as_reference());
    pages.push_back(fonts_of(*d, res));
  }
  ASSERT_FALSE(pages[0].empty());
  // With every reference distinct, the lookup by object cannot explain the equal handles below.
  // They must come from equal content.
  EXPECT_EQ(font_refs.size(), 3 * pages[0].size());  // three objects per font in the file
  for (const auto& [name, font] : pages[0]) {
    EXPECT_EQ(pages[1].at(name), font) << name;
    EXPECT_EQ(pages[2].at(name), font) << name;
  }
}

// A summary of a page's fonts that does not depend on handle identity.
std::string describe(const FontMap& m) {
  std::vector<std::string> lines;
  for (const auto& [name, f] : m)
    lines.push_back(name + " " + f->subtype + " " + f->base_font + " " +
                    std::to_string(f->missing_width) + (font_truetype_cmap(*f) ? " cmap" : ""));
  // Sorted so that the order in which the map is walked has no effect on the text.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST(FontResources, EightThreadsMatchOneThread) {
  const auto dir = vostrel::testing::fixtures_dir() / "pdf-engine/fonts/producers";
  std::vector<std::string> files;
  for (const char* f : {"libreoffice_truetype.pdf", "lualatex_cid_cff.pdf", "pdflatex_type1.pdf"})
    files.push_back(vostrel::testing::read_file(dir / f));
  // Describes all pages as one text. Pages that fail to load or have no /Resources are skipped, so
  // the comparison covers what could be read.
  auto pages_of = [](PdfDocument& d) {
    std::string out;
    const auto n = count_pages(d);
    for (std::uint64_t i = 0; n.ok() && i < *n; ++i) {
      auto page = get_page(d, i);
      if (!page.ok() || !page->dict_view()) continue;
      if (const PdfObject* res = page->dict_view()->get("Resources")) {
        FontMap m;
        (void)load_font_resource(d, *res, m);
        out += describe(m);
      }
    }
    return out;
  };
  std::vector<std::string> want;
  // Each file is opened, described and closed again on this one thread, which gives the expected
  // text before any other thread starts.
  for (const auto& bytes : files) want.push_back(pages_of(*open(bytes)));
  std::vector<std::unique_ptr<PdfDocument>> shared;
  // Opened once and then used by all eight threads together, so the threads meet in each
  // document's own caches as well as in the process-wide ones.
  for (const auto& bytes : files) shared.push_back(open(bytes));
  // Sized before the threads start. Each thread appends to its own element, so the results need no
  // lock.
  std::vector<std::vector<std::string>> got(8);
  std::vector<std::thread> threads;
  // The thread number is captured by value because the loop variable goes on changing. Everything
  // else is captured by reference and has to outlive the threads.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round)
        for (auto& d : shared) got[t].push_back(pages_of(*d));
    });
  // All threads must be finished before their results are read or the captured variables go away.
  for (auto& th : threads) th.join();
  // Each thread leaves nine texts, three rounds of three files, so the remainder gives the file:
  // index 7 is the second file in the last round.
  for (const auto& g : got)
    for (std::size_t i = 0; i < g.size(); ++i) EXPECT_EQ(g[i], want[i % files.size()]);
}

}  // namespace
}  // namespace vostrel::pdf
