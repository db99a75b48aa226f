// The JSONL shard writer: shard sets, line contents, assets, failures, and
// reopening a directory against the state file.
#include "output/jsonl_sink.h"

#include <gtest/gtest.h>

#include <thread>

#include "document/record_json.h"
#include "fault_fs.h"
#include "output/shard_names.h"
#include "output_test_support.h"
#include "pipeline/sqlite_state.h"

namespace vostrel::output {
namespace {

namespace fs = std::filesystem;

using testing::FaultInjectingFileSystem;
using testing::Op;
using testing::ScratchDir;
using testing::slurp;
using testing::spit;
using testing::tree;

// The flags stand for agent, embedding, search and text, in that order. The manifest has no flag,
// since it is written whatever the purposes are.
constexpr PurposeFlags kAll = {true, true, true, true};

// Splits a shard into lines without their line feeds, and also fails the test if the file ends in
// the middle of a line.
std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::string text = slurp(p);
  size_t start = 0;
  // After the loop, start is just past the last line feed. For "a\nb" it is 2 while the size is 3,
  // so the check below fails; for an empty file both are 0 and no lines come back.
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  EXPECT_EQ(start, text.size()) << "the last line of " << p << " has no line feed";
  return out;
}

// Gives each number its own source path and a 32-digit hexadecimal id, so records do not share an
// asset folder and a repeated call with the same number gives the same record.
TargetRecord numbered(int i) {
  const std::string id = blake3_hex(std::to_string(i)).substr(0, 32);
  return testing::sample_record("in/doc" + std::to_string(i) + ".md", id);
}

// Opening with resume set lets a test open the same database again after an interruption and find
// the rows written before it.
std::shared_ptr<StateStore> open_state(const fs::path& db) {
  auto s = open_state_store(db, "identity", /*resume=*/true);
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().message());
  return std::shared_ptr<StateStore>(std::move(*s));
}

// A failed open is reported without ending the test and comes back as nullptr, so a caller that
// goes on to use the sink should check it where failure is plausible.
std::unique_ptr<JsonlShardSink> open_sink(const fs::path& dir, uint64_t shard_size, PurposeFlags purposes = kAll,
                                          std::shared_ptr<StateStore> state = nullptr,
                                          FileSystem& fs = real_file_system()) {
  auto sink = open_shard_writer(dir, shard_size, purposes, std::move(state), fs);
  EXPECT_TRUE(sink.ok()) << (sink.ok() ? "" : sink.error().to_string());
  return sink.ok() ? std::move(*sink) : nullptr;
}

// The placeholder lets a test compare the text directly: a sink that opens when it should be
// refused shows up as "(opened)" in the failure message.
std::string error_of(const DocResult<std::unique_ptr<JsonlShardSink>>& r) {
  return r.ok() ? std::string("(opened)") : r.error().to_string();
}

TEST(JsonlSink, ShardSizeTwoWithFiveDocumentsGivesSetsOfTwoTwoAndOne) {
  ScratchDir dir;
  auto sink = open_sink(dir.path(), 2);
  // Documents 0 and 1 fill set 0, and 2 and 3 fill set 1. A full set is not closed by its last
  // document but by the arrival of the next one.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(sink->write_record(numbered(i), std::nullopt).ok());
  // The second set stays in its buffers until the fifth document arrives.
  EXPECT_EQ(fs::file_size(dir / "manifest_000001.jsonl"), 0u);
  // Document 4 closes set 1, which brings its two lines to the file, and opens set 2, whose files
  // exist but stay empty until finish.
  ASSERT_TRUE(sink->write_record(numbered(4), std::nullopt).ok());
  EXPECT_EQ(lines_of(dir / "manifest_000001.jsonl").size(), 2u);
  EXPECT_EQ(fs::file_size(dir / "manifest_000002.jsonl"), 0u);
  ASSERT_TRUE(sink->finish().ok());

  std::vector<std::string> expected;
  for (const char* kind : {"agent", "embedding", "manifest", "search", "text"}) {
    for (int n = 0; n < 3; ++n) expected.push_back(shard_file_name(kind, n));
  }
  std::vector<std::string> files = tree(dir.path());
  // The sample records carry a PNG, so the tree also lists the asset folders and files. They are
  // dropped to leave just the 5 kinds times 3 sets of shards.
  std::erase_if(files, [](const std::string& f) { return f.starts_with("assets"); });
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);
  const size_t per_set[] = {2, 2, 1};
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(lines_of(dir / shard_file_name("manifest", n)).size(), per_set[n]);
    EXPECT_EQ(lines_of(dir / shard_file_name("text", n)).size(), per_set[n]);
    // Each sample record has two chunks, so the embedding shards hold 4, 4 and 2 lines.
    EXPECT_EQ(lines_of(dir / shard_file_name("embedding", n)).size(), 2 * per_set[n]);
  }
}

