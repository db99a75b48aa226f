/*
 * Turns a memory budget into a worker count, runs the pipeline stages over one input and reports
 * the result on standard error. run_batch checks the budgets, lets plan_workers split them, builds
 * the two channels, the progress display and the shared context, and hands all of it to
 * run_pipeline_stages. Results come back in two ways: through the shared counters and through the
 * returned PipelineOutcome. Both are folded into one BatchReport, from which summary_lines builds
 * the closing text and to_batch_summary a reduced form. The display has to be finished before the
 * summary is written, since the two share the terminal.
 */
#include "pipeline/run_batch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

#include "engine/driver.h"
#include "engine/ocr_engine.h"
#include "pipeline/budgets.h"
#include "pipeline/fingerprint.h"
#include "pipeline/job.h"
#include "pipeline/pipeline_stages.h"
#include "pipeline/progress.h"
#include "platform/console_interrupt.h"
#include "platform/process.h"
#include "targets/target_builder.h"
#include "util/ascii.h"
#include "util/utf8.h"

namespace vostrel {
namespace {

// The fixed per-document limits of a batch, whatever the options say.
constexpr uint64_t kBatchMaxBlocks = 100000;
constexpr uint64_t kBatchMaxAssets = 2000;
constexpr uint64_t kBatchMaxAssetBytes = 64ull << 20;
constexpr uint64_t kBatchMaxImagePixels = 50000000;

// Column width of the extension tables' first column.
constexpr size_t kLabelColumn = 12;
// The header rows of extension_table pad with a literal 6, so a new width has to be set there too
// or the columns stop lining up.
constexpr size_t kCountColumn = 6;

// Width is counted in Unicode scalars, not bytes, so a label with multi-byte characters is not
// padded short. A text already at or over the width is returned whole, never cut.
std::string pad_right(std::string_view s, size_t width) {
  std::string out(s);
  const size_t chars = static_cast<size_t>(utf8::count_scalars(s));
  if (chars < width) out.append(width - chars, ' ');
  return out;
}

std::string pad_left(std::string_view s, size_t width) {
  const size_t chars = static_cast<size_t>(utf8::count_scalars(s));
  std::string out;
  if (chars < width) out.append(width - chars, ' ');
  out += s;
  return out;
}

// A count of seven digits or more is wider than the column and pushes the rest of its row to the
// right.
std::string count_cell(uint64_t v) { return pad_left(std::to_string(v), kCountColumn); }

// snprintf keeps within the buffer and ends the text even for a double with hundreds of digits,
// which would be cut to 63 characters.
std::string one_decimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// Joins the limits the user can set (input, expanded and output bytes) with the fixed ones above.
// plan_workers divides by the same max_output_bytes, so the limit given to extraction and the one
// used to size the pool must stay the same setting.
ExtractOptions batch_extract_options(const BatchSettings& s) {
  ExtractOptions o;
  o.limits.max_input_bytes = s.max_input_bytes;
  o.limits.max_expanded_bytes = s.max_expanded_bytes;
  o.limits.max_output_bytes = s.max_output_bytes;
  o.limits.max_blocks = kBatchMaxBlocks;
  o.limits.max_assets = kBatchMaxAssets;
  o.limits.max_asset_bytes = kBatchMaxAssetBytes;
  o.limits.max_image_pixels = kBatchMaxImagePixels;
  o.ocr = s.ocr;
  return o;
}

// Merges the three label counts of the outcome into one row per label. The `no_text` argument only
// chooses the layout: above 0 the table gets the NoTxt column, otherwise the narrower form is
// written.
void extension_table(std::vector<std::string>& lines, const PipelineOutcome& outcome, uint64_t no_text) {
  struct Row {
    uint64_t ok = 0, failed = 0, no_text = 0;
  };
  std::map<std::string, Row> rows;
  // operator[] creates a zeroed row on first sight, so a label found in just one of the three
  // lists still gets a full row.
  for (const auto& [label, n] : outcome.ok.labels) rows[label].ok = n;
  for (const auto& [label, n] : outcome.failed.labels) rows[label].failed = n;
  for (const auto& [label, n] : outcome.no_text.labels) rows[label].no_text = n;
  // The map yields the labels in byte order and the stable sort keeps that order among equal
  // totals. With PDF 5, DOC 2 and CSV 2 the rows come out as PDF, CSV, DOC, the same on each run.
  std::vector<std::pair<std::string, Row>> ordered(rows.begin(), rows.end());
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
    return a.second.ok + a.second.failed + a.second.no_text > b.second.ok + b.second.failed + b.second.no_text;
  });
  if (no_text > 0) {
    lines.push_back("   " + pad_right("Extension", kLabelColumn) + " " + pad_left("OK", 6) +
                    "  " + pad_left("Error", 6) + "  " + pad_left("NoTxt", 6) + "  " + pad_left("Total", 6));
    for (const auto& [label, r] : ordered) {
      // The colour codes go around the padded cell. Padding afterwards would count the escape
      // characters as visible ones and shift the columns.
      const std::string error = r.failed > 0 ? "\x1b[31m" + count_cell(r.failed) + "\x1b[0m" : count_cell(r.failed);
      const std::string none = r.no_text > 0 ? "\x1b[90m" + count_cell(r.no_text) + "\x1b[0m" : count_cell(r.no_text);
      lines.push_back("   " + pad_right(ascii_upper(label), kLabelColumn) + " \x1b[32m" + count_cell(r.ok) + "\x1b[0m  " +
                      error + "  " + none + "  " + count_cell(r.ok + r.failed + r.no_text));
    }
    return;
  }
  lines.push_back("   " + pad_right("Extension", kLabelColumn) + " " + pad_left("OK", 6) + "  " + pad_left("Error", 6) +
                  "  " + pad_left("Total", 6));
  for (const auto& [label, r] : ordered) {
    const std::string error = r.failed > 0 ? "\x1b[31m" + count_cell(r.failed) + "\x1b[0m" : count_cell(r.failed);
    lines.push_back("   " + pad_right(ascii_upper(label), kLabelColumn) + " \x1b[32m" + count_cell(r.ok) + "\x1b[0m  " + error +
                    "  " + count_cell(r.ok + r.failed));
  }
}

}  // namespace

