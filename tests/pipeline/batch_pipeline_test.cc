// Job processing and the pipeline stages with a stand-in sink: skips,
// resumed documents, output checks, the cache's re-identification, writer
// failures and crashes of a stage.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "engine/driver.h"
#include "extractor/registry.h"
#include "pipeline/job.h"
#include "pipeline/pipeline_stages.h"
#include "platform/files.h"
#include "platform/log.h"
#include "run_interfaces/state_store.h"
#include "support/testdata.h"
#include "targets/target_builder.h"
#include "util/blake3.h"

namespace vostrel {
namespace {

namespace fs = std::filesystem;

// Built on the first call and shared by every test in this process. The returned reference stays
// valid until the static is destroyed at exit.
const engine::ExtractorRegistry& registry() {
  static const engine::ExtractorRegistry r = extractor::build_extractor_registry();
  return r;
}

// The registry's static is completed while this one is still being constructed, so it is destroyed
// after it. The callback moves the document on and passes the size, options and budget through
// unchanged.
const engine::EngineOutputServices& real_services() {
  static const engine::EngineOutputServices s(
      registry(), nullptr, [](Document doc, uint64_t size, const TargetOptions& options, uint64_t budget) {
        return build_target_outputs(std::move(doc), size, options, budget);
      });
  return s;
}

// Extraction that crashes, as a back-end bug outside any guard would.
class CrashingServices final : public OutputServices {
 public:
  // Throws instead of returning an error value, so the exception leaves the job code and has to be
  // dealt with by the stage that runs the worker.
  DocResult<Document> extract_document(std::string_view, std::string_view, std::string_view,
                                       const ExtractOptions&) const override {
    throw std::runtime_error("boom");
  }
  DocResult<TargetOutputs> build_target_outputs(Document, uint64_t, const TargetOptions&, uint64_t) const override {
    throw std::runtime_error("boom");
  }
};

// Only is_done has behaviour that tests can steer. The other methods report success with empty or
// zero results, so no test can check here what was recorded as done.
class FakeState final : public StateStore {
 public:
  bool fail = false;
  std::string done_path;
  std::string_view debug_name() const override { return "FakeState"; }
  Result<bool> is_done(std::string_view path, std::string_view) override {
    // Checked before the path, so a failing store gives an error even for a document that is
    // marked as done.
    if (fail) return make_error("state: disk I/O error");
    // The second argument is ignored and the whole path must match. With the default empty
    // done_path, no document with a real path counts as done.
    return path == done_path;
  }
  Result<void> record_done(const std::vector<DoneRecord>&) override { return {}; }
  Result<void> record_shard(std::string_view, std::string_view, const std::vector<DoneRecord>&) override { return {}; }
  Result<void> publish_shard(std::string_view) override { return {}; }
  Result<std::vector<ShardRecord>> list_shards() override { return std::vector<ShardRecord>{}; }
  Result<void> forget_shard(std::string_view) override { return {}; }
  Result<uint64_t> retain_done(uint64_t, const Decide&) override { return uint64_t{0}; }
  Result<uint64_t> count_done() override { return uint64_t{0}; }
};

class FakeSink final : public output::OutputSink {
 public:
  // The count of flushes starts at 0, so the default of -1 matches none of them and each flush
  // succeeds.
  int fail_flush_at = -1;  // the n-th flush (from 0) fails
  std::vector<TargetRecord> written;
  int flushes = 0;
  bool finished = false;
  // Keeps the record and drops the other two arguments, so tests can look at what reached the sink
  // but not at payloads.
  DocResult<void> write_record_with_payload(TargetRecord record, const std::optional<std::string>&,
                                            std::span<const uint64_t>) override {
    written.push_back(std::move(record));
    return {};
  }
  DocResult<void> flush() override {
    // The old count is compared and then raised, so 0 fails the very first flush. A failed flush
    // is counted too, which lets a later one succeed.
    if (flushes++ == fail_flush_at) return unexpected(DocumentError::other("disk went away"));
    return {};
  }
  DocResult<void> finish() override {
    finished = true;
    return {};
  }
  std::optional<DestinationReport> destination_report() const override {
    // Counts records as soon as they are written, flushed or not. A run whose flush fails
    // therefore still reports them as inserted.
    return DestinationReport{"fake", written.size(), 0, 0, 0, 0};
  }
};

// One run's worth of shared pieces around a JobContext.
struct Harness {
  // Tests change these settings after the constructor has run and the jobs see the change, so the
  // context refers to this object. A Harness must therefore stay where it was built while its
  // context is in use.
  BatchSettings settings;
  ExtractOptions extract;
  // One flag for the memory budget, the job context and, in the pipeline tests, the stages.
  // Setting it from any side is seen by all of them.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<MemoryBudget> output_budget;
  ProgressDisplay display{false, false, 79};
  RecentFilesPanel panel;
  RunCounters counters;
  // Optional so that it can be filled at the end of the constructor, once the settings, the limits
  // and the budget it is given are ready.
  std::optional<JobContext> ctx;

