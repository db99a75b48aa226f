// Package access: strict and lenient opens, the preload and read budgets,
// part lookups by exact name, the natural part order, whole-part reads.

#include "extractor/ooxml/package.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "extractor/ooxml/office_package_builder.h"

namespace vostrel::ooxml {
namespace {

using testing::ZipBuildEntry;
using testing::build_zip;
using Kind = DocumentError::Kind;

// Checks how packages are opened and parts are read, on ZIPs built in memory. An intact ZIP gives
// a live package that reads entries on request and charges them to a budget. Cutting off the
// central directory forces the lenient route, which loads text parts while opening and answers
// later reads from that store. A required read reports a part that is absent or not UTF-8, an
// optional read treats it as not there, and both report an exceeded budget. read_package_part is
// tested on a bare archive, with a budget held by the caller.
std::string zip_of(std::vector<std::pair<std::string, std::string>> parts) { return testing::office_zip(parts); }

// The same archive without its central directory: only the lenient reader
// (which scans local headers) can open it.
std::string without_directory(const std::string& zip) {
  // These bytes open a central directory header, so the cut also drops the end record behind it.
  // Entry data must not contain them, or the cut would fall too early.
  const size_t central = zip.find("PK\x01\x02");
  return zip.substr(0, central);
}

// The span borrows the bytes, so the string has to outlive each use of it.
std::span<const uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(OoxmlPackage, StrictArchiveOpensLive) {
  const std::string zip = zip_of({{"docProps/core.xml", "<a/>"}, {"word/media/x.png", "PNG"}});
  auto pkg = open_ooxml_package(zip);
  ASSERT_TRUE(pkg.ok()) << pkg.error().to_string();
  EXPECT_TRUE(pkg->is_live());
  auto media = read_required_part(*pkg, "word/media/x.png");
  ASSERT_TRUE(media.ok());
  EXPECT_EQ(*media, "PNG");
  // The charge is the uncompressed size, three bytes for "PNG"; the failed lookups come after this
  // check.
  EXPECT_EQ(pkg->read_budget(), kPackageReadBudget - 3);
  auto absent = read_required_part(*pkg, "nothing.xml");
  ASSERT_FALSE(absent.ok());
  EXPECT_TRUE(absent.error().detail().starts_with("zip entry nothing.xml: ")) << absent.error().detail();
  auto optional = read_optional_part(*pkg, "nothing.xml");
  ASSERT_TRUE(optional.ok());
  EXPECT_FALSE(optional->has_value());
}

TEST(OoxmlPackage, DamagedDirectoryFallsBackToThePreload) {
  const std::string zip = without_directory(zip_of({{"docProps/core.xml", "<core/>"},
                                                    {"Word/Document.XML", "<doc/>"},
                                                    {"word/_rels/document.xml.rels", "<rels/>"},
                                                    {"word/media/image1.png", "PNG"},
                                                    {"word/dir/", ""}}));
  // Guards the fixture: if the strict reader could open this ZIP, the checks below would exercise
  // the live route instead.
  ASSERT_FALSE(zip::Archive::open_memory(span_of(zip)).ok());
  auto pkg = open_ooxml_package(zip);
  ASSERT_TRUE(pkg.ok()) << pkg.error().to_string();
  EXPECT_FALSE(pkg->is_live());
  EXPECT_EQ(*read_required_part(*pkg, "docProps/core.xml"), "<core/>");
  EXPECT_EQ(*read_required_part(*pkg, "word/_rels/document.xml.rels"), "<rels/>");
  // Preloaded by a case-blind suffix test, found only under its exact name.
  EXPECT_EQ(*read_required_part(*pkg, "Word/Document.XML"), "<doc/>");
  EXPECT_FALSE(read_optional_part(*pkg, "word/document.xml")->has_value());
  // Media parts are never preloaded.
  auto media = read_required_part(*pkg, "word/media/image1.png");
  ASSERT_FALSE(media.ok());
  EXPECT_EQ(media.error().detail(), "missing zip entry word/media/image1.png");
  EXPECT_FALSE(read_optional_part(*pkg, "word/media/image1.png")->has_value());
  // Of the five entries, the two names ending in .xml in either case and the one ending in .rels
  // are held; the image and the directory entry are not.
  EXPECT_EQ(pkg->preloaded().size(), 3u);
  // Preloaded reads leave the budget alone.
  EXPECT_EQ(pkg->read_budget(), kPackageReadBudget);
}

TEST(OoxmlPackage, LaterPreloadedEntryOfTheSameNameWins) {
  const std::string zip = without_directory(zip_of({{"a.xml", "first"}, {"a.xml", "second"}}));
  auto pkg = open_ooxml_package(zip);
  ASSERT_TRUE(pkg.ok());
  EXPECT_EQ(*read_required_part(*pkg, "a.xml"), "second");
}

TEST(OoxmlPackage, PreloadIsHeldToItsBudgetAndSkipsUnreadableParts) {
  // 60 + 40 fills the budget of 100 to the last byte and still fits. c.xml would take the total
  // past it, but 0xFF occurs nowhere in UTF-8, so that part is skipped and not reported as over
  // the limit.
  const std::string exact = without_directory(
      zip_of({{"a.xml", std::string(60, 'a')}, {"b.rels", std::string(40, 'b')}, {"c.xml", "\xff\xfe"}}));
  auto fits = open_ooxml_package(exact, 100);
  ASSERT_TRUE(fits.ok()) << fits.error().to_string();
  EXPECT_EQ(fits->preloaded().size(), 2u);  // c.xml is not UTF-8 and is left out silently
  // 60 + 41 is one byte too many, and the whole open fails; the part is not quietly dropped.
  const std::string over = without_directory(zip_of({{"a.xml", std::string(60, 'a')}, {"b.rels", std::string(41, 'b')}}));
  auto refused = open_ooxml_package(over, 100);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), Kind::kSizeLimitExceeded);
  // A part cut by the budget inside a character is over the budget, not "not UTF-8".
  const std::string split = without_directory(zip_of({{"a.xml", std::string(99, 'a') + "\xc3\xa9"}}));
  // 99 letters and a two-byte character make 101 bytes, so the budget ends between 0xC3 and 0xA9.
  auto cut = open_ooxml_package(split, 100);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().kind(), Kind::kSizeLimitExceeded);
}

