// The main dialog on Win32: the dialog logic and the job runner acting on a
// DialogWindow made from the program's own resources.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/quarnell_dlg.h"
#include "app/win32/win32_window.h"
#include "app/window_surface.h"

namespace quarnell {

class Win32Dialog : public WindowSurface, private win32::DialogEvents {
 public:
  Win32Dialog();
  ~Win32Dialog() override;

  // Shows the dialog and returns once it has ended: 0, or -1 when it cannot
  // be shown.
  int Run();
  CQuarnellDlg& Logic() { return *logic_; }
  // What the run saves when the session ends under the dialog (the system
  // ends the process right after): called once the job has stopped, on the
  // window's thread, before the dialog ends.
  void OnSessionEnd(std::function<void()> save) { sessionEnd_ = std::move(save); }
  win32::DialogWindow& Window() { return window_; }

  // Window operations.
  void SetWindowText(int id, const std::string& text) override;
  std::string GetWindowText(int id) override;
  void EnableWindow(int id, bool enable) override;
  void ShowWindow(int id, bool show) override;
  void RedrawNow(int id) override;
  int GetSelCount(int id) override;
  std::vector<int> GetSelItems(int id) override;
  int GetCount(int id) override;
  void AddString(int id, const std::string& text) override;
  void SetHorizontalExtent(int id, int pixels) override;
  void SelItemRange(int id, bool select, int first, int last) override;
  int MessageBox(const std::string& text, const std::string& caption, unsigned type) override;
  void MessageBeep(unsigned type) override;
  void ShowBusyNotice(const std::string& text, const std::string& caption) override;
  void HideBusyNotice() override;
  std::optional<std::string> ChooseFile(const std::string& filter) override;
  void ShowAboutBox() override;
  void EndDialog() override;
  void OnWindowThread(const std::function<void()>& work) override;

 private:
  void Initialised() override;
  void Command(int id, win32::ControlEvent event) override;
  void AboutAsked() override;
  void CloseAsked() override;
  bool Busy() override;
  bool ControllerJobRunning() override;
  void SessionEnding() override;
  void IconPlace(int clientWidth, int clientHeight, int iconWidth, int iconHeight, int& x, int& y) override;

  win32::DialogWindow window_;
  std::unique_ptr<CQuarnellDlg> logic_;
  std::function<void()> sessionEnd_;
};

}  // namespace quarnell