  explicit Harness(const OutputServices& services = real_services(), uint64_t flush_reserve = 1 << 20,
                   DiskCache* cache = nullptr) {
    settings.max_output_bytes = 1 << 20;
    // A copy taken once. A test that lowers settings.max_output_bytes later leaves this extraction
    // limit at 1 MiB, which makes it possible to pass extraction and fail the later check on the
    // record.
    extract.limits.max_output_bytes = settings.max_output_bytes;
    // With the default flush reserve of 1 MiB, 7 MiB of these 8 MiB remain for admitting
    // documents. That is the ceiling the charge tests expect.
    output_budget = make_memory_budget(stop, 8 << 20);
    ctx.emplace(JobContext{stop, output_budget, settings, services, extract, std::nullopt, cache, "fp", "in/",
                           flush_reserve, panel, display, counters});
  }
};

Job document_job(std::string path, std::string bytes) {
  // Read before the bytes are moved. Inside the call below, the order in which the arguments are
  // evaluated is not fixed, so size() there could see an emptied string.
  const uint64_t size = bytes.size();
  return Job{InputEntry::document(std::move(path), std::move(bytes), size), std::nullopt, {}};
}

// The record a job sent, kept whole as it is without a sink.
const output::WholeRecord& whole(const JobResult& result) {
  // Both steps throw on a mismatch: std::get when the result is an error, the cast when the record
  // is of another kind. A wrong result fails the test instead of being read as something else.
  return dynamic_cast<const output::WholeRecord&>(*std::get<JobRecord>(result).record);
}

// Runs the jobs one after another on the calling thread and then collects what they sent. Nothing
// receives in the meantime, so a call must not produce more results than the channel's 64 slots.
template <class... Jobs>
std::vector<JobResult> run_jobs(Harness& h, Jobs&&... given) {
  // Filled one job at a time because an initializer list would copy its elements, document bytes
  // included.
  std::vector<Job> jobs;
  (jobs.push_back(std::forward<Jobs>(given)), ...);
  auto [tx, rx] = make_channel<JobResult>(64);
  for (Job& j : jobs) process_job(*h.ctx, std::move(j), tx);
  // The loop below ends when recv comes back empty, which needs the last sender to be gone.
  // Without this drop it would wait for more results.
  tx.drop();
  std::vector<JobResult> out;
  while (auto r = rx.recv()) out.push_back(std::move(*r));
  return out;
}

TEST(ProcessJob, EmptyInputIsASkipWithoutRecord) {
  Harness h;
  EXPECT_TRUE(run_jobs(h, document_job("in/empty.txt", "")).empty());
  EXPECT_EQ(h.counters.skipped_empty.load(), 1u);
  // A skipped document still moves the progress display on, so the position can reach the total
  // when some inputs are empty.
  EXPECT_EQ(h.display.position(), 1u);
  // No record was sent that could carry a reservation, so whatever the job was charged must have
  // been given back by now.
  EXPECT_EQ(h.output_budget->used(), 0u);
}

TEST(ProcessJob, ADocumentIsSentWithAReservationOfItsOwnSize) {
  Harness h;
  std::vector<JobResult> results = run_jobs(h, document_job("in/a.md", "# Title\n\nSome text.\n"));
  ASSERT_EQ(results.size(), 1u);
  auto& r = std::get<JobRecord>(results[0]);
  EXPECT_EQ(whole(results[0]).record.manifest.status, "success");
  // The charge made for extraction has shrunk to what the finished record holds plus a fixed 16
  // bytes.
  EXPECT_EQ(r.reserved_bytes, record_held_bytes(whole(results[0]).record) + 16);
  // No writer runs here to release the memory, so the budget must show exactly the one reservation
  // that travels with the record.
  EXPECT_EQ(h.output_budget->used(), r.reserved_bytes);
  // The harness has no state store by default, and the hash is attached only for a run that has
  // one, as the resume test below shows.
  EXPECT_FALSE(whole(results[0]).state_source_hash.has_value());
  EXPECT_EQ(h.counters.extracted_ok.load(), 1u);
}

// The charge is the input size times the working factor, raised to at least the output limit and
// cut at the ceiling. If the ceiling is lower than the output limit, the limit wins.
TEST(AdmissionCharge, LargeInputsAreChargedTheirWorkingMemoryUpToTheCeiling) {
  // The middle cases must fall between the limit and the ceiling.
  static_assert((32 << 10) * kWorkingBytesPerInputByte > (1 << 20));
  // With the assertion above, this holds the factor between 33 and 223: 32768 times 32 is exactly
  // 1 MiB, and 32768 times 224 is exactly 7 MiB.
  static_assert((32 << 10) * kWorkingBytesPerInputByte < (7 << 20));
  struct Case {
    uint64_t input;
    uint64_t max_output;
    uint64_t ceiling;
    uint64_t charge;
  };
  // The third row divides with rounding down, so its product cannot pass 1 MiB and the limit still
  // applies. The UINT64_MAX row would wrap around in a plain multiplication and must come out as
  // the ceiling all the same.
  const Case cases[] = {
      {0, 1 << 20, 7 << 20, 1 << 20},
      {1000, 1 << 20, 7 << 20, 1 << 20},
      {(1 << 20) / kWorkingBytesPerInputByte, 1 << 20, 7 << 20, 1 << 20},
      {32 << 10, 1 << 20, 7 << 20, (32 << 10) * kWorkingBytesPerInputByte},
      {10 << 20, 1 << 20, 7 << 20, 7 << 20},
      {UINT64_MAX, 1 << 20, 7 << 20, 7 << 20},
      {10 << 20, 1 << 20, 0, 1 << 20},  // a ceiling under the limit leaves the limit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(admission_charge(c.input, c.max_output, c.ceiling), c.charge) << c.input << " " << c.ceiling;
  }
}

// Real extraction that notes what the budget held while it ran.
class WatchingServices final : public OutputServices {
 public:
  // Points at the harness's budget member, because the harness takes the services in its
  // constructor, before its budget exists. It has to be set before the first extraction, which
  // dereferences it.
  std::shared_ptr<MemoryBudget>* budget = nullptr;
  // Mutable because extract_document is const in the interface but has to note what it saw.
  mutable uint64_t used_while_extracting = 0;
  DocResult<Document> extract_document(std::string_view bytes, std::string_view path, std::string_view hash,
                                       const ExtractOptions& options) const override {
    // Taken before the real extraction starts, while the job still holds its admission charge and
    // has not yet shrunk it to the size of the record.
    used_while_extracting = (*budget)->used();
    return real_services().extract_document(bytes, path, hash, options);
  }
  DocResult<TargetOutputs> build_target_outputs(Document doc, uint64_t size, const TargetOptions& options,
                                                uint64_t budget_bytes) const override {
    return real_services().build_target_outputs(std::move(doc), size, options, budget_bytes);
  }
};

TEST(ProcessJob, ADocumentIsChargedItsWorkingMemoryWhileItIsExtracted) {
  struct Case {
    size_t lines;
    uint64_t charged;
  };
  // 8 MiB budget, 1 MiB flush reserve, 1 MiB outputs; a line is 10 bytes.
  static_assert(30000 * kWorkingBytesPerInputByte > (1 << 20));
  static_assert(30000 * kWorkingBytesPerInputByte < (7 << 20));
  // Ten lines are 100 bytes, whose product stays under 1 MiB, so the output limit is charged. 3000
  // lines are 30000 bytes and are charged by the factor. 100000 lines are a million bytes and hit
  // the 7 MiB ceiling.
  const Case cases[] = {
      {10, 1 << 20},
      {3000, 30000 * kWorkingBytesPerInputByte},
      {100000, 7 << 20},
  };
  for (const Case& c : cases) {
    WatchingServices services;
    Harness h(services);
    services.budget = &h.output_budget;
    std::string text;
    for (size_t i = 0; i < c.lines; ++i) text += "word word\n";
    std::vector<JobResult> results = run_jobs(h, document_job("in/a.txt", text));
    ASSERT_EQ(results.size(), 1u) << c.lines;
    EXPECT_EQ(services.used_while_extracting, c.charged) << c.lines;
    // Once extracted only the record stays charged.
    const auto& r = std::get<JobRecord>(results[0]);
    EXPECT_LE(r.reserved_bytes, uint64_t{1 << 20}) << c.lines;
    EXPECT_EQ(h.output_budget->used(), r.reserved_bytes) << c.lines;
  }
}

TEST(ProcessJob, TheStateStoreDecidesResumedSkipsAndItsFailureEndsTheRun) {
  auto state = std::make_shared<FakeState>();
  state->done_path = "in/done.txt";
  Harness h;
  h.settings.state = state;
  // The first job is skipped and sends nothing, so the single result belongs to in/new.txt.
  std::vector<JobResult> results = run_jobs(h, document_job("in/done.txt", "x"), document_job("in/new.txt", "y"));
  EXPECT_EQ(h.counters.resumed_skips.load(), 1u);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(whole(results[0]).state_source_hash, blake3_hex("y"));

  // A store that cannot answer yields a bare error in place of a record, with its message
  // unchanged. The document is neither skipped nor extracted on a guess.
  state->fail = true;
  results = run_jobs(h, document_job("in/other.txt", "z"));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(std::get<DocumentError>(results[0]).to_string(), "state: disk I/O error");
}

TEST(ProcessJob, ARecordOverTheLimitBecomesAFailureRecord) {
  Harness h;
  h.settings.max_output_bytes = 2048;  // the extraction itself allowed 1 MiB
  std::string text;
  // Numbers of one, two and three digits give lines of 7, 8 and 9 bytes: 70 + 720 + 2700 = 3490
  // bytes. The text alone is over the 2048 allowed.
  for (int i = 0; i < 400; ++i) text += "word " + std::to_string(i) + "\n";
  std::vector<JobResult> results = run_jobs(h, document_job("in/big.txt", text));
  ASSERT_EQ(results.size(), 1u);
  const Manifest& m = whole(results[0]).record.manifest;
  EXPECT_EQ(m.status, "failed");
  EXPECT_EQ(m.error, "size_limit_exceeded");
  // The failure record still names the exact input by its hash, although the extracted content was
  // dropped.
  EXPECT_EQ(m.source_hash, blake3_hex(text));
  EXPECT_EQ(h.counters.errors.load(), 1u);
}

TEST(ProcessJob, AFailureRecordBeyondTheLimitGrowsIntoTheFlushReserveOrEndsTheRun) {
  const std::string long_error(3000, 'e');
  // Builds a fresh job for each block, since run_jobs moves the job it is given.
  auto outcome = [&] {
    return Job{InputEntry::outcome("in/x.bin", DocumentError::other(long_error)), std::nullopt, {}};
  };
  {
    // The 3000-byte error text cannot fit the 1024 bytes allowed for a record, but the reserve has
    // room for the difference. The record goes out with its error text whole.
    Harness h(real_services(), 1 << 20);
    h.settings.max_output_bytes = 1024;
    std::vector<JobResult> results = run_jobs(h, outcome());
    ASSERT_EQ(results.size(), 1u);
    const auto& r = std::get<JobRecord>(results[0]);
    EXPECT_GT(r.reserved_bytes, 1024u);
    EXPECT_EQ(whole(results[0]).record.manifest.error, long_error);
    EXPECT_EQ(whole(results[0]).record.manifest.format, "bin");
  }
  {
    // Without a reserve there is nothing to grow into, so the result is an error and not a record.
    // The document is not counted as processed and its charge is returned.
    Harness h(real_services(), 0);
    h.settings.max_output_bytes = 1024;
    std::vector<JobResult> results = run_jobs(h, outcome());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(std::get<DocumentError>(results[0]).kind(), DocumentError::Kind::kSizeLimitExceeded);
    EXPECT_EQ(h.display.position(), 0u);
    EXPECT_EQ(h.output_budget->used(), 0u);
  }
}

TEST(ProcessJob, WithTheStopFlagSetNothingHappens) {
  Harness h;
  h.stop->store(true);
  EXPECT_TRUE(run_jobs(h, document_job("in/a.txt", "text")).empty());
  // The flag is looked at before any counting, so a stopped run does not show the document as
  // processed or skipped.
  EXPECT_EQ(h.display.position(), 0u);
  EXPECT_EQ(h.counters.extracted_ok.load() + h.counters.skipped_empty.load(), 0u);
}

// Error texts can carry names from inside archives: a line break or a
// terminal escape in one must not forge a log line or reach the console.
TEST(ProcessJob, ErrorTextsInLogLinesAreEscaped) {
  auto dir = platform::make_unique_directory(fs::temp_directory_path(), "vostrel-job-log-");
  ASSERT_TRUE(dir.ok());
  const fs::path log_path = *dir / "run.log";
  auto file = platform::create_exclusive(log_path);
  ASSERT_TRUE(file.ok());
  // Must come before the job runs, or its log line would not reach the file. The destination is
  // shared by the whole process, so another test may already hold it.
  if (log::install_file_destination(log::Filter(log::Level::kInfo), std::move(file).value()) !=
      log::InstallOutcome::kInstalled) {
    GTEST_SKIP() << "another destination is installed in this process";
  }
  // After the line break comes text shaped like a genuine success line, and then an escape
  // sequence. Written raw, it would show up in the log as a second entry.
  const std::string error = "corrupt member x\n[vren] | OK | md | 1 | forged\x1b[2J";
  Harness h;
  std::vector<JobResult> results =
      run_jobs(h, Job{InputEntry::outcome("in/pack.zip", DocumentError::other(error)), std::nullopt, {}});
  ASSERT_EQ(results.size(), 1u);
  // The record keeps the text as it was; only the log line is escaped.
  EXPECT_EQ(whole(results[0]).record.manifest.error, error);

  const std::string log_text = ::vostrel::testing::read_file(log_path);
  EXPECT_EQ(log_text.find('\x1b'), std::string::npos) << log_text;
  // One line break means one entry: the one inside the error text was escaped and only the one
  // ending the line is left.
  EXPECT_EQ(std::count(log_text.begin(), log_text.end(), '\n'), 1) << log_text;
  // The path is shown without the in/ prefix given to the context, and the format comes from the
  // file extension.
  EXPECT_NE(log_text.find("[vren] | ERR | zip | 0 | pack.zip | error=" + escape_control_chars(error)),
            std::string::npos)
      << log_text;
  fs::remove_all(*dir);
}

TEST(ProcessJob, ACachedRecordIsReidentifiedForItsOwnPath) {
  auto dir = platform::make_unique_directory(fs::temp_directory_path(), "vostrel-job-cache-");
  ASSERT_TRUE(dir.ok());
  DiskCache cache(*dir, *dir / "run-test", 1 << 30, 1 << 30);
  // The cache is constructed directly here and not through open_disk_cache, so the test makes the
  // run directory itself before the first job stores into it.
  fs::create_directories(*dir / "run-test");
  Harness h(real_services(), 1 << 20, &cache);
  const std::string text = "# Same\n\nIdentical content in two files.\n";
  std::vector<JobResult> results = run_jobs(h, document_job("in/a.md", text), document_job("in/sub/b.md", text));
  ASSERT_EQ(results.size(), 2u);
  const TargetRecord& a = whole(results[0]).record;
  const TargetRecord& b = whole(results[1]).record;
  // The second job found the first one's entry, so the path is not part of what identifies a
  // cached result. Everything derived from the path has to be rewritten on a hit.
  EXPECT_EQ(cache.stats().hits, 1u);
  EXPECT_EQ(b.manifest.source_path, "in/sub/b.md");
  EXPECT_EQ(b.manifest.document_id, document_id("in/sub/b.md", blake3_hex(text)));
  EXPECT_NE(a.manifest.document_id, b.manifest.document_id);
  ASSERT_FALSE(b.embedding.empty());
  // These ids are built from the document id, a letter and the ordinal. Left as cached, they would
  // still carry the id of in/a.md.
  EXPECT_EQ(b.embedding[0].id, b.manifest.document_id + "-e" + std::to_string(b.embedding[0].ordinal));
  EXPECT_EQ(a.embedding[0].id, a.manifest.document_id + "-e" + std::to_string(a.embedding[0].ordinal));
  ASSERT_FALSE(b.search.empty());
  EXPECT_EQ(b.search[0].id, b.manifest.document_id + "-s" + std::to_string(b.search[0].ordinal));
  EXPECT_EQ(b.search[0].file_name, "b.md");
  remove_cache_run_dir(cache);
  fs::remove_all(*dir);
}

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::make_unique_directory(fs::temp_directory_path(), "vostrel-pipeline-");
    ASSERT_TRUE(dir.ok());
    dir_ = *dir;
    fs::create_directories(dir_ / "in");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs all stages over the files in the test's input directory. The channel ends are moved in,
  // so none kept here can hold a channel open. The harness and the sink are lent by pointer and
  // must outlive the call.
  DocResult<PipelineOutcome> run(Harness& h, FakeSink& sink, size_t workers = 2) {
    auto [jtx, jrx] = make_channel<Job>(workers * 2);
    auto [rtx, rrx] = make_channel<JobResult>(workers * 2);
    PipelineInputs in;
    in.job_sender = std::move(jtx);
    in.job_receiver = std::move(jrx);
    in.result_sender = std::move(rtx);
    in.result_receiver = std::move(rrx);
    in.input = (dir_ / "in").string();
    in.input_budget = make_memory_budget(h.stop, 64 << 20);
    in.input_limit = 1 << 20;
    in.stop = h.stop;
    in.context = &*h.ctx;
    in.workers = workers;
    in.counters = &h.counters;
    in.sink = &sink;
    // Far more than any test writes, so size does not trigger a flush. Flushes come from the
    // writer being idle or finishing.
    in.flush_limit = 1 << 30;
    return run_pipeline_stages(std::move(in));
  }
  // The stream is a temporary that is closed at the end of the statement, so the file is complete
  // before a run can read it.
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / "in" / name) << text; }

  fs::path dir_;
};

