// Records the dialog's flashes and resets in the history: each controller a
// flash or reset job runs on gets a row, face "dialog", started before
// anything is sent to it and completed with its outcome. Attach it to the
// runner before the first job; it must outlive the runner's jobs.
#pragma once

#include <string>

#include "history/history_recorder.h"
#include "app/job_runner.h"
#include "history/run_history.h"

namespace quarnell {

class DialogHistory {
 public:
  // onError is told (on the runner's worker thread) about a row that cannot
  // be written; the job goes on, its outcome unchanged.
  DialogHistory(RunHistory& history, HistoryRecorder::ErrorSink onError);
  // Takes the runner's starting and done hooks.
  void Attach(CJobRunner& runner);

 private:
  void Starting(CJobRunner& runner, const JobController& controller);
  void Done(CJobRunner& runner, const ControllerOutcome& outcome);

  HistoryRecorder flash_, reset_;
};

}  // namespace quarnell
