#include "app/job_runner.h"

#include "app/dialog_resources.h"
#include "app/job_texts.h"
#include "discovery/adapter_table.h"

namespace quarnell {

constexpr int kListExtentPixels = 600;

namespace {

// Passes a flash's progress on to the front end's observer (when there is
// one) and keeps what the history records of it: the blocks the controller
// took, and the digest of the bytes sent once every block went out.
class SentBlocks : public FlashObserver {
 public:
  SentBlocks(FlashObserver* next, std::uint32_t& taken, std::string& sha256, std::function<bool()> stop)
      : next_(next), taken_(taken), sha256_(sha256), stop_(std::move(stop)) {
    taken_ = 0;
    sha256_.clear();
  }
  void OnBlock(std::uint32_t k, std::uint32_t n) override {
    if (next_ != nullptr) next_->OnBlock(k, n);
  }
  void OnTaken(std::uint32_t k) override {
    taken_ = k;
    if (next_ != nullptr) next_->OnTaken(k);
  }
  void OnRestart() override {
    taken_ = 0;
    if (next_ != nullptr) next_->OnRestart();
  }
  void OnSent(const std::string& sha256) override {
    sha256_ = sha256;
    if (next_ != nullptr) next_->OnSent(sha256);
  }
  bool StopRequested() override { return stop_() || (next_ != nullptr && next_->StopRequested()); }