TEST_F(PipelineTest, AnInputWithoutDocumentsEndsCleanly) {
  Harness h;
  FakeSink sink;
  auto outcome = run(h, sink);
  ASSERT_TRUE(outcome.ok());
  EXPECT_TRUE(sink.finished);
  EXPECT_TRUE(outcome->ok.labels.empty());
  EXPECT_EQ(outcome->skipped.total, 0u);
  EXPECT_FALSE(outcome->interrupted);
  ASSERT_TRUE(outcome->destination);
  EXPECT_EQ(outcome->destination->label, "fake");
}

TEST_F(PipelineTest, RecordsAreWrittenConfirmedAndTabledByFormat) {
  for (int i = 0; i < 20; ++i) write("d" + std::to_string(i) + ".md", "# Doc " + std::to_string(i) + "\n");
  write("clip.mp4", "not read");
  Harness h;
  FakeSink sink;
  auto outcome = run(h, sink, 3);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(sink.written.size(), 20u);
  EXPECT_EQ(h.counters.records_written.load(), 20u);
  EXPECT_EQ(h.counters.records_confirmed.load(), 20u);
  // The clip.mp4 file is tabled as skipped further down but does not count as discovered, so this
  // is 20 and not 21.
  EXPECT_EQ(h.counters.files_discovered.load(), 20u);
  EXPECT_EQ(outcome->ok.labels.at("md"), 20u);
  EXPECT_EQ(outcome->skipped.labels.at("mp4"), 1u);
  EXPECT_EQ(h.output_budget->used(), 0u);  // every reservation came back after the flushes
}

