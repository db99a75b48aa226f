/*
 * Feeds hand-written bytes to the cross-reference code at three levels: the parsers for a classic
 * table and for a cross-reference stream; load_xref, which starts at startxref and follows /Prev;
 * and reconstruct_xref, which scans for object headers when the file's own table cannot be
 * reached. Many expected offsets are computed from the test string itself, so its text can change
 * without recounting. Repairs and skipped entries are checked through a DamageList, and log
 * messages through a CaptureSink, which has to exist before the call it watches.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include "capture_sink.h"
#include "pdf_builder.h"
#include "pdf_engine/document.h"
#include "pdf_engine/xref.h"

namespace vostrel::pdf {
namespace {

using testing::CaptureSink;
using testing::PdfBuilder;

std::string lines(const std::vector<std::string>& ls, const std::string& eol) {
  std::string s;
  for (const auto& l : ls) s += l + eol;
  return s;
}

TEST(PdfClassicXref, SameTableForEveryLineEnding) {
  const std::vector<std::string> ls = {"xref", "0 3", "0000000000 65535 f", "0000000015 00000 n",
                                       "0000000079 00000 n", "trailer", "<< /Size 3 /Root 1 0 R >>"};
  // An entry line is 18 characters before its ending, so these give 19 or 20 bytes a line; a
  // parser stepping by a fixed 20 would go astray on the single-byte endings.
  for (const std::string eol : {"\r\n", "\n", "\r", " \n"}) {
    auto t = parse_traditional_xref(lines(ls, eol), 0);
    ASSERT_TRUE(t.ok()) << t.error().message();
    ASSERT_EQ(t->entries.size(), 3u);
    EXPECT_EQ(t->entries[0], (XrefEntry{XrefEntryType::kFree, 0, 65535, false}));
    EXPECT_EQ(t->entries[1], (XrefEntry{XrefEntryType::kUncompressed, 15, 0, true}));
    EXPECT_EQ(t->entries[2], (XrefEntry{XrefEntryType::kUncompressed, 79, 0, true}));
    ASSERT_TRUE(t->trailer.has_value());
    EXPECT_EQ(*t->trailer->get("Size")->as_integer(), 3);
  }
}

TEST(PdfClassicXref, MalformedEntriesAndLimits) {
  DamageList damage;
  // Five entries are announced and three lines given. A capital N counts as in use, an unknown
  // letter x does not, and the line with two parts becomes a free entry with generation 65535. The
  // two absent ones get no entry at all, so the table holds three.
  auto t = parse_traditional_xref(
      "xref\n0 5\n0000000010 00000 N\n0000000020 00000 x\n12 0\ntrailer\n<< /Size 5 >>\n", 0, &damage);
  ASSERT_TRUE(t.ok());
  EXPECT_TRUE(t->entries[0].in_use);
  EXPECT_FALSE(t->entries[1].in_use);
  EXPECT_EQ(t->entries[2], (XrefEntry{XrefEntryType::kFree, 0, 65535, false}));
  EXPECT_EQ(t->entries.size(), 3u);
  // x, the 2-part line, and two missing entries: a note, as what they
  // named is looked for when asked for.
  const auto skipped = damage.entries();
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].kind, DamageKind::kSyntax);
  EXPECT_EQ(skipped[0].severity, DamageSeverity::kNote);
  EXPECT_EQ(skipped[0].offset, std::optional<std::uint64_t>(0));
  EXPECT_EQ(skipped[0].detail, "4 cross-reference entries unreadable, taken as free");
  // One million is the highest count accepted, and it passes although no rows follow.
  EXPECT_TRUE(parse_traditional_xref("xref\n0 1000000\ntrailer\n<<>>\n", 0).ok());
  auto big = parse_traditional_xref("xref\n0 1000001\ntrailer\n<<>>\n", 0);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message(), "Invalid PDF: xref subsection count exceeds limit");
  std::string junk10, junk11;
  // Up to ten lines may stand before the keyword; an eleventh makes it an error.
  for (int i = 0; i < 10; ++i) junk10 += "junk\n";
  junk11 = junk10 + "junk\n";
  EXPECT_TRUE(parse_traditional_xref(junk10 + "xref\n0 0\ntrailer\n<<>>\n", 0).ok());
  EXPECT_EQ(parse_traditional_xref(junk11 + "xref\n0 0\ntrailer\n<<>>\n", 0).error().kind(), PdfErrorKind::kInvalidXref);
  // Numbering starts at the highest 32-bit value, so the second row wraps round to object 0, where
  // its offset 2 is found.
  auto wrap = parse_traditional_xref("xref\n4294967295 2\n0000000001 00000 n\n0000000002 00000 n\ntrailer\n<<>>\n", 0);
  ASSERT_TRUE(wrap.ok());
  EXPECT_EQ(wrap->entries[0].offset, 2u);
}

TEST(PdfClassicXref, TrailerOnKeywordLineAndBinaryIdSurvive) {
  // The trailer is parsed from the file bytes: a dictionary on the keyword's
  // line counts, and binary string bytes (CR LF, >= 0x80) stay intact.
  const std::string id = std::string("\x80\xFF\r\n\x01", 5);
  auto t = parse_traditional_xref("xref\n0 1\n0000000000 65535 f\ntrailer << /Size 1 /ID [(" + id +
                                      ") <41>] /Nested << /A 1 >> >>\nstartxref\n0\n%%EOF\n",
                                  0);
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t->trailer.has_value());
  EXPECT_EQ(*(*t->trailer->get("ID")->as_array())[0].as_string(), id);
  // The nested dictionary has a >> of its own, which must not be taken for the end of the trailer.
  EXPECT_TRUE(t->trailer->contains("Nested"));
}

std::string stream_obj(const std::string& dict, const std::string& data) {
  return "5 0 obj\n<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream\nendobj\n";
}

TEST(PdfXrefStream, RowsWidthsAndIndex) {
  // The length is given because the bytes include NULs. With widths 1, 2 and 1 the rows are 00
  // 0000 FF, free with generation 255; 01 000F 00, at offset 15; and 02 0005 01, index 1 in object
  // stream 5.
  const std::string rows = std::string("\x00\x00\x00\xFF\x01\x00\x0F\x00\x02\x00\x05\x01", 12);
  auto t = parse_xref_stream(stream_obj("/Type /XRef /W [1 2 1] /Size 3", rows), 0);
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_EQ(t->entries[0], (XrefEntry{XrefEntryType::kFree, 0, 255, false}));
  EXPECT_EQ(t->entries[1], (XrefEntry{XrefEntryType::kUncompressed, 15, 0, true}));
  EXPECT_EQ(t->entries[2], (XrefEntry{XrefEntryType::kCompressed, 5, 1, true}));
  // /Index holds pairs of first number and count: rows one and two go to objects 0 and 1, the
  // third to object 10.
  auto idx = parse_xref_stream(stream_obj("/W [1 2 1] /Size 3 /Index [0 2 10 1]", rows), 0);
  ASSERT_TRUE(idx.ok());
  EXPECT_EQ(idx->entries.count(10), 1u);
  EXPECT_EQ(idx->entries[10].entry_type, XrefEntryType::kCompressed);
  // A type field of width 0 means type 1, an object at an offset, and a generation of width 0
  // means 0, so the bytes 00 07 alone place object 0 at 7.
  auto w0 = parse_xref_stream(stream_obj("/W [0 2 0] /Size 1", std::string("\x00\x07", 2)), 0);
  ASSERT_TRUE(w0.ok());
  EXPECT_EQ(w0->entries[0], (XrefEntry{XrefEntryType::kUncompressed, 7, 0, true}));
  // Each case breaks one rule and expects its exact message. Widths run from 0 to 8 but may not
  // all be zero, and /Type may be left out, though a wrong one is refused. The last case has 7
  // bytes where two rows need 8.
  struct Bad {
    std::string dict, data, message;
  } bads[] = {
      {"/W [1 2 9] /Size 1", "", "invalid /W[2] field width 9: must be between 0 and 8"},
      {"/W [-1 2 1] /Size 1", "", "invalid /W[0] field width -1: must be between 0 and 8"},
      {"/W [1 2] /Size 1", "", "invalid /W array length"},
      {"/W [0 0 0] /Size 1", "", "xref stream entry size is 0"},
      {"/W [1 2 1]", "", "missing /Size in xref stream"},
      {"/W [1 2 1] /Size 1 /Index [0]", "", "xref stream /Index array has odd length"},
      {"/Type /ObjStm /W [1 2 1] /Size 1", "", "expected /Type /XRef, got /Type /ObjStm"},
      {"/W [1 2 1] /Size 1 /Filter []", "", "invalid filter array"},
      {"/W [1 2 1] /Size 1", std::string("\x03\x00\x00\x00", 4), "invalid xref entry type: 3"},
      {"/W [1 2 1] /Size 2", std::string("\x01\x00\x00\x00\x01\x00\x00", 7), "truncated xref stream data"},
  };
  for (const auto& b : bads) {
    auto r = parse_xref_stream(stream_obj(b.dict, b.data), 0);
    ASSERT_FALSE(r.ok()) << b.dict;
    EXPECT_EQ(r.error().message(), "Invalid PDF: " + b.message);
  }
  EXPECT_EQ(parse_xref_stream("abc", 10).error().message(), "Invalid PDF: xref stream offset 10 is past end of file (3 bytes)");
}

// The stream's parameters are read as every filter's are, /EarlyChange
// included; in an array only the first filter's count.
TEST(PdfXrefStream, DecodeParmsOfTheFirstFilter) {
  // Only three keys are set; the 1 and 8 in the expected values are PDF's defaults for colours and
  // bits per component.
  PdfDictionary late;
  late.set("EarlyChange", PdfObject::integer(0));
  late.set("Predictor", PdfObject::integer(12));
  late.set("Columns", PdfObject::integer(4));
  const PdfObject dict = PdfObject::dictionary(late);
  struct Case {
    const char* name;
    PdfObject value;
    std::optional<DecodeParams> want;
  };
  // A null in first place means the first filter has no parameters, so the dictionary after it is
  // not used; a value that is neither dictionary nor array gives nothing either.
  const Case cases[] = {
      {"dictionary", dict, DecodeParams{12, 4, 1, 8, 0}},
      {"array", PdfObject::array(PdfArray({dict, PdfObject::null()})), DecodeParams{12, 4, 1, 8, 0}},
      {"second of an array", PdfObject::array(PdfArray({PdfObject::null(), dict})), std::nullopt},
      {"integer", PdfObject::integer(3), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_xref_stream_params(&c.value), c.want) << c.name;
}

TEST(PdfXrefStream, FlateWithPngPredictor) {
  // Two rows of /W [1 2 1] under predictor 12 (Up), columns 4.
  const std::string raw = std::string("\x02\x01\x00\x10\x00\x02\x00\x00\x05\x00", 10);
  // compressBound gives room for the worst case; compress then stores the real size in n, and the
  // string is cut to it so that no padding enters the stream.
  uLongf n = compressBound(raw.size());
  std::string z(n, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  z.resize(n);
  // The data is not hex text, so the rows can come out right only if ASCIIHexDecode, the second
  // filter, is not applied.
  auto t = parse_xref_stream(
      stream_obj("/W [1 2 1] /Size 2 /Filter [/FlateDecode /ASCIIHexDecode] /DecodeParms [<< /Predictor 12 /Columns 4 >>]", z),
      0);
  ASSERT_TRUE(t.ok()) << t.error().message();
  // Up adds the row above to each byte: 10 hex is offset 16, and the second row's 05 on top of it
  // makes 15 hex, offset 21. Its type byte 00 likewise becomes 01.
  EXPECT_EQ(t->entries[0], (XrefEntry{XrefEntryType::kUncompressed, 16, 0, true}));
  EXPECT_EQ(t->entries[1], (XrefEntry{XrefEntryType::kUncompressed, 21, 0, true}));
}

TEST(PdfLoadXref, IncrementalUpdateWithTrailerOnKeywordLine) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .obj(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>")
      .obj(4, "<< /Length 8 >>\nstream\nold text\nendstream")
      .obj(5, "(to be freed)");
  std::string file = b.finish();
  // Searching with the subsection header keeps the match off the word startxref; /Prev needs the
  // start of this table.
  const std::size_t first_xref = file.rfind("xref\n0 6");
  // Update: new object 4, new object 6, object 5 freed; trailer on the keyword's line.
  const std::size_t o4 = file.size();
  file += "4 0 obj\n<< /Length 8 >>\nstream\nnew text\nendstream\nendobj\n";
  const std::size_t o6 = file.size();
  file += "6 0 obj\n(added)\nendobj\n";
  const std::size_t xref2 = file.size();
  char buf[256];
  // The subsection covers objects 4 to 6. The format pads each offset to the ten digits an entry
  // has, and the four percent signs come out as two.
  std::snprintf(buf, sizeof buf,
                "xref\n4 3\n%010zu 00000 n \n0000000000 00001 f \n%010zu 00000 n \ntrailer << /Size 7 /Root 1 0 R "
                "/Prev %zu >>\nstartxref\n%zu\n%%%%EOF\n",
                o4, o6, first_xref, xref2);
  file += buf;
  auto l = load_xref(file);
  ASSERT_TRUE(l.ok()) << l.error().message();
  EXPECT_FALSE(l->reconstructed);
  EXPECT_EQ(*l->trailer.dict_view()->get("Size")->as_integer(), 7);
  // Entries of the update win over those reached through /Prev: 4 has its new offset, and 5 stays
  // free although the older table has it in use.
  EXPECT_EQ(l->xref.entries[4].offset, o4);
  EXPECT_FALSE(l->xref.entries[5].in_use);
  auto doc = from_bytes(file);
  ASSERT_TRUE(doc.ok());
  auto content = load_object(**doc, 4, 0);
  ASSERT_TRUE(content.ok());
  EXPECT_EQ(*decode_stream(**doc, *content, 4, 0), "new text");
}

TEST(PdfLoadXref, StartxrefAndOffsetCorrection) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  std::string file = b.finish();
  // The leading newline keeps the search off startxref; adding 1 steps over it to the keyword
  // itself.
  const std::size_t x = file.find("\nxref\n") + 1;
  // Startxref pointing 2 bytes into the keyword is corrected.
  std::string shifted = file.substr(0, file.rfind("startxref")) + "startxref\n" + std::to_string(x + 2) + "\n%%EOF\n";
  DamageList shifted_damage;
  auto l = load_xref(shifted, &shifted_damage);
  ASSERT_TRUE(l.ok());
  EXPECT_FALSE(l->reconstructed);
  // The correction is a repair that lost nothing, named by the offset given.
  const auto corrected = shifted_damage.entries();
  ASSERT_EQ(corrected.size(), 1u);
  EXPECT_EQ(corrected[0].kind, DamageKind::kXrefOffsetCorrected);
  EXPECT_EQ(corrected[0].severity, DamageSeverity::kRepaired);
  EXPECT_EQ(corrected[0].offset, std::optional<std::uint64_t>(x + 2));
  EXPECT_EQ(corrected[0].detail, "cross-reference section read at offset " + std::to_string(x));
  // Read where the offset points, nothing is recorded.
  DamageList sound;
  ASSERT_TRUE(load_xref(file, &sound).ok());
  EXPECT_TRUE(sound.entries().empty());
  // No number after startxref: reconstruction.
  std::string broken = file.substr(0, file.rfind("startxref")) + "startxref\n%%EOF\n";
  DamageList rebuilt;
  auto r = load_xref(broken, &rebuilt);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->reconstructed);
  EXPECT_TRUE(rebuilt.has_kind(DamageKind::kXrefRebuilt));
  // Object headers are found as well, as a cross-reference stream begins with one: offset 9 lies
  // inside 12 0 obj, which starts at 5.
  EXPECT_EQ(correct_xref_offset("junk\n12 0 obj\n", 9), 5u);
}

TEST(PdfLoadXref, PrevLoopStopsAndKeepsTable) {
  // Object 1 starts at 9, just past the header line, and /Prev will hold the offset of its own
  // section.
  std::string file = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
  const std::size_t x = file.size();
  file += "xref\n0 2\n0000000000 65535 f \n0000000009 00000 n \ntrailer\n<< /Size 2 /Root 1 0 R /Prev " +
          std::to_string(x) + " >>\nstartxref\n" + std::to_string(x) + "\n%%EOF\n";
  DamageList damage;
  auto l = load_xref(file, &damage);
  ASSERT_TRUE(l.ok());
  // Meeting the same section again ends the chain without an error: what was read is kept, no
  // reconstruction follows, and the loop leaves one damage entry at the repeated offset.
  EXPECT_EQ(l->xref.entries.size(), 2u);
  EXPECT_FALSE(l->reconstructed);
  const auto entries = damage.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kind, DamageKind::kSyntax);
  EXPECT_EQ(entries[0].offset, std::optional<std::uint64_t>(x));
}

TEST(PdfReconstruct, HeaderScanRules) {
  const std::string file =
      "%PDF-1.4\n"
      "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
      "(12 0 objects) 13 0 obj +5 14 0 obj .5 15 0 obj -5 endobj\n"
      "4294967296 0 obj 1 endobj 16 65536 obj 1 endobj 4294967295 65535 obj 1 endobj\n"
      "4 0 obj 1 endobj 4 0 obj 2 endobj\n"
      "  17\x0b" "0\x0bobj 1 endobj 18\x00" "0 obj 1 endobj\n"
      "trailer << /Root 1 0 R /Size 3 >>\n";
  // Not damage: no reference can name object 4294967296 or generation
  // 65536, so nothing is lost by passing them over; the lines tell why.
  CaptureSink sink;
  auto r = reconstruct_xref(file);
  ASSERT_TRUE(r.ok()) << r.error().message();
  const auto& e = r->table.entries;
  // 12 is followed by the word objects, not by the keyword obj. 13 and 14 have +5 and .5 after the
  // keyword and are not taken, while 15, with -5, is.
  EXPECT_EQ(e.count(12), 0u);
  EXPECT_EQ(e.count(13), 0u);
  EXPECT_EQ(e.count(14), 0u);
  EXPECT_EQ(e.count(15), 1u);
  // Object numbers must fit 32 bits and generations 16: 4294967296 and 65536 are one too many,
  // while 4294967295 with 65535 is the highest pair and is kept.
  EXPECT_EQ(e.count(16), 0u);
  EXPECT_EQ(e.count(4294967295u), 1u);
  // Of two headers with the same number the later one wins, as PDF updates are appended after the
  // old object.
  EXPECT_EQ(e.at(4).offset, file.find("4 0 obj 2"));
  // Vertical tabs count as space between the parts, and the offset is that of the first digit, not
  // of the blanks before it.
  EXPECT_EQ(e.count(17), 1u);
  EXPECT_EQ(e.at(17).offset, file.find("17"));
  EXPECT_EQ(e.count(18), 0u);
  EXPECT_EQ(sink.count("failed to parse object number"), 1);
  EXPECT_EQ(sink.count("failed to parse generation number"), 1);
  EXPECT_TRUE(r->trailer.dict_view()->contains("Root"));
  EXPECT_EQ(reconstruct_xref("%PDF-1.4\nnothing\n").error().message(),
            "Invalid PDF: No objects found during xref reconstruction");
}

// Object numbers are ASCII digits: a byte sequence that reads as another
// script's digit (here U+0661, as binary stream data may hold) neither joins
// the number after it nor hides that header, and fullwidth digits name none.
TEST(PdfReconstruct, HeaderDigitsAreAscii) {
  // The literal is split after A1, since the hex escape would otherwise take in the digits of 19.
  // The last header spells 20 in fullwidth digits.
  const std::string file =
      "%PDF-1.4\n"
      "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
      "stream \xD9\xA1" "19 0 obj 1 endobj\n"
      "\xEF\xBC\x92\xEF\xBC\x90 0 obj 1 endobj\n"
      "trailer << /Root 1 0 R /Size 3 >>\n";
  CaptureSink sink;
  auto r = reconstruct_xref(file);
  ASSERT_TRUE(r.ok()) << r.error().message();
  const auto& e = r->table.entries;
  ASSERT_EQ(e.count(19), 1u);
  EXPECT_EQ(e.at(19).offset, file.find("19 0 obj"));
  EXPECT_EQ(e.count(20), 0u);
  // Just 1 and 19. The fullwidth digits do not even count as a number that failed to parse, so no
  // message is logged.
  EXPECT_EQ(e.size(), 2u);
  EXPECT_EQ(sink.count("failed to parse object number"), 0);
}

TEST(PdfReconstruct, TrailerChoiceAndPreservedKeys) {
  std::string file = "1 0 obj 1 endobj\n";
  file += "trailer << /Root 1 0 R /Encrypt 9 0 R >>\n";   // early, replaced whole
  file += "trailer << /Root 1 0 R /Info 2 0 R >>\n";      // chosen
  file += "trailer << /Info 3 0 R /ID [<01>] >>\n";        // later: replaces Info, adds ID
  file += "trailer << oops >>\n";
  // A trailer that does not parse is passed over in the choice of keys; what
  // it might have held shows where a catalog or its keys are missing.
  CaptureSink sink;
  auto r = reconstruct_xref(file);
  ASSERT_TRUE(r.ok());
  // The last trailer with a /Root is the base, taken whole, so /Encrypt from the one before it is
  // gone; the later one without /Root only puts in its /Info and /ID.
  const PdfDictionary& t = *r->trailer.dict_view();
  EXPECT_FALSE(t.contains("Encrypt"));
  EXPECT_EQ(*t.get("Info")->as_reference(), (ObjectRef{3, 0}));
  EXPECT_TRUE(t.contains("ID"));
  EXPECT_EQ(sink.count("failed to parse trailer dictionary"), 1);
}

// An object holding a cross-reference stream dictionary (the stream itself
// is not read).
std::string xref_stream(int n, const std::string& keys) {
  return std::to_string(n) + " 0 obj\n<< /Type /XRef /W [1 2 1] /Index [0 3] /Length 0 " + keys +
         " >>\nstream\n\nendstream\nendobj\n";
}

std::string trailer_text(const ReconstructedXref& r) {
  PdfDictionary d = *r.trailer.dict_view();
  std::string out;
  // The fixed order keeps the text independent of how the dictionary is ordered. Type, W and Prev
  // are asked for so that they would show up if carried over from a stream. References print as
  // key=number, other values as the key alone.
  for (const char* key : {"Root", "Info", "Encrypt", "ID", "Size", "Type", "W", "Prev"}) {
    const PdfObject* v = d.get(key);
    if (!v) continue;
    if (!out.empty()) out += ' ';
    out += key;
    if (const auto* ref = v->as_reference()) out += '=' + std::to_string(ref->id);
  }
  return out;
}

// Without a `trailer` keyword, the dictionaries of cross-reference streams
// give the trailer keys, by position; the stream's own keys stay out.
TEST(PdfReconstruct, CrossReferenceStreamDictionariesStandInForTrailers) {
  const std::string catalog = "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
  struct Case {
    const char* what;
    std::string file;
    const char* trailer;
    std::size_t seeded;
  };
  // In the second case stream 8 is the later one with a /Root, so its /Root 5 and /ID are used,
  // and 9 then adds /Info 6. The last two cases hold /Info 3 in the trailer and 6 in the stream,
  // in both orders, and the one standing later wins.
  const Case cases[] = {
      {"one stream with /Root",
       catalog + xref_stream(7, "/Size 8 /Root 1 0 R /Info 3 0 R /Encrypt 4 0 R /ID [<01> <02>] /Prev 9"),
       "Root=1 Info=3 Encrypt=4 ID Size", 0},
      {"the last stream with /Root wins; a later one without /Root adds its /Info",
       catalog + "5 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n" +
           xref_stream(7, "/Size 8 /Root 1 0 R /Info 3 0 R") + xref_stream(8, "/Size 9 /Root 5 0 R /ID [<01> <02>]") +
           xref_stream(9, "/Size 10 /Info 6 0 R"),
       "Root=5 Info=6 ID Size", 0},
      {"a /Root the scan did not find: catalog recovery first, the stream's keys kept",
       catalog + xref_stream(7, "/Size 8 /Root 5 0 R /Info 3 0 R"), "Root=1 Info=3 Size", 0},
      {"a /Root that is no dictionary: catalog recovery first",
       catalog + "5 0 obj (damaged) endobj\n" + xref_stream(7, "/Size 8 /Root 5 0 R"), "Root=1 Size", 0},
      {"encrypted, no catalog or page anywhere (packed in an object stream): the stream's /Root",
       "3 0 obj << /Title (t) >> endobj\n" +
           xref_stream(7, "/Size 8 /Root 5 0 R /Info 3 0 R /Encrypt 4 0 R /ID [<01> <02>]"),
       "Root=5 Info=3 Encrypt=4 ID Size", 0},
      {"streams without /Root: the catalog is recovered and keeps their keys",
       catalog + xref_stream(7, "/Size 8 /Info 3 0 R /Encrypt 4 0 R") + xref_stream(8, "/Size 8 /Info 6 0 R"),
       "Root=1 Info=6 Encrypt=4 Size", 0},
      {"a dictionary that is no stream, /XRefStm and a name in a string are no cross-reference streams",
       catalog + "7 0 obj << /Type /XRef /Root 5 0 R /Info 3 0 R >> endobj\n" +
           "8 0 obj << /XRefStm 9 /Root 5 0 R >> stream\n\nendstream\nendobj\n9 0 obj (/XRef) endobj\n",
       "Root=1 Size", 0},
      {"a classic trailer with /Root is kept; streams are not read",
       catalog + xref_stream(7, "/Size 8 /Root 5 0 R /Info 3 0 R") + "trailer << /Root 1 0 R /Size 2 >>\n",
       "Root=1 Size", 0},
      {"a classic trailer without /Root: a later stream's /Info replaces its own",
       catalog + "trailer << /Info 3 0 R /ID [<01> <02>] >>\n" + xref_stream(7, "/Size 8 /Root 1 0 R /Info 6 0 R"),
       "Root=1 Info=6 ID Size", 0},
      {"a classic trailer without /Root after the stream: its /Info wins",
       catalog + xref_stream(7, "/Size 8 /Root 1 0 R /Info 6 0 R") + "trailer << /Info 3 0 R >>\n",
       "Root=1 Info=3 Size", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = reconstruct_xref("%PDF-1.5\n" + c.file);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(trailer_text(*r), c.trailer);
    EXPECT_EQ(r->seeded_objects.size(), c.seeded);
  }
  // In the clear, recovery reads the object streams itself: a /Root it
  // cannot find is no catalog.
  EXPECT_EQ(reconstruct_xref("%PDF-1.5\n3 0 obj << /Title (t) >> endobj\n" + xref_stream(7, "/Size 8 /Root 5 0 R"))
                .error()
                .message(),
            "Invalid PDF: Could not find catalog or any page in reconstructed xref");
}

TEST(PdfCatalogRecovery, SynthesisedCatalogsAndMinimalTrailer) {
  // Orphan pages 9, 3, 7 with M = 20: flat /Pages 22, catalog 21.
  std::string file = "%PDF-1.4\n";
  for (int n : {9, 3, 7}) file += std::to_string(n) + " 0 obj << /Type /Page >> endobj\n";
  file += "20 0 obj (x) endobj\n";
  auto r = reconstruct_xref(file);
  ASSERT_TRUE(r.ok()) << r.error().message();
  const PdfDictionary& t = *r->trailer.dict_view();
  EXPECT_EQ(*t.get("Root")->as_reference(), (ObjectRef{21, 0}));
  EXPECT_EQ(*t.get("Size")->as_integer(), 4);
  ASSERT_EQ(r->seeded_objects.size(), 2u);
  EXPECT_EQ(r->seeded_objects[0].reference, (ObjectRef{22, 0}));
  // /Kids goes by object number, not by place in the file. The new node also carries a /MediaBox,
  // US Letter in points, which pages without one inherit.
  EXPECT_EQ(debug_format_pdf_object(r->seeded_objects[0].object),
            "Dictionary({\"Type\": Name(\"Pages\"), \"Count\": Integer(3), \"Kids\": Array([Reference(ObjectRef { id: 3, "
            "generation: 0 }), Reference(ObjectRef { id: 7, generation: 0 }), Reference(ObjectRef { id: 9, generation: "
            "0 })]), \"MediaBox\": Array([Integer(0), Integer(0), Integer(612), Integer(792)])})");
  // Page-tree nodes 10 (with Parent) and 12 (without): the catalog names 12.
  auto r2 = reconstruct_xref("10 0 obj << /Type /Pages /Parent 12 0 R >> endobj\n12 0 obj << /Type /Pages >> endobj\n");
  ASSERT_TRUE(r2.ok());
  EXPECT_EQ(debug_format_pdf_object(r2->seeded_objects[0].object),
            "Dictionary({\"Type\": Name(\"Catalog\"), \"Pages\": Reference(ObjectRef { id: 12, generation: 0 })})");
  // Numbers at the top of the 32-bit range: synthesised numbers never wrap to
  // existing objects.
  auto r3 = reconstruct_xref("4294967295 0 obj << /Type /Page >> endobj\n1 0 obj (x) endobj\n");
  ASSERT_TRUE(r3.ok());
  for (const auto& s : r3->seeded_objects) {
    EXPECT_NE(s.reference.id, 1u);
    EXPECT_NE(s.reference.id, 4294967295u);
    EXPECT_NE(s.reference.id, 0u);
  }
  EXPECT_EQ(reconstruct_xref("1 0 obj << /Type /XRef >> endobj\n").error().message(),
            "Invalid PDF: Could not find catalog or any page in reconstructed xref");
}

TEST(PdfCatalogRecovery, CatalogInsideObjectStream) {
  const std::string members = "1 0 2 40 << /Type /Catalog /Pages 2 0 R >> << /Type /Pages /Kids [] /Count 0 >>";
  const std::string header = "1 0 2 40 ";
  std::string objstm_data = header + "<< /Type /Catalog /Pages 2 0 R >>      << /Type /Pages /Kids [] /Count 0 >>";
  // Recompute offsets: member 1 at 0, member 2 at 40 relative to /First.
  std::string area = "<< /Type /Catalog /Pages 2 0 R >>";
  // The catalog text is 33 bytes; padding it to 40 makes the second member start where the
  // header's pair 2 40 says.
  area.resize(40, ' ');
  area += "<< /Type /Pages /Kids [] /Count 0 >>";
  objstm_data = header + area;
  std::string file = "%PDF-1.5\n7 0 obj\n<< /Type /ObjStm /N 2 /First " + std::to_string(header.size()) +
                     " /Length " + std::to_string(objstm_data.size()) + " >>\nstream\n" + objstm_data +
                     "\nendstream\nendobj\n";
  (void)members;
  auto r = reconstruct_xref(file);
  ASSERT_TRUE(r.ok()) << r.error().message();
  // There is no trailer and 7 is the only object outside the stream, so /Root can come only from
  // the stream's contents; two objects are seeded, as many as it has members.
  EXPECT_EQ(*r->trailer.dict_view()->get("Root")->as_reference(), (ObjectRef{1, 0}));
  EXPECT_EQ(r->seeded_objects.size(), 2u);
}

}  // namespace
}  // namespace vostrel::pdf
