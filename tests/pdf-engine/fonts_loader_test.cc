// Font loading: simple, composite and Type 3 fonts, and the base-name rules.

#include <gtest/gtest.h>

#include "capture_sink.h"
#include "font_docs.h"
#include "pdf_builder.h"
#include "pdf_engine/cid_data.h"
#include "pdf_engine/font_loader.h"
#include "pdf_engine/parser.h"

namespace vostrel::pdf {
namespace {

using testing::CaptureSink;
using testing::Event;
using testing::doc_with;
using testing::stream;

// Loads object 2 of a document made of `objects`.
PdfResult<PdfFont> load(const std::vector<std::string>& objects) {
  // The strings are numbered from object 2 upward, so the first is the font itself and a "3 0 R"
  // inside it names the second string. The document is a local here, so callers that also need its
  // damage list build it themselves instead of calling this helper.
  auto d = doc_with(objects);
  auto o = load_object(*d, 2, 0);
  EXPECT_TRUE(o.ok());
  return load_font(*d, *o);
}

// The gtest ASSERT macros return void and cannot be used in a function that returns a value. A
// failed load is therefore recorded with EXPECT and a default PdfFont handed back, which lets the
// calling test run on to its own checks.
PdfFont loaded(const std::vector<std::string>& objects) {
  auto f = load(objects);
  EXPECT_TRUE(f.ok()) << (f.ok() ? "" : f.error().message());
  return f.ok() ? std::move(f).value() : PdfFont{};
}

// Object 2 is an array here. The failure comes back through the result rather than as an empty
// font, which is why this test calls load and not loaded.
TEST(LoadFont, RejectsNonDictionary) {
  auto f = load({"[1 2 3]"});
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().message().find("Font object is not a dictionary") != std::string::npos, true)
      << f.error().message();
}

TEST(LoadFont, SimpleFontDefaultsAndMetrics) {
  struct Case {
    const char* name;
    std::string font;
    float ascent, descent, missing;
    // Empty means that no usable /FirstChar was found, which is different from a first code of 0.
    std::optional<std::int32_t> first_char;
    std::size_t widths;
  };
  // Without a referenced descriptor the missing width is 550 and the height comes from the base
  // name, so Helvetica-Bold is recognised behind its subset prefix while Arial and X get 0.95 and
  // -0.35. A real 32.0 is not taken as /FirstChar, and the name inside /Widths is dropped, leaving
  // two entries. In the last case /Ascent 800 becomes 0.8, and the positive /Descent 200 becomes
  // -0.2 because a descent is kept below the baseline.
  const Case cases[] = {
      {"no subtype", "<< /BaseFont /Arial >>", 0.95f, -0.35f, 550, std::nullopt, 0},
      {"subset Helvetica", "<< /Subtype /Type1 /BaseFont /ABCDEF+Helvetica-Bold >>", 0.718f,
       -0.207f, 550, std::nullopt, 0},
      {"inline descriptor ignored",
       "<< /Subtype /TrueType /BaseFont /Times-Bold /FontDescriptor << /Flags 1 >> >>", 0.676f,
       -0.205f, 550, std::nullopt, 0},
      {"real FirstChar",
       "<< /Subtype /TrueType /BaseFont /X /FirstChar 32.0 /Widths [500 /a 600] >>", 0.95f, -0.35f,
       550, std::nullopt, 2},
      {"descriptor", "<< /Subtype /TrueType /BaseFont /X /FirstChar 32 /FontDescriptor 3 0 R >>",
       0.8f, -0.2f, 600, 32, 0},
  };
  for (const Case& c : cases) {
    // Object 3 is present in each case, but only the last font refers to it. Its /Flags 33 has the
    // fixed-pitch bit set, which gives a missing width of 600; the tests below with /Flags 32 get
    // 500.
    PdfFont f = loaded({c.font, "<< /Type /FontDescriptor /Flags 33 /Ascent 800 /Descent 200 >>"});
    EXPECT_FLOAT_EQ(f.ascent, c.ascent) << c.name;
    EXPECT_FLOAT_EQ(f.descent, c.descent) << c.name;
    EXPECT_FLOAT_EQ(f.missing_width, c.missing) << c.name;
    EXPECT_EQ(f.first_char, c.first_char) << c.name;
    // An unset width list counts as 0 here, so this check does not tell a missing list from an
    // empty one.
    EXPECT_EQ(f.widths ? f.widths->size() : 0, c.widths) << c.name;
  }
  EXPECT_EQ(loaded({"<< /BaseFont /Arial >>"}).subtype, "Unknown");
}

// A code outside /Widths takes the descriptor's /MissingWidth; where it
// names none such a code has no width if the font lists widths, and the
// guess from the flags where it lists none.
TEST(LoadFont, MissingWidthFromTheDescriptor) {
  // The missing field is what the loader stores, and outside is what a lookup returns for a code
  // that /Widths does not cover. The two differ in one case: with widths listed and no
  // /MissingWidth, 500 is stored but the lookup gives 0.
  struct Case {
    const char* name;
    std::string font, descriptor;
    float missing, outside;
  };
  // One width starting at code 66 covers 66 alone, so code 65 (0x41) falls just below the range.
  const std::string with_widths = "<< /Subtype /TrueType /BaseFont /X /FirstChar 66 /Widths [700] /FontDescriptor 3 0 R >>";
  const std::string without = "<< /Subtype /TrueType /BaseFont /X /FontDescriptor 3 0 R >>";
  const Case cases[] = {
      {"widths, given", with_widths, "<< /Type /FontDescriptor /Flags 32 /MissingWidth 333 >>", 333, 333},
      {"widths, absent", with_widths, "<< /Type /FontDescriptor /Flags 32 >>", 500, 0},
      {"no widths, given", without, "<< /Type /FontDescriptor /Flags 32 /MissingWidth 250 >>", 250, 250},
      {"no widths, absent", without, "<< /Type /FontDescriptor /Flags 32 >>", 500, 500},
  };
  for (const Case& c : cases) {
    PdfFont f = loaded({c.font, c.descriptor});
    EXPECT_FLOAT_EQ(f.missing_width, c.missing) << c.name;
    EXPECT_FLOAT_EQ(glyph_width(f, 0x41), c.outside) << c.name;
    // The per-byte table must agree with glyph_width, or the same text would advance differently
    // depending on which of them a caller uses.
    EXPECT_FLOAT_EQ(byte_width_table(f)[0x41], c.outside) << c.name;
  }
  // A code inside /Widths keeps its own 700 even though the descriptor names 333.
  EXPECT_FLOAT_EQ(glyph_width(loaded({with_widths, "<< /Type /FontDescriptor /MissingWidth 333 >>"}), 0x42), 700);
}

TEST(LoadFont, WidthsByReference) {
  PdfFont f = loaded({"<< /Subtype /Type1 /BaseFont /X /Widths 3 0 R >>", "[250 300]"});
  ASSERT_TRUE(f.widths);
  EXPECT_EQ(*f.widths, (std::vector<float>{250, 300}));
  // Object 9 does not exist. The font still loads and the widths stay unset, so a dangling
  // reference is treated like an absent /Widths.
  EXPECT_FALSE(loaded({"<< /Subtype /Type1 /BaseFont /X /Widths 9 0 R >>"}).widths);
}

TEST(LoadFont, DirectFontFile2IsTrueTypeWithoutProgram) {
  // /FontFile2 is a plain dictionary here, not a stream, so there are no program bytes to take.
  // The key alone still marks the program as TrueType, and the real stream under /FontFile3 is not
  // used in its place.
  PdfFont f =
      loaded({"<< /Subtype /TrueType /BaseFont /X /FontDescriptor 3 0 R >>",
              "<< /FontFile2 << >> /FontFile3 4 0 R >>", stream("", "\x01\x00\x04\x01xxxx")});
  EXPECT_TRUE(f.program_is_truetype);
  EXPECT_FALSE(f.embedded_program);
}

TEST(LoadFont, ToUnicodeWritingModeIsKept) {
  // Not damage: two sound entries disagree and /Encoding wins; the trace says so.
  CaptureSink sink(LogLevel::kDebug);
  // The map declares vertical writing, while the font dictionary has no /Encoding, which leaves
  // the writing mode at 0. The map itself is still kept for its character entries.
  const std::string cmap =
      "/WMode 1 def\n1 begincodespacerange <00> <FF> endcodespacerange\n"
      "1 beginbfchar <41> <0042> endbfchar\n";
  PdfFont f = loaded({"<< /Subtype /Type1 /BaseFont /X /ToUnicode 3 0 R >>", stream("", cmap)});
  ASSERT_TRUE(f.to_unicode);
  EXPECT_EQ(f.writing_mode, 0);
  EXPECT_EQ(sink.count("ToUnicode CMap declares /WMode 1 but /Encoding wmode is 0"), 1);
}

TEST(LoadFont, Type0WithoutToUnicodeWarns) {
  // Not damage: ToUnicode is optional; the note tells a user why the text
  // comes through the collection's tables.
  CaptureSink sink(LogLevel::kWarn);
  // The name /Identity-H under /ToUnicode is not a CMap stream, so it counts as having no map and
  // raises the same warning as a missing entry.
  PdfFont f =
      loaded({"<< /Subtype /Type0 /BaseFont /Foo /Encoding /Identity-H /ToUnicode /Identity-H "
              "/DescendantFonts [3 0 R] >>",
              "<< /Subtype /CIDFontType2 /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
              "/Supplement 0 >> /W [1 [500 600]] /DW 900 >>"});
  const Event* e = sink.find("using composite-font fallback mapping");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->field("error_code"), "missing_tounicode");
  EXPECT_EQ(f.cid_font_subtype, "CIDFontType2");
  EXPECT_TRUE(f.has_default_cid_width);
  EXPECT_FLOAT_EQ(f.default_cid_width, 900);
  ASSERT_TRUE(f.cid_widths);
  // In /W [1 [500 600]] the list starts at CID 1, so CID 1 gets 500 and CID 2 gets 600. The ASSERT
  // above must come first, because this line dereferences the optional table.
  EXPECT_FLOAT_EQ(f.cid_widths->at(2), 600);
}

