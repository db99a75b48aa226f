#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "capture_sink.h"
// White-box: the object cache is tested on its own.
#include "document/state.h"
#include "pdf_builder.h"
#include "pdf_engine/annotations.h"
#include "pdf_engine/document.h"
#include "pdf_engine/page.h"
#include "pdf_engine/page_resources.h"
#include "pdf_engine/parser.h"

namespace vostrel::pdf {
namespace {

using testing::CaptureSink;
using testing::PdfBuilder;

std::unique_ptr<PdfDocument> open(const std::string& bytes) {
  auto d = from_bytes(bytes);
  EXPECT_TRUE(d.ok()) << (d.ok() ? "" : d.error().message());
  return d.ok() ? std::move(d).value() : nullptr;
}

std::string three_pages() {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .obj(2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 3 /MediaBox [0 0 100 100] /Resources 9 0 R >>")
      .obj(3, "<< /Type /Page /Parent 2 0 R >>")
      .obj(4, "<< /Type /Page /Parent 6 0 R /MediaBox [0 0 1 1] >>")
      .obj(5, "<< /Type /Page /Parent 6 0 R /Resources 99 0 R >>")
      .obj(6, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 /MediaBox [0 0 50 50] /Rotate 90 >>")
      .obj(9, "<< /Font << /F1 << /Type /Font >> >> >>");
  return b.finish();
}

TEST(PdfOpen, HeaderAndVersionRules) {
  EXPECT_EQ(from_bytes("").error().message(), "Invalid PDF header: expected '%PDF-', found 'File is empty (0 bytes read)'");
  EXPECT_EQ(from_bytes("%PDF-1").error().message(),
            "Invalid PDF header: expected '%PDF-', found 'PDF header found but insufficient bytes for version'");
  struct V {
    std::string h;
    int major, minor;
  } vs[] = {{"%PDF-1.7", 1, 7}, {"%PDF-1,4", 1, 4}, {"%PDF-a.b", 1, 4}, {"%PDF-3.0", 1, 4},
            {"%PDF-0.0", 1, 4}, {"%PDF-0.9", 0, 9}, {"%PDF-2.0", 2, 0},  {"%PDF-1.10", 1, 1}};
  for (const auto& v : vs) {
    auto r = parse_pdf_version(v.h);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->first, v.major) << v.h;
    EXPECT_EQ(r->second, v.minor) << v.h;
  }
}

TEST(PdfOpen, JunkBeforeHeaderShiftsOffsets) {
  const std::string plain = three_pages();
  const std::string junk = std::string(100, 'J') + plain;
  auto doc = open(junk);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->pdf_version(), (std::pair<std::uint8_t, std::uint8_t>{1, 7}));
  EXPECT_EQ(*count_pages(*doc), 3u);
  // The shift is a repair that lost nothing, whichever way it was made.
  const auto entries = doc->damage().entries();
  ASSERT_FALSE(entries.empty());
  if (!doc->xref_reconstructed()) {
    const auto shifted = std::find_if(entries.begin(), entries.end(),
                                      [](const Damage& d) { return d.kind == DamageKind::kXrefOffsetCorrected; });
    ASSERT_NE(shifted, entries.end());
    EXPECT_EQ(shifted->detail, "offsets shifted by the 100 bytes before the header");
  }
  for (const Damage& d : entries) EXPECT_NE(d.severity, DamageSeverity::kLost) << describe_damage(d);
}

TEST(PdfObjects, CacheMissesNullsAndTally) {
  auto doc = open(three_pages());
  ASSERT_TRUE(doc);
  auto a = load_object(*doc, 3, 0);
  auto b = load_object(*doc, 3, 0);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a, *b);
  auto missing = load_object(*doc, 500, 0);
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->is_null());
  EXPECT_TRUE(load_object(*doc, 500, 0)->is_null());
  // A table that lists no such object is sound: a missing object reads as
  // Null and nothing is lost.
  EXPECT_TRUE(doc->damage().entries().empty());
  // The generation is not checked against the table.
  EXPECT_TRUE(load_object(*doc, 3, 7)->dict_view() != nullptr);
  PdfObject r = PdfObject::reference({3, 0});
  EXPECT_TRUE(resolve_indirect_reference(*doc, r).dict_view() != nullptr);
  EXPECT_EQ(resolve_indirect_reference(*doc, PdfObject::integer(4)), PdfObject::integer(4));
}

// The damage a load meets reaches the document's own list: the parser's
// notes with the file offset where they were found, the loader's records
// with the object and its offset, each with its kind and severity.
TEST(PdfDamageReports, ParserAndLoaderIssuesReachTheDocument) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.obj(3, "<< /Length 50 >>\nstream\nhello\nendstream");
  b.obj(4, "<< /Length 5 >>\nstream\rhello\nendstream");
  const std::uint64_t stream3 = b.offset_of(3) + std::string("3 0 obj\n<< /Length 50 >>\nstream\n").size();
  const std::uint64_t keyword4 = b.offset_of(4) + std::string("4 0 obj\n<< /Length 5 >>\nstream").size();
  // An object the file ends inside, absent from the table (found by the
  // file scan).
  std::string file = b.finish();
  const std::uint64_t unterminated = file.size();
  file += "9 0 obj\n(cut short";
  auto doc = open(file);
  ASSERT_TRUE(doc);
  ASSERT_TRUE(load_object(*doc, 3, 0).ok());
  ASSERT_TRUE(load_object(*doc, 4, 0).ok());
  ASSERT_TRUE(load_object(*doc, 9, 0).ok());
  struct Want {
    std::string detail;
    std::optional<std::uint64_t> offset;
    DamageKind kind;
    DamageSeverity severity;
    std::optional<ObjectRef> object;
  } wants[] = {
      {"Stream /Length 50 is incorrect, falling back to endstream scan", stream3, DamageKind::kSyntax,
       DamageSeverity::kNote, std::nullopt},
      {"SPEC VIOLATION: Stream keyword followed by CR alone (should be CRLF or LF). Accepting in lenient mode for "
       "compatibility. PDF Spec: ISO 32000-1:2008, Section 7.3.8.1",
       keyword4, DamageKind::kSyntax, DamageSeverity::kNote, std::nullopt},
      {"Unexpected EOF while reading object 9 (no endobj found after 10 bytes)", unterminated,
       DamageKind::kObjectLost, DamageSeverity::kLost, ObjectRef{9, 0}},
  };
  const auto entries = doc->damage().entries();
  for (const Damage& d : entries) std::printf("%s\n", describe_damage(d).c_str());
  ASSERT_EQ(entries.size(), std::size(wants));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].detail, wants[i].detail);
    EXPECT_EQ(entries[i].offset, wants[i].offset) << wants[i].detail;
    EXPECT_EQ(entries[i].kind, wants[i].kind) << wants[i].detail;
    EXPECT_EQ(entries[i].severity, wants[i].severity) << wants[i].detail;
    EXPECT_EQ(entries[i].object, wants[i].object) << wants[i].detail;
  }
  EXPECT_EQ(doc->damage().dropped(), 0u);
  // A rebuilt table is a repair; an object that stays missing after it is
  // lost.
  auto rebuilt = open("%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                      "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n");
  ASSERT_TRUE(rebuilt);
  ASSERT_TRUE(rebuilt->xref_reconstructed());
  EXPECT_TRUE(load_object(*rebuilt, 77, 0)->is_null());
  const auto repaired = rebuilt->damage().entries();
  ASSERT_EQ(repaired.size(), 2u);
  EXPECT_EQ(repaired[0].kind, DamageKind::kXrefRebuilt);
  EXPECT_EQ(repaired[0].severity, DamageSeverity::kRepaired);
  EXPECT_EQ(repaired[1].kind, DamageKind::kObjectLost);
  EXPECT_EQ(repaired[1].severity, DamageSeverity::kLost);
  EXPECT_EQ(repaired[1].object, (ObjectRef{77, 0}));
}

TEST(PdfObjects, FreeEntryRecoveredByFileScanAndNotInTable) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [] /Count 0 >>").obj(3, "(three)");
  std::string file = b.finish();
  // Mark object 3 free.
  const std::size_t e3 = file.find("n \n", file.find("0 4\n") + 4 + 3 * 20);
  file[e3] = 'f';
  file += "7 0 obj\n(seven)\nendobj\n";
  auto doc = open(file);
  ASSERT_TRUE(doc);
  EXPECT_EQ(*load_object(*doc, 3, 0)->as_string(), "three");
  EXPECT_EQ(*load_object(*doc, 7, 0)->as_string(), "seven");
  // Found again: a repair, nothing lost; object 7, which no table lists, is
  // no repair of a table entry.
  const auto entries = doc->damage().entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kind, DamageKind::kObjectRecovered);
  EXPECT_EQ(entries[0].severity, DamageSeverity::kRepaired);
  EXPECT_EQ(entries[0].object, (ObjectRef{3, 0}));
  EXPECT_EQ(entries[0].offset, file.find("3 0 obj"));
}