TEST(JsonlSink, ShardSizeZeroActsAsOneAndNoDocumentsMeansNoFiles) {
  ScratchDir dir;
  // Only the text purpose is on. The records still carry an agent output with an asset, yet the
  // exact listing below shows that neither an agent shard nor an asset folder is made.
  auto sink = open_sink(dir.path(), 0, {false, false, false, true});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sink->write_record(numbered(i), std::nullopt).ok());
  ASSERT_TRUE(sink->finish().ok());
  EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"manifest_000000.jsonl", "manifest_000001.jsonl",
                                                         "manifest_000002.jsonl", "text_000000.jsonl",
                                                         "text_000001.jsonl", "text_000002.jsonl"}));

  ScratchDir empty;
  // Shard files are created when a record arrives, not when the sink opens, so flushing and
  // finishing an unused sink must succeed and leave the directory empty.
  auto none = open_sink(empty.path(), 5);
  ASSERT_TRUE(none->flush().ok());
  ASSERT_TRUE(none->finish().ok());
  EXPECT_TRUE(tree(empty.path()).empty());
}

TEST(JsonlSink, LinesAreCompactRecordsInOrderAndAgentLinksPointIntoTheAssetFolder) {
  ScratchDir dir;
  TargetRecord record = testing::sample_record();
  const Asset asset = record.agent->assets[0];
  auto sink = open_sink(dir.path(), 10);
  ASSERT_TRUE(sink->write_record(record, std::nullopt).ok());
  ASSERT_TRUE(sink->finish().ok());

  // Expected lines come from the same record writers the project uses elsewhere, so these checks
  // cover which value lands on which line and in what order, not the JSON syntax itself.
  const auto compact = [](auto write, const auto& value) { return docjson::to_json_text(value, write); };
  EXPECT_EQ(lines_of(dir / "manifest_000000.jsonl"),
            std::vector<std::string>{compact([](auto& w, const Manifest& m) { recjson::write_manifest(w, m); },
                                             record.manifest)});
  EXPECT_EQ(lines_of(dir / "text_000000.jsonl"),
            std::vector<std::string>{compact([](auto& w, const TextOutput& t) { recjson::write_text_output(w, t); },
                                             *record.text)});
  const auto chunks = lines_of(dir / "embedding_000000.jsonl");
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[1], compact([](auto& w, const EmbeddingChunk& c) { recjson::write_embedding_chunk(w, c); },
                               record.embedding[1]));
  EXPECT_EQ(lines_of(dir / "search_000000.jsonl").size(), 1u);

  const auto agent = lines_of(dir / "agent_000000.jsonl");
  ASSERT_EQ(agent.size(), 1u);
  const std::string rel = "assets/" + record.manifest.document_id + "/" + asset.filename;
  const std::string agent_json =
      compact([](auto& w, const AgentJson& a) { recjson::write_agent_json(w, a); }, record.agent->agent);
  // The agent line is put together by hand to pin its field order. The Markdown link "asset:" plus
  // the id has become "assets/", the document id and the file name, relative to the output
  // directory, and the asset file must exist at that path.
  EXPECT_EQ(agent[0], "{\"document_id\":\"" + record.manifest.document_id + "\",\"source_path\":\"docs/a.md\"," +
                          "\"markdown\":\"# A\\n![p](" + rel + ")\\n\",\"agent\":" + agent_json + "}");
  EXPECT_EQ(slurp(dir / rel), asset.bytes);
}