TEST(LoadFont, DescendantProblemsLeaveDefaults) {
  struct Case {
    const char* name;
    std::string descendants;
    const char* report;
  };
  // The last case reaches a real descendant with a /W array, but its subtype is rejected before
  // those widths count. All four cases therefore end in the same state: an identity glyph map, no
  // CID widths and a default width of 1000.
  const Case cases[] = {
      {"absent", "", "missing required /DescendantFonts"},
      {"not array", "/DescendantFonts 5", "DescendantFonts is not an array"},
      {"empty", "/DescendantFonts []", "DescendantFonts array is empty"},
      {"bad subtype", "/DescendantFonts [3 0 R]", "Invalid CIDFontType 'CIDFontType1'"},
  };
  // Without a ToUnicode map the font's text is lost with its descendant;
  // with one only widths and glyphs go, a note.
  for (const Case& c : cases) {
    for (const bool mapped : {false, true}) {
      // The document is built here rather than through the helpers because its damage list is read
      // after the load. Object 4 is always present but is referred to only when mapped is true, so
      // the two runs differ just in whether the font has a ToUnicode map.
      auto d = doc_with({"<< /Subtype /Type0 /BaseFont /F /Encoding /Identity-H " + c.descendants +
                             (mapped ? " /ToUnicode 4 0 R" : "") + " >>",
                         "<< /Subtype /CIDFontType1 /W [1 [500]] >>",
                         stream("", "beginbfchar\n<0001> <0041>\nendbfchar\n")});
      auto o = load_object(*d, 2, 0);
      ASSERT_TRUE(o.ok());
      auto loaded_font = load_font(*d, *o);
      // A broken descendant does not fail the load. The font comes back with defaults, and the
      // problem shows only in the document's damage list.
      ASSERT_TRUE(loaded_font.ok()) << c.name;
      const PdfFont& f = *loaded_font;
      ASSERT_TRUE(f.cid_to_gid_map) << c.name;
      EXPECT_TRUE(f.cid_to_gid_map->identity) << c.name;
      EXPECT_FALSE(f.cid_widths) << c.name;
      EXPECT_FLOAT_EQ(f.default_cid_width, 1000) << c.name;
      const auto entries = d->damage().entries();
      // Exactly one entry is expected, so a single fault must not be reported twice, once for the
      // descendant and again for the lost text.
      ASSERT_EQ(entries.size(), 1u) << c.name << " " << mapped;
      EXPECT_EQ(entries[0].kind, mapped ? DamageKind::kSyntax : DamageKind::kFontLost) << c.name;
      EXPECT_EQ(entries[0].severity, mapped ? DamageSeverity::kNote : DamageSeverity::kLost) << c.name;
      EXPECT_NE(entries[0].detail.find(c.report), std::string::npos) << c.name << ": " << entries[0].detail;
    }
  }
}

