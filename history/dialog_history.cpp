#include "history/dialog_history.h"

#include "app/job_texts.h"
#include "history/image_digest.h"

namespace quarnell {

DialogHistory::DialogHistory(RunHistory& history, HistoryRecorder::ErrorSink onError)
    : flash_(&history, "flash", "dialog", std::nullopt, onError),
      reset_(&history, "reset", "dialog", std::nullopt, onError) {}

void DialogHistory::Attach(CJobRunner& runner) {
  runner.SetControllerStartingHook([this, &runner](const JobController& c) { Starting(runner, c); });
  runner.SetControllerDoneHook([this, &runner](const ControllerOutcome& o) { Done(runner, o); });
}

void DialogHistory::Starting(CJobRunner& runner, const JobController& controller) {
  if (runner.RunningJob() == Flash) {
    // Read right before the flash reads it; a file that changes in between
    // is caught by the digest of the bytes sent.
    flash_.SetImage(DigestFile(runner.FlashImagePath()));
    flash_.Starting(controller);
  } else {
    reset_.Starting(controller);
  }
}

void DialogHistory::Done(CJobRunner& runner, const ControllerOutcome& outcome) {
  RecordedOutcome recorded = RecordedOf(outcome);
  // A flash stopped on request says why: a stop signal, the display lost.
  if (outcome.stopped) recorded.resultText = StoppedFlashText(runner.StopReason());
  (runner.RunningJob() == Flash ? flash_ : reset_).Done(outcome.number, recorded);
}

}  // namespace quarnell
