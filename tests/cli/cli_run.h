// Runs quarnell-cli through the shell as an operator or a script would.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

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
  FILE* pipe = popen(command.c_str(), "r");
  CliRun run{-1, ""};
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), n);
  const int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

}  // namespace quarnell::testing
