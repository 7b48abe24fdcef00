// quarnell-cli: the console face of the tool for headless hosts and scripts.
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/backend_choice.h"
#include "cli/cli_verbs.h"
#include "cli/diag_verb.h"

int main(int argc, char** argv) {
  CLI::App app{"Quarnell: find storage-array controllers and update their firmware."};
  app.require_subcommand(1);
  bool useLab = false;
  std::string labFile, stateFile, journalFile;
  app.add_flag("--lab", useLab, "Run on the built-in simulated lab");
  auto* labFileOption =
      app.add_option("--lab-file", labFile, "Run on the simulated lab this file describes")
          ->check(CLI::ExistingFile);
  auto* stateOption = app.add_option(
      "--lab-state", stateFile, "Carry the lab's controller state across runs in FILE (read if it exists, written at exit)");
  app.add_option("--journal", journalFile, "Write the lab's journal of calls to FILE (JSON lines)");
  std::string sysfsRoot = "/";
  app.add_option("--sysfs-root", sysfsRoot, "On the real host: find sys/ and dev/ under DIR instead of /");

  bool devicesJson = false, listJson = false, flashJson = false, resetJson = false, confirmed = false;
  std::string image;
  std::vector<int> flashNumbers, resetNumbers;
  auto* devices = app.add_subcommand("devices", "List the adapters and the devices behind them");
  devices->add_flag("--json", devicesJson, "Print JSON");
  auto* list = app.add_subcommand("list", "List the supported array controllers with their identity");
  list->add_flag("--json", listJson, "Print JSON");
  auto* flash = app.add_subcommand("flash", "Download a firmware image into controllers and commit it");
  flash->add_option("IMAGE", image, "The firmware image file")->required();
  flash->add_option("--controller", flashNumbers, "Controller numbers as 'list' shows them, N[,N...]")
      ->required()
      ->delimiter(',');
  flash->add_flag("--json", flashJson, "Print the outcome as JSON (the console lines go to standard error)");
  auto* reset = app.add_subcommand("reset", "Reset controllers so that committed firmware takes effect");
  reset->add_option("--controller", resetNumbers, "Controller numbers as 'list' shows them, N[,N...]")
      ->required()
      ->delimiter(',');
  reset->add_flag("--yes", confirmed, "Do not ask for confirmation");
  reset->add_flag("--json", resetJson, "Print the outcome as JSON (the console lines go to standard error)");
  auto* adapters = app.add_subcommand("adapters", "Print every adapter with its devices");
  std::vector<std::string> diagArgs;
  std::string diagDevice;
  auto* diag = app.add_subcommand("diag", "Run one diagnostic command on one device and print everything about it");
  diag->add_option("COMMAND", diagArgs,
                   "sense | inquiry | vpd PAGE | luns | tur | reserve | release | mode-sense PAGE | clear-ua | "
                   "fc-probe | fc-passthrough ADDRESS CDB-HEX")
      ->required();
  diag->add_option("--device", diagDevice, "PORT:PATH:TARGET:LUN, or all for every device in turn")->required();
  int benchCount = 0;
  std::string benchDevice;
  auto* benchTur = app.add_subcommand("bench-tur", "Time COUNT TEST UNIT READY round trips to one device");
  benchTur->add_option("--count", benchCount, "How many")->required();
  benchTur->add_option("--device", benchDevice, "PORT:PATH:TARGET:LUN")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : quarnell::kExitUsage;
  }

  if (useLab && labFileOption->count() > 0) {
    std::cerr << "quarnell-cli: give --lab or --lab-file, not both\n";
    return quarnell::kExitUsage;
  }
  auto runVerb = [&] {
    if (*devices) return quarnell::RunDevices(devicesJson);
    if (*list) return quarnell::RunList(listJson);
    if (*flash) return quarnell::RunFlash(image, flashNumbers, flashJson);
    if (*reset) return quarnell::RunReset(resetNumbers, confirmed, resetJson);
    if (*adapters) return quarnell::RunAdapters();
    if (*diag) return quarnell::RunDiag(diagArgs, diagDevice);
    if (*benchTur) return quarnell::RunBenchTur(benchCount, benchDevice);
    return 0;
  };

  std::string error;
  if (!useLab && labFileOption->count() == 0) {
    if (stateOption->count() > 0 || !journalFile.empty()) {
      std::cerr << "quarnell-cli: --lab-state and --journal go with --lab or --lab-file\n";
      return quarnell::kExitUsage;
    }
    std::string problem;
    auto host = quarnell::StartHost(sysfsRoot, problem);
    if (!problem.empty()) {
      std::cerr << "quarnell-cli: " << problem << '\n';
      return quarnell::kExitNoPermission;
    }
    const int status = runVerb();
    std::cout.flush();
    return status;
  }

  std::optional<std::string> file, state;
  if (labFileOption->count() > 0) file = labFile;
  if (stateOption->count() > 0) state = stateFile;
  std::shared_ptr<quarnell::lab::LabBackend> lab = quarnell::StartLab(file, state, error);
  if (!lab) {
    std::cerr << "quarnell-cli: " << error << '\n';
    return 1;
  }

  int status = runVerb();
  std::cout.flush();

  if (state && !quarnell::SaveLabState(*lab, *state, error)) {
    std::cerr << "quarnell-cli: " << error << '\n';
    if (status == 0) status = 1;
  }
  if (!journalFile.empty() && !quarnell::WriteLabJournal(*lab, journalFile, error)) {
    std::cerr << "quarnell-cli: " << error << '\n';
    if (status == 0) status = 1;
  }
  return status;
}
