#pragma once
// The three stages of one batch, run at the same time: the input thread
// ("vostrel-input") walks the input and sends one Job per input; the worker
// threads ("vostrel-worker-{n}", started by "vostrel-workers") process jobs
// and send results, each record already prepared by the output sink; the
// calling thread is the writer, which hands the prepared records to the sink
// and returns their budget once the sink has flushed them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "output/output_sink.h"
#include "pipeline/channel.h"
#include "pipeline/job.h"
#include "vfs/discovery_options.h"
#include "vfs/label_counts.h"

namespace vostrel {

struct PipelineOutcome {
  LabelCounts skipped;  // the walk's files skipped by name, by extension
  // Records by format: extracted (neither failed nor without text layer),
  // failed, and without text layer. Their totals are not used.
  LabelCounts ok;
  LabelCounts failed;
  LabelCounts no_text;
  std::optional<DestinationReport> destination;
  bool interrupted = false;  // the stop flag after every stage ended
};

struct PipelineInputs {
  Sender<Job> job_sender;
  Receiver<Job> job_receiver;
  Sender<JobResult> result_sender;
  Receiver<JobResult> result_receiver;
  // The walk's arguments.
  std::string input;
  DiscoveryOptions discovery;
  std::shared_ptr<MemoryBudget> input_budget;
  uint64_t input_limit = 0;
  std::shared_ptr<std::atomic<bool>> stop;
  const JobContext* context = nullptr;
  size_t workers = 1;
  RunCounters* counters = nullptr;
  output::OutputSink* sink = nullptr;
  uint64_t flush_limit = 0;  // the most record bytes the writer leaves unconfirmed
};

// Runs the stages and returns when every thread has ended. A failure of one
// document never ends the run; what does: the sink failing ("  Output before
// failure: ..." is written first), an error result (a failing state store,
// an over-large result), a thread that cannot start ("input thread: {}",
// "worker threads: {}", "worker thread {n}: {}"), or a crash of a stage
// ("input exploration panic", "worker panic", "worker coordination panic").
// The writer's error wins over the workers', theirs over the input's.
DocResult<PipelineOutcome> run_pipeline_stages(PipelineInputs inputs);

}  // namespace vostrel
