/*
 * Runs discovery, flash and reset one controller after another and tells the observer about the
 * steps. PlanJob turns list numbers into the controllers of a run. For each one it starts, a run
 * clears the last device failure, does the work and hands a filled ControllerOutcome to
 * OnControllerDone. During a flash, SentBlocks stands between FlashFirmware and the observer and
 * writes into that same outcome. The JobResult keeps the failure that ended the run.
 */
#include "app/controller_jobs.h"

#include <chrono>

#include "app/job_texts.h"
#include "discovery/adapter_table.h"

namespace quarnell {
namespace {

using Clock = std::chrono::steady_clock;

// steady_clock never steps back, so a change of the system time cannot distort a measured
// duration.
double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The one count of the blocks a controller took: passes a flash's progress
// on to the observer and keeps the blocks taken and, once every block went
// out, the digest of the bytes sent.
class SentBlocks : public FlashObserver {
 public:
  // Keeps references only, so the outcome has to outlive this object; FlashControllers declares it
  // first for that reason.
  SentBlocks(JobObserver& observer, ControllerOutcome& outcome) : observer_(observer), outcome_(outcome) {}
  void OnBlock(std::uint32_t k, std::uint32_t n) override { observer_.OnBlock(outcome_.number, k, n); }
  void OnTaken(std::uint32_t k) override { outcome_.blocksSent = k; }
  void OnRestart() override {
    // The count goes back to zero, so blocks taken before a restart are not reported as sent.
    outcome_.blocksSent = 0;
    observer_.OnRestart(outcome_.number);
  }
  void OnSent(const std::string& sha256) override { outcome_.sentSha256 = sha256; }
  bool StopRequested() override { return observer_.StopRequested(); }
  void OnImageFault(const std::string& why) override { outcome_.imageFault = why; }

