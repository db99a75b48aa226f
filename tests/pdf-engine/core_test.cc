/*
 * Pins the engine's basic building blocks: object values and their debug text, text decoding,
 * error codes and messages, log reports, lock recovery, damage lists and shared names. Several
 * tests run a table of inputs against exact output, so a changed word or byte in a message fails
 * here. The tests share no variables. Those that check log events make a CaptureSink before the
 * calls they watch and read its events afterwards.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <stdexcept>

#include "capture_sink.h"
#include "pdf_engine/byte_text.h"
#include "pdf_engine/damage.h"
#include "pdf_engine/error.h"
#include "pdf_engine/object.h"
#include "pdf_engine/shared_name.h"
#include "pdf_engine/sync.h"

namespace vostrel::pdf {
namespace {

using testing::CaptureSink;

// Entries are set in list order, and a dictionary keeps that order, so the debug text of the
// result is predictable.
PdfObject dict(std::initializer_list<std::pair<const char*, PdfObject>> es) {
  PdfDictionary d;
  for (const auto& [k, v] : es) d.set(k, v);
  return PdfObject::dictionary(d);
}

TEST(PdfObjectDebug, FormsOfEveryVariant) {
  struct Case {
    PdfObject obj;
    std::string text;
  } cases[] = {
      {PdfObject::null(), "Null"},
      {PdfObject::boolean(true), "Boolean(true)"},
      {PdfObject::integer(-42), "Integer(-42)"},
      {PdfObject::real(0.5), "Real(0.5)"},
      {PdfObject::real(1.0), "Real(1.0)"},
      {PdfObject::real(1e16), "Real(1e16)"},
      {PdfObject::real(2.5e-5), "Real(2.5e-5)"},
      {PdfObject::real(0.0001), "Real(0.0001)"},
      {PdfObject::real(-3.25), "Real(-3.25)"},
      {PdfObject::string("Hi"), "String([72, 105])"},
      {PdfObject::string(""), "String([])"},
      {PdfObject::name("Type"), "Name(\"Type\")"},
      {PdfObject::name("a\"b\\c\n'"), "Name(\"a\\\"b\\\\c\\n'\")"},
      {PdfObject::name(std::string("x\x01", 2)), "Name(\"x\\u{1}\")"},
      {PdfObject::array(PdfArray({PdfObject::integer(1), PdfObject::null()})), "Array([Integer(1), Null])"},
      {dict({{"Type", PdfObject::name("Page")}}), "Dictionary({\"Type\": Name(\"Page\")})"},
      {PdfObject::dictionary(PdfDictionary()), "Dictionary({})"},
      {PdfObject::reference({3, 0}), "Reference(ObjectRef { id: 3, generation: 0 })"},
  };
  // A whole real keeps its ".0", which tells Real(1.0) from an integer. Very large and very small
  // values switch to an exponent: 0.0001 is still written out, 2.5e-5 is not.
  for (const auto& c : cases) EXPECT_EQ(debug_format_pdf_object(c.obj), c.text);
  PdfDictionary sd;
  sd.set("Length", PdfObject::integer(4));
  // Stream data prints as an escaped byte string, unlike a string object, which prints as a list
  // of byte values.
  EXPECT_EQ(debug_format_pdf_object(PdfObject::stream(sd, SharedBytes(std::string("\r\nA\xff", 4)))),
            "Stream { dict: {\"Length\": Integer(4)}, data: b\"\\r\\nA\\xff\" }");
  EXPECT_EQ(display_ref({12, 0}), "12 0 R");
}

// Valid text is whole characters only: ASCII runs around and between
// multi-byte ones, and every flaw found wherever it sits in the text.
TEST(PdfIsValidUtf8, AsciiRunsAndFlawsAnywhere) {
  // The flawed rows are a three-byte character cut after two bytes, "/" encoded in two bytes, the
  // surrogate U+D800, a continuation byte with no lead, U+110000, and a byte that UTF-8 never
  // uses. Some literals are split because a hex escape would otherwise take in a following letter
  // such as b.
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"12.5 -3 Td", true},
      {"a\xC3\xA9" "b\xE2\x82\xAC" "c\xF0\x9F\x98\x80" "d", true},
      {std::string("nul\0inside", 10), true},
      {"ascii then cut \xE2\x82", false},
      {"\xC0\xAF overlong first", false},
      {"surrogate \xED\xA0\x80 in the middle", false},
      {"stray continuation \x80", false},
      {"past U+10FFFF \xF4\x90\x80\x80", false},
      {"\xFF", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(PdfObject, CopiesShareAndMutationClones) {
  PdfArray big;
  for (int i = 0; i < 1000; ++i) big.push_back(PdfObject::integer(i));
  PdfObject a = PdfObject::array(big);
  PdfObject b = a;
  // Asking for the mutable array must separate b from a first; otherwise the added null would show
  // up in a as well.
  b.mutable_array()->push_back(PdfObject::null());
  EXPECT_EQ(a.as_array()->size(), 1000u);
  EXPECT_EQ(b.as_array()->size(), 1001u);
  // Stream data outlives the first holder.
  PdfObject s = PdfObject::stream(PdfDictionary(), SharedBytes("hello"));
  // The copy is made before s is overwritten, so it alone keeps the bytes alive for the check
  // below.
  PdfObject copy = s;
  s = PdfObject::null();
  EXPECT_EQ(copy.as_stream()->data.view(), "hello");
  // A dictionary keeps its first key position when a value is replaced.
  PdfDictionary d;
  d.set("A", PdfObject::integer(1));
  d.set("B", PdfObject::integer(2));
  d.set("A", PdfObject::integer(3));
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d.begin()->first, "A");
  EXPECT_EQ(*d.get("A")->as_integer(), 3);
}

TEST(PdfDecodeTextString, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {std::string("\xFE\xFF\x00\x41\x00\x42", 6), "AB"},
      {std::string("\xFF\xFE\x41\x00\x42\x00", 6), "AB"},
      {std::string("\xFE\xFF\x00\x41\x00", 5), "A"},
      {"\xFE\xFF", ""},
      {std::string("\xFE\xFF\xD8\x00", 4), std::string("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\x00", 10)},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xE9", "\xC3\xA9"},
      {"A\x9F" "B", "AB"},
      {"\x93", "\xEF\xAC\x81"},
      {"\x8D" "A\x8E", "\"A\""},
      {"", ""},
  };
  // FE FF and FF FE choose the byte order of UTF-16, and an odd last byte is dropped. The lone
  // surrogate D8 00 makes the UTF-16 reading fail: FE, FF and D8 each become U+FFFD and the 00
  // stays, giving 3 * 3 + 1 = 10 bytes. Unmarked bytes that are valid UTF-8 are kept, so C3 A9 is
  // unchanged, while a single E9 is mapped to the same letter.
  for (const auto& c : cases) EXPECT_EQ(decode_text_string(c.in), c.out) << debug_byte_list(c.in);
}

// Each reading against the same bytes: content strings (lenient table,
// unmarked UTF-8), structure strings (lenient table only), note values
// (strict marks, undefined bytes rejected) and information strings (strict
// marks, undefined bytes kept, no unmarked UTF-8).
TEST(PdfDecodeTextString, ReadingsTable) {
  using namespace std::string_literals;
  // The order here is the order of the columns in want below, so a reading that is added or moved
  // needs the same change in every row.
  const TextStringOptions readings[] = {
      {.unmarked = UnmarkedBytes::kLenient, .unmarked_utf8 = true, .strict_marks = false},
      {.unmarked = UnmarkedBytes::kLenient, .unmarked_utf8 = false, .strict_marks = false},
      {.unmarked = UnmarkedBytes::kDocEncodingRejectUndefined, .unmarked_utf8 = true, .strict_marks = true},
      {.unmarked = UnmarkedBytes::kDocEncodingKeepUndefined, .unmarked_utf8 = false, .strict_marks = true},
  };
  using Want = std::optional<std::string>;
  const std::string fffd = "\xEF\xBF\xBD";
  // EF BB BF C3 A9 shows how the readings part. The first finds valid UTF-8 and keeps the mark as
  // text, the second maps all five bytes one by one, and the strict two remove the mark and give
  // the letter alone. Without the A9 the UTF-8 is cut short: the lenient readings map the bytes,
  // the strict ones give nullopt.
  const struct {
    std::string in;
    Want want[4];
  } cases[] = {
      {"", {"", "", "", ""}},
      {"\xFE\xFF\x00\x41\x00\x42"s, {"AB", "AB", "AB", "AB"}},
      {"\xFF\xFE\x41\x00\x42"s, {"A", "A", "A", "A"}},
      {"\xFE\xFF\xD8\x00"s, {fffd + fffd + fffd + "\0"s, fffd + fffd + fffd + "\0"s, std::nullopt, std::nullopt}},
      {"\xEF\xBB\xBF\xC3\xA9", {"\xEF\xBB\xBF\xC3\xA9", "\xC3\xAF\xC2\xBB\xC2\xBF\xC3\x83\xC2\xA9", "\xC3\xA9", "\xC3\xA9"}},
      {"\xEF\xBB\xBF\xC3", {"\xC3\xAF\xC2\xBB\xC2\xBF\xC3\x83", "\xC3\xAF\xC2\xBB\xC2\xBF\xC3\x83", std::nullopt, std::nullopt}},
      {"H\xC3\xA9", {"H\xC3\xA9", "H\xC3\x83\xC2\xA9", "H\xC3\xA9", "H\xC3\x83\xC2\xA9"}},
      {"\x84", {"\xE2\x80\x94", "\xE2\x80\x94", "\xE2\x80\x94", "\xE2\x80\x94"}},
      {"\x8Dq\x8E", {"\"q\"", "\"q\"", "\xE2\x80\x9Cq\xE2\x80\x9D", "\xE2\x80\x9Cq\xE2\x80\x9D"}},
      {"\xA0", {"\xC2\xA0", "\xC2\xA0", "\xE2\x82\xAC", "\xE2\x82\xAC"}},
      {"\x18", {"\x18", "\x18", "\xCB\x98", "\xCB\x98"}},
      {"A\x9F" "B", {"AB", "AB", std::nullopt, "A\xC2\x9F" "B"}},
      {"a\x7F", {"a\x7F", "a\x7F", std::nullopt, "a\x7F"}},
      {"a\xAD", {"a\xC2\xAD", "a\xC2\xAD", std::nullopt, "a\xC2\xAD"}},
      {"a\x01"s, {"a\x01", "a\x01", std::nullopt, "a\x01"}},
  };
  for (const auto& c : cases) {
    for (std::size_t r = 0; r < std::size(readings); ++r) {
      // The comparison is between optionals, so a refused string (nullopt) differs from one that
      // decodes to empty text.
      EXPECT_EQ(decode_text_string(c.in, readings[r]), c.want[r]) << debug_byte_list(c.in) << " reading " << r;
    }
    // The two never-failing readings are the first two rows.
    EXPECT_EQ(decode_text_string(c.in), *c.want[0]) << debug_byte_list(c.in);
    // Taking the value out of want relies on the first two columns holding text in every row; a
    // nullopt there would break both of these checks.
    EXPECT_EQ(decode_pdf_string(c.in), *c.want[1]) << debug_byte_list(c.in);
  }
}

TEST(PdfFilterNames, NamesArraysAndOthers) {
  EXPECT_EQ(filter_names(nullptr), std::vector<std::string>{});
  PdfObject n = PdfObject::name("FlateDecode");
  EXPECT_EQ(filter_names(&n), std::vector<std::string>{"FlateDecode"});
  // The integer is skipped without leaving a gap, so DCTDecode moves from index 2 in the array to
  // index 1 in the result.
  PdfObject a = PdfObject::array(PdfArray({PdfObject::name("FlateDecode"), PdfObject::integer(3), PdfObject::name("DCTDecode")}));
  EXPECT_EQ(filter_names(&a), (std::vector<std::string>{"FlateDecode", "DCTDecode"}));
  // A reference is not followed, since the function gets no document to look it up in; the result
  // is empty.
  PdfObject r = PdfObject::reference({1, 0});
  EXPECT_TRUE(filter_names(&r).empty());
}

TEST(PdfError, CodesAreDistinctAndTextsFixed) {
  std::vector<PdfError> all = {
      PdfError::invalid_header("x"), PdfError::unsupported_version("9"), PdfError::parse_error(0, "x"),
      PdfError::parse_warning(77, "w"), PdfError::invalid_xref(), PdfError::object_not_found({7, 0}),
      PdfError::invalid_object_type("Stream", "Null"), PdfError::unexpected_eof(), PdfError::io_error("e"),
      PdfError::utf8_error(3, 2), PdfError::unsupported("u"), PdfError::invalid_pdf("p"), PdfError::decode_error("d"),
      PdfError::encode_error("e"), PdfError::unsupported_filter("Crypt"), PdfError::font_error("f"),
      PdfError::image_error("i"), PdfError::circular_reference({12, 0}), PdfError::recursion_limit_exceeded(100),
      PdfError::invalid_operation("o"), PdfError::layout_analysis_error("l"), PdfError::encrypted_pdf(),
      PdfError::type4_runtime_error("t")};
  std::set<std::string> codes;
  for (const auto& e : all) codes.insert(e.code());
  // The set drops repeated codes, so 23 codes from 23 errors means that no two are alike. An error
  // added to the list needs this number raised too.
  EXPECT_EQ(codes.size(), 23u);
  // Codes are matched as text elsewhere: corpus_test.cc recognises a file that needs a password by
  // "encrypted_pdf".
  EXPECT_STREQ(PdfError::invalid_object_type("a", "b").code(), "invalid_object_type");
  EXPECT_STREQ(PdfError::type4_runtime_error("t").code(), "type4_runtime_error");
  EXPECT_EQ(PdfError::object_not_found({7, 0}).message(), "Object not found: 7 0 R");
  EXPECT_EQ(PdfError::circular_reference({12, 0}).message(), "Circular reference detected: object 12 0 R");
  EXPECT_EQ(PdfError::recursion_limit_exceeded(100).message(), "Recursion depth limit exceeded (max: 100)");
  EXPECT_EQ(PdfError::parse_error(0, "x").message(), "Failed to parse object at byte 0: x");
  EXPECT_EQ(PdfError::utf8_error(3, 2).message(), "UTF-8 decoding error: invalid utf-8 sequence of 2 bytes from index 3");
  // The optional length picks the wording: 2 gives an invalid sequence of 2 bytes, nullopt an
  // incomplete one.
  EXPECT_EQ(PdfError::utf8_error(3, std::nullopt).message(),
            "UTF-8 decoding error: incomplete utf-8 byte sequence from index 3");
  EXPECT_EQ(PdfError::encrypted_pdf().message(),
            "PDF is encrypted and needs a password, which this program does not take");
  EXPECT_FALSE(PdfError::invalid_pdf("p").offset().has_value());
}

// Not damage: the report helpers' lines are their behaviour.
TEST(PdfReportEvents, FieldsAndLevels) {
  {
    // The block ends this sink before the errors-only sink below is made.
    CaptureSink sink;
    report_degraded("op", PdfError::invalid_xref());
    report_degraded("op", PdfError::parse_warning(77, "w"));
    report_recovery_skip("parse_traditional_xref", "malformed_xref_entry", 3);
    auto ev = sink.events();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].message(), "PDF operation degraded");
    EXPECT_EQ(ev[0].target, "nurvi_native_pdf");
    ASSERT_EQ(ev[0].fields.size(), 4u);
    EXPECT_EQ(ev[0].fields[1].first, "operation");
    EXPECT_EQ(ev[0].fields[2].second, "invalid_xref");
    // An error without an offset still gets the field, with "None"; the parse warning made with 77
    // gives "Some(77)".
    EXPECT_EQ(ev[0].fields[3], (std::pair<std::string, std::string>{"error_offset", "None"}));
    EXPECT_EQ(ev[1].field("error_offset"), "Some(77)");
    EXPECT_EQ(ev[2].message(), "PDF recovery skipped malformed input");
    EXPECT_EQ(ev[2].field("skipped_count"), "3");
  }
  CaptureSink errors_only(LogLevel::kError);
  report_degraded("op", PdfError::invalid_xref());
  report_recovery_skip("op", "c", 1);
  report_failure("op", PdfError::invalid_xref());
  auto ev = errors_only.events();
  // Of the three reports only the failure reaches the error level; the degraded and skip reports
  // are filtered out.
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].message(), "PDF operation failed");
}

TEST(PdfLockOrRecover, PoisonedMutexWarnsAtEveryLockAndKeepsState) {
  PoisonMutex mu;
  int state = 0;
  try {
    auto g = lock_or_recover(mu);
    state = 1;
    // The exception unwinds through the scope of the guard while the lock is held, which is what
    // poisons the mutex. The state was set before that and must survive.
    throw std::runtime_error("holder crashed");
  } catch (const std::exception&) {
  }
  EXPECT_TRUE(mu.poisoned());
  // Not damage of a document: a fault of this program, recovered; the
  // warning at each lock is the behaviour.
  CaptureSink sink;
  // Two rounds show that recovering does not clear the poison: each lock warns again. The sink is
  // made after the throw, so the count of 2 comes from this loop alone.
  for (int i = 0; i < 2; ++i) {
    auto g = lock_or_recover(mu);
    EXPECT_EQ(state, 1);
  }
  EXPECT_EQ(sink.count("mutex was poisoned by a panicking thread; recovering"), 2);
}

// Past the cap entries are only counted, those that lost content apart;
// an entry equal to one held is not added again.
TEST(PdfDamageList, BoundedCountsDropsAndKeepsOneOfEqualEntries) {
  DamageList list;
  list.record(Damage(DamageKind::kFontLost, DamageSeverity::kLost).on_object(ObjectRef{7, 0}));
  list.record(Damage(DamageKind::kFontLost, DamageSeverity::kLost).on_object(ObjectRef{7, 0}));
  list.record(Damage(DamageKind::kFontLost, DamageSeverity::kLost).on_object(ObjectRef{8, 0}));
  ASSERT_EQ(list.entries().size(), 2u);
  // Each entry needs a new offset. Equal entries are not added, so with a fixed offset the list
  // would stop growing and the loop would never end.
  for (std::uint64_t i = 0; list.entries().size() < DamageList::kCap; ++i)
    list.record(Damage(DamageKind::kSyntax).at_offset(i));
  // The offset is far beyond those used in the loop, so this entry is dropped for the cap and not
  // as a repeat.
  list.record(Damage(DamageKind::kSyntax).at_offset(std::uint64_t{1} << 40));
  list.record(Damage(DamageKind::kObjectLost, DamageSeverity::kLost).on_object(ObjectRef{9, 0}));
  list.record(Damage(DamageKind::kLimitReached, DamageSeverity::kLost).on_page(3).under_limit("max_forms_per_page"));
  const std::vector<Damage> held = list.entries();
  ASSERT_EQ(held.size(), DamageList::kCap);
  // The oldest entries stay and later ones are turned away. Three came after the list was full,
  // and two of those were marked kLost, which gives the counts below.
  EXPECT_EQ(held[0].object, (ObjectRef{7, 0}));
  EXPECT_EQ(list.dropped(), 3u);
  EXPECT_EQ(list.dropped_lost(), 2u);
}

TEST(PdfDamageList, HasMatchesKindAndPage) {
  DamageList list;
  list.record(Damage(DamageKind::kGlyphOrderUnresolved).on_page(2));
  list.record(Damage(DamageKind::kFontLost, DamageSeverity::kLost));
  EXPECT_TRUE(list.has(DamageKind::kGlyphOrderUnresolved, 2));
  EXPECT_FALSE(list.has(DamageKind::kGlyphOrderUnresolved, 1));
  EXPECT_FALSE(list.has(DamageKind::kClipVisibilityUnresolved, 2));
  // Damage recorded without a page does not match page 0.
  EXPECT_FALSE(list.has(DamageKind::kFontLost, 0));
}

TEST(PdfDamageList, DescribeNamesEveryPartGiven) {
  // Pages are counted from 0 inside and from 1 in the text, so on_page(0) prints page=1. Parts
  // that were not given are left out, as the second check shows, along with the colon before the
  // reason.
  EXPECT_EQ(describe_damage(Damage(DamageKind::kLimitReached, DamageSeverity::kLost)
                                .on_page(0)
                                .on_object(ObjectRef{12, 1})
                                .at_offset(345)
                                .under_limit("max_text_form_depth")
                                .because("not read")),
            "limit_reached lost page=1 object=12 1 offset=345 limit=max_text_form_depth: not read");
  EXPECT_EQ(describe_damage(Damage(DamageKind::kXrefRebuilt, DamageSeverity::kRepaired)), "xref_rebuilt repaired");
}

// Names compare by their text however they were made; copies share one
// string, which lives as long as the last copy (no table outlives a
// document's names), and the empty text is the null name.
TEST(SharedName, EqualByTextAndSharedByCopies) {
  const std::string long_name = "ABCDEF+LongSubsetFontName-Regular";
  const SharedName a(long_name);
  const SharedName b(std::string_view(long_name).substr(0));
  SharedName c;
  // The assigned string is a temporary that is gone after this statement, so the name must hold
  // its own text.
  c = std::string("ABCDEF+LongSubsetFontName-") + "Regular";
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_EQ(a, long_name);
  EXPECT_FALSE(a == SharedName("ABCDEF+LongSubsetFontName-Bold"));
  EXPECT_FALSE(a == SharedName("abcdef+longsubsetfontname-regular"));
  EXPECT_TRUE(SharedName("").empty());
  EXPECT_EQ(SharedName(""), SharedName());
  EXPECT_EQ(SharedName().view(), "");
  // Emptiness goes by length: a single zero byte is a text of its own, not the null name.
  EXPECT_FALSE(SharedName(std::string_view("\0", 1)).empty());

  const SharedName copy = a;
  // Equal addresses show that the copy shares the string; equal text alone would not prove it.
  EXPECT_EQ(copy.view().data(), a.view().data());
  // The optional lets the first holder be destroyed on demand while the copy lives on.
  std::optional<SharedName> owner(std::in_place, "F-outlived");
  const SharedName kept = *owner;
  owner.reset();
  EXPECT_EQ(kept.view(), "F-outlived");

  // Threads copying and comparing names at once see the same texts.
  std::vector<std::vector<std::string>> seen(4);
  std::vector<std::thread> threads;
  for (auto& out : seen)
    threads.emplace_back([&out, &copy] {
      // The index wraps at 50, so entries 0 and 50 are both "F0" and entry 1 is "F1", as checked
      // after the join. A copy that compares unequal leaves a "!" in the text.
      for (int i = 0; i < 200; ++i) {
        const SharedName mine = copy;
        out.push_back(std::string(SharedName("F" + std::to_string(i % 50)).view()) + (mine == copy ? "" : "!"));
      }
    });
  // Each thread writes only to its own vector, and seen is not resized while they run, so no lock
  // is needed. The join must come before the results are read.
  for (auto& t : threads) t.join();
  for (const auto& out : seen) EXPECT_EQ(out, seen[0]);
  EXPECT_EQ(seen[0][0], seen[0][50]);
  EXPECT_NE(seen[0][0], seen[0][1]);
}

}  // namespace
}  // namespace vostrel::pdf
