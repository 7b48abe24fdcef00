// The main dialog as a Win32 window: made from dialog template 102, run
// modally, with the window operations the jobs use. Every operation may be
// called from any thread: one called off the window's own thread is sent to
// it (SendMessage) and returns once the window's thread has carried it out.
// This header keeps the system's headers out of its users: their macros
// would clash with the names the dialog logic gives its own constants.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quarnell::win32 {

enum class ControlEvent { Clicked, EditChanged, SelectionChanged };

// What the window tells the dialog's logic, on the window's thread.
class DialogEvents {
 public:
  virtual ~DialogEvents() = default;
  virtual void Initialised() = 0;
  virtual void Command(int id, ControlEvent event) = 0;
  virtual void AboutAsked() = 0;
  // Cancel, Escape or the close command.
  virtual void CloseAsked() = 0;
  // Whether a job runs (the busy notice goes once none does).
  virtual bool Busy() = 0;
  // Whether a job that sends to the controllers (a flash or a reset) runs:
  // the session is not ended under it while the system asks.
  virtual bool ControllerJobRunning() = 0;
  // The session ends: the system ends the process once this returns, so the
  // job is stopped and what the run leaves behind is saved before it does.
  // Window operations still work meanwhile (the window's thread keeps
  // handling messages); boxes are answered as cancelled without being shown.
  virtual void SessionEnding() = 0;
  // Where the icon goes in a minimised window's client area.
  virtual void IconPlace(int clientWidth, int clientHeight, int iconWidth, int iconHeight, int& x, int& y) = 0;
};

class DialogWindow {
 public:
  // The About item's command id and its text (none: no item).
  DialogWindow(unsigned aboutCommand, std::string aboutText);
  ~DialogWindow();
  DialogWindow(const DialogWindow&) = delete;
  DialogWindow& operator=(const DialogWindow&) = delete;

  // Shows the dialog and returns once it has ended: 0, or -1 when it could
  // not be shown (no display).
  int Run(DialogEvents& events);
  // The dialog's window handle while it runs (for tests and screenshots).
  void* Handle() const { return window_; }

  // Runs work on the window's thread, waiting for it.
  void OnWindowThread(const std::function<void()>& work);
  // On the window's thread: handles its messages (the job's window
  // operations among them) until done() holds or, at most, waitMs have
  // passed; true when done() held.
  bool HandleMessagesUntil(const std::function<bool()>& done, unsigned long waitMs);

  // Window operations; id 0 is the dialog itself.
  void SetText(int id, const std::string& text);
  std::string Text(int id);
  void Enable(int id, bool enable);
  void Show(int id, bool show);
  void RedrawNow(int id);
  int SelCount(int id);
  std::vector<int> SelItems(int id);
  int Count(int id);
  void AddItem(int id, const std::string& text);
  void SetHorizontalExtent(int id, int pixels);
  void SelRange(int id, bool select, int first, int last);
  // A box owned by the dialog: true when answered OK.
  bool Ask(const std::string& text, const std::string& caption, bool okCancel, bool question, bool warning);
  void Beep(bool warning);
  // A box of its own that does not keep input from the dialog's other
  // windows; CloseNotice takes it down.
  void ShowNotice(const std::string& text, const std::string& caption);
  void CloseNotice();
  // The file-open dialog with a filter of "name|pattern|...||" pairs.
  std::optional<std::string> ChooseFile(const std::string& filter);
  void ShowAbout(const std::string& versionText);
  void End();
  // The flash's progress bar: block k of n (n 0: hidden).
  void SetProgress(int block, int blocks);

  // Sets the dialog up as it opens (system menu, icons, progress bar).
  void Opened(void* window);
  // Handles one message of the dialog; the dialog procedure's body.
  long long Dispatch(unsigned message, unsigned long long wParam, long long lParam, bool& handled);

 private:
  // The session's end has begun: a box is answered as cancelled unshown.
  void CloseBoxes();
  bool ending_ = false;
  void* window_ = nullptr;
  void* notice_ = nullptr;
  void* progress_ = nullptr;
  void* icon_ = nullptr;
  void* smallIcon_ = nullptr;
  unsigned long thread_ = 0;
  unsigned aboutCommand_;
  std::string aboutText_;
  DialogEvents* events_ = nullptr;
};

// UTF-8 and the system's UTF-16, both ways.
std::wstring Wide(const std::string& text);
std::string Narrow(const std::wstring& text);

}  // namespace quarnell::win32

namespace quarnell::win32 {

// A window program started from a console has no standard output or error
// of its own: the ones that are not sent to a file or pipe are opened on
// the console of the process that started it, when it has one, so that
// --help, --version and a usage error are read where they were asked for.
void ReachParentConsole();

// An error box with no owner, before any dialog exists.
void ErrorBox(const std::string& caption, const std::string& text);

// Writes the window as a 24-bit BMP file, as the screen shows it (its frame
// included); false when it cannot.
bool SaveWindowPicture(void* window, const std::string& path);

}  // namespace quarnell::win32
