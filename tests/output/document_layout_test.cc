// The `document` layout: folder names, folders from source paths and archive
// boundaries, the conflict folder, and the sink over them.
#include "output/document_layout.h"

#include <gtest/gtest.h>

#include "fault_fs.h"
#include "platform/log.h"
#include "output_test_support.h"
#include "util/blake3.h"

namespace vostrel::output {
namespace {

namespace fs = std::filesystem;

using testing::FaultInjectingFileSystem;
using testing::Op;
using testing::ScratchDir;
using testing::spit;
using testing::tree;

// Checks how a document's source path becomes an output folder, from single names up to records
// written on disk. The first tests compare escaped and shortened names with exact strings. The
// fixture then builds a fresh input and output tree with a sink over them, and its tests resolve
// paths through that sink or write records and look at the resulting folders, counters and log. A
// path that cannot be mirrored is expected as a conflict rather than an error, while failed system
// calls and unusable ids are expected as errors.
TEST(SanitizeSegment, EscapesReservedNamesDotsAndCharacters) {
  struct Case {
    std::string_view in;
    // An archive's name gains ".vfs", and a plain name already ending that way has its dot
    // escaped, so the two cannot meet: archive "pack.zip" gives "pack.zip.vfs", plain "notes.vfs"
    // gives "notes%2Evfs".
    bool archive;
    std::string out;
  } cases[] = {
      {"report.docx", false, "report.docx"},
      {"a:b?.docx", false, "a%3Ab%3F.docx"},
      {"<>:\"/\\|?*", false, "%3C%3E%3A%22%2F%5C%7C%3F%2A"},
      {"100%", false, "100%25"},
      {"tab\there\x7F", false, "tab%09here%7F"},
      {"한글 이름.txt", false, "한글 이름.txt"},
      {".", false, "%2E"},
      {"..", false, "%2E%2E"},
      {"report. ", false, "report%2E%20"},
      {"name...", false, "name%2E%2E%2E"},
      {" . ", false, "%20%2E%20"},
      {".hidden", false, ".hidden"},
      {"aux", false, "%61ux"},
      {"Aux.txt", false, "%41ux.txt"},
      {"con.txt", false, "%63on.txt"},
      {"LPT1", false, "%4CPT1"},
      {"COM9.tar.gz", true, "%43OM9.tar.gz.vfs"},
      {"nul.", false, "nul%2E"},
      {"AUXILIARY.txt", false, "AUXILIARY.txt"},
      {"COM10", false, "COM10"},
      {"notes.vfs", false, "notes%2Evfs"},
      {"data.VFS", false, "data%2EVFS"},
      {"pack.zip", true, "pack.zip.vfs"},
      {"pack.vfs", true, "pack.vfs.vfs"},
  };
  // A reserved device name counts up to the first dot and in either case, and escaping its first
  // letter is enough: "con.txt" becomes "%63on.txt", while "COM10" and "AUXILIARY.txt" stay as
  // they are.
  for (const Case& c : cases) EXPECT_EQ(sanitize_path_segment(c.in, c.archive), c.out) << c.in;
}

TEST(SanitizeSegment, LongNamesAreCutOnCharacterAndEscapeBoundariesWithAHashTail) {
  // The limit is 255 bytes with everything included: 238 letters, "~" and 16 hash digits, or 234
  // letters when ".vfs" takes four more.
  const std::string letters(300, 'a');
  const std::string tail = "~" + blake3_hex(letters).substr(0, 16);
  EXPECT_EQ(sanitize_path_segment(letters, false), std::string(238, 'a') + tail);
  EXPECT_EQ(sanitize_path_segment(letters, false).size(), 255u);
  EXPECT_EQ(sanitize_path_segment(letters, true), std::string(234, 'a') + tail + ".vfs");
  EXPECT_EQ(sanitize_path_segment(letters, true).size(), 255u);
  // Exactly 255 bytes is left uncut. An archive name of 252 bytes would reach 256 with its suffix,
  // so it is shortened even though the bare name fits.
  EXPECT_EQ(sanitize_path_segment(std::string(255, 'a'), false), std::string(255, 'a'));
  EXPECT_EQ(sanitize_path_segment(std::string(252, 'a'), true).size(), 255u);

  // An escape across the cut point is cut before its "%".
  for (size_t pad : {236u, 237u}) {
    // The escape takes three bytes, so after 236 or 237 letters it would end at byte 239 or 240,
    // past the 238 that may be kept. The hash is taken over the raw name, before escaping.
    const std::string in = std::string(pad, 'a') + ":" + std::string(40, 'b');
    const std::string out = sanitize_path_segment(in, false);
    EXPECT_EQ(out, std::string(pad, 'a') + "~" + blake3_hex(in).substr(0, 16)) << pad;
  }
  // With 235 letters the escape ends exactly at byte 238 and is kept whole.
  const std::string fits = std::string(235, 'a') + ":" + std::string(40, 'b');
  EXPECT_EQ(sanitize_path_segment(fits, false), std::string(235, 'a') + "%3A~" + blake3_hex(fits).substr(0, 16));
  // Multi-byte characters are never split.
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "한";  // 3 bytes each
  // The 238-byte limit falls inside the 80th character, so 79 whole ones remain, which is 237
  // bytes, and the tail starts one byte early.
  const std::string cut = sanitize_path_segment(wide, false);
  EXPECT_EQ(cut.substr(0, 237), wide.substr(0, 237));
  EXPECT_EQ(cut[237], '~');
}

class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(scratch_ / "in" / "sub");
    auto sink = prepare_document_layout_dir(scratch_ / "out", scratch_ / "in");
    ASSERT_TRUE(sink.ok()) << sink.error().to_string();
    sink_ = std::move(*sink);
  }
  // Plain concatenation keeps the spelling byte for byte, so doubled slashes and dots reach the
  // sink and string lengths can serve as archive boundaries.
  std::string in(std::string_view rel) const { return (scratch_ / "in").string() + "/" + std::string(rel); }
  fs::path out() const { return scratch_ / "out"; }
  // The folder relative to the output directory, or "%conflict".
  std::string folder(std::string_view source, std::vector<uint64_t> boundaries = {}) {
    // Three outcomes must stay apart: an error fails the test, an empty optional means the
    // conflict folder, and a path is the folder to use.
    auto r = sink_->document_output_dir(source, boundaries);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
    if (!r.ok()) return "(error)";
    if (!*r) return "%conflict";
    return fs::relative(**r, out()).string();
  }

