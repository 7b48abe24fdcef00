#include "app/job_runner.h"

#include "app/dialog_resources.h"
#include "app/job_texts.h"

namespace quarnell {

constexpr int kListExtentPixels = 600;

namespace {

// The window operations of a flash or reset job, on top of the run itself:
// the status line, "FLASHING FIRMWARE!" while a controller is flashed, the
// boxes, and the dialog's hooks and progress bar.
class SurfaceJobObserver : public JobObserver {
 public:
  SurfaceJobObserver(WindowSurface& surface, JobKind kind,
                     const std::function<std::unique_ptr<FlashObserver>(int)>& progress,
                     const std::function<void(const JobController&)>& starting,
                     const std::function<void(const ControllerOutcome&)>& done, std::function<bool()> stop)
      : surface_(surface),
        kind_(kind),
        progress_(progress),
        starting_(starting),
        done_(done),
        stop_(std::move(stop)) {}

  void OnStatus(const std::string& text) override {
    surface_.SetWindowText(IDC_STATUS, text);
  }
  void SetListedHook(const std::function<void(int, const ScsiDevice&, const ControllerIdentity&)>* listed) {
    listed_ = listed;
  }
  void OnControllersFound(int) override { surface_.SetHorizontalExtent(IDC_CONTROLLERS, kListExtentPixels); }
  void OnControllerListed(int index, const ScsiDevice& controller, const ControllerIdentity& identity) override {
    surface_.AddEntry(IDC_CONTROLLERS, ControllerEntryFields(index + 1, identity, controller.InquiryText));
    if (listed_ != nullptr && *listed_) (*listed_)(index, controller, identity);
  }
  void OnControllerStarting(const JobController& controller) override {
    // A reset's "Reseting Controller #n..." is painted before the reset blocks.
    if (kind_ == Reset) surface_.RedrawNow(IDC_STATUS);
    if (kind_ == Flash) {
      surface_.ShowWindow(IDC_FLASH_LABEL, true);
      surface_.RedrawNow(IDC_FLASH_LABEL);
      surface_.ShowWindow(IDC_FLASH_ICON, true);
      surface_.RedrawNow(IDC_FLASH_ICON);
    }
    if (starting_) starting_(controller);
    if (kind_ == Flash && progress_) bar_ = progress_(controller.number);
  }
  void OnBlock(int, std::uint32_t k, std::uint32_t n) override {
    if (bar_) bar_->OnBlock(k, n);
  }
  void OnRestart(int) override {
    if (bar_) bar_->OnRestart();
  }
  bool StopRequested() override { return stop_() || (bar_ && bar_->StopRequested()); }
  void OnControllerDone(const ControllerOutcome& outcome) override {
    if (done_) done_(outcome);
    if (kind_ == Flash) {
      surface_.ShowWindow(IDC_FLASH_LABEL, false);
      surface_.ShowWindow(IDC_FLASH_ICON, false);
    }
    bar_.reset();
  }
  // The box that reports how a job ended: the notice that a job still runs
  // goes first. A reset's failure ends the run.
  void OnResult(const std::string& text) override {
    if (kind_ == Flash) {
      surface_.SetWindowText(IDC_STATUS, text);
      surface_.HideBusyNotice();
      surface_.MessageBox(text, kCompletionCaption, MB_OK);
    } else {
      surface_.HideBusyNotice();
      surface_.MessageBox(text, kResetStatusCaption, MB_OK);
      surface_.SetWindowText(IDC_STATUS, text);
    }
  }

