// quarnell-cli: the console face of the tool for headless hosts and scripts.
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "app/backend_choice.h"
#include "app/controller_report.h"
#include "app/device_report.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

}  // namespace

// Parses the options, installs the lab, runs the chosen verb and writes the journal last. The exit
// code is 0 when done, 1 when the lab or its journal failed, 2 when the command line was wrong.
int main(int argc, char** argv) {
  CLI::App app{"Quarnell: find storage-array controllers and update their firmware."};
  // Exactly one verb per run; with none given, parse throws and the run ends as a usage error.
  app.require_subcommand(1);
  bool useLab = false;
  std::string labFile;
  std::string journalFile;
  app.add_flag("--lab", useLab, "Run on the built-in simulated lab");
  auto* labFileOption =
      app.add_option("--lab-file", labFile, "Run on the simulated lab this file describes")
          ->check(CLI::ExistingFile);
  app.add_option("--journal", journalFile, "Write the lab's journal of calls to FILE (JSON lines)");

  bool devicesJson = false;
  auto* devices = app.add_subcommand("devices", "List the adapters and the devices behind them");
  devices->add_flag("--json", devicesJson, "Print JSON");

  bool listJson = false;
  auto* list = app.add_subcommand("list", "List the supported array controllers with their identity");
  list->add_flag("--json", listJson, "Print JSON");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help by throwing too, with code 0, which stays a success. Its other codes
    // are folded into 2.
    return app.exit(e) == 0 ? 0 : kExitUsage;
  }

  if (useLab && labFileOption->count() > 0) {
    std::cerr << "quarnell-cli: give --lab or --lab-file, not both\n";
    return kExitUsage;
  }
  if (!useLab && labFileOption->count() == 0) {
    std::cerr << "quarnell-cli: this build has no real-host backend yet; "
                 "use --lab or --lab-file FILE to run on a simulated lab\n";
    return kExitUsage;
  }

  std::string error;
  std::optional<std::string> file;
  // For --lab the optional stays empty, which selects the built-in lab; an empty string would be
  // taken as a file name.
  if (labFileOption->count() > 0) file = labFile;
  std::shared_ptr<quarnell::lab::LabBackend> lab = quarnell::StartLab(file, error);
  if (!lab) {
    std::cerr << "quarnell-cli: " << error << '\n';
    return kExitFailure;
  }

  int status = 0;
  if (*devices) {
    const nlohmann::json adapters = quarnell::DescribeAdapters();
    // Text from a device may not be valid UTF-8. The replace handler substitutes the bad bytes,
    // where the default one would throw out of main.
    if (devicesJson)
      std::cout << adapters.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    else
      std::cout << quarnell::FormatAdapters(adapters);
  } else if (*list) {
    const nlohmann::json controllers = quarnell::DescribeControllers();
    if (listJson)
      std::cout << controllers.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    else
      std::cout << quarnell::FormatControllerEntries(controllers);
  }
  // Pushes the report out before a journal error goes to stderr, so the two keep their order on a
  // shared console.
  std::cout.flush();

  // Written after the verb, so that the journal can hold the verb's calls. A failed write gives
  // exit code 1 although the report is already out.
  if (!journalFile.empty() && !quarnell::WriteLabJournal(*lab, journalFile, error)) {
    std::cerr << "quarnell-cli: " << error << '\n';
    status = kExitFailure;
  }
  return status;
}
