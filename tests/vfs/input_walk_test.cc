// The input walk over real trees: order, links, skipped names, files that
// are not regular, reads that go wrong, duplicates, the stop flag.
#include "vfs/input_walk.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/files.h"
#include "support/testdata.h"
#include "vfs/archive_expansion.h"
#include "vfs/entry_collector.h"
#include "vfs/label_counts.h"
#include "vfs/open_input.h"

namespace vostrel {
namespace {

namespace fs = std::filesystem;

using Sent = testing::SentEntry;
using Collector = testing::EntryCollector;

class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::make_unique_directory(fs::temp_directory_path(), "vostrel-walk-");
    ASSERT_TRUE(dir.ok());
    base_ = *dir;
    in_ = (base_ / "in").string();
    fs::create_directories(in_);
    stop_ = std::make_shared<std::atomic<bool>>(false);
    budget_ = make_memory_budget(stop_, 1 << 30);
  }
  void TearDown() override { fs::remove_all(base_); }

  void write(const std::string& rel, const std::string& text) {
    const fs::path p = fs::path(in_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string at(const std::string& rel) const { return in_ + "/" + rel; }

  LabelCounts walk(Collector& c, uint64_t input_limit = 1 << 20, const std::string& input = {}) {
    return walk_inputs(input.empty() ? in_ : input, DiscoveryOptions{}, stop_, budget_, input_limit, c.sink());
  }

  fs::path base_;
  std::string in_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<MemoryBudget> budget_;
};

TEST_F(WalkTest, DepthFirstPreOrderAndEveryReservationPaysForItsBytes) {
  write("a/1.txt", "one");
  write("a/b/2.txt", "two");
  write("c.txt", "three");
  Collector c;
  walk(c);
  ASSERT_EQ(c.sent.size(), 3u);
  // The listing order is the system's; what holds is that a directory is
  // finished before the next entry of its parent.
  const std::vector<std::string> p = c.paths();
  auto pos = [&](const std::string& s) { return std::find(p.begin(), p.end(), at(s)) - p.begin(); };
  EXPECT_EQ(std::abs(pos("a/1.txt") - pos("a/b/2.txt")), 1);
  for (const Sent& s : c.sent) {
    EXPECT_EQ(s.entry.kind, InputEntry::Kind::kDocument);
    EXPECT_EQ(s.reserved, s.entry.source_path.size() + s.entry.file_size + 1 + 56);
    EXPECT_TRUE(s.layers.empty());
  }
  EXPECT_EQ(c.find(at("c.txt"))->entry.bytes, "three");
  EXPECT_EQ(budget_->used(), 0u);  // the collector dropped them
}

TEST_F(WalkTest, SkippedNamesAreCountedAndNeverRead) {
  write("Movie.MP4", "x");
  write("~$report.docx", "x");
  write("~$noext", "x");
  write("sub/tool.EXE", "x");
  Collector c;
  const LabelCounts skips = walk(c);
  EXPECT_TRUE(c.sent.empty());
  EXPECT_EQ(skips.total, 4u);
  EXPECT_EQ(skips.labels.at("mp4"), 1u);
  EXPECT_EQ(skips.labels.at("docx"), 1u);
  EXPECT_EQ(skips.labels.at(""), 1u);
  EXPECT_EQ(skips.labels.at("exe"), 1u);
}

TEST_F(WalkTest, LinkRules) {
  write("real/f.txt", "f");
  fs::create_directory_symlink(at("real"), at("dirlink"));
  fs::create_symlink(at("real/f.txt"), at("filelink.txt"));
  fs::create_symlink(at("missing.txt"), at("broken.txt"));
  Collector c;
  walk(c);
  EXPECT_EQ(c.error_of(at("dirlink")), "directory symbolic link not followed");
  EXPECT_EQ(c.error_of(at("filelink.txt")), "<document>");  // processed under the link's own path
  EXPECT_EQ(c.error_of(at("broken.txt")), "input link: No such file or directory");
  EXPECT_EQ(c.error_of(at("real/f.txt")), "<document>");

  // A top-level link to a directory is walked.
  const std::string top = (base_ / "toplink").string();
  fs::create_directory_symlink(at("real"), top);
  Collector t;
  walk(t, 1 << 20, top);
  EXPECT_EQ(t.paths(), std::vector<std::string>{top + "/f.txt"});
}

TEST_F(WalkTest, OnlyRegularFilesAreOpenedSoAFifoCannotHangTheWalk) {
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0644), 0);
  const std::string sock_path = at("sock");
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock_path.c_str());
  const bool have_socket = sock_path.size() < sizeof addr.sun_path &&
                           ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  fs::create_symlink("/dev/null", at("device.txt"));
  Collector c;
  walk(c);
  EXPECT_EQ(c.error_of(at("pipe")), "input is not a regular file or directory");
  EXPECT_EQ(c.error_of(at("device.txt")), "input is not a regular file or directory");
  if (have_socket) {
    EXPECT_EQ(c.error_of(sock_path), "input is not a regular file or directory");
  }
  ::close(s);
}