// xref offsets that point at the wrong place: an entry naming another
// object's header, one far inside another object (past the nearby header
// search), and one at a header with wrong numbers while no object of the
// wanted numbers exists, which is still taken.
TEST(PdfObjects, OffsetsAtOtherObjectsFoundByFileScan) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  std::string lines;
  for (int i = 0; i < 12; ++i) lines += "(" + std::string(30, 'x') + ")\n";
  b.obj(3, "(three)").obj(4, "[\n" + lines + "]").obj(5, "(five)");
  std::string file = b.finish();
  auto set_entry = [&](std::uint32_t n, std::uint64_t offset) {
    char field[11];
    std::snprintf(field, sizeof field, "%010llu", static_cast<unsigned long long>(offset));
    file.replace(file.find("0 6\n") + 4 + n * 20, 10, field);
  };
  set_entry(3, b.offset_of(4));
  set_entry(4, b.offset_of(4) + 200);
  file.replace(b.offset_of(5), 1, "7");
  auto doc = open(file);
  ASSERT_TRUE(doc);
  auto three = load_object(*doc, 3, 0);
  auto four = load_object(*doc, 4, 0);
  auto five = load_object(*doc, 5, 0);
  ASSERT_TRUE(three.ok() && three->as_string() && four.ok() && four->as_array() && five.ok() && five->as_string());
  EXPECT_EQ(*three->as_string(), "three");
  EXPECT_EQ(four->as_array()->size(), 12u);
  EXPECT_EQ(*five->as_string(), "five");
  // Each object read where it is, named with the offset the table gave: a
  // repair that lost nothing.
  const auto entries = doc->damage().entries();
  ASSERT_EQ(entries.size(), 2u);
  const std::pair<ObjectRef, std::uint64_t> moved[] = {{{3, 0}, b.offset_of(4)}, {{4, 0}, b.offset_of(4) + 200}};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(entries[i].kind, DamageKind::kXrefOffsetCorrected);
    EXPECT_EQ(entries[i].severity, DamageSeverity::kRepaired);
    EXPECT_EQ(entries[i].object, moved[i].first);
    EXPECT_EQ(entries[i].offset, std::optional<std::uint64_t>(moved[i].second));
  }
  EXPECT_EQ(entries[0].detail, "object read at offset " + std::to_string(b.offset_of(3)));
}

TEST(PdfObjects, OffsetsPastTheEndFoundByFileScan) {
  // The table sends object 3 past the end of the file; object 4 is absent
  // from the file altogether and stays lost.
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.obj(3, "(three)").obj(4, "(four)");
  std::string file = b.finish();
  auto set_entry = [&](std::uint32_t n, std::uint64_t offset) {
    char field[11];
    std::snprintf(field, sizeof field, "%010llu", static_cast<unsigned long long>(offset));
    file.replace(file.find("0 5\n") + 4 + n * 20, 10, field);
  };
  set_entry(3, 4294967295ULL);
  set_entry(4, 4294967295ULL);
  file.replace(b.offset_of(4), 1, "8");
  auto doc = open(file);
  ASSERT_TRUE(doc);
  auto three = load_object(*doc, 3, 0);
  ASSERT_TRUE(three.ok() && three->as_string());
  EXPECT_EQ(*three->as_string(), "three");
  auto four = load_object(*doc, 4, 0);
  EXPECT_FALSE(four.ok() && four->as_string());
  const auto entries = doc->damage().entries();
  // Object 4: the header read past the end, then the load that failed.
  ASSERT_EQ(entries.size(), 3u) << describe_damage(entries.back());
  EXPECT_EQ(entries[2].kind, DamageKind::kObjectLost);
  EXPECT_EQ(entries[2].object, (ObjectRef{4, 0}));
  EXPECT_EQ(entries[0].kind, DamageKind::kXrefOffsetCorrected);
  EXPECT_EQ(entries[0].object, (ObjectRef{3, 0}));
  EXPECT_EQ(entries[0].offset, std::optional<std::uint64_t>(4294967295ULL));
  EXPECT_EQ(entries[0].detail, "object read at offset " + std::to_string(b.offset_of(3)));
  EXPECT_EQ(entries[1].kind, DamageKind::kObjectLost);
  EXPECT_EQ(entries[1].severity, DamageSeverity::kLost);
  EXPECT_EQ(entries[1].object, (ObjectRef{4, 0}));
  EXPECT_EQ(entries[1].detail, "Unexpected EOF while reading object 4 header");
}

TEST(PdfObjects, CyclesDepthAndDamagedBodies) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.obj(3, "<< /A ) >>");
  b.raw("4 0 obj << /One 1 >> endobj\n5 0 obj\n(five)\nendobj\n");
  std::string file = b.finish();
  auto doc = open(file);
  ASSERT_TRUE(doc);
  EXPECT_TRUE(load_object(*doc, 3, 0)->is_null());
  const auto entries = doc->damage().entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kind, DamageKind::kObjectLost);
  EXPECT_EQ(entries[0].object, (ObjectRef{3, 0}));
  EXPECT_NE(entries[0].detail.find("is corrupted (Parse error), using Null placeholder"), std::string::npos);
  // An object on one line is parsed from its own bytes.
  EXPECT_TRUE(load_object(*doc, 4, 0)->dict_view()->contains("One"));
}