// The batch prepares records on its workers, all at once, and the writer
// writes them in the order they arrive: the files must be those that
// writing the records one after another gives, with the same state rows.
TEST(JsonlSink, RecordsPreparedOnSeveralThreadsWriteTheSameFilesAsRecordsWrittenInTurn) {
  // With 5 documents to a set, 24 records give sets of 5, 5, 5, 5 and 4, so the last one is closed
  // by finish rather than by a following record.
  constexpr int kRecords = 24;
  const auto record_of = [](int i) {
    // The three divisors overlap to mix the cases: record 0 has no assets, chunks or text, record
    // 1 is complete, and record 12 lacks both assets and chunks.
    TargetRecord r = numbered(i);
    if (i % 3 == 0) r.agent->assets.clear();  // Markdown written as it is
    if (i % 4 == 0) r.embedding.clear();      // a built purpose without lines
    if (i % 5 == 0) r.text.reset();
    return r;
  };
  ScratchDir one_by_one_dir;
  ScratchDir prepared_dir;
  for (const fs::path& p : {one_by_one_dir / "out", prepared_dir / "out", prepared_dir / "other"})
    fs::create_directories(p);
  // Each sink gets its own database, so the rows can be counted separately and one run cannot mark
  // the other's documents done.
  const std::shared_ptr<StateStore> one_by_one_state = open_state(one_by_one_dir / "state.db");
  const std::shared_ptr<StateStore> prepared_state = open_state(prepared_dir / "state.db");
  auto one_by_one = open_sink(one_by_one_dir / "out", 5, kAll, one_by_one_state);
  auto prepared = open_sink(prepared_dir / "out", 5, kAll, prepared_state);
  ASSERT_TRUE(one_by_one && prepared);
  for (int i = 0; i < kRecords; ++i) {
    ASSERT_TRUE(one_by_one->write_record(record_of(i), blake3_hex(std::to_string(i))).ok());
  }
  // The vector has its full size before the threads start. Each thread then fills different slots,
  // so no lock is needed and no reallocation can move them.
  std::vector<std::unique_ptr<PreparedRecord>> made(kRecords);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop changes it. The rest is captured by
    // reference, which holds because the threads are joined before those variables go away.
    threads.emplace_back([&, t] {
      // Thread t takes every fourth record: thread 1 prepares 1, 5, 9 and so on up to 21.
      for (int i = t; i < kRecords; i += 4) {
        // Four threads call this on one sink at the same time without a lock, so preparing must
        // not depend on the order of the calls.
        made[i] = prepared->prepare_record(record_of(i), blake3_hex(std::to_string(i)), {});
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Writing takes ownership of each prepared record and happens on one thread in index order; that
  // order, not the order of preparation, decides which set a document falls into.
  for (int i = 0; i < kRecords; ++i) ASSERT_TRUE(prepared->write_prepared(std::move(made[i])).ok());
  ASSERT_TRUE(one_by_one->finish().ok());
  ASSERT_TRUE(prepared->finish().ok());

  const std::vector<std::string> files = tree(one_by_one_dir / "out");
  // The lists must match before the loop compares contents, because it uses names from the first
  // tree to read files in the second.
  ASSERT_EQ(files, tree(prepared_dir / "out"));
  // Five sets of five kinds make 25 shard files. The asset entries must bring the list above that,
  // which shows that the comparison below covers assets too.
  EXPECT_GT(files.size(), 5u * 5u);
  for (const std::string& f : files) {
    if (fs::is_directory(one_by_one_dir / "out" / f)) continue;
    EXPECT_EQ(slurp(one_by_one_dir / "out" / f), slurp(prepared_dir / "out" / f)) << f;
  }
  EXPECT_EQ(*one_by_one_state->count_done(), uint64_t{kRecords});
  EXPECT_EQ(*prepared_state->count_done(), uint64_t{kRecords});

  auto other = open_sink(prepared_dir / "other", 5);
  // A WholeRecord was not made by this sink's prepare_record. The sink must turn it down with an
  // error instead of treating it as its own prepared form.
  auto whole = std::make_unique<WholeRecord>(record_of(0), std::nullopt, std::vector<uint64_t>{});
  auto refused = other->write_prepared(std::move(whole));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "prepared record of another sink");
}

TEST(JsonlSink, FailedDocumentsAddOnlyAManifestLineYetEverySetHasAllItsFiles) {
  ScratchDir dir;
  auto sink = open_sink(dir.path(), 10);
  // The first document fails and the second has no chunks. That leaves two manifest lines, one
  // text line and an embedding shard that exists with zero bytes.
  TargetRecord no_chunks = numbered(1);
  no_chunks.embedding.clear();
  ASSERT_TRUE(sink->write_record(testing::failed_record("in/bad.pdf", std::string(32, 'f')), std::nullopt).ok());
  ASSERT_TRUE(sink->write_record(no_chunks, std::nullopt).ok());
  ASSERT_TRUE(sink->finish().ok());
  EXPECT_EQ(lines_of(dir / "manifest_000000.jsonl").size(), 2u);
  EXPECT_EQ(lines_of(dir / "text_000000.jsonl").size(), 1u);
  EXPECT_EQ(fs::file_size(dir / "embedding_000000.jsonl"), 0u);
  EXPECT_TRUE(fs::exists(dir / "agent_000000.jsonl"));
}

TEST(JsonlSink, ExistingAssetsAreKeptAndOcrTextIsRewrittenOnlyWhenItDiffers) {
  ScratchDir dir;
  TargetRecord record = testing::sample_record();
  Asset& asset = record.agent->assets[0];
  asset.ocr = OcrResult{OcrStatus::kSuccess, "recognised", std::nullopt, 5, std::nullopt, std::nullopt};
  const fs::path folder = dir / "assets" / record.manifest.document_id;
  fs::create_directories(folder);
  // These bytes differ from the asset on purpose. An asset file that already exists under its name
  // is left alone without comparing contents, while the OCR text beside it is compared.
  spit(folder / asset.filename, "left by an earlier run");
  spit(folder / ocr_text_file_name(asset.filename), "recognised");

  FaultInjectingFileSystem faulty;
  auto sink = open_sink(dir.path(), 10, kAll, nullptr, faulty);
  ASSERT_TRUE(sink->write_record(record, std::nullopt).ok());
  EXPECT_EQ(slurp(folder / asset.filename), "left by an earlier run");
  const auto& log = faulty.log();
  // An OCR text is written through a ".partial" file. No such creation in the log means the equal
  // text was not rewritten, which reading the file back could not show.
  EXPECT_EQ(std::count(log.begin(), log.end(), "create " + ocr_text_file_name(asset.filename) + ".partial"), 0);

  // Writing the same document again with a new text must replace the old file, whereas the image
  // keeps its first contents.
  asset.ocr->text = "read again";
  ASSERT_TRUE(sink->write_record(record, std::nullopt).ok());
  ASSERT_TRUE(sink->finish().ok());
  EXPECT_EQ(slurp(folder / ocr_text_file_name(asset.filename)), "read again");
}

TEST(JsonlSink, AssetsThatDisagreeWithTheirBytesAreRefused) {
  ScratchDir dir;
  TargetRecord record = testing::sample_record();
  // The id still matches the bytes, but the name ends in .jpg while the bytes begin with a PNG
  // signature. That mismatch alone must be refused.
  record.agent->assets[0].filename = record.agent->assets[0].id + ".jpg";
  auto sink = open_sink(dir.path(), 10);
  auto r = sink->write_record(record, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "자산 계약 불일치");
}

TEST(JsonlSink, TheAssetFolderIsNamedOnlyByAPlainDocumentId) {
  ScratchDir dir;
  auto sink = open_sink(dir.path(), 10);
  // Used as a folder below "assets", this id would climb out of the scratch directory and land
  // beside it, which is why the last check looks in the parent directory.
  auto r = sink->write_record(testing::sample_record("a.md", "../../escape"), std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "document id is not a folder name: ../../escape");
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape"));
}

TEST(JsonlSink, WriteFailuresNameTheirStepAndAFullDiskIsDiskFull) {
  {
    ScratchDir dir;
    FaultInjectingFileSystem faulty;
    // Without a file filter the fault hits the first write, which is the asset's. Shard lines are
    // still in their buffers then, so write_record itself reports the full disk.
    faulty.fail(Op::kWrite, ENOSPC);
    auto sink = open_sink(dir.path(), 10, kAll, nullptr, faulty);
    auto r = sink->write_record(testing::sample_record(), std::nullopt);  // the asset file is written at once
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), DocumentError::Kind::kDiskFull);
  }
  {
    ScratchDir dir;
    FaultInjectingFileSystem faulty;
    // The filter spares the PNG, so write_record succeeds with its lines buffered and the error
    // appears at flush. Without a state file the shards carry their final names, so the suffix
    // test matches them.
    faulty.fail(Op::kWrite, ENOSPC, 0, [](const fs::path& p) {
               return p.filename().string().ends_with(".jsonl");
             });
    auto sink = open_sink(dir.path(), 10, kAll, nullptr, faulty);
    ASSERT_TRUE(sink->write_record(testing::sample_record(), std::nullopt).ok());
    auto flushed = sink->flush();
    ASSERT_FALSE(flushed.ok());
    EXPECT_EQ(flushed.error().kind(), DocumentError::Kind::kDiskFull);
  }
  {
    // A line longer than the buffer reaches the file while its JSON is written.
    ScratchDir dir;
    FaultInjectingFileSystem faulty;
    faulty.fail(Op::kWrite, EIO, 0, [](const fs::path& p) {
               return p.filename() == "text_000000.jsonl";
             });
    auto sink = open_sink(dir.path(), 10, kAll, nullptr, faulty);
    TargetRecord big = testing::sample_record();
    // At 20000 characters the text does not fit the buffer, so the write error comes up inside
    // write_record and carries the "json write" prefix.
    big.text->text.assign(20000, 'x');
    auto r = sink->write_record(big, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "json write: " + platform::system_error_text(EIO));
  }
  {
    ScratchDir dir;
    FaultInjectingFileSystem faulty;
    // Syncing belongs to finish, so the record is accepted first. The error must name the shard
    // that could not be synced.
    faulty.fail(Op::kSync, EIO, 0, [](const fs::path& p) {
               return p.filename() == "search_000000.jsonl";
             });
    auto sink = open_sink(dir.path(), 10, kAll, nullptr, faulty);
    ASSERT_TRUE(sink->write_record(testing::sample_record(), std::nullopt).ok());
    auto r = sink->finish();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "search_000000.jsonl: " + platform::system_error_text(EIO));
  }
  {
    ScratchDir dir;
    // Even an empty file left under a shard's name must not be reused. Opening the sink still
    // succeeds; the clash shows when the first record creates the files, and gives EEXIST.
    spit(dir / "text_000000.jsonl", "");
    auto sink = open_sink(dir.path(), 10);
    auto r = sink->write_record(testing::sample_record(), std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(),
              "open " + (dir / "text_000000.jsonl").string() + ": " + platform::system_error_text(EEXIST));
  }
}