 private:
  FlashObserver* next_;
  std::uint32_t& taken_;
  std::string& sha256_;
  std::function<bool()> stop_;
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
  m_bBusy = 0;
}

void CJobRunner::SetFlashObserverFactory(std::function<std::unique_ptr<FlashObserver>(int)> factory) {
  observerFactory_ = std::move(factory);
}

void CJobRunner::SetImageReaderFactory(std::function<std::unique_ptr<ImageReader>()> factory) {
  readerFactory_ = std::move(factory);
}

void CJobRunner::SetControllerListedHook(
    std::function<void(int, const ScsiDevice&, const ControllerIdentity&)> hook) {
  listedHook_ = std::move(hook);
}

void CJobRunner::SetControllerStartingHook(std::function<void(int)> hook) { startingHook_ = std::move(hook); }

void CJobRunner::SetControllerDoneHook(std::function<void(int, int)> hook) { doneHook_ = std::move(hook); }

void CJobRunner::SetStopCheck(std::function<bool()> check) { stopCheck_ = std::move(check); }

void CJobRunner::RequestStop() { stopRequested_ = true; }

bool CJobRunner::StopWanted() const { return stopRequested_.load() || (stopCheck_ && stopCheck_()); }

void CJobRunner::UseControllers(std::unique_ptr<ControllerList> controllers) {
  m_pControllers = std::move(controllers);
}

int CJobRunner::JobEndBox(const std::string& text, const char* caption) {
  surface_->HideBusyNotice();
  return surface_->MessageBox(text, caption, MB_OK);
}

const ScsiDevice* CJobRunner::ControllerAt(int index) const {
  return m_pControllers ? m_pControllers->GetAt(index) : nullptr;
}

void CJobRunner::DoDiscover() {
  surface_->SetWindowText(IDC_STATUS, "Initializing...");
  BuildAdapterTable();
  surface_->SetWindowText(IDC_STATUS, "Searching for Controllers...");
  m_pControllers = FindArrayControllers();
  const int n = m_pControllers->GetSize();
  surface_->SetWindowText(IDC_STATUS, std::to_string(n) + " Controllers Found");
  surface_->SetHorizontalExtent(IDC_CONTROLLERS, kListExtentPixels);
  for (int i = 0; i < n; ++i) {
    const ScsiDevice* c = m_pControllers->GetAt(i);
    ClearLastDeviceFailure();
    const ControllerIdentity identity = QueryControllerIdentity(*c);
    surface_->AddEntry(IDC_CONTROLLERS, ControllerEntryFields(i + 1, identity, c->InquiryText));
    if (listedHook_) listedHook_(i, *c, identity);
  }
  if (n == 0) {
    surface_->SetWindowText(IDC_STATUS, "No Controllers Found!");
    surface_->MessageBeep(MB_ICONWARNING);
  } else {
    surface_->SetWindowText(IDC_STATUS, "Initialization Complete.");
    surface_->EnableWindow(IDC_SELECT_ALL, true);
    surface_->EnableWindow(IDC_SELECT_NONE, true);
  }
  surface_->HideBusyNotice();
}

void CJobRunner::DoFlash() {
  surface_->EnableWindow(kDialogId, false);
  const std::string path = surface_->GetWindowText(IDC_FIRMWARE_PATH);
  flashPath_ = path;
  const int count = surface_->GetSelCount(IDC_CONTROLLERS);
  std::vector<int> selected = surface_->GetSelItems(IDC_CONTROLLERS);
  selected.resize(static_cast<std::size_t>(std::max(count, 0)), -1);

  if (selected.empty()) {
    // Nothing selected (the reset job re-enables FLASH! whatever the
    // selection): nothing is sent, and the run must not read as a success.
    lastFlashResult_ = kFlashNothingSelected;
    surface_->SetWindowText(IDC_STATUS, kNothingFlashed);
    JobEndBox(kNothingFlashed, kCompletionCaption);
    surface_->EnableWindow(kDialogId, true);
    return;
  }

  int result = FlashSucceeded;
  lastJobFailure_ = DeviceFailure{};
  lastFailedController_ = 0;
  stopped_ = false;
  for (std::size_t k = 0; k < selected.size() && result == FlashSucceeded; ++k) {
    if (StopWanted()) {
      stopped_ = true;
      break;
    }
    const int idx = selected[k];
    surface_->SetWindowText(IDC_STATUS, FlashingControllerText(idx + 1));
    surface_->ShowWindow(IDC_FLASH_LABEL, true);
    surface_->RedrawNow(IDC_FLASH_LABEL);
    surface_->ShowWindow(IDC_FLASH_ICON, true);
    surface_->RedrawNow(IDC_FLASH_ICON);
    const ScsiDevice* c = ControllerAt(idx);
    if (startingHook_) startingHook_(idx);
    std::unique_ptr<FlashObserver> observer = observerFactory_ ? observerFactory_(idx + 1) : nullptr;
    SentBlocks sent(observer.get(), lastBlocksSent_, lastSentSha256_, [this] { return StopWanted(); });
    // A selection that names no controller is a failure, never a success.
    ClearLastDeviceFailure();
    std::unique_ptr<ImageReader> reader = readerFactory_ ? readerFactory_() : nullptr;
    result = c != nullptr ? FlashFirmware(c, path.c_str(), &sent, reader.get()) : -1;
    if (result == FlashDownloadFailed && StopWanted()) stopped_ = true;
    if (result != FlashSucceeded) {
      lastJobFailure_ = LastDeviceFailure();
      lastFailedController_ = idx + 1;
    }
    if (doneHook_) doneHook_(idx, result);
    surface_->ShowWindow(IDC_FLASH_LABEL, false);
    surface_->ShowWindow(IDC_FLASH_ICON, false);
  }
  lastFlashResult_ = result;
  const std::string text = FlashCompletionText(result, path);
  surface_->SetWindowText(IDC_STATUS, text);
  JobEndBox(text, kCompletionCaption);
  surface_->EnableWindow(kDialogId, true);
}

void CJobRunner::DoReset() {
  surface_->EnableWindow(IDC_RESET, false);
  surface_->EnableWindow(IDC_FLASH, false);
  const int count = surface_->GetSelCount(IDC_CONTROLLERS);
  std::vector<int> selected = surface_->GetSelItems(IDC_CONTROLLERS);
  selected.resize(static_cast<std::size_t>(std::max(count, 0)), -1);

  if (selected.empty()) {
    lastResetOk_ = false;
    surface_->SetWindowText(IDC_STATUS, kNothingReset);
    surface_->HideBusyNotice();
    surface_->EnableWindow(IDC_RESET, true);
    surface_->EnableWindow(IDC_FLASH, true);
    surface_->MessageBeep(MB_ICONWARNING);
    return;
  }

  bool ok = true;
  lastJobFailure_ = DeviceFailure{};
  lastFailedController_ = 0;
  stopped_ = false;
  for (std::size_t k = 0; k < selected.size() && ok; ++k) {
    if (StopWanted()) {
      stopped_ = true;
      break;
    }
    const int idx = selected[k];
    surface_->SetWindowText(IDC_STATUS, ResettingControllerText(idx + 1));
    surface_->RedrawNow(IDC_STATUS);
    const ScsiDevice* c = ControllerAt(idx);
    if (startingHook_) startingHook_(idx);
    ClearLastDeviceFailure();
    ok = c != nullptr && ResetController(c);
    if (!ok) {
      lastJobFailure_ = LastDeviceFailure();
      lastFailedController_ = idx + 1;
    }
    if (doneHook_) doneHook_(idx, ok ? 0 : 1);
    const std::string text = ok ? ResetSucceededText(idx + 1) : ResetFailedText(idx + 1);
    if (!ok) JobEndBox(text, kResetStatusCaption);  // the first failure ends the run
    surface_->SetWindowText(IDC_STATUS, text);
  }
  lastResetOk_ = ok;
  surface_->HideBusyNotice();
  surface_->EnableWindow(IDC_RESET, true);
  surface_->EnableWindow(IDC_FLASH, true);
  surface_->MessageBeep(MB_OK);
}

}  // namespace quarnell
