/*
 * Drives the dialog's logic without a real window: each test presses controls by id through
 * Dispatch, or calls the handlers directly, then checks what the fake surface recorded. The
 * fixture loads a simulated lab with two controllers and lets the discovery job started by
 * OnInitDialog finish, so a test body begins with an idle runner. Tests that need a job in
 * progress build a second dialog on a slowed lab after clearing the cached discovery tables. The
 * last test checks the icon-centring arithmetic alone.
 */
#include "app/quarnell_dlg.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "discovery/adapter_table.h"
#include "discovery/dos_device_map.h"
#include "tests/app/fake_surface.h"
#include "tests/lab_fixture.h"

namespace quarnell {
namespace {

using Lines = std::vector<std::string>;

class DialogLogicTest : public testing::LabTest {
 protected:
  void SetUp() override {
    UseLab(R"({"ports": [{"port": 0, "buses": [{"devices": [
      {"target_id": 0, "type": 12, "product": "QTV7300", "controller": {}},
      {"target_id": 1, "type": 12, "product": "QTV7300", "controller": {}}]}]}]})");
    ::testing::internal::CaptureStdout();
    dialog.OnInitDialog();
    // Without this wait a test could press a button while discovery still runs and be refused.
    dialog.m_runner.Wait();
    ::testing::internal::GetCapturedStdout();
  }
  // Declared before the dialog, which keeps a pointer to it: members are destroyed in reverse
  // order, so the surface outlives the dialog.
  testing::FakeSurface surface;
  CQuarnellDlg dialog{&surface};
};

TEST_F(DialogLogicTest, InitialisationSetsTheCaptionAndDiscovers) {
  EXPECT_EQ(surface.Log().front(), "text 0 Quarnell Version 1.02");
  EXPECT_EQ(surface.Entries().size(), 2u);
  EXPECT_EQ(CQuarnellDlg::AboutMenuText(), "&About Quarnell...");
}

TEST_F(DialogLogicTest, EnablingRuleFollowsPathAndSelection) {
  // Reset needs only a selection; FLASH! needs a selection and a non-empty path. The path is not
  // trimmed: three spaces with row 1 selected still enable FLASH!.
  const struct {
    const char* path;
    std::vector<int> selection;
    bool flash, reset;
  } cases[] = {
      {"", {0}, false, true},     {"fw.bin", {}, false, false}, {"   ", {1}, true, true},
      {"fw.bin", {0, 1}, true, true},
  };
  for (const auto& c : cases) {
    surface.SetWindowText(1003, c.path);
    surface.Select(c.selection);
    EXPECT_TRUE(dialog.Dispatch(1010, Notification::SelectionChanged));
    EXPECT_EQ(surface.Enabled(1006), c.flash) << "'" << c.path << "' " << c.selection.size();
    EXPECT_EQ(surface.Enabled(1011), c.reset) << "'" << c.path << "' " << c.selection.size();
  }
  surface.SetWindowText(1003, "fw.bin");
  dialog.Dispatch(4, Notification::Clicked);  // Select All
  // Both rows are selected as one range, 0-1, rather than row by row.
  EXPECT_EQ(surface.Lines("select"), (Lines{"select 1010 0-1"}));
  EXPECT_TRUE(surface.Enabled(1006));
  dialog.Dispatch(5, Notification::Clicked);  // Select None
  EXPECT_FALSE(surface.Enabled(1006));
  EXPECT_FALSE(surface.Enabled(1011));
}

TEST_F(DialogLogicTest, BrowseFillsThePathOnlyWhenAFileIsChosen) {
  // The selection is made first because the final check expects FLASH! to be enabled, which takes
  // both a row and a path.
  surface.Select({0});
  dialog.Dispatch(3, Notification::Clicked);
  EXPECT_EQ(surface.GetWindowText(1003), "");
  EXPECT_EQ(surface.Lines("choose"), (Lines{"choose Bin Files (*.bin)|*.bin|All Files (*.*)|*.*||"}));
  surface.chosenFile = "/images/fw.bin";
  // No SelectionChanged follows, so browsing itself has to re-evaluate the enabling rule.
  dialog.Dispatch(3, Notification::Clicked);
  EXPECT_EQ(surface.GetWindowText(1003), "/images/fw.bin");
  EXPECT_TRUE(surface.Enabled(1006));
}

TEST_F(DialogLogicTest, ResetQuestionAnsweredCancelStartsNothing) {
  surface.Select({0});
  surface.answer = IDCANCEL;
  dialog.Dispatch(1011, Notification::Clicked);
  EXPECT_EQ(surface.Lines("box"),
            (Lines{"box [Reset Controller(s)] Are You Sure You Want to RESET the Selected Controller(s)? (33)"}));
  EXPECT_EQ(surface.GetWindowText(1005), "Reset Controller(s) Cancelled.");
  EXPECT_FALSE(dialog.m_runner.IsBusy());
  // The prefix must match the job's text letter for letter: a prefix that is never logged would
  // also give an empty result and pass.
  EXPECT_TRUE(surface.Lines("text 1005 Reseting").empty());
}

TEST_F(DialogLogicTest, AboutItemAndClosing) {
  dialog.OnSysCommand(0x10, 0);
  dialog.OnSysCommand(0x13, 0);  // the low four bits are the system's own
  dialog.OnSysCommand(0xF060, 0);
  EXPECT_EQ(surface.Lines("about").size(), 2u);
  EXPECT_TRUE(dialog.OnCancel());
  EXPECT_EQ(surface.Lines("end").size(), 1u);
}

