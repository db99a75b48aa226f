#pragma once
// The command line of the program: the `batch`, `extract` and hidden `run`
// commands with every option, and the reading of a parse result into the
// argument records.

#include <optional>
#include <string>
#include <vector>

#include "cli/arg_parser.h"
#include "cli/args.h"
#include "util/result.h"

namespace vostrel::cli {

inline constexpr const char* kDbUrlVariable = "VOSTREL_DB_URL";

// Appends the 22 shared options in their help order. `db_url_env` is the
// value of VOSTREL_DB_URL read once by the caller (none when unset); the
// parser falls back to it for --output-db.
void add_common_options(std::vector<OptionDef>& options, const std::optional<std::string>& db_url_env);
// Appends the hidden removed options of `batch` (chunk options included).
void add_removed_batch_options(std::vector<OptionDef>& options);
// Appends the hidden removed chunk options.
void add_removed_chunk_options(std::vector<OptionDef>& options);

ProgramDef build_program(const std::optional<std::string>& db_url_env);
// build_program with VOSTREL_DB_URL read from the process environment now.
ProgramDef build_program_from_environment();

// The converter of --layout: an exact layout name.
Result<Value> parse_output_layout(std::string_view raw);

// The records of the parsed command. A member that must hold a value but has
// none fails with "the following required argument was not provided: {id}"
// (cannot happen with the definitions above).
Result<CommandArgs> read_command_args(const ArgMatches& matches);

}  // namespace vostrel::cli
