/*
 * Carries out the device listing, controller listing, flash and reset verbs and turns each outcome
 * into an exit status. Flash and reset share one path: the words are resolved to controllers, a
 * refusal or a declined question ends it early, and otherwise a job runs with an observer. The
 * observer writes each outcome into the vector of runs it shares with its caller, and the closing
 * summary is built from that vector afterwards.
 */
#include "cli/cli_verbs.h"

#include <algorithm>
#include <cstdio>

#include "app/controller_jobs.h"
#include "app/job_texts.h"
#include "cli/confirmation.h"
#include "cli/console_job.h"
#include "cli/console_lines.h"
#include "cli/controller_report.h"
#include "cli/controller_selection.h"
#include "cli/device_report.h"
#include "cli/failure_report.h"
#include "cli/image_model.h"
#include "cli/run_report.h"
#include "startup/stop_signals.h"
#include "cli/terminal_text.h"
#include "history/history_recorder.h"
#include "history/image_digest.h"

namespace quarnell {
namespace {

// Bytes that are not valid UTF-8 are replaced instead of making dump throw. Non-ASCII characters
// stay unescaped there, so C1 controls are dealt with in the finished text.
std::string Dump(const nlohmann::json& j) {
  return EscapeC1InJson(j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Why the controller that failed the job failed, as far as its device said.
void ReportJobFailure(const JobResult& job) {
  if (job.failedController == 0 || !job.failure.present) return;
  PrintError("quarnell-cli: controller #" + std::to_string(job.failedController) +
             " refused: " + DescribeDeviceFailure(job.failure));
}

HistoryRecorder::ErrorSink CliHistoryErrors() {
  return [](const std::string& text) { PrintError("quarnell-cli: " + text); };
}

// A flash or reset on the console: each controller recorded in the history
// before anything is sent to it, and its outcome kept for the report.
class RunObserver : public ConsoleJobObserver {
 public:
  // Both references are kept, so runs and recorder must outlive the observer; RunOnControllers
  // declares them before it.
  RunObserver(bool resultsToStdout, std::vector<ControllerRun>& runs, HistoryRecorder& recorder)
      : ConsoleJobObserver(resultsToStdout), runs_(runs), recorder_(recorder) {}
  void OnControllerStarting(const JobController& controller) override {
    recorder_.Starting(controller);
    ConsoleJobObserver::OnControllerStarting(controller);
  }
  void OnControllerDone(const ControllerOutcome& outcome) override {
    RecordedOutcome recorded = RecordedOf(outcome);
    // Set before the loop and before Done, so that the summary and the history carry the same text
    // for a stopped flash.
    if (outcome.stopped) recorded.resultText = SignalStoppedFlashText();
    for (ControllerRun& r : runs_) {
      if (r.controller.number != outcome.number) continue;
      TakeOutcome(r, outcome);
      r.resultText = recorded.resultText;
    }
    recorder_.Done(outcome.number, recorded);
    ConsoleJobObserver::OnControllerDone(outcome);
  }

 private:
  std::vector<ControllerRun>& runs_;
  HistoryRecorder& recorder_;
};

// Names the controllers and asks; false when the operator (or a missing
// terminal) said no.
bool ConfirmReset(const std::vector<ControllerRun>& runs) {
  std::vector<NamedController> named;
  for (const ControllerRun& r : runs) named.push_back({r.controller.number, r.controller.port, r.controller.device});
  // A missing terminal counts as a no here, so both end in kExitCancelled.
  return AskBeforeReset("Controllers to reset:", named, kResetQuestion) == Consent::Given;
}

// How many controllers committed the new firmware.
long Committed(const std::vector<ControllerRun>& runs) {
  return std::count_if(runs.begin(), runs.end(), [](const ControllerRun& r) { return r.state == RunState::Done; });
}

// Flash (with an image) or reset on the controllers the words name.
int RunOnControllers(RunAction action, const std::string& image, const std::string& model,
                     const std::vector<std::string>& words, bool confirmed, bool json, RunHistory* history,
                     const ImageReaderFactory& readers) {
  auto named = FindNamedControllers(words);
  if (!named) return kExitUsage;
  // Planned before the job, so a controller the run never reaches still has its entry in the
  // report.
  std::vector<ControllerRun> runs = PlanRuns(named->plan);
  const bool flash = action == RunAction::Flash;
  if (flash)
    if (const auto refused = RefuseOtherModels(named->plan, model)) return *refused;
  // Declining returns before the recorder exists, so a cancelled reset leaves no history, while
  // JSON output still gets its document.
  if (!flash && !confirmed && !ConfirmReset(runs)) {
    for (ControllerRun& r : runs) r.state = RunState::Declined;
    WriteResults(json ? Dump(RunJson(runs, action)) + "\n" : std::string(kResetCancelled) + "\n");
    return kExitCancelled;
  }
  // The image is digested only when a flash has a history to record it in.
  HistoryRecorder recorder(history, flash ? "flash" : "reset", "cli",
                           flash && history != nullptr ? DigestFile(image) : std::nullopt, CliHistoryErrors());
  RunObserver observer(!json, runs, recorder);
  const JobResult job =
      flash ? FlashControllers(image, named->plan, observer, readers) : ResetControllers(named->plan, observer);
  ReportJobFailure(job);
  int status = flash ? job.flashResult : job.resetSucceeded ? 0 : kExitResetFailed;
  std::string summary = json ? Dump(RunJson(runs, action)) + "\n" : FormatRunSummary(runs, action);
  // A flash that stopped after some controllers committed the image must
  // not read as one that changed nothing.
  if (flash && job.flashResult != FlashSucceeded && Committed(runs) > 0) {
    status = kExitPartialFlash;
    if (!json)
      summary += std::to_string(Committed(runs)) + " of " + std::to_string(runs.size()) +
                 " controllers committed the new firmware before the run stopped.\n";
  }
  WriteResults(summary);
  return status;
}

}  // namespace

// The ports discovery left out, as entries of a JSON report.
void AddLeftOutPorts(nlohmann::json& report, bool withDevices) {
  // Iterated by value so that each entry can be extended and then moved. The report must be an
  // array or null, since push_back throws on other JSON types.
  for (nlohmann::json port : PortFailuresJson()) {
    port["left_out"] = true;
    if (withDevices) port["devices"] = nlohmann::json::array();
    report.push_back(std::move(port));
  }
}

int RunDevices(bool json) {
  std::string results;
  if (json) {
    nlohmann::json adapters = DescribeAdapters();
    AddLeftOutPorts(adapters, true);
    results = Dump(adapters) + "\n";
  } else {
    results = FormatAdapterTable();
  }
  std::string leftOutLines;
  const int leftOut = ReportPortFailures(leftOutLines);
  if (leftOut > 0) PrintError(leftOutLines);
  WriteResults(results);
  return leftOut > 0 ? kExitIncomplete : 0;
}

int RunList(bool json) {
  nlohmann::json controllers = DescribeControllers();
  std::string leftOutLines;
  // Starts from what ReportPortFailures returns and grows by one for each controller with a failed
  // query: 1 and two such controllers give 3, which exits with kExitIncomplete.
  int failed = ReportPortFailures(leftOutLines);
  if (failed > 0) PrintError(leftOutLines);
  for (const nlohmann::json& c : controllers) {
    if (c["failure"].is_null()) continue;
    PrintError("quarnell-cli: controller #" + std::to_string(c["number"].get<int>()) + " (port " +
               std::to_string(c["port"].get<int>()) + ", path " + std::to_string(c["path_id"].get<int>()) +
               ", target " + std::to_string(c["target_id"].get<int>()) + ", LUN " +
               std::to_string(c["lun"].get<int>()) + ") failed a query: " +
               EscapeControls(c["failure"]["text"].get<std::string>()));
    ++failed;
  }
  // Added after the loop, which expects a controller's fields in each entry it reads.
  AddLeftOutPorts(controllers, false);
  WriteResults(json ? Dump(controllers) + "\n" : FormatControllerEntries(controllers));
  return failed > 0 ? kExitIncomplete : 0;
}

int RunFlash(const std::string& image, const std::string& model, const std::vector<std::string>& words, bool json,
             RunHistory* history, const ImageReaderFactory& readers) {
  // The true stands for confirmed: a flash never asks.
  return RunOnControllers(RunAction::Flash, image, model, words, true, json, history, readers);
}

int RunReset(const std::vector<std::string>& words, bool confirmed, bool json, RunHistory* history) {
  return RunOnControllers(RunAction::Reset, std::string(), std::string(), words, confirmed, json, history, {});
}

}  // namespace quarnell
