/*
 * Tests the probe that measures how far a document would expand before any extractor opens it.
 * Each container has its own measure: HWP records and streams, Word piece tables, ZIP entries and
 * HWPX spines, and PDF through a preflight callback in the registry. Inputs are built in memory,
 * apart from one shared sample, and many tests run the same bytes at a budget that just fits and
 * at one less. Passing means the size is acceptable, not that the document is well formed, so
 * several damaged inputs are expected to pass.
 */
#include "engine/probe.h"

#include <gtest/gtest.h>

#include "container/zip_builder.h"
#include "engine/cfb_builder.h"
#include "engine/hwp5_probe.h"
#include "engine/zip_probe.h"
#include "support/testdata.h"

namespace vostrel::engine {
namespace {

using namespace std::string_literals;
using Kind = DocumentError::Kind;
using testing::ZipBuildEntry;

std::string le32s(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
std::string le16s(uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
// The size sits above bit 20 of the header, which leaves it 12 bits. Data must stay under 4095
// bytes, since a size field of 0xFFF means that a separate 32-bit size follows.
std::string record(uint32_t tag, std::string data) {
  return le32s(tag | (static_cast<uint32_t>(data.size()) << 20)) + data;
}
// Rows and columns are 16-bit values at data offsets 4 and 6. A size of 13 gives a record one byte
// too short to be counted as a table.
std::string table_record(uint16_t rows, uint16_t cols, size_t size = 14) {
  std::string data(size, '\0');
  data.replace(4, 4, le16s(rows) + le16s(cols));
  return record(kHwp5TableTag, data);
}

// Returns nothing when the walk passes, otherwise the error kind. Every call starts from a zero
// tally, and the tally is handed out on failure too. A parser error must be the truncated record
// one, so no other parser failure can satisfy a test by accident.
std::optional<Kind> walk(const std::string& section, uint64_t budget, uint64_t* tally_out = nullptr) {
  uint64_t tally = 0;
  auto r = walk_hwp5_records(section, tally, budget);
  if (tally_out) *tally_out = tally;
  if (r.ok()) return std::nullopt;
  EXPECT_TRUE(r.error().kind() != Kind::kNativeParserError || r.error().detail() == "hwp5_truncated_record");
  return r.error().kind();
}

TEST(Hwp5Records, HeaderShapes) {
  // Fewer than four bytes cannot hold a record header, so the walk simply ends.
  EXPECT_EQ(walk("", 0), std::nullopt);
  EXPECT_EQ(walk("abc", 0), std::nullopt);
  // The size field announces an extra 32-bit size, but the data ends there, and this is refused.
  // On the next line that size is present and only the data is missing, which is accepted.
  EXPECT_EQ(walk(le32s(0xFFFu << 20), 1000), Kind::kNativeParserError);
  EXPECT_EQ(walk(le32s(0xFFFu << 20) + le32s(50), 1000), std::nullopt);  // runs past the end
  // 100 data bytes declared, 10 present: the 10 are walked as headers, and
  // they hold a table record header that is cut off: nothing is added.
  uint64_t tally = 0;
  EXPECT_EQ(walk(le32s(1 | (100u << 20)) + table_record(2, 2).substr(0, 10), 1000, &tally), std::nullopt);
  EXPECT_EQ(tally, 0u);
}

TEST(Hwp5Records, TableEstimates) {
  uint64_t tally = 0;
  EXPECT_EQ(walk(table_record(100, 100, 13), 1 << 30, &tally), std::nullopt);
  EXPECT_EQ(tally, 0u);  // 13 data bytes add nothing
  EXPECT_EQ(walk(table_record(100, 100), 1 << 30, &tally), std::nullopt);
  // Each cell is estimated at 80 bytes: 100 rows by 100 columns by 80 is 800,000.
  EXPECT_EQ(tally, 800000u);
  EXPECT_EQ(walk(table_record(100, 100), 800000), std::nullopt);  // equal passes
  EXPECT_EQ(walk(table_record(100, 100), 799999), Kind::kSizeLimitExceeded);
  // Two single-cell tables give 160 against a budget of 159. Either alone would fit, so the tally
  // must carry over from record to record.
  EXPECT_EQ(walk(record(1, "abc") + table_record(1, 1) + table_record(1, 1), 159), Kind::kSizeLimitExceeded);
}

class FixedReader final : public ByteStream {
 public:
  explicit FixedReader(std::string data) : data_(std::move(data)) {}
  Result<size_t> read(std::span<char> out) override {
    // Returns 0 once everything has been handed out, which marks the end of the stream. pos_ is
    // public so a test can see how much was really consumed.
    const size_t n = std::min(out.size(), data_.size() - pos_);
    std::copy_n(data_.data() + pos_, n, out.data());
    pos_ += n;
    return n;
  }
  size_t pos_ = 0;

 private:
  std::string data_;
};

TEST(ReadBounded, StopsOneByteAfterTheBudget) {
  FixedReader more(std::string(100000, 'x'));
  // The tally already equals the budget, so a single byte is requested to learn whether the stream
  // goes on. Any byte refuses it, while the empty stream below passes at the same tally.
  uint64_t tally = 1000;
  EXPECT_FALSE(read_bounded(more, tally, 1000).ok());
  EXPECT_EQ(more.pos_, 1u);
  FixedReader empty("");
  tally = 1000;
  EXPECT_TRUE(read_bounded(empty, tally, 1000).ok());
  // The allowance is what is left of the budget plus one byte to detect an overrun. A tally of 5
  // over a budget of 3 leaves 0 and gives 1; a tally of 3 under 10 leaves 7 and gives 8. At the
  // largest budget the extra byte must not wrap to 0.
  EXPECT_EQ(probe_allowance(5, 3), 1u);
  EXPECT_EQ(probe_allowance(0, UINT64_MAX), UINT64_MAX);
  EXPECT_EQ(probe_allowance(3, 10), 8u);
}

TEST(ReadBounded, NotDeflateCountsWhatWasProduced) {
  const std::string stored = "this is not deflate data at all";
  RawInflateReader reader(stored);
  uint64_t tally = 0;
  // A decoding failure ends the stream without an error, and at most 11 bytes, the budget of 10
  // plus the extra one, may have been counted.
  EXPECT_TRUE(read_bounded(reader, tally, 10).ok());
  EXPECT_LE(tally, 11u);
}

// HWP 5 compound files made by hand.
std::string file_header(uint8_t properties, size_t size = 256) {
  std::string h = "HWP Document File";
  h.resize(size, '\0');
  // The low bit of this byte tells whether the streams are compressed: the tests pass 0 for plain
  // and 1 for deflated.
  if (size > 36) h[36] = static_cast<char>(properties);
  return h;
}

ExtractOptions budget(uint64_t expanded) {
  ExtractOptions o;
  o.limits.max_expanded_bytes = expanded;
  return o;
}

const ExtractorRegistry& no_backends() {
  static const ExtractorRegistry r({});
  return r;
}

DocResult<void> probe(const std::string& bytes, const ExtractOptions& o = {}, std::string_view ext = "") {
  return probe_document(bytes, ext, o, no_backends());
}

TEST(ProbeDocument, HwpUncompressedWalksOnlyBodySections) {
  testing::CfbBuilder b;
  b.add_stream("FileHeader", file_header(0));
  // The sound record comes first, so reaching the truncated header behind it shows that the walk
  // advances by the declared size.
  b.add_stream("BodyText/Section0", record(66, "abcd") + le32s(0xFFFu << 20));
  auto r = probe(b.build());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "native_parser_error: hwp5_truncated_record");

  testing::CfbBuilder other;
  other.add_stream("FileHeader", file_header(0));
  other.add_stream("PrvText", le32s(0xFFFu << 20));  // not a body section: not read
  EXPECT_TRUE(probe(other.build()).ok());

  testing::CfbBuilder short_header;
  // With only 39 bytes of FileHeader the same damaged section no longer refuses the file.
  short_header.add_stream("FileHeader", file_header(0, 39));
  short_header.add_stream("BodyText/Section0", le32s(0xFFFu << 20));
  EXPECT_TRUE(probe(short_header.build()).ok());
}

TEST(ProbeDocument, HwpCompressedBudgetRunsAcrossStreams) {
  const std::string half(3000, 'a');
  testing::CfbBuilder b;
  b.add_stream("FileHeader", file_header(1));
  b.add_stream("BodyText/Section0", testing::deflate_raw(half));
  b.add_stream("DocInfo", testing::deflate_raw(half));
  b.add_stream("PrvImage", "\x89PNG not deflate");  // passes quietly
  const std::string file = b.build();
  // Both streams inflate to 3000 bytes, so 6000 just fits. At 5999 each would still fit alone,
  // which shows one tally shared by all streams. The preview image is not deflate data and adds
  // nothing.
  EXPECT_TRUE(probe(file, budget(6000)).ok());
  auto r = probe(file, budget(5999));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), Kind::kSizeLimitExceeded);
}

TEST(ProbeDocument, HwpBombStopsAtTheBudget) {
  testing::CfbBuilder b;
  b.add_stream("FileHeader", file_header(1));
  // 8 MiB of zeros shrink to a tiny stream, so only counting while inflating can reveal that it
  // exceeds the 1 MiB budget.
  b.add_stream("BodyText/Section0", testing::deflate_raw(std::string(8 << 20, '\0'), 9));
  auto r = probe(b.build(), budget(1 << 20));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), Kind::kSizeLimitExceeded);
}

