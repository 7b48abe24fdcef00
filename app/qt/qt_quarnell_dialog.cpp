#include "app/qt/qt_quarnell_dialog.h"

#include <cstdlib>
#include <utility>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include "app/dialog_resources.h"
#include "app/job_texts.h"
#include "app/qt/qt_about_dialog.h"
#include "app/qt/qt_app_icon.h"
#include "app/qt/qt_beep.h"
#include "app/qt/qt_dialog_builder.h"
#include "app/qt/qt_entry_delegate.h"

namespace quarnell {

namespace {

// Every text the status line shows whose length does not depend on a path:
// the dialog's units are chosen so that each fits without clipping.
std::vector<std::string> StatusTexts() {
  std::vector<std::string> texts = {
      "Initializing...", "Searching for Controllers...", "99 Controllers Found", "No Controllers Found!",
      "Initialization Complete.", FlashingControllerText(99), ResettingControllerText(99),
      ResetSucceededText(99), ResetFailedText(99), kResetCancelled, kNothingFlashed, kNothingReset,
      std::string("Searching for Controllers...\n") + kJobRunningRefused};
  for (int result = -1; result <= 5; ++result) texts.push_back(FlashCompletionText(result, ""));
  return texts;
}

// The flash observer of one controller: hands each block's number to the
// dialog's progress bar.
class DialogFlashProgress : public FlashObserver {
 public:
  explicit DialogFlashProgress(QuarnellDialog* dialog) : dialog_(dialog) {}
  void OnBlock(std::uint32_t k, std::uint32_t n) override {
    dialog_->ShowFlashProgress(static_cast<int>(k), static_cast<int>(n));
  }
  void OnRestart() override { dialog_->ShowFlashProgress(0, 0); }

 private:
  QuarnellDialog* dialog_;
};

// Widens a message box so that a window manager's title bar shows its whole
// caption: a short text such as "Invalid File: x" would otherwise make the box
// too narrow and the caption is elided ("Compl...Status"). The allowance
// covers the frame's icon, its three buttons and the title's padding.
void FitCaption(QMessageBox& box) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (grid == nullptr) return;
  QFont bold = box.font();
  bold.setBold(true);
  const QFontMetrics title(bold);
  const int width = title.horizontalAdvance(box.windowTitle()) + 10 * title.height();
  grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                grid->columnCount());
}

bool IsInputEvent(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::Drop:
      return true;
    default:
      return false;
  }
}

bool IsModifierKey(int key) {
  switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
      return true;
    default:
      return false;
  }
}

}  // namespace

QuarnellDialog::QuarnellDialog(QWidget* parent) : QDialog(parent) {
  const DialogTemplate& t = MainDialogTemplate();
  QFont font(QString::fromUtf8(t.fontFace), t.fontPoints);
  setFont(font);
  setWindowTitle(QString::fromUtf8(t.caption));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  body_ = new QWidget(this);
  const BuiltDialog built = BuildDialog(t, body_, font, ApplicationIcon(), {{IDC_STATUS, StatusTexts()}});
  controls_ = built.controls;
  body_->setGeometry(0, 0, built.size.width(), built.size.height());
  setFixedSize(built.size);

  // Below "FLASHING FIRMWARE!", above the status frame, as wide as the list.
  progress_ = new QProgressBar(body_);
  progress_->setObjectName("flashProgress");
  progress_->setFont(font);
  progress_->setGeometry(built.units.ToPixels(95, 150, 184, 10));
  progress_->setFormat("Block %v of %m");
  progress_->setFocusPolicy(Qt::NoFocus);
  progress_->hide();

  List()->setItemDelegate(new EntryDelegate(List()));
  statusText_ = static_cast<QLabel*>(Control(IDC_STATUS))->text();

  // The message map, bound to the toolkit's notifications.
  for (int id : {IDC_BROWSE, IDC_SELECT_ALL, IDC_SELECT_NONE, IDC_FLASH, IDC_RESET})
    connect(static_cast<QPushButton*>(controls_.at(id)), &QPushButton::clicked, this,
            [this, id] { Notify(id, Notification::Clicked); });
  connect(static_cast<QPushButton*>(controls_.at(IDC_CANCEL)), &QPushButton::clicked, this,
          &QuarnellDialog::reject);
  // Sent after every change of the text, the program's own included.
  connect(static_cast<QLineEdit*>(controls_.at(IDC_FIRMWARE_PATH)), &QLineEdit::textChanged, this,
          [this] { Notify(IDC_FIRMWARE_PATH, Notification::EditChanged); });
  // Only the operator's changes of the selection reach the handler.
  connect(List(), &QListWidget::itemSelectionChanged, this, [this] {
    if (!programChange_) Notify(IDC_CONTROLLERS, Notification::SelectionChanged);
  });

  // Linux window managers offer no window menu a program can add to: the
  // About item lives in the dialog's context menu and goes the same way.
  menu_ = new QMenu(this);
  const std::string aboutText = CQuarnellDlg::AboutMenuText();
  if (!aboutText.empty()) {
    menu_->addSeparator();
    about_ = menu_->addAction(QString::fromUtf8(aboutText.c_str()));
    connect(about_, &QAction::triggered, this, [this] { logic_->OnSysCommand(IDM_ABOUTBOX, 0); });
  }

  setWindowIcon(ApplicationIcon());
  logic_ = std::make_unique<CQuarnellDlg>(this);
  logic_->m_runner.SetFlashObserverFactory(
      [this](int) { return std::make_unique<DialogFlashProgress>(this); });
  qApp->installEventFilter(this);
}