TEST(LoadFont, ExtraAndInlineDescendantsWarn) {
  // Not damage: the first descendant is read in full and nothing is lost;
  // the notes say which was used.
  CaptureSink sink(LogLevel::kWarn);
  // The first array item is a dictionary written in place and the second is a reference. This one
  // load therefore raises both notes, and the 700 shows that the inline dictionary was really
  // read.
  PdfFont f =
      loaded({"<< /Subtype /Type0 /BaseFont /F /Encoding /Identity-H /DescendantFonts "
              "[<< /Subtype /CIDFontType0 /DW 700 >> 3 0 R] >>",
              "<< /Subtype /CIDFontType2 >>"});
  EXPECT_EQ(f.cid_font_subtype, "CIDFontType0");
  EXPECT_FLOAT_EQ(f.default_cid_width, 700);
  EXPECT_FALSE(f.cid_to_gid_map);  // only CIDFontType2 descendants map CIDs to glyphs
  const Event* extra = sink.find("using first descendant font");
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(extra->field("descendant_count"), "2");
  EXPECT_EQ(sink.count("parsing inline descendant font"), 1);
}

TEST(LoadFont, PredefinedCidFontSubstitution) {
  struct Case {
    const char* name;
    std::string base, encoding, ordering, descriptor;
    std::optional<CidCollection> want;
    const char* code;  // the warning's error_code
  };
  // The base name decides whether a font is a known predefined one, and /Ordering then picks the
  // collection: Ryumin-Light with GB1 gives GB1. An Identity ordering names no collection, so
  // MingLiU falls back to the CNS1 its name implies. An encoding other than Identity, or a
  // descriptor that points to a program, blocks the substitution with its own error code.
  // Helvetica is no such font and passes without a warning even though its ordering is GB1.
  const Case cases[] = {
      {"ordering wins", "Ryumin-Light", "/Identity-H", "GB1", "", CidCollection::kGB1,
       "predefined_font_substitution"},
      {"ordering Identity", "MingLiU", "/Identity-H", "Identity", "", CidCollection::kCNS1,
       "predefined_font_substitution"},
      {"not identity", "SimSun", "/UniGB-UCS2-H", "GB1", "", std::nullopt,
       "unsupported_predefined_encoding"},
      {"program unavailable", "SimSun", "/Identity-H", "GB1", "/FontDescriptor 4 0 R", std::nullopt,
       "embedded_font_unavailable"},
      {"unknown name", "Helvetica", "/Identity-H", "GB1", "", std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    // Not damage: a font the file does not embed stands in by design; the
    // note names the collection chosen.
    CaptureSink sink(LogLevel::kDebug);
    // The program reference 9 0 R leads to no object, so the font that has a descriptor claims an
    // embedded program that cannot be loaded. The other cases leave object 4 unreferenced.
    PdfFont f = loaded({"<< /Subtype /Type0 /BaseFont /" + c.base + " /Encoding " + c.encoding +
                            " /DescendantFonts [3 0 R] /ToUnicode 5 0 R >>",
                        "<< /Subtype /CIDFontType0 " + c.descriptor +
                            " /CIDSystemInfo << /Registry (Adobe) /Ordering (" + c.ordering +
                            ") /Supplement 0 >> >>",
                        "<< /FontFile2 9 0 R >>", stream("", "")});
    EXPECT_EQ(f.predefined_collection, c.want) << c.name;
    int warnings = 0;
    // The sink listens at debug level and so also collects unrelated events. Filtering on the
    // operation keeps them out of the count.
    for (const auto& e : sink.events())
      if (e.field("operation") == "load_cid_font") {
        ++warnings;
        EXPECT_EQ(e.field("error_code"), c.code ? c.code : "") << c.name;
      }
    EXPECT_EQ(warnings, c.code ? 1 : 0) << c.name;
  }
  // Not damage: the trace of which of two disagreeing names won.
  CaptureSink sink(LogLevel::kDebug);
  // Only the trace matters here, so the returned font is dropped. Ryumin-Light implies Japan1
  // while the descendant says GB1, which is the disagreement being logged.
  loaded(
      {"<< /Subtype /Type0 /BaseFont /Ryumin-Light /Encoding /Identity-H /DescendantFonts [3 0 R] "
       ">>",
       "<< /Subtype /CIDFontType0 /CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) /Supplement "
       "5 >> >>"});
  EXPECT_EQ(
      sink.count(
          "base name implies collection AdobeJapan1 but /CIDSystemInfo Ordering says AdobeGB1"),
      1);
}

TEST(LoadFont, Type3ScaleBlankGlyphsAndWarning) {
  // Not damage: Type 3 text reads through glyph names by design.
  CaptureSink sink(LogLevel::kWarn);
  // The differences assign codes 1 to 5 in order. Glyph g1 only sets a zero width, g2 also strokes
  // a line, a shares the blank procedure of g1, and g5 points to an object that does not exist.
  // The two null strings in the load below are padding that makes the descriptor object 7.
  const std::string font =
      "<< /Subtype /Type3 /BaseFont /T3 /FontMatrix [0.01 0 0 0.01 0 0] "
      "/FontDescriptor 7 0 R "
      "/Encoding << /Differences [1 /g1 /g2 /a /g4 /g5] >> "
      "/CharProcs << /g1 3 0 R /g2 4 0 R /a 3 0 R /g4 (0 0 d0) /g5 9 0 R >> >>";
  PdfFont f = loaded({font, stream("", "0 0 d0"), stream("", "0 0 d0 0 0 m 1 1 l S"), "null",
                      "null", "<< /Flags 32 >>"});
  EXPECT_FLOAT_EQ(f.font_matrix_scale, 0.01f);
  // Type 3 widths are in glyph space. The guess for /Flags 32 is 500 thousandths, or 0.5 of a text
  // unit, and 0.5 divided by the matrix scale 0.01 gives 50.
  EXPECT_FLOAT_EQ(f.missing_width, 50);
  const auto* custom = std::get_if<CustomEncoding>(&f.encoding);
  ASSERT_NE(custom, nullptr);
  // A glyph that draws nothing and has no known name reads as a space. Code 2 draws something, so
  // it stays unmapped instead of turning visible ink into a blank.
  EXPECT_EQ(custom->codes.at(1), U' ');
  EXPECT_EQ(custom->codes.count(2), 0u);
  EXPECT_EQ(custom->codes.at(3), U'a');  // a mapped glyph name keeps its character
  // A glyph procedure that cannot be found is not taken for a blank one, so code 5 gets no
  // character.
  EXPECT_EQ(custom->codes.count(5), 0u);
  const Event* e = sink.find("using Type 3 glyph-name fallback");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->field("error_code"), "type3_font");
  // An empty matrix, a first entry of zero or very near zero, and a dangling reference each fall
  // back to 0.001. Widths are converted with this scale, so a value near zero would blow them up.
  for (const char* m : {"[]", "[0 0 0 0.001 0 0]", "[0.000000001 0 0 1 0 0]", "8 0 R"}) {
    PdfFont g = loaded({std::string("<< /Subtype /Type3 /BaseFont /T /FontMatrix ") + m + " >>"});
    EXPECT_FLOAT_EQ(g.font_matrix_scale, 0.001f) << m << g.base_font;
  }
}

