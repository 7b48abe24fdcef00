/*
 * Runs the discovery, flash and reset jobs against simulated controllers described in JSON and
 * checks what they leave behind. A test starts a job, calls Wait() so that its work is over, and
 * then compares the lines the fake surface logged, each made of an operation, usually a control
 * id, and its text. The command journal is the second witness: it shows which controllers were
 * really sent a download. Flash and reset follow a discovery on the same runner, because their
 * selection is given as indices into the list that discovery fills. Two plain tests cover the
 * functions that build the completion text and the list entry.
 */
#include "app/job_runner.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/dialog_resources.h"
#include "app/job_texts.h"
#include "tests/app/fake_surface.h"
#include "tests/lab_fixture.h"

namespace quarnell {
namespace {

using Lines = std::vector<std::string>;

// Three controllers: the first answers every query, the second none, the
// third has a ten-byte identifier. The second refuses its downloads and
// resets.
constexpr const char* kLab = R"({"ports": [{"port": 0, "buses": [{"devices": [
  {"target_id": 0, "type": 12, "vendor": "QUANTEV", "product": "QTV7300", "serial": "S0",
   "identifier_hex": "01 02 03 04", "controller": {"slot": "primary", "firmware": "FW A"}},
  {"target_id": 1, "type": 12, "vendor": "QUANTEV", "product": "QTV7300",
   "controller": {"slot": "secondary"}, "faults": [
     {"command": "INQUIRY", "page": "0x80", "call_error": "ERROR_IO_DEVICE"},
     {"command": "INQUIRY", "page": "0x83", "sense_key": 5, "asc": "0x24"},
     {"command": "VENDOR_COMMAND", "sub_operation": "VENDOR_SENSE_PARAMETERS", "status": 8},
     {"command": "VENDOR_COMMAND", "sub_operation": "VENDOR_SENSE_SLOT", "call_error": "ERROR_IO_DEVICE"},
     {"command": "VENDOR_COMMAND", "sub_operation": "VENDOR_DOWNLOAD_BLOCK", "call_error": "ERROR_IO_DEVICE"},
     {"command": "VENDOR_COMMAND", "sub_operation": "VENDOR_RESET_CONTROLLER", "status": 2, "sense_key": 2, "asc": 4}]},
  {"target_id": 2, "type": 12, "vendor": "QUANTEV", "product": "QTV7300", "serial": "S2",
   "identifier_hex": "00 11 22 33 44 55 66 77 88 99", "controller": {"slot": "unknown", "firmware": "FW C"}}]}]}]})";

class JobRunnerTest : public testing::LabTest {
 protected:
  // Runs discovery to its end, its console print-outs swallowed.
  void Discover(CJobRunner& runner) {
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(runner.StartDiscoverJob());
    runner.Wait();
    ::testing::internal::GetCapturedStdout();
  }
  // Writes 65536 bytes, which go out as two blocks of 32768, hence the two downloads per
  // controller that the success test expects. The process id in the name keeps test processes
  // running side by side from sharing the file; a second call in one process overwrites it.
  std::string Image() {
    const std::string path = ::testing::TempDir() + "quarnell-job-" + std::to_string(getpid()) + ".bin";
    std::ofstream(path, std::ios::binary) << std::string(65536, 'F');
    return path;
  }
  // Counts the journal's download commands to one target. A record without a "cdb" reads as empty
  // text and cannot match, and the address is looked at only after the command has matched.
  // Element 2 of the address is compared with the lab's target_id, which counts from 0, while the
  // dialog's texts count controllers from 1.
  int DownloadsTo(int target) {
    int n = 0;
    for (const auto& r : Journal().Records())
      if (r.value("cdb", "").find("-D2-") != std::string::npos && r["address"][2] == target) ++n;
    return n;
  }
  // Belongs to the fixture, so each test starts with an empty log and the surface outlives the
  // runner in the test body that holds a pointer to it.
  testing::FakeSurface surface;
};

TEST_F(JobRunnerTest, DiscoveryListsEveryControllerWithEmptyFieldsForFailedQueries) {
  UseLab(kLab);
  CJobRunner runner(&surface);
  Discover(runner);
  // 28 characters: the vendor filled to 8, the product filled to 16 and a blank revision of 4. The
  // literal has 15 of them, so 13 blanks follow.
  const std::string inquiry = "QUANTEV QTV7300" + std::string(13, ' ');  // padded product, blank revision
  // The third controller's ten identifier bytes show as the last eight: 00 and 11 are dropped and
  // the entry starts at 22. The second controller keeps its place and number although its queries
  // failed.
  EXPECT_EQ(surface.Entries(), (Lines{
                                   "(1) 01-02-03-04 S0  " + inquiry + " (Pri) FW A",
                                   "(2)    " + inquiry + " () ",  // four blanks for two empty fields
                                   "(3) 22-33-44-55-66-77-88-99 S2  " + inquiry + " (Unk) FW C",
                               }));
  EXPECT_EQ(surface.Lines("text 1005"), (Lines{"text 1005 Initializing...", "text 1005 Searching for Controllers...",
                                               "text 1005 3 Controllers Found", "text 1005 Initialization Complete."}));
  EXPECT_EQ(surface.Lines("extent"), (Lines{"extent 1010 600"}));
  EXPECT_EQ(surface.Lines("enable"), (Lines{"enable 4", "enable 5"}));
  EXPECT_TRUE(surface.Lines("beep").empty());
  ASSERT_NE(runner.GetControllerList(), nullptr);
  EXPECT_EQ(runner.GetControllerList()->GetSize(), 3);
}