// Closing is refused while a job runs, so by now no job is left; the
// runner's destructor reaps the finished worker thread.
QuarnellDialog::~QuarnellDialog() { qApp->removeEventFilter(this); }

// While a flash runs the dialog takes no input, yet keeps its controls as
// they look: greyed out, the status line, "FLASHING FIRMWARE!" and the
// controller being flashed would be hard to read just when they matter.
// Input meant for any control is stopped here instead, and refused aloud;
// the dialog's own boxes are windows of their own and stay usable.
bool QuarnellDialog::eventFilter(QObject* watched, QEvent* event) {
  if (inputRefused_ && IsInputEvent(event->type()) && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    if (widget == body_ || widget == this || body_->isAncestorOf(widget)) {
      RefuseInput(widget, event);
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Each press is answered once (not its release, a key's repeats or a
// modifier key alone). Cancel, Escape and Enter (which presses the default
// button, Cancel) ask to close, as the window's close button does; the rest
// is refused as a second job is.
void QuarnellDialog::RefuseInput(QWidget* target, QEvent* event) {
  bool close = false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      close = target == Control(IDC_CANCEL);
      break;
    case QEvent::KeyPress: {
      const auto* key = static_cast<QKeyEvent*>(event);
      if (key->isAutoRepeat() || IsModifierKey(key->key())) return;
      close = key->key() == Qt::Key_Escape || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
      break;
    }
    default:
      return;
  }
  if (close) logic_->OnCancel();
  else logic_->OnInputWhileBusy();
}

bool QuarnellDialog::OffersContextMenu() const {
  return menu_ != nullptr && !menu_->isEmpty() && !logic_->m_runner.IsBusy();
}

QWidget* QuarnellDialog::Control(int id) const {
  const auto found = controls_.find(id);
  return found != controls_.end() ? found->second : nullptr;
}

QListWidget* QuarnellDialog::List() const { return static_cast<QListWidget*>(controls_.at(IDC_CONTROLLERS)); }

void QuarnellDialog::Notify(int id, Notification notification) { logic_->Dispatch(id, notification); }

void QuarnellDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!initialised_) {
    initialised_ = true;
    logic_->OnInitDialog();
  }
}

void QuarnellDialog::reject() { logic_->OnCancel(); }

void QuarnellDialog::closeEvent(QCloseEvent* event) {
  event->ignore();  // the logic decides, and ends the dialog itself when it may
  logic_->OnCancel();
}

// The About box is not offered while a job runs: it would be one more modal
// window between the operator and the job's own boxes.
void QuarnellDialog::contextMenuEvent(QContextMenuEvent* event) {
  if (OffersContextMenu()) menu_->exec(event->globalPos());
}

void QuarnellDialog::paintEvent(QPaintEvent* event) {
  if (!isMinimized()) {
    QDialog::paintEvent(event);
    return;
  }
  QPainter painter(this);
  painter.fillRect(rect(), palette().window());
  const IconPosition at = CenteredIconPosition(width(), height(), 32, 32);
  painter.drawPixmap(at.x, at.y, ApplicationIcon().pixmap(32, 32));
}

// A window operation runs on the UI thread, which owns the windows; a
// worker hands it over and waits until it has been carried out.
template <typename F>
auto QuarnellDialog::OnUiThread(F f) -> decltype(f()) {
  if (QThread::currentThread() == thread()) return f();
  PendingCall call;
  if constexpr (std::is_void_v<decltype(f())>) {
    call.work = [&] { f(); };
  }
  using Result = std::conditional_t<std::is_void_v<decltype(f())>, int, decltype(f())>;
  Result result{};
  if constexpr (!std::is_void_v<decltype(f())>) {
    call.work = [&] { result = f(); };
  }
  {
    std::lock_guard guard(callLock_);
    if (displayGone_) {
      if constexpr (!std::is_void_v<decltype(f())>) return result;
      else return;
    }
    calls_.push_back(&call);
  }
  QMetaObject::invokeMethod(this, "DrainCalls", Qt::QueuedConnection);
  std::unique_lock lock(callLock_);
  callDone_.wait(lock, [&] { return call.done; });
  if constexpr (!std::is_void_v<decltype(f())>) return result;
}

void QuarnellDialog::AbandonDisplay(const std::string& reason) {
  {
    std::lock_guard guard(callLock_);
    displayGone_ = true;
    for (PendingCall* call : calls_) call->done = true;  // released without being carried out
    calls_.clear();
  }
  callDone_.notify_all();
  logic_->m_runner.RequestStop(reason);
  logic_->m_runner.Wait();
}

void QuarnellDialog::EndAfterJob(const std::string& reason) {
  if (ending_) return;
  ending_ = true;
  logic_->m_runner.RequestStop(reason);
  DropBusyNotice();
  // A box the job or the operator has up (a question, a job's end, the file
  // chooser, About) is answered as cancelled: its nested event loop ends
  // and the job goes on to its stop.
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QDialog*>(window);
    if (box != nullptr && box != this && box->isVisible()) box->reject();
  }
  auto* watch = new QTimer(this);
  connect(watch, &QTimer::timeout, this, [this, watch] {
    if (logic_->m_runner.IsBusy()) return;
    watch->stop();
    QDialog::done(QDialog::Rejected);
  });
  watch->start(20);
}

