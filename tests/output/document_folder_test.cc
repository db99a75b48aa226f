// The document folder: its files, their exact bytes, link rewriting, and
// the all-or-nothing rule under every single failure.
#include "output/document_folder.h"

#include <gtest/gtest.h>

#include "document/record_json.h"
#include "fault_fs.h"
#include "output/asset_links.h"
#include "output/folder_json.h"
#include "output_test_support.h"

namespace vostrel::output {
namespace {

namespace fs = std::filesystem;

using testing::FaultInjectingFileSystem;
using testing::Op;
using testing::ScratchDir;
using testing::slurp;
using testing::tree;

template <class Write, class T>
std::string pretty(Write write, const T& value) {
  std::string out;
  json::StringSink sink{out};
  write(sink, value);
  return out;
}

// The pretty text without its layout: what is left must be the compact text.
std::string strip_layout(std::string_view pretty_text) {
  std::string out;
  bool in_string = false;
  for (size_t i = 0; i < pretty_text.size(); ++i) {
    const char c = pretty_text[i];
    if (in_string) {
      out += c;
      if (c == '\\') out += pretty_text[++i];
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    if (c == '\n' || c == ' ') continue;
    out += c;
  }
  return out;
}

TEST(FolderJson, ManifestGoldenWithNullsEmptyContainersAndEscapes) {
  Manifest m;
  m.document_id = "d";
  m.source_path = "a\t\"b\"\x1f\xC3\xA9/";
  m.format = "md";
  m.file_size = 3;
  m.status = "success";
  const std::string text = pretty([](auto& s, const Manifest& v) { write_pretty_manifest(s, v); }, m);
  EXPECT_EQ(text,
            "{\n"
            "  \"schema\": \"vostrel.output/1\",\n"
            "  \"document_id\": \"d\",\n"
            "  \"source_path\": \"a\\t\\\"b\\\"\\u001f\xC3\xA9/\",\n"
            "  \"source_hash\": \"\",\n"
            "  \"options_hash\": \"\",\n"
            "  \"engine_version\": \"0.1.1\",\n"
            "  \"format\": \"md\",\n"
            "  \"file_size\": 3,\n"
            "  \"status\": \"success\",\n"
            "  \"error\": null,\n"
            "  \"targets\": {},\n"
            "  \"property_title\": null,\n"
            "  \"property_author\": null,\n"
            "  \"property_created\": null,\n"
            "  \"property_created_raw\": null,\n"
            "  \"inferred_title\": null,\n"
            "  \"diagnostics\": []\n"
            "}");

  m.targets["text"] = TargetState{"success", std::nullopt};
  m.targets["agent"] = TargetState{"failed", "size_limit_exceeded"};
  m.diagnostics.push_back(Diagnostic{"ocr_not_run", std::nullopt});
  const std::string full = pretty([](auto& s, const Manifest& v) { write_pretty_manifest(s, v); }, m);
  EXPECT_NE(full.find("  \"targets\": {\n"
                      "    \"agent\": {\n"
                      "      \"status\": \"failed\",\n"
                      "      \"error\": \"size_limit_exceeded\"\n"
                      "    },\n"
                      "    \"text\": {\n"
                      "      \"status\": \"success\",\n"
                      "      \"error\": null\n"
                      "    }\n"
                      "  },\n"),
            std::string::npos)
      << full;
  EXPECT_NE(full.find("  \"diagnostics\": [\n    {\n      \"code\": \"ocr_not_run\",\n      \"location\": null\n    }\n  ]\n}"),
            std::string::npos)
      << full;
  EXPECT_EQ(strip_layout(full), docjson::to_json_text(m, [](auto& w, const Manifest& v) { recjson::write_manifest(w, v); }));
}

TEST(FolderJson, AgentJsonLeavesOutAbsentDesignAndOcrMembersAndSortsDesignKeys) {
  AgentJson a;
  a.document_id = "d";
  a.format = "pdf";
  a.outline.push_back(OutlineItem{2, "T", 7});
  UnitInfo plain{0, "page", 1, "x", "x", std::nullopt};
  UnitInfo designed{1, "page", 0, "", "", json::Value(json::Value::Object{{"z", 1.5}, {"a", json::Value::Array{}}})};
  a.units = {plain, designed};
  a.tables.push_back(TableInfo{"t1", 0, {"H"}, 1, 2, {{TableCell{"a", 1, 1}, TableCell{"b", 1, 2}}}});
  AssetInfo bare;
  bare.id = "i";
  bare.filename = "i.bin";
  AssetInfo with_ocr = bare;
  with_ocr.width = 3;
  with_ocr.height = 4;
  with_ocr.unit_index = 1;
  with_ocr.body_unit_indices = {1, 2};
  with_ocr.ocr = OcrResult{OcrStatus::kFailed, "", "timeout", 9, std::nullopt, 12};
  a.assets = {bare, with_ocr};
  a.notes.push_back(NoteInfo{1, "footnote", "n"});
  a.capabilities = {"text"};

  const std::string text = pretty([](auto& s, const AgentJson& v) { write_pretty_agent_json(s, v); }, a);
  EXPECT_EQ(strip_layout(text), docjson::to_json_text(a, [](auto& w, const AgentJson& v) { recjson::write_agent_json(w, v); }));
  EXPECT_EQ(text.find("\"design\": {\n        \"a\": [],\n        \"z\": 1.5\n      }"), text.rfind("\"design\""))
      << text;
  EXPECT_EQ(text.find("\"design\""), text.rfind("\"design\""));  // the whole view has none
  EXPECT_NE(text.find("\"width\": null,\n      \"height\": null,\n      \"unit_index\": null,"), std::string::npos);
  EXPECT_NE(text.find("\"ocr\": {\n        \"status\": \"failed\",\n        \"text\": \"\",\n        \"error\": "
                      "\"timeout\",\n        \"elapsed_ms\": 9,\n        \"output_tokens\": 12\n      }"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("input_tokens"), std::string::npos);
  EXPECT_EQ(text.find("\"ocr\""), text.rfind("\"ocr\""));  // the bare asset has none
  EXPECT_EQ(text.back(), '}');
}

TEST(FolderJson, TextJsonHoldsIdentityAndCountsOnly) {
  TextOutput t{"d", "s", "body", "md", "h", 4, 1};
  EXPECT_EQ(pretty([](auto& s, const TextOutput& v) { write_pretty_text_json(s, v); }, t),
            "{\n  \"document_id\": \"d\",\n  \"source_path\": \"s\",\n  \"text_blake3\": \"h\",\n"
            "  \"char_count\": 4,\n  \"word_count\": 1\n}");
}

TEST(AssetLinks, OnlyExactKnownIdsOnACharacterBoundaryAreRewritten) {
  const std::string id(64, 'a');
  const std::string other(64, 'b');
  std::vector<Asset> assets(1);
  assets[0].id = id;
  assets[0].filename = id + ".png";
  const AssetLinkMap map = asset_link_map(assets);
  std::string upper(64, 'A');
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"![x](asset:" + id + ")", "![x](assets/" + id + ".png)"},
      {"asset:" + id + "tail asset:" + id, "assets/" + id + ".pngtail assets/" + id + ".png"},
      {"asset:" + id.substr(0, 63), "asset:" + id.substr(0, 63)},
      {"asset:" + other, "asset:" + other},
      {"asset:" + upper, "asset:" + upper},
      {"asset:asset:" + id, "asset:assets/" + id + ".png"},
      // The id must end on a character boundary: a continuation byte after it keeps the text.
      {"asset:" + id + "\x80", "asset:" + id + "\x80"},
      {"no links", "no links"},
  };
  for (const Case& c : cases) EXPECT_EQ(rewrite_asset_links(c.in, map, "assets/"), c.out) << c.in;
  EXPECT_EQ(rewrite_asset_links("asset:" + id, AssetLinkMap{}, "assets/"), "asset:" + id);
}

TEST(DocumentFolder, FullRecordGivesEveryFileInItsLayout) {
  ScratchDir dir;
  TargetRecord record = testing::sample_record();
  record.agent->assets[0].ocr = OcrResult{OcrStatus::kNoText, "", std::nullopt, 1, std::nullopt, std::nullopt};
  record.agent->agent.assets[0].ocr = record.agent->assets[0].ocr;
  const Asset unknown = testing::make_asset("no signature here");
  record.agent->assets.push_back(unknown);
  const Asset asset = record.agent->assets[0];
  const fs::path folder = dir / "doc";
  ASSERT_TRUE(write_document_folder(folder, folder_view_of(record)).ok());

  std::vector<std::string> expected = {"agent.json", "agent.md", "assets/", "assets/" + asset.filename,
                                       "assets/" + asset.id + ".txt", "assets/" + unknown.id + ".bin",
                                       "document.md", "document.txt", "embedding.jsonl", "manifest.json",
                                       "search.jsonl", "text.json"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tree(folder), expected);
  EXPECT_EQ(unknown.filename, unknown.id + ".bin");
  EXPECT_EQ(slurp(folder / "document.txt"), record.text->text);
  EXPECT_EQ(slurp(folder / "document.md"), record.text->markdown);  // never rewritten
  EXPECT_EQ(slurp(folder / "agent.md"), "# A\n![p](assets/" + asset.filename + ")\n");
  EXPECT_EQ(slurp(folder / ("assets/" + asset.filename)), asset.bytes);
  EXPECT_EQ(slurp(folder / ("assets/" + asset.id + ".txt")), "");
  const std::string manifest = slurp(folder / "manifest.json");
  EXPECT_EQ(manifest.substr(0, 33), "{\n  \"schema\": \"vostrel.output/1\",");
  EXPECT_EQ(manifest.back(), '}');
  EXPECT_EQ(slurp(folder / "embedding.jsonl"),
            docjson::to_json_text(record.embedding[0], [](auto& w, const auto& c) { recjson::write_embedding_chunk(w, c); }) +
                "\n" +
                docjson::to_json_text(record.embedding[1], [](auto& w, const auto& c) { recjson::write_embedding_chunk(w, c); }) +
                "\n");
  EXPECT_NE(slurp(folder / "search.jsonl").find("\"created_ts\":-5"), std::string::npos);
}

TEST(DocumentFolder, WhatIsPassedDecidesWhichFilesExist) {
  ScratchDir dir;
  TargetRecord only = testing::failed_record("x.pdf", std::string(32, '0'));
  ASSERT_TRUE(write_document_folder(dir / "only", folder_view_of(only)).ok());
  EXPECT_EQ(tree(dir / "only"), std::vector<std::string>{"manifest.json"});

  TargetRecord partial = testing::sample_record();
  partial.agent->assets.clear();
  partial.agent->markdown = "none";
  partial.manifest.targets["search"].status = "partial";
  partial.embedding.clear();
  ASSERT_TRUE(write_document_folder(dir / "partial", folder_view_of(partial)).ok());
  EXPECT_EQ(tree(dir / "partial"),
            (std::vector<std::string>{"agent.json", "agent.md", "assets/", "document.md", "document.txt",
                                      "embedding.jsonl", "manifest.json", "text.json"}));
  EXPECT_EQ(fs::file_size(dir / "partial" / "embedding.jsonl"), 0u);
}

TEST(DocumentFolder, ContractIsCheckedBeforeTheFolderExistsAndASecondWriteFails) {
  ScratchDir dir;
  TargetRecord bad = testing::sample_record();
  bad.agent->assets[0].size += 1;
  auto refused = write_document_folder(dir / "doc", folder_view_of(bad));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "자산 계약 불일치");
  EXPECT_FALSE(fs::exists(dir / "doc"));

