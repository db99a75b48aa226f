#pragma once
// The body of the batch command once its options are checked and its
// resources open: sizes the worker pool against the memory budget, runs the
// pipeline stages with a progress display, and writes the end-of-run summary
// to standard error.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/extractor.h"
#include "output/output_sink.h"
#include "pipeline/batch_settings.h"
#include "pipeline/batch_summary.h"
#include "pipeline/disk_cache.h"
#include "vfs/discovery_options.h"

namespace vostrel {

// What the input side of a run needs.
struct BatchInput {
  std::string input;  // --input as written
  std::shared_ptr<std::atomic<bool>> stop;
  DiscoveryOptions discovery;
};

struct BatchReport {
  std::optional<CacheStats> cache;
  std::optional<DestinationReport> destination;
  uint64_t files_discovered = 0;
  uint64_t files_processed = 0;  // extracted_ok + errors + skipped_empty + no_text
  uint64_t extracted_ok = 0;
  uint64_t errors = 0;
  uint64_t no_text = 0;
  uint64_t partial = 0;
  uint64_t skipped_empty = 0;
  uint64_t skipped_binary = 0;  // files the walk skipped by name
  uint64_t records_written = 0;
  uint64_t records_confirmed = 0;
  uint64_t resumed_skips = 0;
  uint64_t embedding_chunks = 0;
  uint64_t search_docs = 0;
  bool interrupted = false;
};

// The summary the exit status is read from.
BatchSummary to_batch_summary(const BatchReport& report);

// The budget split and the workers it allows.
struct WorkerPlan {
  uint64_t input_share = 0;
  uint64_t output_share = 0;
  uint64_t flush_reserve = 0;
  uint64_t requested = 0;
  uint64_t workers = 0;
};
// Requested is `settings.workers`, or `logical_processors` for 0; the budget
// allows (output share - flush reserve) / max output; at least 1 runs. The
// settings must have passed validate_budgets.
WorkerPlan plan_workers(const BatchSettings& settings, uint64_t logical_processors);

// What each worker's allocator pool may keep of the memory it freed: a
// sixteenth of the budget's part for one worker. Nothing counts that memory,
// so it stays a small part of the budget.
uint64_t retained_pool_bytes(uint64_t memory_budget, uint64_t workers);

// Runs the batch. Before any thread starts: the budget check's error, or the
// fingerprint's. A pipeline error is returned with no summary written; the
// first Ctrl+C is no error (the report says interrupted). Writes to standard
// error: "  Workers: {}/{} (memory budget)" when the budget cuts the pool,
// the "Discovered" and "Reserved peak" lines, and the summary.
Result<BatchReport> run_batch(const BatchSettings& settings, const BatchInput& input,
                              const engine::ExtractorRegistry& registry, output::OutputSink& sink);

}  // namespace vostrel

namespace vostrel {

struct PipelineOutcome;

// The lines that end a run's console output, from the "Done in" (or the two
// interruption) lines to the final empty line, with their ANSI colours.
// `elapsed` is the run's time in seconds.
std::vector<std::string> summary_lines(const BatchReport& report, const PipelineOutcome& outcome, double elapsed,
                                       const TargetOptions& targets);

}  // namespace vostrel