TEST_F(JobRunnerTest, NoControllersSaysSoWithTheWarningBeep) {
  // The only device has type 0 where the controllers of the other labs have type 12, so the search
  // sees a device but counts no controller.
  UseLab(R"({"ports": [{"port": 0, "buses": [{"devices": [{"target_id": 0, "type": 0}]}]}]})");
  CJobRunner runner(&surface);
  Discover(runner);
  EXPECT_EQ(surface.Lines("text 1005").back(), "text 1005 No Controllers Found!");
  EXPECT_EQ(surface.Lines("text 1005")[2], "text 1005 0 Controllers Found");
  EXPECT_EQ(surface.Lines("beep"), (Lines{"beep 48"}));
  // The select buttons, 4 and 5, are turned on only when there is something to select.
  EXPECT_TRUE(surface.Lines("enable").empty());
}

TEST_F(JobRunnerTest, FlashTakesTheSelectionInOrderAndStopsAtTheFirstFailure) {
  UseLab(kLab);
  const std::string image = Image();
  CJobRunner runner(&surface);
  Discover(runner);
  surface.SetWindowText(1003, image);
  // Indices count from 0, so 1 is the controller reported as #2, the one whose lab entry makes
  // downloads fail.
  surface.Select({0, 1, 2});
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(runner.StartFlashJob());
  runner.Wait();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(surface.Lines("text 1005").back(), "text 1005 Firmware Download Error!");
  const Lines flashing = {"text 1005 Flashing Controller #1...", "text 1005 Flashing Controller #2..."};
  Lines seen;
  for (const auto& l : surface.Lines("text 1005 Flashing")) seen.push_back(l);
  EXPECT_EQ(seen, flashing);
  EXPECT_EQ(surface.Lines("box"), (Lines{"box [Completion Status] Firmware Download Error! (0)"}));
  // The notice that a job still runs is down before the box reports the end.
  const Lines log = surface.Log();
  const auto box = std::find(log.begin(), log.end(), "box [Completion Status] Firmware Download Error! (0)");
  // Keeps box - 1 inside the log: the box must have at least one line before it.
  ASSERT_NE(box, log.begin());
  EXPECT_EQ(*(box - 1), "drop notice");
  // The input is blocked once for the whole job, not once per controller, and is given back after
  // a failure too.
  EXPECT_EQ(surface.Lines("disable"), (Lines{"disable 0"}));
  EXPECT_EQ(surface.Lines("enable 0"), (Lines{"enable 0"}));
  // Two show lines for each of the two controllers attempted; the third adds none.
  EXPECT_EQ(surface.Lines("show"), (Lines{"show 1008", "show 1007", "show 1008", "show 1007"}));
  EXPECT_EQ(DownloadsTo(2), 0);  // the third controller is not attempted
  EXPECT_EQ(runner.LastFlashResult(), FlashDownloadFailed);
  std::remove(image.c_str());
}

TEST_F(JobRunnerTest, FlashOfTwoSelectedControllersSucceeds) {
  UseLab(kLab);
  const std::string image = Image();
  CJobRunner runner(&surface);
  Discover(runner);
  surface.SetWindowText(1003, image);
  surface.Select({0, 2});
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(runner.StartFlashJob());
  runner.Wait();
  ::testing::internal::GetCapturedStdout();
  // The number is the controller's place in the list, not in the selection: indices 0 and 2 give
  // #1 and #3.
  EXPECT_EQ(surface.Lines("text 1005 Flashing"),
            (Lines{"text 1005 Flashing Controller #1...", "text 1005 Flashing Controller #3..."}));
  EXPECT_EQ(surface.Lines("box").back(),
            "box [Completion Status] Firmware Flashing Was Successful!\nPower-Cycle the controller(s) for \nthe "
            "change to take effect. (0)");
  EXPECT_EQ(DownloadsTo(0), 2);
  EXPECT_EQ(DownloadsTo(2), 2);
  std::remove(image.c_str());
}