// A Word 97 FIB and table stream whose piece table covers `pieces`.
std::string word_file(const std::vector<std::pair<uint32_t, uint32_t>>& pieces) {
  // The counts written below have to agree with the offsets used: 14 words after offset 34 end at
  // 62, 22 double words after 64 end at 152, and the offset and length pairs start at 154. All
  // flag bits stay zero, which selects the stream named 0Table.
  std::string fib(1024, '\0');
  fib.replace(0, 2, le16s(0xA5EC));
  fib.replace(32, 2, le16s(14));       // csw
  fib.replace(62, 2, le16s(22));       // cslw
  fib.replace(152, 2, le16s(93));      // cbRgFcLcb
  std::string plc;
  for (auto& [s, e] : pieces) plc += le32s(s);
  plc += le32s(pieces.empty() ? 0 : pieces.back().second);
  // The end positions must follow the starts; each piece here is contiguous.
  plc.clear();
  std::vector<uint32_t> cps;
  // A piece table holds one more position than it has pieces, followed by 8 bytes per piece.
  // Pieces 0 to 400 and 400 to 1000 give the positions 0, 400, 1000 and 28 bytes in all. Only the
  // last piece's end is used; the others end where the next one starts.
  for (auto& [s, e] : pieces) cps.push_back(s);
  if (!pieces.empty()) cps.push_back(pieces.back().second);
  for (uint32_t cp : cps) plc += le32s(cp);
  plc += std::string(pieces.size() * 8, '\0');
  // The byte 2 marks the piece table and is followed by its length.
  const std::string clx = "\x02"s + le32s(static_cast<uint32_t>(plc.size())) + plc;
  std::string table = std::string(16, '\0') + clx;
  // Pair 33 locates this block in the table stream: offset 16, behind the zero padding, and its
  // length.
  fib.replace(154 + 33 * 8, 8, le32s(16) + le32s(static_cast<uint32_t>(clx.size())));
  testing::CfbBuilder b;
  b.add_stream("WordDocument", fib);
  b.add_stream("0Table", table);
  return b.build();
}