TEST(PdfObjects, ConcurrentLoadsAgree) {
  const std::string file = testing::make_page_tree_pdf(300);
  auto doc = open(file);
  ASSERT_TRUE(doc);
  std::vector<std::thread> ts;
  std::atomic<int> bad{0};
  for (int t = 0; t < 8; ++t) {
    ts.emplace_back([&] {
      for (const auto& [n, e] : doc->xref().entries) {
        if (!e.in_use) continue;
        auto o = load_object(*doc, n, 0);
        if (!o.ok() || o->is_null()) ++bad;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(PdfObjectCache, EstimatesAndEviction) {
  EXPECT_EQ(estimate_object_size(PdfObject::name("0123456789")), 42u);
  EXPECT_EQ(estimate_object_size(PdfObject::array(PdfArray({PdfObject::integer(1), PdfObject::integer(2)}))), 128u);
  PdfDictionary d;
  d.set("Type", PdfObject::name("Page"));
  EXPECT_EQ(estimate_object_size(PdfObject::dictionary(d)), 136u);
  ObjectCache c(200);
  c.insert({1, 0}, PdfObject::name(std::string(60, 'a')));  // 92
  c.insert({2, 0}, PdfObject::name(std::string(60, 'b')));  // 92
  c.insert({1, 0}, PdfObject::name(std::string(60, 'c')));  // replaced, keeps its place
  c.insert({3, 0}, PdfObject::name(std::string(60, 'd')));  // evicts 1 (oldest)
  EXPECT_FALSE(c.contains({1, 0}));
  EXPECT_TRUE(c.contains({2, 0}));
  EXPECT_TRUE(c.contains({3, 0}));
  c.insert({4, 0}, PdfObject::string(std::string(500, 'x')));
  EXPECT_FALSE(c.contains({4, 0}));
}

TEST(PdfStreams, DecodeKindsAndFilters) {
  EXPECT_EQ(decode_stream_data(PdfObject::reference({1, 0}), nullptr, 1, 0).error().message(),
            "Invalid object type: expected Stream, found Reference");
  PdfDictionary d;
  d.set("Filter", PdfObject::array(PdfArray({PdfObject::name("ASCIIHexDecode"), PdfObject::integer(3)})));
  EXPECT_EQ(*decode_stream_data(PdfObject::stream(d, SharedBytes("4142>")), nullptr, 1, 0), "AB");
  PdfDictionary r;
  r.set("Filter", PdfObject::reference({9, 0}));
  EXPECT_EQ(*decode_stream_data(PdfObject::stream(r, SharedBytes("raw")), nullptr, 1, 0), "raw");
  FilterNotes notes;
  EXPECT_EQ(*decode_stream_data(PdfObject::dictionary(PdfDictionary()), nullptr, 1, 0, std::nullopt, 0, &notes), "");
  EXPECT_TRUE(notes.dictionary_as_stream);
}

// Decoding by reference: the stream's data, nothing for a missing object,
// the type error for an object that is not a stream.
TEST(PdfStreams, DecodeByReference) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.obj(3, "<< /Filter /ASCIIHexDecode /Length 5 >>\nstream\n4142>\nendstream").obj(4, "42");
  b.obj(5, "6 0 R").obj(6, "5 0 R");
  auto doc = open(b.finish());
  ASSERT_TRUE(doc);
  EXPECT_EQ(decode_stream(*doc, ObjectRef{3, 0}).value(), "AB");
  EXPECT_EQ(decode_stream(*doc, ObjectRef{3, 0}).value(), decode_stream(*doc, *load_object(*doc, 3, 0), 3, 0).value());
  EXPECT_EQ(decode_stream(*doc, ObjectRef{99, 0}).value(), "");
  EXPECT_EQ(decode_stream(*doc, ObjectRef{4, 0}).error().message(), "Invalid object type: expected Stream, found Integer");
  EXPECT_EQ(decode_stream(*doc, ObjectRef{5, 0}).error().message(),
            "Invalid object type: expected Stream, found Reference");
  EXPECT_TRUE(doc->damage().entries().empty());
  // A dictionary read as an empty stream is a deviation accepted as written.
  PdfBuilder b2;
  b2.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b2.obj(7, "<< /Filter /ASCIIHexDecode >>");
  auto with_dict = open(b2.finish());
  ASSERT_TRUE(with_dict);
  EXPECT_EQ(decode_stream(*with_dict, ObjectRef{7, 0}).value(), "");
  const auto entries = with_dict->damage().entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kind, DamageKind::kSyntax);
  EXPECT_EQ(entries[0].severity, DamageSeverity::kNote);
  EXPECT_EQ(entries[0].object, (ObjectRef{7, 0}));
}

// A /Length is trusted only when endstream follows it: a short one is found
// out by the endstream scan, and when the end keyword is damaged the
// declared length is kept rather than the object lost.
TEST(PdfStreams, WrongLengthAndDamagedEndKeyword) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.obj(3, "<< /Length 8 >>\nstream\nBT /F1 12 Tf (Hello) Tj ET\nendstream");
  b.obj(4, "<< /Length 17 >>\nstream\nBT (Potato) Tj ET\nenxstream\nenxobj");
  b.obj(5, "<< /Length 3 0 R >>\nstream\nBT (x) Tj ET\nendstream");
  auto doc = open(b.finish());
  ASSERT_TRUE(doc);
  EXPECT_EQ(decode_stream(*doc, ObjectRef{3, 0}).value(), "BT /F1 12 Tf (Hello) Tj ET");
  EXPECT_EQ(decode_stream(*doc, ObjectRef{4, 0}).value(), "BT (Potato) Tj ET");
  EXPECT_EQ(decode_stream(*doc, ObjectRef{5, 0}).value(), "BT (x) Tj ET");
}

// A /Length given by reference is read from its object, so data that holds
// the word "endstream" keeps its rest; a reference to no integer (itself,
// a stream, a missing object) leaves the scan for the end keyword.
TEST(PdfStreams, IndirectLengthIsResolved) {
  const std::string data = "% endstream in a comment\nBT (Potato) Tj ET";
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.obj(3, "<< /Length 4 0 R >>\nstream\n" + data + "\nendstream").obj(4, std::to_string(data.size()));
  b.obj(5, "<< /Length 5 0 R >>\nstream\nBT (a) Tj ET\nendstream");
  b.obj(6, "<< /Length 7 0 R >>\nstream\nBT (b) Tj ET\nendstream");
  b.obj(7, "<< /Length 6 0 R >>\nstream\nBT (c) Tj ET\nendstream");
  b.obj(8, "<< /Length 99 0 R >>\nstream\nBT (d) Tj ET\nendstream");
  b.obj(9, "<< /Length 10 0 R >>\nstream\n" + data + "\nendstream").obj(10, "7");
  auto doc = open(b.finish());
  ASSERT_TRUE(doc);
  EXPECT_EQ(decode_stream(*doc, ObjectRef{3, 0}).value(), data);
  EXPECT_EQ(decode_stream(*doc, ObjectRef{5, 0}).value(), "BT (a) Tj ET");
  EXPECT_EQ(decode_stream(*doc, ObjectRef{6, 0}).value(), "BT (b) Tj ET");
  EXPECT_EQ(decode_stream(*doc, ObjectRef{7, 0}).value(), "BT (c) Tj ET");
  EXPECT_EQ(decode_stream(*doc, ObjectRef{8, 0}).value(), "BT (d) Tj ET");
  // A wrong referenced length is found out like a direct one.
  EXPECT_EQ(decode_stream(*doc, ObjectRef{9, 0}).value(), "% ");
}

// A /Filter given by reference (to an array or a name) still decodes; one
// whose target is missing leaves the data as it is stored.
TEST(PdfStreams, IndirectFilterIsResolved) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.obj(3, "<< /Filter 4 0 R /Length 5 >>\nstream\n4142>\nendstream").obj(4, "[/ASCIIHexDecode]");
  b.obj(5, "<< /Filter 6 0 R /DecodeParms 7 0 R /Length 5 >>\nstream\n4344>\nendstream").obj(6, "/ASCIIHexDecode");
  b.obj(7, "null").obj(8, "<< /Filter 99 0 R /Length 5 >>\nstream\n4546>\nendstream");
  auto doc = open(b.finish());
  ASSERT_TRUE(doc);
  EXPECT_EQ(decode_stream(*doc, ObjectRef{3, 0}).value(), "AB");
  EXPECT_EQ(decode_stream(*doc, ObjectRef{5, 0}).value(), "CD");
  EXPECT_EQ(decode_stream(*doc, ObjectRef{8, 0}).value(), "4546>");
}

// References inside a /Filter or /DecodeParms array are resolved too: a
// parameters array of references keeps its predictor (PNG Sub here).
TEST(PdfStreams, ReferencesInsideFilterArraysAreResolved) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.obj(3, "<< /Filter [4 0 R] /Length 5 >>\nstream\n4142>\nendstream").obj(4, "/ASCIIHexDecode");
  b.obj(5, "<< /Filter [/ASCIIHexDecode] /DecodeParms [6 0 R] /Length 7 >>\nstream\n014101>\nendstream");
  b.obj(6, "<< /Predictor 12 /Columns 2 >>");
  b.obj(7, "<< /Filter 8 0 R /DecodeParms 9 0 R /Length 7 >>\nstream\n014101>\nendstream");
  b.obj(8, "[4 0 R]").obj(9, "[6 0 R]");
  auto doc = open(b.finish());
  ASSERT_TRUE(doc);
  EXPECT_EQ(decode_stream(*doc, ObjectRef{3, 0}).value(), "AB");
  EXPECT_EQ(decode_stream(*doc, ObjectRef{5, 0}).value(), "AB");
  EXPECT_EQ(decode_stream(*doc, ObjectRef{7, 0}).value(), "AB");
}

std::string objstm_file(bool free_member) {
  // Object stream 10 holds 1 (catalog), 2 (pages), 3 (page); xref stream 11.
  std::string area1 = "<< /Type /Catalog /Pages 2 0 R >>";
  std::string area2 = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  std::string area3 = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>";
  const std::string header = "1 0 2 " + std::to_string(area1.size() + 1) + " 3 " +
                             std::to_string(area1.size() + area2.size() + 2) + " ";
  const std::string data = header + area1 + " " + area2 + " " + area3;
  std::string file = "%PDF-1.5\n";
  const std::size_t o10 = file.size();
  file += "10 0 obj\n<< /Type /ObjStm /N 3 /First " + std::to_string(header.size()) + " /Length " +
          std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
  const std::size_t o11 = file.size();
  std::string rows;
  auto row = [&](int type, std::uint64_t f2, int f3) {
    rows += static_cast<char>(type);
    rows += static_cast<char>((f2 >> 8) & 0xFF);
    rows += static_cast<char>(f2 & 0xFF);
    rows += static_cast<char>(f3);
  };
  row(0, 0, 255);
  row(2, 10, 0);
  row(2, 10, 1);
  row(free_member ? 0 : 2, free_member ? 0 : 10, free_member ? 0 : 2);
  for (int i = 4; i < 10; ++i) row(0, 0, 0);
  row(1, o10, 0);
  row(1, o11, 0);
  file += "11 0 obj\n<< /Type /XRef /W [1 2 1] /Size 12 /Root 1 0 R /Length " + std::to_string(rows.size()) +
          " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(o11) + "\n%%EOF\n";
  return file;
}

TEST(PdfObjectStreams, MembersLoadAndFreeMemberRecoveredBySweep) {
  auto doc = open(objstm_file(false));
  ASSERT_TRUE(doc);
  EXPECT_FALSE(doc->xref_reconstructed());
  EXPECT_TRUE(load_object(*doc, 3, 0)->dict_view()->contains("MediaBox"));
  EXPECT_EQ(*count_pages(*doc), 1u);
  EXPECT_TRUE(doc->damage().entries().empty());
  auto doc2 = open(objstm_file(true));
  ASSERT_TRUE(doc2);
  EXPECT_TRUE(load_object(*doc2, 3, 0)->dict_view() != nullptr);
  const auto entries = doc2->damage().entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kind, DamageKind::kObjectRecovered);
  EXPECT_EQ(entries[0].severity, DamageSeverity::kRepaired);
  EXPECT_EQ(entries[0].object, (ObjectRef{3, 0}));
}

