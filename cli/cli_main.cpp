// quarnell-cli: the console face of the tool for headless hosts and scripts.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "startup/backend_choice.h"
#include "history/host_name.h"
#include "cli/cli_verbs.h"
#include "cli/console_lines.h"
#include "cli/controller_selection.h"
#include "history/run_history.h"
#include "cli/diag_verb.h"
#include "cli/history_verb.h"
#include "cli/host_rehearsal.h"
#include "cli/snapshot_verb.h"
#include "cli/stop_signals.h"
#include "startup/file_option.h"
#include "startup/same_file.h"
#include "cli/update_verb.h"
#include "passthrough/console_sink.h"

namespace {

constexpr const char* kVerbs[] = {"devices", "list", "flash", "reset", "update", "history", "snapshot", "adapters", "diag", "bench-tur"};
// Global options that take a value: the word after them is no verb.
constexpr const char* kValueOptions[] = {"--lab-file", "--lab-state", "--journal", "--sysfs-root", "--history",
                                         "--record", "--replay"};

// The first word that is neither an option nor a global option's value: the
// verb, or a word that names none; nothing when there is no such word.
std::optional<std::string> VerbWord(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") return std::nullopt;
    bool takesValue = false;
    for (const char* o : kValueOptions) takesValue = takesValue || word == o;
    if (takesValue) {
      ++i;
      continue;
    }
    if (!word.empty() && word[0] == '-') continue;
    return word;
  }
  return std::nullopt;
}

bool IsVerb(const std::string& word) {
  for (const char* v : kVerbs)
    if (word == v) return true;
  return false;
}

// --controller takes one word a time ("1,2" or several options), so the
// IMAGE after it is never taken for a controller.
CLI::Option* AddControllerOption(CLI::App* verb, std::vector<std::string>& words, const std::string& help,
                                 const char* typeName = "N[,N...]") {
  return verb->add_option("--controller", words, help)
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->type_name(typeName);
}

constexpr const char* kControllerHelp =
    "Controllers by the number 'list' shows, serial number or identifier (serial:SN, identifier:ID or "
    "number:N say which; a bare all-digit word is a number); a comma-separated list, or the option again; "
    "each controller once whatever paths to it are named";

}  // namespace

