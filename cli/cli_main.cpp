// quarnell-cli: the console face of the tool for headless hosts and scripts.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <CLI/CLI.hpp>

#include "cli/cli_verbs.h"
#include "cli/console_lines.h"
#include "cli/controller_selection.h"
#include "cli/diag_verb.h"
#include "cli/history_verb.h"
#include "cli/image_model.h"
#include "cli/host_rehearsal.h"
#include "cli/snapshot_verb.h"
#include "startup/stop_signals.h"
#include "cli/update_verb.h"
#include "history/host_name.h"
#include "history/run_history.h"
#include "os/os_files.h"
#include "os/os_process.h"
#include "os/program_arguments.h"
#include "passthrough/console_sink.h"
#include "startup/answer_written.h"
#include "startup/backend_choice.h"
#include "startup/file_option.h"
#include "startup/same_file.h"

namespace {

constexpr const char* kProgram = "quarnell-cli " QUARNELL_VERSION;

constexpr const char* kVerbs[] = {"devices", "list", "flash", "reset", "update", "history", "snapshot", "adapters", "diag", "bench-tur"};
// Global options that take a value: the word after them is no verb.
constexpr const char* kValueOptions[] = {"--lab-file", "--lab-state", "--journal", "--sysfs-root", "--history",
                                         "--record", "--replay"};

constexpr const char* kExitStatusHelp =
    "Exit status:\n"
    "  0        success\n"
    "  1        the image cannot be read; a reset failed; a port or a controller query failed; the history\n"
    "           cannot be read; the lab state, journal or recording cannot be written at the end\n"
    "  2        not a usable image, nothing was sent (diag: the call was refused)\n"
    "  3        the download failed and nothing was committed\n"
    "  4        the commit failed\n"
    "  5        flash or update over several controllers stopped after one or more had committed\n"
    "  6        reset, update: the confirmation was declined (or no terminal to ask on), nothing was sent\n"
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
    "  129      stopped by SIGHUP: the download in progress was cancelled and the state saved (a second\n"
    "           signal ends the run at once)\n"
    "  130      stopped by SIGINT, as for SIGHUP\n"
    "  143      stopped by SIGTERM, as for SIGHUP";

#if defined(_WIN32)
constexpr const char* kDefaultHistoryText = "%LOCALAPPDATA%\\Quarnell\\history.sqlite";
#else
constexpr const char* kDefaultHistoryText = "~/.local/state/quarnell/history.sqlite";
#endif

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

// Everything the command line gave.
struct Options {
  bool useLab = false, json = false, quiet = false;
  std::string labFile, stateFile, journalFile, sysfsRoot = "/", recordFile, replayFile, historyFile;
  // Which of the options whose presence matters were given.
  bool labFileGiven = false, stateGiven = false, sysfsGiven = false, replayGiven = false, historyGiven = false;
  std::string image, updateImage;
  std::string model;  // --model: the controller model the image is for
  bool confirmed = false, updateConfirmed = false, dryRun = false;
  int waitSeconds = 120;
  std::string waitWord;
  bool waitGiven = false;
  std::vector<std::string> flashNumbers, resetNumbers, updateNumbers, historyControllers;
  std::vector<std::string> diagArgs;
  std::string diagDevice;
  int benchCount = 0;
  std::string benchDevice;

  bool Replaying() const { return replayGiven; }
  bool OnHost() const { return !useLab && !labFileGiven && !Replaying(); }
};

// The verb the command line chose.
struct Verbs {
  bool devices = false, list = false, flash = false, reset = false, update = false, history = false,
       snapshot = false, adapters = false, diag = false, benchTur = false;

  // The verbs that send flashes or resets, which a history records.
  bool Changes(const Options& o) const { return flash || reset || (update && !o.dryRun); }
};

// The options of the full parser whose presence the run asks about.
struct GivenOptions {
  CLI::Option *labFile = nullptr, *state = nullptr, *sysfs = nullptr, *replay = nullptr, *history = nullptr,
              *wait = nullptr;
};

// The verbs of the full parser, each parsed when the command line chose it.
struct VerbApps {
  CLI::App *devices, *list, *flash, *reset, *update, *history, *snapshot, *adapters, *diag, *benchTur;

