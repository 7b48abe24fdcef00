#include "cli/cli_verbs.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "app/controller_entry.h"
#include "history/history_recorder.h"
#include "history/image_digest.h"
#include "cli/failure_report.h"
#include <optional>
#include "app/job_runner.h"
#include "app/job_texts.h"
#include "cli/confirmation.h"
#include "cli/console_lines.h"
#include "cli/console_surface.h"
#include "cli/controller_selection.h"
#include "cli/controller_report.h"
#include "cli/device_report.h"
#include "cli/failure_report.h"
#include "cli/flash_progress.h"
#include "cli/run_report.h"
#include "cli/stop_signals.h"
#include "cli/terminal_text.h"
#include "discovery/adapter_table.h"
#include "controller/firmware_flash.h"
#include "discovery/controller_filter.h"

namespace quarnell {
namespace {

using Clock = std::chrono::steady_clock;

std::string Dump(const nlohmann::json& j) {
  return EscapeC1InJson(j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

void PrintResult(const std::string& text) {
  EndChatterLine();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}


std::vector<ControllerRun> PlanRuns(const std::vector<int>& numbers, ControllerList& list) {
  std::vector<ControllerRun> runs;
  for (int n : numbers) {
    ControllerRun r;
    r.number = n;
    r.device = list.GetAt(n - 1);
    const ScsiAdapter* adapter = AdapterOf(r.device);
    r.port = adapter != nullptr ? adapter->PortNumber : -1;
    runs.push_back(r);
  }
  return runs;
}

// Why the controller that failed the job failed, as far as its device said.
void ReportJobFailure(const CJobRunner& runner) {
  const DeviceFailure& failure = runner.LastJobFailure();
  if (runner.LastFailedController() == 0 || !failure.present) return;
  PrintError("quarnell-cli: controller #" + std::to_string(runner.LastFailedController()) +
             " refused: " + DescribeDeviceFailure(failure));
}

// The reason and failure record of the controller that failed the job.
void AddFailure(ControllerRun& run, const CJobRunner& runner) {
  if (runner.LastFailedController() != run.number || !runner.LastJobFailure().present) return;
  run.reason = DescribeDeviceFailure(runner.LastJobFailure());
  run.failure = DeviceFailureJson(runner.LastJobFailure());
}

// The history's view of a run: the controller it starts on, and its outcome.
RecordedController RecordedOf(const ControllerRun& run) { return RecordedController{run.number, run.device, run.port}; }

RecordedOutcome OutcomeOf(const ControllerRun& run, const CJobRunner& runner) {
  RecordedOutcome outcome;
  outcome.succeeded = run.state == RunState::Done;
  outcome.result = run.result;
  outcome.resultText = run.resultText;
  outcome.reason = run.reason;
  outcome.blocksSent = run.blocksSent;
  outcome.elapsedMs = run.elapsedMs;
  if (!runner.LastSentSha256().empty()) outcome.sentSha256 = runner.LastSentSha256();
  return outcome;
}

HistoryRecorder::ErrorSink CliHistoryErrors() {
  return [](const std::string& text) { PrintError("quarnell-cli: " + text); };
}

// A flash the operator stopped: its text in the summary and the history.
std::string StoppedFlashText() {
  return "cancelled by " + StopSignalName(StopSignal()) +
         ": the download was stopped after the block in flight and cancelled; nothing was committed";
}

void StopOnSignal(CJobRunner& runner) {
  runner.SetStopCheck([] { return StopSignal() != 0; });
}

std::vector<int> Indices(const std::vector<int>& numbers) {
  std::vector<int> indices;
  for (int n : numbers) indices.push_back(n - 1);
  return indices;
}

}  // namespace

// The ports discovery left out, as entries of a JSON report.
void AddLeftOutPorts(nlohmann::json& report, bool withDevices) {
  for (nlohmann::json port : PortFailuresJson()) {
    port["left_out"] = true;
    if (withDevices) port["devices"] = nlohmann::json::array();
    report.push_back(std::move(port));
  }
}

int RunDevices(bool json) {
  nlohmann::json adapters = DescribeAdapters();
  std::ostringstream leftOutLines;
  const int leftOut = ReportPortFailures(leftOutLines);
  if (leftOut > 0) PrintError(leftOutLines.str());
  AddLeftOutPorts(adapters, true);
  PrintResult(json ? Dump(adapters) + "\n" : FormatAdapters(adapters));
  return leftOut > 0 ? kExitIncomplete : 0;
}

int RunList(bool json) {
  nlohmann::json controllers = DescribeControllers();
  std::ostringstream leftOutLines;
  int failed = ReportPortFailures(leftOutLines);
  if (failed > 0) PrintError(leftOutLines.str());
  for (const nlohmann::json& c : controllers) {
    if (c["failure"].is_null()) continue;
    PrintError("quarnell-cli: controller #" + std::to_string(c["number"].get<int>()) + " (port " +
               std::to_string(c["port"].get<int>()) + ", path " + std::to_string(c["path_id"].get<int>()) +
               ", target " + std::to_string(c["target_id"].get<int>()) + ", LUN " +
               std::to_string(c["lun"].get<int>()) + ") failed a query: " +
               EscapeControls(c["failure"]["text"].get<std::string>()));
    ++failed;
  }
  AddLeftOutPorts(controllers, false);
  PrintResult(json ? Dump(controllers) + "\n" : FormatControllerEntries(controllers));
  return failed > 0 ? kExitIncomplete : 0;
}

static ControllerRun* RunOf(std::vector<ControllerRun>& runs, int index) {
  for (ControllerRun& r : runs)
    if (r.number == index + 1) return &r;
  return nullptr;
}

int RunFlash(const std::string& image, const std::vector<std::string>& words, bool json, RunHistory* history,
             std::optional<ImageFault> imageFault) {
  std::vector<int> numbers;  // ascending: the list's order, as the dialog takes them
  auto controllers = FindNamedControllers(words, numbers);
  if (!controllers) return kExitUsage;
  std::vector<ControllerRun> runs = PlanRuns(numbers, *controllers);

  ConsoleSurface surface(!json);
  surface.SetPath(image);
  surface.SetSelection(Indices(numbers));
  CJobRunner runner(&surface);
  StopOnSignal(runner);
  runner.UseControllers(std::move(controllers));
  Clock::time_point started = Clock::now();
  HistoryRecorder recorder(history, "flash", "cli", history != nullptr ? DigestFile(image) : std::nullopt,
                           CliHistoryErrors());
  runner.SetControllerStartingHook([&](int index) {
    if (ControllerRun* r = RunOf(runs, index)) recorder.Starting(RecordedOf(*r));
  });
  runner.SetFlashObserverFactory([&](int number) {
    started = Clock::now();
    return std::make_unique<ConsoleFlashProgress>(number);
  });
  runner.SetControllerDoneHook([&](int index, int result) {
    for (ControllerRun& r : runs) {
      if (r.number != index + 1) continue;
      r.state = result == FlashSucceeded ? RunState::Done : RunState::Failed;
      r.result = result;
      r.resultText = result == FlashDownloadFailed && runner.Stopped() ? StoppedFlashText()
                                                                       : FlashCompletionText(result, image);
      r.elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
      r.blocksSent = runner.LastBlocksSent();
      AddFailure(r, runner);  // the reason goes into the history row too
      recorder.Done(r.number, OutcomeOf(r, runner));
    }
  });
  if (imageFault)
    runner.SetImageReaderFactory([fault = *imageFault]() -> std::unique_ptr<ImageReader> {
      return std::make_unique<FaultyImageReader>(fault.first, fault.second);
    });
  runner.StartFlashJob();
  runner.Wait();

  ReportJobFailure(runner);
  for (ControllerRun& r : runs) AddFailure(r, runner);
  // A run that stopped after some controllers committed the image must not
  // read as one that changed nothing.
  const int result = runner.LastFlashResult();
  const auto committed = std::count_if(runs.begin(), runs.end(), [](const ControllerRun& r) {
    return r.state == RunState::Done;
  });
  const bool partial = result != FlashSucceeded && committed > 0;
  if (json) {
    PrintResult(Dump(RunJson(runs, true)) + "\n");
  } else {
    std::string summary = FormatRunSummary(runs, "flashed");
    if (partial)
      summary += std::to_string(committed) + " of " + std::to_string(runs.size()) +
                 " controllers committed the new firmware before the run stopped.\n";
    PrintResult(summary);
  }
  return partial ? kExitPartialFlash : result;
}

int RunReset(const std::vector<std::string>& words, bool confirmed, bool json, RunHistory* history) {
  std::vector<int> numbers;
  auto controllers = FindNamedControllers(words, numbers);
  if (!controllers) return kExitUsage;
  std::vector<ControllerRun> runs = PlanRuns(numbers, *controllers);
  if (!confirmed) {
    std::vector<NamedController> named;
    for (const ControllerRun& r : runs) named.push_back({r.number, r.port, r.device});
    if (AskBeforeReset("Controllers to reset:", named, kResetQuestion) != Consent::Given) {
      for (ControllerRun& r : runs) r.state = RunState::Declined;
      PrintResult(json ? Dump(RunJson(runs, false)) + "\n" : std::string(kResetCancelled) + "\n");
      return kExitCancelled;
    }
  }
  ConsoleSurface surface(!json);
  surface.SetSelection(Indices(numbers));
  CJobRunner runner(&surface);
  StopOnSignal(runner);
  runner.UseControllers(std::move(controllers));
  Clock::time_point started = Clock::now();
  HistoryRecorder recorder(history, "reset", "cli", std::nullopt, CliHistoryErrors());
  runner.SetControllerStartingHook([&](int index) {
    if (ControllerRun* r = RunOf(runs, index)) recorder.Starting(RecordedOf(*r));
    started = Clock::now();
  });
  runner.SetControllerDoneHook([&](int index, int result) {
    ControllerRun* r = RunOf(runs, index);
    if (r == nullptr) return;
    r->state = result == 0 ? RunState::Done : RunState::Failed;
    r->result = result;
    r->resultText = result == 0 ? ResetSucceededText(r->number) : ResetFailedText(r->number);
    r->elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    AddFailure(*r, runner);  // the reason goes into the history row too
    recorder.Done(r->number, OutcomeOf(*r, runner));
  });
  runner.StartResetJob();
  runner.Wait();
  ReportJobFailure(runner);
  for (ControllerRun& r : runs) AddFailure(r, runner);
  if (json) {
    PrintResult(Dump(RunJson(runs, false)) + "\n");
  } else {
    PrintResult(FormatRunSummary(runs, "reset"));
  }
  return runner.LastResetSucceeded() ? 0 : kExitResetFailed;
}

}  // namespace quarnell
