/*
 * Turns parsed arguments into the destination and limits a run works with, and checks the database
 * options.
 */
#include "cli/run_options.h"

namespace vostrel::cli {

OutputTarget resolve_output_target(const OutputArgs& output, OutputLayout default_layout) {
  // A directory wins whenever one is present, even if a database URL is set too.
  if (output.output) return DirectoryTarget{*output.output, output.layout.value_or(default_layout)};
  return DatabaseTarget{output.output_db_url.value_or(std::string())};
}

Result<void> check_database_options(const OutputArgs& output) {
  // Append and upsert pass without confirmation, as only replace asks for it.
  if (output.db_mode == DbWriteMode::kReplace && !output.confirm_replace) {
    return make_error(
        "--db-mode replace drops the existing table; add --confirm-replace, or write to a new table with append");
  }
  if (!output.db_table) return make_error("--db-table is required with --output-db");
  return {};
}

ExtractOptions extract_options_from(const CommonArgs& args) {
  ExtractOptions options;
  options.limits.max_input_bytes = args.max_input_bytes;
  options.limits.max_expanded_bytes = args.max_expanded_bytes;
  options.limits.max_output_bytes = args.max_output_bytes;
  return options;
}

}  // namespace vostrel::cli
