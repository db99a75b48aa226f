// Bytes split at NUL into command-line arguments → parser and record reading.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/definition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built once and shared by all inputs, so only the argument list changes between runs.
  static const vostrel::cli::ProgramDef program = vostrel::cli::build_program(std::string("sqlite:fuzz.db"));
  // Starts with one empty argument, and each NUL opens another: "a", NUL, "b" gives two arguments,
  // and a trailing NUL leaves an empty last one.
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  if (size == 0) args.clear();
  auto outcome = vostrel::cli::parse_arguments(program, args);
  if (auto* matches = std::get_if<vostrel::cli::ArgMatches>(&outcome)) (void)vostrel::cli::read_command_args(*matches);
  return 0;
}