// The cache statistics, files_processed, skipped_binary and the embedding and search counts are
// not carried over; they serve the console summary only as far as this file goes.
BatchSummary to_batch_summary(const BatchReport& r) {
  BatchSummary s;
  s.interrupted = r.interrupted;
  s.files_discovered = r.files_discovered;
  s.documents_with_errors = r.errors;
  s.documents_extracted = r.extracted_ok;
  s.documents_skipped_empty = r.skipped_empty;
  s.documents_skipped_no_text_layer = r.no_text;
  s.documents_resumed = r.resumed_skips;
  s.partial_documents = r.partial;
  s.records_written = r.records_written;
  s.records_confirmed = r.records_confirmed;
  s.destination = r.destination;
  return s;
}

// Worked through with a budget of 1024 MiB and a max output of 64 MiB: input share 256, output
// share 768, flush reserve 192, which leaves 576 for documents and so allows 9 workers. A request
// for 16 is cut to 9, a request for 4 stays 4.
WorkerPlan plan_workers(const BatchSettings& s, uint64_t logical_processors) {
  WorkerPlan p;
  p.input_share = s.memory_budget_bytes / 4;
  // Taken by subtraction rather than as three quarters, so the two shares add up to the whole
  // budget whatever the division by 4 rounds off.
  p.output_share = s.memory_budget_bytes - p.input_share;
  p.flush_reserve = p.output_share / 4;
  p.requested = s.workers != 0 ? s.workers : std::max<uint64_t>(logical_processors, 1);
  // A max output of 0 would divide by zero, so it allows 0 workers here, and the next line raises
  // that to 1.
  const uint64_t allowed = s.max_output_bytes == 0 ? 0 : (p.output_share - p.flush_reserve) / s.max_output_bytes;
  p.workers = std::max<uint64_t>(std::min(p.requested, allowed), 1);
  return p;
}