  const TargetRecord good = testing::sample_record();
  ASSERT_TRUE(write_document_folder(dir / "doc", folder_view_of(good)).ok());
  const auto before = tree(dir / "doc");
  auto again = write_document_folder(dir / "doc", folder_view_of(good));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().to_string(), platform::system_error_text(EEXIST));
  EXPECT_EQ(tree(dir / "doc"), before);

  auto no_parent = write_document_folder(dir / "missing" / "doc", folder_view_of(good));
  ASSERT_FALSE(no_parent.ok());
  EXPECT_EQ(no_parent.error().to_string(), platform::system_error_text(ENOENT));
}

// Every file-system call of a successful write, failed in turn: each failure
// is reported and leaves nothing behind.
TEST(DocumentFolder, AnySingleFailureRollsEverythingBack) {
  ScratchDir dir;
  TargetRecord record = testing::sample_record();
  record.agent->assets[0].ocr = OcrResult{};
  FaultInjectingFileSystem counting;
  ASSERT_TRUE(write_document_folder(dir / "doc", folder_view_of(record), counting).ok());
  const uint64_t calls = counting.calls();
  ASSERT_GT(calls, 30u);
  (void)remove_tree(dir / "doc");

  for (uint64_t n = 1; n <= calls; ++n) {
    FaultInjectingFileSystem faulty;
    faulty.fail(std::nullopt, n % 2 ? EIO : ENOSPC, n);
    auto r = write_document_folder(dir / "doc", folder_view_of(record), faulty);
    ASSERT_FALSE(r.ok()) << "call " << n << " (" << faulty.log()[n - 1] << ")";
    // Other with the bare system text, even for a full disk.
    EXPECT_EQ(r.error().kind(), DocumentError::Kind::kOther);
    EXPECT_EQ(r.error().to_string(), platform::system_error_text(n % 2 ? EIO : ENOSPC)) << faulty.log()[n - 1];
    EXPECT_TRUE(tree(dir.path()).empty()) << "call " << n << " (" << faulty.log()[n - 1] << ") left "
                                          << ::testing::PrintToString(tree(dir.path()));
  }
}

