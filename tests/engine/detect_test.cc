/*
 * Checks which format name, if any, is detected from the leading bytes and the inner structure of
 * a file. Compound files are faked with a bare header and a single directory entry, so each
 * condition can be broken alone, and one case uses a complete file from the builder. Zip packages
 * are told apart by entry names only, as each entry holds the same dummy byte. The remaining cases
 * cover text sniffing and pictures, where an input that fails one check may still be accepted by a
 * later one.
 */
#include "engine/detect.h"

#include <gtest/gtest.h>

#include "container/zip_builder.h"
#include "engine/cfb_builder.h"

namespace vostrel::engine {
namespace {

using namespace std::string_literals;
using testing::ZipBuildEntry;

void put16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v);
  s[at + 1] = static_cast<char>(v >> 8);
}

// A compound-file header whose directory starts in sector 0 (offset 512),
// with one 128-byte directory entry of the given name and name length.
std::string raw_compound(uint16_t exponent, std::u16string_view name, uint16_t name_len,
                         size_t total = 1536) {
  std::string b(total, '\0');
  b.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
  put16(b, 30, exponent);
  // The directory follows the header sector, whose size is 2^exponent: 512 for 9, 256 for 8,
  // 131072 for 17. The bounds checks below drop whatever would fall outside the buffer.
  const size_t dir = size_t{1} << exponent;
  for (size_t i = 0; i < name.size() && dir + 2 * i + 1 < b.size(); ++i) put16(b, dir + 2 * i, name[i]);
  if (dir + 66 <= b.size()) put16(b, dir + 64, name_len);
  return b;
}

TEST(DetectFormat, ShortAndSignatures) {
  EXPECT_EQ(detect_format(""), std::nullopt);
  // Plain characters, yet no format is expected for three bytes, while longer plain text gives
  // txt.
  EXPECT_EQ(detect_format("%PD"), std::nullopt);
  EXPECT_EQ(detect_format("%PDF-1.7"), "pdf");
  EXPECT_EQ(detect_format("ab\0"s), std::nullopt);
}

TEST(DetectFormat, CompoundFiles) {
  // 26 is the name length in bytes with its terminator, (12 + 1) * 2. The length 24 below leaves
  // the terminator out and is refused.
  EXPECT_EQ(detect_format(raw_compound(9, u"WordDocument", 26)), "doc");
  EXPECT_EQ(detect_format(raw_compound(9, u"WordDocumentXY", 28)), "doc");  // only 24 bytes compared
  EXPECT_EQ(detect_format(raw_compound(9, u"WordDocument", 24)), std::nullopt);
  EXPECT_EQ(detect_format(raw_compound(9, u"FileHeader", 22)), std::nullopt);  // no signature text

  std::string late = raw_compound(9, u"FileHeader", 22, 8192);
  // The text has 17 bytes, so it ends at 4097, one past the first 4096. It is then accepted only
  // together with a FileHeader entry, as the next case with a misspelt name shows.
  late.replace(4080, 17, "HWP Document File");  // ends past byte 4096
  EXPECT_EQ(detect_format(late), "hwp");
  std::string late_no_header = raw_compound(9, u"FileHeadeX", 22, 8192);
  late_no_header.replace(4080, 17, "HWP Document File");
  EXPECT_EQ(detect_format(late_no_header), std::nullopt);
  std::string early = raw_compound(8, u"x", 4, 8192);
  early.replace(100, 17, "HWP Document File");
  EXPECT_EQ(detect_format(early), "hwp");  // found before the exponent is checked
  EXPECT_EQ(detect_format(raw_compound(8, u"WordDocument", 26)), std::nullopt);
  // The buffer is 262144 bytes so that the entry at 131072 really exists; the refusal is therefore
  // due to the exponent and not to a short file.
  EXPECT_EQ(detect_format(raw_compound(17, u"WordDocument", 26, 1 << 18)), std::nullopt);

  std::string huge_sector = raw_compound(9, u"WordDocument", 26);
  // The directory offset is (sector + 1) * 512. In 32 bits this sector number plus one would
  // become 0 and point back at the header.
  huge_sector[48] = huge_sector[49] = huge_sector[50] = huge_sector[51] = '\xFF';  // no wrap to 0
  EXPECT_EQ(detect_format(huge_sector), std::nullopt);

  testing::CfbBuilder real;
  // In a real file the root takes the first directory entry, so the search has to look beyond it.
  // Here the directory is also in sector 1, because sector 0 holds the FAT.
  real.add_stream("WordDocument", std::string(600, 'w'));
  EXPECT_EQ(detect_format(real.build()), "doc");
}

