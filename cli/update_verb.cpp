#include "cli/update_verb.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "app/controller_entry.h"
#include "app/controller_jobs.h"
#include "app/job_texts.h"
#include "cli/cli_verbs.h"
#include "cli/confirmation.h"
#include "cli/failure_report.h"
#include "cli/image_model.h"
#include "cli/console_job.h"
#include "cli/console_lines.h"
#include "cli/controller_selection.h"
#include "cli/run_report.h"
#include "startup/stop_signals.h"
#include "cli/terminal_text.h"
#include "controller/controller_ready.h"
#include "controller/firmware_flash.h"
#include "history/history_recorder.h"
#include "history/image_digest.h"
#include "os/os_process.h"

namespace quarnell {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUpdateQuestion = "Are You Sure You Want to UPDATE and RESET the Selected Controller(s)?";
constexpr const char* kUpdateCancelled = "Update Cancelled: nothing was sent.";

// The flash step's progress on the console; its completion text is the
// update's own result, said in the summary.
class UpdateFlashObserver : public ConsoleJobObserver {
 public:
  UpdateFlashObserver() : ConsoleJobObserver(false) {}
  void OnControllerDone(const ControllerOutcome& outcome) override {
    blocksSent_ = outcome.blocksSent;
    ConsoleJobObserver::OnControllerDone(outcome);
  }
  void OnResult(const std::string&) override {}
  std::uint32_t BlocksSent() const { return blocksSent_; }