TEST_F(WalkTest, ReadsThatGoWrong) {
  write("big.txt", std::string(10000, 'b'));
  Collector c;
  // A file whose metadata promises more than it holds (sysfs attributes report 4096 bytes).
  const std::string sysfs = "/sys/kernel/mm/transparent_hugepage/enabled";
  const bool have_sysfs = fs::exists(sysfs);
  if (have_sysfs) fs::create_symlink(sysfs, at("shrinks.txt"));
  // A file whose metadata says 0 bytes but holds more (procfs).
  fs::create_symlink("/proc/self/status", at("grows.txt"));
  // A file that cannot be read at all.
  fs::create_symlink("/proc/self/mem", at("unreadable.txt"));
  walk(c, 5000);
  EXPECT_EQ(c.error_of(at("big.txt")), "size_limit_exceeded");
  if (have_sysfs) {
    EXPECT_EQ(c.error_of(at("shrinks.txt")), "input size changed or truncated");
  }
  EXPECT_EQ(c.error_of(at("grows.txt")), "size_limit_exceeded");
  EXPECT_EQ(c.error_of(at("unreadable.txt")), "Input/output error");
  EXPECT_EQ(budget_->used(), 0u);
}

TEST_F(WalkTest, InvalidUtf8NamesAreReportedLossily) {
  write(std::string("bad\xFF") + ".txt", "x");
  Collector c;
  walk(c);
  ASSERT_EQ(c.sent.size(), 1u);
  EXPECT_EQ(c.sent[0].entry.source_path, at("bad\xEF\xBF\xBD.txt"));
  EXPECT_EQ(c.sent[0].entry.error.to_string(), "invalid_path_encoding");
}