  // Declared before the sink, so the directory outlives it when the members are destroyed in
  // reverse order.
  ScratchDir scratch_;
  std::unique_ptr<DocumentDirSink> sink_;
};

TEST_F(LayoutTest, FoldersMirrorSourcePathsAndArchives) {
  // A boundary is the byte offset at which an archive's own path ends, so the length of each
  // prefix string is its boundary.
  const std::string tar = in("a.tar");
  const std::string zip = tar + "/pack.zip";
  const std::string member = zip + "/x/y.docx";
  EXPECT_EQ(folder(in("sub/a.pdf")), "sub/a.pdf");
  EXPECT_EQ(folder(member, {tar.size(), zip.size()}), "a.tar.vfs/pack.zip.vfs/x/y.docx");
  // Boundaries given in descending order must produce the same folder.
  EXPECT_EQ(folder(member, {zip.size(), tar.size()}), "a.tar.vfs/pack.zip.vfs/x/y.docx");
  EXPECT_EQ(folder(tar + "/a:b?.docx", {tar.size()}), "a.tar.vfs/a%3Ab%3F.docx");
  // Inside an archive ".." is only a member's name and is escaped. In the part before any archive
  // it steps upwards, and leaving the input root that way is a conflict.
  EXPECT_EQ(folder(tar + "/..", {tar.size()}), "a.tar.vfs/%2E%2E");
  EXPECT_EQ(folder(tar + "/x//y.txt", {tar.size()}), "a.tar.vfs/x/y.txt");
  EXPECT_EQ(folder(in("./sub/./b.txt")), "sub/b.txt");
  EXPECT_EQ(folder(in("notes.vfs")), "notes%2Evfs");
  // Boundaries at or past the end do not count.
  EXPECT_EQ(folder(in("c.zip"), {in("c.zip").size(), 999}), "c.zip");
}