TEST(ProbeDocument, WordPieceTableTimesFour) {
  const std::string doc = word_file({{0, 400}, {400, 1000}});
  // The pieces cover 1000 characters, counted at 4 bytes each, so 4000 is the smallest budget that
  // passes.
  EXPECT_TRUE(probe(doc, budget(4000)).ok());
  auto r = probe(doc, budget(3999));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), Kind::kSizeLimitExceeded);
  // A piece that ends before it starts wraps in 32 bits and refuses the file.
  EXPECT_FALSE(probe(word_file({{500, 100}}), budget(1 << 30)).ok());
  // No pieces means no characters, so even a budget of zero is enough.
  EXPECT_TRUE(probe(word_file({}), budget(0)).ok());
}

TEST(ProbeDocument, DistributionSectionsAreMeasuredWithTheirOwnKey) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  // Its encrypted ViewText section inflates to about 12 KB; only its own
  // record's key reveals that.
  const std::string file =
      testing::read_file(testing::shared_testdata_dir() / "hwp/hwplib/distribution.hwp");
  uint64_t lo = 0, hi = 1 << 20;  // the smallest budget that passes
  // Halves the range until lo is the threshold, in about 20 probes. This works because a larger
  // budget does not refuse what a smaller one accepted.
  while (lo < hi) {
    const uint64_t mid = (lo + hi) / 2;
    if (probe(file, budget(mid)).ok()) hi = mid; else lo = mid + 1;
  }
  EXPECT_GT(lo, 20000u) << lo;  // about 11,300 when the section counts nothing
}