TEST_F(DialogLogicTest, ClosingWhileAJobRunsIsRefusedAndExplained) {
  ResetAdapterTableForTests();  // discover the slow lab below, not the one SetUp used
  ResetDosDeviceMapForTests();
  UseLab(R"({"ports": [{"port": 0, "buses": [{"devices": [
    {"target_id": 0, "type": 12, "product": "QTV7300", "controller": {},
     "faults": [{"command": "INQUIRY", "delay_ms": 300}]}]}]}]})");
  testing::FakeSurface slow;
  CQuarnellDlg busy(&slow);
  ::testing::internal::CaptureStdout();
  // Deliberately not followed by a wait: the 300 ms INQUIRY delay keeps discovery running during
  // the checks below.
  busy.OnInitDialog();
  EXPECT_FALSE(busy.OnCancel());
  EXPECT_TRUE(slow.Lines("box").empty());  // not a modal box: the job's own boxes come first
  EXPECT_EQ(slow.Lines("notice"),
            (Lines{"notice [Quarnell] A job is still running. Quarnell can be closed when it has finished."}));
  EXPECT_TRUE(slow.Lines("end").empty());
  busy.Dispatch(1006, Notification::Clicked);  // FLASH! while discovering: refused
  EXPECT_EQ(slow.Lines("beep"), (Lines{"beep 48"}));
  // The status line says it too, under the first line of the job's own text.
  int refusals = 0;
  // Each comparison adds 0 or 1. The leading newline in the searched text makes a line count only
  // if the refusal stands below earlier text.
  for (const std::string& line : slow.Lines("text 1005"))
    refusals += line.find("\nA Job Is Still Running: Try Again When It Has Finished.") != std::string::npos;
  EXPECT_EQ(refusals, 1);
  busy.m_runner.Wait();
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(busy.OnCancel());
}

// Select All, a slow reset, Select None while it runs: the reset job turns
// FLASH! on at its end with nothing selected. Pressing it then (even with a
// path that names no file) must not start a flash that reports success.
TEST_F(DialogLogicTest, FlashAfterAResetWithNothingSelectedIsRefused) {
  ResetAdapterTableForTests();
  ResetDosDeviceMapForTests();
  UseLab(R"({"ports": [{"port": 0, "buses": [{"devices": [
    {"target_id": 0, "type": 12, "product": "QTV7300", "controller": {},
     "faults": [{"command": "VENDOR_COMMAND", "sub_operation": "VENDOR_RESET_CONTROLLER", "delay_ms": 300}]}]}]}]})");
  testing::FakeSurface s;
  CQuarnellDlg dlg(&s);
  ::testing::internal::CaptureStdout();
  dlg.OnInitDialog();
  dlg.m_runner.Wait();
  s.SetWindowText(1003, "/no/such/file.bin");
  dlg.Dispatch(4, Notification::Clicked);  // Select All
  // The surface's answer is left at its default, which lets the reset go ahead.
  dlg.Dispatch(1011, Notification::Clicked);
  // Has to be an ASSERT: if no job had started, the polling loop below would never see its text
  // and would spin forever.
  ASSERT_TRUE(dlg.m_runner.IsBusy());
  while (s.Lines("text 1005 Reseting").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The reset is already under way, so clearing the selection does not stop it: controller #1 is
  // still reported as reset below.
  dlg.Dispatch(5, Notification::Clicked);  // Select None while the reset runs
  dlg.Dispatch(1006, Notification::Clicked);  // refused: a job runs
  dlg.m_runner.Wait();
  EXPECT_TRUE(s.Enabled(1006));  // the reset job's end turns FLASH! on
  dlg.Dispatch(1006, Notification::Clicked);
  dlg.m_runner.Wait();
  ::testing::internal::GetCapturedStdout();
  for (const auto& line : s.Log()) EXPECT_EQ(line.find("Firmware Flashing Was Successful"), std::string::npos) << line;
  EXPECT_TRUE(s.Lines("text 1005 Flashing").empty());
  EXPECT_EQ(s.GetWindowText(1005), "No Controller Selected: Nothing Was Flashed.");
  // Looks at the last beep because the press refused during the reset comes earlier in the log.
  EXPECT_EQ(s.Lines("beep").back(), "beep 48");
  EXPECT_FALSE(s.Enabled(1006));  // the enabling rule again
  EXPECT_FALSE(s.Enabled(1011));
  EXPECT_EQ(s.Lines("text 1005 Reset Controller #1 Successful").size(), 1u);
  // Dispatch reaches the handler even though the button is disabled, so the handler must check the
  // selection itself. The box count stays at 1, from the reset confirmed earlier.
  dlg.Dispatch(1011, Notification::Clicked);  // Reset with nothing selected asks nothing
  EXPECT_EQ(s.Lines("box [Reset Controller(s)]").size(), 1u);
  EXPECT_EQ(s.GetWindowText(1005), "No Controller Selected: Nothing Was Reset.");
}

TEST(CenteredIcon, DividesInIntegersTowardZero) {
  // The expected values fit (client - icon + 1) / 2. Width 101 gives 70 / 2 = 35, where leaving
  // out the 1 would give 34. Width 10 gives -21 / 2 = -10, where rounding down would give -11.
  const struct {
    int cw, ch, iw, ih, x, y;
  } cases[] = {{100, 60, 32, 32, 34, 14}, {101, 61, 32, 32, 35, 15}, {32, 32, 32, 32, 0, 0},
               {10, 20, 32, 32, -10, -5}};
  for (const auto& c : cases) {
    const IconPosition p = CenteredIconPosition(c.cw, c.ch, c.iw, c.ih);
    EXPECT_EQ(p.x, c.x) << c.cw;
    EXPECT_EQ(p.y, c.y) << c.ch;
  }
}

}  // namespace
}  // namespace quarnell
