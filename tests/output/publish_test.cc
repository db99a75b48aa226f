// Writing whole files, publishing without replacing, error mapping and asset names.
#include "output/publish.h"

#include <gtest/gtest.h>

#include "fault_fs.h"
#include "output_test_support.h"

namespace vostrel::output {
namespace {

namespace fs = std::filesystem;

using testing::FaultInjectingFileSystem;
using testing::Op;
using testing::ScratchDir;
using testing::slurp;
using testing::spit;

// The suffix goes after the whole name instead of taking the extension's place, so a half-written
// shard such as text_000000.jsonl.partial does not parse as a shard name.
TEST(PartialName, AppendsToTheLastComponentAndKeepsTheExtension) {
  EXPECT_EQ(partial_file_name("out/text_000000.jsonl"), fs::path("out/text_000000.jsonl.partial"));
  EXPECT_EQ(partial_file_name("manifest.json"), fs::path("manifest.json.partial"));
}

TEST(ErrorMapping, FullDiskIsAlwaysDiskFullAndOtherErrorsNameTheirContext) {
  // A used-up quota (EDQUOT) counts as a full disk just like ENOSPC, and in all four mappers the
  // kind wins over the path or step passed in.
  for (int code : {ENOSPC, EDQUOT}) {
    EXPECT_EQ(map_write_error(SystemError{code}, "flush").kind(), DocumentError::Kind::kDiskFull);
    EXPECT_EQ(classify_open_error(SystemError{code}, "a").kind(), DocumentError::Kind::kDiskFull);
    EXPECT_EQ(path_io_error(SystemError{code}, "a").kind(), DocumentError::Kind::kDiskFull);
    EXPECT_EQ(publish_error("a", SystemError{code}).to_string(), "disk_full");
  }
  // The wording of an errno differs between platforms, so expected texts are built with the same
  // function instead of being spelled out.
  const std::string eio = platform::system_error_text(EIO);
  EXPECT_EQ(map_write_error(SystemError{EIO}, "write newline").to_string(), "write newline: " + eio);
  EXPECT_EQ(classify_open_error(SystemError{EIO}, "d/x.partial").to_string(), "open d/x.partial: " + eio);
  EXPECT_EQ(path_io_error(SystemError{EIO}, "d/x").to_string(), "d/x: " + eio);
  EXPECT_EQ(publish_error("d/x", SystemError{EEXIST}).to_string(), "publish d/x: " + platform::system_error_text(EEXIST));
}

TEST(WriteFileAtomic, ReplaceDecidesWhetherAnExistingFileIsKept) {
  ScratchDir dir;
  const fs::path p = dir / "a.txt";
  spit(p, "old");
  // Keeping the old file is reported as success, so ok() alone does not tell a caller that its
  // bytes were written. publish_file differs here: it returns an EEXIST error when the name is
  // taken.
  ASSERT_TRUE(write_file_atomic(p, "new", /*replace=*/false).ok());
  EXPECT_EQ(slurp(p), "old");
  ASSERT_TRUE(write_file_atomic(p, "new", /*replace=*/true).ok());
  EXPECT_EQ(slurp(p), "new");
  EXPECT_FALSE(fs::exists(partial_file_name(p)));
  ASSERT_TRUE(write_file_atomic(dir / "fresh", "x", /*replace=*/false).ok());
  EXPECT_EQ(slurp(dir / "fresh"), "x");
}

TEST(WriteFileAtomic, LeftoverTemporaryIsDeletedFirst) {
  ScratchDir dir;
  const fs::path p = dir / "a.txt";
  // The leftover is longer than the new text, so the exact comparison below would also show a
  // stale tail if the old temporary were written over in place.
  spit(partial_file_name(p), "left by an interrupted run");
  ASSERT_TRUE(write_file_atomic(p, "whole", true).ok());
  EXPECT_EQ(slurp(p), "whole");
  EXPECT_FALSE(fs::exists(partial_file_name(p)));
}

TEST(WriteFileAtomic, DirectoryAtTheTargetFailsAtTheFinalMoveNamingIt) {
  ScratchDir dir;
  const fs::path p = dir / "d";
  fs::create_directory(p);
  // The inner directory gives the target some content, so the last check can show that the failed
  // call removed nothing beneath it.
  fs::create_directory(p / "inner");
  auto r = write_file_atomic(p, "x", /*replace=*/false);
  ASSERT_FALSE(r.ok());
  // rfind with position 0 is a prefix test. Only the path is pinned, because the system's text for
  // this error may vary. A failure at the open step would begin with "open " instead.
  EXPECT_EQ(r.error().to_string().rfind(p.string() + ": ", 0), 0u) << r.error().to_string();
  EXPECT_TRUE(fs::is_directory(p / "inner"));
}

TEST(WriteFileAtomic, FailuresMapByStepAndAFullDiskIsDiskFull) {
  ScratchDir dir;
  const fs::path p = dir / "a.txt";
  const std::string eio = platform::system_error_text(EIO);
  // Creating, writing and syncing work on the temporary and name it in their errors; only the last
  // rename names the target. Creation alone carries the "open " prefix.
  struct Case {
    Op op;
    std::string expected;
  } cases[] = {
      {Op::kCreateNew, "open " + partial_file_name(p).string() + ": " + eio},
      {Op::kWrite, partial_file_name(p).string() + ": " + eio},
      {Op::kSync, partial_file_name(p).string() + ": " + eio},
      {Op::kRenameReplace, p.string() + ": " + eio},
  };
  for (const Case& c : cases) {
    FaultInjectingFileSystem faulty;
    faulty.fail(c.op, EIO);
    auto r = write_file_atomic(p, "x", true, faulty);
    ASSERT_FALSE(r.ok()) << testing::op_name(c.op);
    EXPECT_EQ(r.error().to_string(), c.expected);
    // Whichever step fails, the final name must not appear, so a reader never meets a partly
    // written file under it.
    EXPECT_FALSE(fs::exists(p));
    std::error_code ec;
    // Clears the way for the next case, whether or not the failed step left a temporary. The
    // error_code overload keeps a failed removal from throwing.
    fs::remove(partial_file_name(p), ec);
  }
  FaultInjectingFileSystem full;
  full.fail(Op::kWrite, ENOSPC);
  auto r = write_file_atomic(p, "x", true, full);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), DocumentError::Kind::kDiskFull);
}