TEST(PdfObjectStreams, HeaderChecks) {
  auto mk = [](const std::string& dict, const std::string& data) {
    PdfDictionary d;
    auto parsed = parse_object("<< " + dict + " >>");
    d = *std::get<0>(parsed).value.as_dictionary();
    return PdfObject::stream(d, SharedBytes(data));
  };
  struct Case {
    std::string dict, data, error;
  } cases[] = {
      {"/Type /XRef /N 1 /First 0", "", "Invalid PDF: expected /Type /ObjStm, got /Type /XRef"},
      {"/N 3.0 /First 0", "", "Invalid PDF: object stream missing /N entry"},
      {"/N 1000001 /First 0", "", "Invalid PDF: invalid object stream /N value: 1000001"},
      {"/N -1 /First 0", "", "Invalid PDF: invalid object stream /N value: -1"},
      {"/N 1 /First 10000001", "", "Invalid PDF: invalid object stream /First value: 10000001"},
      {"/N 1 /First 20", "0123456789", "Invalid PDF: object stream data too short: 10 bytes, expected at least 20"},
      {"/N 1 /First 5", "-5 0 x", "Failed to parse object at byte 0: invalid object number: -5"},
      {"/N 1 /First 5", "%c 0 x", "Failed to parse object at byte 0: failed to parse object number for pair 0"},
  };
  for (const auto& c : cases) {
    auto r = parse_object_stream(mk(c.dict, c.data), nullptr, 0);
    ASSERT_FALSE(r.ok()) << c.dict;
    EXPECT_EQ(r.error().message(), c.error);
  }
  auto dup = parse_object_stream(mk("/N 3 /First 12", "7 0 7 4 8 99 (a) (b)"), nullptr, 0);
  ASSERT_TRUE(dup.ok());
  EXPECT_EQ(*dup->objects.at(7).as_string(), "b");
  EXPECT_EQ(dup->invalid_offset_count, 1u);
  // Any other wrong /Type name is read, with a note naming it.
  DamageList damage;
  auto potato = parse_object_stream(mk("/Type /Potato /N 1 /First 4", "7 0 (a)"), nullptr, 12, &damage);
  ASSERT_TRUE(potato.ok());
  EXPECT_EQ(*potato->objects.at(7).as_string(), "a");
  const auto notes = damage.entries();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].kind, DamageKind::kSyntax);
  EXPECT_EQ(notes[0].severity, DamageSeverity::kNote);
  EXPECT_EQ(notes[0].object, (ObjectRef{12, 0}));
  EXPECT_EQ(notes[0].detail, "object stream labelled /Type /Potato read as one");
}

TEST(PdfPages, InheritanceCacheAndTreeOrder) {
  auto doc = open(three_pages());
  ASSERT_TRUE(doc);
  auto p0 = get_page(*doc, 0);
  ASSERT_TRUE(p0.ok());
  EXPECT_EQ(debug_format_pdf_object(*p0->dict_view()->get("MediaBox")),
            "Array([Integer(0), Integer(0), Integer(100), Integer(100)])");
  auto p1 = get_page(*doc, 1);
  EXPECT_EQ(debug_format_pdf_object(*p1->dict_view()->get("MediaBox")),
            "Array([Integer(0), Integer(0), Integer(1), Integer(1)])");
  EXPECT_EQ(*p1->dict_view()->get("Rotate")->as_integer(), 90);
  // A dangling own /Resources gives way to the ancestor's.
  auto p2 = get_page(*doc, 2);
  EXPECT_EQ(*p2->dict_view()->get("Resources")->as_reference(), (ObjectRef{9, 0}));
  auto p3 = get_page(*doc, 3);
  ASSERT_FALSE(p3.ok());
  EXPECT_EQ(p3.error().message(), "Invalid PDF: Page index 3 not found by scanning");
  // Asking past the last page finds nothing and damages nothing.
  EXPECT_TRUE(doc->damage().entries().empty());
  EXPECT_EQ(*count_pages(*doc), 3u);
  auto refs = get_page_refs(*doc);
  ASSERT_TRUE(refs.ok());
  EXPECT_EQ(*refs, (std::vector<ObjectRef>{{3, 0}, {4, 0}, {5, 0}}));
  for (std::uint64_t i = 0; i < 3; ++i) {
    auto n = find_page_node(*doc, {2, 0}, i);
    ASSERT_TRUE(n.ok() && n->has_value());
    EXPECT_EQ(**n, (*refs)[i]);
  }
  EXPECT_FALSE(check_page_text_resources(*doc, *p0->dict_view()));
}

TEST(PdfPages, BulkFillAfter64AndLargeTree) {
  auto doc = open(testing::make_page_tree_pdf(10000));
  ASSERT_TRUE(doc);
  EXPECT_EQ(*count_pages(*doc), 10000u);
  // Not damage: the one fill of the cache is a decision the debug line
  // traces.
  CaptureSink sink(LogLevel::kDebug);
  for (std::uint64_t i = 0; i < 10000; ++i) ASSERT_TRUE(get_page(*doc, i).ok()) << i;
  EXPECT_EQ(sink.count("Populated page cache with 10000 pages"), 1);
  auto refs = get_page_refs(*doc);
  ASSERT_TRUE(refs.ok());
  EXPECT_EQ(refs->size(), 10000u);
  EXPECT_EQ((*refs)[9999], (ObjectRef{3 + 9999, 0}));
}

TEST(PdfPages, BrokenTreesFallBack) {
  // /Pages points at a free object; pages found by scanning in number order.
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 50 0 R >>")
      .obj(7, "<< /Type /Page >>")
      .obj(12, "<< /Type /Page >>")
      .obj(30, "<< /Type /Page >>")
      .obj(31, "<< /MediaBox [0 0 1 1] >>")
      .obj(32, "<< /Type /Pages /MediaBox [0 0 1 1] >>");
  auto doc = open(b.finish());
  ASSERT_TRUE(doc);
  EXPECT_TRUE(get_page(*doc, 0)->dict_view()->get("Type")->is_name("Page"));
  auto p3 = get_page(*doc, 3);
  ASSERT_TRUE(p3.ok());
  // Object 31, page-like without /Type, comes after the typed ones.
  EXPECT_EQ(debug_format_pdf_object(*p3->dict_view()->get("MediaBox")),
            "Array([Integer(0), Integer(0), Integer(1), Integer(1)])");
  EXPECT_FALSE(get_page(*doc, 4).ok());
  // Pages read although the tree does not give them: a repair, once.
  const auto scanned = doc->damage().entries();
  ASSERT_EQ(scanned.size(), 1u);
  EXPECT_EQ(scanned[0].kind, DamageKind::kPageTreeRepaired);
  EXPECT_EQ(scanned[0].severity, DamageSeverity::kRepaired);
  EXPECT_EQ(scanned[0].detail, "pages read from a scan of the objects in place of the page tree");
  // A 300-deep chain: the walk refuses depth 256, counting goes on.
  PdfBuilder c;
  c.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  for (int i = 0; i < 300; ++i)
    c.obj(2 + i, "<< /Type /Pages /Kids [" + std::to_string(3 + i) + " 0 R] /Count 1 >>");
  c.obj(302, "<< /Type /Page >>");
  auto deep = open(c.finish());
  ASSERT_TRUE(deep);
  auto count = count_pages_from_tree(*deep);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 0u);
  EXPECT_TRUE(get_page(*deep, 0).ok());  // found by the scan
  EXPECT_TRUE(deep->damage().has_kind(DamageKind::kPageTreeRepaired));
}

TEST(PdfPages, UnparsableCatalogKeepsItsPageTree) {
  // The catalog loads as null; the page tree is the root /Pages node (the one
  // without /Parent), not the lower-numbered inner node.
  PdfBuilder b;
  b.obj(1, "<< /X 1 0 R 0 R /Pages 3 0 R /Type /Catalog >>")
      .obj(2, "<< /Type /Pages /Parent 3 0 R /Kids [4 0 R 5 0 R] /Count 2 >>")
      .obj(3, "<< /Type /Pages /Kids [2 0 R 6 0 R] /Count 3 >>")
      .obj(4, "<< /Type /Page /Parent 2 0 R /Rotate 90 >>")
      .obj(5, "<< /Type /Page /Parent 2 0 R >>")
      .obj(6, "<< /Type /Page /Parent 3 0 R >>");
  auto doc = open(b.finish());
  ASSERT_TRUE(doc);
  ASSERT_TRUE(count_pages(*doc).ok());
  EXPECT_EQ(*count_pages(*doc), 3u);
  EXPECT_EQ(*get_page(*doc, 0)->dict_view()->get("Rotate")->as_integer(), 90);
  EXPECT_TRUE(get_page(*doc, 2).ok());
  EXPECT_FALSE(get_page(*doc, 3).ok());
  auto refs = get_page_refs(*doc);
  ASSERT_TRUE(refs.ok());
  EXPECT_EQ(*refs, (std::vector<ObjectRef>{{4, 0}, {5, 0}, {6, 0}}));
  // The pages are all there; the catalog, and what else it held, is the
  // one loss.
  std::vector<Damage> lost;
  for (const Damage& d : doc->damage().entries())
    if (d.severity == DamageSeverity::kLost) lost.push_back(d);
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].kind, DamageKind::kObjectLost);
  EXPECT_EQ(lost[0].object, (ObjectRef{1, 0}));
  // With no /Pages node at all the catalog's error stays.
  PdfBuilder c;
  c.obj(1, "<< /X 1 0 R 0 R /Pages 2 0 R >>").obj(2, "<< /Type /Page >>");
  auto bare = open(c.finish());
  ASSERT_TRUE(bare);
  EXPECT_EQ(count_pages_from_tree(*bare).error().message(), "Invalid object type: expected Dictionary, found Null");
}