TEST(OoxmlPackage, NeitherReaderOpensGarbage) {
  auto pkg = open_ooxml_package("not a zip at all");
  ASSERT_FALSE(pkg.ok());
  EXPECT_EQ(pkg.error().kind(), Kind::kNativeParserError);
  const std::string& d = pkg.error().detail();
  EXPECT_TRUE(d.starts_with("zip open: ")) << d;
  // One detail string carries both reasons, the strict reader's first, so a caller can see why
  // each route failed.
  EXPECT_NE(d.find("; lenient fallback: native_parser_error: lenient zip: "), std::string::npos) << d;
}

TEST(OoxmlPackage, LiveReadsShareOneBudget) {
  // The first read leaves 400 of 1000 bytes. Live parts are not remembered, so reading the same
  // 600 bytes again is charged again and fails.
  const std::string zip = zip_of({{"big.xml", std::string(600, 'x')}});
  auto pkg = open_ooxml_package(zip, 1000);
  ASSERT_TRUE(pkg.ok());
  ASSERT_TRUE(read_required_part(*pkg, "big.xml").ok());
  auto second = read_required_part(*pkg, "big.xml");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind(), Kind::kSizeLimitExceeded);
  // An optional read reports the limit too instead of hiding the part.
  auto optional = read_optional_part(*pkg, "big.xml");
  ASSERT_FALSE(optional.ok());
  EXPECT_EQ(optional.error().kind(), Kind::kSizeLimitExceeded);
  // Cut inside a character: still the size limit, not a UTF-8 failure.
  const std::string split = zip_of({{"a.xml", std::string(9, 'a') + "\xe2\x82\xac"}});
  // Nine letters and a three-byte character make 12 bytes; a budget of 10 ends right after 0xE2.
  auto small = open_ooxml_package(split, 10);
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(read_required_part(*small, "a.xml").error().kind(), Kind::kSizeLimitExceeded);
}