// --- with a state file ---------------------------------------------------------

class JsonlStateTest : public ::testing::Test {
 protected:
  // Shards go into a subdirectory so that state.db, which lies beside it, does not show up in
  // listings of the output.
  fs::path out() const { return scratch_ / "out"; }
  void SetUp() override { fs::create_directory(out()); }
  // Opens the store on first use and then hands out the same one, so the sink and the checks of a
  // test see the same rows.
  std::shared_ptr<StateStore> state() {
    if (!state_) state_ = open_state(scratch_ / "state.db");
    return state_;
  }
  // The old store is released before the file is opened again. It closes only when no one else
  // shares it, so a sink using it must be gone before this is called.
  void reopen_state() {
    state_.reset();
    state_ = open_state(scratch_ / "state.db");
  }
  // Writes `count` documents starting at `first`, each with its source hash.
  void write(JsonlShardSink& sink, int first, int count) {
    // A failed assertion here ends this helper but not the calling test.
    for (int i = first; i < first + count; ++i)
      ASSERT_TRUE(sink.write_record(numbered(i), "hash" + std::to_string(i)).ok());
  }
  bool done(int i) { return state()->is_done("in/doc" + std::to_string(i) + ".md", "hash" + std::to_string(i)).value(); }

  // Members are destroyed in reverse order, so the fixture lets go of the state before the
  // directory holding its database is removed. Keep this order.
  ScratchDir scratch_;
  std::shared_ptr<StateStore> state_;
};