  Verbs Chosen() const {
    Verbs v;
    v.devices = static_cast<bool>(*devices);
    v.list = static_cast<bool>(*list);
    v.flash = static_cast<bool>(*flash);
    v.reset = static_cast<bool>(*reset);
    v.update = static_cast<bool>(*update);
    v.history = static_cast<bool>(*history);
    v.snapshot = static_cast<bool>(*snapshot);
    v.adapters = static_cast<bool>(*adapters);
    v.diag = static_cast<bool>(*diag);
    v.benchTur = static_cast<bool>(*benchTur);
    return v;
  }
};

void AddGlobalOptions(CLI::App& app, Options& o, GivenOptions& given) {
  app.add_flag("--lab", o.useLab, "Run on the built-in simulated lab");
  given.labFile = app.add_option("--lab-file", o.labFile, "Run on the simulated lab this file describes")
                        ->check(quarnell::NamesAFile())
                        ->type_name("FILE");
  given.state = app.add_option("--lab-state", o.stateFile,
                                 "Carry the lab's controller state across runs in FILE (read if it exists, "
                                 "written at exit; runs that share it take turns)")
                      ->check(quarnell::NamesAFile())
                      ->type_name("FILE");
  app.add_option("--journal", o.journalFile, "Write the lab's journal of calls to FILE (JSON lines, as they happen)")
      ->check(quarnell::NamesAFile())
      ->type_name("FILE");
  given.sysfs =
      app.add_option("--sysfs-root", o.sysfsRoot, "On the real host: find sys/ and dev/ under DIR instead of /")
          ->check(quarnell::NamesAFile())
          ->type_name("DIR");
  app.add_option("--record", o.recordFile,
                 "Record every call to the machine (the host or the lab) with its whole answer in FILE, for --replay")
      ->check(quarnell::NamesAFile())
      ->type_name("FILE");
  given.replay =
      app.add_option("--replay", o.replayFile,
                     "Run on the machine FILE recorded: each call is answered as it was then, and the run stops "
                     "being answered (exit 65) where it differs from the recording")
          ->check(quarnell::NamesAFile())
          ->type_name("FILE");
  given.history =
      app.add_option("--history", o.historyFile,
                     std::string("Record flashes and resets in (and read 'history' from) the SQLite database "
                                 "FILE; on the host the default is ") +
                         kDefaultHistoryText + ", on a lab nothing is recorded without it")
          ->check(quarnell::NamesAFile())
          ->type_name("FILE");
  app.add_flag("--json", o.json,
               "Print the results as JSON on standard output (devices, list, flash, reset, update, history; "
               "snapshot writes JSON always)");
  app.add_flag("-q,--quiet", o.quiet, "Leave out progress and chatter; results, warnings and errors remain");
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

// Only the verb in use is set up with its options; without a verb every
// verb is listed (for the help). Setting up all of them cost more than the
// rest of a short run. The verbs not in use share one empty stand-in.
class VerbTable {
 public:
  VerbTable(CLI::App& app, std::optional<std::string> verbWord) : app_(app), verbWord_(std::move(verbWord)) {}

  CLI::App* Add(const char* name, const char* description) {
    if (!verbWord_ || *verbWord_ == name) return app_.add_subcommand(name, description);
    if (!notInUse_) notInUse_ = std::make_unique<CLI::App>();
    return notInUse_.get();
  }
  bool InUse(const CLI::App* verb) const { return verbWord_ == verb->get_name(); }

 private:
  CLI::App& app_;
  std::optional<std::string> verbWord_;
  std::unique_ptr<CLI::App> notInUse_;
};

// flash and update: the image and the controllers.
void AddImageAndControllers(CLI::App* verb, std::string& image, std::vector<std::string>& numbers,
                            std::string& model) {
  verb->add_option("IMAGE", image, "The firmware image file")
      ->required()
      ->type_name("FILE")
      ->check(quarnell::NamesAFile());
  AddControllerOption(verb, numbers, kControllerHelp)->required();
  verb->add_option("--model", model,
                   "The controller model the image is for (" + quarnell::SupportedModelsText() +
                       "): a selected controller of another model is refused before anything is sent")
      ->type_name("MODEL");
}

VerbApps AddVerbs(VerbTable& table, Options& o, GivenOptions& given) {
  VerbApps v{};
  v.devices = table.Add("devices", "List the adapters and the devices behind them");
  v.list = table.Add("list", "List the supported array controllers with their identity");
  v.flash = table.Add("flash", "Download a firmware image into controllers and commit it");
  if (table.InUse(v.flash)) AddImageAndControllers(v.flash, o.image, o.flashNumbers, o.model);
  v.reset = table.Add("reset", "Reset controllers so that committed firmware takes effect");
  if (table.InUse(v.reset)) {
    AddControllerOption(v.reset, o.resetNumbers, kControllerHelp)->required();
    v.reset->add_flag("-y,--yes,--assume-yes", o.confirmed, "Do not ask for confirmation");
  }
  v.update = table.Add("update", "Flash, reset and wait for each controller, and prove it came back with new firmware");
  if (table.InUse(v.update)) {
    AddImageAndControllers(v.update, o.updateImage, o.updateNumbers, o.model);
    v.update->add_flag("-y,--yes,--assume-yes", o.updateConfirmed, "Do not ask for confirmation");
    given.wait = v.update
                       ->add_option("--wait", o.waitWord,
                                    "Seconds to wait for a controller to answer after its reset (1 to 3600; 120)")
                       ->type_name("SECONDS");
    v.update->add_flag("--dry-run", o.dryRun,
                       "Rehearse on a copy of the machine (the lab, or a snapshot of the host taken first): nothing "
                       "is saved, recorded or sent to real hardware");
  }
  v.history = table.Add("history", "Show every recorded flash, reset and update");
  if (table.InUse(v.history))
    AddControllerOption(v.history, o.historyControllers, "Only these controllers, by serial or identifier",
                        "ID[,ID...]");
  v.snapshot =
      table.Add("snapshot", "Write this machine (the host or the lab) as a lab file on standard output, for rehearsals");
  v.adapters = table.Add("adapters", "Print every adapter with its devices");
  v.diag = table.Add("diag", "Run one diagnostic command on one device and print everything about it");
  if (table.InUse(v.diag)) {
    v.diag->add_option("COMMAND", o.diagArgs,
                       "sense | inquiry | vpd PAGE | luns | tur | reserve | release | mode-sense PAGE | clear-ua | "
                       "fc-probe | fc-passthrough ADDRESS CDB-HEX")
        ->required()
        ->type_name("WORD");
    v.diag->add_option("--device", o.diagDevice, "The device, as 'devices' shows it, or all for every device in turn")
        ->required()
        ->type_name("P:P:T:L");
  }
  // The benchmarks' round-trip measure (scripts/bench); not a user's verb.
  v.benchTur = table.Add("bench-tur", "Time COUNT TEST UNIT READY round trips to one device");
  v.benchTur->group("");
  if (table.InUse(v.benchTur)) {
    v.benchTur->add_option("--count", o.benchCount, "How many")->required()->type_name("N");
    v.benchTur->add_option("--device", o.benchDevice, "PORT:PATH:TARGET:LUN")->required()->type_name("P:P:T:L");
  }
  return v;
}

int Usage(const std::string& why) {
  quarnell::PrintError("quarnell-cli: " + why);
  return quarnell::kExitUsage;
}

std::optional<int> CheckOptions(Options& o);

// Parses the command line and checks what can be checked before any device
// or file is opened; an exit status when the run ends here (help, version or
// a usage error), none when it goes on.
std::optional<int> Parse(CLI::App& app, const GivenOptions& given, Options& o, int argc, char** argv) {
  try {
    app.parse(argc, argv);
    // The verb is checked after the words: an unknown option given without
    // a verb is named, not hidden behind the missing verb.
    if (app.get_subcommands().empty()) throw CLI::RequiredError::Subcommand(1);
  } catch (const CLI::ParseError& e) {
    errno = 0;
    return app.exit(e) == 0 ? quarnell::AnswerWritten("quarnell-cli", 0) : quarnell::kExitUsage;
  }
  auto wasGiven = [](const CLI::Option* option) { return option != nullptr && option->count() > 0; };
  o.labFileGiven = wasGiven(given.labFile);
  o.stateGiven = wasGiven(given.state);
  o.sysfsGiven = wasGiven(given.sysfs);
  o.replayGiven = wasGiven(given.replay);
  o.historyGiven = wasGiven(given.history);
  o.waitGiven = wasGiven(given.wait);
  return CheckOptions(o);
}

// The checks of the words that need no device or file.
std::optional<int> CheckOptions(Options& o) {
  // --wait is plain decimal seconds: "0x10" or "1e2" is no number of seconds.
  if (o.waitGiven) {
    const bool digits = !o.waitWord.empty() && o.waitWord.size() <= 4 &&
                        std::all_of(o.waitWord.begin(), o.waitWord.end(), [](char c) { return c >= '0' && c <= '9'; });
    o.waitSeconds = digits ? std::stoi(o.waitWord) : 0;
    if (o.waitSeconds < 1 || o.waitSeconds > 3600)
      return Usage("--wait: '" + o.waitWord + "' is not a number of seconds from 1 to 3600");
  }
  // Controller words are checked before any device is opened.
  for (const auto* words : {&o.flashNumbers, &o.resetNumbers, &o.updateNumbers}) {
    std::string why;
    if (!quarnell::CheckControllerWords(*words, why)) return Usage(why);
  }
  if (o.useLab && o.labFileGiven) return Usage("give --lab or --lab-file, not both");
  if (o.Replaying() && (o.useLab || o.labFileGiven || o.stateGiven || !o.journalFile.empty() || o.sysfsGiven))
    return Usage(
        "--replay takes the place of the machine: give it without --lab, --lab-file, --lab-state, --journal and "
        "--sysfs-root");
  return std::nullopt;
}

// What the run found out before its verb and while it ran: the history to
// record in, the machine's name for a snapshot, how a lab's flashes read the
// image, the recorder around the machine, and whether its results could be
// written.
struct RunContext {
  std::unique_ptr<quarnell::RunHistory> history;
  std::string snapshotSource;
  quarnell::ImageReaderFactory imageReaders;
  std::shared_ptr<quarnell::RecordingBackend> recorder;
  bool savesState = false;
  bool resultsLost = false;
};

int RunVerb(const Verbs& v, const Options& o, RunContext& c) {
  if (v.devices) return quarnell::RunDevices(o.json);
  if (v.list) return quarnell::RunList(o.json);
  if (v.flash) return quarnell::RunFlash(o.image, o.model, o.flashNumbers, o.json, c.history.get(), c.imageReaders);
  if (v.reset) return quarnell::RunReset(o.resetNumbers, o.confirmed, o.json, c.history.get());
  if (v.update)
    return quarnell::RunUpdate(o.updateImage, o.updateNumbers, c.history.get(),
                               {o.json, o.updateConfirmed, o.dryRun, std::chrono::seconds(o.waitSeconds),
                                c.imageReaders, o.model});
  if (v.snapshot) return quarnell::RunSnapshot(c.snapshotSource, kProgram);
  if (v.adapters) return quarnell::RunAdapters();
  if (v.diag) return quarnell::RunDiag(o.diagArgs, o.diagDevice);
  if (v.benchTur) return quarnell::RunBenchTur(o.benchCount, o.benchDevice);
  return 0;
}

// Flashes and resets on the host are always recorded; a lab run only when
// asked, so rehearsals stay out of the host's history.
bool Records(const Verbs& v, const Options& o) {
  return v.Changes(o) && (o.OnHost() || o.historyGiven);
}

// No file of the run may be another of its files: the journal is opened
// with truncation, the state and the history are written.
bool FilesApart(const Verbs& v, const Options& o, const std::string& historyPath) {
  std::vector<quarnell::RunFile> files;
  const auto named = [&](const char* role, const std::string& path) {
    if (!path.empty()) files.push_back({role, path});
  };
  named("--lab-file", o.labFile);
  named("--lab-state", o.stateFile);
  if (!o.stateFile.empty()) named("the lab state's lock", o.stateFile + ".lock");
  named("--journal", o.journalFile);
  named("--record", o.recordFile);
  named("--replay", o.replayFile);
  if (Records(v, o) || v.history) named("--history", historyPath);
  if (v.flash || v.update) named("the image", v.flash ? o.image : o.updateImage);
  // A run that names at most one file, as a listing does, has nothing to
  // compare.
  if (files.size() < 2) return true;
  const auto shared = quarnell::FindSharedFile(files);
  if (shared) quarnell::PrintError("quarnell-cli: " + *shared + "; nothing was opened");
  return !shared;
}

// A history that cannot be written stops the run before anything is sent (false).
bool OpenHistory(const Verbs& v, const Options& o, const std::string& path, RunContext& c) {
  if (!Records(v, o)) return true;
  std::string why;
  c.history = quarnell::RunHistory::Open(path, why, quarnell::RunHistory::Access::Write, [&] {
    quarnell::PrintError("quarnell-cli: waiting for another run that holds the history " + path);
  });
  if (!c.history) quarnell::PrintError("quarnell-cli: " + why + " (choose another with --history FILE)");
  return c.history != nullptr;
}

int Finish(int status, RunContext& c) {
  errno = 0;
  quarnell::FlushResults();
  c.resultsLost = std::ferror(stdout) != 0;
  quarnell::EndChatterLine();
  return status;
}

// Once the run is over (its state saved): a stop signal sets the status,
// and results that could not be written are an error of their own.
int Conclude(int status, const RunContext& c) {
  if (c.resultsLost) {
    const std::string why = quarnell::ResultsLostReason();
    quarnell::PrintError("quarnell-cli: the results could not be written to standard output" +
                         (why.empty() ? std::string() : " (" + why + ")") + "; the run itself finished" +
                         std::string(c.savesState ? " and its state was saved" : ""));
    if (status == 0) status = quarnell::kExitResultsLost;
  }
  if (const int signal = quarnell::StopSignal()) {
    quarnell::PrintError("quarnell-cli: stopped by " + quarnell::StopSignalName(signal));
    status = quarnell::StopExitStatus(signal);
  }
  return status;
}

// --record wraps the machine the verb runs on, whichever it is; false when
// the recording cannot be started.
bool StartRecordingOn(std::shared_ptr<quarnell::PortBackend> machine, const Options& o, RunContext& c) {
  if (o.recordFile.empty()) return true;
  // A run that keeps a history asks the controllers what the history needs;
  // a replay of it must keep one too, to ask the same.
  std::string error;
  c.recorder =
      quarnell::StartRecording(std::move(machine), o.recordFile, error, {{"history", c.history != nullptr}});
  if (!c.recorder) quarnell::PrintError("quarnell-cli: " + error);
  return c.recorder != nullptr;
}

int FinishRecording(int status, const Options& o, const RunContext& c) {
  std::string error;
  if (c.recorder && !quarnell::FinishRecording(*c.recorder, o.recordFile, error)) {
    quarnell::PrintError("quarnell-cli: " + error);
    if (status == 0) status = 1;
  }
  return status;
}

// update --dry-run on the host runs its plan on a copy of the host: the
// copy is taken by a child process and the run never opens a device.
int RehearseOnHostCopy(const Verbs& v, const Options& o, RunContext& c) {
  std::string text, error;
  if (const int status = quarnell::CopyHostForRehearsal(o.sysfsRoot, c.snapshotSource, kProgram, text); status != 0)
    return status;
  auto copy = quarnell::StartLabFromText(text, error);
  if (!copy) {
    quarnell::PrintError("quarnell-cli: " + error);
    return 1;
  }
  if (!StartRecordingOn(copy, o, c)) return quarnell::kExitCannotCreate;
  quarnell::PrintError("Rehearsing on a copy of this host: nothing is sent to its controllers, nothing is recorded.");
  return RunVerb(v, o, c);
}

// A root with no sys/ folder under it is a mistyped path, not a host without
// adapters: read as one, it would list nothing and succeed. Windows has no
// sysfs: the option is refused there before the run starts.
bool SysfsRootUsable(const std::string& root) {
#if defined(_WIN32)
  (void)root;
  return true;
#else
  const std::string sys = root + "/sys";
  struct stat info {};
  if (stat(sys.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
  const std::string why = info.st_mode == 0 ? std::strerror(errno) : "not a folder";
  quarnell::PrintError("quarnell-cli: --sysfs-root " + root + " has no folder sys/ (" + sys + ": " + why + ")");
  return false;
#endif
}

int RunOnHost(const Verbs& v, const Options& o, RunContext& c) {
  if (o.stateGiven || !o.journalFile.empty())
    return Usage("--lab-state and --journal go with --lab or --lab-file");
  if (!SysfsRootUsable(o.sysfsRoot)) return quarnell::kExitNoInput;
  if (v.update && o.dryRun) return Conclude(FinishRecording(Finish(RehearseOnHostCopy(v, o, c), c), o, c), c);
  std::string problem;
  auto host = quarnell::StartHost(o.sysfsRoot, problem);
  if (!problem.empty()) {
    quarnell::PrintError("quarnell-cli: " + problem);
    return quarnell::kExitNoPermission;
  }
  if (!StartRecordingOn(host, o, c)) return quarnell::kExitCannotCreate;
  return Conclude(FinishRecording(Finish(RunVerb(v, o, c), c), o, c), c);
}

// A scratch folder that goes with the run.
class ScratchFolder {
 public:
  ScratchFolder() {
    if (std::string made = quarnell::os::MakeTemporaryDirectory("quarnell-replay-"); !made.empty()) path_ = made;
  }
  ~ScratchFolder() {
    if (path_) quarnell::os::RemoveTree(*path_);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::optional<std::string>& Path() const { return path_; }

 private:
  std::optional<std::string> path_;
};

int RunOnReplay(const Verbs& v, const Options& o, RunContext& c) {
  std::string error;
  int refused = 1;
  auto replay = quarnell::StartReplay(o.replayFile, error, &refused);
  if (!replay) {
    quarnell::PrintError("quarnell-cli: " + error);
    return refused;
  }
  // The recorded run kept a history (on the host it always does): the
  // replay keeps one as well, in a place of its own that goes with it, so
  // that it asks the controllers the same and records nothing.
  std::optional<ScratchFolder> scratch;
  if (!c.history && v.Changes(o) && replay->RecordedRun().value("history", false)) {
    scratch.emplace();
    std::string why;
    if (scratch->Path()) {
      c.history =
          quarnell::RunHistory::Open(*scratch->Path() + quarnell::os::PathSeparator() + "history.sqlite", why);
    }
    if (!c.history) {
      quarnell::PrintError("quarnell-cli: the replay's own history cannot be kept: " + why);
      return 1;
    }
  }
  if (!StartRecordingOn(replay, o, c)) return quarnell::kExitCannotCreate;
  const int status = FinishRecording(Finish(RunVerb(v, o, c), c), o, c);
  c.history.reset();
  scratch.reset();
  if (const std::string where = replay->DivergenceAtEnd(); !where.empty()) {
    quarnell::PrintError("quarnell-cli: the run left the recording " + o.replayFile + ": " + where);
    return Conclude(quarnell::kExitReplayDiverged, c);
  }
  return Conclude(status, c);
}

// How each flash on the lab reads the image: through the fault its lab file
// gives the image (a read error at a block, or the file ending after it),
// or the file itself.
quarnell::ImageReaderFactory LabImageReaders(const quarnell::lab::LabBackend& lab) {
  const auto& f = lab.Machine().imageFault;
  if (!f) return {};
  return [fault = f->readError ? quarnell::FaultyImageReader::Fault::ReadError
                               : quarnell::FaultyImageReader::Fault::EndsAfter,
          block = f->block]() -> std::unique_ptr<quarnell::ImageReader> {
    return std::make_unique<quarnell::FaultyImageReader>(fault, block);
  };
}

int RunOnLab(const Verbs& v, const Options& o, RunContext& c) {
  std::string error;
  // What the run exits with when a file is refused at its start; a stop
  // signal that ended a wait for a lock sets the status instead.
  auto fail = [&](int status) {
    quarnell::PrintError("quarnell-cli: " + error);
    return Conclude(status, c);
  };
  int refused = 1;
  // Everything the run will write is made sure of before anything is sent.
  std::optional<quarnell::LabStateFile> state;
  if (o.stateGiven) {
    state.emplace();
    if (!state->Open(o.stateFile, error, [&] {
          quarnell::PrintError("quarnell-cli: waiting for another run that uses the lab state " + o.stateFile);
        }))
      return fail(state->FaultStatus());
    quarnell::RemoveOnAbruptExit(state->TemporaryPath());
    c.savesState = true;
  }
  std::optional<std::string> file;
  if (o.labFileGiven) file = o.labFile;
  std::shared_ptr<quarnell::lab::LabBackend> lab =
      quarnell::StartLab(file, state ? &*state : nullptr, error, &refused);
  if (!lab) return fail(refused);
  c.imageReaders = LabImageReaders(*lab);
  // A controller other hosts' labs share (a fabric) is read from, and
  // written back to, the shared state the lab file names, under its lock.
  std::optional<quarnell::LabStateFile> shared;
  if (!quarnell::OpenSharedLabState(*lab, shared, error, [&] {
        quarnell::PrintError("quarnell-cli: waiting for another run that uses the shared lab state " +
                             *lab->Machine().sharedState);
      }, &refused))
    return fail(refused);
  if (!StartRecordingOn(lab, o, c)) return quarnell::kExitCannotCreate;
  std::shared_ptr<quarnell::JournalBackend> journal;
  if (!o.journalFile.empty() &&
      !(journal = quarnell::StartJournal(c.recorder ? std::shared_ptr<quarnell::PortBackend>(c.recorder)
                                                    : std::shared_ptr<quarnell::PortBackend>(lab),
                                         o.journalFile, error)))
    return fail(quarnell::kExitCannotCreate);

  if (v.update && o.dryRun)
    quarnell::PrintError("Rehearsing on a copy of the lab: its state is not saved, nothing is recorded.");
  int status = Finish(RunVerb(v, o, c), c);
  auto failAtEnd = [&] {
    quarnell::PrintError("quarnell-cli: " + error);
    if (status == 0) status = 1;
  };
  // A rehearsal leaves the lab state as it was.
  if (!o.dryRun && state && !quarnell::SaveLabState(*lab, *state, error)) failAtEnd();
  if (!o.dryRun && shared && !quarnell::SaveSharedLabState(*lab, *shared, error)) failAtEnd();
  quarnell::RemoveOnAbruptExit("");
  if (journal && !quarnell::FinishJournal(*journal, o.journalFile, error)) failAtEnd();
  return Conclude(FinishRecording(status, o, c), c);
}

// From here a stop signal lets the run end cleanly, a closed standard output
// no longer kills the process, and the device layers' console lines are
// chatter, except for the print-outs that are the diagnostics verbs' results.
void SetUpConsole(const Verbs& v, const Options& o) {
  quarnell::InstallStopSignals("quarnell-cli");
  quarnell::SetChatterQuiet(o.quiet);
  const bool printOut = v.adapters || v.diag || v.benchTur;
  // The print-outs go to whatever stdout is then; other lines are chatter,
  // whose stream is made when the first of them comes.
  if (printOut) quarnell::SetConsoleOut(nullptr);
  else quarnell::SetConsoleOutMaker(quarnell::ChatterStream);
}

std::string SnapshotSource(const Options& o) {
  if (o.OnHost()) return "host " + quarnell::HostName();
  if (o.Replaying()) return "the recording " + o.replayFile;
  return o.labFileGiven ? "the lab " + o.labFile : "the built-in lab";
}

// The commonest runs, a listing of the host or the lab with at most the
// global flags (devices or list, --json, -q or --quiet, --lab, --sysfs-root
// DIR), are read without setting up the option tree: each word once, as the
// full parser reads them. False for any other command line, which the full
// parser then reads.
bool QuickParse(int argc, char** argv, Options& o, Verbs& v) {
  bool verb = false, json = false, quiet = false, lab = false, sysfs = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    bool* seen = nullptr;
    if (word == "devices" || word == "list") {
      seen = &verb;
      (word == "devices" ? v.devices : v.list) = true;
    } else if (word == "--json") {
      seen = &json;
    } else if (word == "-q" || word == "--quiet") {
      seen = &quiet;
    } else if (word == "--lab") {
      seen = &lab;
    } else if (word == "--sysfs-root" && i + 1 < argc && argv[i + 1][0] != '\0' && argv[i + 1][0] != '-') {
      seen = &sysfs;
      o.sysfsRoot = argv[++i];
    } else {
      return false;
    }
    if (*seen) return false;
    *seen = true;
  }
  if (!verb) return false;
  o.json = json;
  o.quiet = quiet;
  o.useLab = lab;
  o.sysfsGiven = sysfs;
  return true;
}

// Any command line: the full option tree (of the verb in use only), its
// help and its errors.
std::optional<int> ParseFully(const std::optional<std::string>& verbWord, Options& o, Verbs& v, int argc,
                              char** argv) {
  CLI::App app{"Quarnell: find storage-array controllers and update their firmware.", "quarnell-cli"};
  app.set_version_flag("-V,--version", kProgram);
  app.require_subcommand(0, 1);  // none is refused in Parse, after the words are checked
  app.footer(kExitStatusHelp);
  app.fallthrough();  // global options are taken after the verb as well
  // A word that starts with '/' is a path on every system (Windows takes
  // forward slashes too), never an option: CLI11 would read "/x" as one on
  // Windows.
  app.allow_windows_style_options(false);
  GivenOptions given;
  AddGlobalOptions(app, o, given);
  VerbTable table(app, verbWord);
  const VerbApps apps = AddVerbs(table, o, given);
  if (const auto status = Parse(app, given, o, argc, argv)) return status;
  v = apps.Chosen();
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  // Scripts ask for the version often: it is answered before any option is set up.
  if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    errno = 0;
    std::fputs("quarnell-cli " QUARNELL_VERSION "\n", stdout);
    return quarnell::AnswerWritten("quarnell-cli", 0);
  }
  // Reports are the same bytes on every system, and words are UTF-8.
  quarnell::os::UseBinaryStandardStreams();
  quarnell::os::ProgramArguments words(argc, argv);
  argc = words.argc();
  argv = words.argv();
  // An unknown verb is named rather than reported as missing.
  const std::optional<std::string> verbWord = VerbWord(argc, argv);
  if (verbWord && !IsVerb(*verbWord)) return Usage("unknown command '" + *verbWord + "' (see quarnell-cli --help)");

  Options o;
  Verbs v;
  if (!QuickParse(argc, argv, o, v))
    if (const auto status = ParseFully(verbWord, o, v, argc, argv)) return *status;
#if defined(_WIN32)
  // Taken on Windows as well, so that a command line reads the same on both;
  // there it names nothing the run could use.
  if (o.sysfsGiven)
    return Usage("--sysfs-root: Windows has no sysfs; the host is always this system's own SCSI ports "
                 "(leave the option out)");
#endif
  // The print-outs are for reading: their JSON would be a promise not kept.
  for (const auto& [chosen, name] : {std::pair{v.adapters, "adapters"}, std::pair{v.diag, "diag"},
                                     std::pair{v.benchTur, "bench-tur"}})
    if (o.json && chosen)
      return Usage(std::string("--json: '") + name + "' prints for reading only; --json goes with devices, "
                   "list, flash, reset, update and history");
  if (std::string why; !o.model.empty() && !quarnell::CheckModelWord(o.model, why)) return Usage(why);
  SetUpConsole(v, o);

  // The history's place is worked out only for a run that uses it.
  const bool usesHistory = Records(v, o) || v.history;
  const std::string historyPath =
      o.historyGiven ? o.historyFile : usesHistory ? quarnell::RunHistory::DefaultPath() : std::string();
  if (!FilesApart(v, o, historyPath)) return quarnell::kExitUsage;
  RunContext c;
  if (v.history) return Conclude(Finish(quarnell::RunHistoryVerb(historyPath, o.historyControllers, o.json), c), c);
  if (!OpenHistory(v, o, historyPath, c)) return quarnell::kExitCannotCreate;
  // Only a snapshot, and an update rehearsed on a copy of the host, name the machine.
  if (v.snapshot || (v.update && o.dryRun)) c.snapshotSource = SnapshotSource(o);
  if (o.OnHost()) return RunOnHost(v, o, c);
  if (o.Replaying()) return RunOnReplay(v, o, c);
  return RunOnLab(v, o, c);
}
