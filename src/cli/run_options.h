#pragma once
// Where a run's results go, resolved from the checked output options.

#include <string>
#include <variant>

#include "cli/args.h"
#include "document/options.h"
#include "util/result.h"

namespace vostrel::cli {

struct DirectoryTarget {
  std::string path;
  OutputLayout layout = OutputLayout::kDocument;
};
struct DatabaseTarget {
  std::string url;  // never printed as is: see mask_url_password
};
using OutputTarget = std::variant<DirectoryTarget, DatabaseTarget>;

// After check_output_destination: the directory with --layout or
// `default_layout` (document for extract, jsonl for batch), else the database.
OutputTarget resolve_output_target(const OutputArgs& output, OutputLayout default_layout);

// Before a database is opened: replace needs --confirm-replace ("--db-mode
// replace drops the existing table; add --confirm-replace, or write to a new
// table with append"), then a table is required ("--db-table is required
// with --output-db").
Result<void> check_database_options(const OutputArgs& output);

// The record every command starts from: built-in OCR switches and limits,
// with the three byte limits taken from the merged options.
ExtractOptions extract_options_from(const CommonArgs& args);

}  // namespace vostrel::cli