namespace {
// The UI thread's, read at exit on it.
QuarnellDialog* dialogToStop = nullptr;
std::function<void()>* afterStop = nullptr;
}  // namespace

StopJobOnAbruptExit::StopJobOnAbruptExit(QuarnellDialog& dialog, std::function<void()> then) {
  static std::function<void()> registeredThen;
  static const bool registered = [] {
    std::atexit([] {
      if (dialogToStop == nullptr) return;
      QuarnellDialog* dialog = std::exchange(dialogToStop, nullptr);
      dialog->AbandonDisplay("cancelled as the display was lost");
      if (afterStop != nullptr && *afterStop) (*afterStop)();
    });
    return true;
  }();
  (void)registered;
  registeredThen = std::move(then);
  afterStop = &registeredThen;
  dialogToStop = &dialog;
}

StopJobOnAbruptExit::~StopJobOnAbruptExit() {
  dialogToStop = nullptr;
  afterStop = nullptr;
}

void QuarnellDialog::DrainCalls() {
  for (;;) {
    PendingCall* call = nullptr;
    {
      std::lock_guard guard(callLock_);
      if (calls_.empty()) return;
      call = calls_.front();
      calls_.pop_front();
    }
    call->work();
    {
      std::lock_guard guard(callLock_);
      call->done = true;
    }
    callDone_.notify_all();
  }
}

void QuarnellDialog::SetWindowText(int id, const std::string& text) {
  OnUiThread([&] {
    const QString q = QString::fromUtf8(text.c_str());
    if (id == IDC_STATUS) {
      ShowStatus(q);
    } else if (id == kDialogId) {
      setWindowTitle(q);
    } else if (auto* edit = qobject_cast<QLineEdit*>(Control(id))) {
      edit->setText(q);
    } else if (auto* label = qobject_cast<QLabel*>(Control(id))) {
      label->setText(q);
    } else if (auto* button = qobject_cast<QPushButton*>(Control(id))) {
      button->setText(q);
    }
  });
}

std::string QuarnellDialog::GetWindowText(int id) {
  return OnUiThread([&]() -> std::string {
    if (id == IDC_STATUS) return statusText_.toStdString();
    if (id == kDialogId) return windowTitle().toStdString();
    if (auto* edit = qobject_cast<QLineEdit*>(Control(id))) return edit->text().toStdString();
    if (auto* label = qobject_cast<QLabel*>(Control(id))) return label->text().toStdString();
    if (auto* button = qobject_cast<QPushButton*>(Control(id))) return button->text().toStdString();
    return std::string();
  });
}

