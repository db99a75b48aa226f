// The XLS preflight: the compound-file walk over the input's own sector
// tables, and the BIFF8 size estimate of the workbook stream.

#include <gtest/gtest.h>

#include "extractor/sheet/preflight.h"
#include "extractor/sheet/sheet_builders.h"
#include "extractor/sheet/sheet_extractor.h"

namespace vostrel::sheet {
namespace {

using namespace testing;

bool refused_size(const DocResult<void>& r) {
  return !r.ok() && r.error().kind() == DocumentError::Kind::kSizeLimitExceeded;
}
bool refused_cycle(const DocResult<void>& r) {
  return !r.ok() && r.error().kind() == DocumentError::Kind::kNativeParserError &&
         r.error().detail() == "xls_cfb_chain_cycle";
}

// A sheet declaring 1,048,576 × 16 cells: over the budget once estimated.
std::string hostile_sheet_records() {
  return dimension_record(0, 1048576, 0, 16) + number_record(0, 0, 1);
}

void put32_at(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

TEST(XlsEstimate, DeclaredDimensionsAndGrids) {
  struct Case {
    const char* what;
    std::string records;
    bool refused;
  } cases[] = {
      {"declared 16,777,216 cells", hostile_sheet_records(), true},
      {"first column 300 counts all columns from 0", dimension_record(0, 100000, 300, 100), true},
      {"first column 50", dimension_record(0, 100000, 50, 100), false},
      {"inverted rows count nothing", dimension_record(70000, 5, 0, 200), false},
      {"grid of 60,000 × 200", number_record(0, 0, 1) + number_record(59999, 199, 1), true},
      {"grid of 10,000 × 200", number_record(0, 0, 1) + number_record(9999, 199, 1), false},
      {"MULRK spans its columns", [] {
         std::string d;
         le16(d, 40000);
         le16(d, 0);
         for (int i = 0; i < 254; ++i) {
           le16(d, 15);
           le32(d, 2);
         }
         le16(d, 253);
         return number_record(0, 0, 1) + biff(0x00BD, d);
       }(),
       true},  // 40,001 rows × 254 columns × 32 bytes
  };
  for (const Case& c : cases) {
    const std::string stream = xls_stream({{"S", c.records}});
    EXPECT_EQ(refused_size(estimate_xls_workbook(stream)), c.refused) << c.what;
  }
}

TEST(XlsEstimate, SharedStringsAreEstimatedAcrossContinues) {
  // 2,000,000 strings of 50 characters: 348,000,000 estimated bytes.
  std::string data;
  le32(data, 2000000);
  le32(data, 2000000);
  std::string stream = bof(5);
  bool first = true;
  const std::string one = biff_string(std::string(50, 'x'));
  for (int i = 0; i < 2000000; ++i) {
    if (data.size() + one.size() > 8224) {
      stream += biff(first ? 0x00FC : 0x003C, data);
      first = false;
      data.clear();
    }
    data += one;
  }
  stream += biff(0x003C, data) + eof();
  EXPECT_TRUE(refused_size(estimate_xls_workbook(stream)));
  // Characters continued in the next fragment carry a new flags byte there.
  std::string split;
  le32(split, 1);
  le32(split, 1);
  le16(split, 4);
  split.push_back(0);
  split += "ab";
  const std::string cont = std::string(1, '\x01') + std::string("c\0d\0", 4);
  EXPECT_TRUE(estimate_xls_workbook(bof(5) + biff(0x00FC, split) + biff(0x003C, cont) + eof()).ok());
}

TEST(XlsEstimate, SharedStringBytesOfLabels) {
  // One string of 65,535 characters: 196,605 bytes per reference.
  std::string sst;
  le32(sst, 1);
  le32(sst, 1);
  le16(sst, 65535);
  sst.push_back(0);
  std::string chars(65535, 'x');
  std::string globals = biff(0x00FC, sst + chars.substr(0, 8224 - sst.size()));
  for (size_t at = 8224 - sst.size(); at < chars.size(); at += 8000) {
    globals += biff(0x003C, std::string(1, '\0') + chars.substr(at, 8000));
  }
  std::string refs, beyond;
  for (int i = 0; i < 1400; ++i) {
    refs += label_sst(static_cast<uint16_t>(i), 0, 0);
    beyond += label_sst(static_cast<uint16_t>(i), 0, 1);
  }
  EXPECT_TRUE(refused_size(estimate_xls_workbook(xls_stream({{"S", refs}}, globals))));
  // An index past the strings walked adds nothing.
  EXPECT_TRUE(estimate_xls_workbook(xls_stream({{"S", beyond}}, globals)).ok());
}

TEST(XlsEstimate, RepeatedSheetPositionsMeetTheRecordLimit) {
  std::string filler;
  for (int i = 0; i < 40; ++i) filler += biff(0x00E1, std::string(1000, 'f'));
  const std::string once = xls_stream({{"S", filler}});
  EXPECT_TRUE(estimate_xls_workbook(once).ok());
  // Three BoundSheet8 records naming one position of a sheet that is most of the stream.
  auto with_copies = [&](int copies) {
    std::string stream = once;
    const size_t bound_at = bof(5).size();
    const std::string bound = stream.substr(bound_at, 4 + 8 + 1);  // header, position, flags, name "S"
    std::string extra;
    for (int i = 1; i < copies; ++i) extra += bound;
    stream.insert(bound_at, extra);
    // The sheet moved by the inserted records: fix every position.
    const uint32_t pos = static_cast<uint32_t>(bound_at + copies * bound.size() + eof().size());
    for (int i = 0; i < copies; ++i) put32_at(stream, bound_at + i * bound.size() + 4, pos);
    return stream;
  };
  EXPECT_TRUE(estimate_xls_workbook(with_copies(2)).ok());
  EXPECT_TRUE(refused_size(estimate_xls_workbook(with_copies(3))));
}

TEST(XlsEstimate, WalksThatCannotHappen) {
  EXPECT_TRUE(estimate_xls_workbook(bof(5) + eof()).ok());  // no BoundSheet8
  EXPECT_TRUE(estimate_xls_workbook("").ok());
  // A sheet position past the stream is skipped.
  std::string d;
  le32(d, 0x7FFFFFFF);
  d += std::string("\0\0\1\0S", 5);
  EXPECT_TRUE(estimate_xls_workbook(bof(5) + biff(0x0085, d) + eof()).ok());
  // A truncated record ends the walk before the hostile one.
  std::string cut = xls_stream({{"S", hostile_sheet_records()}});
  EXPECT_TRUE(refused_size(estimate_xls_workbook(cut)));
  cut.resize(cut.size() - 30);
  EXPECT_TRUE(estimate_xls_workbook(cut).ok());
  // After FILEPASS the records are ciphertext: nothing is estimated.
  EXPECT_TRUE(estimate_xls_workbook(bof(5) + biff(0x002F, std::string(54, '\x42')) +
                                    xls_stream({{"S", hostile_sheet_records()}}).substr(bof(5).size()))
                  .ok());
}

// Compound files of CfbBuilder: sector 0 the FAT, sector 1 the directory;
// with a mini stream, sector 2 the mini FAT and 3.. the mini stream; a large
// stream takes the sectors after the directory.
std::string hostile_xls(const std::string& name = "Workbook", size_t pad_to = 0) {
  std::string records = hostile_sheet_records();
  std::string stream = xls_stream({{"S", records}});
  if (stream.size() < pad_to) stream += std::string(pad_to - stream.size(), '\0');
  return xls_file(stream, name);
}

TEST(XlsPreflight, FindsTheWorkbookStreamByItsNames) {
  EXPECT_TRUE(refused_size(preflight_xls_workbook(hostile_xls())));
  EXPECT_TRUE(refused_size(preflight_xls_workbook(hostile_xls("Book"))));
  EXPECT_TRUE(refused_size(preflight_xls_workbook(hostile_xls("BOOK"))));
  EXPECT_TRUE(preflight_xls_workbook(hostile_xls("workbook")).ok());
  EXPECT_TRUE(refused_size(preflight_xls_workbook(hostile_xls("Workbook", 9000))));  // regular sectors
  CfbBuilder encrypted;
  encrypted.add_stream("EncryptionInfo", std::string(200, 'i'));
  encrypted.add_stream("EncryptedPackage", std::string(5000, 'e'));
  EXPECT_TRUE(preflight_xls_workbook(encrypted.build()).ok());
}

TEST(XlsPreflight, HeadersItCannotUseLetTheInputPass) {
  std::string file = hostile_xls();
  std::string shift12 = file.substr(0, 1000);
  shift12[30] = 12;
  EXPECT_TRUE(preflight_xls_workbook(shift12).ok());
  std::string odd = file;
  odd[30] = 10;
  EXPECT_TRUE(preflight_xls_workbook(odd).ok());
  std::string mini = file;
  mini[32] = 7;
  EXPECT_TRUE(preflight_xls_workbook(mini).ok());
  EXPECT_TRUE(preflight_xls_workbook(file.substr(0, 511)).ok());
  // More FAT and mini FAT sectors than any input holds.
  std::string counts = file;
  put32_at(counts, 44, 0x4000000);
  put32_at(counts, 64, 1);
  EXPECT_TRUE(refused_size(preflight_xls_workbook(counts)));
}

TEST(XlsPreflight, LoopingChainsAreRefused) {
  // The DIFAT chain names its own sector as the next one.
  std::string difat = hostile_xls();
  put32_at(difat, 68, 1);
  put32_at(difat, 512 + 512 + 508, 1);
  EXPECT_TRUE(refused_cycle(preflight_xls_workbook(difat)));
  // The directory sector's FAT entry points back to itself.
  std::string dir = hostile_xls();
  put32_at(dir, 512 + 4 * 1, 1);
  EXPECT_TRUE(refused_cycle(preflight_xls_workbook(dir)));
  // A mini chain that leaves the mini stream is refused, not passed to the reader.
  std::string mini = hostile_xls();
  put32_at(mini, 512 + 2 * 512, 5000);
  EXPECT_TRUE(refused_cycle(preflight_xls_workbook(mini)));
  auto through_backend = extract_sheet_text(dir, "loop.xls");
  ASSERT_FALSE(through_backend.ok());
  EXPECT_EQ(through_backend.error().to_string(), "native_parser_error: xls_cfb_chain_cycle");
}

TEST(XlsPreflight, SmallWorkbooksInTheMiniStreamAreEstimated) {
  // A 3,000-byte workbook spans 47 mini sectors in a file of a few sectors.
  std::string records;
  for (int i = 0; i < 150; ++i) records += number_record(static_cast<uint16_t>(i), 0, i);
  const std::string file = xls_file(xls_stream({{"S", records}}));
  ASSERT_LT(file.size(), 6000u);
  EXPECT_TRUE(preflight_xls_workbook(file).ok());
}

TEST(XlsPreflight, AStreamWhoseChainEndsEarlyIsEstimatedShort) {
  // The hostile DIMENSION lies past the first 4096 bytes of the stream.
  std::string filler;
  for (int i = 0; i < 5; ++i) filler += biff(0x00E1, std::string(1000, 'f'));
  std::string file = xls_file(xls_stream({{"S", filler + hostile_sheet_records()}}));
  EXPECT_TRUE(refused_size(preflight_xls_workbook(file)));
  // The stream starts at sector 2; end its chain after 8 sectors.
  put32_at(file, 512 + 4 * 9, 0xFFFFFFFE);
  EXPECT_TRUE(preflight_xls_workbook(file).ok());
}

TEST(XlsPreflight, RootWithoutMiniStream) {
  std::string file = hostile_xls("Workbook", 9000);
  put32_at(file, 512 + 512 + 116, 0xFFFFFFFE);  // the root entry's start sector
  EXPECT_TRUE(refused_size(preflight_xls_workbook(file)));  // version 3: still examined
  file[26] = 4;
  EXPECT_TRUE(preflight_xls_workbook(file).ok());
}

TEST(XlsPreflight, DirectoryEntries) {
  std::string slice(128, '\0');
  for (int i = 0; i < 32; ++i) slice[2 * i] = static_cast<char>('A' + i % 26);
  put32_at(slice, 116, 7);
  put32_at(slice, 120, 5000);
  put32_at(slice, 124, 1);
  std::string two = slice + slice.substr(0, 100);  // a short tail is ignored
  auto entries = read_cfb_directory(two, 512);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name.size(), 32u);
  EXPECT_EQ(entries[0].size, 5000u);
  EXPECT_EQ(entries[0].start_sector, 7u);
  EXPECT_EQ(read_cfb_directory(slice, 4096)[0].size, 5000u + (uint64_t{1} << 32));
  // A lone surrogate becomes U+FFFD; the name ends at U+0000.
  std::string named(128, '\0');
  named[0] = 'W';
  named[2] = 0x00;
  named[3] = static_cast<char>(0xD8);
  named[4] = 'x';
  EXPECT_EQ(read_cfb_directory(named, 512)[0].name, "W\xEF\xBF\xBDx");
}

}  // namespace
}  // namespace vostrel::sheet
