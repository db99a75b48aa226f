// Archives in a batch walk: the fixtures made by real archivers (nesting,
// methods, encryption, names, damage, TAR formats, sparse members,
// compressed streams) and hand-built archives for what archivers never write
// (invalid flagged names, NULs, duplicates, links, XZ and greedy PPMd
// headers, size cut-offs, spooling, the depth cap).
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <tuple>

#include "container/zip/archive.h"
#include "container/zip_builder.h"
#include "support/testdata.h"
#include "vfs/member_reading.h"
#include "vfs/zip_expansion.h"
#include "vfs/archive_support.h"

namespace vostrel {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveWalk;
using testing::build_tar;
using testing::build_zip;
using testing::EntryCollector;
using testing::Summary;
using testing::TarMember;
using testing::ZipBuildEntry;

std::string fixture(const std::string& name) {
  return (testing::fixtures_dir() / "vfs" / "archives" / name).string();
}
std::string fixture_text(const std::string& name) { return testing::read_file(fixture(name)); }

std::string gzip(const std::string& data) { return testing::gzip_member(data); }

std::shared_ptr<ArchivePassword> password(std::string_view text) {
  platform::SecretBuffer buf(text.size());
  std::copy(text.begin(), text.end(), buf.data());
  buf.resize(text.size());
  return std::make_shared<ArchivePassword>(std::move(buf));
}

const std::string kLong = [] {
  std::string s;
  for (int i = 1; i <= 400; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}();

TEST_F(ArchiveWalk, NestedArchivesGiveVirtualPathsAndLayerBoundaries) {
  const std::string in = fixture("outer.tar.bz2");
  EntryCollector c;
  walk(c, in);
  Summary got = c.summary(in);
  std::sort(got.begin(), got.end());
  const Summary want = {{"pack.zip/docs/a.md", "<document>"},
                        {"pack.zip/docs/b.txt", "<document>"},
                        {"pack.zip/docs/long.txt", "<document>"},
                        {"pack.zip/inner.tar.gz/docs/a.md", "<document>"},
                        {"pack.zip/inner.tar.gz/docs/b.txt", "<document>"},
                        {"pack.zip/inner.tar.gz/docs/long.txt", "<document>"}};
  EXPECT_EQ(got, want);
  const testing::SentEntry* deep = c.find(in + "/pack.zip/inner.tar.gz/docs/long.txt");
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(deep->entry.bytes, kLong);
  EXPECT_EQ(deep->entry.file_size, kLong.size());
  const std::vector<uint64_t> layers = {in.size(), in.size() + 9, in.size() + 22};
  EXPECT_EQ(deep->layers, layers);
  EXPECT_EQ(budget_->used(), 0u);

  EntryCollector shallow;
  walk(shallow, in, make_discovery_options(2, 0));
  got = shallow.summary(in);
  EXPECT_NE(std::find(got.begin(), got.end(), std::pair<std::string, std::string>{"pack.zip/inner.tar.gz",
                                                                                   "depth_limit_exceeded"}),
            got.end());
  EXPECT_EQ(got.size(), 4u);
}

// Bytes this thread has read from files so far, as the kernel counts them.
uint64_t bytes_read_by_thread() {
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

TEST_F(ArchiveWalk, AZipFileIsSearchedOnceForItsEndRecord) {
  if (bytes_read_by_thread() == 0) GTEST_SKIP() << "no per-thread read counts in /proc";
  // A 64 MiB file, the largest that is searched whole: a self-extractor's
  // stub before a small archive. The office test and the expansion share
  // one search, so the file is read about once, not twice.
  const std::string archive = build_zip({{"first.txt", "one"}});
  const uint64_t size = uint64_t{64} << 20;
  const std::string big = write("big.zip", std::string(size - archive.size(), 'M') + archive);
  EntryCollector c;
  const uint64_t before = bytes_read_by_thread();
  walk(c, big);
  const uint64_t read = bytes_read_by_thread() - before;
  EXPECT_EQ(c.summary(big), (Summary{{"first.txt", "<document>"}}));
  EXPECT_GE(read, size);
  EXPECT_LT(read, size + size / 4);
}

TEST_F(ArchiveWalk, ZipMembersReadAtOnceGiveWhatStreamingGives) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i * 7919 % 10007) + "\n";
  const std::string zip = build_zip({{"a.txt", text}});
  // The uncompressed (22, 24) or stored (18, 20) size field of the local and
  // central headers set to `size`.
  auto with_field = [](std::string z, uint32_t size, size_t local_at, size_t central_at) {
    auto put32 = [&](size_t at) {
      for (int i = 0; i < 4; ++i) z[at + i] = static_cast<char>(size >> (8 * i));
    };
    put32(z.find("PK\x03\x04") + local_at);
    put32(z.find("PK\x01\x02") + central_at);
    return z;
  };
  std::string flipped = zip;
  flipped[35 + 2000] ^= 0x55;
  ZipBuildEntry bad_crc{"a.txt", text};
  bad_crc.crc = 1;
  const struct Case {
    const char* what;
    std::string zip;
  } cases[] = {
      {"intact", zip},
      {"declared larger", with_field(zip, static_cast<uint32_t>(text.size() * 2), 22, 24)},
      {"declared smaller", with_field(zip, 1000, 22, 24)},
      {"CRC mismatch", build_zip({bad_crc})},
      {"damaged data", flipped},
      {"cut short", with_field(zip, 3000, 18, 20)},
  };
  using Outcome = std::tuple<int, std::string, std::string, uint64_t>;
  auto read = [&](const std::string& file, bool at_once, uint64_t budget) {
    auto opened = platform::open_file(file, {});
    EXPECT_TRUE(opened.ok());
    auto archive = zip::Archive::open(std::make_shared<FdSource>(std::move(*opened)));
    EXPECT_TRUE(archive.ok());
    WalkState state;
    state.stop = stop_;
    state.budget = make_memory_budget(stop_, budget);
    state.input_limit = 1 << 30;
    auto reader = archive->open_entry(0);
    EXPECT_TRUE(reader.ok());
    zip::EntryInput data(**reader);
    const zip::Entry& entry = archive->entry(0);
    MemberRead r = read_member_to_memory(data, entry.uncompressed_size, "m.zip/a.txt", 1 << 30, state,
                                         at_once ? reader->get() : nullptr, entry.compressed_size);
    const uint64_t amount = entry.uncompressed_size + 1 + 11 + 56;
    // At once, the stored bytes were held beside the output; streamed, not.
    if (at_once && budget > amount + entry.compressed_size) {
      EXPECT_EQ(state.budget->peak(), amount + entry.compressed_size);
    } else {
      EXPECT_LE(state.budget->peak(), amount);
    }
    return Outcome{static_cast<int>(r.content.kind), r.content.error.to_string(), r.content.bytes, r.bytes_read};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = write("m.zip", c.zip);
    const Outcome streamed = read(file, false, 1 << 30);
    EXPECT_EQ(read(file, true, 1 << 30), streamed);
    // No room for the stored bytes beside the output: it streams.
    EXPECT_EQ(read(file, true, 2 * text.size() + 100), streamed);
  }
}

TEST_F(ArchiveWalk, EncryptedMembersNeedThePasswordFile) {
  for (const char* name : {"enc.zip", "aes.zip"}) {
    SCOPED_TRACE(name);
    const std::string in = fixture(name);
    EntryCollector without;
    walk(without, in);
    ASSERT_EQ(without.sent.size(), 1u);
    EXPECT_EQ(without.sent[0].entry.error.to_string(), "encrypted_archive");

    DiscoveryOptions options;
    options.password = password("secret");
    EntryCollector with;
    walk(with, in, options);
    ASSERT_EQ(with.sent.size(), 1u);
    EXPECT_EQ(with.sent[0].entry.kind, InputEntry::Kind::kDocument);
    EXPECT_EQ(with.sent[0].entry.bytes, std::string(name) == "enc.zip" ? "Beta document.\nSecond line.\n" : kLong);

    options.password = password("wrong");
    EntryCollector wrong;
    walk(wrong, in, options);
    ASSERT_EQ(wrong.sent.size(), 1u);
    EXPECT_EQ(wrong.sent[0].entry.error.to_string(), "encrypted_archive");
  }
}

TEST_F(ArchiveWalk, EveryCompressionMethodGivesTheSameBytes) {
  for (const char* method : {"Deflate64", "BZip2", "LZMA", "PPMd", "zstd"}) {
    SCOPED_TRACE(method);
    const std::string in = fixture(std::string("m_") + method + ".zip");
    EntryCollector c;
    walk(c, in);
    ASSERT_EQ(c.sent.size(), 1u);
    EXPECT_EQ(c.sent[0].entry.source_path, in + "/docs/long.txt");
    EXPECT_EQ(c.sent[0].entry.bytes, kLong);
  }
  EXPECT_EQ(budget_->used(), 0u);
}

TEST_F(ArchiveWalk, LegacyKoreanNamesDecode) {
  for (const char* name : {"kr.zip", "kr.tar"}) {
    SCOPED_TRACE(name);
    EntryCollector c;
    walk(c, fixture(name));
    ASSERT_EQ(c.sent.size(), 1u);
    EXPECT_EQ(c.sent[0].entry.source_path, fixture(name) + "/\xED\x95\x9C\xEA\xB8\x80.txt");  // 한글.txt
    EXPECT_EQ(c.sent[0].entry.bytes, "hello\n");
  }
}

TEST_F(ArchiveWalk, DamagedArchivesGiveTheirOutcomesAndTheBatchGoesOn) {
  struct Case {
    const char* name;
    Summary want;
  };
  const std::vector<Case> cases = {
      {"badsum.tar",
       {{"f1.txt", "<document>"}, {"f2.txt", "<document>"}, {"<entry 2>", "tar entry read: tar header checksum mismatch"}}},
      {"cut.tar",
       {{"b.txt", "<document>"},
        {"long.txt", "input size changed or truncated"},
        {"<entry 2>", "tar entry read: unexpected end of file while skipping entry data"}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EntryCollector c;
    walk(c, fixture(k.name));
    EXPECT_EQ(c.summary(fixture(k.name)), k.want);
  }
  EntryCollector c;
  walk(c, fixture("cut.zip"));
  ASSERT_EQ(c.sent.size(), 1u);
  EXPECT_EQ(c.sent[0].entry.error.to_string(), "corrupt zip " + fixture("cut.zip") + ": end of central directory not found");
}

TEST_F(ArchiveWalk, TarFormatsWithLongNamesSkipDirectoriesAndLinks) {
  const std::string name = std::string(60, 'd') + "/" + std::string(70, 'n') + ".txt";
  for (const char* format : {"gnu", "pax", "ustar", "oldgnu"}) {
    SCOPED_TRACE(format);
    const std::string in = fixture(std::string("fmt_") + format + ".tar");
    EntryCollector c;
    walk(c, in);
    EXPECT_EQ(c.summary(in), (Summary{{name, "<document>"}}));
    ASSERT_EQ(c.sent.size(), 1u);
    EXPECT_EQ(c.sent[0].entry.bytes, "long name\n");
  }
}

TEST_F(ArchiveWalk, SparseMembersReadBackWithTheirHoles) {
  std::string want(700004, '\0');
  want.replace(0, 16, "start of sparse\n");
  want.replace(300000, 7, "middle\n");
  want.replace(700000, 4, "end\n");
  for (const char* name : {"sparse_gnu.tar", "sparse_pax.tar"}) {
    SCOPED_TRACE(name);
    EntryCollector c;
    walk(c, fixture(name));
    ASSERT_EQ(c.sent.size(), 1u);
    EXPECT_EQ(c.sent[0].entry.source_path, fixture(name) + "/sparse.txt");
    EXPECT_TRUE(c.sent[0].entry.bytes == want) << c.sent[0].entry.bytes.size();
  }
}

// An old GNU sparse member: data bytes at offsets 0, 2, 4, ... one each,
// with the map spread over as many extension blocks as it needs.
std::string gnu_sparse_member(const std::string& name, size_t segments) {
  auto octal = [](uint64_t v, size_t width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(v));
    return std::string(buf, width - 1);
  };
  std::string h = testing::tar_header({name, "", 'S'}, segments);
  h.replace(257, 8, std::string("ustar  \0", 8));
  h.replace(345, 155, std::string(155, '\0'));
  size_t next = 0;
  auto put_entry = [&](std::string& block, size_t at) {
    block.replace(at, 11, octal(2 * next, 12));
    block.replace(at + 12, 11, octal(1, 12));
    ++next;
  };
  for (size_t i = 0; i < 4 && next < segments; ++i) put_entry(h, 386 + 24 * i);
  h[482] = next < segments ? 1 : 0;
  h.replace(483, 11, octal(2 * segments, 12));
  h.replace(148, 8, "        ");
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  h.replace(148, 7, octal(sum, 7) + '\0');
  std::string out = h;
  while (next < segments) {
    std::string ext(512, '\0');
    for (size_t i = 0; i < 21 && next < segments; ++i) put_entry(ext, 24 * i);
    ext[504] = next < segments ? 1 : 0;
    out += ext;
  }
  out += std::string(segments, 's');
  out.append((512 - segments % 512) % 512, '\0');
  return out;
}

TEST_F(ArchiveWalk, SparseMapsLongerThanTheStepAllowanceAreRefused) {
  // 2713 segments need 129 extension blocks (66048 bytes beyond the header).
  const std::string tar = gnu_sparse_member("big.txt", 4 + 129 * 21) + gnu_sparse_member("small.txt", 30) +
                          build_tar({{"after.txt", "after"}});
  const std::string in = write("sparse.tar", tar);
  EntryCollector c;
  walk(c, in);
  EXPECT_EQ(c.summary(in), (Summary{{"big.txt", "size_limit_exceeded"}, {"small.txt", "<document>"}, {"after.txt", "<document>"}}));
  std::string want;
  for (int i = 0; i < 30; ++i) want += std::string("s\0", 2);
  EXPECT_EQ(c.find(in + "/small.txt")->entry.bytes, want);
}

TEST_F(ArchiveWalk, CompressedStreamsAreTarsByNameOrContentElseDocuments) {
  for (const char* name : {"multi.tar.gz", "blob.gz", "two.tbz2"}) {
    SCOPED_TRACE(name);
    EntryCollector c;
    walk(c, fixture(name));
    EXPECT_EQ(c.summary(fixture(name)), (Summary{{"a.md", "<document>"}, {"b.txt", "<document>"}}));
  }
  EntryCollector c;
  walk(c, fixture("notes.txt.gz"));
  ASSERT_EQ(c.sent.size(), 1u);
  EXPECT_EQ(c.sent[0].entry.source_path, fixture("notes.txt.gz"));
  EXPECT_EQ(c.sent[0].entry.bytes, fixture_text("notes.txt.gz"));  // still compressed

  // The same rules one level down, inside a ZIP.
  const std::string tar = build_tar({{"x.txt", "inner"}});
  const std::string zip = build_zip({{"logs.tar.gz", gzip(tar)}, {"blob.gz", gzip(tar)}, {"notes.txt.gz", gzip("plain")}});
  const std::string in = write("pack.zip", zip);
  EntryCollector nested;
  walk(nested, in);
  EXPECT_EQ(nested.summary(in), (Summary{{"logs.tar.gz/x.txt", "<document>"},
                                         {"blob.gz/x.txt", "<document>"},
                                         {"notes.txt.gz", "<document>"}}));
}

TEST_F(ArchiveWalk, DamagedCompressedStreamsFailAtTheirEntry) {
  std::string noise;
  uint32_t x = 7;
  for (int i = 0; i < 20000; ++i) noise += static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  const std::string tar = build_tar({{"a.txt", "first"}, {"b.txt", noise}});
  const std::string gz = gzip(tar);
  struct Case {
    std::string name, bytes;
    Summary want;
  };
  const std::vector<Case> cases = {
      {"header.tar.gz", "\x1F\x8B\x09garbage that is no gzip header at all",
       {{"<entry 0>", "tar entry read: invalid gzip data: unknown compression method"}}},
      {"cut.tar.gz", gz.substr(0, gz.size() / 2),
       {{"a.txt", "<document>"},
        {"b.txt", "gzip stream ends inside a member"},
        {"<entry 2>", "tar entry read: gzip stream ends inside a member"}}},
      {"trailing.tar.gz", gz + std::string("not another member"), {{"a.txt", "<document>"}, {"b.txt", "<document>"}}},
      {"cut.tbz2", std::string("BZh9") + std::string(40, '1'), {{"<entry 0>", "tar entry read: invalid bzip2 data (error -4)"}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string in = write(k.name, k.bytes);
    EntryCollector c;
    walk(c, in);
    EXPECT_EQ(c.summary(in), k.want);
  }
}

TEST_F(ArchiveWalk, GzipLayersDecodedAtOnceGiveWhatStreamingGives) {
  std::string noise;
  uint32_t x = 11;
  for (int i = 0; i < 20000; ++i) noise += static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  const std::string tar = build_tar({{"a.txt", "first"}, {"b.txt", noise}, {"c.txt", kLong}});
  const std::string gz = gzip(tar);
  auto patched = [&](size_t from_end, uint8_t x) {
    std::string g = gz;
    g[g.size() - from_end] = static_cast<char>(g[g.size() - from_end] ^ x);
    return g;
  };
  std::string damaged = gz;
  damaged[gz.size() / 3] ^= 0x20;
  const struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"intact", gz},
      {"two members", gzip(tar.substr(0, 1024)) + gzip(tar.substr(1024))},
      {"trailing data", gz + "not another member"},
      {"cut", gz.substr(0, gz.size() - 20)},
      {"CRC mismatch", patched(8, 0x01)},
      {"stated size larger", patched(2, 0x01)},
      {"stated size smaller", patched(4, 0x01)},
      {"damaged data", damaged},
  };
  using Got = std::vector<std::tuple<std::string, std::string, std::string>>;
  auto got = [](const EntryCollector& c) {
    Got out;
    for (const testing::SentEntry& e : c.sent) out.emplace_back(e.entry.source_path, e.entry.error.to_string(), e.entry.bytes);
    return out;
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // As a file and inside a ZIP (bytes in memory). Decoding at once holds
    // the stored and the decoded layer together; a budget below that has
    // the layer streamed.
    const std::string file = write("t.tar.gz", k.bytes);
    const std::string packed = write("p.zip", build_zip({{"t.tar.gz", k.bytes}}));
    for (const std::string& in : {file, packed}) {
      budget_ = make_memory_budget(stop_, 1ull << 30);
      EntryCollector roomy;
      walk(roomy, in);
      if (std::string(k.what) == "intact") {
        EXPECT_GE(budget_->peak(), tar.size() + gz.size());
      }
      budget_ = make_memory_budget(stop_, tar.size() + gz.size() - 1);
      EntryCollector tight;
      walk(tight, in);
      EXPECT_EQ(got(roomy), got(tight)) << in;
      EXPECT_FALSE(roomy.sent.empty());
    }
  }
}

TEST_F(ArchiveWalk, AStopMidArchiveSendsNothingMoreAndReturnsEveryByte) {
  std::vector<TarMember> members;
  for (int i = 0; i < 50; ++i) members.push_back({"m" + std::to_string(i) + ".txt", std::string(100, 'x')});
  const std::string in = write("many.tar", build_tar(members));
  EntryCollector c;
  auto inner = c.sink();
  walk_inputs(in, {}, stop_, budget_, 1 << 20, [&](InputEntry e, std::optional<ByteReservation> r, std::span<const uint64_t> l) {
    const bool sent = inner(std::move(e), std::move(r), l);
    if (c.sent.size() == 3) stop_->store(true);
    return sent;
  });
  EXPECT_EQ(c.sent.size(), 3u);
  EXPECT_EQ(budget_->used(), 0u);
}

TEST_F(ArchiveWalk, ZipNamesFlagsDuplicatesAndEntriesWithoutContent) {
  ZipBuildEntry bad_utf8{"f\xFF", "x"};
  bad_utf8.flags = 0x0800;
  ZipBuildEntry link{"link.txt", "target.txt"};
  link.external_attributes = 0120777u << 16;
  ZipBuildEntry unflagged_utf8{"caf\xC3\xA9.txt", "utf-8 bytes without the flag"};
  const std::string zip = build_zip({bad_utf8,
                                     {std::string("a\0b.txt", 7), "nul"},
                                     {"dir/", ""},
                                     link,
                                     unflagged_utf8,
                                     {"same.txt", "first"},
                                     {"same.txt", "second"},
                                     {"photo.JPG", "\xFF\xD8\xFF"},
                                     {"clip.MP4", "movie"},
                                     {"~$notes.docx", "lock"}});
  const std::string in = write("names.zip", zip);
  EntryCollector c;
  const LabelCounts skips = walk(c, in);
  const Summary want = {{"names.zip", "duplicate_source_path"},
                        {"names.zip/f\\xFF", "invalid_path_encoding"},
                        {"names.zip/a\\x00b.txt", "<document>"},
                        {"names.zip/caf\xC3\xA9.txt", "<document>"},
                        {"names.zip/same.txt", "<document>"},
                        {"names.zip/photo.JPG", "<document>"}};
  EXPECT_EQ(c.summary(base_.string()), want);
  EXPECT_EQ(c.find(in + "/same.txt")->entry.bytes, "second");  // the merged entry keeps the last record's data
  EXPECT_EQ(skips.labels.at("mp4"), 1u);
  EXPECT_EQ(skips.labels.at("docx"), 1u);
}

TEST_F(ArchiveWalk, DecoderMemoryIsRatedFromTheHeaders) {
  ZipBuildEntry xz{"a.txt", "whatever"};
  xz.method = 95;
  ZipBuildEntry greedy{"b.txt", std::string("\xF5\x0F", 2) + "rest"};  // order 6, 256 MiB of model
  greedy.method = 98;
  const std::string in = write("rated.zip", build_zip({xz, greedy}));
  EntryCollector c;
  walk(c, in);
  EXPECT_EQ(c.summary(base_.string()), (Summary{{"rated.zip/a.txt", "size_limit_exceeded"},
                                                {"rated.zip/b.txt", "size_limit_exceeded"}}));
}

TEST_F(ArchiveWalk, EndRecordsBehindCommentsAndAppendedArchives) {
  // A comment ending in a signature: the whole-file search picks the last
  // signature with 22 bytes after it, the real end record.
  testing::ZipBuildOptions tricky;
  tricky.comment = std::string("comment PK\x05\x06", 12);
  const std::string commented = write("commented.zip", build_zip({{"c.txt", "in commented"}}, tricky));
  EntryCollector c;
  walk(c, commented);
  EXPECT_EQ(c.summary(commented), (Summary{{"c.txt", "<document>"}}));

  // Data before the archive (as in a self-extractor) and an archive appended
  // to another: the later end record wins.
  const std::string first = build_zip({{"first.txt", "one"}});
  const std::string second = build_zip({{"second.txt", "two"}});
  const std::string appended = write("appended.zip", first + second);
  EntryCollector a;
  walk(a, appended);
  ASSERT_FALSE(a.sent.empty());
  EXPECT_EQ(a.summary(appended).back().first, "second.txt");
  const std::string stub = write("stub.zip", std::string(5000, 'M') + first);
  EntryCollector st;
  walk(st, stub);
  EXPECT_EQ(st.summary(stub), (Summary{{"first.txt", "<document>"}}));
  EXPECT_EQ(st.sent[0].entry.bytes, "one");

  // Nothing but the start of an archive, and a lone end record.
  EntryCollector cut;
  walk(cut, write("cut.zip", first.substr(0, 40)));
  EXPECT_EQ(cut.summary(base_.string()),
            (Summary{{"cut.zip", "corrupt zip " + (base_ / "cut.zip").string() + ": end of central directory not found"}}));
}

TEST_F(ArchiveWalk, LargeFilesAreSearchedOnlyInTheirTail) {
  // An archive behind a hole, with a comment whose last bytes hold a stray
  // signature: up to 64 MiB the whole file is searched and the real end
  // record found; beyond, only the tail is, and there is no end record.
  testing::ZipBuildOptions tricky;
  tricky.comment = std::string("PK\x05\x06", 4);
  const std::string zip = build_zip({{"far.txt", "behind a hole"}}, tricky);
  for (const auto& [hole, found] : std::vector<std::pair<uint64_t, bool>>{{(64u << 20) - zip.size(), true},
                                                                          {(64u << 20) + 1, false}}) {
    const std::string in = write(found ? "small.zip" : "large.zip", "");
    {
      auto fd = platform::open_append(in);
      ASSERT_TRUE(fd.ok());
      ASSERT_EQ(::ftruncate(fd->get(), static_cast<off_t>(hole)), 0);
      ASSERT_EQ(::pwrite(fd->get(), zip.data(), zip.size(), static_cast<off_t>(hole)), static_cast<ssize_t>(zip.size()));
    }
    EntryCollector c;
    walk(c, in);
    if (found) {
      EXPECT_EQ(c.summary(in), (Summary{{"far.txt", "<document>"}}));
    } else {
      EXPECT_EQ(c.summary(base_.string()),
                (Summary{{"large.zip", "corrupt zip " + in + ": end of central directory not found"}}));
    }
  }
}

TEST_F(ArchiveWalk, DuplicateTarMembersAndTypesThatAreNotFiles) {
  const std::string tar = build_tar({{"../../up.txt", "names stay text: the layout escapes them"},
                                     {"docs/", "", '5'},
                                     {"docs/link", "", '2'},
                                     {"./a.txt", "one"},
                                     {"a.txt", "two"},
                                     {"././a.txt", "three"},
                                     {"b.txt", "bee", '0', "docs"}});
  const std::string in = write("x.tar", tar);
  EntryCollector c;
  walk(c, in);
  EXPECT_EQ(c.summary(base_.string()), (Summary{{"x.tar/../../up.txt", "<document>"},
                                                {"x.tar/a.txt", "<document>"},
                                                {"x.tar", "duplicate_source_path"},
                                                {"x.tar/docs/b.txt", "<document>"}}));
  EXPECT_EQ(c.find(in + "/a.txt")->entry.bytes, "one");

  for (const std::string& empty : {std::string(), std::string(1024, '\0') + build_tar({{"late.txt", "x"}})}) {
    EntryCollector none;
    walk(none, write("empty.tar", empty));
    EXPECT_TRUE(none.sent.empty());
  }
}

TEST_F(ArchiveWalk, HeadersAndExtensionsCountAgainstTheStepAllowance) {
  // A GNU long name far beyond the input limit: the reader may pull no more
  // than the limit (plus a block and its padding) while it moves to an entry.
  const std::string name = std::string(20000, 'n') + ".txt";
  std::string tar = testing::tar_header({"././@LongLink", "", 'L'}, name.size() + 1) + name + '\0';
  tar.append((512 - tar.size() % 512) % 512, '\0');
  tar += build_tar({{"short", "x"}});
  const std::string in = write("long.tar", build_tar({{"first.txt", "1"}}, false) + tar);
  EntryCollector c;
  walk(c, in, {}, 4096);
  EXPECT_EQ(c.summary(base_.string()), (Summary{{"long.tar/first.txt", "<document>"}, {"long.tar", "size_limit_exceeded"}}));

  EntryCollector roomy;
  walk(roomy, in, {}, 1 << 20);
  ASSERT_EQ(roomy.sent.size(), 2u);
  EXPECT_EQ(roomy.sent[1].entry.source_path, in + "/" + name);
}

TEST_F(ArchiveWalk, TarNamesThatDecodeNeitherWayAreEscapedAndTheNextMemberIsRead) {
  const std::string in = write("n.tar", build_tar({{"bad\x80\xFF.txt", "x"}, {"ok.txt", "y"}}));
  EntryCollector c;
  walk(c, in);
  EXPECT_EQ(c.summary(in), (Summary{{"bad\\x80\\xFF.txt", "invalid_path_encoding"}, {"ok.txt", "<document>"}}));
}

TEST_F(ArchiveWalk, MaxSizeEndsTheArchiveAndTheEnclosingOnes) {
  const std::string data(3000, 'a');
  // i2.txt is refused before it is read, so it does not end the expansion;
  // clip.mp4 is drained past the room left, which ends its archive and the
  // enclosing one at its next member.
  const std::string inner = build_zip({{"i1.txt", data}, {"i2.txt", data}, {"clip.mp4", data}, {"i3.txt", "x"}});
  const std::string outer = build_zip({{"first.txt", data}, {"inner.zip", inner}, {"after.txt", data}, {"later.txt", "x"}});
  const std::string in = write("outer.zip", outer);
  EntryCollector c;
  walk(c, in, make_discovery_options(0, 3000 + inner.size() + 4000));
  EXPECT_EQ(c.summary(in), (Summary{{"first.txt", "<document>"},
                                    {"inner.zip/i1.txt", "<document>"},
                                    {"inner.zip/i2.txt", "size_limit_exceeded"},
                                    {"inner.zip/clip.mp4", "size_limit_exceeded"},
                                    {"after.txt", "size_limit_exceeded"}}));

  // A TAR: the member that does not fit the room left is refused, and since
  // it cannot even be skipped within the room, the expansion ends there.
  const std::string tar = build_tar({{"a.txt", data}, {"b.txt", data}, {"c.txt", data}});
  const std::string tin = write("t.tar", tar);
  EntryCollector t;
  walk(t, tin, make_discovery_options(0, 5000));
  EXPECT_EQ(t.summary(tin), (Summary{{"a.txt", "<document>"}, {"b.txt", "size_limit_exceeded"}}));
  EXPECT_EQ(budget_->used(), 0u);
}

TEST_F(ArchiveWalk, ADecompressionBombStopsOneBytePastTheLimit) {
  // 16 MiB of zeros that claim to be 10 bytes: the read stops at 11.
  ZipBuildEntry bomb{"bomb.txt", std::string(16 << 20, '\0')};
  std::string zip = build_zip({bomb});
  // Patch both declared uncompressed sizes down to 10.
  for (size_t at = 0; (at = zip.find(std::string("PK\x03\x04", 4), at)) != std::string::npos; at += 4) {
    zip.replace(at + 22, 4, std::string("\x0A\0\0\0", 4));
  }
  for (size_t at = 0; (at = zip.find(std::string("PK\x01\x02", 4), at)) != std::string::npos; at += 4) {
    zip.replace(at + 24, 4, std::string("\x0A\0\0\0", 4));
  }
  const std::string in = write("bomb.zip", zip);
  EntryCollector c;
  walk(c, in);
  EXPECT_EQ(c.summary(in), (Summary{{"bomb.txt", "size_limit_exceeded"}}));
  EXPECT_LT(budget_->peak(), 1u << 20);
}

TEST_F(ArchiveWalk, OfficePackagesNamedZipAreOneDocument) {
  const std::string docx = build_zip({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", "<w:document/>"}});
  const std::string no_marker = build_zip({{"word/document.xml", "<w:document/>"}});
  const std::string in = write("report.zip", docx);
  EntryCollector c;
  walk(c, in);
  ASSERT_EQ(c.sent.size(), 1u);
  EXPECT_EQ(c.sent[0].entry.source_path, in);
  EXPECT_EQ(c.sent[0].entry.bytes, docx);

  const std::string pack = write("pack.zip", build_zip({{"inner.zip", docx}, {"bare.zip", no_marker}}));
  EntryCollector nested;
  walk(nested, pack);
  EXPECT_EQ(nested.summary(pack), (Summary{{"inner.zip", "<document>"}, {"bare.zip/word/document.xml", "<document>"}}));
}

TEST_F(ArchiveWalk, TheDepthCapHoldsWhateverMaxDepthSays) {
  // Tars nested `levels` deep around one text; the outermost is at depth 0.
  auto nested = [](int levels) {
    std::string t = build_tar({{"end.txt", "deep"}});
    for (int i = 1; i < levels; ++i) t = build_tar({{"l.tar", t}});
    return t;
  };
  for (const auto& [levels, max_depth, reached] : std::vector<std::tuple<int, uint64_t, bool>>{
           {64, 64, true}, {65, 64, false}, {65, 100, false}, {3, 3, true}, {4, 3, false}}) {
    SCOPED_TRACE(levels);
    const std::string in = write("deep.tar", nested(levels));
    EntryCollector c;
    walk(c, in, make_discovery_options(max_depth, 0));
    ASSERT_EQ(c.sent.size(), 1u);
    EXPECT_EQ(c.sent[0].entry.kind == InputEntry::Kind::kDocument, reached);
    if (!reached) {
      EXPECT_EQ(c.sent[0].entry.error.to_string(), "depth_limit_exceeded");
    }
  }
}

class SpoolWalk : public ArchiveWalk {
 protected:
  void SetUp() override {
    ArchiveWalk::SetUp();
    spool_dir_ = base_ / "spool";
    fs::create_directories(spool_dir_);
  }
  DiscoveryOptions with_spool(uint64_t limit) {
    DiscoveryOptions options;
    options.spool = std::make_shared<SpoolDir>(limit, spool_dir_);
    options.spool->remove_on_release = false;
    spool_ = options.spool;
    return options;
  }
  fs::path spool_dir_;
  std::shared_ptr<SpoolDir> spool_;
};

TEST_F(SpoolWalk, A100MiBInnerZipIsSpooledOnlyWithASpoolDirectory) {
  const std::string zeros(100 << 20, '\0');
  ZipBuildEntry pad{"pad.dat", zeros};
  pad.method = 0;
  // An office package just above the input limit cannot be spooled either.
  ZipBuildEntry body{"word/document.xml", std::string(65 << 20, ' ')};
  body.method = 0;
  const std::string inner = build_zip({{"a.txt", "hello spool"}, pad});
  const std::string docx = build_zip({{"[Content_Types].xml", "<Types/>"}, body});
  const std::string in = write("outer.zip", build_zip({{"inner.zip", inner}, {"big.zip", docx}}));

  EntryCollector spooled;
  const LabelCounts skips = walk(spooled, in, with_spool(1ull << 30));
  EXPECT_EQ(spooled.summary(in), (Summary{{"inner.zip/a.txt", "<document>"}, {"big.zip", "size_limit_exceeded"}}));
  EXPECT_EQ(skips.labels.at("dat"), 1u);
  EXPECT_EQ(spool_->used.load(), 0u);
  EXPECT_TRUE(fs::is_empty(spool_dir_));
  EXPECT_LT(budget_->peak(), 16u << 20);  // spooled, never held

  EntryCollector plain;
  walk(plain, in);
  EXPECT_EQ(plain.summary(in), (Summary{{"inner.zip", "size_limit_exceeded"}, {"big.zip", "size_limit_exceeded"}}));

  EntryCollector small_spool;
  walk(small_spool, in, with_spool(50 << 20));
  EXPECT_EQ(small_spool.summary(in).front(), (std::pair<std::string, std::string>{"inner.zip", "size_limit_exceeded"}));
  EXPECT_EQ(spool_->used.load(), 0u);
}

TEST_F(SpoolWalk, SpooledTarsKeepTheDepthRuleAndGiveTheirBytesBack) {
  // inner.tgz, larger than the input limit, is two gzip members making one
  // TAR; a.txt holds bytes that do not compress.
  std::string noise;
  uint32_t x = 12345;
  for (int i = 0; i < 3000; ++i) noise += static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  const std::string tar = build_tar({{"a.txt", noise}, {"b.txt", "bbb"}});
  const std::string inner = gzip(tar.substr(0, 1536)) + gzip(tar.substr(1536));
  ASSERT_GT(inner.size(), noise.size());
  // The same bytes under a name that is no container are never spooled.
  const std::string in = write("top.tar", build_tar({{"inner.tgz", inner}, {"inner.xyz", inner}}));
  const uint64_t limit = inner.size() - 1;

  EntryCollector c;
  walk(c, in, with_spool(1 << 20), limit);
  EXPECT_EQ(c.summary(in), (Summary{{"inner.tgz/a.txt", "<document>"},
                                    {"inner.tgz/b.txt", "<document>"},
                                    {"inner.xyz", "size_limit_exceeded"}}));
  EXPECT_EQ(c.find(in + "/inner.tgz/a.txt")->entry.bytes, noise);
  EXPECT_EQ(c.find(in + "/inner.tgz/b.txt")->layers, (std::vector<uint64_t>{in.size(), in.size() + 10}));

  EntryCollector no_spool;
  walk(no_spool, in, {}, limit);
  EXPECT_EQ(no_spool.summary(in), (Summary{{"inner.tgz", "size_limit_exceeded"}, {"inner.xyz", "size_limit_exceeded"}}));

  EntryCollector full;
  walk(full, in, with_spool(inner.size() - 1), limit);
  EXPECT_EQ(full.summary(in), (Summary{{"inner.tgz", "size_limit_exceeded"}, {"inner.xyz", "size_limit_exceeded"}}));
  EXPECT_TRUE(fs::is_empty(spool_dir_));

  EntryCollector shallow;
  DiscoveryOptions one = make_discovery_options(1, 0);
  one.spool = with_spool(1 << 20).spool;
  walk(shallow, in, one, limit);
  EXPECT_EQ(shallow.summary(in), (Summary{{"inner.tgz", "depth_limit_exceeded"}, {"inner.xyz", "size_limit_exceeded"}}));
  EXPECT_EQ(spool_->used.load(), 0u);
}

TEST_F(ArchiveWalk, SpooledZipWithoutEndRecordIsCorruptAndTheParentGoesOn) {
  auto spool_dir = base_ / "sp";
  fs::create_directories(spool_dir);
  DiscoveryOptions options;
  options.spool = std::make_shared<SpoolDir>(1 << 20, spool_dir);
  const std::string in = write("top.tar", build_tar({{"inner.zip", std::string(5000, 'z')}, {"next.txt", "go on"}}));
  EntryCollector c;
  walk(c, in, options, 4096);
  EXPECT_EQ(c.summary(in),
            (Summary{{"inner.zip", "corrupt zip " + in + "/inner.zip: end of central directory not found"},
                     {"next.txt", "<document>"}}));
  EXPECT_EQ(options.spool->used.load(), 0u);
}

TEST_F(ArchiveWalk, EveryFixtureAndTheSharedCorpusAsZipAndTarRunWithoutACrash) {
  EntryCollector c;
  walk(c, (testing::fixtures_dir() / "vfs" / "archives").string());
  EXPECT_GT(c.sent.size(), 30u);
  EXPECT_EQ(budget_->used(), 0u);

  VOSTREL_REQUIRE_SHARED_TESTDATA();
  std::vector<ZipBuildEntry> entries;
  std::vector<TarMember> members;
  const fs::path root = testing::shared_testdata_dir();
  for (const fs::path& f : testing::files_under(root)) {
    const std::string name = fs::relative(f, root).string();
    ZipBuildEntry e{name, testing::read_file(f)};
    e.method = 0;  // stored: the documents are what is being walked, not deflate
    entries.push_back(e);
    members.push_back({name.size() <= 100 ? name : name.substr(name.size() - 100), e.data});
  }
  ASSERT_GT(entries.size(), 100u);
  // Documents and outcomes by member name: the two containers must agree.
  auto by_name = [&](const std::string& in) {
    EntryCollector w;
    walk(w, in);
    std::map<std::string, std::string> out;
    for (const auto& [path, what] : w.summary(in)) out[path] = what;
    EXPECT_EQ(budget_->used(), 0u);
    return out;
  };
  const auto from_zip = by_name(write("corpus.zip", build_zip(entries)));
  entries.clear();
  const auto from_tar = by_name(write("corpus.tar", build_tar(members)));
  EXPECT_GE(from_zip.size(), members.size());
  size_t compared = 0;
  for (const TarMember& m : members) {
    if (m.name.size() == 100) continue;  // cut names differ on purpose
    ASSERT_TRUE(from_zip.count(m.name)) << m.name;
    EXPECT_EQ(from_zip.at(m.name), from_tar.at(m.name)) << m.name;
    ++compared;
  }
  EXPECT_GT(compared, 100u);
}

}  // namespace
}  // namespace vostrel
