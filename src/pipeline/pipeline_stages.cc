/*
 * Runs one batch over two channels, jobs and then results, while the calling thread does the
 * writing. Each stage ends when the channel feeding it closes, so it matters who still holds a
 * sending end: one forgotten handle and the next stage waits forever. Failures travel the other
 * way, through a stop flag and dropped receiving ends. The threads use references to locals of
 * run_pipeline_stages, which therefore joins each started thread before it returns.
 */
#include "pipeline/pipeline_stages.h"

#include <chrono>
#include <stdexcept>
#include <vector>

#include "platform/named_thread.h"
#include "util/checked_math.h"
#include "util/json_writer.h"
#include "vfs/input_walk.h"

namespace vostrel {
namespace {

// The stack of the input thread and of every worker: parsers nest deeply.
constexpr size_t kDeepStackBytes = 16u << 20;

// The writer wakes this often without results, so that records already
// written are flushed and their budget returned.
constexpr std::chrono::milliseconds kWriterIdle{50};

DocumentError other(std::string message) { return DocumentError::other(std::move(message)); }

// Processes jobs until recv gives none or something throws. A throw ends this worker alone: the
// stop flag makes process_job drop whatever the others still receive, and start_workers turns
// `panicked` into an error after the joins. `results` is taken by value so that this worker's
// sending end dies on return.
void worker_loop(const JobContext& ctx, Receiver<Job>& jobs, Sender<JobResult> results, std::atomic<bool>& panicked) {
  try {
    // The workers receive at once; a lock of their own around the receive
    // made every worker queue behind one that was descheduled holding it.
    while (std::optional<Job> job = jobs.recv()) process_job(ctx, std::move(*job), results);
  } catch (...) {
    panicked.store(true);
    ctx.stop->store(true);
  }
}

// The body of "vostrel-workers".
DocResult<void> start_workers(Receiver<Job> jobs, Sender<JobResult> results, const JobContext& ctx, size_t count) {
  // Declared before the threads and alive until they are joined, since each worker holds a
  // reference to it, as to `jobs` and `ctx`.
  std::atomic<bool> panicked{false};
  std::vector<NamedThread> threads;
  std::optional<DocumentError> start_error;
  for (size_t i = 0; i < count; ++i) {
    // With a clone for each worker, the result channel stays open while one of them still runs.
    auto sender = std::make_shared<Sender<JobResult>>(results.clone());
    auto started = NamedThread::start("vostrel-worker-" + std::to_string(i), kDeepStackBytes, [&, sender] {
      worker_loop(ctx, jobs, std::move(*sender), panicked);
    });
    if (!started.ok()) {
      // Workers already started are not abandoned: the flag makes them drop their jobs, and they
      // are joined below before the error is returned.
      ctx.stop->store(true);
      start_error = other("worker thread " + std::to_string(i) + ": " + started.error().message());
      break;
    }
    threads.push_back(std::move(started).value());
  }
  results.drop();  // the channel closes with the last worker's sender
  bool scope_ok = true;
  // join() stands on the left of && so that one false result cannot skip the joins after it.
  for (NamedThread& t : threads) scope_ok = t.join() && scope_ok;
  // The throw leaves workers_outcome empty, which run_pipeline_stages reports as "worker
  // coordination panic".
  if (!scope_ok) throw std::runtime_error("a scoped thread panicked");
  if (start_error) return unexpected(std::move(*start_error));
  if (panicked.load()) return unexpected(other("worker panic"));
  return {};
}

// Hands records to the sink one at a time and holds their budget reservations until a flush
// confirms them. It runs on the calling thread alone, so its own fields need no lock.
class Writer {
 public:
  Writer(const PipelineInputs& in, PipelineOutcome& outcome) : in_(in), outcome_(outcome) {}