TEST(PdfPages, CountPlausibilityRules) {
  auto with_count = [](const std::string& count) {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count " + count + " >>")
        .obj(3, "<< /Type /Page /Parent 2 0 R >>")
        .obj(4, "<< /Type /Page /Parent 2 0 R >>");
    return b.finish();
  };
  struct Case {
    std::string count;
    std::uint64_t pages;
    // The note a /Count the pages do not bear out leaves; nothing is lost.
    std::string note;
    bool on_root = true;
  } cases[] = {
      {"2", 2, ""},
      {"12", 2, "/Count 12 above the 5 objects; the pages were counted"},
      {"8388608", 2, "/Count 8388608 past the limit; the pages were counted"},
      {"-1", 2, "/Count -1 past the limit; the pages were counted"},
      {"3.0", 2, "no usable /Count (Invalid PDF: /Count is not an integer); the pages were counted", false},
      {"0", 2, "no pages counted; 2 pages read one by one", false},
      // Plausible but more than the tree and the scan hold: every index
      // below the count has a page.
      {"4", 2, "/Count 4 for 2 pages"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    auto doc = open(with_count(c.count));
    EXPECT_EQ(*count_pages(*doc), c.pages);
    for (std::uint64_t i = 0; i < c.pages; ++i) EXPECT_TRUE(get_page(*doc, i).ok()) << i;
    const auto entries = doc->damage().entries();
    if (c.note.empty()) {
      EXPECT_TRUE(entries.empty());
      continue;
    }
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].kind, DamageKind::kSyntax);
    EXPECT_EQ(entries[0].severity, DamageSeverity::kNote);
    EXPECT_EQ(entries[0].detail, c.note);
    EXPECT_EQ(entries[0].object, c.on_root ? std::optional<ObjectRef>(ObjectRef{2, 0}) : std::nullopt);
  }
}

// Odd tree shapes: each page keeps the index its place in the tree gives,
// get_page and get_page_refs agree, and inherited attributes reach every
// page. /N tells the pages apart.
TEST(PdfPages, OddTreeShapesNumberEveryPage) {
  struct Case {
    const char* name;
    std::vector<std::string> objects;  // bodies of objects 2, 3, ...
    std::vector<int> pages;            // /N of each page in order
    std::vector<ObjectRef> refs;
    int loops = 0;  // nodes met a second time by the one walk that counts and lists the pages
  } cases[] = {
      {"page listed twice, /Count matches",
       {"<< /Type /Pages /Kids [3 0 R 3 0 R 4 0 R] /Count 3 /MediaBox [0 0 9 9] >>",
        "<< /Type /Page /Parent 2 0 R /N 1 >>", "<< /Type /Page /Parent 2 0 R /N 2 >>"},
       {1, 1, 2},
       {{3, 0}, {3, 0}, {4, 0}}},
      {"page listed twice below a node whose /Count differs",
       {"<< /Type /Pages /Kids [3 0 R] /Count 3 /MediaBox [0 0 9 9] >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 4 0 R 5 0 R] >>", "<< /Type /Page /Parent 3 0 R /N 1 >>",
        "<< /Type /Page /Parent 3 0 R /N 2 >>"},
       {1, 1, 2},
       {{4, 0}, {4, 0}, {5, 0}}},
      {"pages written as direct dictionaries",
       {"<< /Type /Pages /Kids [<< /Type /Page /N 1 >> 3 0 R << /Type /Page /N 3 >>] /Count 3 "
        "/MediaBox [0 0 9 9] >>",
        "<< /Type /Page /Parent 2 0 R /N 2 >>"},
       {1, 2, 3},
       {kDirectPageRef, {3, 0}, kDirectPageRef}},
      {"a loop of Pages nodes between two pages",
       {"<< /Type /Pages /Kids [3 0 R 4 0 R 6 0 R] /Count 2 /MediaBox [0 0 9 9] >>",
        "<< /Type /Page /Parent 2 0 R /N 1 >>", "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R] >>",
        "<< /Type /Pages /Parent 4 0 R /Kids [4 0 R 2 0 R] >>", "<< /Type /Page /Parent 2 0 R /N 2 >>"},
       {1, 2},
       {{3, 0}, {6, 0}},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    for (std::size_t i = 0; i < c.objects.size(); ++i) b.obj(static_cast<std::uint32_t>(2 + i), c.objects[i]);
    auto doc = open(b.finish());
    ASSERT_TRUE(doc);
    ASSERT_EQ(count_pages(*doc).value(), c.pages.size());
    EXPECT_EQ(count_pages_from_tree(*doc).value(), c.pages.size());
    for (std::size_t i = 0; i < c.pages.size(); ++i) {
      auto page = get_page(*doc, i);
      ASSERT_TRUE(page.ok()) << i << ": " << page.error().message();
      EXPECT_EQ(*page->dict_view()->get("N")->as_integer(), c.pages[i]) << i;
      EXPECT_TRUE(page->dict_view()->contains("MediaBox")) << i;
    }
    // A loop is skipped at its second visit and loses no page.
    int loops = 0;
    for (const Damage& d : doc->damage().entries()) {
      EXPECT_EQ(d.kind, DamageKind::kSyntax) << describe_damage(d);
      EXPECT_EQ(d.severity, DamageSeverity::kRepaired) << describe_damage(d);
      loops += d.detail == "page tree node met a second time, skipped";
    }
    EXPECT_EQ(loops, c.loops);
    EXPECT_EQ(get_page_refs(*doc).value(), c.refs);
    EXPECT_EQ(page_work_counts(*doc).tree_walks, 1u);
    for (std::size_t i = 0; i < c.refs.size(); ++i) {
      auto n = find_page_node(*doc, {2, 0}, i);
      ASSERT_TRUE(n.ok() && n->has_value()) << i;
      EXPECT_EQ(**n, c.refs[i]) << i;
    }
  }
}

// A branch of the tree that does not load: /Count keeps the pages that
// the scan still finds past the tree's, in object order.
TEST(PdfPages, CountKeepsPagesTheScanFindsPastTheTree) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 >>")
      .obj(3, "<< /Type /Page /Parent 2 0 R /N 1 >>")
      .obj(4, "(a broken branch)")
      .obj(5, "<< /Type /Page /N 2 >>")
      .obj(6, "<< /Type /Page /N 3 >>");
  auto doc = open(b.finish());
  ASSERT_TRUE(doc);
  ASSERT_EQ(count_pages(*doc).value(), 3u);
  EXPECT_EQ(*get_page(*doc, 0)->dict_view()->get("N")->as_integer(), 1);
  EXPECT_TRUE(get_page(*doc, 2).ok());
}

TEST(PdfPageRefs, ShortcutNeverListsIntermediateNodes) {
  // /Count 2 with two Pages kids of one page each.
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>")
      .obj(3, "<< /Type /Pages /Kids [5 0 R] /Count 1 >>")
      .obj(4, "<< /Type /Pages /Kids [6 0 R] /Count 1 >>")
      .obj(5, "<< /Type /Page >>")
      .obj(6, "<< /Type /Page >>");
  auto doc = open(b.finish());
  auto refs = get_page_refs(*doc);
  ASSERT_TRUE(refs.ok());
  EXPECT_EQ(*refs, (std::vector<ObjectRef>{{5, 0}, {6, 0}}));
}