 private:
  std::uint32_t blocksSent_ = 0;
};

// Flash, reset, wait, compare: one controller.
void UpdateOne(ControllerRun& r, const std::string& image, const UpdateOptions& options) {
  const std::chrono::seconds wait = options.wait;
  const auto start = Clock::now();
  const int number = r.controller.number;
  const ScsiDevice* device = r.controller.device;
  r.before = QueryControllerIdentity(*device);
  UpdateFlashObserver observer;
  const JobResult flash = FlashControllers(image, {r.controller}, observer, options.readers);
  const int result = flash.flashResult;
  // Why the device refused, as flash and reset say it: on standard error,
  // in the line, the JSON and the history row.
  auto noteRefusal = [&](const DeviceFailure& failure) {
    if (!failure.present) return;
    r.reason = DescribeDeviceFailure(failure);
    r.failure = DeviceFailureJson(failure);
    PrintError("quarnell-cli: controller #" + std::to_string(number) + " refused: " + *r.reason);
  };
  auto finish = [&](bool updated, int code, std::string text) {
    r.state = updated ? RunState::Done : RunState::Failed;
    r.result = code;
    r.resultText = std::move(text);
    r.elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  r.blocksSent = observer.BlocksSent();
  if (result == FlashDownloadFailed && flash.stopped) return finish(false, result, SignalStoppedFlashText());
  if (result != FlashSucceeded) {
    noteRefusal(flash.failure);
    // The image's own fault is the reason, as for flash.
    if (!flash.imageFault.empty()) r.reason = flash.imageFault;
    std::string text = FlashCompletionText(result, image);
    for (char& c : text)
      if (c == '\n') c = ' ';
    return finish(false, result, text);
  }
  if (StopSignal() != 0)
    return finish(false, kExitUpdateResetFailed,
                  "committed, then stopped by " + StopSignalName(StopSignal()) + " before its reset");
  std::fprintf(ChatterStream(), "%s\n", ResettingControllerText(number).c_str());
  ClearLastDeviceFailure();
  if (!ResetController(device)) {
    noteRefusal(LastDeviceFailure());
    return finish(false, kExitUpdateResetFailed, ResetFailedText(number));
  }
  const bool terminal = os::IsTerminal(os::kStandardError);
  std::fprintf(ChatterStream(), "Controller #%d: waiting up to %lld s for it to answer\n", number,
               static_cast<long long>(wait.count()));
  FlushChatter();
  r.ready = WaitUntilReady(device, wait, std::chrono::milliseconds(500), [&](std::chrono::milliseconds elapsed) {
    if (terminal && elapsed.count() > 0)
      DrawProgressLine("Controller #" + std::to_string(number) + ": waiting for it to answer (" +
                       std::to_string(elapsed.count() / 1000) + " s of " + std::to_string(wait.count()) + ")");
  }, [] { return StopSignal() != 0; });
  EndChatterLine();
  if (r.ready.stopped)
    return finish(false, kExitNotBack, "reset, then stopped by " + StopSignalName(StopSignal()) +
                                           " while waiting for it to answer");
  if (!r.ready.ready) {
    r.reason = "last answer: " + r.ready.lastAnswer;
    return finish(false, kExitNotBack,
                  "did not answer TEST UNIT READY within " + std::to_string(wait.count()) + " s of its reset");
  }
  r.after = QueryControllerIdentity(*device);
  // A change is proven only by two texts that were both read and differ.
  if (!r.before.parameterText || !r.after.parameterText)
    return finish(false, kExitUnchanged, "its firmware text could not be read before and after, so no change is proven");
  if (r.after.parameterText == r.before.parameterText)
    return finish(false, kExitUnchanged, "came back with the firmware text it had before");
  finish(true, 0, "updated");
}

// The update's outcome as the history records it; the parameter text after
// is the one the update read (none when the controller did not come back).
RecordedOutcome RecordedOf(const ControllerRun& r) {
  RecordedOutcome outcome;
  outcome.succeeded = r.state == RunState::Done;
  outcome.result = r.result;
  outcome.resultText = r.resultText;
  outcome.reason = r.reason;
  outcome.blocksSent = r.blocksSent;
  outcome.elapsedMs = r.elapsedMs;
  outcome.parameterAfterRead = true;
  if (r.ready.ready) outcome.parameterAfter = r.after.parameterText;
  return outcome;
}

}  // namespace

int RunUpdate(const std::string& image, const std::vector<std::string>& words, RunHistory* history,
              const UpdateOptions& options) {
  auto named = FindNamedControllers(words);
  if (!named) return kExitUsage;
  if (const auto refused = RefuseOtherModels(named->plan, options.model)) return *refused;
  std::vector<ControllerRun> runs = PlanRuns(named->plan);
  std::string summaryEnd;  // what the text summary ends with
  auto print = [&] {
    const std::string out =
        options.json ? EscapeC1InJson(RunJson(runs, RunAction::Update, options.rehearsal)
                                          .dump(2, ' ', false, nlohmann::json::error_handler_t::replace)) +
                           "\n"
                     : FormatRunSummary(runs, RunAction::Update) + summaryEnd;
    WriteResults(out);
  };
  // A rehearsal resets only a copy of the machine: nothing to ask.
  if (!options.confirmed && !options.rehearsal) {
    std::vector<NamedController> asked;
    for (const ControllerRun& r : runs)
      asked.push_back({r.controller.number, r.controller.port, r.controller.device});
    if (AskBeforeReset("Controllers to update and reset:", asked, kUpdateQuestion) != Consent::Given) {
      for (ControllerRun& r : runs) r.state = RunState::Declined;
      if (options.json) {
        print();
      } else {
        WriteResults(std::string(kUpdateCancelled) + "\n");
      }
      return kExitCancelled;
    }
  }
  HistoryRecorder recorder(history, "update", "cli", history != nullptr ? DigestFile(image) : std::nullopt,
                           [](const std::string& text) { PrintError("quarnell-cli: " + text); });
  int status = 0;
  for (ControllerRun& r : runs) {
    if (StopSignal() != 0) break;  // the controllers after a stop are not touched
    recorder.Starting(r.controller);
    UpdateOne(r, image, options);
    recorder.Done(r.controller.number, RecordedOf(r));
    if (r.state != RunState::Done) {
      status = r.result;
      break;  // the controllers after a failure are not touched
    }
  }
  // As for flash: a run that stopped after some controllers committed the
  // image must not read as one that changed nothing. A controller that
  // failed after its own commit (no answer, same text, failed reset)
  // committed too.
  auto beforeCommit = [](int code) {
    return code == FlashOpenFailed || code == FlashInvalidFile || code == FlashDownloadFailed ||
           code == FlashCommitFailed;
  };
  const auto committed = std::count_if(runs.begin(), runs.end(), [&](const ControllerRun& r) {
    return r.state == RunState::Done || (r.state == RunState::Failed && !beforeCommit(r.result));
  });
  const bool partial = status != 0 && committed > 0 && beforeCommit(status);
  if (partial)
    summaryEnd = std::to_string(committed) + " of " + std::to_string(runs.size()) +
                 " controllers committed the new firmware before the run stopped.\n";
  print();
  return partial ? kExitPartialFlash : status;
}

}  // namespace quarnell