  DocResult<void> run(Receiver<JobResult>& results) {
    for (;;) {
      std::optional<JobResult> next;
      // The deadline starts anew with each result, so the idle flush needs 50 ms of silence; under
      // a steady stream write() flushes by size instead.
      const RecvStatus status = results.recv_until(std::chrono::steady_clock::now() + kWriterIdle, next);
      if (status == RecvStatus::kTimeout) {
        if (!pending_.empty()) VOSTREL_TRY(fail_on(flush()));
        continue;
      }
      if (status == RecvStatus::kClosed) {
        // Flushing first confirms the last records and returns their budget before the sink is
        // finished.
        VOSTREL_TRY(fail_on(flush()));
        VOSTREL_TRY(fail_on(in_.sink->finish()));
        outcome_.destination = in_.sink->destination_report();
        return {};
      }
      if (auto* error = std::get_if<DocumentError>(&*next)) return fail(std::move(*error));
      // Not wrapped in fail_on: write() has already gone through fail(), and a second pass would
      // print the failure text twice.
      VOSTREL_TRY(write(std::get<JobRecord>(std::move(*next))));
    }
  }

 private:
  DocResult<void> write(JobRecord result) {
    switch (result.outcome) {
      case RecordOutcome::kNoTextLayer: count_by_label(outcome_.no_text, result.label); break;
      case RecordOutcome::kFailed: count_by_label(outcome_.failed, result.label); break;
      case RecordOutcome::kExtracted: count_by_label(outcome_.ok, result.label); break;
    }
    // Flushes before a record that would push the unconfirmed bytes over the limit. With a limit
    // of 100 and 70 pending, a record of 40 makes 110, so the 70 are flushed first and 40 stay
    // pending. A record of 150 is still written, then flushed at once by the check at the end.
    if (saturating_add(pending_bytes_, result.reserved_bytes) > in_.flush_limit) {
      if (auto flushed = flush(); !flushed.ok()) return fail(std::move(flushed).error());
    }
    if (auto w = in_.sink->write_prepared(std::move(result.record)); !w.ok()) return fail(std::move(w).error());
    in_.counters->records_written.fetch_add(1);
    in_.counters->embedding_chunks.fetch_add(result.embedding_chunks);
    in_.counters->search_docs.fetch_add(result.search_docs);
    pending_bytes_ = saturating_add(pending_bytes_, result.reserved_bytes);
    // Dropping the reservation here would let new work in before the sink has confirmed this
    // record.
    pending_.push_back(std::move(result.reservation));
    if (pending_bytes_ >= in_.flush_limit) VOSTREL_TRY(fail_on(flush()));
    return {};
  }

  // Flushes the sink and, on success, confirms and releases what was pending.
  DocResult<void> flush() {
    // A failed flush returns here, so the pending records are not counted as confirmed.
    VOSTREL_TRY(in_.sink->flush());
    // One reservation is kept per written record, so the vector's size is the number of records.
    in_.counters->records_confirmed.fetch_add(pending_.size());
    pending_.clear();
    pending_bytes_ = 0;
    return {};
  }

  DocResult<void> fail_on(DocResult<void> r) {
    if (r.ok()) return r;
    return fail(std::move(r).error());
  }

  // Raises the stop flag, reports how far the output got, and releases the pending reservations,
  // so that a worker waiting for budget is not held up by records that will not be confirmed.
  DocResult<void> fail(DocumentError error) {
    in_.stop->store(true);
    std::string text = "  Output before failure: written=" + std::to_string(in_.counters->records_written.load()) +
                       " confirmed=" + std::to_string(in_.counters->records_confirmed.load()) + "\n";
    if (std::optional<DestinationReport> report = in_.sink->destination_report()) {
      text += "  Destination before failure: " + report->label + " \xC2\xB7 inserted=" +
              std::to_string(report->inserted) + " updated=" + std::to_string(report->updated) +
              " kept=" + std::to_string(report->kept) + " oversize-skip=" + std::to_string(report->oversize_skipped) +
              "\n";
    }
    in_.context->progress.print_above(text);
    pending_.clear();
    return unexpected(std::move(error));
  }