TEST(Publish, AnExistingFinalNameIsNeverReplaced) {
  ScratchDir dir;
  spit(dir / "t.partial", "new");
  spit(dir / "t", "old");
  auto r = publish_file(dir / "t.partial", dir / "t");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "publish " + (dir / "t").string() + ": " + platform::system_error_text(EEXIST));
  // A refused publish leaves both names as they were, so the new bytes can still be found under
  // the temporary name.
  EXPECT_EQ(slurp(dir / "t"), "old");
  EXPECT_EQ(slurp(dir / "t.partial"), "new");
}

TEST(Publish, LinksAndThenRemovesTheTemporaryName) {
  ScratchDir dir;
  spit(dir / "t.partial", "new");
  auto linked = publish_no_replace(dir / "t.partial", dir / "t");
  ASSERT_TRUE(linked.ok());
  // True means the file was hard-linked and now has two names, so removing the temporary one is
  // left to the caller. publish_file does that second step itself.
  EXPECT_TRUE(*linked);
  EXPECT_TRUE(fs::exists(dir / "t.partial"));
  // Frees the final name for the second publish; the bytes survive through the other link,
  // t.partial.
  fs::remove(dir / "t");
  ASSERT_TRUE(publish_file(dir / "t.partial", dir / "t").ok());
  EXPECT_EQ(slurp(dir / "t"), "new");
  EXPECT_FALSE(fs::exists(dir / "t.partial"));
}

// File systems without hard links: the file is moved with a no-replace
// rename, and where that is missing too, by the existence check and a move.
TEST(Publish, WithoutHardLinksTheFileIsMovedAndNeverReplacesAnything) {
  // Either errno means that hard links are not available here, and it starts the fallback.
  // Together with the inner loop this gives four runs, two per fallback route.
  for (int link_error : {EPERM, EOPNOTSUPP}) {
    for (bool no_replace_rename : {true, false}) {
      ScratchDir dir;
      FaultInjectingFileSystem faulty;
      faulty.fail(Op::kHardLink, link_error);
      // EINVAL plays a system that does not know the no-replace rename, which leaves only the
      // existence check followed by a move.
      if (!no_replace_rename) faulty.fail(Op::kRenameNoReplace, EINVAL);
      spit(dir / "t.partial", "new");
      auto linked = publish_no_replace(dir / "t.partial", dir / "t", faulty);
      ASSERT_TRUE(linked.ok()) << link_error << no_replace_rename;
      // False means the file was moved, so the temporary name is already gone and the caller has
      // nothing to remove.
      EXPECT_FALSE(*linked);
      EXPECT_FALSE(fs::exists(dir / "t.partial"));
      EXPECT_EQ(slurp(dir / "t"), "new");

      spit(dir / "u.partial", "newer");
      auto refused = publish_no_replace(dir / "u.partial", dir / "t", faulty);
      ASSERT_FALSE(refused.ok());
      // This layer returns the bare errno; the "publish ..." text is added by publish_file. EEXIST
      // must come out the same on every route.
      EXPECT_EQ(refused.error().code, EEXIST);
      EXPECT_EQ(slurp(dir / "t"), "new");
      EXPECT_EQ(slurp(dir / "u.partial"), "newer");
    }
  }
}