TEST(OoxmlPackage, PartsThatAreNotUtf8) {
  // Here the unfinished character stands at the real end of the part, with budget to spare, so it
  // is an encoding failure and not a size limit.
  const std::string zip = zip_of({{"bad.xml", "caf\xe9"}});
  auto pkg = open_ooxml_package(zip);
  ASSERT_TRUE(pkg.ok());
  auto required = read_required_part(*pkg, "bad.xml");
  ASSERT_FALSE(required.ok());
  EXPECT_EQ(required.error().detail(), "read zip entry: stream did not contain valid UTF-8");
  auto optional = read_optional_part(*pkg, "bad.xml");
  ASSERT_TRUE(optional.ok());
  EXPECT_FALSE(optional->has_value());
}

TEST(OoxmlPackage, DamagedEntryDataIsAReadError) {
  ZipBuildEntry e{"word/document.xml", "<w:document/>"};
  // The checksum does not match the data. Opening still succeeds, because the mismatch shows only
  // when the entry is read.
  e.crc = 1234;
  const std::string zip = build_zip({e});
  auto pkg = open_ooxml_package(zip);
  ASSERT_TRUE(pkg.ok());
  auto required = read_required_part(*pkg, "word/document.xml");
  ASSERT_FALSE(required.ok());
  EXPECT_TRUE(required.error().detail().starts_with("read zip entry: ")) << required.error().detail();
  EXPECT_FALSE(read_optional_part(*pkg, "word/document.xml")->has_value());
}

TEST(OoxmlPackage, ListsXmlPartsInNaturalOrder) {
  const std::string zip = zip_of({{"ppt/slides/slide1.xml", ""},
                                  {"ppt/slides/slide10.xml", ""},
                                  {"ppt/slides/slide2.xml", ""},
                                  {"ppt/slides/slide.xml", ""},
                                  {"ppt/slides/_rels/slide1.xml.rels", ""},
                                  {"ppt/slides/slide3.XML", ""}});
  auto live = open_ooxml_package(zip);
  ASSERT_TRUE(live.ok());
  // Numbers compare by value, so 2 precedes 10, and the name without a number goes last. The _rels
  // entry does not start with the prefix, and slide3.XML is left out because this suffix test is
  // case-sensitive, unlike the one used for preloading.
  const std::vector<std::string> want = {"ppt/slides/slide1.xml", "ppt/slides/slide2.xml",
                                         "ppt/slides/slide10.xml", "ppt/slides/slide.xml"};
  EXPECT_EQ(list_xml_parts(*live, "ppt/slides/slide"), want);
  auto preloaded = open_ooxml_package(without_directory(zip));
  ASSERT_TRUE(preloaded.ok());
  ASSERT_FALSE(preloaded->is_live());
  EXPECT_EQ(list_xml_parts(*preloaded, "ppt/slides/slide"), want);
}

TEST(OoxmlPackage, PartNameOrder) {
  struct Case {
    const char* a;
    const char* b;
    bool a_first;
  };
  // What stands between the prefix "s" and ".xml" is read as an unsigned 64-bit number. "+3"
  // counts as 3, but "-1", "+", "10b", empty text and anything above 18446744073709551615 count as
  // no number and sort after names that have one. Names that tie, or both lack a number, compare
  // by bytes.
  const Case cases[] = {
      {"s2.xml", "s10.xml", true},
      {"s10.xml", "s2.xml", false},
      {"s01.xml", "s1.xml", true},  // equal numbers: byte order
      {"s1.xml", "s01.xml", false},
      {"s+3.xml", "s4.xml", true},
      {"s99.xml", "s10b.xml", true},  // a number before no number
      {"s10b.xml", "s99.xml", false},
      {"s-1.xml", "s5.xml", false},
      {"s+.xml", "s5.xml", false},
      {"s.xml", "s0.xml", false},
      {"s18446744073709551615.xml", "s18446744073709551616.xml", true},  // the second overflows
      {"sa.xml", "sb.xml", true},
      {"s.xml", "sa.xml", true},  // no numbers: shorter prefix first
  };
  for (const Case& c : cases) {
    EXPECT_EQ(part_name_order(c.a, c.b, "s"), c.a_first) << c.a << " vs " << c.b;
  }
}