TEST(ProbeDocument, CompoundShellsPass) {
  // A bare signature and a compound file without known streams give the probe nothing to measure,
  // and neither is an error.
  EXPECT_TRUE(probe("\xD0\xCF\x11\xE0"s).ok());
  testing::CfbBuilder b;
  b.add_stream("Other", "x");
  EXPECT_TRUE(probe(b.build()).ok());
}

// The self-closing b element sits inside depth open a elements.
std::string nested(size_t depth) {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += "<a>";
  s += "<b/>";
  for (size_t i = 0; i < depth; ++i) s += "</a>";
  return s;
}

DocResult<void> zip_probe(const std::vector<ZipBuildEntry>& entries, const ExtractOptions& o = {}) {
  return probe_zip_package(testing::build_zip(entries), o);
}

TEST(ZipProbe, SectionNesting) {
  // 128 open elements are the deepest a section may nest, and 129 are refused.
  EXPECT_TRUE(zip_probe({{.name = "Contents/section0.xml", .data = nested(128)}}).ok());
  auto r = zip_probe({{.name = "Contents/section0.xml", .data = nested(129)}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), Kind::kSizeLimitExceeded);
  EXPECT_TRUE(zip_probe({{.name = "word/document.xml", .data = nested(500)}}).ok());  // not a section
  // Mismatched tags and trailing text do not refuse the package, as only the depth matters here.
  EXPECT_TRUE(zip_probe({{.name = "Contents/section0.xml", .data = "<a><b></a>" + std::string(100, 'x')}}).ok());
}

TEST(ZipProbe, SectionPartNames) {
  // Letter case and folder do not matter, and no digit is needed after "section", but the name has
  // to end in .xml.
  EXPECT_TRUE(is_section_part_name("Contents/section0.xml"));
  EXPECT_TRUE(is_section_part_name("contents/SECTION1.XML"));
  EXPECT_TRUE(is_section_part_name("word/sections.xml"));
  EXPECT_FALSE(is_section_part_name("Contents/section0.xml.bak"));
}

TEST(ZipProbe, ExpansionBudget) {
  const ExtractOptions small = budget(100000);
  EXPECT_TRUE(zip_probe({{.name = "word/document.xml", .data = std::string(100000, 'a')}}, small).ok());
  EXPECT_FALSE(zip_probe({{.name = "word/document.xml", .data = std::string(100001, 'a')}}, small).ok());
  // 60,000 plus 40,001 is one byte over the budget, although each entry alone would fit.
  EXPECT_FALSE(zip_probe({{.name = "a", .data = std::string(60000, 'a')}, {.name = "b", .data = std::string(40001, 'b')}}, small).ok());
}

