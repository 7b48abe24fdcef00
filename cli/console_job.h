// A job's texts on the console: passing statuses are chatter lines, a
// flash's progress a bar or lines (cli/flash_progress), and the texts that
// end a run results on standard output (chatter with --json, where standard
// output holds the JSON alone). A stop signal stops the job.
#pragma once

#include <optional>
#include <string>

#include "app/controller_jobs.h"
#include "cli/flash_progress.h"

namespace quarnell {

// A flash the stop signal stopped: its text in the summary and the history,
// for flash and update alike.
std::string SignalStoppedFlashText();

class ConsoleJobObserver : public JobObserver {
 public:
  explicit ConsoleJobObserver(bool resultsToStdout) : resultsToStdout_(resultsToStdout) {}

  void OnStatus(const std::string& text) override;
  void OnControllerStarting(const JobController& controller) override { progress_.emplace(controller.number); }
  void OnBlock(int, std::uint32_t k, std::uint32_t n) override {
    if (progress_) progress_->OnBlock(k, n);
  }
  void OnRestart(int) override {
    if (progress_) progress_->OnRestart();
  }
  void OnControllerDone(const ControllerOutcome&) override { progress_.reset(); }
  void OnResult(const std::string& text) override;
  // A stop signal (SIGINT, SIGTERM, SIGHUP) stops the run at its next safe point.
  bool StopRequested() override;

 private:
  bool resultsToStdout_;
  std::optional<ConsoleFlashProgress> progress_;
};

}  // namespace quarnell