TEST(FlashCompletionText, NamesEveryResult) {
  EXPECT_EQ(FlashCompletionText(1, "/x/fw.bin"), "Error Attempting to Open /x/fw.bin");
  EXPECT_EQ(FlashCompletionText(2, "/x/fw.bin"), "Invalid File: /x/fw.bin");
  EXPECT_EQ(FlashCompletionText(3, ""), "Firmware Download Error!");
  EXPECT_EQ(FlashCompletionText(4, ""), "Error During Firmware Flash Process!");
  EXPECT_EQ(FlashCompletionText(5, ""), "Unhandled Firmware Error During Download!");
  // A result outside the known codes gets the same text as 5, so an unexpected value still reads
  // as an error. The path appears only in the texts for 1 and 2.
  EXPECT_EQ(FlashCompletionText(-1, ""), "Unhandled Firmware Error During Download!");
}

TEST_F(JobRunnerTest, ResetReportsTheFirstFailureInABoxAndAlwaysBeeps) {
  UseLab(kLab);
  CJobRunner runner(&surface);
  Discover(runner);
  surface.Select({1, 2});
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(runner.StartResetJob());
  runner.Wait();
  ::testing::internal::GetCapturedStdout();
  const Lines log = surface.Log();
  // Gives the position of the first equal line, or log.size() when there is none, so a missing
  // left-hand line fails the comparisons below.
  const auto at = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) - log.begin(); };
  EXPECT_LT(at("disable 1011"), at("disable 1006"));
  EXPECT_LT(at("box [Reset Status] Reset Controller #2 Failed!. (0)"), at("text 1005 Reset Controller #2 Failed!."));
  // Controller #3 is selected as well, but the job stops at the failure of #2 and never announces
  // it.
  EXPECT_EQ(surface.Lines("text 1005 Reseting"), (Lines{"text 1005 Reseting Controller #2..."}));
  // The closing beep is the last operation, after both buttons are on again, and has the default
  // type 0 even though the reset failed.
  EXPECT_EQ(log.back(), "beep 0");
  EXPECT_EQ(log[log.size() - 3], "enable 1011");
  EXPECT_EQ(log[log.size() - 2], "enable 1006");
  EXPECT_FALSE(runner.LastResetSucceeded());
}

// A job that finds no controller selected sends nothing and says so; the
// reset job still turns FLASH! and Reset on at its end.
TEST_F(JobRunnerTest, NothingSelectedIsNeverASuccess) {
  UseLab(kLab);
  CJobRunner runner(&surface);
  Discover(runner);
  surface.Select({});
  surface.SetWindowText(1003, Image());
  ASSERT_TRUE(runner.StartFlashJob());
  runner.Wait();
  // Accepted only because Wait() has seen the flash job out; a runner that is still busy refuses a
  // new job.
  ASSERT_TRUE(runner.StartResetJob());
  runner.Wait();
  const Lines log = surface.Log();
  for (const auto& line : log) EXPECT_EQ(line.find("Successful"), std::string::npos) << line;
  // The one box comes from the flash job. The reset job reports an empty selection on the status
  // line alone, with beep 48 in place of its usual beep 0.
  EXPECT_EQ(surface.Lines("box"), (Lines{"box [Completion Status] No Controller Selected: Nothing Was Flashed. (0)"}));
  EXPECT_EQ(runner.LastFlashResult(), kFlashNothingSelected);
  EXPECT_FALSE(runner.LastResetSucceeded());
  EXPECT_EQ(surface.GetWindowText(1005), "No Controller Selected: Nothing Was Reset.");
  EXPECT_EQ(log.back(), "beep 48");
  EXPECT_EQ(log[log.size() - 3], "enable 1011");
  EXPECT_EQ(log[log.size() - 2], "enable 1006");
  EXPECT_EQ(DownloadsTo(0) + DownloadsTo(2), 0);
}