TEST_F(WalkTest, ContentDecidesWhatNamesLeaveOpen) {
  write("notes.txt", "\x01\x02 binary but named as text");
  write("blob", "\x01\x02\x03 unknown bytes");
  write("pdf.xyz", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  write("plain.gz", "not actually compressed");
  write("pack.zip", "PK\x05\x06" + std::string(18, '\0'));
  Collector c;
  const LabelCounts skips = walk(c);
  EXPECT_EQ(c.error_of(at("notes.txt")), "<document>");
  EXPECT_EQ(c.error_of(at("pdf.xyz")), "<document>");
  EXPECT_EQ(c.error_of(at("plain.gz")), "<document>");  // an archive name without an archive inside
  EXPECT_EQ(c.error_of(at("blob")), "<not sent>");
  EXPECT_EQ(skips.labels.at(""), 1u);
  EXPECT_EQ(c.error_of(at("pack.zip")), "<not sent>");  // an empty archive has no members
}

TEST_F(WalkTest, TheStopFlagAndAClosedSinkEndTheWalk) {
  for (int i = 0; i < 20; ++i) write("f" + std::to_string(i) + ".txt", "x");
  stop_->store(true);
  Collector stopped;
  walk(stopped);
  EXPECT_TRUE(stopped.sent.empty());
  stop_->store(false);

  Collector refusing;
  refusing.refuse = true;
  walk(refusing);
  EXPECT_TRUE(refusing.sent.empty());
  EXPECT_EQ(budget_->used(), 0u);
}

TEST_F(WalkTest, DuplicateMemberPathsGiveOneOutcomePerInput) {
  Collector c;
  WalkState state;
  state.stop = stop_;
  state.budget = budget_;
  state.sink = c.sink();
  state.current_input = "x.zip";
  state.layer_ends = {5};
  for (int i = 0; i < 3; ++i) {
    emit_input_entry(state, InputEntry::document("x.zip/a.txt", "a", 1), reserve_bytes(*budget_, 10));
  }
  emit_input_entry(state, InputEntry::document("x.zip/b.txt", "b", 1), std::nullopt);
  EXPECT_EQ(c.paths(), (std::vector<std::string>{"x.zip/a.txt", "x.zip", "x.zip/b.txt"}));
  EXPECT_EQ(c.error_of("x.zip"), "duplicate_source_path");
  EXPECT_EQ(c.sent[0].layers, std::vector<uint64_t>{5});
  // The set's memory is charged to the budget: 64 per slot for 3, then 6 slots, and 64.
  EXPECT_EQ(state.seen_reserved_bytes(), 64u * 3 + 64);
  EXPECT_EQ(budget_->used(), state.seen_reserved_bytes());
  for (int i = 0; i < 3; ++i) {
    emit_input_entry(state, InputEntry::document("x.zip/m" + std::to_string(i), "m", 1), std::nullopt);
  }
  EXPECT_EQ(state.seen_reserved_bytes(), 64u * 6 + 64);
  state.reset_input();
  EXPECT_EQ(budget_->used(), 0u);
  // The same member path under the next input is new again.
  state.current_input = "y.zip";
  emit_input_entry(state, InputEntry::document("y.zip/a.txt", "a", 1), std::nullopt);
  EXPECT_EQ(c.paths().back(), "y.zip/a.txt");
}

TEST_F(WalkTest, ASeenSetThatCannotGrowAbandonsTheInput) {
  auto tiny = make_memory_budget(stop_, 100);  // less than the first 256 bytes
  Collector c;
  WalkState state;
  state.stop = stop_;
  state.budget = tiny;
  state.sink = c.sink();
  state.current_input = "x.tar";
  emit_input_entry(state, InputEntry::document("x.tar/a", "a", 1), std::nullopt);
  emit_input_entry(state, InputEntry::document("x.tar/b", "b", 1), std::nullopt);
  EXPECT_EQ(c.paths(), std::vector<std::string>{"x.tar"});
  EXPECT_EQ(c.error_of("x.tar"), "size_limit_exceeded");
  EXPECT_TRUE(state.input_aborted);
}

TEST(InputNames, ContainersByNameAndByContent) {
  EXPECT_EQ(container_kind_by_name("zip", "a.zip"), ContainerKind::kZip);
  EXPECT_EQ(container_kind_by_name("gz", "backup.TAR.GZ"), ContainerKind::kTarGzip);
  EXPECT_EQ(container_kind_by_name("gz", "notes.txt.gz"), std::nullopt);
  EXPECT_EQ(container_kind_by_name("bz2", "x.tar.bz2"), ContainerKind::kTarBzip2);
  EXPECT_EQ(container_kind_by_name("tbz2", "x.tbz2"), ContainerKind::kTarBzip2);
  EXPECT_EQ(container_kind_by_name("gz", "gz"), std::nullopt);
  EXPECT_EQ(container_kind_by_name("gz", "\xC3\xA9tar.gz"), std::nullopt);

  EXPECT_TRUE(is_document_extension("txt"));
  EXPECT_TRUE(is_document_extension("check_cache"));
  EXPECT_TRUE(is_document_extension("qoi"));
  EXPECT_FALSE(is_document_extension(""));
  EXPECT_FALSE(is_document_extension("TXT"));
  EXPECT_FALSE(is_document_extension("zip"));

  std::string tar(1024, '\0');
  tar.replace(257, 5, "ustar");
  EXPECT_EQ(sniff_container("", tar), ContainerKind::kTar);
  EXPECT_EQ(sniff_container("foo", tar), std::nullopt);  // only without extension, or .gz/.bz2
  EXPECT_EQ(sniff_container("", "PK\x03\x04rest"), ContainerKind::kZip);
  EXPECT_EQ(sniff_container("gz", "\x1F\x8B"), std::nullopt);  // a cut gzip stream
  EXPECT_EQ(sniff_container("", "B"), std::nullopt);

  const fs::path dir = ::vostrel::testing::fixtures_dir() / "vfs" / "sniff";
  auto sniff = [&](std::string_view ext, const char* name) {
    return sniff_container(ext, ::vostrel::testing::read_file(dir / name));
  };
  EXPECT_EQ(sniff("gz", "one.tar.gz"), ContainerKind::kTarGzip);
  EXPECT_EQ(sniff("", "one.tar.gz"), ContainerKind::kTarGzip);
  EXPECT_EQ(sniff("bz2", "one.tar.bz2"), ContainerKind::kTarBzip2);
  EXPECT_EQ(sniff("gz", "two-members.gz"), ContainerKind::kTarGzip);  // the header spans two members
  EXPECT_EQ(sniff("gz", "text.gz"), std::nullopt);
  EXPECT_EQ(sniff("gz", "cut.tar.gz"), std::nullopt);
  EXPECT_EQ(sniff("txt", "one.tar.gz"), std::nullopt);
}

TEST(LabelCounts, LongAndLateLabelsCountAsOther) {
  LabelCounts c;
  for (int i = 0; i < 64; ++i) count_by_label(c, "l" + std::to_string(i));
  count_by_label(c, "late");                 // the 65th distinct label
  count_by_label(c, std::string(33, 'x'));  // longer than 32 bytes
  count_by_label(c, "l0");                  // a kept label goes on counting
  EXPECT_EQ(c.total, 67u);
  EXPECT_EQ(c.labels.size(), 65u);  // 64 kept and "(other)"
  EXPECT_EQ(c.labels.at("(other)"), 2u);
  EXPECT_EQ(c.labels.at("l0"), 2u);
  EXPECT_EQ(c.labels.count("late"), 0u);

  LabelCounts d;
  count_by_label(d, std::string(32, 'y'));  // 32 bytes is still a label
  EXPECT_EQ(d.labels.at(std::string(32, 'y')), 1u);
}

}  // namespace
}  // namespace vostrel
