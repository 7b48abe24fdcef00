// The dialog as an operator drives it: the enabling rule, the captions and
// About item, the reset question, closing while a job runs, a flash from
// FLASH! to its "Completion Status" box with its block progress, input
// refused during a flash, the icons and the status texts' room. The suite
// runs it on Qt's offscreen platform and again under a real X server with a
// window manager, where the captions and icons are read back from the X
// server as the desktop sees them.
#include <unistd.h>

#include <fstream>
#include <functional>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QScrollBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "startup/backend_choice.h"
#include "startup/lab_state_file.h"
#include "app/job_texts.h"
#include "app/qt/qt_about_dialog.h"
#include "app/qt/qt_app_icon.h"
#include "app/qt/qt_beep.h"
#include "app/qt/qt_entry_delegate.h"
#include "app/qt/qt_lab_state_wait.h"
#include "app/qt/qt_quarnell_dialog.h"
#include "app/qt/qt_stop_signals.h"
#include "discovery/adapter_table.h"
#include "discovery/dos_device_map.h"
#include "passthrough/port_layer.h"

// Lets the event loop run until expr holds, however long a busy machine takes:
// the tests set no time limits of their own (a hang is left to ctest).
#define WAIT_FOR(expr)                \
  do {                                \
    while (!(expr)) QTest::qWait(10); \
  } while (false)

using namespace quarnell;

namespace {

constexpr const char* kTwoControllers = R"({"ports": [{"port": 0, "buses": [{"devices": [
  {"target_id": 0, "type": 12, "product": "QTV7300", "serial": "S0", "controller": {"firmware": "OLD"}},
  {"target_id": 1, "type": 12, "product": "QTV7300", "serial": "S1", "controller": {"firmware": "OLD"}}]}]}]})";

// Answers the next modal box with the given button, remembering its caption and text.
struct BoxAnswer {
  QString caption, text;
  bool seen = false;
  std::function<void()> whenSeen;  // runs while the box is up
};

void AnswerNextBox(BoxAnswer* answer, QMessageBox::StandardButton button, int attempts = 300) {
  QTimer::singleShot(20, [=] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
      if (attempts > 0) AnswerNextBox(answer, button, attempts - 1);
      return;
    }
    answer->caption = box->windowTitle();
    answer->text = box->text();
    answer->seen = true;
    if (answer->whenSeen) answer->whenSeen();
    box->button(button)->click();
  });
}