TEST_F(JsonlStateTest, SetsAreRecordedPublishedAndTheirDocumentsDone) {
  auto sink = open_sink(out(), 2, kAll, state());
  write(*sink, 0, 2);
  // The failed document is the third, so its arrival closes set 0 and opens set 1. Document 0 is
  // therefore already done below, although finish has not run.
  sink->write_record(testing::failed_record("in/bad.pdf", std::string(32, 'f')), "hashbad").value();
  // The second set is still under its temporary names and not recorded.
  EXPECT_TRUE(fs::exists(out() / "manifest_000001.jsonl.partial"));
  EXPECT_FALSE(fs::exists(out() / "manifest_000001.jsonl"));
  EXPECT_TRUE(done(0));
  EXPECT_FALSE(state()->is_done("in/bad.pdf", "hashbad").value());
  ASSERT_TRUE(sink->finish().ok());

  auto shards = state()->list_shards().value();
  // Two sets of five kinds give ten rows. Each must hold the hash of the finished file's full
  // contents, which a later reopening compares.
  ASSERT_EQ(shards.size(), 10u);
  for (const ShardRecord& s : shards) {
    EXPECT_TRUE(s.published) << s.name;
    EXPECT_EQ(s.file_hash, blake3_hex(slurp(out() / s.name))) << s.name;
  }
  // The count covers recorded rows, 2 successes and 1 failure, while is_done still answers false
  // for the failure.
  EXPECT_EQ(state()->count_done().value(), 3u);  // the failed one is recorded, not done
  EXPECT_FALSE(state()->is_done("in/bad.pdf", "hashbad").value());
  for (const std::string& f : tree(out())) EXPECT_FALSE(f.ends_with(".partial")) << f;
}

