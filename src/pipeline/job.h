#pragma once
// One discovered input on its way through a worker: the Job the input walk
// fills, its content key, the per-run context every worker shares, and
// process_job, which turns a Job into at most one result for the writer.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "budget/memory_budget.h"
#include "document/output_assembly.h"
#include "document/records.h"
#include "output/output_sink.h"
#include "pipeline/batch_settings.h"
#include "pipeline/channel.h"
#include "pipeline/disk_cache.h"
#include "pipeline/progress.h"
#include "vfs/input_entry.h"

namespace vostrel {

struct Job {
  InputEntry entry;
  std::optional<ByteReservation> input_reservation;  // against the input budget
  // For each enclosing container, outermost first, the length of its virtual path.
  std::vector<uint64_t> archive_boundaries;
};

// How the summary tables a record.
enum class RecordOutcome { kExtracted, kFailed, kNoTextLayer };

// A finished job's record, with the output-budget bytes that pay for it
// until the destination confirms it.
struct JobRecord {
  // Prepared by the run's sink on the worker, with the state source hash
  // (only with a state store) and the archive boundaries; a WholeRecord
  // without a sink.
  std::unique_ptr<output::PreparedRecord> record;
  std::string label;  // the manifest's format, "(none)" when empty
  RecordOutcome outcome = RecordOutcome::kExtracted;
  uint64_t embedding_chunks = 0;
  uint64_t search_docs = 0;
  ByteReservation reservation;
  uint64_t reserved_bytes = 0;
};
// An error ends the run (a failing state store, an over-large result).
using JobResult = std::variant<DocumentError, JobRecord>;

// BLAKE3 of "vostrel-job-v2\0", then the source hash, the lower-case
// extension and the settings fingerprint, each after its byte length as 8
// bytes little-endian. Equal content, extension and settings share a key.
CacheKey job_key(std::string_view source_hash, std::string_view extension, std::string_view fingerprint);

// The counters of one run, all unsigned 64-bit and atomic.
struct RunCounters {
  std::atomic<uint64_t> files_discovered{0};
  std::atomic<uint64_t> bytes_discovered{0};
  std::atomic<uint64_t> records_written{0};
  std::atomic<uint64_t> records_confirmed{0};
  std::atomic<uint64_t> embedding_chunks{0};
  std::atomic<uint64_t> search_docs{0};
  std::atomic<uint64_t> extracted_ok{0};
  std::atomic<uint64_t> errors{0};
  std::atomic<uint64_t> skipped_empty{0};
  std::atomic<uint64_t> no_text{0};
  std::atomic<uint64_t> partial{0};
  std::atomic<uint64_t> resumed_skips{0};
};

// The progress display's lines naming the newest finished files.
struct RecentFilesPanel {
  static constexpr size_t kKeptLines = 5;
  bool display_hidden = true;
  uint16_t terminal_width = 79;
  std::mutex mutex;
  std::deque<std::string> recent_lines;  // newest first
  ProgressDisplay* display = nullptr;    // where the lines are shown
};

// What every worker shares for one run; owned by run_batch.
struct JobContext {
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<MemoryBudget> output_budget;
  const BatchSettings& config;
  const OutputServices& services;  // extraction and target building
  const ExtractOptions& extract_options;
  std::optional<std::string> ocr_identity;  // present with an OCR engine
  DiskCache* cache = nullptr;               // none without a disk cache
  std::string fingerprint;
  std::string input_root;  // "--input" with a "/" at the end
  uint64_t flush_reserve = 0;
  RecentFilesPanel& panel;
  ProgressDisplay& progress;
  RunCounters& counters;
  // Prepares the records the workers send; none keeps them whole.
  const output::OutputSink* sink = nullptr;
};

// A large input's extraction holds far more than its outputs (decoded
// streams, the page model, the texts built from it); measured peaks ran from
// about 30 to 150 times the input, and eight workers charged less than the
// upper end still ran past a small budget.
inline constexpr uint64_t kWorkingBytesPerInputByte = 160;

// What a document is charged against the output budget while it is
// extracted: its outputs' limit, or its input's estimated working memory
// where that is more, but never more than `ceiling` (what the budget can give
// one job), so that the largest document still runs, alone if need be.
uint64_t admission_charge(uint64_t input_bytes, uint64_t max_output, uint64_t ceiling);

// Whether a worker that finished a large document hands the allocator's free
// memory back: only when the process holds more than half the budget. Below
// that the pages stay for the next document, which would otherwise fault
// each of them in again; an unknown size hands them back.
bool should_return_free_memory(std::optional<uint64_t> resident_bytes, uint64_t memory_budget);

// Turns `job` into at most one result sent on `results`:
//   - the stop flag set, or no output budget to be had: dropped silently
//     (a document waits for its admission charge, anything else for
//     --max-output-bytes);
//   - with a state store, a document recorded as done: counted as a resumed
//     skip, no record; a failing store: an error result;
//   - no record (an empty or skipped input): a SKIP log line;
//   - a record: checked against --max-output-bytes (an over-large one is
//     replaced by a failure record), counted, logged, shown, prepared for
//     the sink, and sent with a reservation of exactly its bytes; one that
//     cannot fit even with the flush headroom sends an error result
//     SizeLimitExceeded.
// Every reservation of a dropped job or result is released. Logged texts
// from the input (paths, error texts) have their control characters escaped.
void process_job(const JobContext& ctx, Job job, Sender<JobResult>& results);

// The record of a cache hit made for another path with the same content:
// every id and path rewritten for `source_path` ("{id}-e{n}", "{id}-s{n}").
void reidentify_record(TargetRecord& record, std::string_view source_path, uint64_t file_size);

// The outputs' compact JSON length as the re-identified record's budget
// check counts it: per purpose named in the manifest, its value's length
// (4 for an absent text or agent output).
uint64_t purpose_outputs_json_len(const TargetRecord& record);

// Adds the line for one finished file to the panel (nothing when hidden).
void classify_input_path(RecentFilesPanel& panel, std::string_view display_path, uint64_t file_size, bool error);

// `text` when it has at most `max` characters; else its first and last
// characters around "..." to exactly `max` (max at least 3).
std::string shorten_display_name(std::string_view text, size_t max);

}  // namespace vostrel