TEST(ZipProbe, UnderstatedSizeIsStoppedByCounting) {
  std::string zip = testing::build_zip({{.name = "word/document.xml", .data = std::string(1 << 20, 'a')}});
  // Declare 100 bytes in the central directory: the count still stops it.
  const size_t central = zip.rfind("PK\x01\x02");
  // Offset 24 of a central directory header is the uncompressed size. The archive has one entry,
  // so the last such header is the right one.
  zip.replace(central + 24, 4, le32s(100));
  auto r = probe_zip_package(zip, budget(200000));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), Kind::kSizeLimitExceeded);
}

TEST(ZipProbe, EntryCount) {
  std::vector<ZipBuildEntry> entries;
  for (int i = 0; i < 5; ++i) entries.push_back({.name = "f" + std::to_string(i), .data = "x"});
  ExtractOptions o;
  // The block limit also caps the number of entries: five files pass at 5 and fail at 4. The
  // fallback probe takes the same cap as its last argument.
  o.limits.max_blocks = 5;
  EXPECT_TRUE(zip_probe(entries, o).ok());
  o.limits.max_blocks = 4;
  EXPECT_FALSE(zip_probe(entries, o).ok());
  EXPECT_FALSE(probe_zip_package_fallback(testing::build_zip(entries), 1 << 20, 4).ok());
  EXPECT_TRUE(probe_zip_package_fallback(testing::build_zip(entries), 1 << 20, 5).ok());
}

// Items and spine are inserted unescaped, so a caller can pass broken markup.
std::string manifest(const std::string& items, const std::string& spine) {
  return "<?xml version=\"1.0\"?><opf:package xmlns:opf=\"x\"><opf:manifest>" + items +
         "</opf:manifest><opf:spine>" + spine + "</opf:spine></opf:package>";
}

TEST(HwpxManifest, SpineOrderAndRules) {
  // The expected list keeps spine order and repeats. The header is no section, the id "missing"
  // resolves to nothing, and Section1.XML is left out because the match here depends on letter
  // case. The reference ahead of the manifest does not count either.
  const std::string m = "<itemref idref=\"s0\"/>" +
                        manifest("<opf:item id=\"s0\" href=\"Contents/section0.xml\"/>"
                                 "<opf:item id=\"s1\" href=\"Contents/Section1.XML\"/>"
                                 "<opf:item id=\"h\" href=\"Contents/header.xml\"/>",
                                 "<opf:itemref idref=\"h\"/><opf:itemref idref=\"s1\"/>"
                                 "<opf:itemref idref=\"s0\"/><opf:itemref idref=\"missing\"/>"
                                 "<opf:itemref idref=\"s0\"/>");
  auto r = read_hwpx_manifest(m, UINT64_MAX, UINT64_MAX);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (std::vector<std::string>{"Contents/section0.xml", "Contents/section0.xml"}));
  // Four resolved items: h, s1, s0, s0.
  EXPECT_TRUE(read_hwpx_manifest(m, UINT64_MAX, 4).ok());
  EXPECT_FALSE(read_hwpx_manifest(m, UINT64_MAX, 3).ok());
  // Every resolved item costs the length of its href plus 24, including those left out of the
  // result. That is 43 for the header and 45 for each of three sections, 178 in total.
  const uint64_t bytes = (19 + 24) + (21 + 24) + (21 + 24) + (21 + 24);
  EXPECT_TRUE(read_hwpx_manifest(m, bytes, UINT64_MAX).ok());
  EXPECT_FALSE(read_hwpx_manifest(m, bytes - 1, UINT64_MAX).ok());
  auto broken = read_hwpx_manifest(manifest("<opf:item id=\"s0\" href=\"Contents/section0.xml\"/>",
                                            "<opf:itemref idref=\"s0\"/><<<"), UINT64_MAX, UINT64_MAX);
  // Broken markup ends the reading, but sections found before it are kept.
  ASSERT_TRUE(broken.ok());
  EXPECT_EQ(broken->size(), 1u);
}

