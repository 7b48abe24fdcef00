#include "history/dialog_history.h"

#include "history/image_digest.h"
#include "app/job_texts.h"
#include "controller/firmware_flash.h"
#include "discovery/adapter_table.h"
#include "passthrough/device_failure.h"

namespace quarnell {

DialogHistory::DialogHistory(RunHistory& history, HistoryRecorder::ErrorSink onError)
    : flash_(&history, "flash", "dialog", std::nullopt, onError),
      reset_(&history, "reset", "dialog", std::nullopt, onError) {}

void DialogHistory::Attach(CJobRunner& runner) {
  runner.SetControllerStartingHook([this, &runner](int index) { Starting(runner, index); });
  runner.SetControllerDoneHook([this, &runner](int index, int result) { Done(runner, index, result); });
}

void DialogHistory::Starting(CJobRunner& runner, int index) {
  const ControllerList* list = runner.GetControllerList();
  RecordedController controller;
  controller.number = index + 1;
  controller.device = list != nullptr ? list->GetAt(index) : nullptr;
  const ScsiAdapter* adapter = AdapterOf(controller.device);
  controller.port = adapter != nullptr ? adapter->PortNumber : -1;
  if (runner.RunningJob() == Flash) {
    // Read right before the flash reads it; a file that changes in between
    // is caught by the digest of the bytes sent.
    flash_.SetImage(DigestFile(runner.FlashImagePath()));
    flash_.Starting(controller);
  } else {
    reset_.Starting(controller);
  }
  started_ = std::chrono::steady_clock::now();
}

void DialogHistory::Done(CJobRunner& runner, int index, int result) {
  const bool flash = runner.RunningJob() == Flash;
  RecordedOutcome outcome;
  outcome.result = result;
  outcome.succeeded = flash ? result == FlashSucceeded : result == 0;
  outcome.resultText = flash ? FlashCompletionText(result, runner.FlashImagePath())
                             : result == 0 ? ResetSucceededText(index + 1) : ResetFailedText(index + 1);
  if (runner.LastFailedController() == index + 1 && runner.LastJobFailure().present)
    outcome.reason = DescribeDeviceFailure(runner.LastJobFailure());
  if (flash) {
    outcome.blocksSent = runner.LastBlocksSent();
    if (!runner.LastSentSha256().empty()) outcome.sentSha256 = runner.LastSentSha256();
  }
  outcome.elapsedMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_).count();
  (flash ? flash_ : reset_).Done(index + 1, outcome);
}

}  // namespace quarnell