// A line too long for the status line (a long path in "Error Attempting to
// Open ...") would wrap past its last line and lose the file's name: it is
// shortened in the middle instead, so that both ends show. The whole text
// stays the status line's text, shows as its tool tip, and the job's box
// shows it whole.
void QuarnellDialog::ShowStatus(const QString& text) {
  statusText_ = text;
  auto* label = static_cast<QLabel*>(Control(IDC_STATUS));
  const QFontMetrics metrics(label->font());
  const int room = label->contentsRect().width();
  QStringList lines = text.split('\n');
  bool shortened = false;
  for (QString& line : lines) {
    if (metrics.horizontalAdvance(line) <= room) continue;
    line = metrics.elidedText(line, Qt::ElideMiddle, room);
    shortened = true;
  }
  label->setText(lines.join('\n'));
  label->setToolTip(shortened ? text : QString());
}

void QuarnellDialog::EnableWindow(int id, bool enable) {
  OnUiThread([&] {
    if (id == kDialogId) {
      inputRefused_ = !enable;
      if (enable) body_->unsetCursor();
      else body_->setCursor(Qt::BusyCursor);
      return;
    }
    if (QWidget* w = Control(id)) w->setEnabled(enable);
  });
}

void QuarnellDialog::ShowWindow(int id, bool show) {
  OnUiThread([&] {
    if (QWidget* w = Control(id)) w->setVisible(show);
    if (id == IDC_FLASH_LABEL) {  // the progress bar goes with "FLASHING FIRMWARE!"
      // Until the first block names the count (the image is read, the
      // history row written), the bar shows no "Block 0 of 1".
      progress_->setRange(0, 1);
      progress_->setValue(0);
      progress_->setFormat(QString());
      progress_->setVisible(show);
    }
  });
}

// Like the window operations, carried out by the UI thread while the worker
// waits: one short hand-off per 32 KB block.
void QuarnellDialog::ShowFlashProgress(int block, int blocks) {
  OnUiThread([&] {
    if (blocks > 0) {
      progress_->setMaximum(blocks);
      progress_->setFormat("Block %v of %m");
    }
    progress_->setValue(block);
  });
}

void QuarnellDialog::RedrawNow(int id) {
  OnUiThread([&] {
    if (QWidget* w = Control(id)) w->repaint();
  });
}

int QuarnellDialog::GetSelCount(int) {
  return OnUiThread([&] { return static_cast<int>(List()->selectedItems().size()); });
}

std::vector<int> QuarnellDialog::GetSelItems(int) {
  return OnUiThread([&] {
    std::vector<int> rows;
    for (int i = 0; i < List()->count(); ++i)
      if (List()->item(i)->isSelected()) rows.push_back(i);
    return rows;
  });
}

int QuarnellDialog::GetCount(int) {
  return OnUiThread([&] { return List()->count(); });
}

void QuarnellDialog::AddString(int id, const std::string& text) { AddEntry(id, {text}); }

void QuarnellDialog::AddEntry(int, const std::vector<std::string>& pieces) {
  OnUiThread([&] {
    programChange_ = true;
    QStringList texts;
    for (const std::string& piece : pieces) texts << QString::fromUtf8(piece.c_str());
    auto* item = new QListWidgetItem(texts.join(QString()));
    item->setData(kEntryPiecesRole, texts);
    List()->addItem(item);
    programChange_ = false;
    ShowEntriesWhole();
  });
}

// The list scrolls sideways over its entries' own width (a figure given in
// advance could only guess it). Where the screen has room, the dialog widens
// so that whole entries show, the firmware text at their end included.
void QuarnellDialog::SetHorizontalExtent(int, int) {}

void QuarnellDialog::ShowEntriesWhole() {
  int widest = 0;
  for (int i = 0; i < List()->count(); ++i)
    widest = std::max(widest, List()->sizeHintForIndex(List()->model()->index(i, 0)).width());
  int extra = widest - List()->viewport()->width();
  const QScreen* where = screen();
  if (where != nullptr) {
    // The window manager's frame takes some of the screen's width too.
    const int room = where->availableGeometry().width() - (frameGeometry().width() - width()) - width();
    extra = std::min(extra, room);
  }
  if (extra <= 0) return;
  WidenBy(extra);
  if (where != nullptr) {
    const QRect screenArea = where->availableGeometry();
    const int over = frameGeometry().right() - screenArea.right();
    if (over > 0) move(std::max(screenArea.left(), x() - over), y());
  }
}