 private:
  JobObserver& observer_;
  ControllerOutcome& outcome_;
};

}  // namespace

std::optional<std::string> OutcomeReason(const ControllerOutcome& outcome) {
  // The image's fault goes first and hides a device failure that is present as well.
  if (!outcome.imageFault.empty()) return outcome.imageFault;
  if (outcome.failure.present) return DescribeDeviceFailure(outcome.failure);
  return std::nullopt;
}

std::vector<JobController> PlanJob(const std::vector<int>& numbers, const ControllerList* list) {
  std::vector<JobController> plan;
  for (int n : numbers) {
    JobController c;
    c.number = n;
    // Without a list the device is null, but the number is kept, so a run can still report that
    // entry as failed.
    c.device = list != nullptr ? list->GetAt(n - 1) : nullptr;
    const ScsiAdapter* adapter = AdapterOf(c.device);
    c.port = adapter != nullptr ? adapter->PortNumber : -1;
    plan.push_back(c);
  }
  return plan;
}

std::unique_ptr<ControllerList> DiscoverControllers(JobObserver& observer) {
  observer.OnStatus("Initializing...");
  BuildAdapterTable();
  observer.OnStatus("Searching for Controllers...");
  std::unique_ptr<ControllerList> controllers = FindArrayControllers();
  const int n = controllers->GetSize();
  observer.OnStatus(std::to_string(n) + " Controllers Found");
  observer.OnControllersFound(n);
  for (int i = 0; i < n; ++i) {
    const ScsiDevice* c = controllers->GetAt(i);
    // Cleared for each controller, so that LastDeviceFailure() in OnControllerListed cannot tell
    // of a refusal by an earlier one.
    ClearLastDeviceFailure();
    const ControllerIdentity identity = QueryControllerIdentity(*c);
    observer.OnControllerListed(i, *c, identity);
  }
  observer.OnStatus(n == 0 ? "No Controllers Found!" : "Initialization Complete.");
  return controllers;
}

JobResult FlashControllers(const std::string& image, const std::vector<JobController>& controllers,
                           JobObserver& observer, const ImageReaderFactory& readers) {
  JobResult job;
  if (controllers.empty()) {
    // Nothing sent, and the run must not read as a success.
    job.flashResult = kFlashNothingSelected;
    observer.OnResult(kNothingFlashed);
    return job;
  }
  int result = FlashSucceeded;
  // With controllers 1, 2 and 3, a failure on 2 ends the loop: failedController is 2, flashResult
  // is the result of 2, and 3 is not started.
  for (std::size_t k = 0; k < controllers.size() && result == FlashSucceeded; ++k) {
    if (observer.StopRequested()) {
      // result still holds the earlier success here, so job.stopped is what tells that the run
      // ended early.
      job.stopped = true;
      break;
    }
    const JobController& c = controllers[k];
    observer.OnStatus(FlashingControllerText(c.number));
    observer.OnControllerStarting(c);
    const Clock::time_point start = Clock::now();
    ControllerOutcome outcome;
    outcome.number = c.number;
    SentBlocks sent(observer, outcome);
    ClearLastDeviceFailure();
    std::unique_ptr<ImageReader> reader = readers ? readers() : nullptr;
    // A selection that names no controller is a failure, never a success.
    result = c.device != nullptr ? FlashFirmware(c.device, image.c_str(), &sent, reader.get()) : -1;
    outcome.result = result;
    outcome.succeeded = result == FlashSucceeded;
    // Only a failed download counts as stopped, and only while a stop is wanted; a flash that
    // succeeded in spite of the request stays a success.
    outcome.stopped = result == FlashDownloadFailed && observer.StopRequested();
    job.stopped = job.stopped || outcome.stopped;
    outcome.resultText = FlashCompletionText(result, image);
    if (result != FlashSucceeded) {
      outcome.failure = LastDeviceFailure();
      job.failure = outcome.failure;
      job.imageFault = outcome.imageFault;
      job.failedController = c.number;
    }
    // Taken before OnControllerDone, so the time the observer spends on the outcome is not
    // counted.
    outcome.elapsedMs = MillisecondsSince(start);
    observer.OnControllerDone(outcome);
  }
  job.flashResult = result;
  observer.OnResult(FlashCompletionText(result, image));
  return job;
}

JobResult ResetControllers(const std::vector<JobController>& controllers, JobObserver& observer) {
  JobResult job;
  if (controllers.empty()) {
    // JobResult starts with resetSucceeded true, so an empty selection has to clear it.
    job.resetSucceeded = false;
    observer.OnStatus(kNothingReset);
    return job;
  }
  bool ok = true;
  for (std::size_t k = 0; k < controllers.size() && ok; ++k) {
    if (observer.StopRequested()) {
      job.stopped = true;
      break;
    }
    const JobController& c = controllers[k];
    observer.OnStatus(ResettingControllerText(c.number));
    observer.OnControllerStarting(c);
    const Clock::time_point start = Clock::now();
    ClearLastDeviceFailure();
    // A null device counts as a failure without ResetController being called.
    ok = c.device != nullptr && ResetController(c.device);
    ControllerOutcome outcome;
    outcome.number = c.number;
    outcome.succeeded = ok;
    outcome.result = ok ? 0 : 1;
    outcome.resultText = ok ? ResetSucceededText(c.number) : ResetFailedText(c.number);
    if (!ok) {
      outcome.failure = LastDeviceFailure();
      job.failure = outcome.failure;
      job.failedController = c.number;
    }
    outcome.elapsedMs = MillisecondsSince(start);
    observer.OnControllerDone(outcome);
    // A success is a passing status, while a failure goes to OnResult and ends the loop. A flash
    // differs: its loop reports no result, and OnResult follows once at the end, whatever the
    // outcome.
    if (ok)
      observer.OnStatus(outcome.resultText);
    else
      observer.OnResult(outcome.resultText);
  }
  // Also true when a stop came between controllers, so read it together with job.stopped.
  job.resetSucceeded = ok;
  return job;
}

}  // namespace quarnell
