/*
 * Tests the search for a ZIP end record and the estimate of what opening the archive will cost. A
 * record needs 22 bytes, so a signature too close to the end cannot be one and the search goes on
 * over the whole input. The tests place real and false signatures around those edges, and the last
 * one covers the byte source that limits directory reads.
 */
#include "engine/zip_directory.h"

#include <gtest/gtest.h>

#include "container/zip_builder.h"

namespace vostrel::engine {
namespace {

// Separates a failed read, which fails the test, from a successful read that found no archive.
std::optional<ZipDirectoryEstimate> find(const std::string& bytes) {
  auto r = read_zip_directory(bytes);
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : std::nullopt;
}

TEST(ZipDirectory, NothingInShortOrPlainInput) {
  EXPECT_FALSE(find(""));
  // One byte less than an end record needs.
  EXPECT_FALSE(find(std::string(21, 'x')));
  EXPECT_FALSE(find(std::string(100000, 'x')));
}

TEST(ZipDirectory, PlainArchive) {
  const std::string zip = testing::build_zip({{.name = "a", .data = "x"}, {.name = "b", .data = "y"}});
  auto est = find(zip);
  ASSERT_TRUE(est);
  EXPECT_TRUE(est->consistent);
  EXPECT_EQ(est->total_entries, 2u);
  // The archive has no comment, so its end record is exactly the last 22 bytes.
  EXPECT_EQ(est->eocd_offset, zip.size() - 22);
  EXPECT_EQ(est->directory_read_limit, 4 * zip.size() + 8192);
  EXPECT_GT(est->open_cost_bytes, 0u);
}

TEST(ZipDirectory, SignatureInTheLastBytesSendsToTheWholeScan) {
  std::string zip = testing::build_zip({{.name = "a", .data = "x"}});
  const uint64_t real = zip.size() - 22;
  zip += "PK\x05\x06tail";  // a signature without 22 bytes after it
  auto est = find(zip);
  ASSERT_TRUE(est);
  EXPECT_EQ(est->eocd_offset, real);
}

TEST(ZipDirectory, WholeScanFindsTheLastRecordAcrossItsWindows) {
  // Records straddling the scan's 64 KiB windows, far from the end, with a
  // signature in the last bytes that has no room for a record.
  const std::string zip = testing::build_zip({{.name = "a", .data = "x"}});
  const uint64_t record_in_zip = zip.size() - 22;
  for (uint64_t boundary : {uint64_t{65536}, uint64_t{3 * 65536}}) {
    for (uint64_t before : {uint64_t{0}, uint64_t{1}, uint64_t{2}, uint64_t{3}}) {
      // The signature starts 0 to 3 bytes before a window edge, so its four bytes get split at
      // each possible place. The filler is sized to put the record exactly at this offset.
      const uint64_t at = boundary - before;
      std::string bytes(at - record_in_zip, 'm');
      bytes += zip;
      // An archive comment holds at most 65,535 bytes, so a record 70,000 bytes back is out of
      // reach of a search limited to the tail.
      bytes += std::string(70000, 'z');
      bytes += "PK\x05\x06";
      auto est = find(bytes);
      ASSERT_TRUE(est) << boundary << " " << before;
      EXPECT_EQ(est->eocd_offset, at) << boundary << " " << before;
    }
  }
  // Of two records in the scanned range the later one wins.
  std::string two = zip + std::string(100, 'm') + zip + std::string(70000, 'z') + "PK\x05\x06";
  auto est = find(two);
  ASSERT_TRUE(est);
  // The second copy starts at one archive length plus 100, and its record begins 22 bytes before
  // its end.
  EXPECT_EQ(est->eocd_offset, 2 * zip.size() + 100 - 22);
}

TEST(ZipDirectory, TwoArchivesTakeTheLaterRecordAndTheLargerRating) {
  const std::string first = testing::build_zip({{.name = "a", .data = std::string(5000, 'x')}});
  const std::string second = testing::build_zip({{.name = "b", .data = "y"}});
  const std::string both = first + second;
  auto est = find(both);
  ASSERT_TRUE(est);
  EXPECT_EQ(est->eocd_offset, both.size() - 22);
  auto alone = find(second);
  EXPECT_GE(est->open_cost_bytes, alone->open_cost_bytes);
}

TEST(ZipDirectory, Zip64Records) {
  const std::string zip = testing::build_zip({{.name = "a", .data = "x", .zip64 = true}}, {.zip64_end = true});
  auto est = find(zip);
  ASSERT_TRUE(est);
  EXPECT_TRUE(est->consistent);
  EXPECT_EQ(est->total_entries, 1u);
}

TEST(ZipDirectory, BoundedSourceRefusesPastItsLimit) {
  const std::string bytes(100, 'z');
  DirectoryBoundedSource src({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, 10);
  uint8_t buf[8];
  EXPECT_EQ(*src.read_at(0, buf), 8u);
  // A read that crosses the limit is cut short, here to bytes 8 and 9. Only a read starting at the
  // limit fails and marks the source exhausted, until lift removes the bound.
  EXPECT_EQ(*src.read_at(8, buf), 2u);
  auto past = src.read_at(10, buf);
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().message(), kDirectoryBoundText);
  EXPECT_TRUE(src.exhausted());
  src.lift();
  EXPECT_EQ(*src.read_at(10, buf), 8u);
}

}  // namespace
}  // namespace vostrel::engine