TEST(ZipProbe, RepeatedSpineSection) {
  std::string spine;
  // The section is stored once but referenced 1000 times. Each reference counts its full size of
  // about 1 MiB, far more than the 256 MiB given to the fallback below.
  for (int i = 0; i < 1000; ++i) spine += "<opf:itemref idref=\"s0\"/>";
  const std::vector<ZipBuildEntry> entries = {
      {.name = "mimetype", .data = "application/hwp+zip", .method = 0},
      {.name = "Contents/content.hpf", .data = manifest("<opf:item id=\"s0\" href=\"Contents/section0.xml\"/>", spine)},
      {.name = "Contents/section0.xml", .data = "<s>" + std::string(1 << 20, 'x') + "</s>"}};
  auto r = zip_probe(entries);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), Kind::kSizeLimitExceeded);
  auto fallback = probe_zip_package_fallback(testing::build_zip(entries), 256 << 20, 100000);
  ASSERT_FALSE(fallback.ok());
}

TEST(ProbeDocument, ZipVerdictsByHowTheDirectoryWasFound) {
  // Input that begins as a ZIP but has no directory is refused as invalid.
  auto r = probe("PK\x03\x04 truncated local header without any directory"s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "native_parser_error: invalid_zip");

  const std::string bomb = testing::build_zip({{.name = "word/document.xml", .data = std::string(300000, 'a')}});
  const std::string prefix = "%PDF-1.4\n% not really a pdf\n";
  // The archive is recognised behind the PDF prefix and its 300,000 bytes are held to the budget.
  auto appended = probe(prefix + bomb, budget(100000), "pdf");
  ASSERT_FALSE(appended.ok());
  EXPECT_EQ(appended.error().kind(), Kind::kSizeLimitExceeded);
  // Damage of an appended archive does not refuse the input; its size still does.
  std::string damaged = bomb;
  // Overwriting the central header's signature damages the directory while the rest of the archive
  // stays intact.
  damaged.replace(damaged.rfind("PK\x01\x02"), 4, "XXXX");
  EXPECT_TRUE(probe(prefix + damaged).ok());
  EXPECT_FALSE(probe(prefix + damaged, budget(100000)).ok());
}

TEST(ProbeDocument, PreflightErrorsEndTheProbeAndCrashesAreContained) {
  // Records whether the preflight ran, so a test can tell a skipped call from one that passed. It
  // is reset before each new case.
  bool called = false;
  const ExtractorRegistry refusing({}, [&](std::string_view, uint64_t, uint64_t) -> DocResult<void> {
    called = true;
    return unexpected(DocumentError::native_parser_error("pdf_unmeasurable"));
  });
  auto r = probe_document("text that mentions %PDF- early", "txt", {}, refusing);
  EXPECT_TRUE(called);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().detail(), "pdf_unmeasurable");
  called = false;
  // At offset 2000 the marker is too deep to count for a "txt" file, while the extension "pdf"
  // triggers the preflight regardless.
  std::string late(2000, 'a');
  late += "%PDF-";
  EXPECT_TRUE(probe_document(late, "txt", {}, refusing).ok());
  EXPECT_FALSE(called);
  EXPECT_FALSE(probe_document(late, "pdf", {}, refusing).ok());

  // The format test names "pdf" for bytes that begin "%PDF", dash or not,
  // and the engine opens them: they are measured whatever the extension.
  called = false;
  EXPECT_FALSE(probe_document("%PDFx1.7 no dash", "txt", {}, refusing).ok());
  EXPECT_TRUE(called);
  called = false;
  EXPECT_TRUE(probe_document(" %PDFx1.7 not at the start", "txt", {}, refusing).ok());
  EXPECT_FALSE(called);

  const ExtractorRegistry crashing({}, [](std::string_view, uint64_t, uint64_t) -> DocResult<void> {
    throw std::runtime_error("preflight bug");
  });
  auto crashed = probe_document("%PDF-1.7", "pdf", {}, crashing);
  ASSERT_FALSE(crashed.ok());
  // An exception from the callback turns into a generic parser error that does not carry its text.
  EXPECT_EQ(crashed.error().to_string(), "native_parser_error: parser panic");
}

}  // namespace
}  // namespace vostrel::engine
