// The job runner: discovery, flash and reset carried out on a worker thread
// for the dialog, reporting to it only through window operations by control
// id. Flash and reset take the image and the controllers from the dialog's
// controls and run them through FlashControllers and ResetControllers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/controller_entry.h"
#include "app/controller_jobs.h"
#include "app/window_surface.h"
#include "controller/firmware_flash.h"
#include "passthrough/device_failure.h"
#include "discovery/controller_filter.h"

namespace quarnell {

enum JobKind : int { Flash = 1, Discover = 2, Reset = 3 };

class CJobRunner {
 public:
  explicit CJobRunner(WindowSurface* surface);
  // Waits for a job that is still running: a job never outlives the runner
  // and the dialog it reports to.
  ~CJobRunner();
  CJobRunner(const CJobRunner&) = delete;
  CJobRunner& operator=(const CJobRunner&) = delete;

  // Each starts its job on a new worker thread and returns true; while a job
  // runs, a second one is refused (false) whatever the buttons say, so two
  // jobs never drive the same controllers at once.
  bool StartDiscoverJob();
  bool StartFlashJob();
  bool StartResetJob();
  bool IsBusy() const { return m_bBusy.load() != 0; }
  // Blocks until the current job has finished. Never call it on the thread
  // that carries out the window operations while a job may still need them.
  void Wait();

  ControllerList* GetControllerList() { return m_pControllers.get(); }

  // For the dialog: a progress observer per flashed controller (number from
  // 1), a hook told about each listed controller, and a controller list found
  // without the identity queries, for runs that skip discovery. The hook runs
  // on the worker thread right after that controller's identity queries,
  // with LastDeviceFailure() telling the last of them the device refused
  // (none when every one went through).
  void SetFlashObserverFactory(std::function<std::unique_ptr<FlashObserver>(int number)> factory);
  // Where each flash reads its image from; without one, the file itself.
  void SetImageReaderFactory(ImageReaderFactory factory);
  void SetControllerListedHook(
      std::function<void(int index, const ScsiDevice& controller, const ControllerIdentity& identity)> hook);
  void UseControllers(std::unique_ptr<ControllerList> controllers);
  // Told before and after each controller of a flash or reset job, on the
  // worker thread: the controller, and after, its outcome. The starting hook
  // runs before anything is sent.
  void SetControllerStartingHook(std::function<void(const JobController& controller)> hook);
  void SetControllerDoneHook(std::function<void(const ControllerOutcome& outcome)> hook);
  // Stopping a flash or reset run: RequestStop (any thread), or a check the
  // worker asks before each block and each controller. A flash stops after
  // the block in flight and cancels the download; no further controller is
  // started. Stopped() tells whether the last run ended that way, and
  // StopReason() what RequestStop was told stopped it ("cancelled by
  // SIGTERM"; empty when it was not told).
  void SetStopCheck(std::function<bool()> check);
  void RequestStop(const std::string& reason = "");
  std::string StopReason() const;
  bool StopWanted() const;
  bool Stopped() const { return stopped_; }
  int LastFlashResult() const { return lastFlashResult_; }
  bool LastResetSucceeded() const { return lastResetOk_; }
  // Why the last flash or reset job failed, as far as a device said: the last
  // command the failing controller refused (not present when none did), and
  // that controller's number (0 when the job did not fail).
  const DeviceFailure& LastJobFailure() const { return lastJobFailure_; }
  int LastFailedController() const { return lastFailedController_; }
  // For the hooks, on the worker thread: the job that runs (Flash or Reset)
  // and the image path a flash job took from the dialog.
  int RunningJob() const { return m_nJobKind.load(); }
  const std::string& FlashImagePath() const { return flashPath_; }

  // The worker's controlling function and the jobs.
  static unsigned ThreadProc(void* runner);
  void Run();
  void DoDiscover();
  void DoFlash();
  void DoReset();

 private:
  bool Start(JobKind kind);
  // A job's last window steps and the end of its busy state, as one step on
  // the window thread.
  void End(const std::function<void()>& lastWindowSteps);
  // The selected controllers, in the order the dialog gives them.
  std::vector<JobController> SelectedControllers();

  WindowSurface* surface_;
  std::atomic<int> m_bBusy{0};
  std::atomic<int> m_nJobKind{0};
  std::unique_ptr<ControllerList> m_pControllers;
  std::mutex startLock_;
  std::thread worker_;
  std::function<std::unique_ptr<FlashObserver>(int)> observerFactory_;
  ImageReaderFactory readerFactory_;
  std::function<void(int, const ScsiDevice&, const ControllerIdentity&)> listedHook_;
  std::function<void(const JobController&)> startingHook_;
  std::function<void(const ControllerOutcome&)> doneHook_;
  void Keep(const JobResult& job);

  std::function<bool()> stopCheck_;
  std::atomic<bool> stopRequested_{false};
  mutable std::mutex stopReasonLock_;
  std::string stopReason_;  // under stopReasonLock_
  bool stopped_ = false;
  int lastFlashResult_ = 0;
  bool lastResetOk_ = true;
  DeviceFailure lastJobFailure_;
  int lastFailedController_ = 0;
  std::string flashPath_;
};

}  // namespace quarnell