TEST_F(JsonlStateTest, DirectoryIsForcedToDiskAfterLinkingAndBeforeMarkingPublished) {
  // A state that notes its calls in the file system's log, for one order.
  class NotingState final : public StateStore {
   public:
    NotingState(std::shared_ptr<StateStore> inner, FaultInjectingFileSystem& fs) : inner_(std::move(inner)), fs_(fs) {}
    std::string_view debug_name() const override { return "NotingState"; }
    Result<bool> is_done(std::string_view a, std::string_view b) override { return inner_->is_done(a, b); }
    Result<void> record_done(const std::vector<DoneRecord>& r) override { return inner_->record_done(r); }
    Result<void> record_shard(std::string_view n, std::string_view h, const std::vector<DoneRecord>& r) override {
      // The note is made before the call is passed on, so the log shows when the sink asked for
      // the step relative to its file operations.
      fs_.note("record " + std::string(n));
      return inner_->record_shard(n, h, r);
    }
    Result<void> publish_shard(std::string_view n) override {
      fs_.note("published " + std::string(n));
      return inner_->publish_shard(n);
    }
    Result<std::vector<ShardRecord>> list_shards() override { return inner_->list_shards(); }
    Result<void> forget_shard(std::string_view n) override { return inner_->forget_shard(n); }
    Result<uint64_t> retain_done(uint64_t p, const Decide& d) override { return inner_->retain_done(p, d); }
    Result<uint64_t> count_done() override { return inner_->count_done(); }

   private:
    std::shared_ptr<StateStore> inner_;
    FaultInjectingFileSystem& fs_;
  };
  FaultInjectingFileSystem faulty;
  auto noting = std::make_shared<NotingState>(state(), faulty);
  // With text as the only purpose the set has two files, which keeps the expected order short.
  auto sink = open_sink(out(), 5, {false, false, false, true}, noting, faulty);
  write(*sink, 0, 1);
  // Drops the operations from opening and writing, so the log holds just what finish does.
  faulty.clear_log();
  ASSERT_TRUE(sink->finish().ok());
  std::vector<std::string> order;
  for (const std::string& l : faulty.log()) {
    if (l.starts_with("record") || l.starts_with("link") || l.starts_with("sync_dir") || l.starts_with("published"))
      order.push_back(l);
  }
  // Recording comes first, so an interrupted set can be completed from its rows. The manifest is
  // recorded last, so its row shows that the set's other rows exist. The directory sync stands
  // before the published marks because otherwise the state could claim names that a power loss had
  // removed.
  EXPECT_EQ(order, (std::vector<std::string>{"record text_000000.jsonl", "record manifest_000000.jsonl",
                                             "link text_000000.jsonl", "link manifest_000000.jsonl", "sync_dir out",
                                             "published text_000000.jsonl", "published manifest_000000.jsonl"}));
}