// The em of a Type 3 font differs from the Tf size only when its glyph box,
// through the FontMatrix, is far from one unit high and its advances agree,
// or when the box is a placeholder and the advances are far off alone.
TEST(LoadFont, Type3EmScaleFromGlyphBox) {
  // The expected em of 60 is twice the mean advance: widths 30, 36 and 24 average 30, and 30 * 1 *
  // 2 = 60. With matrix 0.01 and widths 50, 60 and 40 the same sum gives 1, an ordinary font. The
  // wide glyphs reach 200 * 0.01 * 2 = 4, still too close to 1 to count without a real box. In the
  // disagreeing case the box is about 10.9 units high while the advances give about 1.1, so the em
  // stays 1.
  struct Case {
    const char* matrix;
    const char* bbox;
    const char* widths;
    float em;
  } cases[] = {
      {"[1 0 0 1 0 0]", "[0 -14 64 58]", "[30 36 24]", 60.0f},        // unit matrix, 72-unit box
      {"[1 0 0 -1 0 0]", "[0 -14 64 58]", "[30 36 24]", 60.0f},       // flipped
      {"[0.001 0 0 0.001 0 0]", "[0 -14 64 58]", "[30 36 24]", 1.0f},  // standard matrix: never
      {"[0.01 0 0 0.01 0 0]", "[0 -32 144 116]", "[50 60 40]", 1.0f},  // within a factor of two
      {"[1 0 0 1 0 0]", "[0 0 0 0]", "[30 36 24]", 60.0f},            // empty box: the advances alone
      {"[1 0 0 -1 0 0]", "[0 0 1 -1]", "[30 36 24]", 60.0f},          // placeholder box, flipped
      {"[0.01 0 0 0.01 0 0]", "[0 0 1 -1]", "[50 60 40]", 1.0f},      // placeholder, ordinary advances
      {"[0.01 0 0 0.01 0 0]", "[0 0 0 0]", "[200 200 200]", 1.0f},    // wide glyphs: not far enough off
      {"[0.0108696 0 0 -0.0108696 0 0]", "[0 0 1000 1000]", "[40 50 60]", 1.0f},  // advances disagree
      {"[1 0 0 1 0 0]", "[0 -14 64 58]", "[0 0 0]", 1.0f},            // no advance
  };
  for (const auto& c : cases) {
    PdfFont f = loaded({std::string("<< /Subtype /Type3 /BaseFont /T /FontMatrix ") + c.matrix +
                        " /FontBBox " + c.bbox + " /FirstChar 97 /LastChar 99 /Widths " + c.widths +
                        " /CharProcs << >> /Encoding << /Differences [97 /a /b /c] >> >>"});
    EXPECT_NEAR(f.em_scale, c.em, 1e-3f) << c.matrix << " " << c.bbox << " " << c.widths;
  }
  // The same tall box on a Type 1 font changes nothing, since the correction applies to Type 3
  // fonts.
  EXPECT_FLOAT_EQ(loaded({"<< /Subtype /Type1 /BaseFont /Helvetica /FontBBox [0 -14 64 58] >>"}).em_scale, 1.0f);
}

