#pragma once
// The program's entry: parse, crash hook, the removed `run`, the settings
// file, the per-command merge and checks, the handler, the exit status.

#include <vector>
#include <string>

#include "util/result.h"

namespace vostrel::cli {

// "Error: {message}" and a line break on standard error; a failed write is ignored.
void print_error(const Error& error);

// Runs the program on `args` (without the program name) and returns the
// process exit status: 0 success (also help and version), 1 a failure inside
// a command, 2 usage and settings errors and the removed `run`, 3 too many
// failed documents, 130 an interrupted batch.
int run_program(const std::vector<std::string>& args);

}  // namespace vostrel::cli