// One flush for the whole folder, after every file is written and before any
// is published, so a published name never refers to content still in memory;
// the manifest is published last.
TEST(DocumentFolder, TheFolderIsFlushedOnceBeforeAnyNameIsPublished) {
  ScratchDir dir;
  TargetRecord record = testing::sample_record();
  FaultInjectingFileSystem logged;
  ASSERT_TRUE(write_document_folder(dir / "doc", folder_view_of(record), logged).ok());
  const std::vector<std::string>& log = logged.log();
  std::vector<std::size_t> flushes, links, creates;
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_FALSE(log[i].starts_with("sync ")) << log[i];
    if (log[i] == "syncfs doc") flushes.push_back(i);
    if (log[i].starts_with("link ")) links.push_back(i);
    if (log[i].starts_with("create ")) creates.push_back(i);
  }
  ASSERT_EQ(flushes.size(), 1u) << ::testing::PrintToString(log);
  ASSERT_FALSE(links.empty());
  EXPECT_GT(links.front(), flushes[0]);
  EXPECT_LT(creates.back(), flushes[0]);
  EXPECT_EQ(log[links.back()], "link manifest.json");
}

TEST(DocumentFolder, ALeftoverTemporaryFileRollsTheFolderBackButIsNotOurs) {
  ScratchDir dir;
  const fs::path folder = dir / "doc";
  TargetRecord record = testing::sample_record();
  // The folder is new, so a leftover can only appear through someone else:
  // make the text file's temporary name exist by creating it at mkdir time.
  class PlantingFileSystem final : public FileSystem {
   public:
    explicit PlantingFileSystem(fs::path plant) : plant_(std::move(plant)) {}
    SysResult<int> create_new(const fs::path& p) override { return real().create_new(p); }
    SysResult<int> open_read(const fs::path& p) override { return real().open_read(p); }
    SysResult<void> write_all(int fd, std::string_view b) override { return real().write_all(fd, b); }
    SysResult<size_t> read(int fd, char* b, size_t n) override { return real().read(fd, b, n); }
    SysResult<void> sync(int fd) override { return real().sync(fd); }
    SysResult<void> close(int fd) override { return real().close(fd); }
    SysResult<void> sync_directory(const fs::path& p) override { return real().sync_directory(p); }
    SysResult<void> sync_file_system(const fs::path& p) override { return real().sync_file_system(p); }
    SysResult<void> make_directory(const fs::path& p) override {
      auto r = real().make_directory(p);
      if (r.ok() && p.filename() == "doc") testing::spit(plant_, "theirs");
      return r;
    }
    SysResult<void> remove_file(const fs::path& p) override { return real().remove_file(p); }
    SysResult<void> remove_directory(const fs::path& p) override { return real().remove_directory(p); }
    SysResult<void> hard_link(const fs::path& a, const fs::path& b) override { return real().hard_link(a, b); }
    SysResult<void> rename_replace(const fs::path& a, const fs::path& b) override { return real().rename_replace(a, b); }
    SysResult<void> rename_no_replace(const fs::path& a, const fs::path& b) override {
      return real().rename_no_replace(a, b);
    }
    SysResult<struct stat> stat(const fs::path& p) override { return real().stat(p); }
    SysResult<struct stat> lstat(const fs::path& p) override { return real().lstat(p); }
    Result<std::vector<std::string>, ListError> list_directory(const fs::path& p) override {
      return real().list_directory(p);
    }

   private:
    static FileSystem& real() { return real_file_system(); }
    fs::path plant_;
  } planting(folder / "document.md.partial");
  auto r = write_document_folder(folder, folder_view_of(record), planting);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(tree(folder), std::vector<std::string>{"document.md.partial"});
  EXPECT_EQ(slurp(folder / "document.md.partial"), "theirs");
}