int main(int argc, char** argv) {
  // Scripts ask for the version often: it is answered before any option is set up.
  if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    std::fputs("quarnell-cli " QUARNELL_VERSION "\n", stdout);
    return 0;
  }
  // An unknown verb is named rather than reported as missing.
  const std::optional<std::string> verbWord = VerbWord(argc, argv);
  if (verbWord && !IsVerb(*verbWord)) {
    quarnell::PrintError("quarnell-cli: unknown command '" + *verbWord + "' (see quarnell-cli --help)");
    return quarnell::kExitUsage;
  }
  // Only the verb in use is set up with its options; without a verb every
  // verb is listed (for the help). Setting up all of them cost more than the
  // rest of a short run. The verbs not in use share one empty stand-in.
  auto inUse = [&](const CLI::App* verb) { return verbWord == verb->get_name(); };
  std::unique_ptr<CLI::App> notInUse;

  CLI::App app{"Quarnell: find storage-array controllers and update their firmware.", "quarnell-cli"};
  app.set_version_flag("-V,--version", "quarnell-cli " QUARNELL_VERSION);
  app.require_subcommand(1);
  app.footer(
      "Exit status:\n"
      "  0        success\n"
      "  1        the image cannot be read; a reset failed; a port or a controller query failed; the history\n"
      "           cannot be read; the lab state, journal or recording cannot be written at the end\n"
      "  2        not a usable image, nothing was sent (diag: the call was refused)\n"
      "  3        the download failed and nothing was committed\n"
      "  4        the commit failed\n"
      "  5        flash or update over several controllers stopped after one or more had committed\n"
      "  6        the reset was declined\n"
      "  7, 8, 9  update: no answer after the reset, the same firmware text, a failed reset\n"
      "  64       usage error (also: an empty file name, two of the run's files that are one file), nothing\n"
      "           was sent\n"
      "  65       the lab file, lab state or recording was read and refused (not JSON, not a lab, a state\n"
      "           that does not fit the lab); --replay: the run left the recording\n"
      "  66       the lab file, lab state or recording is missing, unreadable or not a regular file\n"
      "  73       the history, the lab state (its lock or new file), the journal or the recording cannot be\n"
      "           made or opened for writing; nothing was sent\n"
      "  74       the results could not be written to standard output; the run itself finished and was saved\n"
      "  77       no right to open the SCSI devices\n"
      "  129, 130, 143  stopped by SIGHUP, SIGINT or SIGTERM: the download in progress was cancelled and the\n"
      "           state saved (a second signal ends the run at once)");
  app.fallthrough();  // global options are taken after the verb as well

  auto addVerb = [&](const char* name, const char* description) {
    if (!verbWord || *verbWord == name) return app.add_subcommand(name, description);
    if (!notInUse) notInUse = std::make_unique<CLI::App>();
    return notInUse.get();
  };

  bool useLab = false, json = false, quiet = false;
  std::string labFile, stateFile, journalFile;
  app.add_flag("--lab", useLab, "Run on the built-in simulated lab");
  auto* labFileOption = app.add_option("--lab-file", labFile, "Run on the simulated lab this file describes")
                            ->check(quarnell::NamesAFile())
                            ->type_name("FILE");
  auto* stateOption = app.add_option("--lab-state", stateFile,
                                     "Carry the lab's controller state across runs in FILE (read if it exists, "
                                     "written at exit; runs that share it take turns)")
                          ->check(quarnell::NamesAFile())
                          ->type_name("FILE");
  app.add_option("--journal", journalFile, "Write the lab's journal of calls to FILE (JSON lines, as they happen)")
      ->check(quarnell::NamesAFile())
      ->type_name("FILE");
  std::string sysfsRoot = "/";
  auto* sysfsOption =
      app.add_option("--sysfs-root", sysfsRoot, "On the real host: find sys/ and dev/ under DIR instead of /")
          ->type_name("DIR");
  std::string recordFile, replayFile;
  app.add_option("--record", recordFile,
                 "Record every call to the machine (the host or the lab) with its whole answer in FILE, for --replay")
      ->check(quarnell::NamesAFile())
      ->type_name("FILE");
  auto* replayOption =
      app.add_option("--replay", replayFile,
                     "Run on the machine FILE recorded: each call is answered as it was then, and the run stops "
                     "being answered (exit 65) where it differs from the recording")
          ->check(quarnell::NamesAFile())
          ->type_name("FILE");
  std::string historyFile;
  auto* historyOption =
      app.add_option("--history", historyFile,
                     "Record flashes and resets in (and read 'history' from) the SQLite database FILE; on the "
                     "host the default is ~/.local/state/quarnell/history.sqlite, on a lab nothing is recorded "
                     "without it")
          ->check(quarnell::NamesAFile())
          ->type_name("FILE");
  app.add_flag("--json", json, "Print the results as JSON on standard output (devices, list, flash, reset)");
  app.add_flag("-q,--quiet", quiet, "Leave out progress and chatter; results, warnings and errors remain");

  std::string image;
  bool confirmed = false;
  std::vector<std::string> flashNumbers, resetNumbers;
  auto* devices = addVerb("devices", "List the adapters and the devices behind them");
  auto* list = addVerb("list", "List the supported array controllers with their identity");
  auto* flash = addVerb("flash", "Download a firmware image into controllers and commit it");
  if (inUse(flash)) {
    flash->add_option("IMAGE", image, "The firmware image file")->required()->type_name("FILE");
    AddControllerOption(flash, flashNumbers, kControllerHelp)->required();
  }
  auto* reset = addVerb("reset", "Reset controllers so that committed firmware takes effect");
  if (inUse(reset)) {
    AddControllerOption(reset, resetNumbers, kControllerHelp)->required();
    reset->add_flag("-y,--yes,--assume-yes", confirmed, "Do not ask for confirmation");
  }
  std::string updateImage;
  std::vector<std::string> updateNumbers;
  bool dryRun = false;
  int waitSeconds = 120;
  auto* update = addVerb(
      "update", "Flash, reset and wait for each controller, and prove it came back with new firmware");
  bool updateConfirmed = false;
  std::string waitWord;
  CLI::Option* waitOption = nullptr;
  if (inUse(update)) {
    update->add_option("IMAGE", updateImage, "The firmware image file")->required()->type_name("FILE");
    AddControllerOption(update, updateNumbers, kControllerHelp)->required();
    update->add_flag("-y,--yes,--assume-yes", updateConfirmed, "Do not ask for confirmation");
    waitOption = update->add_option("--wait", waitWord,
                                    "Seconds to wait for a controller to answer after its reset (1 to 3600; 120)")
                     ->type_name("SECONDS");
    update->add_flag("--dry-run", dryRun,
                     "Rehearse on a copy of the machine (the lab, or a snapshot of the host taken first): nothing is "
                     "saved, recorded or sent to real hardware");
  }
  std::vector<std::string> historyControllers;
  auto* historyVerb = addVerb("history", "Show every recorded flash, reset and update");
  if (inUse(historyVerb))
    AddControllerOption(historyVerb, historyControllers, "Only these controllers, by serial or identifier",
                        "ID[,ID...]");
  auto* snapshot = addVerb(
      "snapshot", "Write this machine (the host or the lab) as a lab file on standard output, for rehearsals");
  auto* adapters = addVerb("adapters", "Print every adapter with its devices");
  std::vector<std::string> diagArgs;
  std::string diagDevice;
  auto* diag = addVerb("diag", "Run one diagnostic command on one device and print everything about it");
  if (inUse(diag)) {
    diag->add_option("COMMAND", diagArgs,
                     "sense | inquiry | vpd PAGE | luns | tur | reserve | release | mode-sense PAGE | clear-ua | "
                     "fc-probe | fc-passthrough ADDRESS CDB-HEX")
        ->required()
        ->type_name("WORD");
    diag->add_option("--device", diagDevice, "The device, as 'devices' shows it, or all for every device in turn")
        ->required()
        ->type_name("P:P:T:L");
  }
  // The benchmarks' round-trip measure (scripts/bench); not a user's verb.
  int benchCount = 0;
  std::string benchDevice;
  auto* benchTur = addVerb("bench-tur", "Time COUNT TEST UNIT READY round trips to one device");
  benchTur->group("");
  if (inUse(benchTur)) {
    benchTur->add_option("--count", benchCount, "How many")->required()->type_name("N");
    benchTur->add_option("--device", benchDevice, "PORT:PATH:TARGET:LUN")->required()->type_name("P:P:T:L");
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : quarnell::kExitUsage;
  }

  // --wait is plain decimal seconds: "0x10" or "1e2" is no number of seconds.
  if (waitOption != nullptr && waitOption->count() > 0) {
    const bool digits = !waitWord.empty() && waitWord.size() <= 4 && std::all_of(waitWord.begin(), waitWord.end(), [](char c) {
      return c >= '0' && c <= '9';
    });
    waitSeconds = digits ? std::stoi(waitWord) : 0;
    if (waitSeconds < 1 || waitSeconds > 3600) {
      quarnell::PrintError("quarnell-cli: --wait: '" + waitWord + "' is not a number of seconds from 1 to 3600");
      return quarnell::kExitUsage;
    }
  }
  // Controller words are checked before any device is opened.
  for (const auto* words : {&flashNumbers, &resetNumbers, &updateNumbers}) {
    std::string why;
    if (!quarnell::CheckControllerWords(*words, why)) {
      quarnell::PrintError("quarnell-cli: " + why);
      return quarnell::kExitUsage;
    }
  }

  if (useLab && labFileOption->count() > 0) {
    quarnell::PrintError("quarnell-cli: give --lab or --lab-file, not both");
    return quarnell::kExitUsage;
  }
  const bool replaying = replayOption->count() > 0;
  if (replaying && (useLab || labFileOption->count() > 0 || stateOption->count() > 0 || !journalFile.empty() ||
                    sysfsOption->count() > 0)) {
    quarnell::PrintError(
        "quarnell-cli: --replay takes the place of the machine: give it without --lab, --lab-file, --lab-state, "
        "--journal and --sysfs-root");
    return quarnell::kExitUsage;
  }
  // From here a stop signal lets the run end cleanly, and a closed standard
  // output no longer kills the process.
  quarnell::InstallStopSignals();
  quarnell::SetChatterQuiet(quiet);
  // The device layers' console lines are chatter, except for the print-outs
  // that are the diagnostics verbs' results.
  const bool printOut = *adapters || *diag || *benchTur;
  quarnell::SetConsoleOut(printOut ? nullptr : quarnell::ChatterStream());  // null: whatever stdout is then

  const bool onHost = !useLab && labFileOption->count() == 0 && !replaying;
  const std::string historyPath =
      historyOption->count() > 0 ? historyFile : quarnell::RunHistory::DefaultPath();
  const bool records = (*flash || *reset || (*update && !dryRun)) && (onHost || historyOption->count() > 0);
  // No file of the run may be another of its files: the journal is opened
  // with truncation, the state and the history are written.
  if (const auto shared = quarnell::FindSharedFile({
          {"--lab-file", labFile},
          {"--lab-state", stateFile},
          {"the lab state's lock", stateFile.empty() ? "" : stateFile + ".lock"},
          {"--journal", journalFile},
          {"--record", recordFile},
          {"--replay", replayFile},
          {"--history", records || *historyVerb ? historyPath : ""},
          {"the image", *flash ? image : *update ? updateImage : ""},
      })) {
    quarnell::PrintError("quarnell-cli: " + *shared + "; nothing was opened");
    return quarnell::kExitUsage;
  }
  if (*historyVerb) return quarnell::RunHistoryVerb(historyPath, historyControllers, json);
  // Flashes and resets on the host are always recorded; a lab run only when
  // asked, so rehearsals stay out of the host's history. A history that
  // cannot be written stops the run before anything is sent.
  std::unique_ptr<quarnell::RunHistory> history;
  if (records) {
    std::string why;
    history = quarnell::RunHistory::Open(historyPath, why, quarnell::RunHistory::Access::Write, [&] {
      quarnell::PrintError("quarnell-cli: waiting for another run that holds the history " + historyPath);
    });
    if (!history) {
      quarnell::PrintError("quarnell-cli: " + why + " (choose another with --history FILE)");
      return quarnell::kExitCannotCreate;
    }
  }

  const std::string snapshotSource = onHost                        ? "host " + quarnell::HostName()
                                    : replaying                  ? "the recording " + replayFile
                                    : labFileOption->count() > 0 ? "the lab " + labFile
                                                                 : "the built-in lab";
  quarnell::ImageReaderFactory imageReaders;
  std::optional<quarnell::LabStateFile> state;
  auto runVerb = [&] {
    if (*devices) return quarnell::RunDevices(json);
    if (*list) return quarnell::RunList(json);
    if (*flash) return quarnell::RunFlash(image, flashNumbers, json, history.get(), imageReaders);
    if (*reset) return quarnell::RunReset(resetNumbers, confirmed, json, history.get());
    if (*update)
      return quarnell::RunUpdate(updateImage, updateNumbers, history.get(),
                                 {json, updateConfirmed, dryRun, std::chrono::seconds(waitSeconds)});
    if (*snapshot) return quarnell::RunSnapshot(snapshotSource, "quarnell-cli " QUARNELL_VERSION);
    if (*adapters) return quarnell::RunAdapters();
    if (*diag) return quarnell::RunDiag(diagArgs, diagDevice);
    if (*benchTur) return quarnell::RunBenchTur(benchCount, benchDevice);
    return 0;
  };
  bool resultsLost = false;
  auto finish = [&](int status) {
    resultsLost = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    std::fflush(quarnell::ChatterStream());
    quarnell::EndChatterLine();
    return status;
  };
  // Once the run is over (its state saved): a stop signal sets the status,
  // and results that could not be written are an error of their own.
  auto conclude = [&](int status) {
    if (resultsLost) {
      quarnell::PrintError("quarnell-cli: the results could not be written to standard output; the run itself "
                           "finished" + std::string(state ? " and its state was saved" : ""));
      if (status == 0) status = quarnell::kExitResultsLost;
    }
    if (const int signal = quarnell::StopSignal()) {
      quarnell::PrintError("quarnell-cli: stopped by " + quarnell::StopSignalName(signal));
      status = quarnell::StopExitStatus(signal);
    }
    return status;
  };

  std::string error;
  int startStatus = 1;  // what a file refused at the run's start exits with
  // --record wraps the machine the verb runs on, whichever it is.
  std::shared_ptr<quarnell::RecordingBackend> recorder;
  auto startRecording = [&](std::shared_ptr<quarnell::PortBackend> machine) {
    if (recordFile.empty()) return true;
    // A run that keeps a history asks the controllers what the history
    // needs; a replay of it must keep one too, to ask the same.
    recorder = quarnell::StartRecording(std::move(machine), recordFile, error, {{"history", history != nullptr}});
    if (recorder) return true;
    startStatus = quarnell::kExitCannotCreate;
    quarnell::PrintError("quarnell-cli: " + error);
    return false;
  };
  auto finishRecording = [&](int status) {
    if (recorder && !quarnell::FinishRecording(*recorder, recordFile, error)) {
      quarnell::PrintError("quarnell-cli: " + error);
      if (status == 0) status = 1;
    }
    return status;
  };
  // update --dry-run on the host runs its plan on a copy of the host: the
  // copy is taken by a child process and the run never opens a device.
  auto rehearseOnHostCopy = [&] {
    std::string text;
    if (const int status =
            quarnell::CopyHostForRehearsal(sysfsRoot, snapshotSource, "quarnell-cli " QUARNELL_VERSION, text);
        status != 0)
      return status;
    auto copy = quarnell::StartLabFromText(text, error);
    if (!copy) {
      quarnell::PrintError("quarnell-cli: " + error);
      return 1;
    }
    if (!startRecording(copy)) return startStatus;
    quarnell::PrintError("Rehearsing on a copy of this host: nothing is sent to its controllers, nothing is recorded.");
    return runVerb();
  };
  if (onHost) {
    if (stateOption->count() > 0 || !journalFile.empty()) {
      quarnell::PrintError("quarnell-cli: --lab-state and --journal go with --lab or --lab-file");
      return quarnell::kExitUsage;
    }
    if (*update && dryRun) return conclude(finishRecording(finish(rehearseOnHostCopy())));
    std::string problem;
    auto host = quarnell::StartHost(sysfsRoot, problem);
    if (!problem.empty()) {
      quarnell::PrintError("quarnell-cli: " + problem);
      return quarnell::kExitNoPermission;
    }
    if (!startRecording(host)) return startStatus;
    return conclude(finishRecording(finish(runVerb())));
  }
  if (replaying) {
    auto replay = quarnell::StartReplay(replayFile, error, &startStatus);
    if (!replay) {
      quarnell::PrintError("quarnell-cli: " + error);
      return startStatus;
    }
    // The recorded run kept a history (on the host it always does): the
    // replay keeps one as well, in a place of its own that goes with it, so
    // that it asks the controllers the same and records nothing.
    std::optional<std::filesystem::path> scratch;
    if (!history && (*flash || *reset || (*update && !dryRun)) &&
        replay->RecordedRun().value("history", false)) {
      char pattern[] = "/tmp/quarnell-replay-XXXXXX";
      if (mkdtemp(pattern) != nullptr) scratch = pattern;
      std::string why;
      if (scratch) history = quarnell::RunHistory::Open((*scratch / "history.sqlite").string(), why);
      if (!history) {
        quarnell::PrintError("quarnell-cli: the replay's own history cannot be kept: " + why);
        return 1;
      }
    }
    if (!startRecording(replay)) return startStatus;
    const int status = finishRecording(finish(runVerb()));
    history.reset();
    if (scratch) {
      std::error_code ignored;
      std::filesystem::remove_all(*scratch, ignored);
    }
    if (const std::string where = replay->DivergenceAtEnd(); !where.empty()) {
      quarnell::PrintError("quarnell-cli: the run left the recording " + replayFile + ": " + where);
      return conclude(quarnell::kExitReplayDiverged);
    }
    return conclude(status);
  }

  // Everything the run will write is made sure of before anything is sent.
  std::optional<std::string> file;
  if (labFileOption->count() > 0) file = labFile;
  if (stateOption->count() > 0) {
    state.emplace();
    if (!state->Open(stateFile, error, [&] {
          quarnell::PrintError("quarnell-cli: waiting for another run that uses the lab state " + stateFile);
        })) {
      quarnell::PrintError("quarnell-cli: " + error);
      return state->FaultStatus();
    }
    quarnell::RemoveOnAbruptExit(state->TemporaryPath());
  }
  std::shared_ptr<quarnell::lab::LabBackend> lab =
      quarnell::StartLab(file, state ? &*state : nullptr, error, &startStatus);
  if (!lab) {
    quarnell::PrintError("quarnell-cli: " + error);
    return startStatus;
  }
  if (const auto& f = lab->Machine().imageFault)
    imageReaders = [fault = f->readError ? quarnell::FaultyImageReader::Fault::ReadError
                                         : quarnell::FaultyImageReader::Fault::EndsAfter,
                    block = f->block]() -> std::unique_ptr<quarnell::ImageReader> {
      return std::make_unique<quarnell::FaultyImageReader>(fault, block);
    };
  // A controller other hosts' labs share (a fabric) is read from, and
  // written back to, the shared state the lab file names, under its lock.
  std::optional<quarnell::LabStateFile> shared;
  if (!quarnell::OpenSharedLabState(*lab, shared, error, [&] {
        quarnell::PrintError("quarnell-cli: waiting for another run that uses the shared lab state " +
                             *lab->Machine().sharedState);
      }, &startStatus)) {
    quarnell::PrintError("quarnell-cli: " + error);
    return startStatus;
  }
  if (!startRecording(lab)) return startStatus;
  std::shared_ptr<quarnell::JournalBackend> journal;
  if (!journalFile.empty() &&
      !(journal = quarnell::StartJournal(recorder ? std::shared_ptr<quarnell::PortBackend>(recorder)
                                                  : std::shared_ptr<quarnell::PortBackend>(lab),
                                         journalFile, error))) {
    quarnell::PrintError("quarnell-cli: " + error);
    return quarnell::kExitCannotCreate;
  }

  if (*update && dryRun)
    quarnell::PrintError("Rehearsing on a copy of the lab: its state is not saved, nothing is recorded.");
  int status = finish(runVerb());
  // A rehearsal leaves the lab state as it was.
  if (!dryRun && state && !quarnell::SaveLabState(*lab, *state, error)) {
    quarnell::PrintError("quarnell-cli: " + error);
    if (status == 0) status = 1;
  }
  if (!dryRun && shared && !quarnell::SaveSharedLabState(*lab, *shared, error)) {
    quarnell::PrintError("quarnell-cli: " + error);
    if (status == 0) status = 1;
  }
  quarnell::RemoveOnAbruptExit("");
  if (journal && !quarnell::FinishJournal(*journal, journalFile, error)) {
    quarnell::PrintError("quarnell-cli: " + error);
    if (status == 0) status = 1;
  }
  return conclude(finishRecording(status));
}