 private:
  WindowSurface& surface_;
  JobKind kind_;
  const std::function<std::unique_ptr<FlashObserver>(int)>& progress_;
  const std::function<void(const JobController&)>& starting_;
  const std::function<void(const ControllerOutcome&)>& done_;
  std::function<bool()> stop_;
  const std::function<void(int, const ScsiDevice&, const ControllerIdentity&)>* listed_ = nullptr;
  std::unique_ptr<FlashObserver> bar_;
};

}  // namespace

CJobRunner::CJobRunner(WindowSurface* surface) : surface_(surface) {}

CJobRunner::~CJobRunner() { Wait(); }

void CJobRunner::Wait() {
  std::lock_guard guard(startLock_);
  if (worker_.joinable()) worker_.join();
}

bool CJobRunner::Start(JobKind kind) {
  std::lock_guard guard(startLock_);
  if (m_bBusy.load() != 0) return false;
  if (worker_.joinable()) worker_.join();  // the last job has returned; reap its thread
  m_bBusy = 1;
  m_nJobKind = kind;
  worker_ = std::thread(ThreadProc, this);
  return true;
}

bool CJobRunner::StartDiscoverJob() { return Start(Discover); }
bool CJobRunner::StartFlashJob() { return Start(Flash); }
bool CJobRunner::StartResetJob() { return Start(Reset); }

unsigned CJobRunner::ThreadProc(void* runner) {
  static_cast<CJobRunner*>(runner)->Run();
  return 0;
}

void CJobRunner::Run() {
  switch (m_nJobKind.load()) {
    case Flash: DoFlash(); break;
    case Discover: DoDiscover(); break;
    case Reset: DoReset(); break;
    default: break;
  }
  m_bBusy = 0;  // also when the windows were gone and the job's end step did not run
}

// A job gives the dialog back (re-enables it, the select buttons, FLASH! and
// Reset) in the same step on the window thread in which it stops counting
// as busy. Were the busy state to end later, on the worker, a close or a
// click that arrives in between would find a usable dialog whose job still
// runs: the close refused with "a job is still running" after the job had
// reported its end, a FLASH! refused as a second job. Were it to end first,
// a new job started by that click would wait for a worker that waits in
// turn for the window thread.
void CJobRunner::End(const std::function<void()>& lastWindowSteps) {
  surface_->OnWindowThread([&] {
    lastWindowSteps();
    m_bBusy = 0;
  });
}

void CJobRunner::SetFlashObserverFactory(std::function<std::unique_ptr<FlashObserver>(int)> factory) {
  observerFactory_ = std::move(factory);
}

void CJobRunner::SetImageReaderFactory(ImageReaderFactory factory) {
  readerFactory_ = std::move(factory);
}

void CJobRunner::SetControllerListedHook(
    std::function<void(int, const ScsiDevice&, const ControllerIdentity&)> hook) {
  listedHook_ = std::move(hook);
}

void CJobRunner::SetControllerStartingHook(std::function<void(const JobController&)> hook) {
  startingHook_ = std::move(hook);
}

void CJobRunner::SetControllerDoneHook(std::function<void(const ControllerOutcome&)> hook) {
  doneHook_ = std::move(hook);
}

void CJobRunner::SetStopCheck(std::function<bool()> check) { stopCheck_ = std::move(check); }

void CJobRunner::RequestStop(const std::string& reason) {
  {
    std::lock_guard guard(stopReasonLock_);
    if (stopReason_.empty()) stopReason_ = reason;  // the first reason given is the one told
  }
  stopRequested_ = true;
}

std::string CJobRunner::StopReason() const {
  std::lock_guard guard(stopReasonLock_);
  return stopReason_;
}

bool CJobRunner::StopWanted() const { return stopRequested_.load() || (stopCheck_ && stopCheck_()); }

void CJobRunner::UseControllers(std::unique_ptr<ControllerList> controllers) {
  m_pControllers = std::move(controllers);
}

std::vector<JobController> CJobRunner::SelectedControllers() {
  const int count = surface_->GetSelCount(IDC_CONTROLLERS);
  std::vector<int> selected = surface_->GetSelItems(IDC_CONTROLLERS);
  selected.resize(static_cast<std::size_t>(std::max(count, 0)), -1);
  std::vector<int> numbers;
  for (int index : selected) numbers.push_back(index + 1);
  return PlanJob(numbers, m_pControllers.get());
}

void CJobRunner::DoDiscover() {
  SurfaceJobObserver observer(*surface_, Discover, observerFactory_, startingHook_, doneHook_, [] { return false; });
  observer.SetListedHook(&listedHook_);
  m_pControllers = DiscoverControllers(observer);
  const bool found = m_pControllers->GetSize() != 0;
  if (!found) surface_->MessageBeep(MB_ICONWARNING);
  End([&] {
    if (found) {
      surface_->EnableWindow(IDC_SELECT_ALL, true);
      surface_->EnableWindow(IDC_SELECT_NONE, true);
    }
    surface_->HideBusyNotice();
  });
}

// Why the job failed, for the accessors; a job that failed on no device
// (nothing selected) leaves no failure either.
void CJobRunner::Keep(const JobResult& job) {
  stopped_ = job.stopped;
  lastJobFailure_ = job.failure;
  lastFailedController_ = job.failedController;
}

void CJobRunner::DoFlash() {
  surface_->EnableWindow(kDialogId, false);
  flashPath_ = surface_->GetWindowText(IDC_FIRMWARE_PATH);
  SurfaceJobObserver observer(*surface_, Flash, observerFactory_, startingHook_, doneHook_,
                              [this] { return StopWanted(); });
  const JobResult job = FlashControllers(flashPath_, SelectedControllers(), observer, readerFactory_);
  lastFlashResult_ = job.flashResult;
  Keep(job);
  End([&] { surface_->EnableWindow(kDialogId, true); });
}

void CJobRunner::DoReset() {
  surface_->EnableWindow(IDC_RESET, false);
  surface_->EnableWindow(IDC_FLASH, false);
  const std::vector<JobController> selected = SelectedControllers();
  SurfaceJobObserver observer(*surface_, Reset, observerFactory_, startingHook_, doneHook_,
                              [this] { return StopWanted(); });
  const JobResult job = ResetControllers(selected, observer);
  lastResetOk_ = job.resetSucceeded;
  Keep(job);
  End([&] {
    surface_->HideBusyNotice();
    surface_->EnableWindow(IDC_RESET, true);
    surface_->EnableWindow(IDC_FLASH, true);
    // Nothing selected: the warning beep instead of the end of a job.
    surface_->MessageBeep(selected.empty() ? MB_ICONWARNING : MB_OK);
  });
}

}  // namespace quarnell