TEST_F(JsonlStateTest, InterruptedBeforeRecordingTheSetIsDeletedAndNumberingGoesOn) {
  {
    auto sink = open_sink(out(), 2, kAll, state());
    write(*sink, 0, 3);  // set 0 published, set 1 open
  }  // dropped without finish
  // Set 1 held document 2 and was never recorded, so its files are still under their temporary
  // names.
  EXPECT_TRUE(fs::exists(out() / "text_000001.jsonl.partial"));
  reopen_state();
  auto sink = open_sink(out(), 2, kAll, state());
  ASSERT_NE(sink, nullptr);
  // Opening keeps set 0, deletes the leftovers of set 1 and hands out number 1 again, so no gap
  // appears in the numbering.
  EXPECT_EQ(sink->next_shard(), 1u);
  EXPECT_FALSE(fs::exists(out() / "text_000001.jsonl.partial"));
  EXPECT_TRUE(done(0));
  // A document becomes done together with its set. Document 2 therefore counts as not done and has
  // to be written again.
  EXPECT_FALSE(done(2));
  write(*sink, 2, 1);
  ASSERT_TRUE(sink->finish().ok());
  EXPECT_EQ(lines_of(out() / "manifest_000001.jsonl").size(), 1u);
  EXPECT_TRUE(done(2));
}

TEST_F(JsonlStateTest, InterruptedBetweenRecordingAndPublishingTheSetIsCompleted) {
  {
    FaultInjectingFileSystem faulty;
    // Linking comes after recording, so this fault stops the set when the state knows it but not
    // all of its files have their final names.
    faulty.fail(Op::kHardLink, EIO, 1);
    auto sink = open_sink(out(), 5, kAll, state(), faulty);
    write(*sink, 0, 2);
    auto r = sink->finish();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string().rfind("publish ", 0), 0u) << r.error().to_string();
  }
  // The manifest is linked last, so after a failed link it still has its temporary name.
  EXPECT_TRUE(fs::exists(out() / "manifest_000000.jsonl.partial"));
  reopen_state();
  auto sink = open_sink(out(), 5, kAll, state());
  ASSERT_NE(sink, nullptr);
  // Set 0 was completed from its rows and temporary files during opening. New documents go to set
  // 1, and the two documents are done without being written again.
  EXPECT_EQ(sink->next_shard(), 1u);
  EXPECT_EQ(lines_of(out() / "manifest_000000.jsonl").size(), 2u);
  for (const std::string& f : tree(out())) EXPECT_FALSE(f.ends_with(".partial")) << f;
  const std::vector<ShardRecord> shards = state()->list_shards().value();
  for (const ShardRecord& s : shards) EXPECT_TRUE(s.published) << s.name;
  EXPECT_TRUE(done(0));
  EXPECT_TRUE(done(1));
}