TEST(DetectFormat, ZipPackages) {
  auto zip = [](std::vector<std::string> names) {
    std::vector<ZipBuildEntry> entries;
    for (auto& n : names) entries.push_back({.name = n, .data = "x"});
    return testing::build_zip(entries);
  };
  // Letter case is ignored for the word folder, but the upper-case workbook.bin below counts as
  // xlsx, not xlsb.
  EXPECT_EQ(detect_format(zip({"[Content_Types].xml", "Word/document.xml"})), "docx");
  EXPECT_EQ(detect_format(zip({"ppt/slides/slide1.xml", "word/x.xml"})), "pptx");
  EXPECT_EQ(detect_format(zip({"xl/workbook.xml"})), "xlsx");
  EXPECT_EQ(detect_format(zip({"xl/workbook.bin", "xl/styles.bin"})), "xlsb");
  EXPECT_EQ(detect_format(zip({"XL/WORKBOOK.BIN"})), "xlsx");
  EXPECT_EQ(detect_format(zip({"mimetype", "Contents/section0.xml"})), "hwpx");
  EXPECT_EQ(detect_format(zip({"a.txt", "b.txt"})), std::nullopt);
  // Two control characters in 24 would be few enough for text, so the zip signature alone must
  // rule out the text answer.
  EXPECT_EQ(detect_format("PK\x03\x04 no directory at all"s), std::nullopt);
}

TEST(DetectFormat, TakesTheZipDirectoryFromTheMemo) {
  const std::string docx = testing::build_zip({{.name = "word/document.xml", .data = "x"}});
  ZipDirectoryMemo searched(docx);
  EXPECT_EQ(detect_format(docx, searched), "docx");
  // Also guards the dereference further down, where this search result is handed to another memo.
  ASSERT_TRUE(searched.search().ok() && *searched.search());
  // An answer already known is used as it is, not searched again.
  ZipDirectoryMemo none(docx, ZipDirectorySearch(std::nullopt));
  // The bytes are a valid docx, so an empty answer proves that the memo's stored result was used.
  EXPECT_EQ(detect_format(docx, none), std::nullopt);
  ZipDirectoryMemo known(docx, *searched.search());
  EXPECT_EQ(detect_format(docx, known), "docx");
}

TEST(DetectFormat, TextSniffing) {
  // The share of control characters must stay below a tenth: 1 in 10 is refused, 1 in 11 is about
  // 0.09 and passes. Literals with an inner NUL need the s suffix, or they would end there.
  const std::pair<std::string, std::optional<std::string_view>> cases[] = {
      {"<!DOCTYPE html><p>x", "html"},
      {"\xEF\xBB\xBF  \n<HTML>", "html"},
      {"  \xEF\xBB\xBF<HTML>", "txt"},  // the mark is skipped only before the white space
      {"<?XML version='1.0'?><a/>", "xml"},
      {"<?xml-stylesheet ?>", "xml"},
      {"plain words\n", "txt"},
      {"123456789\x01", std::nullopt},  // exactly 0.1 control characters
      {"1234567890\x01", "txt"},
      {"text\0with nul"s, std::nullopt},
      {"\xC3", std::nullopt},  // no valid prefix
      {"ok \xFF\xFE bytes", "txt"},  // the valid prefix decides
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(detect_format(bytes), want) << bytes;
  // The NUL sits at index 5000, beyond the part that is examined; the same byte near the start
  // makes the input unknown.
  std::string late_nul(5000, 'a');
  late_nul += '\0';
  EXPECT_EQ(detect_format(late_nul), "txt");
}

TEST(DetectFormat, ReadablePicturesOnly) {
  // After the signature come width and height as little-endian 16-bit values, both 5 here.
  EXPECT_EQ(detect_format("GIF89a\x05\0\x05\0\0\0\0"s), "gif");
  EXPECT_EQ(detect_format("GIF89a"s), "txt");  // unreadable: read as text instead
}

}  // namespace
}  // namespace vostrel::engine
