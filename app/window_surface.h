// The window operations the jobs and the dialog logic use, addressed by
// control id. The Qt dialog carries them out on its UI thread; the console
// front end prints them; tests record them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quarnell {

// Message-box types and answers, and beep kinds.
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// The id that stands for the dialog itself.
constexpr int kDialogId = 0;

class WindowSurface {
 public:
  virtual ~WindowSurface() = default;
  virtual void SetWindowText(int id, const std::string& text) = 0;
  virtual std::string GetWindowText(int id) = 0;
  // kDialogId enables or disables the whole dialog: no input reaches it or
  // any of its controls while it is disabled.
  virtual void EnableWindow(int id, bool enable) = 0;
  virtual void ShowWindow(int id, bool show) = 0;
  // Repaints the control before returning.
  virtual void RedrawNow(int id) = 0;
  virtual int GetSelCount(int id) = 0;
  // The selected indices, in the order the jobs are to take them.
  virtual std::vector<int> GetSelItems(int id) = 0;
  virtual int GetCount(int id) = 0;
  virtual void AddString(int id, const std::string& text) = 0;
  // Appends an entry given in pieces: the entry's text is the pieces joined.
  // A face may set the pieces apart on screen where they meet with no blank
  // between them, and lets the list show each entry whole where it can.
  virtual void AddEntry(int id, const std::vector<std::string>& pieces) {
    std::string text;
    for (const std::string& piece : pieces) text += piece;
    AddString(id, text);
  }
  virtual void SetHorizontalExtent(int id, int pixels) = 0;
  // Selects or clears entries first to last without notifying the dialog.
  virtual void SelItemRange(int id, bool select, int first, int last) = 0;
  // Modal, owned by the dialog; the caller waits until it is answered.
  virtual int MessageBox(const std::string& text, const std::string& caption, unsigned type) = 0;
  virtual void MessageBeep(unsigned type) = 0;
  // Tells the operator why the dialog stays open while a job runs. Not
  // modal: it keeps no input from the job's own boxes, and it goes away by
  // itself once the job has ended.
  virtual void ShowBusyNotice(const std::string& text, const std::string& caption) = 0;
  // Takes that notice down, when it is up: the job has done its work. The
  // jobs call it before their completion box, so the notice never stands
  // beside the box that reports the end.
  virtual void HideBusyNotice() = 0;
  // The file-open dialog; the chosen file's full path, or none when cancelled.
  virtual std::optional<std::string> ChooseFile(const std::string& filter) = 0;
  virtual void ShowAboutBox() = 0;
  virtual void EndDialog() = 0;
  // Runs work on the thread that owns the windows, as one step: no input is
  // handled between its parts. Returns once it has run, or at once without
  // running it when the windows are gone. A face whose window operations
  // need no particular thread runs it in place.
  virtual void OnWindowThread(const std::function<void()>& work) { work(); }
};

}  // namespace quarnell