// The entry's pieces are its text, with the inquiry text's vendor and
// product apart, whatever the inquiry text's length.
TEST(ControllerEntry, PiecesJoinToTheEntryWithVendorAndProductApart) {
  ControllerIdentity full;
  full.serial = "S0";
  full.identifier = "00-11-22-33-44-55-66-77-88-99";
  full.slot = "Pri";
  full.parameterText = "FW 1";
  const struct {
    const char* inquiry;
    std::vector<std::string> pieces;
  } cases[] = {
      {"ORVANTISORVANTIS-A 7000 0520",
       {"(1) 22-33-44-55-66-77-88-99 S0  ", "ORVANTIS", "ORVANTIS-A 7000 ", "0520 (Pri) FW 1"}},
      {"ORVANTISORVANTIS-A", {"(1) 22-33-44-55-66-77-88-99 S0  ", "ORVANTIS", "ORVANTIS-A", " (Pri) FW 1"}},
      {"SHORT", {"(1) 22-33-44-55-66-77-88-99 S0  ", "SHORT", " (Pri) FW 1"}},
      {"", {"(1) 22-33-44-55-66-77-88-99 S0  ", " (Pri) FW 1"}},
  };
  // The inquiry text is cut after 8 and after 24 characters. "ORVANTISORVANTIS-A 7000 0520" gives
  // the vendor, the 16 characters "ORVANTIS-A 7000 " with their trailing blank, and "0520", which
  // shares the last piece with slot and firmware. A text that ends early leaves out the pieces it
  // cannot fill, so "SHORT" is all vendor and an empty text gives neither.
  for (const auto& c : cases) {
    EXPECT_EQ(ControllerEntryFields(1, full, c.inquiry), c.pieces) << c.inquiry;
    std::string joined;
    for (const std::string& piece : c.pieces) joined += piece;
    EXPECT_EQ(FormatControllerEntry(1, full, c.inquiry), joined);
  }
  // With all identity fields empty the separators remain: one blank after the number, one after
  // the identifier and two after the serial make the four before "INQ".
  EXPECT_EQ(FormatControllerEntry(1, ControllerIdentity{}, "INQ"), "(1)    INQ () ");
}

// Every job gives the dialog back in the step on the window thread in which
// it stops being busy, and that step is its last window operation: a close
// or a click that the dialog takes once it is usable again never finds the
// job still running.
TEST_F(JobRunnerTest, AJobGivesTheDialogBackAsItStopsBeingBusy) {
  UseLab(kLab);
  const std::string image = Image();
  struct Case {
    const char* job;
    bool (CJobRunner::*start)();
    Lines givenBack;
  };
  const std::string all = std::to_string(IDC_SELECT_ALL), none = std::to_string(IDC_SELECT_NONE);
  // Discovery comes first, as the other two jobs select from its list. The flash job's last step
  // has no "drop notice", since it takes the notice down earlier, before its completion box.
  const Case cases[] = {
      {"discovery", &CJobRunner::StartDiscoverJob, {"enable " + all, "enable " + none, "drop notice"}},
      {"flash", &CJobRunner::StartFlashJob, {"enable 0"}},
      {"reset", &CJobRunner::StartResetJob,
       {"drop notice", "enable " + std::to_string(IDC_RESET), "enable " + std::to_string(IDC_FLASH), "beep 0"}},
  };
  CJobRunner runner(&surface);
  // Setting the probe makes the surface log the bounds of each window-thread step and ask IsBusy()
  // right after the step's work, so "} busy no" means that the busy state was cleared inside that
  // step.
  surface.afterStepProbe = [&] { return runner.IsBusy(); };
  surface.SetWindowText(IDC_FIRMWARE_PATH, image);
  for (const Case& c : cases) {
    // Index 2 is a controller that accepts downloads and resets, so both jobs end in success and
    // the reset in beep 0. Before discovery there is nothing to select.
    if (c.start != &CJobRunner::StartDiscoverJob) surface.Select({2});
    const std::size_t before = surface.Log().size();
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE((runner.*c.start)()) << c.job;
    runner.Wait();
    ::testing::internal::GetCapturedStdout();
    const Lines log = surface.Log();
    // The 2 stands for the step's opening and closing lines: for flash, one operation and two
    // bounds make the last three lines.
    const Lines tail(log.end() - static_cast<long>(c.givenBack.size()) - 2, log.end());
    Lines expected{"step {"};
    expected.insert(expected.end(), c.givenBack.begin(), c.givenBack.end());
    expected.push_back("} busy no");
    EXPECT_EQ(tail, expected) << c.job;
    // The log runs on through all three jobs. Growth beyond the expected tail shows that the tail
    // is this job's own and that other window operations came before it.
    EXPECT_GT(log.size(), before + expected.size()) << c.job;
  }
  std::remove(image.c_str());
}

TEST_F(JobRunnerTest, ASecondJobIsRefusedWhileOneRuns) {
  // The 300 ms delay on one inquiry keeps discovery running while the calls below try to start
  // other jobs.
  UseLab(R"({"ports": [{"port": 0, "buses": [{"devices": [
    {"target_id": 0, "type": 12, "product": "QTV7300", "controller": {},
     "faults": [{"command": "INQUIRY", "page": "0x80", "delay_ms": 300}]}]}]}]})");
  CJobRunner runner(&surface);
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(runner.StartDiscoverJob());
  EXPECT_TRUE(runner.IsBusy());
  EXPECT_FALSE(runner.StartFlashJob());
  EXPECT_FALSE(runner.StartResetJob());
  runner.Wait();
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(runner.IsBusy());
  // The runner refuses by returning false and puts up no box of its own.
  EXPECT_TRUE(surface.Lines("box").empty());
}

}  // namespace
}  // namespace quarnell
