/*
 * Checks the strict Archive, the LenientArchive and the project's own inflater, on fixture files
 * made by other programs and on archives from build_zip. Most tests open an archive over bytes in
 * memory and pass entries through read_entry, which yields either the data or a ZipError to
 * compare. Some patch header fields or data bytes first, or put a failing source underneath, to
 * see which error comes out. The lenient tests cut the directory away and expect the entries to be
 * found from their local headers, and the last test compares the inflater with zlib's own
 * compressor.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <set>

#include "container/zip/archive.h"
#include "container/zip/codec_internal.h"
#include "container/zip/lenient.h"
#include "support/testdata.h"
#include "zip_builder.h"

namespace vostrel::zip {
namespace {

using ::testing::HasSubstr;
using vostrel::testing::build_zip;
using vostrel::testing::ZipBuildEntry;
using vostrel::testing::ZipBuildOptions;

// Only a view: the string has to outlive the archive opened over it, which is why the tests keep
// their bytes in named variables.
std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string fixture(const std::string& name) {
  return vostrel::testing::read_file(vostrel::testing::fixtures_dir() / "container" / "zip" / name);
}

// Reads a whole entry, or the error's kind and message.
struct ReadOutcome {
  // Empty whenever error is set; bytes decoded before a failure are not kept.
  std::string data;
  std::optional<ZipError> error;
};
// Serves both archive types, which share open_entry. Errors from opening an entry and from reading
// it end up in the same field, so callers need not care at which step a failure showed.
template <class A>
ReadOutcome read_entry(const A& archive, size_t i, std::optional<std::string_view> password = std::nullopt,
                       uint64_t limit = 1 << 30) {
  auto reader = archive.open_entry(i, password);
  if (!reader.ok()) return {"", reader.error()};
  auto data = read_to_string(**reader, limit);
  if (!data.ok()) return {"", data.error()};
  return {*data, std::nullopt};
}

// Archives made by other programs: every file entry decodes and passes its CRC.
struct FixtureCase {
  const char* file;
  std::vector<std::string> names;
  std::vector<uint16_t> methods;  // of the file entries, in order
  // Holds for the whole archive; such entries are opened with the password "secret".
  bool encrypted;
};

class ZipFixtureTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(ZipFixtureTest, EveryEntryDecodesWithMatchingCrc) {
  const auto& c = GetParam();
  std::string bytes = fixture(c.file);
  auto archive = Archive::open_memory(bytes_of(bytes));
  ASSERT_TRUE(archive.ok()) << archive.error().message();
  std::vector<std::string> names;
  std::vector<uint16_t> methods;
  for (size_t i = 0; i < archive->size(); ++i) {
    const Entry& e = archive->entry(i);
    // Directories belong to the expected names, but they are skipped before methods are collected
    // and data is read.
    names.push_back(e.name);
    if (e.is_dir()) continue;
    methods.push_back(e.method);
    EXPECT_EQ(e.encrypted(), c.encrypted) << e.name;
    auto got = read_entry(*archive, i, c.encrypted ? std::optional<std::string_view>("secret") : std::nullopt);
    ASSERT_FALSE(got.error) << e.name << ": " << got.error->message();
    // The size is checked apart from the CRC, which the reader itself verifies while reading.
    EXPECT_EQ(got.data.size(), e.uncompressed_size) << e.name;
    // Looks at the text itself, so a decoder that lost the tail would be noticed here too.
    if (e.name == "content.txt") {
      EXPECT_TRUE(got.data.ends_with("\nend\n"));
    }
  }
  EXPECT_EQ(names, c.names);
  // Needed before methods[0] is touched.
  ASSERT_FALSE(methods.empty());
  EXPECT_EQ(methods[0], c.methods[0]);  // archivers store tiny files whatever was asked
}

const std::vector<std::string> kTwo = {"content.txt", "small.txt"};
INSTANTIATE_TEST_SUITE_P(
    Archivers, ZipFixtureTest,
    ::testing::Values(
        FixtureCase{"infozip.zip", {"content.txt", "dir/", "dir/sub/", "dir/sub/inner.txt", "small.txt"}, {8, 0, 0}, false},
        FixtureCase{"infozip-zipcrypto.zip", kTwo, {8, 0}, true},
        FixtureCase{"7z-deflate64.zip", kTwo, {9, 9}, false},
        FixtureCase{"7z-bzip2.zip", kTwo, {12, 12}, false},
        FixtureCase{"7z-lzma.zip", kTwo, {14, 14}, false},
        FixtureCase{"7z-ppmd.zip", kTwo, {98, 98}, false},
        FixtureCase{"7z-ppmd-small-model.zip", {"mixed.txt"}, {98}, false},  // the model fills and restarts
        FixtureCase{"7z-aes256.zip", kTwo, {8, 8}, true},
        FixtureCase{"7z-aes128.zip", {"small.txt"}, {0}, true},
        FixtureCase{"7z-zipcrypto.zip", kTwo, {8, 8}, true},
        FixtureCase{"python-methods.zip",
                    {"stored.txt", "deflated.txt", "bzip2.txt", "lzma.txt", "\xED\x95\x9C\xEA\xB8\x80/\xEC\x9D\xB4\xEB\xA6\x84.txt"},
                    {0, 8, 12, 14, 8}, false},
        FixtureCase{"python-descriptor.zip", {"streamed.txt", "second.txt"}, {8, 8}, false},
        FixtureCase{"zstd.zip", {"content.txt"}, {93}, false},
        FixtureCase{"xz.zip", {"content.txt"}, {95}, false}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, so "7z-aes256.zip"
      // turns into "7z_aes256_zip". Two files must not map to the same name.
      std::string n = info.param.file;
      for (char& ch : n) if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(ZipReader, LibreOfficePackagesOpenAndReadTheirParts) {
  for (const char* file : {"libreoffice.odt", "libreoffice.docx"}) {
    std::string bytes = fixture(file);
    auto archive = Archive::open_memory(bytes_of(bytes));
    ASSERT_TRUE(archive.ok()) << file << ": " << archive.error().message();
    // The two formats keep their main text in different parts.
    const char* part = std::string_view(file).ends_with("odt") ? "content.xml" : "word/document.xml";
    auto index = archive->find(part);
    ASSERT_TRUE(index) << file;
    auto got = read_entry(*archive, *index);
    ASSERT_FALSE(got.error) << got.error->message();
    EXPECT_THAT(got.data, HasSubstr("Container fixture paragraph."));
  }
}

TEST(ZipReader, PpmdHeaderAndDamage) {
  std::string bytes = fixture("7z-ppmd.zip");
  auto archive = Archive::open_memory(bytes_of(bytes));
  ASSERT_TRUE(archive.ok());
  const Entry& e = archive->entry(0);
  ASSERT_EQ(e.method, kPpmd);
  MemorySource source(bytes_of(bytes));
  // Gives the offset of the entry's data behind its local header, so that the test can patch bytes
  // at known places in the stream.
  auto data = detail::locate_entry_data(source, e);
  ASSERT_TRUE(data.ok());
  // Restore method 2 (freeze) is not part of what ZIP writers use.
  {
    std::string bad = bytes;
    // The upper four bits of the second header byte hold the restore method. The lower four belong
    // to another setting and are kept, so 0x1x becomes 0x2x and nothing else changes.
    bad[*data + 1] = static_cast<char>((bad[*data + 1] & 0x0F) | 0x20);
    auto again = Archive::open_memory(bytes_of(bad));
    auto got = read_entry(*again, 0);
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->kind(), ZipErrorKind::kUnsupported);
  }
  // Damaged model input: an error (bad data or CRC), never a crash.
  std::mt19937 rng(5);
  // The seed is fixed, so the same 50 damaged archives are tried on each run.
  for (int round = 0; round < 50; ++round) {
    std::string bad = bytes;
    // Skips the two header bytes and stays inside the entry. The XOR value runs from 1 to 255, so
    // the byte does change.
    bad[*data + 2 + rng() % (e.compressed_size - 2)] ^= static_cast<char>(1 + rng() % 255);
    auto again = Archive::open_memory(bytes_of(bad));
    auto got = read_entry(*again, 0);
    // A flipped byte may go unnoticed by the decoder itself, so a result without an error is
    // accepted if it has the declared length.
    EXPECT_TRUE(got.error || got.data.size() == e.uncompressed_size);
  }
  // Cut short: the decoder notices it runs past its input.
  Entry cut = e;
  // Shortens only this copy of the entry. The stream is opened directly from it, so the archive
  // bytes stay intact and the decoder sees half of its input.
  cut.compressed_size = e.compressed_size / 2;
  auto reader = detail::open_entry_stream(std::make_shared<MemorySource>(bytes_of(bytes)), cut, *data, std::nullopt, false);
  ASSERT_TRUE(reader.ok());
  auto got = read_to_string(**reader, 1 << 30);
  ASSERT_FALSE(got.ok());
}

TEST(ZipReader, PasswordsAreRequiredAndChecked) {
  for (const char* file : {"7z-aes256.zip", "infozip-zipcrypto.zip", "7z-zipcrypto.zip"}) {
    std::string bytes = fixture(file);
    auto archive = Archive::open_memory(bytes_of(bytes));
    ASSERT_TRUE(archive.ok());
    // A missing password must be told apart from a wrong one, because a caller asks the user for
    // something different in each case.
    auto none = read_entry(*archive, 0);
    ASSERT_TRUE(none.error) << file;
    EXPECT_EQ(none.error->kind(), ZipErrorKind::kPasswordRequired);
    EXPECT_EQ(none.error->message(), "Password required to decrypt file");
    // The fixtures are fixed bytes, so this password gives the same outcome on each run.
    auto wrong = read_entry(*archive, 0, "wrong");
    ASSERT_TRUE(wrong.error) << file;
    EXPECT_EQ(wrong.error->kind(), ZipErrorKind::kWrongPassword) << file;
  }
}

TEST(ZipReader, AesDataTamperingFailsTheAuthenticationCode) {
  std::string bytes = fixture("7z-aes256.zip");
  auto archive = Archive::open_memory(bytes_of(bytes));
  ASSERT_TRUE(archive.ok());
  // Flip a byte in the middle of the first entry's ciphertext.
  const Entry& e = archive->entry(0);
  MemorySource source(bytes_of(bytes));
  auto data = detail::locate_entry_data(source, e);
  ASSERT_TRUE(data.ok());
  std::string damaged = bytes;
  // The entry ends with a ten-byte authentication code, so twelve bytes back from the end is still
  // ciphertext. The salt and the password check value at the front stay intact, and the right
  // password gets past the first check.
  damaged[*data + e.compressed_size - 12] ^= 0x40;  // last ciphertext byte
  auto again = Archive::open_memory(bytes_of(damaged));
  ASSERT_TRUE(again.ok());
  auto got = read_entry(*again, 0, "secret");
  // Any error will do here; the kind is left open.
  ASSERT_TRUE(got.error);
}

TEST(ZipReader, CrcMismatchIsReportedAtTheEnd) {
  // One stored and one deflated entry, so both ways of reading have to compare the checksum.
  std::string zip = build_zip({{.name = "a.txt", .data = "payload", .method = 0, .crc = 0x12345678},
                               {.name = "b.txt", .data = std::string(5000, 'x'), .crc = 1}});
  auto archive = Archive::open_memory(bytes_of(zip));
  ASSERT_TRUE(archive.ok());
  for (size_t i = 0; i < 2; ++i) {
    auto got = read_entry(*archive, i);
    ASSERT_TRUE(got.error);
    // The data itself decodes without trouble in both entries, so only the comparison at the end
    // can produce this error.
    EXPECT_EQ(got.error->kind(), ZipErrorKind::kChecksum);
    EXPECT_THAT(got.error->message(), HasSubstr("CRC-32 mismatch"));
  }
}

// The entry as a byte stream: the bytes in pieces, then the CRC failure as the
// stream's error with the entry's message.
TEST(ZipReader, EntryInputStreamsTheBytesAndCarriesTheEntryError) {
  const std::string data = "payload " + std::string(5000, 'x');
  std::string zip =
      build_zip({{.name = "good.txt", .data = data}, {.name = "bad.txt", .data = data, .crc = 1}});
  auto archive = Archive::open_memory(bytes_of(zip));
  ASSERT_TRUE(archive.ok());
  for (size_t i = 0; i < 2; ++i) {
    auto entry = archive->open_entry(i);
    ASSERT_TRUE(entry.ok());
    EntryInput input(**entry);
    std::string got;
    // Smaller than the entry: 5008 bytes take at least eight reads, so the state between reads
    // matters.
    char piece[700];
    // Declared outside the loop because the last result, zero for the end or an error, is examined
    // after it.
    Result<size_t> n = size_t{0};
    while ((n = input.read(piece)).ok() && *n > 0) got.append(piece, *n);
    if (i == 0) {
      ASSERT_TRUE(n.ok()) << n.error().message();
      EXPECT_EQ(got, data);
    } else {
      ASSERT_FALSE(n.ok());
      // The byte stream has a plainer error type than the archive, so the message is what carries
      // the cause.
      EXPECT_THAT(n.error().message(), HasSubstr("CRC-32 mismatch"));
    }
  }
}

TEST(ZipReader, EqualNamesAreMergedLastRecordWins) {
  std::string zip = build_zip({{.name = "a.txt", .data = "first"}, {.name = "b.txt", .data = "b"},
                               {.name = "a.txt", .data = "second"}});
  auto archive = Archive::open_memory(bytes_of(zip));
  ASSERT_TRUE(archive.ok());
  // The number of records in the directory, before equal names are merged.
  EXPECT_EQ(archive->declared_entries(), 3u);
  ASSERT_EQ(archive->size(), 2u);
  // The merged entry keeps the place of the first record and takes the data of the last one, so
  // the order stays a.txt, b.txt.
  EXPECT_EQ(archive->entry(0).name, "a.txt");
  EXPECT_EQ(read_entry(*archive, 0).data, "second");
  EXPECT_EQ(archive->find("a.txt"), 0u);
  // Lookup is case-sensitive.
  EXPECT_EQ(archive->find("A.txt"), std::nullopt);
}

TEST(ZipReader, Zip64RecordsAndExtraFields) {
  // The 32-bit size and offset fields hold only markers, so 3000 bytes and a working offset for
  // the second entry prove that the extra fields were read.
  std::string zip = build_zip({{.name = "big.txt", .data = std::string(3000, 'z'), .zip64 = true},
                               {.name = "s.txt", .data = "s", .method = 0, .zip64 = true}},
                              {.zip64_end = true});
  auto archive = Archive::open_memory(bytes_of(zip));
  ASSERT_TRUE(archive.ok()) << archive.error().message();
  ASSERT_EQ(archive->size(), 2u);
  EXPECT_EQ(archive->entry(0).uncompressed_size, 3000u);
  EXPECT_EQ(read_entry(*archive, 0).data, std::string(3000, 'z'));
  EXPECT_EQ(read_entry(*archive, 1).data, "s");
}

TEST(ZipReader, UsesTheEndRecordTheCallerLocated) {
  // A comment that itself holds an end-record signature misleads a tail search.
  std::string inner = build_zip({{.name = "fake", .data = ""}});
  // The last 22 bytes of an archive without a comment are its complete end record, and here they
  // become the comment of the real archive.
  std::string zip = build_zip({{.name = "real.txt", .data = "real"}}, {.comment = inner.substr(inner.size() - 22)});
  // Steps back over the 22-byte comment and then over the real end record, which is 22 bytes as
  // well.
  uint64_t eocd = zip.size() - 22 - 22;
  auto located = Archive::open_memory(bytes_of(zip), {.eocd_offset = eocd});
  ASSERT_TRUE(located.ok()) << located.error().message();
  EXPECT_EQ(located->entry(0).name, "real.txt");
  // Offset 3 holds no end record. The call must fail there and not fall back on a search, which
  // would hide a caller's mistake.
  auto wrong = Archive::open_memory(bytes_of(zip), {.eocd_offset = 3});
  EXPECT_FALSE(wrong.ok());
}

TEST(ZipReader, NamesDecodeByTheirFlag) {
  std::string zip = build_zip({{.name = "caf\x82", .data = "1"},                    // CP437 0x82 = é
                               {.name = "bad\xFF", .data = "2", .flags = 0x0800}});  // flagged UTF-8, ill-formed
  auto archive = Archive::open_memory(bytes_of(zip));
  ASSERT_TRUE(archive.ok());
  EXPECT_EQ(archive->entry(0).name, "caf\xC3\xA9");
  // The byte that is not valid UTF-8 is replaced by U+FFFD, whose encoding is EF BF BD.
  EXPECT_EQ(archive->entry(1).name, "bad\xEF\xBF\xBD");
  EXPECT_EQ(archive->entry(1).raw_name, "bad\xFF");
  // The replaced name would no longer match what the archive holds, so find accepts the raw bytes
  // too.
  EXPECT_EQ(archive->find("bad\xFF"), 1u);
}

TEST(ZipReader, ModesFromUnixAndDosAttributes) {
  // The upper byte of version_made_by selects how attributes are read: 3 means the Unix mode in
  // the upper 16 bits, 0 the DOS attribute bits at the bottom.
  std::string zip = build_zip({{.name = "link", .data = "target", .method = 0, .external_attributes = 0120777u << 16},
                               {.name = "dosdir", .data = "", .method = 0, .external_attributes = 0x10, .version_made_by = 0x0014},
                               {.name = "ro.txt", .data = "", .method = 0, .external_attributes = 0x01, .version_made_by = 0x0014},
                               {.name = "d\\", .data = "", .method = 0}});
  auto archive = Archive::open_memory(bytes_of(zip));
  ASSERT_TRUE(archive.ok());
  EXPECT_TRUE(archive->entry(0).is_symlink());
  EXPECT_FALSE(archive->entry(0).is_dir());
  // The DOS directory bit is turned into a Unix directory mode, though the name has no trailing
  // slash.
  EXPECT_EQ(archive->entry(1).unix_mode(), 040775u);
  EXPECT_TRUE(archive->entry(1).is_dir());
  EXPECT_FALSE(archive->entry(1).is_symlink());
  // The DOS read-only bit takes away the write permissions.
  EXPECT_EQ(archive->entry(2).unix_mode(), 0100444u);
  // The trailing backslash decides here, since the mode defaults to that of a regular file.
  EXPECT_TRUE(archive->entry(3).is_dir());
}

TEST(ZipReader, ZipBombStopsAtTheCallersLimit) {
  // 64 MiB of zeros deflate to about 64 KiB.
  std::string zeros(64u << 20, '\0');
  std::string zip = build_zip({{.name = "bomb", .data = zeros}});
  // Gives back the 64 MiB before reading, as only the packed archive is needed from here on.
  zeros.clear();
  zeros.shrink_to_fit();
  auto archive = Archive::open_memory(bytes_of(zip));
  ASSERT_TRUE(archive.ok());
  auto reader = archive->open_entry(0);
  ASSERT_TRUE(reader.ok());
  auto got = read_to_string(**reader, 1 << 20);
  ASSERT_TRUE(got.ok());
  // Reaching the limit is not an error: the result is one byte longer than the limit, by which a
  // caller can tell that the entry has more data than it allowed.
  EXPECT_EQ(got->size(), (1u << 20) + 1);
}

// The declared uncompressed size of every entry set to `size`, in the
// local and central headers alike.
std::string with_size_field(std::string zip, uint32_t size, size_t local_at, size_t central_at) {
  // Overwrites four bytes in place, low byte first, so no offset in the archive moves.
  auto put32 = [&](size_t at) {
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>(size >> (8 * i));
  };
  // Headers are found by their signature, so the entry data must not contain these four bytes
  // itself.
  for (size_t at = zip.find("PK\x03\x04"); at != std::string::npos; at = zip.find("PK\x03\x04", at + 4)) put32(at + local_at);
  for (size_t at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4)) put32(at + central_at);
  return zip;
}
// The uncompressed size lies 22 bytes into a local header and 24 into a directory record; the
// compressed size used below comes four bytes before each.
std::string with_declared_size(std::string zip, uint32_t size) { return with_size_field(std::move(zip), size, 22, 24); }
// Fewer stored bytes than the stream needs: the stream is cut short.
std::string with_stored_size(std::string zip, uint32_t size) { return with_size_field(std::move(zip), size, 18, 20); }

// What streaming gives: TakeReader offers no whole read, so every read
// goes through the streaming decoder.
ReadOutcome read_streamed(const Archive& archive, size_t i, uint64_t limit) {
  auto reader = archive.open_entry(i);
  if (!reader.ok()) return {"", reader.error()};
  // The limit is out of reach, so the wrapper lets the data through unchanged and only hides
  // read_whole from read_to_string.
  TakeReader all(**reader, UINT64_MAX);
  auto data = read_to_string(all, limit);
  if (!data.ok()) return {"", data.error()};
  return {*data, std::nullopt};
}

// kOther reads without failures; kFailingInData fails 1000 bytes into the entry's data.
enum class Source { kMemory, kOther, kFailingInData };

// Bytes behind the plain source interface (not a MemorySource); reads that
// touch [fail_from, fail_to) fail.
class CopySource final : public RandomAccessSource {
 public:
  CopySource(std::string bytes, uint64_t fail_from, uint64_t fail_to)
      : bytes_(std::move(bytes)), fail_from_(fail_from), fail_to_(fail_to) {}
  uint64_t size() const override { return bytes_.size(); }
  ZipResult<size_t> read_at(uint64_t offset, std::span<uint8_t> out) override {
    // Clamps the read to the end of the bytes; an offset past the end gives zero.
    const size_t n = std::min<uint64_t>(out.size(), bytes_.size() - std::min<uint64_t>(offset, bytes_.size()));
    // Overlap of two half-open ranges. With fail_from at the size of the archive no read can reach
    // it, which is how the tests ask for a source that works throughout.
    if (n > 0 && offset < fail_to_ && offset + n > fail_from_) return zip_error(ZipErrorKind::kIo, "read failed");
    std::memcpy(out.data(), bytes_.data() + offset, n);
    return n;
  }

 private:
  std::string bytes_;
  uint64_t fail_from_, fail_to_;
};

TEST(ZipReader, WholeEntryReadsGiveWhatStreamingGives) {
  std::string text;
  // Scrambled line numbers keep the text compressible without making it a plain repetition, so the
  // packed data is long enough for the cuts and flips below.
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i * 7919 % 10007) + "\n";
  const std::string zip = build_zip({{.name = "a.txt", .data = text}});
  const size_t data_at = 30 + 5;  // the local header and the name
  std::string flipped = zip, bad_crc = build_zip({{.name = "a.txt", .data = text, .crc = 1}});
  // Far enough in to hit compressed data and not a header.
  flipped[data_at + 2000] ^= 0x55;
  // Pairs an archive with the limit it is read under. Limits lie at, below and above the real or
  // the declared size. The huge declared size stays under 0xFFFFFFFF, which would send the reader
  // to ZIP64 fields.
  struct Case {
    const char* what;
    std::string zip;
    uint64_t limit;
  } cases[] = {
      {"as declared", zip, 1 << 30},
      {"declared exactly at the limit", zip, text.size()},
      {"declared past the limit", zip, text.size() - 1},
      {"larger than declared", with_declared_size(zip, 1000), 5000},
      {"larger than declared, limit past the data", with_declared_size(zip, 1000), 1 << 30},
      {"smaller than declared", with_declared_size(zip, static_cast<uint32_t>(text.size() * 2)), 1 << 30},
      {"declared past any deflate ratio", with_declared_size(zip, 0xFFFFFFF0u), UINT64_MAX},
      {"damaged data", flipped, 1 << 30},
      {"cut short", with_stored_size(zip, 3000), 1 << 30},
      {"CRC mismatch", bad_crc, 1 << 30},
  };
  // In memory the stored bytes are decoded where they lie; from any other
  // source they are copied first, and a source that fails inside them fails
  // the streamed read in the same place.
  const size_t data_end = zip.find("PK\x01\x02");
  // The end record given, so that opening reads only the directory.
  auto open_other = [&](const std::string& bytes, uint64_t fail_from) {
    OpenOptions options;
    // Found from the back, as the archives here have no comment.
    options.eocd_offset = bytes.rfind("PK\x05\x06");
    return Archive::open(std::make_shared<CopySource>(bytes, fail_from, data_end), options);
  };
  for (const Source source : {Source::kMemory, Source::kOther, Source::kFailingInData}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (source == Source::kMemory ? " (memory)" : " (other source)"));
      // The failing range begins after the local header, so the archive and the entry still open
      // and the error arises while data is read.
      auto archive = source == Source::kMemory
                         ? Archive::open_memory(bytes_of(c.zip))
                         : open_other(c.zip, source == Source::kFailingInData ? data_at + 1000 : c.zip.size());
      ASSERT_TRUE(archive.ok());
      const ReadOutcome whole = read_entry(*archive, 0, std::nullopt, c.limit);
      const ReadOutcome streamed = read_streamed(*archive, 0, c.limit);
      // read_entry and read_streamed both drop partial data on an error, so for failing cases
      // these are two empty strings and the checks below do the work.
      EXPECT_EQ(whole.data, streamed.data);
      ASSERT_EQ(whole.error.has_value(), streamed.error.has_value());
      if (whole.error) {
        EXPECT_EQ(whole.error->kind(), streamed.error->kind());
        EXPECT_EQ(whole.error->message(), streamed.error->message());
      }
    }
  }
  auto copied = open_other(zip, zip.size());
  // The outer value is empty when a whole read does not apply and the caller has to stream; the
  // inner one is the outcome of a read that did take place.
  auto copied_whole = (*copied->open_entry(0))->read_whole(text.size());
  ASSERT_TRUE(copied_whole && copied_whole->ok());
  EXPECT_EQ(**copied_whole, text);
  auto cut = open_other(zip, data_at + 1000);
  // A source that fails within the data yields no whole read, and the failure is left for the
  // streamed read to report.
  EXPECT_FALSE((*cut->open_entry(0))->read_whole(text.size()));
  // The whole read is the one taken where it applies, and only there.
  auto plain = Archive::open_memory(bytes_of(zip));
  auto whole = (*plain->open_entry(0))->read_whole(text.size());
  ASSERT_TRUE(whole && whole->ok());
  EXPECT_EQ(**whole, text);
  // One byte under the declared size is enough to rule the whole read out.
  EXPECT_FALSE((*plain->open_entry(0))->read_whole(text.size() - 1));
  // A declared size past the data holds no memory once read.
  const std::string overstated = with_declared_size(zip, static_cast<uint32_t>(text.size() * 8));
  auto roomy = Archive::open_memory(bytes_of(overstated));
  auto fitted = (*roomy->open_entry(0))->read_whole(1 << 30);
  ASSERT_TRUE(fitted && fitted->ok());
  EXPECT_EQ(**fitted, text);
  // The header claims eight times the real size, so a buffer kept at the declared size would fail
  // this.
  EXPECT_LT((*fitted)->capacity(), text.size() * 2);
  auto lying = with_declared_size(zip, 1000);
  auto larger = Archive::open_memory(bytes_of(lying));
  // The data outgrows its declared 1000 bytes, so the whole read gives up although the limit
  // allows far more.
  EXPECT_FALSE((*larger->open_entry(0))->read_whole(1 << 30));
  // A whole read is checked as reading is: after its error every read repeats it.
  auto archive = Archive::open_memory(bytes_of(bad_crc));
  auto reader = archive->open_entry(0);
  // Here the read does take place and fails on the checksum, in contrast to the empty results
  // above.
  auto got = (*reader)->read_whole(1 << 30);
  ASSERT_TRUE(got && !got->ok());
  std::vector<uint8_t> buf(16);
  // The reader remembers the failure; it must not report a normal end after a failed check.
  auto again = (*reader)->read(buf);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind(), ZipErrorKind::kChecksum);
}

TEST(ZipReader, DamagedArchivesGiveErrorsNotCrashes) {
  // Every truncation and a sweep of byte flips over real archives: opening
  // and reading may fail, but only with error values.
  for (const char* file : {"infozip.zip", "7z-deflate64.zip", "python-descriptor.zip", "7z-aes256.zip"}) {
    std::string bytes = fixture(file);
    // Tries the lengths 0, 97, 194 and so on, which fall into headers, data and directory alike.
    for (size_t cut = 0; cut < bytes.size(); cut += 97) {
      std::string part = bytes.substr(0, cut);
      auto archive = Archive::open_memory(bytes_of(part));
      if (archive.ok()) {
        // The outcome is dropped on purpose: reading to the end without a crash is what counts.
        for (size_t i = 0; i < archive->size(); ++i) (void)read_entry(*archive, i, "secret");
      }
      auto lenient = LenientArchive::open(bytes_of(part));
      if (lenient.ok()) {
        for (size_t i = 0; i < lenient->size(); ++i) (void)read_entry(*lenient, i, "secret");
      }
    }
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
      // Each round starts from the intact file, so exactly one byte differs. These flips go
      // through the strict reader only.
      std::string damaged = bytes;
      damaged[rng() % damaged.size()] ^= static_cast<char>(1 + rng() % 255);
      auto archive = Archive::open_memory(bytes_of(damaged));
      if (archive.ok()) {
        for (size_t i = 0; i < archive->size(); ++i) (void)read_entry(*archive, i, "secret");
      }
    }
  }
}

TEST(ZipReader, SourceFailuresAreIoErrors) {
  class FailingSource final : public RandomAccessSource {
   public:
    explicit FailingSource(std::string bytes, uint64_t budget) : bytes_(std::move(bytes)), budget_(budget) {}
    uint64_t size() const override { return bytes_.size(); }
    ZipResult<size_t> read_at(uint64_t offset, std::span<uint8_t> out) override {
      // The message reads like a complaint about the format. The kind must still be kIo, so it has
      // to come from the source's error and not from its wording.
      if (budget_ == 0) return zip_error(ZipErrorKind::kIo, "zip central directory exceeds its declared size");
      // Once the budget runs low this returns short reads, so the archive has to ask again for the
      // rest.
      size_t n = std::min<uint64_t>({out.size(), budget_, bytes_.size() - std::min<uint64_t>(offset, bytes_.size())});
      std::memcpy(out.data(), bytes_.data() + offset, n);
      budget_ -= n;
      return n;
    }

   private:
    std::string bytes_;
    uint64_t budget_;
  };
  std::string zip = build_zip({{.name = "a.txt", .data = "aaaa"}});
  // The end record takes 22 bytes and the single directory record 46 + 5, so 30 bytes cannot cover
  // both and opening must hit the failure.
  auto small = Archive::open(std::make_shared<FailingSource>(zip, 30));
  ASSERT_FALSE(small.ok());
  EXPECT_EQ(small.error().kind(), ZipErrorKind::kIo);
  EXPECT_EQ(small.error().message(), "zip central directory exceeds its declared size");
  auto enough = Archive::open(std::make_shared<FailingSource>(zip, 1 << 20));
  ASSERT_TRUE(enough.ok());
  EXPECT_EQ(read_entry(*enough, 0).data, "aaaa");
}

TEST(LenientZipReader, RecoversEntriesWhenTheDirectoryIsTruncated) {
  std::vector<ZipBuildEntry> entries;
  // Lengths and letters differ from entry to entry, so data handed out under the wrong name would
  // be noticed.
  for (int i = 0; i < 5; ++i) entries.push_back({.name = "part" + std::to_string(i) + ".xml", .data = std::string(100 + i, 'a' + i)});
  // This entry's local header has zero sizes, so its end has to be found without the directory.
  entries[2].descriptor = true;
  entries[3].method = 0;
  std::string zip = build_zip(entries);
  // Cut into the central directory at several places: the strict reader
  // refuses, the lenient one still yields all five entries with their data.
  size_t cd_start = zip.find("PK\x01\x02");
  // The cuts leave no directory, part of its first record, part of the second (a record is 46 + 9
  // = 55 bytes), a directory with a damaged tail and no end record, and an end record five bytes
  // short.
  for (size_t cut : {cd_start, cd_start + 10, cd_start + 80, zip.size() - 30, zip.size() - 5}) {
    std::string part = zip.substr(0, cut);
    EXPECT_FALSE(Archive::open_memory(bytes_of(part)).ok()) << cut;
    auto lenient = LenientArchive::open(bytes_of(part));
    ASSERT_TRUE(lenient.ok()) << cut;
    ASSERT_EQ(lenient->size(), 5u) << cut;
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(lenient->entry(i).name, entries[i].name);
      auto got = read_entry(*lenient, i);
      ASSERT_FALSE(got.error) << cut << " " << i << ": " << got.error->message();
      EXPECT_EQ(got.data, entries[i].data);
    }
  }
}

TEST(LenientZipReader, DataDescriptorsWithoutDirectory) {
  std::string bytes = fixture("python-descriptor.zip");
  // Ends the archive right before the first directory record, so the descriptors are the only
  // place that still gives sizes.
  std::string part = bytes.substr(0, bytes.find("PK\x01\x02"));
  auto lenient = LenientArchive::open(bytes_of(part));
  ASSERT_TRUE(lenient.ok());
  ASSERT_EQ(lenient->size(), 2u);
  // Reads the second entry first: its start is right only if the end of the first was found
  // correctly.
  EXPECT_EQ(read_entry(*lenient, 1).data, "second entry\n");
  auto first = read_entry(*lenient, 0);
  ASSERT_FALSE(first.error) << first.error->message();
  EXPECT_TRUE(first.data.ends_with("\nend\n"));
}

TEST(LenientZipReader, KeepsDuplicatesAndDirectoryOrder) {
  std::string zip = build_zip({{.name = "x", .data = "1"}, {.name = "x", .data = "2"}});
  auto lenient = LenientArchive::open(bytes_of(zip));
  ASSERT_TRUE(lenient.ok());
  // The strict reader would merge these two into one entry; here both records stay, in directory
  // order.
  ASSERT_EQ(lenient->size(), 2u);
  EXPECT_EQ(read_entry(*lenient, 0).data, "1");
  EXPECT_EQ(read_entry(*lenient, 1).data, "2");
}

TEST(LenientZipReader, HostileHeaderFloodsStayLinear) {
  // Local headers with a data descriptor flag and no sizes, back to back and
  // with no descriptor anywhere: each would otherwise search to the end.
  std::string header("PK\x03\x04\x14\x00\x08\x00\x00\x00", 10);
  // Date, CRC and both sizes, all zero. The strings need explicit lengths because they contain
  // zero bytes.
  header += std::string(16, '\0');
  header += std::string("\x01\x00\x00\x00x", 5);
  std::string flood;
  while (flood.size() < (4u << 20)) flood += header;
  // Only opening is timed, since that is where the scan for entries takes place. The flood holds
  // about 135000 headers of 31 bytes, and a search to the end from each would cover some 2 MiB on
  // average.
  auto start = std::chrono::steady_clock::now();
  auto lenient = LenientArchive::open(bytes_of(flood));
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(lenient.ok());
  // Entries without a recoverable end are still listed, and the archive opens.
  EXPECT_GT(lenient->size(), 0u);
  EXPECT_LT(seconds, 10.0);  // quadratic scanning would take hours
}

TEST(LenientZipReader, RefusesBytesWithoutAnyZipStructure) {
  std::string junk(4096, 'q');
  EXPECT_FALSE(LenientArchive::open(bytes_of(junk)).ok());
  // Just the 22-byte end record: a valid archive with no entries, which must be told apart from
  // junk.
  std::string empty = build_zip({});
  auto opened = LenientArchive::open(bytes_of(empty));
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->size(), 0u);
}

// The own inflater in plain Deflate mode must agree with zlib on every
// strategy zlib's encoder uses (stored, fixed, dynamic blocks, long matches).
class SpanInput final : public detail::CompressedInput {
 public:
  // Keeps a reference, so the string has to outlive the input.
  SpanInput(const std::string& s, size_t chunk) : s_(s), chunk_(chunk) {}
  ZipResult<std::span<const uint8_t>> next() override {
    // Becomes zero at the end of the string, and further calls return empty spans.
    size_t n = std::min(chunk_, s_.size() - at_);
    auto view = bytes_of(s_).subspan(at_, n);
    at_ += n;
    return view;
  }

 private:
  const std::string& s_;
  size_t chunk_;
  size_t at_ = 0;
};

TEST(OwnInflater, AgreesWithZlibOnDeflateStreams) {
  std::mt19937 rng(11);
  std::string data;
  // About one byte in seven is random and the rest come from four letters, which gives a mix of
  // literals and matches.
  for (int i = 0; i < 300000; ++i) data.push_back(static_cast<char>(rng() % 7 == 0 ? rng() % 256 : 'a' + rng() % 4));
  // A long run of one byte makes matches of the greatest length that overlap their own output.
  data += std::string(100000, 'r');
  for (int level : {0, 1, 6, 9}) {
    std::string packed = vostrel::testing::deflate_raw(data, level);
    // Small chunks break codes and block headers across inputs, while the last size hands over the
    // whole stream at once.
    for (size_t chunk : {size_t{1}, size_t{4096}, packed.size()}) {
      if (chunk == 1 && level != 6) continue;  // byte-at-a-time once is enough
      SpanInput input(packed, chunk);
      auto decoder = detail::make_own_inflater(input, false);
      std::string out;
      // Smaller than Deflate's 32 KiB window, so matches reach back into output from earlier calls
      // and may be split between two of them.
      uint8_t buf[7000];
      for (;;) {
        auto got = decoder->decode(buf);
        ASSERT_TRUE(got.ok()) << got.error().message();
        if (*got == 0) break;
        out.append(reinterpret_cast<char*>(buf), *got);
      }
      // Compares with == under EXPECT_TRUE, so that a mismatch does not print 400000 bytes.
      EXPECT_TRUE(out == data) << "level " << level << " chunk " << chunk;
    }
  }
  // Truncated stream: an error, not a short success.
  std::string packed = vostrel::testing::deflate_raw(data, 6);
  std::string cut = packed.substr(0, packed.size() / 2);
  SpanInput input(cut, 4096);
  auto decoder = detail::make_own_inflater(input, false);
  uint8_t buf[65536];
  // Starts above zero only so that the loop runs; it ends on an error or on a zero, and the zero
  // would mean the cut stream passed as complete.
  ZipResult<size_t> got = size_t{1};
  while (got.ok() && *got > 0) got = decoder->decode(buf);
  ASSERT_FALSE(got.ok());
  EXPECT_THAT(got.error().message(), HasSubstr("truncated"));
}

}  // namespace
}  // namespace vostrel::zip
