#include "app/quarnell_dlg.h"

#include "app/dialog_resources.h"
#include "app/job_texts.h"

namespace quarnell {

CQuarnellDlg::CQuarnellDlg(WindowSurface* surface) : m_runner(surface), surface_(surface) {}

const std::vector<MessageMapEntry>& CQuarnellDlg::MessageMap() {
  static const std::vector<MessageMapEntry> map = {
      {Notification::Clicked, IDC_BROWSE, &CQuarnellDlg::OnBrowse},
      {Notification::Clicked, IDC_SELECT_ALL, &CQuarnellDlg::OnSelectAll},
      {Notification::Clicked, IDC_SELECT_NONE, &CQuarnellDlg::OnSelectNone},
      {Notification::EditChanged, IDC_FIRMWARE_PATH, &CQuarnellDlg::OnChangeFirmwarePath},
      {Notification::SelectionChanged, IDC_CONTROLLERS, &CQuarnellDlg::OnSelchangeControllerList},
      {Notification::Clicked, IDC_FLASH, &CQuarnellDlg::OnFlash},
      {Notification::Clicked, IDC_RESET, &CQuarnellDlg::OnReset},
  };
  return map;
}

bool CQuarnellDlg::Dispatch(int id, Notification notification) {
  for (const MessageMapEntry& entry : MessageMap())
    if (entry.id == id && entry.notification == notification) {
      (this->*entry.handler)();
      return true;
    }
  return false;
}

std::string CQuarnellDlg::AboutMenuText() { return IDS_ABOUTBOX; }
std::string CQuarnellDlg::Caption() { return std::string(kCaptionPrefix) + IDS_VERSION; }

bool CQuarnellDlg::OnInitDialog() {
  surface_->SetWindowText(kDialogId, Caption());
  m_runner.StartDiscoverJob();
  return true;
}

void CQuarnellDlg::OnSysCommand(unsigned id, long /*parameter*/) {
  if ((id & 0xFFF0u) == IDM_ABOUTBOX) surface_->ShowAboutBox();
}

void CQuarnellDlg::UpdateButtons() {
  const int count = surface_->GetSelCount(IDC_CONTROLLERS);
  const std::string path = surface_->GetWindowText(IDC_FIRMWARE_PATH);
  surface_->EnableWindow(IDC_FLASH, !path.empty() && count != 0);
  surface_->EnableWindow(IDC_RESET, count != 0);
}

void CQuarnellDlg::OnBrowse() {
  const std::optional<std::string> chosen = surface_->ChooseFile(kBrowseFilter);
  if (!chosen) return;
  surface_->SetWindowText(IDC_FIRMWARE_PATH, *chosen);
  UpdateButtons();
}

void CQuarnellDlg::OnSelectAll() {
  surface_->SelItemRange(IDC_CONTROLLERS, true, 0, surface_->GetCount(IDC_CONTROLLERS) - 1);
  UpdateButtons();
}

void CQuarnellDlg::OnSelectNone() {
  surface_->SelItemRange(IDC_CONTROLLERS, false, 0, surface_->GetCount(IDC_CONTROLLERS) - 1);
  UpdateButtons();
}

void CQuarnellDlg::OnChangeFirmwarePath() { UpdateButtons(); }
void CQuarnellDlg::OnSelchangeControllerList() { UpdateButtons(); }

// The enabling rule may turn FLASH! and Reset on while discovery or a reset
// runs (the list stays usable then), and the reset job turns both on at its
// end whatever the selection. So a click is checked here: a second job is
// refused while one runs, and a job with no controller selected is not
// started, since it would do nothing and must not report anything else.
void CQuarnellDlg::OnFlash() {
  if (RefusedWhileBusy()) return;
  if (RefusedWithoutSelection(kNothingFlashed)) return;
  if (!m_runner.StartFlashJob()) RefuseSecondJob();
}

void CQuarnellDlg::OnReset() {
  if (RefusedWhileBusy()) return;
  if (RefusedWithoutSelection(kNothingReset)) return;
  if (surface_->MessageBox(kResetQuestion, kResetQuestionCaption, MB_OKCANCEL | MB_ICONQUESTION) == IDOK) {
    if (!m_runner.StartResetJob()) RefuseSecondJob();
  } else {
    surface_->SetWindowText(IDC_STATUS, kResetCancelled);
  }
}

bool CQuarnellDlg::RefusedWhileBusy() {
  if (!m_runner.IsBusy()) return false;
  RefuseSecondJob();
  return true;
}

// The warning beep alone goes unheard where the bell is muted, so the status
// line says it too, under the first line of the running job's own text,
// which the job replaces with its next step.
void CQuarnellDlg::RefuseSecondJob() {
  const std::string current = surface_->GetWindowText(IDC_STATUS);
  const std::string jobLine = current.substr(0, current.find('\n'));
  surface_->SetWindowText(IDC_STATUS, jobLine + "\n" + kJobRunningRefused);
  surface_->MessageBeep(MB_ICONWARNING);
}

void CQuarnellDlg::OnInputWhileBusy() { RefuseSecondJob(); }

bool CQuarnellDlg::RefusedWithoutSelection(const char* text) {
  if (surface_->GetSelCount(IDC_CONTROLLERS) != 0) return false;
  surface_->SetWindowText(IDC_STATUS, text);
  surface_->MessageBeep(MB_ICONWARNING);
  UpdateButtons();
  return true;
}

// Closing while a job runs is refused, and the operator is told why: a flash
// must never be cut off midway (the controller would keep a half-written
// download), and ending the dialog under a running job would leave the job
// reporting to windows that no longer exist. Waiting in the close handler
// instead would freeze the dialog while the job still needs it for its
// status line and message boxes.
bool CQuarnellDlg::OnCancel() {
  if (m_runner.IsBusy()) {
    surface_->ShowBusyNotice(kCloseRefusedText, kCloseRefusedCaption);
    return false;
  }
  surface_->EndDialog();
  return true;
}

IconPosition CenteredIconPosition(int clientWidth, int clientHeight, int iconWidth, int iconHeight) {
  return IconPosition{(clientWidth - iconWidth + 1) / 2, (clientHeight - iconHeight + 1) / 2};
}

}  // namespace quarnell
