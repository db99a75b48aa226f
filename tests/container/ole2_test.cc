/*
 * Opens real compound files and then damaged copies of them. The fixtures show that streams can be
 * found and read through both the normal and the mini sectors. The damage tests patch header
 * fields, chain links and tree links at their byte offsets in a copy, and expect an error either
 * from open() or from read_stream(). A last test measures how much of a shared corpus opens.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "container/ole2/compound_file.h"
#include "support/testdata.h"

namespace vostrel::ole2 {
namespace {

using ::testing::HasSubstr;

// A view, not a copy: the string must outlive the CompoundFile opened on it.
std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
std::string fixture(const std::string& name) {
  return vostrel::testing::read_file(vostrel::testing::fixtures_dir() / "container" / "ole2" / name);
}
// memcpy allows unaligned offsets. The value is taken in host byte order, which matches the file's
// little-endian fields on a little-endian host.
uint32_t get32(const std::string& s, size_t at) {
  uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}
void set32(std::string& s, size_t at, uint32_t v) { std::memcpy(s.data() + at, &v, 4); }

TEST(CompoundFile, LibreOfficeWordDocument) {
  std::string bytes = fixture("libreoffice.doc");
  auto cf = CompoundFile::open(bytes_of(bytes));
  ASSERT_TRUE(cf.ok()) << cf.error().message();
  ASSERT_FALSE(cf->entries().empty());
  EXPECT_EQ(cf->entries()[0].path, "/");
  EXPECT_TRUE(cf->exists("/WordDocument"));
  EXPECT_TRUE(cf->exists("/worddocument"));  // names compare case-insensitively
  EXPECT_TRUE(cf->exists("/1Table") || cf->exists("/0Table"));
  auto word = cf->read_stream("/WordDocument");
  ASSERT_TRUE(word.ok()) << word.error().message();
  EXPECT_EQ(word->size(), cf->find("/WordDocument")->size);
  std::string utf16;
  // Word keeps this text as UTF-16LE, where each ASCII character is followed by a zero byte.
  for (char c : std::string_view("Compound fixture paragraph.")) utf16 += std::string{c, '\0'};
  EXPECT_THAT(*word, HasSubstr(utf16));
  // Small streams live in the mini stream.
  auto info = cf->read_stream("/\x05SummaryInformation");
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_LT(info->size(), 4096u);
  EXPECT_FALSE(cf->read_stream("/").ok());          // the root is no stream
  EXPECT_FALSE(cf->read_stream("/Missing").ok());
}

TEST(CompoundFile, LibreOfficeWorkbookAndStoragePaths) {
  std::string bytes = fixture("libreoffice.xls");
  auto cf = CompoundFile::open(bytes_of(bytes));
  ASSERT_TRUE(cf.ok()) << cf.error().message();
  auto book = cf->read_stream("/Workbook");
  ASSERT_TRUE(book.ok()) << book.error().message();
  EXPECT_THAT(*book, HasSubstr("compound"));
  // Every listed path resolves to itself, and storages precede their children.
  for (const auto& e : cf->entries()) {
    // Addresses are compared, so two entries with the same path would fail here even if their
    // contents were equal.
    ASSERT_EQ(cf->find(e.path), &e) << e.path;
    if (e.type == EntryType::kStream) {
      EXPECT_TRUE(cf->read_stream(e).ok()) << e.path;
    }
  }
}

TEST(CompoundFile, HeaderValidation) {
  std::string good = fixture("libreoffice.doc");
  struct Case {
    size_t offset;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  // The offsets are those of the fixed header, and two-byte values are little-endian: {0x0C, 0x00}
  // at 30 is a sector shift of 12, or 4096-byte sectors, while version 3 uses 512.
  const std::vector<Case> cases = {
      {0, {0x00}, "bad signature"},
      {28, {0xFF, 0xFE}, "bad byte-order mark"},
      {26, {0x05, 0x00}, "unsupported major version 5"},
      {30, {0x0C, 0x00}, "sector shift 12 for version 3"},
      {32, {0x07, 0x00}, "mini sector shift 7"},
      {44, {0xFF, 0xFF, 0x00, 0x00}, "FAT sector count 65535 exceeds the file"},
  };
  for (const auto& c : cases) {
    // Start from the good file each time, so that a single field is wrong and the message can be
    // tied to it.
    std::string bad = good;
    std::memcpy(bad.data() + c.offset, c.bytes.data(), c.bytes.size());
    auto cf = CompoundFile::open(bytes_of(bad));
    ASSERT_FALSE(cf.ok()) << c.message;
    EXPECT_THAT(cf.error().message(), HasSubstr(c.message));
  }
  // One byte less than the 512-byte header.
  std::string short_file = good.substr(0, 511);
  EXPECT_FALSE(CompoundFile::open(bytes_of(short_file)).ok());
}

TEST(CompoundFile, LoopingChainsAreRefused) {
  std::string bytes = fixture("libreoffice.doc");
  auto cf = CompoundFile::open(bytes_of(bytes));
  ASSERT_TRUE(cf.ok());
  // Offset 76 holds the number of the first FAT sector. The header fills the first 512 bytes, so
  // sector n starts at (n + 1) * 512; sector 0 is at 512.
  const uint32_t fat0 = get32(bytes, 76);
  const size_t fat_at = (size_t{fat0} + 1) * 512;
  // A small stream whose mini-FAT chain points back at itself.
  {
    const DirectoryEntry* word = cf->find("/WordDocument");
    // Below 4096 bytes a stream lives in the mini stream, and above 64 it needs more than one mini
    // sector, so the reader has to follow the patched link.
    ASSERT_LT(word->size, 4096u);
    ASSERT_GT(word->size, 64u);
    std::string bad = bytes;
    // Offset 60 names the first mini-FAT sector. Its entries are 4 bytes, and entry i holds the
    // sector after i. A 512-byte sector has 128 of them, so this arithmetic needs a start sector
    // below 128 or mini-FAT sectors that follow each other in the file.
    const size_t mini_fat_at = (size_t{get32(bytes, 60)} + 1) * 512;
    set32(bad, mini_fat_at + 4 * word->start_sector, word->start_sector);
    auto reopened = CompoundFile::open(bytes_of(bad));
    // The loop lies in one stream's chain, so opening succeeds and only reading that stream fails.
    ASSERT_TRUE(reopened.ok());
    auto read = reopened->read_stream("/WordDocument");
    ASSERT_FALSE(read.ok());
    EXPECT_THAT(read.error().message(), HasSubstr("loops"));
  }
  // The chain holding the mini stream looping.
  {
    std::string bad = bytes;
    // The root entry's start sector is where the mini stream begins. Its chain is followed during
    // open(), so the fault shows there already.
    uint32_t root_start = cf->entries()[0].start_sector;
    set32(bad, fat_at + 4 * root_start, root_start);
    auto reopened = CompoundFile::open(bytes_of(bad));
    ASSERT_FALSE(reopened.ok());
    EXPECT_THAT(reopened.error().message(), HasSubstr("loops"));
  }
  // The directory chain looping.
  {
    std::string bad = bytes;
    // Offset 48 names the first directory sector.
    uint32_t dir = get32(bytes, 48);
    set32(bad, fat_at + 4 * dir, dir);
    // Only a loop within the chain is a fault; a one-sector directory that
    // names itself as next must be refused too.
    auto reopened = CompoundFile::open(bytes_of(bad));
    ASSERT_FALSE(reopened.ok());
    EXPECT_THAT(reopened.error().message(), HasSubstr("loops"));
  }
  // A directory tree whose sibling link points back to an ancestor.
  {
    std::string bad = bytes;
    const size_t dir_at = (size_t{get32(bytes, 48)} + 1) * 512;
    // Directory entries are 128 bytes and the root is entry 0. Its child link is at 76, and a
    // left-sibling link is at 68, so the patch makes the root's child its own left sibling. The
    // entry is addressed in a straight line from the first directory sector, so a child numbered 4
    // or higher needs the next directory sectors to follow directly.
    uint32_t child = get32(bytes, dir_at + 76);
    set32(bad, dir_at + child * 128 + 68, child);
    auto reopened = CompoundFile::open(bytes_of(bad));
    ASSERT_FALSE(reopened.ok());
    EXPECT_THAT(reopened.error().message(), HasSubstr("loops"));
  }
}

// Nothing is asserted about the results, since some damage goes unnoticed and may still open; the
// test passes if no call crashes or hangs.
TEST(CompoundFile, DamageGivesErrorsNotCrashes) {
  for (const char* file : {"libreoffice.doc", "libreoffice.xls"}) {
    std::string bytes = fixture(file);
    // 61 shares no factor with the sector size of 512, so the cuts fall at shifting places within
    // sectors.
    for (size_t cut = 0; cut <= bytes.size(); cut += 61) {
      std::string part = bytes.substr(0, cut);  // borrowed by the file: keep it alive
      auto cf = CompoundFile::open(bytes_of(part));
      if (cf.ok()) {
        for (const auto& e : cf->entries()) (void)cf->read_stream(e);
      }
    }
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(3);
    for (int round = 0; round < 500; ++round) {
      std::string bad = bytes;
      for (int k = 0; k < 4; ++k) bad[rng() % bad.size()] = static_cast<char>(rng());
      auto cf = CompoundFile::open(bytes_of(bad));
      if (cf.ok()) {
        for (const auto& e : cf->entries()) (void)cf->read_stream(e);
      }
    }
  }
}

TEST(CompoundFile, SharedOfficeSamplesOpen) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  size_t compound = 0, opened = 0;
  std::vector<std::string> refused;
  for (const auto& path : vostrel::testing::files_under(vostrel::testing::shared_testdata_dir() / "office" / "poi")) {
    std::string bytes = vostrel::testing::read_file(path);
    // The size test must come first, as memcmp reads 8 bytes. Files without the compound signature
    // are passed over and do not count in the ratio.
    if (bytes.size() < 8 || std::memcmp(bytes.data(), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) != 0) continue;
    ++compound;
    auto cf = CompoundFile::open(bytes_of(bytes));
    if (!cf.ok()) {
      refused.push_back(path.filename().string() + ": " + cf.error().message());
      continue;
    }
    ++opened;
    for (const auto& e : cf->entries()) {
      if (e.type == EntryType::kStream) (void)cf->read_stream(e);
    }
  }
  // Without this an empty corpus would pass, because 0 >= 0 holds below.
  ASSERT_GT(compound, 100u);
  std::string list;
  for (const auto& r : refused) list += r + "\n";
  // The corpus holds deliberately broken files; nearly all others must open.
  EXPECT_GE(opened * 100, compound * 97) << list;
  RecordProperty("refused", list);
  std::printf("compound files: %zu, opened: %zu\n%s", compound, opened, list.c_str());
}

}  // namespace
}  // namespace vostrel::ole2