TEST_F(PipelineTest, AFailingFlushEndsTheRunAndReportsWhatWasWritten) {
  write("a.md", "# A\n");
  Harness h;
  FakeSink sink;
  sink.fail_flush_at = 0;  // the writer's first idle flush after the one write
  ::testing::internal::CaptureStderr();
  auto outcome = run(h, sink, 1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().to_string(), "disk went away");
  // The write was counted before the flush failed, hence one written and none confirmed. The two
  // escaped bytes are the UTF-8 form of a middle dot.
  EXPECT_EQ(err,
            "  Output before failure: written=1 confirmed=0\n"
            "  Destination before failure: fake \xC2\xB7 inserted=1 updated=0 kept=0 oversize-skip=0\n");
  EXPECT_TRUE(h.stop->load());
}

TEST_F(PipelineTest, AWorkerCrashStopsTheRunWithWorkerPanic) {
  // Ten files are more than the four slots of the job channel with two workers. The run must
  // therefore also end when nobody takes the remaining jobs.
  for (int i = 0; i < 10; ++i) write("c" + std::to_string(i) + ".txt", "text");
  CrashingServices crashing;
  Harness h(crashing);
  FakeSink sink;
  auto outcome = run(h, sink, 2);
  ASSERT_FALSE(outcome.ok());
  // The text of the exception is not passed on; the caller gets this fixed message.
  EXPECT_EQ(outcome.error().to_string(), "worker panic");
  EXPECT_TRUE(h.stop->load());
}

TEST_F(PipelineTest, TheStopFlagEndsTheWalkAndTheRunReportsInterrupted) {
  for (int i = 0; i < 50; ++i) write("s" + std::to_string(i) + ".txt", "text " + std::to_string(i));
  Harness h;
  h.stop->store(true);
  FakeSink sink;
  auto outcome = run(h, sink);
  // Being stopped is not an error: the run returns a normal outcome with the interrupted mark set.
  ASSERT_TRUE(outcome.ok());
  EXPECT_TRUE(outcome->interrupted);
  EXPECT_TRUE(sink.written.empty());
  EXPECT_EQ(h.counters.files_discovered.load(), 0u);
}

}  // namespace
}  // namespace vostrel
