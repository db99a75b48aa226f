/*
 * Tests how a page's content, boxes, spans, characters and words are read from tiny PDFs assembled
 * as strings. Single-page tests go through one_page, then call an extraction function and compare
 * the text, the damage list, the log or the work counters. Several checks concern caching, and
 * there the order of calls matters: counters and caches belong to one document, so a fresh
 * document starts with none. Log checks need a Recorder installed by a SinkScope before the
 * extraction runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "pdf_builder.h"
#include "page/page_caches.h"
#include "pdf_engine/interpreter.h"
#include "pdf_engine/log.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/page_cache.h"
#include "pdf_engine/page_words.h"
#include "pdf_engine/text_assembly.h"
#include "pdf_engine/text_state.h"

namespace vostrel::pdf {
namespace {

// `dict` is the inside of the dictionary without its brackets. /Length is added from the data, so
// callers leave it out; the line feed before endstream is not counted.
std::string stream(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

const char* kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

// One page (object 3) with `page_extra` in its dictionary, the Helvetica font
// as object 4 and `objects` numbered from 10.
std::unique_ptr<PdfDocument> one_page(const std::string& page_extra, const std::vector<std::string>& objects = {}) {
  testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .obj(3, "<< /Type /Page /Parent 2 0 R " + page_extra + " >>")
      .obj(4, kFont);
  // objects[0] becomes 10 0 R, objects[1] becomes 11 0 R and so on. The tests write these numbers
  // by hand, so reordering a list means renumbering its references. 99 is left unused and serves
  // as a free object.
  for (std::size_t i = 0; i < objects.size(); ++i) b.obj(static_cast<std::uint32_t>(10 + i), objects[i]);
  auto doc = from_bytes(b.finish());
  EXPECT_TRUE(doc.ok());
  return std::move(doc).value();
}

// Names object 4 as /F1 and sets a 600 by 800 box. It closes no outer dictionary, so callers can
// append further page entries.
const std::string kRes = "/Resources << /Font << /F1 4 0 R >> >> /MediaBox [0 0 600 800]";

// Records messages of one level and above.
class Recorder final : public LogSink {
 public:
  bool enabled(LogLevel level, std::string_view) const override { return level >= LogLevel::kDebug; }
  void write(LogLevel, std::string_view, std::span<const LogField> fields) override {
    messages.push_back(std::get<std::string>(fields[0].value));
  }
  std::vector<std::string> messages;
  std::size_t count(std::string_view m) const {
    return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), m));
  }
};

// Declare it after the Recorder it installs: destruction runs in reverse, so the sink is cleared
// before the Recorder goes away. It sets null rather than restoring the earlier sink, so scopes do
// not nest.
struct SinkScope {
  explicit SinkScope(LogSink* s) { set_log_sink(s); }
  ~SinkScope() { set_log_sink(nullptr); }
};

TEST(PageContent, ArraysJoinEachPartWithAFollowingLineFeed) {
  struct Case {
    const char* name;
    std::string contents;
    std::vector<std::string> objects;
    std::string want;
    // Expected number of kPageContentLost entries, not of all damage.
    std::size_t issues;
  };
  // Only arrays add line feeds; a lone stream comes back as it is. A part that refers to a free
  // object counts as empty and still adds its line feed, hence two after A. A null part adds
  // nothing. A part that fails to decode is left out together with its line feed, and is the one
  // case with a damage entry.
  const Case cases[] = {
      {"two streams", "/Contents [10 0 R 11 0 R]", {stream("", "A"), stream("", "B")}, "A\nB\n", 0},
      {"one stream", "/Contents 10 0 R", {stream("", "A")}, "A", 0},
      {"free part", "/Contents [10 0 R 99 0 R]", {stream("", "A")}, "A\n\n", 0},
      {"bad filter", "/Contents [10 0 R 11 0 R 12 0 R]",
       {stream("", "A"), stream("/Filter /FlateDecode", "not zlib"), stream("", "C")}, "A\nC\n", 1},
      {"null parts skipped", "/Contents [null 10 0 R]", {stream("", "A")}, "A\n", 0},
      {"reference to array", "/Contents 10 0 R", {"[11 0 R 12 0 R]", stream("", "A"), stream("", "B")}, "A\nB\n", 0},
  };
  for (const Case& c : cases) {
    auto doc = one_page(c.contents, c.objects);
    auto bytes = page_content_bytes(*doc, 0);
    ASSERT_TRUE(bytes.ok()) << c.name;
    EXPECT_EQ(**bytes, c.want) << c.name;
    std::size_t content_issues = 0;
    for (const Damage& d : doc->damage().entries()) {
      if (d.kind == DamageKind::kPageContentLost) {
        ++content_issues;
        EXPECT_EQ(d.severity, DamageSeverity::kLost);
        EXPECT_EQ(d.page, std::optional<std::uint64_t>(0));
        // In the one case with a loss, the broken part is the second object of the list, 10 + 1.
        EXPECT_EQ(d.object, (ObjectRef{11, 0}));
      }
    }
    EXPECT_EQ(content_issues, c.issues) << c.name;
  }
}

TEST(PageContent, CachedOnceSharedAndBlankPagesAskedAgain) {
  auto doc = one_page("/Contents 10 0 R", {stream("", "BT ET")});
  auto a = page_content_bytes(*doc, 0);
  auto b = page_content_bytes(*doc, 0);
  ASSERT_TRUE(a.ok() && b.ok());
  // Same address: the second call returned the cached buffer, not an equal copy.
  EXPECT_EQ(a->get(), b->get());

  Recorder rec;
  SinkScope scope(&rec);
  auto blank = one_page("");
  ASSERT_TRUE(page_content_bytes(*blank, 0).ok());
  ASSERT_TRUE(page_content_bytes(*blank, 0).ok());
  // Logged on both calls: a blank page is worked out again instead of cached, and with no stream
  // to read the decode count stays at zero.
  EXPECT_EQ(rec.count("Page 0 has no /Contents (blank page)"), 2u);
  EXPECT_EQ(page_work_counts(*blank).content_decodes, 0u);

  // A reference to a free object reads as empty content, which is cached.
  auto missing = one_page("/Contents 99 0 R");
  auto m = page_content_bytes(*missing, 0);
  ASSERT_TRUE(m.ok());
  EXPECT_TRUE((*m)->empty());
  ASSERT_TRUE(page_content_bytes(*missing, 0).ok());
  // Two calls, one decode: unlike a page with no /Contents, a dangling reference does go through
  // the cache.
  EXPECT_EQ(page_work_counts(*missing).content_decodes, 1u);
}

TEST(PageContent, SingleStreamFailureIsReturnedAndNotCached) {
  // kRes is needed for the span calls: a page without fonts or forms is skipped before its content
  // is decoded, and would succeed with no spans. A lone broken stream fails the call, where a
  // broken part of an array costs just that part.
  auto doc = one_page(kRes + " /Contents 10 0 R", {stream("/Filter /FlateDecode", "not zlib")});
  EXPECT_FALSE(page_content_bytes(*doc, 0).ok());
  EXPECT_FALSE(page_content_bytes(*doc, 0).ok());
  EXPECT_EQ(page_work_counts(*doc).content_decodes, 2u);  // not cached
  EXPECT_FALSE(extract_page_spans(*doc, 0).ok());
  EXPECT_FALSE(extract_page_spans(*doc, 0).ok());  // tried again, not cached
}

TEST(PageBoxes, TextOfAPageWithAnEmptyMediaBoxIsKept) {
  const std::string content = "BT /F1 12 Tf 72 700 Td (Kept) Tj ET";
  auto doc = one_page("/Resources << /Font << /F1 4 0 R >> >> /MediaBox [0 0 0 0] /Contents 10 0 R",
                      {stream("", content)});
  auto spans = extract_page_spans(*doc, 0);
  ASSERT_TRUE(spans.ok());
  ASSERT_EQ(spans->size(), 1u);
  EXPECT_EQ((*spans)[0].text, "Kept");
}

// Producers that share resources name an XObject once, on the page; a form
// whose own /Resources leave it out still draws it, as its fonts are found.
TEST(FormResources, NamesAFormLeavesOutAreFoundAroundIt) {
  const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 600 800] ";
  // /Outer (object 10) lists only /Own in its resources, so both /F1 and /Shared have to come from
  // the page. /Shared has no resources at all, and /Own brings its own font.
  auto doc = one_page("/Resources << /Font << /F1 4 0 R >> /XObject << /Outer 10 0 R /Shared 11 0 R >> >> "
                      "/MediaBox [0 0 600 800] /Contents 12 0 R",
                      {stream(form + "/Resources << /XObject << /Own 13 0 R >> >>",
                              "BT /F1 12 Tf 72 700 Td (Outer) Tj ET /Shared Do /Own Do"),
                       stream(form, "BT /F1 12 Tf 72 600 Td (Shared) Tj ET"), stream("", "/Outer Do"),
                       stream(form + "/Resources << /Font << /F1 4 0 R >> >>", "BT /F1 12 Tf 72 500 Td (Own) Tj ET")});
  auto spans = extract_page_spans(*doc, 0);
  ASSERT_TRUE(spans.ok());
  std::vector<std::string> texts;
  for (const TextSpan& s : *spans) texts.push_back(s.text);
  // Sorted so that the test does not depend on the order in which nested forms give their spans.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"Outer", "Own", "Shared"}));
}

TEST(PageBoxes, MediaBoxRotationAndGeometry) {
  struct Case {
    std::string entries;
    std::optional<std::array<float, 4>> media;  // none: page_media_box fails
    // Stored as x, y, width, height, with the corners left unordered: [612 792 0 0] gives a width
    // of -612 and a height of -792.
    Rect geometry;
    std::int32_t rotation;
    std::int32_t raw_rotate;
  };
  // Rotation is the raw value brought into 0 to 270: -90 gives 270, 450 gives 90, and 45 is no
  // quarter turn, so 0. An integer wraps at 32 bits, so 4294967386 (2^32 + 90) reads as 90; a real
  // drops its fraction and stops at 2147483647, which is not a multiple of 90. Geometry fills
  // items that are missing or not numbers from 612 by 792, and replaces a box of no area entirely.
  const Case cases[] = {
      {"/MediaBox [0 0 595.28 841.89]", {{0, 0, 595.28f, 841.89f}}, {0, 0, 595.28f, 841.89f}, 0, 0},
      {"/MediaBox [612 792 0 0]", {{612, 792, 0, 0}}, {612, 792, -612, -792}, 0, 0},
      {"/MediaBox [0 0 612]", std::nullopt, {0, 0, 612, 792}, 0, 0},
      // A box of no area is no box: the page's text is not clipped away.
      {"/MediaBox [0 0 (a) 500]", std::nullopt, {0, 0, 612, 500}, 0, 0},
      {"/MediaBox [0 0 0 0]", std::nullopt, {0, 0, 612, 792}, 0, 0},
      {"/MediaBox [5 5 5 90]", std::nullopt, {0, 0, 612, 792}, 0, 0},
      {"", std::nullopt, {0, 0, 612, 792}, 0, 0},
      {"/MediaBox [0 0 10 20] /Rotate -90", {{0, 0, 10, 20}}, {0, 0, 10, 20}, 270, -90},
      {"/MediaBox [0 0 10 20] /Rotate 450", {{0, 0, 10, 20}}, {0, 0, 10, 20}, 90, 450},
      {"/MediaBox [0 0 10 20] /Rotate 45", {{0, 0, 10, 20}}, {0, 0, 10, 20}, 0, 45},
      {"/MediaBox [0 0 10 20] /Rotate 90.7", {{0, 0, 10, 20}}, {0, 0, 10, 20}, 90, 90},
      {"/MediaBox [0 0 10 20] /Rotate 99999999999999999999.0", {{0, 0, 10, 20}}, {0, 0, 10, 20}, 0, 2147483647},
      {"/MediaBox [0 0 10 20] /Rotate 4294967386", {{0, 0, 10, 20}}, {0, 0, 10, 20}, 90, 90},
      {"/MediaBox [0 0 10 20] /Rotate /R", {{0, 0, 10, 20}}, {0, 0, 10, 20}, 0, 0},
      {"/MediaBox [10 0 R 0 10 20]", {{7, 0, 10, 20}}, {7, 0, 3, 20}, 0, 0},
  };
  for (const Case& c : cases) {
    // Object 10 is the number 7, used by the row whose first corner is a reference: 7 to 10 leaves
    // a width of 3.
    auto doc = one_page(c.entries, {"7"});
    auto media = page_media_box(*doc, 0);
    EXPECT_EQ(media.ok(), c.media.has_value()) << c.entries << (media.ok() ? "" : format_pdf_error(media.error()));
    if (media.ok() && c.media) {
      EXPECT_EQ(*media, *c.media) << c.entries;
    }
    auto rotation = page_rotation(*doc, 0);
    ASSERT_TRUE(rotation.ok()) << c.entries;
    EXPECT_EQ(*rotation, c.rotation) << c.entries;
    auto g = page_geometry(*doc, 0);
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(g->media_box, c.geometry) << c.entries;
    EXPECT_EQ(g->rotate, c.raw_rotate) << c.entries;
    EXPECT_FALSE(g->crop_box.has_value()) << c.entries;
  }
  auto short_box = one_page("/MediaBox [0 0 612]");
  EXPECT_EQ(format_pdf_error(page_media_box(*short_box, 0).error()),
            "Invalid PDF: MediaBox must have at least 4 elements");
  auto none = one_page("");
  EXPECT_EQ(format_pdf_error(page_media_box(*none, 0).error()), "Invalid PDF: MediaBox not found or not an array");
  auto flat = one_page("/MediaBox [0 0 0 0]");
  EXPECT_EQ(format_pdf_error(page_media_box(*flat, 0).error()), "Invalid PDF: MediaBox has no area");
  // An empty /CropBox array counts as present and is filled from the letter size, whereas the
  // pages above without the entry have no crop box.
  auto crop = one_page("/CropBox []");
  EXPECT_EQ(page_geometry(*crop, 0)->crop_box, (Rect{0, 0, 612, 792}));
}

// One box reader, three readings: the lenient one of the page's geometry,
// the strict one the text clips with, and the normalised finite one the
// renderer draws with.
TEST(PageBoxes, OneReaderThreeReadings) {
  // As the rows below show, the first flag orders the corners and the second turns a box of no
  // area into none. So [612 792 0 0] comes out ordered only for kRender, and [5 5 5 90] survives
  // only in kStrict.
  constexpr BoxReading kLenient{BoxItems::kLetterForMissing, false, true};
  constexpr BoxReading kStrict{BoxItems::kZeroForNonNumbers, false, false};
  constexpr BoxReading kRender{BoxItems::kFiniteNumbers, true, true};
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string entries;
    std::optional<BoxCorners> lenient, strict, render;
  };
  // An array of three is completed only by the lenient reading. A string item becomes the letter
  // value 612, zero, or a refusal. Five items are cut to four except by kRender, which refuses
  // them. 1e39 is beyond float range: the first two readings give infinity, while kRender keeps
  // the finite double.
  const Case cases[] = {
      {"/MediaBox [612 792 0 0]", {{612, 792, 0, 0}}, {{612, 792, 0, 0}}, {{0, 0, 612, 792}}},
      {"/MediaBox [0 0 612]", {{0, 0, 612, 792}}, std::nullopt, std::nullopt},
      {"/MediaBox [0 0 (a) 500]", {{0, 0, 612, 500}}, {{0, 0, 0, 500}}, std::nullopt},
      {"/MediaBox [0 0 10 20 30]", {{0, 0, 10, 20}}, {{0, 0, 10, 20}}, std::nullopt},
      {"/MediaBox [5 5 5 90]", std::nullopt, {{5, 5, 5, 90}}, std::nullopt},
      {"/MediaBox [0 0 1000000000000000000000000000000000000000.0 10]", {{0, 0, inf, 10}}, {{0, 0, inf, 10}},
       {{0, 0, 1e39, 10}}},
      {"/MediaBox [10 0 R 0 10 20]", {{7, 0, 10, 20}}, {{7, 0, 10, 20}}, {{7, 0, 10, 20}}},
      {"/MediaBox (box)", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto doc = one_page(c.entries, {"7"});
    auto page = load_page(*doc, 0);
    ASSERT_TRUE(page.ok()) << c.entries;
    EXPECT_EQ(page_box(**page, PageBoxName::kMediaBox, kLenient), c.lenient) << c.entries;
    EXPECT_EQ(page_box(**page, PageBoxName::kMediaBox, kStrict), c.strict) << c.entries;
    EXPECT_EQ(page_box(**page, PageBoxName::kMediaBox, kRender), c.render) << c.entries;
    EXPECT_EQ(page_box(**page, PageBoxName::kCropBox, kLenient), std::nullopt) << c.entries;
  }
}

TEST(PdfStrings, DecodePdfString) {
  using namespace std::string_literals;
  struct Case {
    // Built with the s suffix or an explicit length, because a plain literal would end at its
    // first zero byte.
    std::string in;
    std::string want;
  };
  // A leading FE FF or FF FE selects UTF-16 in that byte order, and an odd last byte is dropped.
  // With a lone surrogate the result instead holds one U+FFFD for each of FE, FF and D8, then the
  // zero byte. Without a mark, bytes are mapped one by one: 80 to a bullet, 93 to the fi ligature,
  // 8D and 8E to straight quotes, and 9F to nothing.
  const Case cases[] = {
      {"\xFE\xFF\x00\x41\x00\x42"s, "AB"s},
      {"\xFF\xFE\x41\x00\x42\x00"s, "AB"s},
      {"\xFE\xFF\x00\x41\x00"s, "A"s},
      {"\xFE\xFF\x00"s, ""s},
      {std::string("\xFE\xFF\xD8\x00", 4), std::string("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\x00", 10)},
      {"\x8DHi\x8E"s, "\"Hi\""s},
      {"\x9F"s, ""s},
      {"\xA0"s, "\xC2\xA0"s},
      {"\xFE"s, "\xC3\xBE"s},
      {"\x80\x84\x93"s, "\xE2\x80\xA2\xE2\x80\x94\xEF\xAC\x81"s},
      {"\x18"s, "\x18"s},
      // Valid UTF-8 is not passed through: each byte is one character.
      {"\xC3\xA9"s, "\xC3\x83\xC2\xA9"s},
      {""s, ""s},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_pdf_string(c.in), c.want);
}

TEST(PageContent, TextOrXObjectOperatorScan) {
  struct Case {
    std::string in;
    bool want;
  };
  // The two letters must stand alone: a letter or digit beside them rules them out, and so does a
  // NUL byte. Brackets, parentheses and % do count as boundaries, so a BT inside a string or
  // comment also answers true. A true result therefore means that operators may be present, not
  // that they are.
  const Case cases[] = {
      {"BT", true},          {"q BT", true},   {"\nBT\n", true},        {"BTx", false},
      {"xBT", false},        {"/X Dox", false}, {"/X Do1", false},      {"(BT)", true},
      {std::string("\0BT", 3), false},         {"B", false},          {"/X Do", true},
      {"[BT]", true},        {"%BT", true},    {"DoBT", false},
  };
  for (const Case& c : cases) EXPECT_EQ(has_text_or_xobject_operators(c.in), c.want) << c.in;
}

TEST(PageCache, RecencyEvictsOnlyOnNewPages) {
  PageRecencyCache<int> cache(8);
  PageRecencyCache<int> refreshed(8);  // page 0 asked again just before page 8
  for (std::uint64_t p = 0; p < 8; ++p) {
    cache.insert(p, std::make_shared<const int>(static_cast<int>(p)));
    refreshed.insert(p, std::make_shared<const int>(static_cast<int>(p)));
  }
  // get counts as use: page 0 becomes the newest of the eight, leaving page 1 as the oldest when
  // page 8 arrives.
  ASSERT_TRUE(refreshed.get(0).has_value());
  cache.insert(8, std::make_shared<const int>(8));
  refreshed.insert(8, std::make_shared<const int>(8));
  EXPECT_FALSE(cache.contains(0));
  EXPECT_TRUE(cache.contains(1));
  EXPECT_TRUE(refreshed.contains(0));
  EXPECT_FALSE(refreshed.contains(1));
  // Re-inserting a present page replaces it and evicts nothing.
  cache.insert(3, std::make_shared<const int>(33));
  EXPECT_EQ(cache.size(), 8u);
  EXPECT_EQ(**cache.get(3), 33);
}

TEST(PageSpans, CachedListsAreCopiedOut) {
  auto doc = one_page(kRes + " /Contents 10 0 R", {stream("", "BT /F1 12 Tf 72 700 Td (Hello) Tj ET")});
  auto first = extract_page_spans(*doc, 0);
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].text, "Hello");
  EXPECT_EQ((*first)[0].char_positions.size(), 5u);
  (*first)[0].text = "edited";
  auto second = extract_page_spans(*doc, 0);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ((*second)[0].text, "Hello");
  // Upright spans get one increasing x per character.
  const auto& pos = (*second)[0].char_positions;
  for (std::size_t i = 1; i < pos.size(); ++i) EXPECT_LT(pos[i - 1], pos[i]);
}

TEST(PageSpans, GatesGiveEmptyLists) {
  Recorder rec;
  SinkScope scope(&rec);
  // No fonts and no forms: the content is never decoded.
  auto no_fonts = one_page("/Resources << >> /Contents 10 0 R", {stream("/Filter /FlateDecode", "not zlib")});
  auto a = extract_raw_page_spans(*no_fonts, 0, {});
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(a->empty());
  // Fonts are present this time, but the content has neither BT nor Do, so the operator scan stops
  // it.
  auto paths = one_page(kRes + " /Contents 10 0 R", {stream("", "0 0 m 10 10 l S")});
  auto b = extract_raw_page_spans(*paths, 0, {});
  ASSERT_TRUE(b.ok());
  EXPECT_TRUE(b->empty());
  EXPECT_EQ(rec.count("skipping page text extraction"), 2u);
  // Page 5 does not exist; the failure must leave no entry in the span cache.
  EXPECT_FALSE(extract_page_spans(*paths, 5).ok());
  EXPECT_FALSE(page_caches(*paths).spans.contains(5));
}

TEST(PageSpans, FormOnlyPageGivesItsSpans) {
  auto doc = one_page("/MediaBox [0 0 600 800] /Resources << /XObject << /Fm 10 0 R >> >> /Contents 11 0 R",
                      {stream("/Type /XObject /Subtype /Form /BBox [0 0 600 800] /Resources << /Font << /F1 4 0 R >> >>",
                              "BT /F1 10 Tf 100 100 Td (Overlay) Tj ET"),
                       stream("", "q /Fm Do Q")});
  auto spans = extract_page_spans(*doc, 0);
  ASSERT_TRUE(spans.ok());
  ASSERT_EQ(spans->size(), 1u);
  EXPECT_EQ((*spans)[0].text, "Overlay");
}

TEST(PageSpans, AnnotationSpansComeLast) {
    // FreeText with /Contents, a Stamp shown only by its appearance, a hidden
  // FreeText and a sticky note.
  auto doc = one_page(kRes + " /Contents 10 0 R /Annots [11 0 R 12 0 R 13 0 R 14 0 R]",
                      {stream("", "BT /F1 12 Tf 72 700 Td (Body) Tj ET"),
                       "<< /Type /Annot /Subtype /FreeText /Rect [100 200 50 220] /Contents (  Note  ) >>",
                       "<< /Type /Annot /Subtype /Stamp /Rect [10 10 10 10] /AP << /N 15 0 R >> >>",
                       "<< /Type /Annot /Subtype /FreeText /F 2 /Rect [0 0 10 10] /Contents (hidden) >>",
                       "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (sticky) >>",
                       stream("/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Resources << /Font << /F1 4 0 R >> >>",
                              "BT /F1 8 Tf 0 20 Td (One) Tj ET BT /F1 8 Tf 0 0 Td (Two) Tj ET")});
  auto spans = extract_page_spans(*doc, 0);
  ASSERT_TRUE(spans.ok());
  ASSERT_EQ(spans->size(), 3u);
  EXPECT_EQ((*spans)[0].text, "Body");
  EXPECT_EQ((*spans)[1].text, "Note");
  // Annotation spans are numbered from 2,000,000 in /Annots order, which puts them after the body
  // text.
  EXPECT_EQ((*spans)[1].sequence, 2000000u);
  EXPECT_EQ((*spans)[1].font_size, 12.0f);
  // The /Rect gives its x values right to left (100, then 50); the box is ordered to x 50, width
  // 50.
  EXPECT_EQ((*spans)[1].bbox, (Rect{50, 200, 50, 20}));
  EXPECT_EQ((*spans)[2].text, "One Two");
  EXPECT_EQ((*spans)[2].sequence, 2000001u);
  // A /Rect of no area is widened to 1 by 1.
  EXPECT_EQ((*spans)[2].bbox, (Rect{10, 10, 1, 1}));
}

// Text raised or lowered with Ts at the size of the line is a span of its
// own that starts a word (marked ^); a script set smaller is left to the
// word rules, and a Ts that changes nothing cuts nothing.
TEST(PageSpans, TextRiseAtTheLineSizeStartsAWord) {
  // In the x y z row the rise changes before y and again before z, so both start words. In the H2O
  // rows the 2 is set at 12 against 20: it is a span of its own but not marked, and the word rules
  // join it. Those two rows put Ts and Tf in opposite orders and expect the same result, so the
  // size that counts is the one in force when the text is shown.
  struct Case {
    const char* content;
    const char* spans;
    const char* words;
    const char* text;  // the page text
  } cases[] = {
      {"BT /F1 20 Tf 0 700 Td (Hello) Tj 10 Ts (Hello) Tj ET", "Hello|Hello^", "Hello|Hello", "Hello Hello"},
      {"BT /F1 20 Tf 0 700 Td (x) Tj 5 Ts (y) Tj 0 Ts (z) Tj ET", "x|y^|z^", "x|y|z", "x y z"},
      {"BT /F1 20 Tf 0 700 Td (Hel) Tj 0 Ts (lo) Tj ET", "Hello", "Hello", "Hello"},
      {"BT /F1 20 Tf 0 700 Td 3 Ts (Hel) Tj 3 Ts (lo) Tj ET", "Hello", "Hello", "Hello"},
      {"BT /F1 20 Tf 0 700 Td (H) Tj /F1 12 Tf -4 Ts (2) Tj /F1 20 Tf 0 Ts (O) Tj ET", "H|2|O", "H2O", "H2O"},
      {"BT /F1 20 Tf 0 700 Td (H) Tj -4 Ts /F1 12 Tf (2) Tj 0 Ts /F1 20 Tf (O) Tj ET", "H|2|O", "H2O", "H2O"},
  };
  for (const Case& c : cases) {
    auto doc = one_page(kRes + " /Contents 10 0 R", {stream("", c.content)});
    auto spans = extract_page_spans(*doc, 0);
    ASSERT_TRUE(spans.ok()) << c.content;
    std::string got;
    for (const TextSpan& s : *spans) got += (got.empty() ? "" : "|") + s.text + (s.split_boundary ? "^" : "");
    EXPECT_EQ(got, c.spans) << c.content;
    auto words = extract_page_words(*doc, 0);
    ASSERT_TRUE(words.ok()) << c.content;
    std::string joined;
    for (const TextBlock& w : words->words) joined += (joined.empty() ? "" : "|") + w.text;
    EXPECT_EQ(joined, c.words) << c.content;
    // Moves the spans away, so this has to come after the string built from them.
    auto text = extract_page_text(*doc, 0, std::move(*spans), {});
    ASSERT_TRUE(text.ok()) << c.content;
    EXPECT_EQ(*text, c.text) << c.content;
  }
}

// A free-text annotation's span takes the size its /DA sets, so that a line
// set large keeps its wide word gaps within one line.
TEST(PageSpans, AnnotationSpanSizeFromDefaultAppearance) {
  struct Case {
    const char* da;  // the /DA entry with its key, or empty
    // Only a positive number just before Tf sets the size. Zero, a negative, a non-number, a
    // missing operand and a /DA that is not a string fall back to 12. The font name plays no part:
    // /Helv is not among the page's resources.
    float size;
  } cases[] = {
      {"/DA (/Helv 61 Tf 0.13 0.84 0.31 rg)", 61},
      {"/DA (0 g /F1 9.5 Tf)", 9.5f},
      {"/DA (/Helv 0 Tf)", 12},
      {"/DA (/Helv -3 Tf)", 12},
      {"/DA (/Helv x Tf)", 12},
      {"/DA (Tf 20)", 12},
      {"/DA (0 0 1 rg)", 12},
      {"/DA /Helv", 12},
      {"/DA 11 0 R", 30},
      {"", 12},
  };
  for (const Case& c : cases) {
    auto doc = one_page(kRes + " /Annots [10 0 R]",
                        {std::string("<< /Type /Annot /Subtype /FreeText /Rect [0 0 400 80] /Contents (A B) ") + c.da +
                             " >>",
                         "(/Helv 30 Tf)"});
    auto spans = extract_page_spans(*doc, 0);
    ASSERT_TRUE(spans.ok()) << c.da;
    ASSERT_EQ(spans->size(), 1u) << c.da;
    EXPECT_EQ((*spans)[0].font_size, c.size) << c.da;
  }
}

TEST(PageSpans, AppearanceStreamText) {
  const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 50 50]";
  struct Case {
    std::string annot;
    std::string ap_stream;
    std::optional<std::string> want;
  };
  // Text comes only from an /N that is itself a stream with the font in its own resources: the
  // third row has /F1 on the page but not in the form, and gives nothing. An /N holding a
  // dictionary of states, content without text, and text of spaces alone give nothing either.
  const Case cases[] = {
      {"<< /AP << /N 11 0 R >> >>", stream(form + " /Resources << /Font << /F1 4 0 R >> >>", "BT /F1 8 Tf (A) Tj ET"),
       "A"},
      {"<< /AP << /N << /On 11 0 R >> >> >>", stream(form, "x"), std::nullopt},
      {"<< /AP << /N 11 0 R >> >>", stream(form, "BT /F1 8 Tf (A) Tj ET"), std::nullopt},
      {"<< /AP << /N 11 0 R >> >>", stream(form + " /Resources << /Font << /F1 4 0 R >> >>", "0 0 m S"),
       std::nullopt},
      {"<< /AP << /N 11 0 R >> >>", stream(form + " /Resources << /Font << /F1 4 0 R >> >>", "BT /F1 8 Tf ( ) Tj ET"),
       std::nullopt},
      {"<< /Subtype /Stamp >>", stream(form, "x"), std::nullopt},
  };
  for (const Case& c : cases) {
    auto doc = one_page(kRes, {c.annot, c.ap_stream});
    // The annotation is not listed in the page's /Annots; it is loaded by its number, 10, and
    // handed over directly.
    auto annot = load_object(*doc, 10, 0);
    ASSERT_TRUE(annot.ok());
    EXPECT_EQ(appearance_stream_spans(*doc, *annot->dict_view(), {}), c.want) << c.annot;
  }
}

TEST(PageChars, OrderedDeduplicatedAndCached) {
  // "A" painted twice at almost the same place, then "B" on a lower line.
  auto doc = one_page(kRes + " /Contents 10 0 R",
                      {stream("", "BT /F1 10 Tf 1 0 0 1 100 500 Tm (A) Tj 1 0 0 1 100.5 500 Tm (A) Tj "
                                  "1 0 0 1 50 400 Tm (B) Tj ET")});
  auto chars = extract_page_chars(*doc, 0);
  ASSERT_TRUE(chars.ok());
  // The second A is 0.5 units to the right of the first at size 10, close enough to count as the
  // same character.
  ASSERT_EQ((*chars)->size(), 2u);
  EXPECT_EQ((**chars)[0].character, U'A');
  EXPECT_EQ((**chars)[1].character, U'B');
  auto again = extract_page_chars(*doc, 0);
  ASSERT_TRUE(again.ok());
  // Characters are shared, not copied out as spans are: both calls return the same list.
  EXPECT_EQ(chars->get(), again->get());
}

// Characters follow the PlacedPDF verdict of spans: kept when nothing is
// shown outside the sections, dropped when they repeat the page's words.
TEST(PageChars, PlacedPdfVerdictAsForSpans) {
  struct Case {
    const char* name;
    std::string content;
    std::size_t chars;
  };
  // Heading stands alone, so its 7 letters stay. Beside Body the placed Label is dropped, leaving
  // 4 rather than 9.
  const Case cases[] = {
      {"only placed text", "/PlacedPDF BMC BT /F1 10 Tf 1 0 0 1 100 500 Tm (Heading) Tj ET EMC", 7},
      {"short placed text beside words",
       "BT /F1 10 Tf 1 0 0 1 100 600 Tm (Body) Tj ET /PlacedPDF BMC BT /F1 10 Tf 1 0 0 1 100 500 Tm (Label) Tj ET EMC",
       4},
  };
  for (const Case& c : cases) {
    auto doc = one_page(kRes + " /Contents 10 0 R", {stream("", c.content)});
    auto chars = extract_page_chars(*doc, 0);
    ASSERT_TRUE(chars.ok()) << c.name;
    EXPECT_EQ((*chars)->size(), c.chars) << c.name;
    auto spans = extract_page_spans(*doc, 0);
    ASSERT_TRUE(spans.ok()) << c.name;
    std::size_t span_chars = 0;
    for (const TextSpan& s : *spans) span_chars += s.text.size();
    EXPECT_EQ(span_chars, c.chars) << c.name;
  }
}

TEST(PageChars, OrderHandlesNanAndInfinity) {
  const float nan = std::nanf("");
  const float inf = INFINITY;
  std::vector<TextChar> chars;
  auto add = [&](char32_t c, float x, float y) {
    TextChar t;
    t.character = c;
    t.bbox = Rect{x, y, 5, 10};
    chars.push_back(t);
  };
  add('a', 10, 100);
  add('n', 5, nan);
  add('b', nan, 100);
  add('c', 0, 100);
  add('i', 0, inf);
  add('d', 1, 1e30f);
  order_page_chars(chars);
  std::u32string got;
  for (const auto& c : chars) got.push_back(c.character);
  // NaN y sorts first, then y from high to low: infinity (i), 1e30 (d), and the line at 100. On
  // that line x rises from 0 (c) to 10 (a), and NaN x (b) goes last.
  EXPECT_EQ(got, U"nidcab");
}

// The order the characters had before it sorted keys: whole characters
// stably sorted into lines, deduplicated, then stably sorted by position.
std::vector<TextChar> reference_order(std::vector<TextChar> chars) {
  std::stable_sort(chars.begin(), chars.end(), [](const TextChar& a, const TextChar& b) {
    const bool fa = std::isfinite(a.bbox.y), fb = std::isfinite(b.bbox.y);
    if (fa != fb) return fa;
    if (fa) {
      const auto ra = static_cast<std::int64_t>(std::round(a.bbox.y));
      const auto rb = static_cast<std::int64_t>(std::round(b.bbox.y));
      if (ra != rb) return ra > rb;
    }
    const bool xa = std::isfinite(a.bbox.x), xb = std::isfinite(b.bbox.x);
    if (xa != xb) return xa;
    return xa && a.bbox.x < b.bbox.x;
  });
  // The memory carries over from character to character, so which copy of a repeat survives
  // depends on the order made above.
  OverlapMemory memory;
  std::vector<TextChar> kept;
  for (const TextChar& c : chars)
    if (dedupe_overlapping_chars(memory, c)) kept.push_back(c);
  // Second pass: exact y, highest first, so 700.4 now precedes 699.6 whatever their x. NaN y comes
  // first here, not last, and NaN x stays last. An infinite x is compared as an ordinary number,
  // so minus infinity leads its line.
  std::stable_sort(kept.begin(), kept.end(), [](const TextChar& a, const TextChar& b) {
    if (std::isnan(a.bbox.y) != std::isnan(b.bbox.y)) return std::isnan(a.bbox.y);
    // NaN differs from itself, so without the second test two characters with NaN y would compare
    // as equal and skip the comparison by x.
    if (a.bbox.y != b.bbox.y && !std::isnan(a.bbox.y)) return a.bbox.y > b.bbox.y;
    if (std::isnan(a.bbox.x) != std::isnan(b.bbox.x)) return std::isnan(b.bbox.x);
    return !std::isnan(a.bbox.x) && a.bbox.x < b.bbox.x;
  });
  return kept;
}

TEST(PageChars, OrderMatchesWholeCharacterSortsOnMixedPages) {
  // Ties on rounded lines, exact repeats to deduplicate, NaN and infinite
  // coordinates, and pages already in order: each character is tagged so
  // an equal-key swap shows.
  const float nan = std::nanf("");
  // The first three round to 700, and 12.5 and 13.49 both round to 13, so one line can mix
  // different exact heights.
  const std::vector<float> ys = {700, 700.4f, 699.6f, 688, nan, INFINITY, 12.5f, 13.49f};
  const std::vector<float> xs = {10, 10.2f, 16, 50, 50, nan, -INFINITY, 3};
  // A fixed seed makes each run build the same 60 pages, so a failing page number can be
  // reproduced.
  std::uint32_t seed = 7;
  // The comma operator first advances the seed, then yields 15 of its higher bits, a number from 0
  // to 32767.
  const auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int page = 0; page < 60; ++page) {
    std::vector<TextChar> chars;
    // Every tenth page is tiny, with 0 to 5 characters for pages 0 to 50, which covers the empty
    // list. The others have 5 to 84.
    const std::size_t n = page % 10 == 0 ? page / 10 : 5 + next() % 80;
    for (std::size_t i = 0; i < n; ++i) {
      TextChar c;
      c.character = U'a' + static_cast<char32_t>(next() % 3);
      c.bbox = Rect{xs[next() % xs.size()], ys[next() % ys.size()], 5, 10};
      c.advance = 5;
      c.font_size = static_cast<float>(i);  // the tag
      chars.push_back(c);
    }
    if (page % 4 == 1) chars = reference_order(chars);  // the sorted case
    // Worked out before the next call, which reorders and trims the list in place.
    const std::vector<TextChar> want = reference_order(chars);
    order_page_chars(chars);
    // Stops here on a mismatch, since the loop indexes `chars` by the length of `want`.
    ASSERT_EQ(chars.size(), want.size()) << "page " << page;
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(chars[i].character, want[i].character) << "page " << page << " char " << i;
      EXPECT_EQ(chars[i].font_size, want[i].font_size) << "page " << page << " char " << i;
    }
  }
}

// A page of a running header, a line of body text and a page number.
// With `numbered_header` the header carries the page number, so it is a
// running text the index finds.
std::string running_header_pdf(int pages, bool numbered_header = false) {
  testing::PdfBuilder b;
  std::string kids;
  // Page p is object 10 + 2p and its content 11 + 2p: the second page is 12 and 13.
  for (int p = 0; p < pages; ++p) kids += std::to_string(10 + 2 * p) + " 0 R ";
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>")
      .obj(4, kFont);
  for (int p = 0; p < pages; ++p) {
    const std::string header = numbered_header ? "Annual Report, page " + std::to_string(p + 1) : "Annual Report";
    // On a page 800 high the header sits at y 770, the body at 500 and the page number at 30, so
    // the first and last lie in the margins.
    const std::string content = "BT /F1 10 Tf 1 0 0 1 72 770 Tm (" + header + ") Tj ET "
                                "BT /F1 12 Tf 1 0 0 1 72 500 Tm (Body text of page " + std::to_string(p + 1) +
                                ") Tj ET BT /F1 10 Tf 1 0 0 1 300 30 Tm (" + std::to_string(p + 1) + ") Tj ET";
    b.obj(static_cast<std::uint32_t>(10 + 2 * p),
          "<< /Type /Page /Parent 2 0 R " + kRes + " /Contents " + std::to_string(11 + 2 * p) + " 0 R >>")
        .obj(static_cast<std::uint32_t>(11 + 2 * p), stream("", content));
  }
  return b.finish();
}

std::string describe(const std::vector<TextSpan>& spans) {
  std::string out;
  for (const TextSpan& s : spans) {
    // -1 is written for a span without an artifact kind, so a difference in marks shows up as well
    // as one in text or position.
    out += s.text + "@" + std::to_string(s.bbox.x) + "," + std::to_string(s.bbox.y) + " artifact " +
           std::to_string(s.artifact_kind ? static_cast<int>(*s.artifact_kind) : -1) + "\n";
  }
  return out;
}

TEST(PageSpans, RawSpansKeptByTheMarginIndexReadLikeAFreshExtraction) {
  // The first page read builds the margin index from every page and keeps
  // their raw spans for their own turn; whichever page comes first, each
  // page reads the same, and nothing stays kept once all were read.
  const std::string bytes = running_header_pdf(4);
  std::vector<std::string> alone(4);
  // A fresh document per page makes each page the one that triggers the index, which gives the
  // reference for the orders below.
  for (std::uint64_t p = 0; p < 4; ++p) {
    auto doc = from_bytes(bytes);
    ASSERT_TRUE(doc.ok());
    auto spans = extract_page_spans(**doc, p);
    ASSERT_TRUE(spans.ok());
    alone[p] = describe(*spans);
  }
  EXPECT_NE(alone[1].find("Annual Report"), std::string::npos);
  EXPECT_NE(alone[1].find("Body text of page 2"), std::string::npos);
  // In the third order page 2 is read twice in a row, so a repeat call after its kept spans were
  // used must still agree.
  for (const std::vector<std::uint64_t>& order :
       {std::vector<std::uint64_t>{0, 1, 2, 3}, {3, 1, 0, 2}, {2, 2, 0, 3, 1}}) {
    auto doc = from_bytes(bytes);
    ASSERT_TRUE(doc.ok());
    for (std::uint64_t p : order) {
      auto spans = extract_page_spans(**doc, p);
      ASSERT_TRUE(spans.ok());
      EXPECT_EQ(describe(*spans), alone[p]) << "page " << p;
    }
    EXPECT_TRUE(page_caches(**doc).kept_raw_spans.size() == 0);
  }
}

// Spans of a page with its margin-pass marks taken off.
std::string describe_unmarked(std::vector<TextSpan> spans) {
  // Works on its own copy and clears just the two margin-pass kinds; another artifact kind stays
  // in the comparison.
  for (TextSpan& s : spans)
    if (s.artifact_kind == ArtifactKind::kPaginationPageNumber || s.artifact_kind == ArtifactKind::kPaginationOther)
      s.artifact_kind.reset();
  return describe(spans);
}

// Words read each page once on its own turn and leave a summary of it; the
// margin index built afterwards reads those summaries instead of the pages,
// and marks the pages as an index built from the pages themselves does.
TEST(PageSpans, MarginIndexReadsTheSummariesOfPagesAlreadyRead) {
  const std::string bytes = running_header_pdf(4, true);
  std::vector<std::string> fresh(4);
  {
    auto doc = from_bytes(bytes);
    ASSERT_TRUE(doc.ok());
    for (std::uint64_t p = 0; p < 4; ++p) {
      auto spans = extract_page_spans(**doc, p);
      ASSERT_TRUE(spans.ok());
      fresh[p] = describe(*spans);
      // The header on page 0 is expected to carry no running-text mark; pages 1 to 3 have one such
      // span each.
      const auto running = std::count_if(spans->begin(), spans->end(), [](const TextSpan& s) {
        return s.artifact_kind == ArtifactKind::kPaginationOther;
      });
      EXPECT_EQ(running, p == 0 ? 0 : 1) << "page " << p;
    }
    // Four runs for four pages: the first read ran them all for the index, and the kept raw spans
    // served the later reads.
    EXPECT_EQ(text_run_counts(**doc).span_runs, 4u);
  }
  auto doc = from_bytes(bytes);
  ASSERT_TRUE(doc.ok());
  for (std::uint64_t p = 0; p < 4; ++p) {
    auto unmarked = extract_page_spans_unmarked(**doc, p);
    ASSERT_TRUE(unmarked.ok());
    // The reference comes from a new document for each page, a temporary that lives until the end
    // of this statement.
    EXPECT_EQ(describe(*unmarked), describe_unmarked(*extract_page_spans(*from_bytes(bytes).value(), p)))
        << "page " << p;
    ASSERT_TRUE(extract_page_words(**doc, p).ok());
  }
  EXPECT_EQ(text_run_counts(**doc).span_runs, 8u);  // each page twice, for spans and for words
  // Nothing has asked this document for marked spans yet, so these summaries were left by the
  // reads themselves.
  EXPECT_EQ(page_caches(**doc).margin_summaries.size(), 4u);
  for (std::uint64_t p : {2u, 0u, 3u, 1u}) {
    auto spans = extract_page_spans(**doc, p);
    ASSERT_TRUE(spans.ok());
    EXPECT_EQ(describe(*spans), fresh[p]) << "page " << p;
  }
  // Only each page's own run for its marked spans, none for the index.
  EXPECT_EQ(text_run_counts(**doc).span_runs, 12u);
  EXPECT_TRUE(page_caches(**doc).kept_raw_spans.size() == 0);
}

// The span pass and the character pass both interpret a page: what is wrong
// with its fonts or content is said once, not once per pass. The font is a
// direct dictionary inside referenced resources, so it has no reference of
// its own for the font cache to find it by.
TEST(PageSpans, TheTwoPassesReportAPageFaultOnce) {
  // 1100 stray braces, more than the run of 1024 at which parsing gives up.
  std::string garbage;
  for (int i = 0; i < 1100; ++i) garbage += "} ";
  // One content with three faults: a negative marked-content id, text in a composite font without
  // /ToUnicode, and the run of braces inside a text object.
  const std::string content =
      "/P << /MCID -7 >> BDC BT /F1 12 Tf 10 700 Td <0041> Tj ET EMC BT " + garbage + "ET";
  auto doc = one_page("/Resources 10 0 R /Contents 12 0 R /MediaBox [0 0 600 800]",
                      {"<< /Font << /F1 << /Type /Font /Subtype /Type0 /BaseFont /Foo /Encoding /Identity-H "
                       "/DescendantFonts [11 0 R] >> >> >>",
                       "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Foo /CIDSystemInfo << /Registry (Adobe) "
                       "/Ordering (Identity) /Supplement 0 >> /DW 500 >>",
                       stream("", content)});
  Recorder rec;
  SinkScope scope(&rec);
  ASSERT_TRUE(extract_page_spans(*doc, 0).ok());
  ASSERT_TRUE(extract_page_chars(*doc, 0).ok());
  // Words run the page once more, as the run counts of the test above show, and must not repeat
  // the messages either.
  ASSERT_TRUE(extract_page_words(*doc, 0).ok());
  EXPECT_EQ(rec.count("using composite-font fallback mapping"), 1u);
  EXPECT_EQ(rec.count("content stream had too many consecutive parse errors; bailing out"), 1u);
  EXPECT_EQ(rec.count("marked-content id is out of range, skipping"), 1u);
}

}  // namespace
}  // namespace vostrel::pdf

namespace vostrel::pdf {
namespace {

// Text after a run of unreadable bytes long enough to end the parse is lost
// and named on the damage list; a run that only ends the stream loses nothing.
TEST(PageText, RunOfUnreadableBytesIsDamageWhereTextFollows) {
  // Just the run that ends the parse, and one longer.
  std::string junk, longer;
  // 1024 braces are just enough to end the parse; `longer` has 1026, so the bad run continues past
  // the point where parsing stops.
  for (int i = 0; i < 1024; ++i) junk += "} ";
  longer = junk + "} } ";
  struct Case {
    const char* name;
    std::string content;
    bool lost;
  } cases[] = {
      {"inside a text object", "BT /F1 12 Tf 72 700 Td (early) Tj " + longer + "(late) Tj ET", true},
      {"between text objects", "BT /F1 12 Tf 72 700 Td (early) Tj ET " + longer + "BT /F1 12 Tf 72 600 Td (late) Tj ET",
       true},
      {"at the end", "BT /F1 12 Tf 72 700 Td (early) Tj ET " + junk, false},
      // Binary junk after the run shows no text: nothing is lost.
      {"junk after it", "BT /F1 12 Tf 72 700 Td (early) Tj ET " + longer + std::string(300, '\x7f'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = one_page(kRes + " /Contents 10 0 R", {stream("", c.content)});
    auto raw = extract_raw_page_spans(*doc, 0, {});
    ASSERT_TRUE(raw.ok());
    std::string text;
    for (const TextSpan& s : *raw) text += s.text;
    EXPECT_NE(text.find("early"), std::string::npos) << text;
    EXPECT_EQ(text.find("late"), std::string::npos) << text;
    const auto entries = doc->damage().entries();
    // Stopping early counts as damage only when text was lost, so the last two rows expect an
    // empty list.
    if (!c.lost) {
      EXPECT_TRUE(entries.empty());
      continue;
    }
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].kind, DamageKind::kLimitReached);
    EXPECT_EQ(entries[0].severity, DamageSeverity::kLost);
    EXPECT_EQ(entries[0].limit, "max_consecutive_content_failures");
    EXPECT_EQ(entries[0].page, std::optional<std::uint64_t>(0));
  }
}

// Each route over a page past its text ceiling keeps the same first strings,
// and the damage names the limit on that page.
TEST(PageText, CeilingCutsEveryRouteAtTheSameString) {
  std::string array;
  // The strings are numbered, so the last one kept shows exactly where a route stopped.
  for (int i = 0; i < 12000; ++i) array += "(w" + std::to_string(i) + " ) -10 ";
  auto doc = one_page(kRes + " /Contents 10 0 R", {stream("", "BT /F1 1 Tf 20 700 Td [" + array + "] TJ ET")});
  set_page_text_ceiling(*doc, kMinPageTextBytes);
  auto raw = extract_raw_page_spans(*doc, 0, {});
  auto chars = extract_page_chars(*doc, 0);
  auto words = extract_page_words(*doc, 0);
  ASSERT_TRUE(raw.ok() && chars.ok() && words.ok());
  std::string span_text, char_text, word_text;
  for (const TextSpan& s : *raw) span_text += s.text;
  for (const TextChar& c : **chars) char_text += static_cast<char>(c.character);
  // Adds the space that the search below needs after each number.
  for (const TextBlock& w : words->words) word_text += w.text + " ";
  // The strings "w0 ", "w1 ", ... that fit in the shown bytes the ceiling
  // pays for, and the first that does not.
  std::uint64_t shown = 0;
  int next = 0;
  // A string costs its digits plus 2 bytes for the w and the space: 3 for "w0 ", 4 for "w10 ". The
  // ceiling is in held bytes, so it is divided by kHeldBytesPerShownByte to get shown bytes. The
  // loop ends with `next` as the first string that does not fit.
  while (shown + std::to_string(next).size() + 2 <= kMinPageTextBytes / kHeldBytesPerShownByte)
    shown += std::to_string(next++).size() + 2;
  // Makes sure the cut falls well inside the text, so that next - 1 is a real string.
  ASSERT_GT(next, 100);
  for (const std::string* t : {&span_text, &char_text, &word_text}) {
    // The trailing space keeps w12 from matching inside w123.
    EXPECT_NE(t->find("w" + std::to_string(next - 1) + " "), std::string::npos) << *t;
    EXPECT_EQ(t->find("w" + std::to_string(next) + " "), std::string::npos) << *t;
  }
  const auto entries = doc->damage().entries();
  // Three routes met the ceiling on the same page, yet it is reported once.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kind, DamageKind::kLimitReached);
  EXPECT_EQ(entries[0].severity, DamageSeverity::kLost);
  EXPECT_EQ(entries[0].limit, "max_page_text_bytes");
  EXPECT_EQ(entries[0].page, std::optional<std::uint64_t>(0));
}

}  // namespace
}  // namespace vostrel::pdf