TEST_F(LayoutTest, UnusablePathsGoToTheConflictFolder) {
  const std::string tar = in("a.tar");
  EXPECT_EQ(folder("/elsewhere/a.pdf"), "%conflict");
  EXPECT_EQ(folder(in("../escape.pdf")), "%conflict");
  EXPECT_EQ(folder(in("sub/../../x.pdf")), "%conflict");
  // A trailing slash leaves no final name for the document's folder.
  EXPECT_EQ(folder(tar + "/dir/", {tar.size()}), "%conflict");
  EXPECT_EQ(folder(tar + "x/y", {tar.size()}), "%conflict");  // member part without "/"
  EXPECT_EQ(folder((scratch_ / "in").string() + "/", {}), "%conflict");
  // A boundary inside a character.
  const std::string korean = in("한.zip");
  // The suffix ".zip" takes four bytes, so five back from the end is the last byte of the
  // three-byte character.
  EXPECT_EQ(folder(korean + "/m", {korean.size() - 5}), "%conflict");

  // Each segment is only ten bytes, so it is the total length that causes the conflict.
  std::string deep = in("");
  while (deep.size() < kMaxFolderPathBytes) deep += "d123456789/";
  deep += "f.txt";
  EXPECT_EQ(folder(deep), "%conflict");
}

TEST_F(LayoutTest, FilesLinksAndOtherDocumentsFoldersInTheWayMeanConflict) {
  fs::create_directories(out() / "sub");
  // A manifest marks "sub" as another document's folder, and nothing may be nested in it at any
  // depth.
  spit(out() / "sub" / "manifest.json", "{}");
  EXPECT_EQ(folder(in("sub/inner/a.txt")), "%conflict");
  EXPECT_EQ(folder(in("sub/a.txt")), "%conflict");

  spit(out() / "file", "");
  EXPECT_EQ(folder(in("file/a.txt")), "%conflict");

  fs::create_directory(scratch_ / "outside");
  fs::create_directory_symlink(scratch_ / "outside", out() / "link");
  EXPECT_EQ(folder(in("link/a.txt")), "%conflict");
  // Still empty, so no folder was created through the link before the conflict was found.
  EXPECT_TRUE(fs::is_empty(scratch_ / "outside"));

  // Even an empty directory already standing at the document's own name is a conflict.
  fs::create_directories(out() / "taken");
  EXPECT_EQ(folder(in("taken")), "%conflict");
  // Resolving a path creates the missing parents but not the last folder, which is left for the
  // write.
  EXPECT_EQ(folder(in("new/deeper/a.txt")), "new/deeper/a.txt");
  EXPECT_TRUE(fs::is_directory(out() / "new" / "deeper"));
  EXPECT_FALSE(fs::exists(out() / "new" / "deeper" / "a.txt"));
}

TEST_F(LayoutTest, SinkWritesFoldersCountsConflictsAndLogsThem) {
  // Each test runs in its own process, so this one may install the log destination.
  const fs::path log_path = scratch_ / "log.txt";
  auto log_file = platform::open_append(log_path);
  ASSERT_TRUE(log_file.ok());
  // Must be installed before the records are written, or the conflict line would not reach the
  // file read below.
  log::install_file_destination(log::Filter(log::Level::kWarn), std::move(*log_file));

  TargetRecord first = testing::sample_record(in("sub/a.md"), std::string(32, '1'));
  // The line break in this source must come out escaped in the log, keeping the entry on one line.
  TargetRecord outside = testing::sample_record("/elsewhere/x\n.md", std::string(32, '3'));
  ASSERT_TRUE(sink_->write_record(first, std::nullopt).ok());
  ASSERT_TRUE(sink_->write_record(outside, std::nullopt).ok());
  EXPECT_TRUE(fs::exists(out() / "sub" / "a.md" / "manifest.json"));
  const fs::path conflict = fs::canonical(out()) / "%conflict" / std::string(32, '3');
  EXPECT_TRUE(fs::exists(conflict / "manifest.json"));
  // A record sent to the conflict folder counts as written too, so the two counters overlap.
  EXPECT_EQ(sink_->written(), 2u);
  EXPECT_EQ(sink_->path_conflicts(), 1u);
  const std::string logged = testing::slurp(log_path);
  EXPECT_NE(logged.find("[vren] | CONFLICT | /elsewhere/x\\u{a}.md | written to " + conflict.string() + "\n"),
            std::string::npos)
      << logged;
  const auto report = sink_->destination_report();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->label, fs::canonical(out()).string() + " \xC2\xB7 layout=document");
  EXPECT_EQ(report->inserted, 2u);
  EXPECT_EQ(report->updated + report->kept + report->oversize_skipped, 0u);
  ASSERT_TRUE(sink_->flush().ok());
  ASSERT_TRUE(sink_->finish().ok());
}

