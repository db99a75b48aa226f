#pragma once
// The settings merge and the option checks that run before a command: the
// settings file fills options that the command line left at their parser
// default (command line, then file, then built-in default), obsolete keys
// are warned about or refused, and the output choice, the purposes and the
// OCR options are checked and resolved.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/arg_parser.h"
#include "cli/args.h"
#include "cli/settings_file.h"
#include "document/document.h"
#include "document/options.h"
#include "util/result.h"

namespace vostrel::cli {

// Receives one warning line (without its line break). The default writes it
// to standard error.
using WarningSink = std::function<void(std::string_view line)>;
void print_warning_line(std::string_view line);

// `text` in double quotes with backslashes, quotes and non-printable
// characters escaped ("\n", "\t", "\u{1b}"; bytes that are not UTF-8 as "\xff").
std::string quote_text(std::string_view text);

// The settings keys of both commands (targets and their sizes, db_table,
// db_mode, the three byte limits).
Result<void> merge_settings(CommonArgs& args, const FileConfig& config, const ArgMatches& matches);
// merge_settings, then the batch-only keys and the obsolete keys; sets
// shard_size_given and log_level_given.
Result<void> merge_batch_settings(BatchArgs& args, const FileConfig& config, const ArgMatches& matches,
                                  const WarningSink& warn = print_warning_line);

// Exactly one of --output and a database URL; a URL from VOSTREL_DB_URL is
// dropped, with a warning, when --output is on the command line.
Result<void> check_output_destination(OutputArgs& output, const ArgMatches& matches,
                                      const WarningSink& warn = print_warning_line);
// --state needs the jsonl layout or a database destination.
Result<void> check_state_layout(const std::optional<OutputLayout>& layout, const std::optional<std::string>& state);

// The purposes and sizes as TargetOptions; the invariants of TargetOptions
// hold on success.
Result<TargetOptions> parse_targets(const TargetArgs& args, const ArgMatches& matches);
// "--targets: {display text}".
Error targets_error(const DocumentError& error);

// Fills the OCR members of `options` (which holds the initial values):
// command line, else settings file, else environment (models and asset
// limit only), else built-in. With OCR off, given sub-options only cause a
// warning.
Result<void> resolve_ocr_options(const OcrArgs& args, const FileConfig& config, ExtractOptions& options,
                                 const WarningSink& warn = print_warning_line);

// The variable's value, none when unset; text that is not UTF-8 fails with
// "{name}: environment variable was not valid unicode: {quoted raw}".
Result<std::optional<std::string>> read_env_text(const char* name);

}  // namespace vostrel::cli