TEST(PdfAnnotations, LinksWidgetsAndRings) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>")
      .obj(3, "<< /Type /Page >>")
      .obj(4, "<< /Type /Page >>")
      .obj(5, "<< /Type /Page >>")
      .obj(10, "<< /Type /Annot /Subtype /Link /Rect [0 0 100 (x)] /Dest [5 0 R /XYZ null 700 0] >>")
      .obj(11, "<< /Subtype /Link /A << /S /URI /URI (https://example.org/a) >> >>")
      .obj(12, "<< /Subtype /Link /A << /S /GoTo /D [99 0 R /Fit] >> >>")
      .obj(13, "<< /Subtype /Link /Dest 14 0 R >>")
      .obj(14, "15 0 R")
      .obj(15, "14 0 R")
      .obj(16, "<< /Subtype /Widget /Parent 17 0 R /AS /On /T <FEFF00C40062> >>")
      .obj(17, "<< /FT /Btn /Ff 32768 >>")
      .obj(18, "<< /Subtype /Widget /FT /Ch /Opt [(a) [(b) (Bee)] /c 7] /V (b) >>")
      .obj(19, "<< /Subtype /Underline /QuadPoints [1 2 3 4 null 5 6 7 8 9 10] /Contents <FEFF0048> >>")
      .obj(20, "7");
  auto doc = open(b.finish());
  auto a10 = read_annotation(*doc, 10, 0);
  ASSERT_TRUE(a10.ok());
  EXPECT_EQ(*a10->rect, (std::array<double, 4>{0, 0, 100, 0}));
  const auto& dest = std::get<ExplicitDestination>(*a10->destination);
  EXPECT_EQ(dest.page_index, 2u);
  EXPECT_EQ(dest.fit, "XYZ");
  EXPECT_EQ(dest.params, (std::vector<float>{700, 0}));
  EXPECT_EQ(std::get<UriAction>(*read_annotation(*doc, 11, 0)->action).uri, "https://example.org/a");
  // Not damage: a link to nowhere is the document's own, the file is whole;
  // the line tells a reader of the log why the action has no target.
  CaptureSink sink;
  EXPECT_EQ(std::get<OtherAction>(*read_annotation(*doc, 12, 0)->action).name, "GoTo");
  EXPECT_EQ(sink.find("GoTo destination unresolvable")->field("error_code"), "invalid_pdf");
  // A reference ring as destination ends; the destination stays empty.
  auto a13 = read_annotation(*doc, 13, 0);
  ASSERT_TRUE(a13.ok());
  EXPECT_FALSE(a13->destination.has_value());
  auto a16 = read_annotation(*doc, 16, 0);
  ASSERT_TRUE(std::holds_alternative<RadioButtonField>(*a16->field_kind));
  EXPECT_EQ(*a16->field_name, "\xC3\x84" "b");  // UTF-16 name decoded
  auto a18 = read_annotation(*doc, 18, 0);
  const auto& ch = std::get<ChoiceField>(*a18->field_kind);
  EXPECT_EQ(ch.options, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(*ch.selected, "b");
  auto a19 = read_annotation(*doc, 19, 0);
  ASSERT_EQ(a19->quad_points->size(), 1u);
  EXPECT_EQ(*a19->contents, "H");
  EXPECT_EQ(read_annotation(*doc, 20, 0).error().message(), "Invalid PDF: Annotation is not a dictionary");
}

std::string describe(const AnnotationText& t) {
  switch (t.state) {
    case AnnotationText::State::kAbsent: return "absent";
    case AnnotationText::State::kUndecodable: return "undecodable";
    case AnnotationText::State::kText: return "text:" + t.text;
  }
  return "?";
}

TEST(PdfPageAnnotations, EntriesTextsAndBudget) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>")
      .obj(3, "<< /Type /Page /Annots 6 0 R >>")
      .obj(4, "<< /Type /Page >>")
      .obj(5, "<< /Type /Page /Annots 7 >>")
      .obj(6, "[10 0 R 11 0 R 10 0 R 12 0 R 99 0 R << >> 13 0 R 14 0 R 15 0 R << /Subtype /Text /Contents (direct) >> << /Subtype /Text /Contents 98 0 R >>]")
      .obj(10, "<< /Subtype /Text /Rect [1 2 3 4] /Contents 20 0 R >>")
      .obj(11, "<< /Subtype /FreeText /Contents /Name /F 4 >>")
      .obj(12, "<< /Subtype /Text /Contents (bad\\177) >>")
      .obj(13, "<< /Subtype /Widget /F 2 /V (hidden) >>")
      .obj(14, "<< /Subtype /Widget /Parent 16 0 R /T (pin) >>")
      .obj(15, "<< /Subtype /Link /Contents (a link) >>")
      .obj(16, "<< /FT /Tx /Ff 8192 /V <FEFF0031> >>")
      .obj(20, "(Loaded)");
  auto doc = open(b.finish());
  EXPECT_FALSE(read_page_annotations(*doc, 1, 100).has_value());  // no /Annots
  EXPECT_FALSE(read_page_annotations(*doc, 9, 100).has_value());  // no page
  const auto not_array = read_page_annotations(*doc, 2, 100);
  ASSERT_TRUE(not_array.has_value());
  EXPECT_TRUE(not_array->entries.empty());
  EXPECT_FALSE(not_array->more);

  const auto all = read_page_annotations(*doc, 0, 100);
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->entries.size(), 11u);
  EXPECT_FALSE(all->more);
  const std::vector<PageAnnotation>& e = all->entries;
  for (std::size_t i = 0; i < e.size(); ++i) {
    EXPECT_EQ(e[i].position, i);
    EXPECT_EQ(e[i].page, 0u);
  }
  EXPECT_EQ(describe(e[0].contents), "text:Loaded");  // through a reference
  EXPECT_EQ(e[0].rect, (std::array<double, 4>{1, 2, 3, 4}));
  EXPECT_EQ(describe(e[1].contents), "absent");  // a name
  EXPECT_EQ(e[1].flags, 4u);
  EXPECT_EQ(e[1].kind, AnnotationSubtype::kFreeText);
  // A repeated reference, a missing object and an empty dictionary are entries without content.
  EXPECT_FALSE(e[2].usable);
  EXPECT_FALSE(e[4].usable);
  EXPECT_FALSE(e[5].usable);
  EXPECT_TRUE(e[3].usable);
  EXPECT_EQ(describe(e[3].contents), "undecodable");
  EXPECT_EQ(describe(e[6].field_value), "absent");  // hidden: no texts read
  EXPECT_EQ(describe(e[7].field_value), "text:1");  // inherited, UTF-16
  EXPECT_EQ(describe(e[7].field_name), "text:pin");
  EXPECT_TRUE(e[7].password_field);
  EXPECT_EQ(e[8].kind, AnnotationSubtype::kLink);
  EXPECT_EQ(describe(e[8].contents), "absent");
  EXPECT_EQ(describe(e[9].contents), "text:direct");
  EXPECT_TRUE(e[10].usable);
  EXPECT_EQ(describe(e[10].contents), "absent");  // a reference to nothing

  const auto capped = read_page_annotations(*doc, 0, 4);
  ASSERT_TRUE(capped.has_value());
  EXPECT_EQ(capped->entries.size(), 4u);
  EXPECT_TRUE(capped->more);
  auto object = page_annotation_object(*doc, 0, 9);
  ASSERT_TRUE(object.ok());
  EXPECT_NE(object->dict_view()->get("Contents"), nullptr);
  EXPECT_FALSE(page_annotation_object(*doc, 0, 11).ok());
}

// Field 10 is the widget; 11, 12, ... its ancestors; the value sits on the
// ancestor at `value_depth` (1 = parent), or the chain loops back.
std::string field_chain(int ancestors, int value_depth, bool loop) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(3, "<< /Type /Page /Annots [10 0 R] >>").obj(10, "<< /Subtype /Widget /Parent 11 0 R >>");
  for (int i = 1; i <= ancestors; ++i) {
    std::string body = "<< ";
    if (i == value_depth) body += "/V (Seoul) ";
    if (i < ancestors) body += "/Parent " + std::to_string(11 + i) + " 0 R ";
    if (i == ancestors && loop) body += "/Parent 11 0 R ";
    b.obj(10 + i, body + ">>");
  }
  return b.finish();
}

TEST(PdfPageAnnotations, FieldValuesFromAncestors) {
  const struct {
    int ancestors, value_depth;
    bool loop;
    std::string want;
  } cases[] = {
      {2, 2, false, "text:Seoul"},   // grandparent
      {10, 10, false, "text:Seoul"}, // tenth ancestor still examined
      {11, 11, false, "absent"},     // eleventh is not
      {3, 0, true, "absent"},        // loop ends
  };
  for (const auto& c : cases) {
    auto doc = open(field_chain(c.ancestors, c.value_depth, c.loop));
    const auto annots = read_page_annotations(*doc, 0, 10);
    ASSERT_TRUE(annots.has_value());
    ASSERT_EQ(annots->entries.size(), 1u);
    EXPECT_EQ(describe(annots->entries[0].field_value), c.want) << c.ancestors;
  }
}

