#include "app/win32/win32_dialog.h"

#include <cstdint>

#include "app/dialog_resources.h"

namespace quarnell {

namespace {

constexpr const char* kSessionEndedReason = "cancelled as the session ended";

// The flash observer of one controller: hands each block's number to the
// dialog's progress bar.
class DialogFlashProgress : public FlashObserver {
 public:
  explicit DialogFlashProgress(win32::DialogWindow* window) : window_(window) {}
  void OnBlock(std::uint32_t k, std::uint32_t n) override {
    window_->SetProgress(static_cast<int>(k), static_cast<int>(n));
  }
  void OnRestart() override { window_->SetProgress(0, 0); }

 private:
  win32::DialogWindow* window_;
};

}  // namespace

Win32Dialog::Win32Dialog() : window_(IDM_ABOUTBOX, CQuarnellDlg::AboutMenuText()) {
  logic_ = std::make_unique<CQuarnellDlg>(this);
  logic_->m_runner.SetFlashObserverFactory(
      [this](int) { return std::make_unique<DialogFlashProgress>(&window_); });
}

// Closing is refused while a job runs, so by now no job is left; the
// runner's destructor reaps the finished worker thread.
Win32Dialog::~Win32Dialog() = default;

int Win32Dialog::Run() { return window_.Run(*this); }

void Win32Dialog::Initialised() { logic_->OnInitDialog(); }

void Win32Dialog::Command(int id, win32::ControlEvent event) {
  switch (event) {
    case win32::ControlEvent::Clicked:
      logic_->Dispatch(id, Notification::Clicked);
      break;
    case win32::ControlEvent::EditChanged:
      logic_->Dispatch(id, Notification::EditChanged);
      break;
    case win32::ControlEvent::SelectionChanged:
      logic_->Dispatch(id, Notification::SelectionChanged);
      break;
  }
}

// The About box is not offered while a job runs: it would be one more modal
// window between the operator and the job's own boxes.
void Win32Dialog::AboutAsked() {
  if (!logic_->m_runner.IsBusy()) logic_->OnSysCommand(IDM_ABOUTBOX, 0);
}

void Win32Dialog::CloseAsked() { logic_->OnCancel(); }

bool Win32Dialog::Busy() { return logic_->m_runner.IsBusy(); }

bool Win32Dialog::ControllerJobRunning() {
  return logic_->m_runner.IsBusy() && logic_->m_runner.RunningJob() != Discover;
}

// As a stop signal ends a run: the job stops after the block in flight and
// cancels the download, its controllers' rows are recorded, then the run's
// files are saved. The wait is bounded below the time the system gives a
// process whose session ends; a job held by a box that was up when the
// session began to end (its report) has sent all it will send.
void Win32Dialog::SessionEnding() {
  logic_->m_runner.RequestStop(kSessionEndedReason);
  if (window_.HandleMessagesUntil([this] { return !logic_->m_runner.IsBusy(); }, 4000)) logic_->m_runner.Wait();
  if (sessionEnd_) sessionEnd_();
  window_.End();
}

void Win32Dialog::IconPlace(int clientWidth, int clientHeight, int iconWidth, int iconHeight, int& x, int& y) {
  const IconPosition at = CenteredIconPosition(clientWidth, clientHeight, iconWidth, iconHeight);
  x = at.x;
  y = at.y;
}

void Win32Dialog::SetWindowText(int id, const std::string& text) { window_.SetText(id, text); }
std::string Win32Dialog::GetWindowText(int id) { return window_.Text(id); }
void Win32Dialog::EnableWindow(int id, bool enable) { window_.Enable(id, enable); }
void Win32Dialog::ShowWindow(int id, bool show) { window_.Show(id, show); }
void Win32Dialog::RedrawNow(int id) { window_.RedrawNow(id); }
int Win32Dialog::GetSelCount(int id) { return window_.SelCount(id); }
std::vector<int> Win32Dialog::GetSelItems(int id) { return window_.SelItems(id); }
int Win32Dialog::GetCount(int id) { return window_.Count(id); }
void Win32Dialog::AddString(int id, const std::string& text) { window_.AddItem(id, text); }
void Win32Dialog::SetHorizontalExtent(int id, int pixels) { window_.SetHorizontalExtent(id, pixels); }
void Win32Dialog::SelItemRange(int id, bool select, int first, int last) {
  window_.SelRange(id, select, first, last);
}

int Win32Dialog::MessageBox(const std::string& text, const std::string& caption, unsigned type) {
  const bool ok = window_.Ask(text, caption, (type & 0x0Fu) == MB_OKCANCEL, (type & 0xF0u) == MB_ICONQUESTION,
                              (type & 0xF0u) == MB_ICONWARNING);
  return ok ? IDOK : IDCANCEL;
}

void Win32Dialog::MessageBeep(unsigned type) { window_.Beep((type & 0xF0u) == MB_ICONWARNING); }

void Win32Dialog::ShowBusyNotice(const std::string& text, const std::string& caption) {
  window_.ShowNotice(text, caption);
}

void Win32Dialog::HideBusyNotice() { window_.CloseNotice(); }

std::optional<std::string> Win32Dialog::ChooseFile(const std::string& filter) { return window_.ChooseFile(filter); }

void Win32Dialog::ShowAboutBox() { window_.ShowAbout(CQuarnellDlg::Caption()); }

void Win32Dialog::EndDialog() { window_.End(); }

void Win32Dialog::OnWindowThread(const std::function<void()>& work) { window_.OnWindowThread(work); }

}  // namespace quarnell