// For a budget of 1 GiB and 8 workers this is 128 MiB / 16 = 8 MiB each. A worker count of 0 is
// treated as 1 to keep the division defined.
uint64_t retained_pool_bytes(uint64_t memory_budget, uint64_t workers) {
  return memory_budget / std::max<uint64_t>(workers, 1) / 16;
}

std::vector<std::string> summary_lines(const BatchReport& r, const PipelineOutcome& outcome, double elapsed,
                                       const TargetOptions& targets) {
  // The lines always carry their colour codes. Removing them is left to write_summary_line, which
  // run_batch tells whether colours are on.
  std::vector<std::string> lines;
  const auto n = [](uint64_t v) { return std::to_string(v); };
  // An interrupted run leaves the progress line on the screen, so an empty line sets the notice
  // apart from it.
  if (r.interrupted) {
    lines.emplace_back();
    lines.push_back("  Interrupted by user (Ctrl+C)");
    lines.push_back("     Processed \x1b[1m" + n(r.files_processed) + "\x1b[0m/" + n(r.files_discovered) +
                    " before cancellation");
  } else {
    lines.push_back("  Done in \x1b[1m" + format_duration(std::chrono::duration<double>(elapsed)) + "\x1b[0m");
  }

  lines.emplace_back();
  lines.push_back("  \x1b[1m\u2500\u2500\u2500 Summary \u2500\u2500\u2500\x1b[0m");
  lines.push_back("   Files discovered: " + n(r.files_discovered));
  lines.push_back("   Files processed : " + n(r.files_processed));
  lines.push_back("   Records written : " + n(r.records_written) + " (confirmed " + n(r.records_confirmed) + ")");
  // These two lines depend on the selected targets, not on the counts, so a selected target that
  // produced nothing still shows 0.
  if (targets.is_selected(TargetKind::kEmbedding)) lines.push_back("   Embedding chunks: " + n(r.embedding_chunks));
  if (targets.is_selected(TargetKind::kSearch)) lines.push_back("   Search docs     : " + n(r.search_docs));
  if (r.resumed_skips > 0) lines.push_back("   Resumed skip  : " + n(r.resumed_skips) + " (completed in state)");
  if (r.partial > 0) {
    lines.push_back("   Partial       : \x1b[33m" + n(r.partial) + "\x1b[0m (content loss or failed target)");
  }
  lines.push_back("   Extracted (ok): \x1b[32m" + n(r.extracted_ok) + "\x1b[0m");
  lines.push_back(r.errors > 0 ? "   Errors        : \x1b[31m" + n(r.errors) + "\x1b[0m"
                               : "   Errors        : " + n(r.errors));
  if (r.no_text > 0) {
    lines.push_back("   Scan PDF skip : \x1b[90m" + n(r.no_text) +
                    "\x1b[0m (no text layer or extracted image assets; --ocr true reads extracted images only)");
  }
  lines.push_back("   Skipped       : \x1b[90m" + n(r.skipped_binary) + "\x1b[0m (binary/media) + \x1b[90m" +
                  n(r.skipped_empty) + "\x1b[0m (empty)");
  // The rate is based on discovered files, not processed ones: 300 files in 2.5 seconds give
  // 120.0. An elapsed time of 0 gives 0.0 instead of a division by zero.
  const double rate = elapsed > 0 ? static_cast<double>(r.files_discovered) / elapsed : 0.0;
  lines.push_back("   Throughput    : " + one_decimal(rate) + " files/s");
  if (r.cache) {
    const CacheStats& c = *r.cache;
    lines.push_back("   Cache         : hits=" + n(c.hits) + " misses=" + n(c.misses) + " waits=" + n(c.waits) +
                    " stored=" + n(c.stored) + " (" + format_bytes(c.stored_bytes) + ") limit-skip=" +
                    n(c.limit_skips));
  }

  if (r.destination) {
    const DestinationReport& d = *r.destination;
    // The two skip lines are shown even at 0, then without colour, whereas the lines for updates
    // and path conflicts are left out at 0.
    const auto yellow_or_plain = [&](std::string_view label, uint64_t v) {
      return v > 0 ? std::string(label) + "\x1b[33m" + n(v) + "\x1b[0m" : std::string(label) + n(v);
    };
    lines.emplace_back();
    lines.push_back("  \x1b[1m\u2500\u2500\u2500 Destination \u2500\u2500\u2500\x1b[0m");
    lines.push_back("   Target         : " + d.label);
    lines.push_back("   Inserted       : \x1b[32m" + n(d.inserted) + "\x1b[0m");
    if (d.updated > 0) lines.push_back("   Updated        : \x1b[32m" + n(d.updated) + "\x1b[0m");
    lines.push_back(yellow_or_plain("   Skip(unique)   : ", d.kept));
    lines.push_back(yellow_or_plain("   Skip(oversize) : ", d.oversize_skipped));
    if (d.path_conflicts > 0) {
      lines.push_back("   Path conflicts : \x1b[33m" + n(d.path_conflicts) + "\x1b[0m (written under %conflict/)");
    }
  }

  lines.emplace_back();
  lines.push_back("  \x1b[1m\u2500\u2500\u2500 By Extension \u2500\u2500\u2500\x1b[0m");
  extension_table(lines, outcome, r.no_text);

  if (r.skipped_binary > 0) {
    lines.emplace_back();
    lines.push_back("  \x1b[1m\u2500\u2500\u2500 Skipped (binary/media) \u2500\u2500\u2500\x1b[0m");
    for (const auto& [label, count] : labels_by_count(outcome.skipped)) {
      lines.push_back("   \x1b[90m" + pad_right(ascii_upper(label), kLabelColumn) + " " + count_cell(count) + "\x1b[0m");
    }
  }
  lines.emplace_back();
  return lines;
}