TEST(BaseNames, CollectionFromBaseName) {
  // A subset prefix and a trailing encoding name do not prevent a match, but the comparison is
  // case-sensitive and a style after a comma, as in Batang,Bold, does. A name that is only a
  // prefix yields no collection.
  const std::pair<const char*, std::optional<CidCollection>> cases[] = {
      {"ABCDEF+Ryumin-Light", CidCollection::kJapan1},
      {"ABCDEF+Ryumin-Light-Identity-H", CidCollection::kJapan1},
      {"MS-Mincho", std::nullopt},
      {"ryumin-light", std::nullopt},
      {"SimSun-UniGB-UCS2-H", CidCollection::kGB1},
      {"Batang,Bold", std::nullopt},
      {"AdobeSongStd-Bold", CidCollection::kGB1},
      {"HeiseiKakuGoStd-W5", CidCollection::kJapan1},
      {"MingLiU", CidCollection::kCNS1},
      {"HYGothic-Medium-H", CidCollection::kKorea1},
      {"ABCDEF+", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(collection_from_base_name(name), want) << name;
}

TEST(BaseNames, StripSubsetPrefix) {
  // The prefix is exactly six capital letters and a plus sign, with something left after it. Five
  // letters or one lowercase letter leave the name whole, and so does "ABCDEF+", which would
  // otherwise become empty.
  const std::pair<const char*, const char*> cases[] = {
      {"ABCDEF+Arial", "Arial"},      {"ABCDEF+", "ABCDEF+"}, {"ABCDEf+Arial", "ABCDEf+Arial"},
      {"ABCDE+Arial", "ABCDE+Arial"}, {"Arial", "Arial"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(strip_subset_prefix(name), want) << name;
}

}  // namespace
}  // namespace vostrel::pdf