  const PipelineInputs& in_;
  PipelineOutcome& outcome_;
  std::vector<ByteReservation> pending_;
  uint64_t pending_bytes_ = 0;
};

}  // namespace

DocResult<PipelineOutcome> run_pipeline_stages(PipelineInputs in) {
  PipelineOutcome outcome;
  // Written by the input thread and read only after its join, so it needs no lock; the same goes
  // for workers_outcome.
  std::optional<LabelCounts> walked;

  auto job_sender = std::make_shared<Sender<Job>>(std::move(in.job_sender));
  RunCounters* counters = in.counters;
  auto input_body = [&in, &walked, job_sender, counters] {
    // The sink holds the only sending end: it goes when the walk lets go of it.
    auto sender = job_sender;
    JobSink sink = [sender = std::move(sender), counters](InputEntry entry, std::optional<ByteReservation> reservation,
                                                          std::span<const uint64_t> layer_ends) {
      counters->files_discovered.fetch_add(1);
      if (entry.kind == InputEntry::Kind::kDocument) counters->bytes_discovered.fetch_add(entry.file_size);
      // The boundaries are copied because the Job travels on to another thread after this call.
      Job job{std::move(entry), std::move(reservation), std::vector<uint64_t>(layer_ends.begin(), layer_ends.end())};
      return sender->send(std::move(job));
    };
    walked = walk_inputs(in.input, in.discovery, in.stop, in.input_budget, in.input_limit, std::move(sink));
  };
  auto input_thread = NamedThread::start("vostrel-input", kDeepStackBytes, std::move(input_body));
  // This function must not keep a sending end: the workers would never see the job channel close,
  // and the writer would wait for them forever.
  job_sender.reset();
  if (!input_thread.ok()) {
    in.stop->store(true);
    in.job_receiver.drop();
    in.result_sender.drop();
    return unexpected(other("input thread: " + input_thread.error().message()));
  }

  std::optional<DocResult<void>> workers_outcome;
  auto job_receiver = std::make_shared<Receiver<Job>>(std::move(in.job_receiver));
  auto result_sender = std::make_shared<Sender<JobResult>>(std::move(in.result_sender));
  const JobContext& ctx = *in.context;
  const size_t count = in.workers;
  auto coordinator = NamedThread::start("vostrel-workers", 0, [&workers_outcome, job_receiver, result_sender, &ctx, count] {
    workers_outcome = start_workers(std::move(*job_receiver), std::move(*result_sender), ctx, count);
  });
  // Leaves these channel ends to the coordinator's body alone, so that they do not stay open here
  // after it has gone.
  job_receiver.reset();
  result_sender.reset();
  if (!coordinator.ok()) {
    in.stop->store(true);
    input_thread->join();
    return unexpected(other("worker threads: " + coordinator.error().message()));
  }

  Writer writer(in, outcome);
  DocResult<void> written = writer.run(in.result_receiver);
  in.result_receiver.drop();  // from here a worker's send fails at once

  DocResult<void> input_result;
  if (!input_thread->join()) input_result = unexpected(other("input exploration panic"));
  DocResult<void> worker_result;
  // join() comes first, so the outcome is read only once its thread has ended. An empty one means
  // start_workers threw before it could return.
  if (!coordinator->join() || !workers_outcome) {
    worker_result = unexpected(other("worker coordination panic"));
  } else {
    worker_result = std::move(*workers_outcome);
  }

  if (!written.ok()) return unexpected(std::move(written).error());
  if (!worker_result.ok()) return unexpected(std::move(worker_result).error());
  if (!input_result.ok()) return unexpected(std::move(input_result).error());
  if (walked) outcome.skipped = std::move(*walked);
  outcome.interrupted = in.stop->load();
  return outcome;
}

}  // namespace vostrel
