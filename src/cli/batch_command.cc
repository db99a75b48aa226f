// The `batch` command: checks every path and limit the run depends on,
// prepares its resources in a fixed order and hands them to run_batch.
#include "cli/batch_command.h"

#include <sys/stat.h>

#include <cstdio>

#include "cli/archive_password_file.h"
#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/logging.h"
#include "cli/run_options.h"
#include "cli/settings_merge.h"
#include "cli/setup_paths.h"
#include "extractor/registry.h"
#include "ocr/prepare.h"
#include "output/db/db_sink.h"
#include "output/db/reconcile.h"
#include "output/db/url_label.h"
#include "output/document_layout.h"
#include "output/file_system.h"
#include "output/jsonl_sink.h"
#include "output/shard_names.h"
#include "pipeline/budgets.h"
#include "pipeline/disk_cache.h"
#include "pipeline/fingerprint.h"
#include "pipeline/run_batch.h"
#include "pipeline/sqlite_state.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/process.h"

namespace vostrel::cli {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "vostrel";

void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

Error document_error(const DocumentError& e) { return Error(e.to_string()); }

// The position in kAllTargets is the index of the flag, so whoever reads the flags has to use that
// same order.
output::PurposeFlags purpose_flags(const TargetOptions& targets) {
  output::PurposeFlags flags{};
  for (size_t i = 0; i < kAllTargets.size(); ++i) flags[i] = targets.is_selected(kAllTargets[i]);
  return flags;
}

// Removes this run's cache directory however the command ends.
struct CacheCleanup {
  // Null until a cache has been opened; the destructor then has nothing to remove.
  std::shared_ptr<DiskCache> cache;
  ~CacheCleanup() {
    if (cache) remove_cache_run_dir(*cache);
  }
};

}  // namespace

// `workers` is copied as given, 0 included. batch_command adds the OCR options and engine, the
// cache and the state later, each at its own step.
BatchSettings batch_settings_from(const BatchArgs& args, const TargetOptions& targets) {
  BatchSettings s;
  s.memory_budget_bytes = args.memory_budget_bytes;
  s.max_input_bytes = args.common.max_input_bytes;
  s.max_output_bytes = args.common.max_output_bytes;
  s.max_expanded_bytes = args.common.max_expanded_bytes;
  s.workers = args.workers;
  s.targets = targets;
  return s;
}

Result<void> check_outside_input(std::string_view option, const std::string& path, const fs::path& canonical_input,
                                 bool input_is_directory) {
  // The path is normalised rather than canonicalised like the input, because this check runs
  // before the output directory is created and the path may not exist yet.
  auto normalized = normalize_path(path);
  if (!normalized.ok()) return make_error(std::string(option) + " " + path + ": " + normalized.error().text());
  if (is_within(*normalized, canonical_input, input_is_directory)) {
    return make_error(std::string(option) + " " + path + " must be outside the input tree " +
                      canonical_input.string());
  }
  return {};
}

Result<std::shared_ptr<StateStore>> open_batch_state(const BatchArgs& args, const BatchSettings& settings,
                                                     const engine::ExtractorRegistry& registry,
                                                     std::string_view output_label) {
  // Success with a null pointer: callers test the pointer, not the result, to learn whether the
  // run keeps state.
  if (!args.state) return std::shared_ptr<StateStore>();
  // The fingerprint is computed from `settings` as they stand at this call, so whatever it covers
  // has to be filled in before the state is opened.
  VOSTREL_ASSIGN_OR_RETURN(const std::string identity,
                           state_key(args.input, output_label, [&] { return settings_fingerprint(settings, registry); }));
  VOSTREL_ASSIGN_OR_RETURN(std::unique_ptr<SqliteState> store, open_state_store(*args.state, identity, args.resume));
  return std::shared_ptr<StateStore>(std::move(store));
}

