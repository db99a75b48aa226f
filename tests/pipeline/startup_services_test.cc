/*
 * Checks the parts that frame a batch run: the exit status and message worked out from the run's
 * counters, the limits on the memory, input, output and expansion budgets, and the care taken with
 * the disk cache directories. The exit code and budget tests run tables of cases, most of them
 * placed right at a bound. Messages are compared in full, so a change of wording has to be made
 * here as well. The cache tests work on real directories below the system's temporary directory,
 * which are removed before and after each test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "pipeline/batch_summary.h"
#include "pipeline/budgets.h"
#include "pipeline/disk_cache.h"

namespace vostrel {
namespace {

namespace fs = std::filesystem;
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Runs exit_code with a temporary file as its message stream and returns what was written; the
// status comes back through the reference. The rewind is needed between writing and reading the
// same stream, and fclose also deletes the file.
std::string captured(const BatchSummary& s, uint64_t max, int& status) {
  std::FILE* f = std::tmpfile();
  status = exit_code(s, max, f);
  std::rewind(f);
  std::string out;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// Status 3 needs a count above the maximum; an equal count still gives 0. An interruption gives
// 130 without a message, whatever the counters say.
TEST(ExitCode, Cases) {
  struct Case {
    const char* name;
    BatchSummary summary;
    uint64_t max;
    int status;
    const char* message;
  };
  // Starts from default counters, so a row names only those that matter to it.
  auto summary = [](auto&& fill) {
    BatchSummary s;
    fill(s);
    return s;
  };
  const Case cases[] = {
      {"clean run", summary([](BatchSummary& s) { s.files_discovered = 3, s.documents_extracted = 3; }), 0, 0, ""},
      {"one error at the default maximum",
       summary([](BatchSummary& s) { s.files_discovered = 1, s.documents_with_errors = 1; }), 0, 3,
       "Error: 1 documents failed or were not stored (allowed 0; see --max-failures)\n"},
      {"count equal to the maximum",
       summary([](BatchSummary& s) { s.files_discovered = 2, s.documents_with_errors = 2; }), 2, 0, ""},
      {"one above the maximum",
       summary([](BatchSummary& s) {
         // Partial documents add to the errors although they were also extracted: 2 + 1 = 3, above
         // the allowed 2.
         s.files_discovered = 3, s.documents_with_errors = 2, s.documents_extracted = 1, s.partial_documents = 1;
       }),
       2, 3, "Error: 3 documents failed or were not stored (allowed 2; see --max-failures)\n"},
      {"interrupted wins over failures",
       summary([](BatchSummary& s) { s.interrupted = true, s.files_discovered = 9, s.documents_with_errors = 9; }), 0,
       130, ""},
      {"undiscovered remainder, unconfirmed records, oversize and scanned skips all count",
       summary([](BatchSummary& s) {
         // The 8 is made up of 10 - 4 - 2 - 1 - 1 = 2 files without an outcome, 6 - 4 = 2
         // unconfirmed records, 3 from the destination report and 1 skip for lack of a text layer.
         // The empty document is not counted.
         s.files_discovered = 10, s.documents_extracted = 4, s.documents_resumed = 2, s.documents_skipped_empty = 1,
         s.documents_skipped_no_text_layer = 1, s.records_written = 6, s.records_confirmed = 4,
         s.destination = DestinationReport{"l", 0, 0, 0, 3};
       }),
       0, 3, "Error: 8 documents failed or were not stored (allowed 0; see --max-failures)\n"},
      {"differences are floored at zero",
       summary([](BatchSummary& s) {
         // Both differences would be negative, 1 - 5 and 1 - 7; in unsigned arithmetic they would
         // wrap to huge failure counts.
         s.files_discovered = 1, s.documents_extracted = 5, s.records_written = 1, s.records_confirmed = 7;
       }),
       0, 0, ""},
      {"sums saturate",
       summary([](BatchSummary& s) { s.documents_with_errors = kMax, s.partial_documents = kMax; }), kMax, 0, ""},
  };
  for (const Case& c : cases) {
    int status = -1;
    EXPECT_EQ(captured(c.summary, c.max, status), c.message) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
  }
}

TEST(ValidateBudgets, DefaultsPassAndEachBoundIsExact) {
  BatchSettings s;
  EXPECT_TRUE(validate_budgets(s).ok());
  // Memory 8000: input share 2000, output share 6000, flush reserve 1500.
  struct Case {
    uint64_t memory, input, output, expanded;
    bool ok;
  } cases[] = {
      {8000, 1943, 4500, 1, true},  {8000, 1944, 4500, 1, false},  // input + 56 must stay below the input share
      {8000, 1943, 4501, 1, false},                                // output above output share - reserve
      {8000, 100, 1023, 1, false},  {8000, 100, 1024, 1, true},
      {8000, 0, 1024, 1, false},    {8000, 10, 1024, 0, false},
      {kMax, kMax, 1024, 1, false},  // the input sum saturates
  };
  // All four budgets are set in each round, so nothing carries over between cases. In the last
  // case kMax + 56 would wrap to 55 and pass as a tiny input; the saturating sum keeps it refused.
  for (const auto& c : cases) {
    s.memory_budget_bytes = c.memory;
    s.max_input_bytes = c.input;
    s.max_output_bytes = c.output;
    s.max_expanded_bytes = c.expanded;
    EXPECT_EQ(validate_budgets(s).ok(), c.ok) << c.memory << " " << c.input << " " << c.output;
  }
  s.memory_budget_bytes = 8000;
  s.max_input_bytes = 1944;
  s.max_output_bytes = 4500;
  s.max_expanded_bytes = 1;
  EXPECT_EQ(validate_budgets(s).error().message(),
            "incompatible memory/input/output budgets: memory 8000 (input share 2000, output share 6000, flush reserve "
            "1500), max input 1944, max output 4500 (>= 1024 and <= output share - flush reserve)");
}

// The budgets keep their defaults, which pass, so the error can only come from the empty target
// selection.
TEST(ValidateBudgets, ThenChecksTheTargets) {
  BatchSettings s;
  s.targets.selected = {false, false, false, false};
  EXPECT_EQ(validate_budgets(s).error().message(), "targets가 비었습니다");
}

class CacheRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("cache-root-test-" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left; a missing path is no error
    // here.
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

// One root goes through the states in turn: missing, empty, holding a foreign file, then marked.
// Each step builds on the one before, so their order matters.
TEST_F(CacheRootTest, MissingEmptyOrMarkedPassesAnythingElseIsLeftAlone) {
  EXPECT_TRUE(check_cache_root(root_).ok());
  fs::create_directory(root_);
  EXPECT_TRUE(check_cache_root(root_).ok());
  std::ofstream(root_ / "notes.txt") << "mine";
  EXPECT_EQ(check_cache_root(root_).error().message(),
            root_.string() + " exists and is not a Vostrel cache directory (no VOSTREL_CACHE marker); it is left "
                             "untouched");
  // Creates an empty file: the marker's presence is enough, its content is not looked at.
  std::ofstream(root_ / kCacheMarkerName);
  EXPECT_TRUE(check_cache_root(root_).ok());
  EXPECT_TRUE(fs::exists(root_ / "notes.txt"));
  const fs::path file = root_ / "notes.txt";
  EXPECT_EQ(check_cache_root(file).error().message(),
            file.string() + " is not a directory; the disk cache root must be a directory");
}

// Two callers race to remove the same run directory. Whichever comes first, the directory is gone
// after the join, the root stays, and there is no run directory left to take.
TEST_F(CacheRootTest, RunDirectoryGoesToTheFirstCallerOnly) {
  const fs::path run = root_ / "run-1";
  fs::create_directories(run / "entries");
  std::ofstream(run / "entries" / "x") << "x";
  DiskCache cache(root_, run);
  std::thread other([&] { remove_cache_run_dir(cache); });
  remove_cache_run_dir(cache);
  other.join();
  EXPECT_FALSE(fs::exists(run));
  EXPECT_TRUE(fs::exists(root_));
  EXPECT_FALSE(cache.take_run_dir().has_value());
}

}  // namespace
}  // namespace vostrel
