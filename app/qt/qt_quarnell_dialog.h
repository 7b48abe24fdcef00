// The main dialog on Qt Widgets: template 102 built from its control table,
// the message map bound to the toolkit's signals, and the window operations
// the jobs use, each carried out on the UI thread while the worker waits.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <QDialog>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>

#include "app/quarnell_dlg.h"
#include "app/window_surface.h"

class QAction;
class QListWidget;
class QMenu;
class QProgressBar;

namespace quarnell {

class QuarnellDialog : public QDialog, public WindowSurface {
  Q_OBJECT

 public:
  explicit QuarnellDialog(QWidget* parent = nullptr);
  ~QuarnellDialog() override;

  // The dialog's logic and the control with an id (tests and the shell).
  CQuarnellDlg& Logic() { return *logic_; }
  QWidget* Control(int id) const;
  // The context menu that carries the About item.
  QMenu* ContextMenu() const { return menu_; }
  QAction* AboutAction() const { return about_; }
  // Whether right-clicking the dialog now offers its context menu: not while
  // a job runs.
  bool OffersContextMenu() const;
  // The flash's block progress, shown under "FLASHING FIRMWARE!" while a
  // controller is flashed.
  QProgressBar* FlashProgress() const { return progress_; }
  // Block k of n is being sent (n 0: the download starts again, n kept).
  void ShowFlashProgress(int block, int blocks);
  // The box that says why the dialog stays open, while it is up.
  QMessageBox* BusyNotice() const { return busyNotice_; }
  // True while the dialog refuses the operator's input (during a flash).
  bool RefusesInput() const { return inputRefused_; }
  // The display is gone and the process ends without its event loop (Qt
  // exits when the X server goes away): the worker's window operations are
  // no longer carried out but return at once, the running job is asked to
  // stop (a flash after the block in flight, its download cancelled, no
  // further controller) and it is waited for, reason being what the run is
  // recorded as stopped by. Call it on the UI thread.
  void AbandonDisplay(const std::string& reason);
  // The program has been told to stop (a stop signal): the running job is
  // asked to stop as AbandonDisplay does, reason recorded with the run; the
  // boxes that are up are cancelled and none is shown from here on; the
  // dialog ends once the job has. Call it on the UI thread.
  void EndAfterJob(const std::string& reason);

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
  void AddEntry(int id, const std::vector<std::string>& pieces) override;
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

 public slots:
  void reject() override;

 private slots:
  // Runs the window operations workers have handed to the UI thread.
  void DrainCalls();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QListWidget* List() const;
  template <typename F>
  auto OnUiThread(F f) -> decltype(f());
  void Notify(int id, Notification notification);
  // Answers input that arrives while a flash holds the dialog.
  void RefuseInput(QWidget* target, QEvent* event);
  void DropBusyNotice();
  void ShowStatus(const QString& text);
  void ShowEntriesWhole();
  void WidenBy(int extra);

  std::map<int, QWidget*> controls_;
  QWidget* body_ = nullptr;  // holds every control
  QMenu* menu_ = nullptr;
  QAction* about_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPointer<QMessageBox> busyNotice_;
  bool inputRefused_ = false;
  bool programChange_ = false;  // set while the program itself changes the list
  bool initialised_ = false;
  QString statusText_;  // the status line's whole text
  std::unique_ptr<CQuarnellDlg> logic_;

  // Window operations from a worker wait here for the UI thread. The hand-off
  // goes through our own lock and condition, so the worker's data reaches the
  // UI thread (and the results come back) with a visible ordering.
  struct PendingCall {
    std::function<void()> work;
    bool done = false;
  };
  std::mutex callLock_;
  std::condition_variable callDone_;
  std::deque<PendingCall*> calls_;
  bool displayGone_ = false;  // under callLock_
  bool ending_ = false;       // EndAfterJob was called; the UI thread's
};

// While it lives, a process exit that bypasses the event loop (the display
// going away) stops the dialog's job cleanly first (AbandonDisplay), then
// runs then (saving what the program saves at its end).
class StopJobOnAbruptExit {
 public:
  explicit StopJobOnAbruptExit(QuarnellDialog& dialog, std::function<void()> then = {});
  ~StopJobOnAbruptExit();
  StopJobOnAbruptExit(const StopJobOnAbruptExit&) = delete;
  StopJobOnAbruptExit& operator=(const StopJobOnAbruptExit&) = delete;
};

// Turns "Bin Files (*.bin)|*.bin|All Files (*.*)|*.*||" into Qt's name
// filters; "*.*" means every file.
QString ToQtFileFilter(const std::string& filter);

}  // namespace quarnell