namespace {

// Step 20 for --output-db (with the reconciliation of step 21): the state
// store first, then the database; the store ends up in `settings` and in the sink.
Result<std::unique_ptr<output::OutputSink>> open_database_sink(const BatchArgs& args, const std::string& url,
                                                               BatchSettings& settings,
                                                               const engine::ExtractorRegistry& registry) {
  const OutputArgs& out = args.common.output;
  const std::string table = out.db_table.value_or("");
  if (args.shard_size_given) VOSTREL_LOG(log::Level::kWarn, kLogTarget, "--shard-size is ignored in DB output mode");
  // The label is built from the mode as requested, not from `prepare`, which may change below. A
  // resumed replace therefore looks for its state under the same label as the first run.
  const std::string label = db_target_label(url, table, out.db_mode);
  VOSTREL_ASSIGN_OR_RETURN(std::shared_ptr<StateStore> state, open_batch_state(args, settings, registry, label));
  // Only the preparation of the table switches mode. With replace and 120 records done, the table
  // is prepared as append while the sink and the stale check still get replace; with 0 done it is
  // prepared as replace.
  DbWriteMode prepare = out.db_mode;
  if (state) {
    VOSTREL_ASSIGN_OR_RETURN(const uint64_t done, state->count_done());
    // A resumed replace must not drop what the earlier run wrote.
    if (done > 0 && prepare == DbWriteMode::kReplace) prepare = DbWriteMode::kAppend;
  }
  VOSTREL_ASSIGN_OR_RETURN(std::unique_ptr<output::DbSink> sink,
                           output::open_db_sink(url, table, out.db_mode, args.db_batch_size, prepare));
  VOSTREL_TRY(sink->set_batch_byte_limit(args.db_batch_bytes));
  // This needs the open sink for its dialect and tables, and has to finish before the run consults
  // the state. The callback receives the done records page by page and answers with the paths that
  // no longer hold; the count of forgotten ones feeds the message below.
  if (state && args.resume) {
    VOSTREL_ASSIGN_OR_RETURN(const uint64_t forgotten,
                             state->retain_done(1000, [&](const StateStore::DonePage& page) {
                               return output::stale_done_paths(sink->dialect(), sink->tables(), out.db_mode, page);
                             }));
    if (forgotten > 0) {
      write_stderr("  State: " + std::to_string(forgotten) +
                   " completed records are missing or changed in the table; they will be processed again\n");
    }
  }
  // The sink must get the pointer before the next line moves it away, or it would be attached to
  // null. Without --state both the sink and the settings receive null.
  sink->attach_state(state);
  settings.state = std::move(state);
  return std::unique_ptr<output::OutputSink>(std::move(sink));
}

}  // namespace