TEST(DocumentFolder, FullTmpfsGivesTheSystemTextAndLeavesNothing) {
  ScratchDir dir;
  fs::create_directory(dir / "mnt");
  TargetRecord record = testing::sample_record();
  record.text->text.assign(256 * 1024, 'x');
  const fs::path mnt = dir / "mnt";
  auto status = testing::run_on_small_tmpfs(mnt, 64 * 1024, [&] {
    auto r = write_document_folder(mnt / "doc", folder_view_of(record));
    if (r.ok()) return 2;
    if (r.error().to_string() != platform::system_error_text(ENOSPC)) return 3;
    return tree(mnt).empty() ? 0 : 4;
  });
  if (!status) GTEST_SKIP() << "mounting a tmpfs is not allowed here; the injected failures cover this";
  EXPECT_EQ(*status, 0);
}

// The extract flow: each large output handed over as it is built, then the
// record with those outputs emptied; with `plain_first` the plain text goes
// ahead of the rest of the text output and the lists go item by item.
DocResult<void> write_staged(const fs::path& folder, const TargetRecord& record,
                             FileSystem& fs = real_file_system(), bool plain_first = false) {
  StagedDocumentFolder stage(folder, fs);
  TargetRecord rest = record;
  if (rest.text && plain_first) {
    const std::string_view text = rest.text->text;
    // In two pieces, the way a tidier hands them over.
    if (stage.take_plain_text([&](const OutputSpill::TextPieces& write) {
          write(text.substr(0, text.size() / 2));
          write(text.substr(text.size() / 2));
        }))
      rest.text->text.clear();
    if (stage.take_markdown([&](const OutputSpill::TextPieces& write) { write(rest.text->markdown); }))
      rest.text->markdown.clear();
  }
  if (rest.text && stage.take_text(*rest.text)) {
    rest.text->text.clear();
    rest.text->markdown.clear();
  }
  if (plain_first) {
    // The lists item by item as well.
    if (stage.take_embedding_items([&](const std::function<void(const EmbeddingChunk&)>& write) {
          for (const EmbeddingChunk& c : rest.embedding) write(c);
        }))
      rest.embedding.clear();
    if (stage.take_search_items([&](const std::function<void(const SearchDoc&)>& write) {
          for (const SearchDoc& d : rest.search) write(d);
        }))
      rest.search.clear();
  } else {
    if (stage.take_embedding(rest.embedding)) rest.embedding.clear();
    if (stage.take_search(rest.search)) rest.search.clear();
  }
  return stage.finish(folder_view_of(rest));
}

