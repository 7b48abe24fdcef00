/*
 * Copies the machine into a lab file: a snapshot is taken under a comment saying what was copied,
 * when and by which program, then rendered as text and written as the run's result. Notes, errors
 * and the closing counts go out by PrintError and ChatterStream, apart from that text.
 */
#include "cli/snapshot_verb.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "cli/cli_verbs.h"
#include "cli/console_lines.h"
#include "snapshot/machine_snapshot.h"
#include "startup/backend_choice.h"

namespace quarnell {

int RunSnapshot(const std::string& source, const std::string& program) {
  // UTC text such as 2031-04-05T06:07:08Z takes 20 characters and a terminating zero, so 32 bytes
  // hold it.
  char taken[32] = {};
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(taken, sizeof taken, "%Y-%m-%dT%H:%M:%SZ", &utc);
  const MachineSnapshot snapshot = TakeMachineSnapshot(
      "A copy of " + source + " taken " + taken + " by " + program +
      ": ports, devices, registry values, DOS names and the controllers' identity answers; no firmware contents.");
  for (const std::string& note : snapshot.notes) PrintError("quarnell-cli: snapshot: " + note);
  std::string error;
  const std::string text = SnapshotLabText(snapshot, LoadsAsLab, error);
  // Empty text means failure, with the reason in error; nothing has gone to WriteResults yet.
  if (text.empty()) {
    PrintError("quarnell-cli: snapshot: " + error);
    return 1;
  }
  // A snapshot that could not be written is said once the run ends, as
  // any result that could not be written is.
  WriteResults(text);
  // Checked before the counts are printed, so a lost copy is not reported as copied.
  if (std::ferror(stdout) != 0) return kExitResultsLost;
  auto count = [](int n, const char* what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); };
  std::fprintf(ChatterStream(), "Copied %s, %s and %s.\n", count(snapshot.ports, "port").c_str(),
               count(snapshot.devices, "device").c_str(), count(snapshot.controllers, "controller").c_str());
  return 0;
}

}  // namespace quarnell