TEST(Publish, OtherLinkErrorsAreReturnedUnchanged) {
  ScratchDir dir;
  FaultInjectingFileSystem faulty;
  // EIO says nothing about link support, so no fallback is tried and the temporary stays where it
  // was.
  faulty.fail(Op::kHardLink, EIO);
  spit(dir / "t.partial", "new");
  auto r = publish_no_replace(dir / "t.partial", dir / "t", faulty);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, EIO);
  EXPECT_TRUE(fs::exists(dir / "t.partial"));
  EXPECT_FALSE(fs::exists(dir / "t"));
}

TEST(Publish, FailedRemovalOfTheTemporaryNameLeavesTheFilePublished) {
  ScratchDir dir;
  FaultInjectingFileSystem faulty;
  faulty.fail(Op::kRemoveFile, EIO);
  spit(dir / "t.partial", "new");
  auto r = publish_file(dir / "t.partial", dir / "t", faulty);
  // An error from publish_file does not prove that nothing was published. Here the link succeeded
  // and only the clean-up failed, which the "remove" prefix tells apart from "publish".
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(),
            "remove " + (dir / "t.partial").string() + ": " + platform::system_error_text(EIO));
  EXPECT_EQ(slurp(dir / "t"), "new");
}

TEST(AssetNames, SignatureTableFirstMatchWinsAndUnknownIsBin) {
  using namespace std::string_literals;
  // The s suffix keeps embedded zero bytes, which a plain C string would cut at. Literals are
  // split before "ftyp" because \x1c followed by f would read as one longer hex escape. In the
  // RIFF rows the four size bytes do not matter, but WEBP after them must match in full.
  struct Case {
    std::string bytes;
    std::string_view extension;
  } cases[] = {
      {"\x89PNG\r\n\x1a\n...."s, "png"},
      {"\xFF\xD8\xFF\xE0"s, "jpg"},
      {"GIF89a.."s, "gif"},
      {"GIF87a.."s, "gif"},
      {"RIFF\x10\x20\x30\x40WEBPVP8 "s, "webp"},
      {"RIFF\x10\x20\x30\x40WEBQ"s, "bin"},
      {"MM\0*...."s, "tiff"},
      {"II*\0...."s, "tiff"},
      {"DDS ...."s, "dds"},
      {"BM......"s, "bmp"},
      {"\0\0\x01\0...."s, "ico"},
      // An AVIF whose first box is 256 bytes long starts like an icon: the icon row comes first.
      {"\0\0\x01\0ftypavif"s, "ico"},
      {"\0\0\0\x1c" "ftypavif"s, "avif"},
      {"\0\x01\0\x1c" "ftypavif"s, "bin"},
      {"#?RADIANCE\n"s, "hdr"},
      {"\x76\x2F\x31\x01"s, "exr"},
      {"qoif...."s, "qoi"},
      {"P1 2 2"s, "pbm"},
      {"P4"s, "pbm"},
      {"P7\n"s, "pbm"},
      {"P8"s, "bin"},
      {"farbfeld"s, "ff"},
      {"farbfel"s, "bin"},
      {""s, "bin"},
      {"%PDF-1.7"s, "bin"},
  };
  // The leading colons reach GoogleTest, since a plain testing:: finds the project's own namespace
  // here. PrintToString makes binary bytes readable in a failure.
  for (const Case& c : cases) EXPECT_EQ(asset_extension(c.bytes), c.extension) << ::testing::PrintToString(c.bytes);
  EXPECT_EQ(asset_file_name("GIF89a", "abc"), "abc.gif");
  EXPECT_EQ(ocr_text_file_name("abc.bin"), "abc.txt");
  EXPECT_EQ(ocr_text_file_name("abc.png"), "abc.txt");
}

TEST(AssetContract, IdNameAndSizeMustAgreeWithTheBytes) {
  const Asset good = testing::make_asset(testing::png_bytes());
  EXPECT_TRUE(check_asset_contract(good).ok());
  Asset wrong_id = good;
  // Picks a letter that is sure to differ from the first one, while the length stays right.
  wrong_id.id[0] = wrong_id.id[0] == 'a' ? 'b' : 'a';
  Asset upper = good;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper.id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Asset wrong_name = good;
  wrong_name.filename = good.id + ".jpg";
  Asset path_name = good;
  path_name.filename = "../" + good.filename;
  Asset wrong_size = good;
  wrong_size.size += 1;
  // Each copy breaks one thing, and all five give the same message, so the error does not say
  // which part disagreed.
  for (const Asset* a : {&wrong_id, &upper, &wrong_name, &path_name, &wrong_size}) {
    auto r = check_asset_contract(*a);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "자산 계약 불일치");
  }
  // The JSONL layout checks id and name only.
  EXPECT_TRUE(check_asset_id_and_name(wrong_size).ok());
  EXPECT_FALSE(check_asset_id_and_name(wrong_name).ok());
}

}  // namespace
}  // namespace vostrel::output