TEST_F(JsonlStateTest, ReopeningRefusesWhatDoesNotMatchTheState) {
  {
    auto sink = open_sink(out(), 5, {false, true, false, true}, state());
    write(*sink, 0, 1);
    ASSERT_TRUE(sink->finish().ok());
  }
  // Each call opens the same directory and state with other purposes. The resulting sink is
  // dropped at once, so the calls do not disturb one another.
  const auto reopen = [&](PurposeFlags purposes) { return open_shard_writer(out(), 5, purposes, state()); };
  // Leaving out a purpose the state has shards for is refused, and so is adding one below that the
  // kept set lacks; either would leave sets with different kinds of files.
  EXPECT_EQ(error_of(reopen({false, false, false, true})),
            "the state records embedding shards; resume with the same --targets");
  EXPECT_EQ(error_of(reopen({false, true, true, true})),
            "output shard manifest_000000.jsonl has no search shard in the state; refusing to resume");
  EXPECT_TRUE(reopen({false, true, false, true}).ok());

  // Files whose names are not shard names, and the asset folder, do not block a resume.
  spit(out() / "notes.txt", "");
  fs::create_directories(out() / "assets" / "x");
  EXPECT_TRUE(reopen({false, true, false, true}).ok());
  // This name parses as text shard 9, but the state has no row for it, so the sink refuses rather
  // than deleting or overwriting it.
  spit(out() / "text_000009.jsonl", "");
  EXPECT_EQ(error_of(reopen({false, true, false, true})),
            "output shard " + (out() / "text_000009.jsonl").string() +
                " is not recorded in the state; refusing to resume");
  // Removed so that the next refusal can come only from the changed manifest.
  fs::remove(out() / "text_000009.jsonl");

  spit(out() / "manifest_000000.jsonl", "changed\n");
  EXPECT_EQ(error_of(reopen({false, true, false, true})),
            "output shard " + (out() / "manifest_000000.jsonl").string() +
                " is missing or was modified after it was recorded; refusing to resume");
}

TEST_F(JsonlStateTest, APurposeShardOfAKeptSetMustStillBeThere) {
  {
    auto sink = open_sink(out(), 5, {false, false, false, true}, state());
    write(*sink, 0, 1);
    ASSERT_TRUE(sink->finish().ok());
  }
  // The manifest is intact, so the set is kept, and its other shards are then checked against
  // their recorded hashes too.
  spit(out() / "text_000000.jsonl", "edited\n");
  EXPECT_EQ(error_of(open_shard_writer(out(), 5, {false, false, false, true}, state())),
            "output shard text_000000.jsonl is missing or modified for a recorded manifest shard; refusing to resume");
}

TEST_F(JsonlStateTest, AnAbandonedShardIsRemovedOnlyWhenItIsTheRecordedOne) {
  // A purpose shard recorded without its manifest shard (its set never finished recording).
  ASSERT_TRUE(state()->record_shard("text_000000.jsonl", blake3_hex("ours\n"), {}).ok());
  spit(out() / "text_000000.jsonl", "ours\n");
  // Both the final and the temporary name exist, as after a link whose temporary name was not yet
  // removed. Both must go, along with the row.
  spit(out() / "text_000000.jsonl.partial", "ours\n");
  auto sink = open_shard_writer(out(), 5, {false, false, false, true}, state());
  ASSERT_TRUE(sink.ok()) << error_of(sink);
  // Nothing was kept, so numbering starts at 0 again.
  EXPECT_EQ((*sink)->next_shard(), 0u);
  EXPECT_TRUE(tree(out()).empty());
  EXPECT_TRUE(state()->list_shards().value().empty());

  ASSERT_TRUE(state()->record_shard("text_000000.jsonl", blake3_hex("ours\n"), {}).ok());
  // The row expects the hash of "ours\n", so this file cannot be shown to be the sink's own.
  // Opening must fail and leave the contents untouched.
  spit(out() / "text_000000.jsonl", "theirs\n");
  EXPECT_EQ(error_of(open_shard_writer(out(), 5, {false, false, false, true}, state())),
            "output shard " + (out() / "text_000000.jsonl").string() +
                " differs from the state record; refusing to resume");
  EXPECT_EQ(slurp(out() / "text_000000.jsonl"), "theirs\n");
}

}  // namespace
}  // namespace vostrel::output
