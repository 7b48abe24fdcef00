// Runs quarnell-cli through the shell as an operator or a script would.
#pragma once

#include <string>

#include "tests/command_run.h"

namespace quarnell::testing {

struct CliRun {
  int status;
  std::string out;  // standard output and standard error together
};

// Standard error joins the output unless it is left out (for JSON output);
// prefix goes before the program (a time limit, another user).
inline CliRun RunCli(const std::string& args, bool withStderr = true, const std::string& prefix = "") {
  const std::string command =
      prefix + std::string(QUARNELL_CLI) + " " + args + (withStderr ? " 2>&1" : " 2>/dev/null");
  const CommandRun run = RunCommand(command);
  return CliRun{run.status, run.out};
}

}  // namespace quarnell::testing