Result<BatchSummary> batch_command(const BatchArgs& args, const FileConfig& config, const TargetOptions& targets) {
  // The layout passed here is the one batch falls back to when none was given. The target decides
  // the rest of the function: a database skips the shard size check, the output path check and the
  // directory steps.
  const OutputTarget target = resolve_output_target(args.common.output, OutputLayout::kJsonl);
  const bool to_database = std::holds_alternative<DatabaseTarget>(target);

  // 1-3: database options, budgets, database batch sizes.
  if (to_database) VOSTREL_TRY(check_database_options(args.common.output));
  BatchSettings settings = batch_settings_from(args, targets);
  VOSTREL_TRY(validate_budgets(settings));
  if (to_database && (args.db_batch_size == 0 || args.db_batch_bytes == 0)) {
    return make_error("--db-batch-size and --db-batch-bytes must be >= 1");
  }

  // 4-6: the input, the shard size, the canonical input.
  auto input_meta = platform::stat_entry(args.input);
  if (!input_meta.ok()) return make_error("cannot access input " + args.input + ": " + input_meta.error().text());
  if (!S_ISREG(input_meta->st_mode) && !S_ISDIR(input_meta->st_mode)) {
    return make_error("input must be a file or directory: " + args.input);
  }
  const bool input_is_directory = S_ISDIR(input_meta->st_mode);
  if (!to_database && args.shard_size == 0) return make_error("--shard-size must be >= 1");
  // Resolved once and used for each check of step 7, so that those paths are compared with the
  // real location of the input, not with the way it was typed.
  auto canonical_input = platform::canonicalize(args.input);
  if (!canonical_input.ok()) {
    return make_error("cannot access input " + args.input + ": " + canonical_input.error().text());
  }

  // 7: nothing the run writes may lie inside the input.
  const std::optional<std::string> log_file = default_log_file_name(args.log);
  if (const auto* dir = std::get_if<DirectoryTarget>(&target)) {
    VOSTREL_TRY(check_outside_input("--output", dir->path, *canonical_input, input_is_directory));
  }
  if (log_file) VOSTREL_TRY(check_outside_input("--log", *log_file, *canonical_input, input_is_directory));
  if (args.state) VOSTREL_TRY(check_outside_input("--state", *args.state, *canonical_input, input_is_directory));

  // 8-10: archive password, spool directory, OCR.
  std::shared_ptr<ArchivePassword> password;
  if (args.archive_password_file) {
    VOSTREL_ASSIGN_OR_RETURN(password, read_archive_password_file(*args.archive_password_file, args.input));
  }
  std::shared_ptr<SpoolDir> spool;
  if (args.spool_dir) {
    VOSTREL_ASSIGN_OR_RETURN(spool, open_spool_dir(args.input, args.max_spool_bytes, *args.spool_dir));
  }
  // A scratch object: only its `ocr` part is carried into `settings`. That has to happen before
  // step 20, where the state identity is fingerprinted from those settings.
  ExtractOptions ocr_options;
  VOSTREL_TRY(resolve_ocr_options(args.common.ocr, config, ocr_options));
  VOSTREL_ASSIGN_OR_RETURN(settings.ocr_engine,
                           ocr::prepare_ocr_engine(ocr_options, print_warning_line));
  settings.ocr = ocr_options.ocr;

  // 11-13: logging, requested workers, discovery limits.
  VOSTREL_TRY(setup_batch_logging(args));
  // Used for the start line only. With --workers 0 the line reports the logical processor count,
  // while `settings.workers` keeps the 0.
  const uint64_t requested_workers = args.workers != 0 ? args.workers : platform::logical_processor_count();
  DiscoveryOptions discovery = make_discovery_options(args.max_depth, args.max_size);
  discovery.password = std::move(password);
  discovery.spool = std::move(spool);

  // 14: the JSONL output directory.
  const auto* directory = std::get_if<DirectoryTarget>(&target);
  // Only the JSONL layout is created here; the document layout is prepared as a whole in step 20.
  if (directory && directory->layout == OutputLayout::kJsonl) {
    if (auto made = output::create_directories(output::real_file_system(), directory->path); !made.ok()) {
      return unexpected(made.error().to_error().context("output directory " + directory->path));
    }
    // Shards already present are expected when resuming. Without --resume they stop the run before
    // the registry, the cache or the state is opened.
    if (!args.resume) VOSTREL_TRY(output::check_no_existing_shards(directory->path));
  }

  // 15-16: the start line, the registry.
  if (directory) {
    VOSTREL_LOG(log::Level::kInfo, kLogTarget,
                "Vostrel starting: input=" + args.input + " output=" + directory->path +
                    " requested_workers=" + std::to_string(requested_workers));
  } else {
    // The line says only that a database is configured, because the URL may contain a password.
    VOSTREL_LOG(log::Level::kInfo, kLogTarget,
                "Vostrel starting: input=" + args.input +
                    " output-db=configured requested_workers=" + std::to_string(requested_workers));
  }
  const engine::ExtractorRegistry registry = extractor::build_extractor_registry();

  // 17: the disk cache, removed again on every return from here.
  CacheCleanup cleanup;
  // `cleanup` is declared before `sink`, so on an early return the sink is destroyed first and the
  // cache directory is removed after it.
  if (args.cache_root) {
    auto opened = open_disk_cache(*args.cache_root, args.max_cache_bytes, args.cache_root_is_default,
                                  args.common.max_output_bytes);
    if (opened.ok()) {
      cleanup.cache = *opened;
    } else if (!args.cache_root_is_default) {
      // A root that the user chose has to open, so its failure ends the command. The default root
      // is a convenience: its failure costs a warning and the run goes on with a null cache.
      return unexpected(document_error(opened.error()).context("--cache-dir " + *args.cache_root));
    } else {
      write_stderr("Warning: disk cache " + *args.cache_root + ": " + opened.error().to_string() +
                   "; running without the disk cache (use --cache-dir DIR)\n");
    }
  }
  settings.cache = cleanup.cache;

  // 18-19: Ctrl+C, the input side.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  VOSTREL_TRY(install_ctrl_c_handler(stop, cleanup.cache));
  const BatchInput input{args.input, stop, std::move(discovery)};

  // 20: the destination.
  std::unique_ptr<output::OutputSink> sink;
  if (to_database) {
    VOSTREL_ASSIGN_OR_RETURN(sink, open_database_sink(args, std::get<DatabaseTarget>(target).url, settings, registry));
  } else if (directory->layout == OutputLayout::kDocument) {
    auto prepared = output::prepare_document_layout_dir(directory->path, args.input);
    if (!prepared.ok()) return unexpected(document_error(prepared.error()));
    sink = std::move(prepared).value();
  } else {
    // The directory exists since step 14, so it can be canonicalised. Labelling the state with the
    // canonical path gives "out" and "./out" the same identity.
    auto canonical_output = platform::canonicalize(directory->path);
    if (!canonical_output.ok()) return make_error(canonical_output.error().text());
    const std::string label = "files:" + canonical_output->string();
    VOSTREL_ASSIGN_OR_RETURN(settings.state, open_batch_state(args, settings, registry, label));
    // The writer shares the state store that `settings` holds, so both sides of the run work on
    // one set of records; it is null without --state.
    auto opened = output::open_shard_writer(directory->path, args.shard_size, purpose_flags(targets), settings.state);
    if (!opened.ok()) return unexpected(document_error(opened.error()));
    sink = std::move(opened).value();
  }

  // 22: the run.
  VOSTREL_ASSIGN_OR_RETURN(const BatchReport report, run_batch(settings, input, registry, *sink));
  // Destroys the sink before the finishing line is logged and before `cleanup` removes the cache
  // directory on return.
  sink.reset();
  VOSTREL_LOG(log::Level::kInfo, kLogTarget, "Vostrel finished");
  return to_batch_summary(report);
}

}  // namespace vostrel::cli
