/*
 * Drives finalize_document and the steps behind it on hand-built documents: text repair, metadata
 * clean-up, ID assignment, content hashing, release of spare capacity, content flags and the
 * output size limit. A document is changed in place, so a case that needs the earlier form works
 * on a copy. IDs come from a block's position and hashes from its JSON, so equal blocks share a
 * hash but not an ID. Block count and output size are separate limits, and UINT64_MAX keeps the
 * second out of the way.
 */
#include "document/finalize.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "document/document_json.h"

namespace vostrel {
namespace {

// Unset bbox and coordinate_space appear as null, id and content_hash as empty strings. Since the
// hash is taken over this text, changing the member list or its order changes hashes even where
// the content is the same.
constexpr const char* kEmptyParagraphJson =
    "{\"id\":\"\",\"content_hash\":\"\",\"kind\":\"paragraph\",\"text\":\"\",\"heading_level\":0,"
    "\"inlines\":[],\"rows\":[],\"bbox\":null,\"coordinate_space\":null}";
constexpr const char* kEmptyParagraphHash =
    "f846d3e05e3bd1686d80a9213bbaaf5e91c0c0219d60f85f6e6bf5b76083b886";

Unit unit(std::string id, std::string kind, uint64_t index) {
  Unit u;
  u.id = std::move(id);
  u.kind = std::move(kind);
  u.index = index;
  return u;
}

TEST(BlockContentHash, EmptyParagraph) {
  Block b("paragraph", "");
  // Comparing the JSON first shows whether a wrong hash comes from the text being hashed or from
  // the hashing itself.
  EXPECT_EQ(docjson::to_json_text(b, docjson::write_block<json::Writer<json::StringSink>>),
            kEmptyParagraphJson);
  EXPECT_EQ(block_content_hash(b), kEmptyParagraphHash);
}

// The hash is BLAKE3 of the block's JSON, as an independent tool computes it.
TEST(BlockContentHash, AgreesWithB3sum) {
  // The exit status tells whether the tool can be run; without it the test is skipped rather than
  // failed.
  if (std::system("b3sum --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "b3sum not installed";
  // The table carries a quote, a line break, an inline, a nested block and varied coordinates, so
  // escaping, nesting and number formatting all feed the hash.
  Block t("table", "t\"x");
  t.inlines.push_back(Inline{"image", "alt", "id1", std::nullopt, 10, std::nullopt});
  t.rows = {{BlockCell{"a\nb", 2, 1, {Block("paragraph", "in cell")}}}};
  t.bbox = std::array<float, 4>{0.1f, 2.0f, 1e20f, -0.5f};
  t.coordinate_space = "pdf_velto_points";
  const std::string json = docjson::to_json_text(t, docjson::write_block<json::Writer<json::StringSink>>);
  const auto path = std::filesystem::temp_directory_path() / "vostrel_block_hash.json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the command reads it.
  std::ofstream(path, std::ios::binary) << json;
  const std::string cmd = "b3sum --no-names " + path.string();
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  // Holds the 64 hex digits, the newline and the terminating NUL; only the digits are compared.
  char buf[80] = {};
  ASSERT_NE(fgets(buf, sizeof buf, p), nullptr);
  pclose(p);
  std::filesystem::remove(path);
  EXPECT_EQ(block_content_hash(t), std::string(buf, 64));
  EXPECT_EQ(std::string(kEmptyParagraphJson).size(), 133u);
}

TEST(AssignBlockIds, UnitBodyAndNotes) {
  Document d = new_document();
  Unit u = unit("slide-2", "slide", 2);
  u.blocks.push_back(Block("paragraph", "one"));
  u.blocks.push_back(Block("paragraph", "two"));
  u.notes.push_back(Block("paragraph", "note"));
  d.units.push_back(std::move(u));
  // The limit of 3 is met exactly, since a note counts like a body block. Notes are numbered
  // separately under -note-, which keeps their IDs apart from those of the body.
  ASSERT_TRUE(finalize_document(d, 3, UINT64_MAX).ok());
  EXPECT_EQ(d.units[0].blocks[0].id, "slide-2-1");
  EXPECT_EQ(d.units[0].blocks[1].id, "slide-2-2");
  EXPECT_EQ(d.units[0].notes[0].id, "slide-2-note-1");
  EXPECT_EQ(d.units[0].blocks[0].content_hash.size(), 64u);
}

TEST(AssignBlockIds, CellBlocksCountDepthFirst) {
  Block table("table", "");
  table.rows.resize(2);
  table.rows[0] = {BlockCell{"x", 1, 1, {}}};
  table.rows[1] = {BlockCell{"a", 1, 1, {}}, BlockCell{"b", 1, 1, {}},
                   BlockCell{"c", 1, 1, {Block("paragraph", "deep")}}};
  std::vector<Block> blocks;
  blocks.push_back(table);
  blocks.push_back(Block("paragraph", "after"));
  // A running total passed by reference: it goes to 1 for the table, 2 for the paragraph in its
  // cell and 3 for the last block, which just meets the limit.
  uint64_t count = 0;
  ASSERT_TRUE(assign_block_ids(blocks, "page-1", count, 3).ok());
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(blocks[0].id, "page-1-1");
  // Rows and columns count from 1 by position, so rows[1][2] gives r2-c3. The nested block uses up
  // no number in the outer list, so the block after the table is page-1-2, not page-1-3.
  EXPECT_EQ(blocks[0].rows[1][2].blocks[0].id, "page-1-1-r2-c3-1");
  EXPECT_EQ(blocks[1].id, "page-1-2");
}

// The document holds four blocks: the table, the paragraph in its cell, b and the note. A limit of
// 3 therefore fails and 4 passes, while a document without blocks passes even with 0.
TEST(AssignBlockIds, LimitCountsEveryBlock) {
  struct Case {
    uint64_t max_blocks;
    bool ok;
  } cases[] = {{0, false}, {3, false}, {4, true}, {100, true}};
  for (const Case& c : cases) {
    Document d = new_document();
    Unit u = unit("page-1", "page", 1);
    Block t("table", "");
    t.rows = {{BlockCell{"", 1, 1, {Block("paragraph", "n")}}}};
    u.blocks.push_back(t);
    u.blocks.push_back(Block("paragraph", "b"));
    u.notes.push_back(Block("paragraph", "note"));
    d.units.push_back(std::move(u));
    EXPECT_EQ(finalize_document(d, c.max_blocks, UINT64_MAX).ok(), c.ok) << c.max_blocks;
  }
  Document empty = new_document();
  EXPECT_TRUE(finalize_document(empty, 0, UINT64_MAX).ok());
}

TEST(AssignBlockIds, EqualBlocksHashEqually) {
  Document d = new_document();
  for (int i = 1; i <= 2; ++i) {
    Unit u = unit("page-" + std::to_string(i), "page", static_cast<uint64_t>(i));
    u.blocks.push_back(Block("paragraph", "same"));
    d.units.push_back(std::move(u));
  }
  ASSERT_TRUE(finalize_document(d, 10, UINT64_MAX).ok());
  EXPECT_EQ(d.units[0].blocks[0].content_hash, d.units[1].blocks[0].content_hash);
  EXPECT_NE(d.units[0].blocks[0].id, d.units[1].blocks[0].id);
}

// NULs are removed and white space is trimmed, U+3000 included; a field left empty becomes absent.
// One U+FFFD drops the entire field. The limit is in bytes and does not split a character: 99
// letters and a three-byte sign make 102, so a limit of 100 falls inside the sign and 99 bytes
// remain.
TEST(NormalizeMetadataField, Cases) {
  struct Case {
    std::optional<std::string> in;
    size_t limit;
    std::optional<std::string> out;
  } cases[] = {
      {std::nullopt, 10, std::nullopt},
      {std::string("\tReport\0 ", 9), 4000, "Report"},
      {"ti\xEF\xBF\xBDtle", 4000, std::nullopt},
      {" \xE3\x80\x80 ", 4000, std::nullopt},
      {std::string(99, 'a') + "\xE2\x82\xAC", 100, std::string(99, 'a')},
      {"abc  def", 5, "abc"},  // cut, then trimmed at the end again
      {std::string("\0\0", 2), 10, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_metadata_field(c.in, c.limit), c.out) << c.in.value_or("<none>");
  }
}

TEST(NormalizeMetadata, BlankFieldsMakeItAbsent) {
  EXPECT_EQ(normalize_metadata(Metadata{" ", "\t", ""}), std::nullopt);
  EXPECT_EQ(normalize_metadata(std::nullopt), std::nullopt);
  // One usable field is enough to keep the metadata. created has its own cap of 100 bytes, so 200
  // digits become 100.
  const auto m = normalize_metadata(Metadata{" T ", std::nullopt, std::string(200, '2')});
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->title, "T");
  EXPECT_EQ(m->created, std::string(100, '2'));
}

// A long document's blocks and texts are built by appending; the room left
// over would be carried through every output.
TEST(FinalizeDocument, LeavesNoSpareRoomInUnitsAndBlocks) {
  Document d = new_document();
  Unit u = unit("page-1", "page", 1);
  u.blocks.reserve(4096);
  u.plain_text.reserve(1 << 20);
  u.plain_text = "first line of the page";
  Block b("paragraph", "");
  b.text.reserve(1 << 20);
  b.text = "a paragraph of some length";
  // Moving brings the 1 MiB buffer along; a copy would normally allocate only what the text needs,
  // and there would be no spare room left to release.
  u.blocks.push_back(std::move(b));
  u.blocks.push_back(Block("paragraph", "short"));
  d.units.push_back(std::move(u));
  ASSERT_TRUE(finalize_document(d, 10, UINT64_MAX).ok());
  const Unit& fu = d.units[0];
  // The bounds are loose because a library may round capacities up; they only have to lie far
  // below the 4096 blocks and 1 MiB reserved.
  EXPECT_LT(fu.blocks.capacity(), 64u);
  EXPECT_LT(fu.plain_text.capacity(), 1024u);
  EXPECT_LT(fu.blocks[0].text.capacity(), 1024u);
  EXPECT_EQ(fu.blocks[0].text, "a paragraph of some length");
  EXPECT_EQ(fu.plain_text, "first line of the page");
}

TEST(FinalizeDocument, FlagsAndNulRemoval) {
  Document d = new_document();
  // White space and NULs do not count as text. has_text follows the document's plain_text, so it
  // stays false although the block below does hold text.
  d.plain_text = std::string(" \0\n", 3);
  Unit u = unit("document-1", "document", 1);
  Block b("paragraph", std::string("a\0b", 3));
  b.inlines.push_back(Inline{std::string("ki\0nd", 5), std::string("t\0", 2), std::string("x\0", 2),
                             std::nullopt, std::nullopt, std::nullopt});
  u.blocks.push_back(b);
  d.units.push_back(std::move(u));
  Asset upper;
  // The MIME type is matched with case, so this asset does not set has_images, while image/png
  // further down does.
  upper.mime_type = "IMAGE/PNG";
  d.assets.push_back(upper);
  ASSERT_TRUE(finalize_document(d, 10, UINT64_MAX).ok());
  EXPECT_FALSE(d.has_text);
  EXPECT_FALSE(d.has_images);
  const Block& fb = d.units[0].blocks[0];
  EXPECT_EQ(fb.text, "ab");
  EXPECT_EQ(fb.inlines[0].text, "t");
  EXPECT_EQ(fb.inlines[0].kind, std::string("ki\0nd", 5));  // kinds keep their characters
  EXPECT_EQ(fb.inlines[0].asset_id, std::string("x\0", 2));

  Document img = new_document();
  img.plain_text = "x";
  Asset png;
  png.mime_type = "image/png";
  img.assets.push_back(png);
  ASSERT_TRUE(finalize_document(img, 10, UINT64_MAX).ok());
  EXPECT_TRUE(img.has_text);
  EXPECT_TRUE(img.has_images);
}

TEST(FinalizeDocument, OutputLimitCountsAssetsAndJson) {
  Document d = new_document();
  Asset a;
  a.size = 1000;
  d.assets.push_back(a);
  // Finalizing can alter the JSON, so the exact size is measured on a finalized copy and the two
  // limit cases start again from d.
  Document probe = d;
  ASSERT_TRUE(finalize_document(probe, 10, UINT64_MAX).ok());
  // Output size is the sum of the asset sizes and the JSON length. Exactly this much is accepted,
  // and one byte less is refused.
  const uint64_t exact = 1000 + document_json_len(probe);
  Document at_limit = d;
  EXPECT_TRUE(finalize_document(at_limit, 10, exact).ok());
  Document over = d;
  auto r = finalize_document(over, 10, exact - 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), DocumentError::Kind::kSizeLimitExceeded);
}

TEST(FinalizeDocument, RepairsInvalidUtf8AndDropsNullDesign) {
  Document d = new_document();
  // The member is set but holds a JSON null, which differs from being unset; finalizing turns it
  // into unset, for the document and for the unit.
  d.design = json::Value(nullptr);
  // Repair has to come before the metadata clean-up: the stray byte first becomes U+FFFD, and that
  // character is what makes the title absent.
  d.metadata = Metadata{"bad \xFF title", "ok", std::nullopt};
  Unit u = unit("document-1", "document", 1);
  u.design = json::Value(nullptr);
  u.blocks.push_back(Block("paragraph", "x\xC3"));
  d.units.push_back(std::move(u));
  ASSERT_TRUE(finalize_document(d, 10, UINT64_MAX).ok());
  EXPECT_EQ(d.units[0].blocks[0].text, "x\xEF\xBF\xBD");
  ASSERT_TRUE(d.metadata.has_value());
  EXPECT_EQ(d.metadata->title, std::nullopt);  // held U+FFFD after repair
  EXPECT_EQ(d.metadata->author, "ok");
  EXPECT_FALSE(d.design.has_value());
  EXPECT_FALSE(d.units[0].design.has_value());
}

}  // namespace
}  // namespace vostrel