TEST(PdfResources, InksMarkInfoAndOutputIntent) {
  std::string icc(200, '\0');
  icc.replace(36, 4, "acsp");
  icc.replace(16, 4, "CMYK");
  std::string rgb = icc;
  rgb.replace(16, 4, "RGB ");
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R /MarkInfo << /Marked true /Suspects 1 >> /OutputIntents [7 0 R 8 0 R 9 0 R] >>")
      .obj(2, "<< /Type /Pages /Kids [] /Count 0 >>")
      .obj(4, "<< /N 3 /Length " + std::to_string(rgb.size()) + " >>\nstream\n" + rgb + "\nendstream")
      .obj(5, "<< /N 4 /Length " + std::to_string(rgb.size()) + " >>\nstream\n" + rgb + "\nendstream")
      .obj(6, "<< /N 4 /Length " + std::to_string(icc.size()) + " >>\nstream\n" + icc + "\nendstream")
      .obj(7, "<< /S /GTS_PDFX /DestOutputProfile 4 0 R >>")
      .obj(8, "<< /S /GTS_PDFX /DestOutputProfile 5 0 R >>")
      .obj(9, "<< /S /GTS_PDFX /DestOutputProfile 6 0 R >>")
      .obj(10, "/Gold");
  auto doc = open(b.finish());
  auto mi = mark_info(*doc);
  ASSERT_TRUE(mi.ok());
  EXPECT_TRUE(mi->marked);
  EXPECT_FALSE(mi->suspects);
  // Not damage: a profile that is no CMYK profile is passed over for the
  // next intent's; no content depends on it.
  CaptureSink sink;
  auto p = load_output_intent_profile(*doc);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->bytes.size(), 200u);
  EXPECT_EQ(sink.count("skipping invalid CMYK output profile"), 1);
  EXPECT_EQ(load_output_intent_profile(*doc), p);
  auto cs = parse_object(
      "<< /ColorSpace << /A [/Separation 10 0 R /DeviceCMYK 0] /B [/DeviceN [/Cyan /Orange /None] /DeviceCMYK 0 "
      "<< /Process << /Components [/Cyan /Magenta /Yellow /Black] >> >>] /C [/Indexed [/Separation /All /DeviceGray 0] 1 <00>] >> >>");
  std::vector<std::string> inks;
  ASSERT_TRUE(resolve_resource_color_spaces(*doc, std::get<0>(cs).value, inks).ok());
  EXPECT_EQ(inks, (std::vector<std::string>{"Gold", "Orange"}));
}

}  // namespace
}  // namespace vostrel::pdf

namespace vostrel::pdf {
namespace {

// A /Count smaller than the real subtree does not move pages: every index
// names the page of the tree's own order, before and after the bulk fill.
TEST(PdfPages, WrongCountKeepsTreeOrder) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids_a, kids_b;
  for (int i = 0; i < 3; ++i) kids_a += std::to_string(10 + i) + " 0 R ";
  for (int i = 0; i < 80; ++i) kids_b += std::to_string(100 + i) + " 0 R ";
  b.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 83 >>");
  b.obj(3, "<< /Type /Pages /Kids [" + kids_a + "] /Count 1 >>");  // really 3 pages
  b.obj(4, "<< /Type /Pages /Kids [" + kids_b + "] /Count 80 >>");
  for (int i = 0; i < 3; ++i) b.obj(10 + i, "<< /Type /Page /N " + std::to_string(i) + " >>");
  for (int i = 0; i < 80; ++i) b.obj(100 + i, "<< /Type /Page /N " + std::to_string(100 + i) + " >>");
  auto doc = open(b.finish());
  auto before = get_page(*doc, 1);
  EXPECT_EQ(*before->dict_view()->get("N")->as_integer(), 1);
  // Not damage: which fill served the pages is a decision the debug line
  // traces; the order is checked on the pages themselves.
  CaptureSink sink(LogLevel::kDebug);
  for (std::uint64_t i = 2; i < 70; ++i) ASSERT_TRUE(get_page(*doc, i).ok());
  EXPECT_EQ(sink.count("Populated page cache with 83 pages"), 1);
  auto after = get_page(*doc, 75);
  EXPECT_EQ(*after->dict_view()->get("N")->as_integer(), 172);
  EXPECT_EQ(*get_page(*doc, 1)->dict_view()->get("N")->as_integer(), 1);
  auto refs = get_page_refs(*doc);
  ASSERT_TRUE(refs.ok());
  ASSERT_EQ(refs->size(), 83u);
  EXPECT_EQ((*refs)[75], (ObjectRef{172, 0}));
}

TEST(PdfLoadXref, HybridXRefStmSupplementsClassicSection) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.obj(3, "(from classic)");
  std::string file = b.bytes();
  const std::size_t o4 = file.size();
  file += "4 0 obj\n(from stream)\nendobj\n";
  const std::size_t xs = file.size();
  std::string rows;
  rows += '\x01';
  rows += static_cast<char>((o4 >> 8) & 0xFF);
  rows += static_cast<char>(o4 & 0xFF);
  rows += '\0';
  rows += std::string("\x01\x00\x09\x00", 4);  // a stale entry for 3: the classic one wins
  file += "9 0 obj\n<< /Type /XRef /W [1 2 1] /Size 5 /Index [4 1 3 1] /Length 8 >>\nstream\n" + rows +
          "\nendstream\nendobj\n";
  PdfBuilder tail;
  const std::size_t x = file.size();
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "xref\n0 4\n0000000000 65535 f \n%010llu 00000 n \n%010llu 00000 n \n%010llu 00000 n \ntrailer\n"
                "<< /Size 5 /Root 1 0 R /XRefStm %zu >>\nstartxref\n%zu\n%%%%EOF\n",
                static_cast<unsigned long long>(b.offset_of(1)), static_cast<unsigned long long>(b.offset_of(2)),
                static_cast<unsigned long long>(b.offset_of(3)), xs, x);
  file += buf;
  auto doc = open(file);
  ASSERT_TRUE(doc);
  EXPECT_FALSE(doc->xref_reconstructed());
  EXPECT_EQ(*load_object(*doc, 3, 0)->as_string(), "from classic");
  EXPECT_EQ(*load_object(*doc, 4, 0)->as_string(), "from stream");
}

TEST(PdfResources, TextResourcesAndFormWalk) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .obj(2, "<< /Type /Pages /Kids [] /Count 0 >>")
      .obj(3, "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /Length 1 >>\nstream\nx\nendstream")
      .obj(4, "<< /Type /XObject /Subtype /Form /Resources << /ColorSpace << /S [/Separation /Gold /DeviceGray 0] >> "
              "/XObject << /Me 4 0 R /Next 5 0 R >> >> /Length 7 >>\nstream\n/Me /Next\nendstream")
      .obj(5, "<< /Type /XObject /Subtype /Form /Resources << /ColorSpace << /T [/Separation /Silver /DeviceGray 0] >> >> "
              "/Length 0 >>\nstream\n\nendstream");
  auto doc = open(b.finish());
  auto page_with = [&](const std::string& res) {
    auto r = parse_object("<< /Resources " + res + " >>");
    return *std::get<0>(r).value.as_dictionary();
  };
  EXPECT_TRUE(check_page_text_resources(*doc, PdfDictionary()));
  EXPECT_TRUE(check_page_text_resources(*doc, page_with("<< /Font << >> /XObject << /Im 3 0 R >> >>")));
  EXPECT_FALSE(check_page_text_resources(*doc, page_with("<< /XObject << /Fm 4 0 R >> >>")));
  EXPECT_FALSE(check_page_text_resources(*doc, page_with("77 0 R")));
  // The walk follows Do names through nested forms; a self-drawing form is walked once.
  DoNameParser names = [](std::string_view content) -> PdfResult<std::vector<std::string>> {
    std::vector<std::string> out;
    for (std::size_t p = content.find('/'); p != std::string_view::npos; p = content.find('/', p + 1)) {
      std::size_t e = content.find_first_of(" \n", p);
      out.emplace_back(content.substr(p + 1, e - p - 1));
    }
    return out;
  };
  std::vector<std::string> inks;
  auto res = parse_object("<< /XObject << /Fm 4 0 R >> >>");
  ASSERT_TRUE(walk_form_xobjects(*doc, {"Fm"}, std::get<0>(res).value, inks, names).ok());
  EXPECT_EQ(inks, (std::vector<std::string>{"Gold", "Silver"}));
  // Each call walks a form again: the visited set is the call's own.
  ASSERT_TRUE(walk_form_xobjects(*doc, {"Fm"}, std::get<0>(res).value, inks, names).ok());
  EXPECT_EQ(inks.size(), 4u);
  // Forms nested kMaxFormDepth deep are walked; one more fails.
  auto chain = [](int forms) {
    PdfBuilder c;
    c.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    for (int i = 0; i < forms; ++i) {
      const bool last = i + 1 == forms;
      c.obj(10 + i, "<< /Type /XObject /Subtype /Form /Resources << /XObject << /N " + std::to_string(11 + i) +
                        " 0 R >> >> /Length " + (last ? "0" : "2") + " >>\nstream\n" + (last ? "" : "/N") +
                        "\nendstream");
    }
    return c.finish();
  };
  auto top = parse_object("<< /XObject << /Fm 10 0 R >> >>");
  for (int forms : {99, 100}) {
    auto nested = open(chain(forms));
    ASSERT_TRUE(nested);
    std::vector<std::string> none;
    auto st = walk_form_xobjects(*nested, {"Fm"}, std::get<0>(top).value, none, names);
    if (forms == 99) {
      EXPECT_TRUE(st.ok());
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().message(), "Recursion depth limit exceeded (max: 100)");
    }
  }
}

}  // namespace
}  // namespace vostrel::pdf