TEST(StagedDocumentFolder, TakenOutputsGiveTheFolderOfOneWhole) {
  ScratchDir dir;
  const TargetRecord record = testing::sample_record();
  ASSERT_FALSE(record.embedding.empty());
  ASSERT_FALSE(record.search.empty());
  ASSERT_TRUE(write_document_folder(dir / "whole", folder_view_of(record)).ok());
  const std::vector<std::string> files = tree(dir / "whole");
  for (const bool plain_first : {false, true}) {
    const std::string name = plain_first ? "plain-first" : "staged";
    ASSERT_TRUE(write_staged(dir / name, record, real_file_system(), plain_first).ok());
    ASSERT_EQ(tree(dir / name), files);
    for (const std::string& f : files) {
      if (f.ends_with("/")) continue;
      EXPECT_EQ(slurp(dir / name / f), slurp(dir / "whole" / f)) << name << " " << f;
    }
  }
}

TEST(StagedDocumentFolder, TakenOutputsTheRecordNoLongerHoldsAreNotPublished) {
  ScratchDir dir;
  StagedDocumentFolder stage(dir / "doc");
  const TargetRecord record = testing::sample_record();
  ASSERT_TRUE(stage.take_text(*record.text));
  ASSERT_TRUE(stage.take_embedding(record.embedding));
  ASSERT_TRUE(stage.take_search(record.search));
  // The record turned into a failure after its outputs were built.
  const TargetRecord failed = testing::failed_record("x.pdf", std::string(32, '0'));
  ASSERT_TRUE(stage.finish(folder_view_of(failed)).ok());
  EXPECT_EQ(tree(dir / "doc"), std::vector<std::string>{"manifest.json"});
  EXPECT_EQ(slurp(dir / "doc" / "manifest.json"),
            pretty([](auto& s, const Manifest& m) { write_pretty_manifest(s, m); }, failed.manifest));

  // A plain text taken before its output failed the budget goes the same way.
  StagedDocumentFolder early(dir / "early");
  ASSERT_TRUE(early.take_plain_text([&](const OutputSpill::TextPieces& write) { write(record.text->text); }));
  ASSERT_TRUE(early.finish(folder_view_of(failed)).ok());
  EXPECT_EQ(tree(dir / "early"), std::vector<std::string>{"manifest.json"});
}

