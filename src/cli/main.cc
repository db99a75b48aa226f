#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/app.h"

int main(int argc, char** argv) {
  // A closed reader (`vostrel help batch | head -1`) must make a write fail,
  // not end the process by signal: every path ends with an explicit status.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args;
  args.reserve(argc > 0 ? static_cast<size_t>(argc - 1) : 0);
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::exit(vostrel::cli::run_program(args));
}