TEST(OoxmlPackage, WholePartReadsAreBoundedAndChecked) {
  ZipBuildEntry bad{"bad.xml", "<x/>"};
  bad.crc = 7;
  const std::string zip = build_zip({{"ok.xml", "<x>hello</x>"}, bad});
  auto archive = zip::Archive::open_memory(span_of(zip));
  ASSERT_TRUE(archive.ok());
  uint64_t budget = 100;
  auto ok = read_package_part(*archive, "ok.xml", budget);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, "<x>hello</x>");
  // <x>hello</x> is 3 + 5 + 4 = 12 bytes, which leaves 88.
  EXPECT_EQ(budget, 100u - 12);
  EXPECT_EQ(read_package_part(*archive, "missing.xml", budget).error().detail(), "missing_package_part");
  EXPECT_EQ(read_package_part(*archive, "bad.xml", budget).error().detail(), "invalid_package_part");
  // One byte short of the part's 12. The refused read leaves the caller's budget as it was.
  uint64_t small = 11;
  auto over = read_package_part(*archive, "ok.xml", small);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind(), Kind::kSizeLimitExceeded);
  EXPECT_EQ(small, 11u);
}

// Declares `size` as the uncompressed size of every entry of `zip`.
void declare_size(std::string& zip, uint32_t size) {
  // The uncompressed size lies 24 bytes into a central header and 22 into a local one, which lacks
  // the two-byte "version made by" field. Both copies are changed, so the headers agree with each
  // other and only the inflated data contradicts them.
  for (size_t at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4))
    testing::put32_at(zip, at + 24, size);
  for (size_t at = zip.find("PK\x03\x04"); at != std::string::npos; at = zip.find("PK\x03\x04", at + 4))
    testing::put32_at(zip, at + 22, size);
}

// A part that inflates far past the budget stops one byte past it, also when
// its declared size hides how far it expands; a declared size past the budget
// refuses the part at once.
TEST(OoxmlPackage, InflatingPartStopsAtTheBudget) {
  // Zeros deflate to a tiny fraction of their 8 MiB, so a small ZIP expands to eight times the 1
  // MiB budget used below.
  std::string zeros(8u << 20, '\0');
  std::string zip = build_zip({{"word/document.xml", zeros}});
  zeros.clear();
  // clear() alone keeps the capacity, so the memory would stay allocated through the reads.
  zeros.shrink_to_fit();
  // The honest pass has to come first, because declare_size changes zip in place. In the second
  // pass the declared 100 bytes are within the budget, so only counting the bytes as they inflate
  // can stop the read.
  for (const bool lying : {false, true}) {
    if (lying) declare_size(zip, 100);
    auto archive = zip::Archive::open_memory(span_of(zip));
    ASSERT_TRUE(archive.ok());
    uint64_t budget = 1u << 20;
    auto r = read_package_part(*archive, "word/document.xml", budget);
    ASSERT_FALSE(r.ok()) << lying;
    EXPECT_EQ(r.error().kind(), Kind::kSizeLimitExceeded) << lying;
    EXPECT_EQ(budget, 1u << 20);
    auto pkg = open_ooxml_package(zip, 1u << 20);
    ASSERT_TRUE(pkg.ok());
    EXPECT_EQ(read_required_part(*pkg, "word/document.xml").error().kind(), Kind::kSizeLimitExceeded) << lying;
  }
}

}  // namespace
}  // namespace vostrel::ooxml
