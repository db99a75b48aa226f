/*
 * Takes an argument list through to an exit status. run_program parses it, reads the typed command
 * and loads the settings file, then hands over to dispatch_extract or dispatch_batch. Both merge
 * the settings into their arguments and check the merged result before the command starts, so a
 * failed check ends with 2 and a command that returns an error ends with 1.
 */
#include "cli/app.h"

#include <cstdio>

#include "cli/commands.h"
#include "cli/definition.h"
#include "cli/removed_options.h"
#include "cli/run_options.h"
#include "cli/settings_file.h"
#include "cli/settings_merge.h"
#include "cli/setup_paths.h"
#include "extractor/pdf_log_bridge.h"
#include "platform/panic_hook.h"
#include "platform/process.h"

namespace vostrel::cli {
namespace {

void write_to(std::FILE* stream, std::string_view text) {
  // The length is passed because a string_view need not end in a NUL byte.
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

void write_stderr(std::string_view text) { write_to(stderr, text); }

// A missing table or confirmation is a command-line error like the other
// destination checks, so it has their status.
Result<void> check_database_command_line(const OutputArgs& output) {
  // The database checks apply only when `output` is not set.
  if (output.output) return {};
  return check_database_options(output);
}

int dispatch_extract(ExtractArgs& args, const FileConfig& config, const ArgMatches& matches) {
  // The lambda gives the checks one early exit: the first failure becomes the error printed below.
  // The merge comes before the destination checks so that they also see what the settings file
  // supplied.
  auto checks = [&]() -> Result<TargetOptions> {
    VOSTREL_TRY(check_removed_chunk_args(args.removed));
    VOSTREL_TRY(merge_settings(args.common, config, matches));
    VOSTREL_TRY(check_output_destination(args.common.output, matches));
    VOSTREL_TRY(check_database_command_line(args.common.output));
    return parse_targets(args.common.targets, matches);
  }();
  if (!checks.ok()) {
    print_error(checks.error());
    return 2;
  }
  auto status = extract_command(args, *checks, config);
  if (!status.ok()) {
    print_error(status.error());
    return 1;
  }
  // The command's own status is passed on unchanged.
  return *status;
}

int dispatch_batch(BatchArgs& args, const FileConfig& config, const ArgMatches& matches) {
  auto checks = [&]() -> Result<TargetOptions> {
    VOSTREL_TRY(check_removed_batch_args(args.removed));
    VOSTREL_TRY(merge_batch_settings(args, config, matches));
    VOSTREL_TRY(check_output_destination(args.common.output, matches));
    VOSTREL_TRY(check_database_command_line(args.common.output));
    VOSTREL_TRY(check_state_layout(args.common.output.layout, args.state));
    VOSTREL_TRY(resolve_cache_root(args));
    return parse_targets(args.common.targets, matches);
  }();
  if (!checks.ok()) {
    print_error(checks.error());
    return 2;
  }
  // Read before batch_command receives args, so the exit status does not depend on what the
  // command does to them.
  const uint64_t max_failures = args.max_failures;
  auto summary = batch_command(args, config, *checks);
  if (!summary.ok()) {
    print_error(summary.error());
    return 1;
  }
  return exit_code(*summary, max_failures);
}

}  // namespace

void print_error(const Error& error) { write_stderr("Error: " + error.message() + "\n"); }

int run_program(const std::vector<std::string>& args) {
  const ProgramDef program = build_program_from_environment();
  ParseOutcome parsed = parse_arguments(program, args);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    // Help and usage errors both arrive here as finished text; the parser has already chosen the
    // stream and the status.
    write_to(exit->to_stdout ? stdout : stderr, exit->text);
    return exit->status;
  }
  const ArgMatches& matches = std::get<ArgMatches>(parsed);
  platform::install_panic_hook();
  extractor::pdf::install_pdf_engine_log_sink();

  auto command = read_command_args(matches);
  if (!command.ok()) {
    print_error(command.error());
    return 2;
  }
  // Refused before the settings file is loaded, so `run` never leads to a default config being
  // created.
  if (std::holds_alternative<RunArgs>(*command)) {
    write_stderr("Error: `run` was removed; use `vostrel batch`\n");
    return 2;
  }

  auto settings = load_settings_file(platform::executable_path());
  if (!settings.ok()) {
    write_stderr("Error: config load failed: " + settings.error().message() + "\n");
    return 2;
  }
  // None of these outcomes stops the run; an unusable file costs a warning and the defaults apply.
  switch (settings->outcome) {
    case SettingsOutcome::kCreated: write_stderr("  Created default config: " + settings->path.string() + "\n"); break;
    case SettingsOutcome::kDefaulted:
      write_stderr("Warning: " + settings->warning + " \xE2\x80\x94 using built-in defaults\n");
      break;
    case SettingsOutcome::kExisting: break;
  }

  if (auto* extract = std::get_if<ExtractArgs>(&*command)) return dispatch_extract(*extract, settings->config, matches);
  // std::get throws for any other alternative, so a new command type needs its own branch above
  // this line.
  return dispatch_batch(std::get<BatchArgs>(*command), settings->config, matches);
}

}  // namespace vostrel::cli