// The controls at the list's right edge widen with it and those to its
// right move along, as a resized dialog would lay them out.
void QuarnellDialog::WidenBy(int extra) {
  const int edge = List()->geometry().right();
  constexpr int kRounding = 2;  // controls placed in dialog units may end a pixel either side
  for (QWidget* control : body_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    QRect r = control->geometry();
    if (r.left() > edge) r.translate(extra, 0);
    else if (r.right() >= edge - kRounding) r.setWidth(r.width() + extra);
    control->setGeometry(r);
  }
  body_->resize(body_->width() + extra, body_->height());
  setFixedSize(width() + extra, height());
  ShowStatus(statusText_);  // the status line has more room now
}

void QuarnellDialog::SelItemRange(int, bool select, int first, int last) {
  OnUiThread([&] {
    programChange_ = true;
    for (int i = std::max(first, 0); i <= last && i < List()->count(); ++i) List()->item(i)->setSelected(select);
    programChange_ = false;
  });
}

int QuarnellDialog::MessageBox(const std::string& text, const std::string& caption, unsigned type) {
  return OnUiThread([&] {
    if (ending_) return IDCANCEL;  // the program is closing: no box waits for an answer
    QMessageBox box(this);  // owned by the dialog
    box.setWindowTitle(QString::fromUtf8(caption.c_str()));
    box.setText(QString::fromUtf8(text.c_str()));
    box.setTextFormat(Qt::PlainText);
    if ((type & 0x0F) == MB_OKCANCEL) {
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      box.setDefaultButton(QMessageBox::Ok);
    } else {
      box.setStandardButtons(QMessageBox::Ok);
    }
    if ((type & 0xF0) == MB_ICONQUESTION) box.setIcon(QMessageBox::Question);
    if ((type & 0xF0) == MB_ICONWARNING) box.setIcon(QMessageBox::Warning);
    FitCaption(box);
    return box.exec() == QMessageBox::Ok ? IDOK : IDCANCEL;
  });
}

void QuarnellDialog::MessageBeep(unsigned type) {
  OnUiThread([type] { PlayBeep(type); });
}

void QuarnellDialog::ShowBusyNotice(const std::string& text, const std::string& caption) {
  OnUiThread([&] {
    if (ending_) return;
    if (busyNotice_.isNull()) {
      busyNotice_ = new QMessageBox(this);
      busyNotice_->setWindowModality(Qt::NonModal);
      busyNotice_->setStandardButtons(QMessageBox::Ok);
      busyNotice_->setTextFormat(Qt::PlainText);
      connect(busyNotice_, &QDialog::finished, busyNotice_, &QObject::deleteLater);
      // The job takes the notice down when it has done its work; should the
      // operator ask again in the moment after that, it goes once the job
      // has ended.
      auto* watch = new QTimer(busyNotice_);
      connect(watch, &QTimer::timeout, busyNotice_, [this] {
        if (!logic_->m_runner.IsBusy()) DropBusyNotice();
      });
      watch->start(100);
    }
    busyNotice_->setWindowTitle(QString::fromUtf8(caption.c_str()));
    busyNotice_->setText(QString::fromUtf8(text.c_str()));
    busyNotice_->show();
    busyNotice_->raise();
    busyNotice_->activateWindow();
  });
}

void QuarnellDialog::HideBusyNotice() {
  OnUiThread([&] { DropBusyNotice(); });
}

void QuarnellDialog::DropBusyNotice() {
  QMessageBox* notice = busyNotice_;
  busyNotice_ = nullptr;
  if (notice == nullptr) return;
  notice->hide();
  notice->deleteLater();
}

QString ToQtFileFilter(const std::string& filter) {
  QStringList parts = QString::fromUtf8(filter.c_str()).split('|');
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty()) break;
    QString description = parts[i];
    const int paren = description.indexOf('(');
    if (paren >= 0) description = description.left(paren).trimmed();
    QString patterns = parts[i + 1];
    patterns.replace(';', ' ');
    if (patterns == "*.*") patterns = "*";
    filters << QString("%1 (%2)").arg(description, patterns);
  }
  return filters.join(";;");
}

std::optional<std::string> QuarnellDialog::ChooseFile(const std::string& filter) {
  return OnUiThread([&]() -> std::optional<std::string> {
    if (ending_) return std::nullopt;
    const QString path = QFileDialog::getOpenFileName(nullptr, QString(), QString(), ToQtFileFilter(filter));
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
  });
}

void QuarnellDialog::ShowAboutBox() {
  OnUiThread([&] {
    if (ending_) return;
    AboutDialog about(this);
    about.exec();
  });
}

void QuarnellDialog::EndDialog() {
  OnUiThread([&] { QDialog::done(QDialog::Rejected); });
}

void QuarnellDialog::OnWindowThread(const std::function<void()>& work) {
  OnUiThread([&] { work(); });
}

}  // namespace quarnell