TEST(StagedDocumentFolder, AStageThatIsNotFinishedLeavesNothing) {
  ScratchDir dir;
  const TargetRecord record = testing::sample_record();
  {
    StagedDocumentFolder stage(dir / "doc");
    ASSERT_TRUE(stage.take_text(*record.text));
    ASSERT_TRUE(stage.take_search(record.search));
    EXPECT_TRUE(fs::exists(dir / "doc"));
  }
  EXPECT_TRUE(tree(dir.path()).empty()) << ::testing::PrintToString(tree(dir.path()));
}

TEST(StagedDocumentFolder, AFailedTakeKeepsTheOutputAndFailsTheFinish) {
  ScratchDir dir;
  ASSERT_TRUE(fs::create_directory(dir / "doc"));
  StagedDocumentFolder stage(dir / "doc");
  const TargetRecord record = testing::sample_record();
  EXPECT_FALSE(stage.take_text(*record.text));
  EXPECT_FALSE(stage.take_embedding(record.embedding));
  auto r = stage.finish(folder_view_of(record));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), platform::system_error_text(EEXIST));
  EXPECT_TRUE(tree(dir / "doc").empty());
}

// As for the whole write: every single file-system failure of the staged
// flow, in a take or in the finish, is reported and leaves nothing behind.
TEST(StagedDocumentFolder, AnySingleFailureRollsEverythingBack) {
  ScratchDir dir;
  const TargetRecord record = testing::sample_record();
  FaultInjectingFileSystem counting;
  ASSERT_TRUE(write_staged(dir / "doc", record, counting).ok());
  const uint64_t calls = counting.calls();
  ASSERT_GT(calls, 30u);
  (void)remove_tree(dir / "doc");

  for (uint64_t n = 1; n <= calls; ++n) {
    FaultInjectingFileSystem faulty;
    faulty.fail(std::nullopt, ENOSPC, n);
    auto r = write_staged(dir / "doc", record, faulty);
    ASSERT_FALSE(r.ok()) << "call " << n << " (" << faulty.log()[n - 1] << ")";
    EXPECT_EQ(r.error().to_string(), platform::system_error_text(ENOSPC)) << faulty.log()[n - 1];
    EXPECT_TRUE(tree(dir.path()).empty()) << "call " << n << " (" << faulty.log()[n - 1] << ") left "
                                          << ::testing::PrintToString(tree(dir.path()));
  }
}

}  // namespace
}  // namespace vostrel::output
