// Discovery, and the flash and reset runs over the controllers an operator chose, carried
// out on the caller's thread and told to an observer: the texts the operator
// reads, each controller's start and outcome, and a flash's progress. The
// job runner runs them on its worker thread for the dialog, which shows them
// through its window operations; the console front end calls them directly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/controller_entry.h"
#include "controller/firmware_flash.h"
#include "discovery/controller_filter.h"
#include "passthrough/device_failure.h"

namespace quarnell {

// LastFlashResult of a flash job that found no controller selected.
constexpr int kFlashNothingSelected = -2;

// One controller a run is to take, in the order given.
struct JobController {
  int number = 0;                      // as the list shows it, from 1
  const ScsiDevice* device = nullptr;  // null: the selection names no controller
  int port = -1;                       // its adapter's port number
};

// The controllers the list numbers name (numbers from 1), in that order.
std::vector<JobController> PlanJob(const std::vector<int>& numbers, const ControllerList* list);

// How the run on one controller ended.
struct ControllerOutcome {
  int number = 0;
  bool succeeded = false;
  int result = -1;             // a FlashResult; for a reset 0 when it succeeded, 1 when not
  std::string resultText;      // the run's own text for that result
  DeviceFailure failure;       // the last command it refused (not present when none)
  std::uint32_t blocksSent = 0;  // flash: the blocks the controller took
  std::string sentSha256;      // flash: the SHA-256 of the bytes sent, when every block went out
  bool stopped = false;        // flash: the download was stopped on request and cancelled
  std::string imageFault;      // flash: why the image failed the download (empty when it did not)
  double elapsedMs = 0;        // from after OnControllerStarting to the end of its run
};

// Why the run on one controller failed, as its report and its history row
// say it: the image's fault when the image failed the download, else the
// command the device refused; none when neither is known.
std::optional<std::string> OutcomeReason(const ControllerOutcome& outcome);

class JobObserver {
 public:
  virtual ~JobObserver() = default;
  // A passing status: how far discovery is, the controller a run is on, a
  // reset that went through.
  virtual void OnStatus(const std::string& /*text*/) {}
  // Discovery: how many controllers were found, then each one after its
  // identity queries, with LastDeviceFailure() telling the last of them the
  // device refused (none when every one went through).
  virtual void OnControllersFound(int /*count*/) {}
  virtual void OnControllerListed(int /*index*/, const ScsiDevice& /*controller*/,
                                  const ControllerIdentity& /*identity*/) {}
  // Before anything is sent to the controller.
  virtual void OnControllerStarting(const JobController& /*controller*/) {}
  // A flash's progress on the controller it is on.
  virtual void OnBlock(int /*number*/, std::uint32_t /*k*/, std::uint32_t /*n*/) {}
  virtual void OnRestart(int /*number*/) {}
  virtual void OnControllerDone(const ControllerOutcome& /*outcome*/) {}
  // A text the operator must see: a flash run's completion, a reset's failure.
  virtual void OnResult(const std::string& /*text*/) {}
  // Asked before each controller and each block: true stops the run there. A
  // flash stops after the block in flight and cancels the download (nothing
  // is committed); no further controller is started.
  virtual bool StopRequested() { return false; }
};

struct JobResult {
  int flashResult = FlashSucceeded;  // flash: the last controller's result, or kFlashNothingSelected
  bool resetSucceeded = true;        // reset: every controller was reset (false when none was chosen)
  DeviceFailure failure;             // why the run failed, as far as a device said
  std::string imageFault;            // flash: why the image failed the download, when it did
  int failedController = 0;          // the number of the controller that failed it, 0 when none did
  bool stopped = false;              // the run was stopped on request before its end
};

using ImageReaderFactory = std::function<std::unique_ptr<ImageReader>()>;

// Builds the adapter table, finds the array controllers and asks each who
// it is.
std::unique_ptr<ControllerList> DiscoverControllers(JobObserver& observer);

// Flashes the image into the controllers in turn, stopping at the first
// result other than success. readers, when given, makes the reader each
// flash reads the image through (the file itself otherwise).
JobResult FlashControllers(const std::string& image, const std::vector<JobController>& controllers,
                           JobObserver& observer, const ImageReaderFactory& readers = {});
// Resets the controllers in turn, stopping at the first failure.
JobResult ResetControllers(const std::vector<JobController>& controllers, JobObserver& observer);

}  // namespace quarnell