TEST_F(LayoutTest, AFolderWriteFailureNamesTheFolderAndStillCountsTheConflict) {
  FaultInjectingFileSystem faulty;
  DocumentDirSink sink(fs::canonical(out()), scratch_ / "in", faulty);
  // Only the first write fails. The conflict is counted before the folder is written, so that
  // count stays at one while the written count stays at zero.
  faulty.fail(Op::kWrite, EIO, 1);
  auto r = sink.write_record(testing::sample_record("/elsewhere/x.md", std::string(32, '4')), std::nullopt);
  ASSERT_FALSE(r.ok());
  const fs::path folder = fs::canonical(out()) / "%conflict" / std::string(32, '4');
  EXPECT_EQ(r.error().to_string(), "output " + folder.string() + ": " + platform::system_error_text(EIO));
  EXPECT_EQ(sink.path_conflicts(), 1u);
  EXPECT_EQ(sink.written(), 0u);
  EXPECT_FALSE(fs::exists(folder));

  faulty.clear();
  // With nth 0 every matching lstat fails. The directory made next goes through std::filesystem,
  // which these rules do not touch.
  faulty.fail(Op::kLstat, EACCES, 0, [](const fs::path& p) { return p.filename() == "sub"; });
  fs::create_directories(out() / "sub");
  auto examined = sink.document_output_dir(in("sub/deeper/a.md"), {});
  // A folder that cannot be examined is an error, not a conflict, and the message names that
  // folder.
  ASSERT_FALSE(examined.ok());
  EXPECT_EQ(examined.error().to_string(),
            (fs::canonical(out()) / "sub").string() + ": " + platform::system_error_text(EACCES));
}

TEST_F(LayoutTest, AConflictFolderIsNamedOnlyByAPlainDocumentId) {
  // The source lies outside the input root, so the id would become a path segment: an empty one
  // would name the conflict folder itself, and ".." its parent.
  for (const char* id : {"../escape", "", "..", "a/b"}) {
    auto r = sink_->write_record(testing::sample_record("/elsewhere/x.md", id), std::nullopt);
    ASSERT_FALSE(r.ok()) << id;
    EXPECT_EQ(r.error().to_string(), std::string("document id is not a folder name: ") + id);
  }
  EXPECT_FALSE(fs::exists(scratch_ / "escape"));
  EXPECT_EQ(sink_->written(), 0u);
}

TEST(PrepareLayout, OutputMustBeEmptyAndTheInputRootFollowsTheInputKind) {
  ScratchDir dir;
  fs::create_directories(dir / "in");
  spit(dir / "in" / "a.pdf", "");
  auto file_input = prepare_document_layout_dir(dir / "o1" / "deep", dir / "in" / "a.pdf");
  ASSERT_TRUE(file_input.ok());
  // For a file the root is its parent directory, so the document's folder carries just the file
  // name.
  EXPECT_EQ((*file_input)->input_root(), dir / "in");
  EXPECT_EQ((*file_input)->output_dir(), fs::canonical(dir / "o1" / "deep"));
  auto dir_input = prepare_document_layout_dir(dir / "o2", dir / "in");
  ASSERT_TRUE(dir_input.ok());
  EXPECT_EQ((*dir_input)->input_root(), dir / "in");
  // A bare file name has no parent, which leaves the root empty, yet the name must still resolve
  // to a folder.
  auto bare = prepare_document_layout_dir(dir / "o3", "a.pdf");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ((*bare)->input_root(), fs::path());
  EXPECT_TRUE((*bare)->document_output_dir("a.pdf", {}).value().has_value());

  // One empty subfolder is enough for the output directory to count as not empty.
  fs::create_directories(dir / "full" / "empty-folder");
  auto refused = prepare_document_layout_dir(dir / "full", dir / "in");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(),
            "output directory " + (dir / "full").string() + " must be empty for --layout document");
  spit(dir / "file", "");
  auto not_dir = prepare_document_layout_dir(dir / "file", dir / "in");
  ASSERT_FALSE(not_dir.ok());
  EXPECT_EQ(not_dir.error().to_string(), (dir / "file").string() + ": " + platform::system_error_text(EEXIST));
}

}  // namespace
}  // namespace vostrel::output
