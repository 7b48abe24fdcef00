// The main dialog's logic, free of any toolkit: its handlers, the enabling
// rule and the message map, acting through window operations by control id.
#pragma once

#include <string>
#include <vector>

#include "app/job_runner.h"
#include "app/window_surface.h"

namespace quarnell {

enum class Notification { Clicked, EditChanged, SelectionChanged };

class CQuarnellDlg;

struct MessageMapEntry {
  Notification notification;
  int id;
  void (CQuarnellDlg::*handler)();
};

class CQuarnellDlg {
 public:
  explicit CQuarnellDlg(WindowSurface* surface);

  // Sets the caption and starts discovery; true lets the toolkit set the focus.
  bool OnInitDialog();
  void OnSysCommand(unsigned id, long parameter);
  void OnBrowse();
  void OnSelectAll();
  void OnSelectNone();
  void OnChangeFirmwarePath();
  void OnSelchangeControllerList();
  void OnFlash();
  void OnReset();
  // Cancel, Escape or the window's close button: true when the dialog may end.
  bool OnCancel();
  // Input the dialog does not take while a job holds it (during a flash):
  // refused the way a second job is, with the warning beep and a line in the
  // status box, so that a click is never swallowed in silence.
  void OnInputWhileBusy();
  void UpdateButtons();

  // Runs the handler the message map binds to (id, notification); false when none does.
  bool Dispatch(int id, Notification notification);
  static const std::vector<MessageMapEntry>& MessageMap();

  // The text of the About item, and the captions of both dialogs.
  static std::string AboutMenuText();
  static std::string Caption();

  CJobRunner m_runner;

 private:
  bool RefusedWhileBusy();
  void RefuseSecondJob();
  bool RefusedWithoutSelection(const char* text);

  WindowSurface* surface_;
};

// Where a minimised dialog draws its icon: centred, dividing in integers.
struct IconPosition {
  int x;
  int y;
};
IconPosition CenteredIconPosition(int clientWidth, int clientHeight, int iconWidth, int iconHeight);

inline constexpr const char* kCloseRefusedText =
    "A job is still running. Quarnell can be closed when it has finished.";
inline constexpr const char* kCloseRefusedCaption = "Quarnell";

}  // namespace quarnell