Result<BatchReport> run_batch(const BatchSettings& settings, const BatchInput& input,
                              const engine::ExtractorRegistry& registry, output::OutputSink& sink) {
  // Has to come before plan_workers, which relies on settings that passed this check.
  VOSTREL_TRY(validate_budgets(settings));
  const WorkerPlan plan = plan_workers(settings, platform::logical_processor_count());
  if (plan.workers < plan.requested) {
    write_stderr("  Workers: " + std::to_string(plan.workers) + "/" + std::to_string(plan.requested) +
                 " (memory budget)\n");
  }
  // The budget counts what each document holds; freed memory kept by the
  // allocator is counted nowhere, so it must not pile up.
  platform::bound_retained_memory(retained_pool_bytes(settings.memory_budget_bytes, plan.workers));
  const ExtractOptions extract_options = batch_extract_options(settings);
  const auto input_budget = make_memory_budget(input.stop, plan.input_share);
  const auto output_budget = make_memory_budget(input.stop, plan.output_share);
  VOSTREL_ASSIGN_OR_RETURN(const std::string fingerprint, settings_fingerprint(settings, registry));

  // Started after the budget check and the fingerprint, so neither counts in the reported duration
  // or the throughput. The steady clock keeps a change of the system time out of it.
  const auto started = std::chrono::steady_clock::now();
  const bool on_terminal = platform::is_terminal(platform::kStandardErrorFd);
  const bool colours = stderr_colours_enabled();
  const uint16_t width = stderr_terminal_width();
  // Only this prefix is repaired to valid UTF-8 and closed with a slash ("docs" and "docs/" both
  // give "docs/"). The pipeline itself gets the input as written, because a repaired name might no
  // longer match the one on disk.
  std::string input_root = utf8::repair(input.input);
  if (input_root.empty() || input_root.back() != '/') input_root += '/';

  // Two slots per worker in each channel. Capping at SIZE_MAX / 2 before doubling keeps the
  // product from wrapping round to a small capacity.
  const size_t capacity = static_cast<size_t>(std::min<uint64_t>(plan.workers, SIZE_MAX / 2) * 2);
  auto [job_tx, job_rx] = make_channel<Job>(capacity);
  auto [result_tx, result_rx] = make_channel<JobResult>(capacity);

  // A run interrupted while it was being set up draws no display at all.
  ProgressDisplay display(on_terminal && !input.stop->load(), colours, width);
  RecentFilesPanel panel;
  // Asked of the display rather than worked out again, so the panel also counts as hidden when the
  // run was stopped during set-up.
  panel.display_hidden = display.hidden();
  panel.terminal_width = width;
  panel.display = &display;
  RunCounters counters;

  // A borrowed pointer, null when no engine is configured; the settings keep the ownership, so
  // they must outlive the stages.
  engine::OcrEngine* ocr = settings.ocr_engine.get();
  const engine::EngineOutputServices services(
      registry, ocr, [](Document doc, uint64_t file_size, const TargetOptions& options, uint64_t budget) {
        return build_target_outputs(std::move(doc), file_size, options, budget);
      });
  std::optional<std::string> ocr_identity;
  if (ocr) ocr_identity = ocr->identity();
  // The initialisers go by position, so their order has to follow the fields of JobContext.
  const JobContext context{input.stop,   output_budget, settings,    services, extract_options, ocr_identity,
                           settings.cache.get(), fingerprint, input_root, plan.flush_reserve, panel, display,
                           counters,     &sink};

  PipelineInputs pipeline;
  // All four channel ends are moved, so this function keeps none of them once the stages run.
  pipeline.job_sender = std::move(job_tx);
  pipeline.job_receiver = std::move(job_rx);
  pipeline.result_sender = std::move(result_tx);
  pipeline.result_receiver = std::move(result_rx);
  pipeline.input = input.input;
  pipeline.discovery = input.discovery;
  pipeline.input_budget = input_budget;
  pipeline.input_limit = settings.max_input_bytes;
  pipeline.stop = input.stop;
  // The context, counters and sink are passed as plain pointers, the first two to locals of this
  // function. No stage may use them after run_pipeline_stages has returned.
  pipeline.context = &context;
  pipeline.workers = static_cast<size_t>(plan.workers);
  pipeline.counters = &counters;
  pipeline.sink = &sink;
  pipeline.flush_limit = plan.flush_reserve;
  DocResult<PipelineOutcome> outcome = run_pipeline_stages(std::move(pipeline));
  if (!outcome.ok()) return make_error(outcome.error().to_string());
  // After a second Ctrl-C the process ends without the summary; one that
  // comes while it is written lets it finish.
  const platform::ForcedExitFence fence;

  // Written while the display is still up, so these lines land above it. The counts are read only
  // now, after the stages have returned.
  display.print_above("  Discovered: " + std::to_string(counters.files_discovered.load()) + " files (" +
                      format_bytes(counters.bytes_discovered.load()) + ")\n");
  display.print_above("  Reserved peak: input=" + format_bytes(input_budget->peak()) +
                      " output=" + format_bytes(output_budget->peak()) + "\n");
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // First the message lines go, then the main line, which is kept only for an interrupted run.
  // Doing this after the summary would let a redraw mix with its lines.
  display.finish_messages();
  display.finish_main(outcome->interrupted);

  BatchReport report;
  // Without a cache the field stays empty, and summary_lines then leaves the Cache line out.
  if (settings.cache) report.cache = settings.cache->stats();
  report.destination = outcome->destination;
  report.files_discovered = counters.files_discovered.load();
  report.extracted_ok = counters.extracted_ok.load();
  report.errors = counters.errors.load();
  report.no_text = counters.no_text.load();
  report.partial = counters.partial.load();
  report.skipped_empty = counters.skipped_empty.load();
  // The sum of four outcomes: 90 extracted, 4 errors, 1 empty and 5 without text make 100. Partial
  // documents, resumed skips and binary skips are not added, so the figure can be lower than the
  // number discovered.
  report.files_processed = report.extracted_ok + report.errors + report.skipped_empty + report.no_text;
  report.skipped_binary = outcome->skipped.total;
  report.records_written = counters.records_written.load();
  report.records_confirmed = counters.records_confirmed.load();
  report.resumed_skips = counters.resumed_skips.load();
  report.embedding_chunks = counters.embedding_chunks.load();
  report.search_docs = counters.search_docs.load();
  report.interrupted = outcome->interrupted;

  for (const std::string& line : summary_lines(report, *outcome, elapsed, settings.targets)) {
    write_summary_line(line, colours);
  }
  return report;
}

}  // namespace vostrel