// A lab controller whose every download block answers this many
// milliseconds late, and an image of this many 32 KB blocks.
std::string SlowLab(int delayMs) {
  return R"({"ports": [{"port": 0, "buses": [{"devices": [
    {"target_id": 0, "type": 12, "product": "QTV7300", "controller": {},
     "faults": [{"command": "VENDOR_COMMAND", "sub_operation": "VENDOR_DOWNLOAD_BLOCK", "delay_ms": )" +
         std::to_string(delayMs) + "}]}]}]}]}";
}

std::string WriteImage(const std::string& tag, int blocks) {
  const std::string image =
      QDir::tempPath().toStdString() + "/quarnell-qt-" + tag + "-" + std::to_string(getpid()) + ".bin";
  std::ofstream(image, std::ios::binary) << std::string(static_cast<std::size_t>(blocks) * 32768, 'x');
  return image;
}

// A window's properties as the X server holds them (xprop), empty off X.
QString XProperties(QWidget* window, const QStringList& names) {
  QProcess xprop;
  xprop.start("xprop", QStringList{"-id", QString::number(window->winId())} + names);
  if (!xprop.waitForFinished(5000)) return QString();
  return QString::fromUtf8(xprop.readAllStandardOutput());
}

bool OnX11() { return QGuiApplication::platformName() == "xcb"; }

}  // namespace

class DialogTest : public QObject {
  Q_OBJECT

 private:
  std::shared_ptr<lab::LabBackend> lab_;
  std::unique_ptr<QuarnellDialog> dialog_;
  std::string labPath_;

  // The dialog on this lab (the built-in one for none).
  void Open(const std::optional<std::string>& labJson) {
    std::optional<std::string> file;
    if (labJson) {
      labPath_ = QDir::tempPath().toStdString() + "/quarnell-qt-" + std::to_string(getpid()) + ".json";
      std::ofstream(labPath_) << *labJson;
      file = labPath_;
    }
    std::string error;
    lab_ = StartLab(file, nullptr, error);
    QVERIFY2(lab_ != nullptr, error.c_str());
    dialog_ = std::make_unique<QuarnellDialog>();
    dialog_->show();
    WAIT_FOR(!dialog_->Logic().m_runner.IsBusy());
  }
  QLineEdit* Path() { return static_cast<QLineEdit*>(dialog_->Control(1003)); }
  QListWidget* List() { return static_cast<QListWidget*>(dialog_->Control(1010)); }
  QPushButton* Button(int id) { return static_cast<QPushButton*>(dialog_->Control(id)); }
  QString Status() { return static_cast<QLabel*>(dialog_->Control(1005))->text(); }
  void ClickEntry(int row) {
    const QRect r = List()->visualItemRect(List()->item(row));
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
  }

 private slots:
  void initTestCase() { SetApplicationIdentity(); }

  void cleanup() {
    if (dialog_) {
      WAIT_FOR(!dialog_->Logic().m_runner.IsBusy());
      dialog_.reset();
    }
    ResetAdapterTableForTests();
    ResetDosDeviceMapForTests();
    InstallPortBackend(nullptr);
    lab_.reset();
    std::remove(labPath_.c_str());
  }

  void captionsTemplateAndAboutItem() {
    Open(kTwoControllers);
    QCOMPARE(dialog_->windowTitle(), QString("Quarnell Version 1.02"));
    QCOMPARE(List()->count(), 2);
    QCOMPARE(Status(), QString("Initialization Complete."));
    QVERIFY(Button(4)->isEnabled());
    QVERIFY(!Button(1006)->isEnabled());
    QVERIFY(!dialog_->Control(1008)->isVisible());
    QVERIFY(Button(2)->isDefault());
    QCOMPARE(List()->selectionMode(), QAbstractItemView::MultiSelection);
    // The context menu ends with a separator and the About item.
    const auto actions = dialog_->ContextMenu()->actions();
    QCOMPARE(actions.size(), 2);
    QVERIFY(actions[0]->isSeparator());
    QCOMPARE(actions[1]->text(), QString("&About Quarnell..."));
    QString version;
    QTimer::singleShot(50, [&] {
      auto* about = qobject_cast<AboutDialog*>(QApplication::activeModalWidget());
      QVERIFY(about != nullptr);
      version = about->VersionText();
      QCOMPARE(about->windowTitle(), QString("About Quarnell"));
      about->accept();
    });
    dialog_->AboutAction()->trigger();
    QCOMPARE(version, QString("Quarnell Version 1.02"));
  }

  void selectNoneClearsASingleController() {
    Open(SlowLab(0));
    QCOMPARE(List()->count(), 1);
    QTest::keyClicks(Path(), "image.bin");
    QTest::mouseClick(Button(4), Qt::LeftButton);  // Select All
    QVERIFY(List()->item(0)->isSelected());
    QVERIFY(Button(1006)->isEnabled());
    QVERIFY(Button(1011)->isEnabled());
    QTest::mouseClick(Button(5), Qt::LeftButton);  // Select None
    QCOMPARE(List()->selectedItems().size(), 0);
    QVERIFY(!Button(1006)->isEnabled());
    QVERIFY(!Button(1011)->isEnabled());
  }

  void enablingRuleFollowsTheOperator() {
    Open(kTwoControllers);
    ClickEntry(0);
    QVERIFY(List()->item(0)->isSelected());
    QVERIFY(!Button(1006)->isEnabled());  // no path
    QVERIFY(Button(1011)->isEnabled());
    QTest::keyClicks(Path(), "   ");        // blanks count as a path
    QVERIFY(Button(1006)->isEnabled());
    ClickEntry(1);
    ClickEntry(0);  // each click toggles one entry
    QVERIFY(!List()->item(0)->isSelected());
    QVERIFY(List()->item(1)->isSelected());
    QTest::mouseClick(Button(5), Qt::LeftButton);  // Select None
    QVERIFY(!Button(1006)->isEnabled());
    QVERIFY(!Button(1011)->isEnabled());
    QTest::mouseClick(Button(4), Qt::LeftButton);  // Select All
    QCOMPARE(List()->selectedItems().size(), 2);
    QVERIFY(Button(1011)->isEnabled());
    // The program's own change of the selection reaches no handler: the
    // buttons keep the state the last rule gave them.
    dialog_->SelItemRange(1010, false, 0, 1);
    QVERIFY(Button(1011)->isEnabled());
    Path()->clear();  // a change of the edit made by the program still applies the rule
    QVERIFY(!Button(1006)->isEnabled());
  }

  void resetQuestionAnsweredCancel() {
    Open(kTwoControllers);
    ClickEntry(1);
    BoxAnswer answer;
    AnswerNextBox(&answer, QMessageBox::Cancel);
    QTest::mouseClick(Button(1011), Qt::LeftButton);
    QVERIFY(answer.seen);
    QCOMPARE(answer.caption, QString("Reset Controller(s)"));
    QCOMPARE(answer.text, QString("Are You Sure You Want to RESET the Selected Controller(s)?"));
    QCOMPARE(Status(), QString("Reset Controller(s) Cancelled."));
    QCOMPARE(lab_->ExportState()["controllers"][1]["resets"].get<int>(), 0);
  }

  void flashEndToEndAndReset() {
    Open(kTwoControllers);
    const std::string image = QDir::tempPath().toStdString() + "/quarnell-qt-" + std::to_string(getpid()) + ".bin";
    std::ofstream(image, std::ios::binary) << "NEW FW 2.00" << std::string(65536 - 11, '\0');
    QTest::keyClicks(Path(), QString::fromStdString(image));
    QTest::mouseClick(Button(4), Qt::LeftButton);
    BoxAnswer done;
    AnswerNextBox(&done, QMessageBox::Ok);
    QTest::mouseClick(Button(1006), Qt::LeftButton);
    WAIT_FOR(done.seen);
    QCOMPARE(done.caption, QString("Completion Status"));
    QCOMPARE(done.text, QString("Firmware Flashing Was Successful!\nPower-Cycle the controller(s) for \nthe change to take effect."));
    WAIT_FOR(!dialog_->Logic().m_runner.IsBusy());
    QCOMPARE(Status(), done.text);
    QVERIFY(!dialog_->Control(1008)->isVisible());
    const auto state = lab_->ExportState()["controllers"];
    QCOMPARE(QString::fromStdString(state[0]["pending"]["label"].get<std::string>()), QString("NEW FW 2.00"));
    QCOMPARE(QString::fromStdString(state[1]["pending"]["label"].get<std::string>()), QString("NEW FW 2.00"));

    BoxAnswer question;
    AnswerNextBox(&question, QMessageBox::Ok);
    QTest::mouseClick(Button(1011), Qt::LeftButton);
    WAIT_FOR(!dialog_->Logic().m_runner.IsBusy() && Status() == "Reset Controller #2 Successful");
    QCOMPARE(QString::fromStdString(lab_->ExportState()["controllers"][0]["active"]["label"].get<std::string>()),
             QString("NEW FW 2.00"));
    std::remove(image.c_str());
  }

  // The refusal is not modal and goes away by itself once the job has done
  // its work, before the "Completion Status" box: never beside it, saying a
  // job still runs.
  void closingWhileAJobRunsIsRefused() {
    Open(SlowLab(400));
    const std::string image = WriteImage("slow", 2);
    QTest::keyClicks(Path(), QString::fromStdString(image));
    QTest::mouseClick(Button(4), Qt::LeftButton);
    QTest::mouseClick(Button(1006), Qt::LeftButton);
    QVERIFY(dialog_->Logic().m_runner.IsBusy());
    dialog_->close();
    WAIT_FOR(dialog_->BusyNotice() != nullptr && dialog_->BusyNotice()->isVisible());
    QCOMPARE(dialog_->BusyNotice()->text(),
             QString("A job is still running. Quarnell can be closed when it has finished."));
    QCOMPARE(dialog_->BusyNotice()->windowModality(), Qt::NonModal);
    QVERIFY(dialog_->isVisible());
    BoxAnswer done;
    bool noticeBesideTheBox = true;
    done.whenSeen = [&] { noticeBesideTheBox = dialog_->BusyNotice() != nullptr && dialog_->BusyNotice()->isVisible(); };
    AnswerNextBox(&done, QMessageBox::Ok);
    WAIT_FOR(done.seen);
    QCOMPARE(done.caption, QString("Completion Status"));
    QVERIFY(!noticeBesideTheBox);
    WAIT_FOR(!dialog_->Logic().m_runner.IsBusy());
    WAIT_FOR(dialog_->BusyNotice() == nullptr);
    QTest::mouseClick(Button(2), Qt::LeftButton);  // Cancel, now that nothing runs
    QVERIFY(!dialog_->isVisible());
    std::remove(image.c_str());
  }

  // During a flash the dialog takes no input but greys nothing: the status
  // line and "FLASHING FIRMWARE!" stay readable. Input is refused aloud, as a
  // second job is during a reset, and Escape and Cancel ask to close as the
  // window's close button does. Its context menu (with the About item) is not
  // offered while a job runs.
  void aFlashRefusesInputWithoutGreying() {
    Open(SlowLab(300));
    const std::string image = WriteImage("input", 4);
    QTest::keyClicks(Path(), QString::fromStdString(image));
    QTest::mouseClick(Button(4), Qt::LeftButton);
    QVERIFY(dialog_->OffersContextMenu());
    BoxAnswer done;
    AnswerNextBox(&done, QMessageBox::Ok);
    QTest::mouseClick(Button(1006), Qt::LeftButton);
    WAIT_FOR(dialog_->Control(1008)->isVisible());
    QVERIFY(dialog_->RefusesInput());
    QVERIFY(!dialog_->OffersContextMenu());
    for (int id : {1003, 1005, 1006, 1008, 1010, 2, 3, 4, 5, 1011}) QVERIFY2(dialog_->Control(id)->isEnabled(), qPrintable(QString::number(id)));
    QCOMPARE(Status(), QString("Flashing Controller #1..."));
    const QString refused = QString("Flashing Controller #1...\n") + kJobRunningRefused;
    QTest::mouseClick(Button(5), Qt::LeftButton);  // Select None: refused
    QCOMPARE(Status(), refused);
    dialog_->SetWindowText(1005, "Flashing Controller #1...");
    ClickEntry(0);                                 // toggling the entry: refused
    QCOMPARE(Status(), refused);
    dialog_->SetWindowText(1005, "Flashing Controller #1...");
    QTest::keyClicks(Path(), "junk");              // typing: refused
    QCOMPARE(Status(), refused);
    QCOMPARE(List()->selectedItems().size(), 1);
    QCOMPARE(Path()->text(), QString::fromStdString(image));
    QCOMPARE(dialog_->BusyNotice(), nullptr);
    for (const std::function<void()>& askToClose :
         std::initializer_list<std::function<void()>>{[&] { QTest::keyClick(List(), Qt::Key_Escape); },
                                                      [&] { QTest::mouseClick(Button(2), Qt::LeftButton); }}) {
      askToClose();
      QVERIFY(dialog_->BusyNotice() != nullptr && dialog_->BusyNotice()->isVisible());
      QCOMPARE(dialog_->BusyNotice()->text(), QString(kCloseRefusedText));
      dialog_->BusyNotice()->close();
      WAIT_FOR(dialog_->BusyNotice() == nullptr);
    }
    QVERIFY(dialog_->isVisible());
    WAIT_FOR(done.seen);
    QCOMPARE(done.text, QString::fromStdString(FlashCompletionText(0, "")));
    WAIT_FOR(!dialog_->Logic().m_runner.IsBusy());
    QVERIFY(!dialog_->RefusesInput());
    QVERIFY(dialog_->OffersContextMenu());
    QTest::mouseClick(Button(5), Qt::LeftButton);  // taken again
    QCOMPARE(List()->selectedItems().size(), 0);
    std::remove(image.c_str());
  }

  // The bar under "FLASHING FIRMWARE!" follows the blocks as they are sent.
  void aSlowFlashShowsItsBlockProgress() {
    Open(SlowLab(150));
    const std::string image = WriteImage("progress", 4);
    QTest::keyClicks(Path(), QString::fromStdString(image));
    QTest::mouseClick(Button(4), Qt::LeftButton);
    QList<int> values;
    QStringList texts;
    int maximum = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      QProgressBar* bar = dialog_->FlashProgress();
      if (!bar->isVisible()) return;
      if (values.isEmpty() || values.last() != bar->value()) values << bar->value();
      if (!texts.contains(bar->text())) texts << bar->text();
      maximum = bar->maximum();
    });
    watch.start(10);
    BoxAnswer done;
    AnswerNextBox(&done, QMessageBox::Ok);
    QTest::mouseClick(Button(1006), Qt::LeftButton);
    WAIT_FOR(done.seen);
    watch.stop();
    QCOMPARE(maximum, 4);
    QVERIFY2(values.contains(2) && values.contains(3) && values.contains(4), qPrintable(QString::number(values.size())));
    for (int i = 1; i < values.size(); ++i) QVERIFY(values[i] > values[i - 1]);
    // Before the first block the count is unknown: the bar names none.
    for (const QString& text : texts)
      QVERIFY2(text.isEmpty() || text.endsWith(" of 4"), qPrintable(texts.join(", ")));
    WAIT_FOR(!dialog_->Logic().m_runner.IsBusy());
    QVERIFY(!dialog_->FlashProgress()->isVisible());
    QCOMPARE(Status(), QString::fromStdString(FlashCompletionText(0, "")));
    std::remove(image.c_str());
  }

  // The display going away ends the process from inside the event loop, with
  // no event loop left to carry out the worker's window operations: the
  // flash stops after the block in flight, its download is cancelled, and
  // the job ends rather than hanging on the UI thread.
  void losingTheDisplayStopsTheFlashCleanly() {
    Open(SlowLab(150));
    const std::string image = WriteImage("display", 8);
    QTest::keyClicks(Path(), QString::fromStdString(image));
    QTest::mouseClick(Button(4), Qt::LeftButton);
    QTest::mouseClick(Button(1006), Qt::LeftButton);
    WAIT_FOR(dialog_->FlashProgress()->isVisible() && dialog_->FlashProgress()->value() >= 2);
    dialog_->AbandonDisplay("cancelled as the display was lost");  // no event is handled from here on
    QVERIFY(!dialog_->Logic().m_runner.IsBusy());
    QVERIFY(dialog_->Logic().m_runner.Stopped());
    QCOMPARE(dialog_->Logic().m_runner.LastFlashResult(), 3);
    const auto state = lab_->ExportState();
    for (const auto& controller : state["controllers"]) {
      QCOMPARE(controller.value("download_open", true), false);
      QCOMPARE(controller.value("commits", -1), 0);
    }
    std::remove(image.c_str());
  }

  // Told to stop (a stop signal) while a flash runs or a box waits for an
  // answer: the flash stops after the block in flight and is cancelled with
  // the reason kept for its record, the box is answered as cancelled, no
  // box waits for the operator, and the dialog ends.
  void endingAfterTheJobStopsItAndAnswersNoBox() {
    Open(SlowLab(150));
    const std::string image = WriteImage("ending", 8);
    QTest::keyClicks(Path(), QString::fromStdString(image));
    QTest::mouseClick(Button(4), Qt::LeftButton);
    QTest::mouseClick(Button(1006), Qt::LeftButton);
    WAIT_FOR(dialog_->FlashProgress()->isVisible() && dialog_->FlashProgress()->value() >= 2);
    dialog_->EndAfterJob("cancelled by SIGTERM");
    WAIT_FOR(!dialog_->isVisible());
    QVERIFY(!dialog_->Logic().m_runner.IsBusy());
    QVERIFY(dialog_->Logic().m_runner.Stopped());
    QCOMPARE(QString::fromStdString(dialog_->Logic().m_runner.StopReason()), QString("cancelled by SIGTERM"));
    QCOMPARE(dialog_->Logic().m_runner.LastFlashResult(), 3);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    const auto state = lab_->ExportState();  // kept: the loop ranges over its member
    for (const auto& controller : state["controllers"]) {
      QCOMPARE(controller.value("download_open", true), false);
      QCOMPARE(controller.value("commits", -1), 0);
    }
    std::remove(image.c_str());
    cleanup();

    Open(kTwoControllers);
    ClickEntry(1);
    bool boxWasUp = false;
    std::function<void()> whenUp = [&] {
      QTimer::singleShot(20, [&] {
        if (QApplication::activeModalWidget() == nullptr) return whenUp();
        boxWasUp = true;
        dialog_->EndAfterJob("cancelled by SIGHUP");
      });
    };
    whenUp();
    QTest::mouseClick(Button(1011), Qt::LeftButton);  // the question is answered by the stop
    QVERIFY(boxWasUp);
    WAIT_FOR(!dialog_->isVisible());
    QCOMPARE(Status(), QString("Reset Controller(s) Cancelled."));
    QCOMPARE(lab_->ExportState()["controllers"][1]["resets"].get<int>(), 0);
  }

  // Icon 128 ships with the program: the dialog's window icon, the picture
  // beside "FLASHING FIRMWARE!" and the About box's icon and window icon.
  void theApplicationIconShips() {
    Open(kTwoControllers);
    // An icon whose file is missing is not null; only its pictures are.
    QVERIFY(!dialog_->windowIcon().pixmap(32, 32).isNull());
    QVERIFY(dialog_->windowIcon().availableSizes().contains(QSize(48, 48)));
    QVERIFY(!static_cast<QLabel*>(dialog_->Control(1007))->pixmap().isNull());
    AboutDialog about(dialog_.get());
    QVERIFY(!about.windowIcon().pixmap(32, 32).isNull());
    bool aboutPicture = false;
    for (QLabel* label : about.findChildren<QLabel*>()) aboutPicture |= !label->pixmap().isNull();
    QVERIFY(aboutPicture);
  }

  // Every fixed text of the status line fits it, the three-line success text
  // included, inside the "Status" frame; so does each template text.
  void statusTextsFitTheirControls() {
    Open(kTwoControllers);
    auto* status = static_cast<QLabel*>(dialog_->Control(1005));
    const QFontMetrics metrics(status->font());
    const std::vector<std::string> texts = {FlashCompletionText(0, ""), FlashCompletionText(5, ""), kNothingFlashed,
                                            std::string("Searching for Controllers...\n") + kJobRunningRefused};
    for (const std::string& text : texts) {
      status->setText(QString::fromStdString(text));
      QVERIFY2(status->heightForWidth(status->width()) <= status->height(), text.c_str());
      for (const QString& line : status->text().split('\n'))
        QVERIFY2(metrics.horizontalAdvance(line) <= status->width(), qPrintable(line));
    }
    QGroupBox* frame = dialog_->findChild<QGroupBox*>();
    QVERIFY(frame->geometry().contains(status->geometry()));
    AboutDialog about(dialog_.get());
    QList<QLabel*> labels = dialog_->findChildren<QLabel*>() + about.findChildren<QLabel*>();
    for (QLabel* label : labels) {
      if (label == status || label->text().isEmpty()) continue;
      QVERIFY2(label->heightForWidth(label->width()) <= label->height(), qPrintable(label->text()));
    }
    // Room is made where a text needs it, not everywhere: the About box's
    // one-line texts keep its height near 55 units of one line's eighth.
    QVERIFY2(about.height() <= 55 * (QFontMetrics(about.font()).height() + 2) / 8, qPrintable(QString::number(about.height())));
  }

  // A path too long for the status line is shortened in its middle there,
  // so that both its ends show on the three lines; the completion box and
  // the status line's own text keep it whole.
  void aLongPathShowsBothEndsInTheStatusLine() {
    Open(kTwoControllers);
    std::string path = "/tmp/quarnell-no-such-folder";
    for (char c : std::string("abcdef")) path += "/" + std::string(30, c);
    path += "/firmware-image.bin";
    const QString whole = QString::fromStdString("Error Attempting to Open " + path);
    Path()->setText(QString::fromStdString(path));
    QTest::mouseClick(Button(4), Qt::LeftButton);
    BoxAnswer done;
    bool wholeInTheBox = false;  // every line as wide as the box, all lines as tall
    done.whenSeen = [&] {
      auto* text = QApplication::activeModalWidget()->findChild<QLabel*>("qt_msgbox_label");
      wholeInTheBox = text->minimumSizeHint().width() <= text->width() &&
                      text->heightForWidth(text->width()) <= text->height();
    };
    AnswerNextBox(&done, QMessageBox::Ok);
    QTest::mouseClick(Button(1006), Qt::LeftButton);
    WAIT_FOR(done.seen);
    QCOMPARE(done.text, whole);
    QVERIFY(wholeInTheBox);
    WAIT_FOR(!dialog_->Logic().m_runner.IsBusy());
    auto* status = static_cast<QLabel*>(dialog_->Control(1005));
    const QString shown = status->text();
    QVERIFY2(shown.startsWith("Error Attempting to Open /tmp/quarnell-no-"), qPrintable(shown));
    QVERIFY2(!shown.contains('\n'), qPrintable(shown));
    QVERIFY2(shown.endsWith("/firmware-image.bin"), qPrintable(shown));
    QVERIFY2(QFontMetrics(status->font()).horizontalAdvance(shown) <= status->width(), qPrintable(shown));
    QVERIFY(status->heightForWidth(status->width()) <= status->height());
    QCOMPARE(QString::fromStdString(dialog_->GetWindowText(1005)), whole);
    QCOMPARE(status->toolTip(), whole);
    // A text that fits is shown as it is.
    dialog_->SetWindowText(1005, "Initialization Complete.");
    QCOMPARE(status->text(), QString("Initialization Complete."));
  }

  // The built-in lab's entries keep their text, but on screen an inquiry
  // text's vendor is set apart from its product, and at 96 dpi on an
  // ordinary screen the list shows each entry whole, the firmware text at
  // its end included, without sideways scrolling.
  void entriesShowWholeWithVendorApartFromProduct() {
    Open(std::nullopt);
    QCOMPARE(List()->count(), 4);
    QListWidgetItem* first = List()->item(0);
    QVERIFY2(first->text().contains("OV7A-1000231  ORVANTISORVANTIS-A 7000 0520 (Pri) ORVANTIS FW 05.20"),
             qPrintable(first->text()));
    const QStringList pieces = first->data(kEntryPiecesRole).toStringList();
    QCOMPARE(pieces.join(QString()), first->text());
    const int vendor = static_cast<int>(pieces.indexOf("ORVANTIS"));
    QVERIFY2(vendor > 0 && pieces.value(vendor + 1).startsWith("ORVANTIS-A"), qPrintable(pieces.join('|')));
    const QFontMetrics metrics(List()->font());
    const EntryLayout layout = LayOutEntry(pieces, metrics);
    const int vendorEnd = layout.starts[static_cast<std::size_t>(vendor)] + metrics.horizontalAdvance(pieces[vendor]);
    QVERIFY(layout.starts[static_cast<std::size_t>(vendor + 1)] - vendorEnd >= metrics.horizontalAdvance(' '));
    // Pieces already parted by a blank get no more room.
    QCOMPARE(LayOutEntry({"a ", "b"}, metrics).width, metrics.horizontalAdvance("a b"));
    if (!OnX11()) return;  // the screen's size and resolution below are the X server's
    QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
    QCOMPARE(dialog_->logicalDpiX(), 96);
    QCOMPARE(List()->horizontalScrollBar()->maximum(), 0);
    // Nothing to scroll sideways: no scroll bar takes the list's room.
    QVERIFY(!List()->horizontalScrollBar()->isVisible());
    for (int i = 0; i < List()->count(); ++i)
      QVERIFY2(List()->visualItemRect(List()->item(i)).width() <= List()->viewport()->width(),
               qPrintable(List()->item(i)->text()));
    const QRect screen = dialog_->screen()->availableGeometry();
    QVERIFY(screen.contains(dialog_->geometry()));
    // The buttons stay right of the list, the status frame under it.
    QVERIFY(Button(4)->geometry().left() > List()->geometry().right());
    QVERIFY(dialog_->findChild<QGroupBox*>()->geometry().right() >= List()->geometry().right());
    // An entry wider than the screen is scrolled to sideways.
    dialog_->AddString(1010, std::string(400, 'W'));
    List()->doItemsLayout();
    QCoreApplication::processEvents();
    QVERIFY(List()->horizontalScrollBar()->isVisible());
  }

  // A second dialog on a lab state that another run holds says in a box
  // that it waits: it goes on once the state is free, or gives up on Cancel.
  void aSecondRunOnTheSameStateWaitsInABox() {
    const std::string statePath = QDir::tempPath().toStdString() + "/quarnell-qt-state-" + std::to_string(getpid()) + ".json";
    auto holder = std::make_unique<LabStateFile>();
    std::string error;
    QCOMPARE(holder->BeginOpen(statePath, error), LabStateFile::Lock::Held);
    for (const bool giveUp : {true, false}) {
      LabStateFile second;
      QCOMPARE(second.BeginOpen(statePath, error), LabStateFile::Lock::Busy);
      QString said;
      std::function<void()> whenUp = [&] {
        QTimer::singleShot(20, [&] {
          auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
          if (box == nullptr || !box->isVisible()) {
            whenUp();
            return;
          }
          said = box->text();
          if (giveUp) box->button(QMessageBox::Cancel)->click();
          else holder.reset();  // the other run ends
        });
      };
      whenUp();
      StopSignalNotice notice;
      const LabStateFile::Lock got = WaitForLabStateInBox(second, notice, error);
      QCOMPARE(said, QString::fromStdString(LabStateWaitText(statePath)));
      QVERIFY(said.contains(QString::fromStdString(statePath)));
      QCOMPARE(got, giveUp ? LabStateFile::Lock::Busy : LabStateFile::Lock::Held);
    }
    std::remove((statePath + ".lock").c_str());
  }

  // Under a real X server: the captions are exactly the dialogs' texts (no
  // application name added) and the windows carry the icon.
  void captionsAndIconOnTheXServer() {
    if (!OnX11()) QSKIP("needs an X server; the suite runs this under Xvfb as qt.dialog.x11");
    Open(kTwoControllers);
    QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
    const QString main = XProperties(dialog_.get(), {"-notype", "_NET_WM_NAME", "WM_NAME", "_NET_WM_ICON"});
    QVERIFY2(main.contains("_NET_WM_NAME = \"Quarnell Version 1.02\"\n"), qPrintable(main.left(300)));
    QVERIFY2(main.contains("WM_NAME = \"Quarnell Version 1.02\"\n"), qPrintable(main.left(300)));
    QVERIFY2(main.contains("Icon (48 x 48)") || main.contains("Icon (32 x 32)"), qPrintable(main.left(300)));
    QString about;
    QTimer::singleShot(300, [&] {
      QWidget* box = QApplication::activeModalWidget();
      if (box == nullptr) return;
      about = XProperties(box, {"-notype", "_NET_WM_NAME", "_NET_WM_ICON"});
      static_cast<QDialog*>(box)->accept();
    });
    dialog_->AboutAction()->trigger();
    QVERIFY2(about.contains("_NET_WM_NAME = \"About Quarnell\"\n"), qPrintable(about.left(300)));
    QVERIFY2(about.contains("Icon ("), qPrintable(about.left(300)));
    // A message box's caption too: the reset question, answered Cancel.
    ClickEntry(0);
    QString question;
    QTimer::singleShot(300, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      question = XProperties(box, {"-notype", "_NET_WM_NAME"});
      box->button(QMessageBox::Cancel)->click();
    });
    QTest::mouseClick(Button(1011), Qt::LeftButton);
    QVERIFY2(question.contains("_NET_WM_NAME = \"Reset Controller(s)\"\n"), qPrintable(question));
  }

  // A box with a short text is still wide enough for a window manager's title
  // bar to show its whole caption (with room for the frame's icon and buttons).
  void shortBoxKeepsItsCaptionWhole() {
    Open(kTwoControllers);
    int width = 0;
    std::function<void(int)> answer = [&](int attempts) {
      QTimer::singleShot(20, [&, attempts] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
          if (attempts > 0) answer(attempts - 1);
          return;
        }
        width = box->width();
        box->button(QMessageBox::Ok)->click();
      });
    };
    answer(300);
    dialog_->MessageBox("Invalid File: x", "Completion Status", MB_OK);
    QFont bold = dialog_->font();
    bold.setBold(true);
    const QFontMetrics title(bold);
    const int needed = title.horizontalAdvance("Completion Status") + 8 * title.height();
    QVERIFY2(width >= needed, qPrintable(QString("%1 < %2").arg(width).arg(needed)));
  }

  // Where the desktop's sound theme can play, the two beeps sound different.
  void warningAndDefaultBeepsAreDistinctSounds() {
    QCOMPARE(QString(BeepSoundName(MB_ICONWARNING)), QString("dialog-warning"));
    QCOMPARE(QString(BeepSoundName(MB_OK)), QString("bell"));
  }

  void fileFilterBecomesQtNameFilters() {
    QCOMPARE(ToQtFileFilter("Bin Files (*.bin)|*.bin|All Files (*.*)|*.*||"),
             QString("Bin Files (*.bin);;All Files (*)"));
  }
};

QTEST_MAIN(DialogTest)
#include "qt_dialog_test.moc"
