#include <cstdlib>
#include <string>
#include <vector>

#include "cli/app.h"
#include "platform/console_interrupt.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  // A closed reader (`vostrel help batch | head -1`) must make a write fail,
  // not end the process by signal: every path ends with an explicit status.
  vostrel::platform::ignore_broken_pipe();
  std::vector<std::string> args;
  args.reserve(argc > 0 ? static_cast<size_t>(argc - 1) : 0);
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const int status = vostrel::cli::run_program(args);
  // A second Ctrl-C that came during the orderly stop ends the process itself, with 130.
  vostrel::platform::wait_if_forced_exit();
  std::exit(status);
}
