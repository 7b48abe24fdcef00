// The dialog on Qt's offscreen platform: the enabling rule as an operator
// drives it, the captions and About item, the reset question, closing while
// a job runs, and a flash from FLASH! to its "Completion Status" box.
#include <unistd.h>

#include <fstream>
#include <functional>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "app/backend_choice.h"
#include "app/qt/qt_about_dialog.h"
#include "app/qt/qt_quarnell_dialog.h"
#include "discovery/adapter_table.h"
#include "discovery/dos_device_map.h"
#include "passthrough/port_layer.h"

using namespace quarnell;

namespace {

constexpr const char* kTwoControllers = R"({"ports": [{"port": 0, "buses": [{"devices": [
  {"target_id": 0, "type": 12, "product": "QTV7300", "serial": "S0", "controller": {"firmware": "OLD"}},
  {"target_id": 1, "type": 12, "product": "QTV7300", "serial": "S1", "controller": {"firmware": "OLD"}}]}]}]})";

// Answers the next modal box with the given button, remembering its caption and text.
struct BoxAnswer {
  QString caption, text;
  bool seen = false;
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
    box->button(button)->click();
  });
}

}  // namespace

class DialogTest : public QObject {
  Q_OBJECT

 private:
  std::shared_ptr<lab::LabBackend> lab_;
  std::unique_ptr<QuarnellDialog> dialog_;
  std::string labPath_;

  void Open(const char* labJson) {
    labPath_ = QDir::tempPath().toStdString() + "/quarnell-qt-" + std::to_string(getpid()) + ".json";
    std::ofstream(labPath_) << labJson;
    std::string error;
    lab_ = StartLab(labPath_, nullptr, error);
    QVERIFY2(lab_ != nullptr, error.c_str());
    dialog_ = std::make_unique<QuarnellDialog>();
    dialog_->show();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->Logic().m_runner.IsBusy(), 10000);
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
  void cleanup() {
    if (dialog_) {
      QTRY_VERIFY_WITH_TIMEOUT(!dialog_->Logic().m_runner.IsBusy(), 10000);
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
    QTRY_VERIFY_WITH_TIMEOUT(done.seen, 10000);
    QCOMPARE(done.caption, QString("Completion Status"));
    QCOMPARE(done.text, QString("Firmware Flashing Was Successful!\nPower-Cycle the controller(s) for \nthe change to take effect."));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->Logic().m_runner.IsBusy(), 10000);
    QCOMPARE(Status(), done.text);
    QVERIFY(!dialog_->Control(1008)->isVisible());
    const auto state = lab_->ExportState()["controllers"];
    QCOMPARE(QString::fromStdString(state[0]["pending"]["label"].get<std::string>()), QString("NEW FW 2.00"));
    QCOMPARE(QString::fromStdString(state[1]["pending"]["label"].get<std::string>()), QString("NEW FW 2.00"));

    BoxAnswer question;
    AnswerNextBox(&question, QMessageBox::Ok);
    QTest::mouseClick(Button(1011), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->Logic().m_runner.IsBusy() && Status() == "Reset Controller #2 Successful", 10000);
    QCOMPARE(QString::fromStdString(lab_->ExportState()["controllers"][0]["active"]["label"].get<std::string>()),
             QString("NEW FW 2.00"));
    std::remove(image.c_str());
  }

  void closingWhileAJobRunsIsRefused() {
    Open(R"({"ports": [{"port": 0, "buses": [{"devices": [
      {"target_id": 0, "type": 12, "product": "QTV7300", "controller": {},
       "faults": [{"command": "VENDOR_COMMAND", "sub_operation": "VENDOR_DOWNLOAD_BLOCK", "delay_ms": 400}]}]}]}]})");
    const std::string image = QDir::tempPath().toStdString() + "/quarnell-qt-slow-" + std::to_string(getpid()) + ".bin";
    std::ofstream(image, std::ios::binary) << std::string(65536, 'x');
    QTest::keyClicks(Path(), QString::fromStdString(image));
    QTest::mouseClick(Button(4), Qt::LeftButton);
    QTest::mouseClick(Button(1006), Qt::LeftButton);
    QVERIFY(dialog_->Logic().m_runner.IsBusy());
    BoxAnswer refused;
    AnswerNextBox(&refused, QMessageBox::Ok);
    dialog_->close();
    QTRY_VERIFY_WITH_TIMEOUT(refused.seen, 5000);
    QCOMPARE(refused.text, QString("A job is still running. Quarnell can be closed when it has finished."));
    QVERIFY(dialog_->isVisible());
    BoxAnswer done;
    AnswerNextBox(&done, QMessageBox::Ok);
    QTRY_VERIFY_WITH_TIMEOUT(done.seen, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->Logic().m_runner.IsBusy(), 10000);
    QTest::mouseClick(Button(2), Qt::LeftButton);  // Cancel, now that nothing runs
    QVERIFY(!dialog_->isVisible());
    std::remove(image.c_str());
  }

  void fileFilterBecomesQtNameFilters() {
    QCOMPARE(ToQtFileFilter("Bin Files (*.bin)|*.bin|All Files (*.*)|*.*||"),
             QString("Bin Files (*.bin);;All Files (*)"));
  }
};

QTEST_MAIN(DialogTest)
#include "qt_dialog_test.moc"