namespace vostrel::pdf {
namespace {

TEST(PdfPages, ConcurrentPageAccessAgrees) {
  auto doc = open(testing::make_page_tree_pdf(2000));
  ASSERT_TRUE(doc);
  std::vector<std::thread> ts;
  std::atomic<int> bad{0};
  for (int t = 0; t < 8; ++t) {
    ts.emplace_back([&, t] {
      for (std::uint64_t i = 0; i < 2000; ++i) {
        const std::uint64_t index = (i * 7 + static_cast<std::uint64_t>(t) * 131) % 2000;
        auto p = get_page(*doc, index);
        if (!p.ok() || !p->dict_view()->contains("MediaBox")) ++bad;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
  auto refs = get_page_refs(*doc);
  ASSERT_TRUE(refs.ok());
  EXPECT_EQ(refs->size(), 2000u);
}

// Slot types of two imaginary upper layers; they count their lives.
struct FontSlot {
  static inline std::atomic<int> made{0};
  static inline std::atomic<int> freed{0};
  FontSlot() {
    ++made;
    // Widens the window in which racing first calls could both create.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~FontSlot() { ++freed; }
  std::vector<int> glyphs;
};
struct TextSlot {
  static inline std::atomic<int> made{0};
  TextSlot() { ++made; }
  std::string text = "page text";
};

TEST(PdfDocumentSlots, CreatedOnceSharedPerTypeFreedWithTheDocument) {
  FontSlot::made = 0;
  FontSlot::freed = 0;
  TextSlot::made = 0;
  {
    auto doc = open(testing::make_page_tree_pdf(1));
    ASSERT_TRUE(doc);
    // Racing first calls from several threads get one value.
    std::vector<FontSlot*> seen(8, nullptr);
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t) ts.emplace_back([&, t] { seen[t] = &document_slot<FontSlot>(*doc); });
    for (auto& t : ts) t.join();
    for (FontSlot* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(FontSlot::made.load(), 1);
    // The value persists between calls; another type is another slot.
    document_slot<FontSlot>(*doc).glyphs.push_back(7);
    EXPECT_EQ(document_slot<FontSlot>(*doc).glyphs, std::vector<int>{7});
    EXPECT_EQ(TextSlot::made.load(), 0);
    TextSlot& text = document_slot<TextSlot>(*doc);
    EXPECT_EQ(text.text, "page text");
    EXPECT_NE(static_cast<void*>(&text), static_cast<void*>(seen[0]));
    EXPECT_EQ(TextSlot::made.load(), 1);
    // A second document has slots of its own.
    auto other = open(testing::make_page_tree_pdf(1));
    ASSERT_TRUE(other);
    EXPECT_NE(&document_slot<FontSlot>(*other), seen[0]);
    EXPECT_EQ(FontSlot::made.load(), 2);
    other.reset();
    EXPECT_EQ(FontSlot::freed.load(), 1);
    EXPECT_EQ(FontSlot::made.load(), 2);
  }
  EXPECT_EQ(FontSlot::freed.load(), 2);
}

}  // namespace
}  // namespace vostrel::pdf

namespace vostrel::pdf {
namespace {

// Many members pointing into one unterminated array would each parse to the
// end of the area; the parse budget keeps such a stream linear.
TEST(PdfObjectStreams, OverlappingMembersAreBounded) {
  std::string header;
  const int members = 200000;
  for (int i = 0; i < members; ++i) header += std::to_string(i + 1) + " " + std::to_string(2 * (i % 50000)) + " ";
  std::string area = "[";
  for (int i = 0; i < 50000; ++i) area += "1 ";
  PdfDictionary d;
  d.set("N", PdfObject::integer(members));
  d.set("First", PdfObject::integer(static_cast<std::int64_t>(header.size())));
  const auto start = std::chrono::steady_clock::now();
  auto r = parse_object_stream(PdfObject::stream(d, SharedBytes(header + area)), nullptr, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(r.ok());
  EXPECT_GT(r->parse_failure_count, 0u);
  EXPECT_LT(seconds, 30.0);
}

// What a stream's filters repaired or refused is named by its object: a
// repair that lost nothing, data that broke off, output past the limits.
TEST(PdfDamageReports, StreamRepairsAndRefusals) {
  const std::string text = std::string(2000, 'x') + "BT (end) Tj ET";
  const std::string z = testing::zlib_compress(text);
  const std::string bomb = testing::zlib_compress(std::string(kRatioFreeDecompressedBytes + 1, 'a'));
  std::string bad_check = z;
  bad_check.back() = static_cast<char>(bad_check.back() ^ 1);
  struct Case {
    const char* name;
    std::string entries, data;
    bool decodes;
    DamageKind kind;
    DamageSeverity severity;
    std::string detail;
  } cases[] = {
      {"cut", "/Filter /FlateDecode", z.substr(0, z.size() - 6), true, DamageKind::kStreamCut, DamageSeverity::kLost,
       "compressed data broke off after "},
      {"headerless", "/Filter /FlateDecode", z.substr(2), true, DamageKind::kStreamRepaired,
       DamageSeverity::kRepaired, "compressed data read past a damaged header or checksum"},
      {"checksum", "/Filter /FlateDecode", bad_check, true, DamageKind::kStreamRepaired, DamageSeverity::kRepaired,
       "compressed data read past a damaged header or checksum"},
      {"row tag", "/Filter /ASCIIHexDecode /DecodeParms << /Predictor 12 /Columns 1 >>", "0507>", true,
       DamageKind::kStreamRepaired, DamageSeverity::kRepaired, "1 PNG rows with an invalid tag read as unfiltered"},
      {"ratio", "/Filter /FlateDecode", bomb, false, DamageKind::kStreamRefused, DamageSeverity::kLost,
       "Stream decoding error: Decompression bomb detected: ratio "},
  };
  for (const Case& c : cases) {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.obj(3, "<< " + c.entries + " /Length " + std::to_string(c.data.size()) + " >>\nstream\n" + c.data +
                 "\nendstream");
    auto doc = open(b.finish());
    ASSERT_TRUE(doc) << c.name;
    EXPECT_EQ(decode_stream(*doc, ObjectRef{3, 0}).ok(), c.decodes) << c.name;
    const auto entries = doc->damage().entries();
    ASSERT_EQ(entries.size(), 1u) << c.name;
    EXPECT_EQ(entries[0].kind, c.kind) << c.name;
    EXPECT_EQ(entries[0].severity, c.severity) << c.name;
    EXPECT_EQ(entries[0].object, (ObjectRef{3, 0})) << c.name;
    EXPECT_EQ(entries[0].detail.rfind(c.detail, 0), 0u) << c.name << ": " << entries[0].detail;
  }
  // A sound stream leaves the list empty.
  auto sound = open(three_pages());
  ASSERT_TRUE(sound);
  // Dictionaries are left out: one read as a stream is a syntax note.
  for (std::uint32_t n = 1; n < 20; ++n) {
    auto obj = load_object(*sound, n, 0);
    if (obj.ok() && obj->as_dictionary()) continue;
    (void)decode_stream(*sound, ObjectRef{n, 0});
  }
  EXPECT_TRUE(sound->damage().entries().empty());
}

// Damage belongs to the document it was met in, whichever thread met it.
TEST(PdfDamageReports, EachDocumentKeepsItsOwnList) {
  const std::string cut = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                          "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
  auto doc = open(cut);
  auto other = open(three_pages());
  ASSERT_TRUE(doc && other);
  std::thread([&] { EXPECT_TRUE(load_object(*doc, 40, 0)->is_null()); }).join();
  EXPECT_TRUE(load_object(*other, 40, 0)->is_null());
  const auto entries = doc->damage().entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].object, (ObjectRef{40, 0}));
  EXPECT_TRUE(other->damage().entries().empty());
}

// Threads that ask for pages at once share one walk of the tree, and one
// scan for pages when the tree is broken: each page answers alike.
TEST(PdfDocumentState, RacingThreadsShareOneTreeWalkAndOneScan) {
  for (const bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "broken tree" : "tree");
    PdfBuilder b;
    b.obj(1, broken ? "<< /Type /Catalog /Pages 999 0 R >>" : "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < 40; ++i) kids += std::to_string(3 + i) + " 0 R ";
    b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count 40 >>");
    for (int i = 0; i < 40; ++i)
      b.obj(static_cast<std::uint32_t>(3 + i), "<< /Type /Page /Parent 2 0 R /N " + std::to_string(i) + " >>");
    auto doc = open(b.finish());
    ASSERT_TRUE(doc);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        for (int k = 0; k < 40; ++k) {
          const int i = (k + 5 * t) % 40;
          auto page = get_page(*doc, static_cast<std::uint64_t>(i));
          const PdfObject* n = page.ok() ? page->dict_view()->get("N") : nullptr;
          if (n == nullptr || *n->as_integer() != i) ++wrong;
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(page_work_counts(*doc).tree_walks, 1u);
  }
}

}  // namespace
}  // namespace vostrel::pdf
